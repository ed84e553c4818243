#include "platform/net/FtpClient.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/UserPathWalk.h"
#include "platform/net/FtpListingParser.h"
#include "platform/net/ServerTrust.h"

#include <QHostAddress>
#include <QPointer>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

// Owners of what a transfer holds. They are members of FtpClient::Transfer and so have a name
// of their own: in a batch of files, anonymous ones would give it internal linkage.
namespace ftptransfer {

struct EasyCleanup
{
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, EasyCleanup>;
using CurlSlist = std::unique_ptr<curl_slist, SlistFree>;

// A file descriptor closed when it goes.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

} // namespace ftptransfer

using ftptransfer::CurlEasy;
using ftptransfer::CurlSlist;
using ftptransfer::FileDescriptor;

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(50);
constexpr std::size_t kEntriesPerDelivery = 2000;
// Bytes per receive and per send: curl's defaults (16 KiB and 64 KiB) mean a write call, a
// progress check and a trip through the multi loop for every few kilobytes of a transfer.
// Uploads are read into curl's buffer and sent from there, over TLS and plain FTP alike. A
// plain upload handed to the socket by sendfile spends less of this process, but the server
// then reads every byte from memory no cache holds: against a server on the same machine
// (where the server, not this client, sets the pace) that cost the server a fifth more time
// per byte than bytes this process has just copied.
constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr long kSendBufferBytes = 512 * 1024;
// How long the worker sleeps in curl_multi_poll. While a transfer runs the wait is short:
// curl registers no socket while it opens an FTP data connection (after EPSV/PASV), so a
// long poll would delay every request by the whole wait.
constexpr int kIdlePollMilliseconds = 200;
constexpr int kBusyPollMilliseconds = 2;

// The path of a URL as the server's bytes, without the leading "/" (curl's paths are
// relative to the login folder) and without a trailing "/".
QByteArray serverPath(const QUrl &url)
{
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (path.startsWith('/'))
        path.remove(0, 1);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

bool holdsLineBreakOrNul(const QByteArray &bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

std::mutex limitsMutex;
FtpClient::Limits currentLimits;

int sslExIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

} // namespace

struct FtpClient::Transfer
{
    FtpRequest request;
    QPointer<QObject> receiver;
    std::shared_ptr<const Callbacks> callbacks;
    std::shared_ptr<std::atomic<bool>> cancelled;

    CurlEasy easy;
    CurlSlist quote;
    std::string urlText, user, password, customRequest;
    char errorText[CURL_ERROR_SIZE] = {};
    std::string lastReply;
    // The code of the last whole reply of the request's own connection.
    long replyCode = 0;

    FileDescriptor file;
    // Upload: the file's size when the upload started; exactly this many bytes are sent.
    std::int64_t uploadSize = 0;
    bool localError = false;
    std::string localErrorText;
    std::int64_t bytes = 0;

    std::unique_ptr<FtpListingParser> parser;
    std::vector<FtpListingEntry> entries;
    bool listingUnreadable = false;
    bool retriedWithLIST = false;

    QString host;
    int port = 21;
    bool tls = false;
    std::optional<QByteArray> accepted;
    QList<QByteArray> anchors;
    QByteArray leaf;
    QString leafSubject;
    bool leafRefused = false;

    std::chrono::steady_clock::time_point lastProgress;

    // Runs fn on the main thread with the callbacks, if the receiver still lives then.
    void deliver(std::function<void(const Callbacks &)> fn) const
    {
        runOnMain([receiver = receiver, callbacks = callbacks, fn = std::move(fn)] {
            if (!receiver.isNull())
                fn(*callbacks);
        });
    }

    void deliverEntries()
    {
        if (entries.empty() || !callbacks->listed)
            return;
        auto batch = std::make_shared<std::vector<FtpListingEntry>>(std::move(entries));
        entries.clear();
        deliver([batch](const Callbacks &c) { c.listed(std::move(*batch)); });
    }
};

namespace {

size_t writeToFile(char *data, size_t size, size_t count, void *context)
{
    auto *t = static_cast<FtpClient::Transfer *>(context);
    const size_t total = size * count;
    size_t written = 0;
    while (written < total) {
        const ssize_t n = ::write(t->file.get(), data + written, total - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            t->localError = true;
            t->localErrorText = std::string("File write error: ") + std::strerror(errno);
            return 0;
        }
        written += size_t(n);
    }
    t->bytes += std::int64_t(total);
    return total;
}

// curl fetches listings in ASCII mode and then turns every CR it receives into a line end, so
// a bare CR inside a name would cut one line in two. The listing is therefore read from the
// bytes as they came off the data connection (handed to the debug callback before that
// conversion) and cut into lines by the parser itself; the converted copy is only counted.
int readListingBytes(CURL *, curl_infotype kind, char *data, size_t size, void *context)
{
    auto *t = static_cast<FtpClient::Transfer *>(context);
    if (kind != CURLINFO_DATA_IN || t->listingUnreadable)
        return 0;
    t->bytes += std::int64_t(size);
    if (!t->parser->feed(std::string_view(data, size), t->entries)) {
        t->listingUnreadable = true;
        t->deliverEntries();
        return 0;
    }
    if (t->entries.size() >= kEntriesPerDelivery)
        t->deliverEntries();
    return 0;
}

size_t afterListingBytes(char *, size_t size, size_t count, void *context)
{
    auto *t = static_cast<FtpClient::Transfer *>(context);
    return t->listingUnreadable ? 0 : size * count;
}

// Requests without a body: what curl would print about the file is not wanted.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

size_t readFromFile(char *buffer, size_t size, size_t count, void *context)
{
    auto *t = static_cast<FtpClient::Transfer *>(context);
    const auto wanted =
        std::size_t(std::min<std::int64_t>(std::int64_t(size * count), t->uploadSize - t->bytes));
    if (wanted == 0)
        return 0;
    while (true) {
        const ssize_t n = ::pread(t->file.get(), buffer, wanted, off_t(t->bytes));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            t->localError = true;
            t->localErrorText = n < 0 ? std::string("File read error: ") + std::strerror(errno)
                                      : std::string("The local file got shorter during the upload");
            return CURL_READFUNC_ABORT;
        }
        t->bytes += n;
        return size_t(n);
    }
}

// FTP server replies come through the header callback; the last one names a failure. A 221
// answers QUIT, which no request sends: curl sends it through the request that is ending when
// it closes another idle connection to make room for this one's, and that reply (which curl
// also takes as the request's response code) says nothing about the request.
size_t keepReply(char *data, size_t size, size_t count, void *context)
{
    auto *t = static_cast<FtpClient::Transfer *>(context);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) || line.starts_with("221"))
        return size * count;
    t->lastReply = line;
    if (line.size() == 3 || line[3] == ' ')
        t->replyCode = std::strtol(line.substr(0, 3).c_str(), nullptr, 10);
    return size * count;
}

int reportProgress(void *context, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t)
{
    auto *t = static_cast<FtpClient::Transfer *>(context);
    if (t->cancelled->load())
        return 1;
    if (!t->callbacks->progress)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - t->lastProgress < kProgressInterval)
        return 0;
    t->lastProgress = now;
    std::int64_t done = 0, total = 0;
    if (t->request.operation == FtpRequest::Operation::Upload) {
        // What curl counts misses the bytes sent directly.
        done = t->bytes;
        total = t->uploadSize;
    } else {
        done = t->request.offset + downloaded;
        total = t->request.expectedSize.value_or(downloadTotal > 0 ? t->request.offset + downloadTotal : 0);
    }
    t->deliver([done, total](const FtpClient::Callbacks &c) { c.progress(done, total); });
    return 0;
}

QByteArray derOf(X509 *certificate)
{
    unsigned char *der = nullptr;
    const int length = i2d_X509(certificate, &der);
    QByteArray result;
    if (length > 0)
        result = QByteArray(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return result;
}

// Chain and name checks of OpenSSL; a certificate the user accepted for this host and port
// passes, any other failure is noted for the certificate prompt.
int verifyServer(int preverified, X509_STORE_CTX *context)
{
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *t =
        ssl ? static_cast<FtpClient::Transfer *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), sslExIndex()))
            : nullptr;
    if (!t)
        return preverified;
    X509 *leaf = X509_STORE_CTX_get0_cert(context);
    if (leaf && t->leaf.isEmpty()) {
        t->leaf = derOf(leaf);
        char subject[512] = {};
        X509_NAME_oneline(X509_get_subject_name(leaf), subject, sizeof subject);
        t->leafSubject = QString::fromUtf8(subject);
    }
    if (preverified)
        return 1;
    if (t->accepted && !t->leaf.isEmpty() && *t->accepted == ServerTrust::fingerprint(t->leaf)) {
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    }
    t->leafRefused = true;
    return 0;
}

// The authorities curl would load by default: its bundle file and folder.
struct SystemAuthorities
{
    std::string bundle, folder;
};
const SystemAuthorities &systemAuthorities()
{
    static const SystemAuthorities found = [] {
        SystemAuthorities result;
        if (CURL *probe = curl_easy_init()) {
            char *path = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path)
                result.bundle = path;
            path = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path)
                result.folder = path;
            curl_easy_cleanup(probe);
        }
        return result;
    }();
    return found;
}

// The system's authorities with the certificates folder's, in one store that every TLS
// connection shares: curl would otherwise read the system's bundle for each connection, the
// data connection of every transfer and listing included (some 40 ms each). Made again when
// the folder's certificates change, and every hour for the system's. Used on the worker only.
X509_STORE *trustStore(const QList<QByteArray> &anchors)
{
    struct Kept
    {
        X509_STORE *store = nullptr;
        QList<QByteArray> anchors;
        std::chrono::steady_clock::time_point made;
    };
    static Kept kept;
    const auto now = std::chrono::steady_clock::now();
    if (kept.store && kept.anchors == anchors && now - kept.made < std::chrono::hours(1))
        return kept.store;
    X509_STORE *store = X509_STORE_new();
    if (!store)
        return nullptr;
    const SystemAuthorities &system = systemAuthorities();
    if (!system.bundle.empty())
        X509_STORE_load_file(store, system.bundle.c_str());
    if (!system.folder.empty())
        X509_STORE_load_path(store, system.folder.c_str());
    for (const QByteArray &der : anchors) {
        const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
        if (X509 *anchor = d2i_X509(nullptr, &data, long(der.size()))) {
            X509_STORE_add_cert(store, anchor);
            X509_free(anchor);
        }
    }
    ERR_clear_error();
    X509_STORE_free(kept.store);
    kept = {store, anchors, now};
    return store;
}

CURLcode setUpTls(CURL *, void *sslContext, void *context)
{
    auto *ctx = static_cast<SSL_CTX *>(sslContext);
    auto *t = static_cast<FtpClient::Transfer *>(context);
    SSL_CTX_set_ex_data(ctx, sslExIndex(), t);
    if (X509_STORE *store = trustStore(t->anchors))
        SSL_CTX_set1_cert_store(ctx, store);
    // The name check is OpenSSL's, so that an accepted exception covers it too.
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
    const QByteArray host = t->host.toUtf8();
    if (!QHostAddress(t->host).isNull())
        X509_VERIFY_PARAM_set1_ip_asc(param, host.constData());
    else
        X509_VERIFY_PARAM_set1_host(param, host.constData(), std::size_t(host.size()));
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyServer);
    return CURLE_OK;
}

FtpFailureKind failureKind(CURLcode code, long reply)
{
    switch (code) {
    case CURLE_OK:
        return FtpFailureKind::None;
    case CURLE_LOGIN_DENIED:
        return FtpFailureKind::LoginRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
        return FtpFailureKind::HostNotFound;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return FtpFailureKind::ConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
        return FtpFailureKind::CertificateNotTrusted;
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
        return FtpFailureKind::TlsRefused;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_UPLOAD_FAILED:
        return FtpFailureKind::Unavailable;
    case CURLE_QUOTE_ERROR:
        return reply == 550 || reply == 553 || reply == 450 ? FtpFailureKind::Unavailable
                                                            : FtpFailureKind::Other;
    case CURLE_ABORTED_BY_CALLBACK:
        return FtpFailureKind::Cancelled;
    default:
        return FtpFailureKind::Other;
    }
}

} // namespace

FtpClient::Limits FtpClient::limits()
{
    std::lock_guard lock(limitsMutex);
    return currentLimits;
}

void FtpClient::setLimits(const Limits &limits)
{
    std::lock_guard lock(limitsMutex);
    currentLimits = limits;
}

void FtpClient::Handle::cancel() const
{
    if (!m_cancelled)
        return;
    m_cancelled->store(true);
    FtpClient::shared().wake();
}

FtpClient &FtpClient::shared()
{
    static FtpClient client;
    return client;
}

FtpClient::FtpClient()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM *multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(kConnectionsPerServer));
    m_multi = multi;
    m_worker = std::thread([this] { run(); });
}

FtpClient::~FtpClient()
{
    m_stopping = true;
    wake();
    if (m_worker.joinable())
        m_worker.join();
    curl_multi_cleanup(static_cast<CURLM *>(m_multi));
}

void FtpClient::wake()
{
    curl_multi_wakeup(static_cast<CURLM *>(m_multi));
}

FtpClient::Handle FtpClient::start(const FtpRequest &request, QObject *receiver, Callbacks callbacks)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->request = request;
    transfer->receiver = receiver;
    transfer->callbacks = std::make_shared<const Callbacks>(std::move(callbacks));
    transfer->cancelled = std::make_shared<std::atomic<bool>>(false);
    if (request.operation == FtpRequest::Operation::Download && request.localFile >= 0)
        transfer->file.reset(::fcntl(request.localFile, F_DUPFD_CLOEXEC, 0));
    Handle handle(transfer->cancelled);
    {
        std::lock_guard lock(m_mutex);
        m_incoming.push_back(std::move(transfer));
    }
    wake();
    return handle;
}

namespace {

// Sets up the easy handle of a transfer; an empty message means it is ready to run.
QString prepare(FtpClient::Transfer &t)
{
    const FtpRequest &r = t.request;
    const QString scheme = r.url.scheme().toLower();
    if (scheme != "ftp" && scheme != "ftps")
        return "Only FTP and FTPS are spoken, not " + scheme;
    if (r.url.host().isEmpty())
        return "The URL names no server";
    t.host = r.url.host();
    t.port = r.url.port(21);
    t.tls = scheme == "ftps";
    const FtpClient::Limits limits = FtpClient::limits();
    const bool implicitTls = t.tls && t.port == limits.implicitTlsPort;
    const QByteArray path = serverPath(r.url);
    const QByteArray newPath = serverPath(r.newURL);
    if (holdsLineBreakOrNul(path) || holdsLineBreakOrNul(newPath))
        return "Names holding line breaks or NUL are refused";

    QString base = QString("%1://%2:%3/")
                       .arg(implicitTls ? "ftps" : "ftp")
                       .arg(r.url.host(QUrl::FullyEncoded))
                       .arg(t.port);
    if (QHostAddress(t.host).protocol() == QAbstractSocket::IPv6Protocol)
        base = QString("%1://[%2]:%3/").arg(implicitTls ? "ftps" : "ftp", t.host).arg(t.port);
    QString target = base;
    using Op = FtpRequest::Operation;
    switch (r.operation) {
    case Op::List: {
        QString encoded = r.url.path(QUrl::FullyEncoded);
        if (encoded.startsWith('/'))
            encoded.remove(0, 1);
        if (!encoded.isEmpty() && !encoded.endsWith('/'))
            encoded += '/';
        target += encoded;
        break;
    }
    case Op::Download:
    case Op::Upload:
    case Op::Stat: {
        QString encoded = r.url.path(QUrl::FullyEncoded);
        if (encoded.startsWith('/'))
            encoded.remove(0, 1);
        if (encoded.isEmpty() || encoded.endsWith('/'))
            return "The URL names no file";
        target += encoded;
        break;
    }
    default:
        break;
    }
    t.urlText = target.toStdString();
    t.user = r.user.isEmpty() ? std::string("anonymous") : r.user.toStdString();
    t.password = (r.password.isEmpty() && r.passwordLookup ? r.passwordLookup() : r.password).toStdString();

    CURL *easy = curl_easy_init();
    if (!easy)
        return "No transfer could be made";
    t.easy.reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, t.urlText.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "ftp,ftps");
    curl_easy_setopt(easy, CURLOPT_USERNAME, t.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, t.password.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, long(limits.connectTimeoutSeconds));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(limits.stallTimeoutSeconds));
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(limits.stallTimeoutSeconds));
    curl_easy_setopt(easy, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // Full paths in every command and no CWD: a reused connection stays in the login folder,
    // which every path here is relative to.
    curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, keepReply);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    if (t.tls) {
        curl_easy_setopt(easy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // The name is checked by OpenSSL in setUpTls, where an accepted exception can cover it.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        // The authorities come from the store setUpTls hands every connection.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, setUpTls);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &t);
        t.accepted = ServerTrust::shared().acceptedCertificate(t.host, t.port);
        t.anchors = ServerTrust::shared().certificates();
    } else {
        curl_easy_setopt(easy, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
    }

    curl_slist *quote = nullptr;
    const auto addQuote = [&](const QByteArray &command) {
        quote = curl_slist_append(quote, command.constData());
    };
    switch (r.operation) {
    case Op::LoginOnly:
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        break;
    case Op::List:
        t.parser = std::make_unique<FtpListingParser>(r.useLIST ? FtpListingParser::Format::LIST
                                                                : FtpListingParser::Format::MLSD,
                                                      std::int64_t(std::time(nullptr)));
        if (!r.useLIST) {
            t.customRequest = "MLSD";
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.customRequest.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, afterListingBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, readListingBytes);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &t);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        break;
    case Op::Download: {
        const QByteArray local = r.localPath.toLocal8Bit();
        if (r.localFile < 0) {
            if (local.isEmpty())
                return "No local file for the download";
            // The path walked once, never through a link at the name; the file opened beneath
            // the folder reached, with the user's ids where the user could change the path.
            const UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(local));
            if (walk.isValid())
                walk.run([&] {
                    t.file.reset(walk.folder().openFile(
                        walk.name(), O_WRONLY | O_CREAT | (r.offset > 0 ? 0 : O_TRUNC), 0644));
                    return t.file.get() >= 0;
                });
            else
                errno = walk.error();
        } else if (t.file.get() >= 0 && r.offset == 0) {
            // Only a file that holds bytes is cut: ext4 flushes a file truncated to zero on
            // its last close, which for a fresh download meant writing the whole file out
            // while the caller waited.
            struct stat status
            {
            };
            if (::fstat(t.file.get(), &status) != 0 ||
                (status.st_size > 0 && ::ftruncate(t.file.get(), 0) != 0))
                t.file.reset();
        }
        if (t.file.get() < 0 || (r.offset > 0 && (::ftruncate(t.file.get(), r.offset) != 0 ||
                                                  ::lseek(t.file.get(), r.offset, SEEK_SET) != r.offset))) {
            t.localError = true;
            return QString("The local file cannot be written: %1")
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (r.offset > 0)
            curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, curl_off_t(r.offset));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeToFile);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        break;
    }
    case Op::Upload: {
        const QByteArray local = r.localPathBytes.isEmpty() ? r.localPath.toLocal8Bit() : r.localPathBytes;
        // Walked once and read with the user's ids where the user could change the path.
        UserPathWalk::Options options;
        options.openEntry = O_RDONLY;
        t.file.reset(UserPathWalk::walk(UserPathWalk::absolute(local), options).takeEntry().release());
        struct stat status
        {
        };
        if (t.file.get() < 0 || ::fstat(t.file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            t.localError = true;
            return QString("The local file cannot be read: %1").arg(QString::fromLocal8Bit(local));
        }
        t.uploadSize = status.st_size;
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferBytes);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(status.st_size));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readFromFile);
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        break;
    }
    case Op::MakeFolder:
    case Op::DeleteFile:
    case Op::DeleteFolder:
        if (path.isEmpty() || path == "/")
            return "The URL names no file or folder";
        addQuote((r.operation == Op::MakeFolder   ? "MKD "
                  : r.operation == Op::DeleteFile ? "DELE "
                                                  : "RMD ") +
                 path);
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        break;
    case Op::Rename:
        if (path.isEmpty() || newPath.isEmpty() || r.newURL.host() != r.url.host() ||
            r.newURL.port(21) != r.url.port(21))
            return "A rename stays on one server";
        addQuote("RNFR " + path);
        addQuote("RNTO " + newPath);
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        break;
    case Op::Stat:
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(easy, CURLOPT_FILETIME, 1L);
        break;
    }
    t.quote.reset(quote);
    if (quote)
        curl_easy_setopt(easy, CURLOPT_QUOTE, quote);
    return {};
}

FtpResult resultOf(FtpClient::Transfer &t, CURLcode code)
{
    FtpResult result;
    CURL *easy = t.easy.get();
    result.replyCode = t.replyCode;
    result.failure = failureKind(code, result.replyCode);
    result.bytes = t.bytes;
    result.usedLIST = t.retriedWithLIST;
    if (t.cancelled->load())
        result.failure = FtpFailureKind::Cancelled;
    else if (t.localError)
        result.failure = FtpFailureKind::LocalFileError;
    else if (t.listingUnreadable) {
        result.failure = FtpFailureKind::Other;
        result.message = "The listing could not be read";
    }
    if (result.ok() && t.request.operation == FtpRequest::Operation::Download && t.request.expectedSize &&
        t.request.offset + t.bytes != *t.request.expectedSize) {
        result.failure = FtpFailureKind::Other;
        result.message = QString("The server sent %1 bytes of %2")
                             .arg(t.request.offset + t.bytes)
                             .arg(*t.request.expectedSize);
    }
    if (result.ok() && t.request.operation == FtpRequest::Operation::Stat) {
        curl_off_t size = -1, time = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        curl_easy_getinfo(easy, CURLINFO_FILETIME_T, &time);
        if (size >= 0)
            result.size = size;
        if (time >= 0)
            result.modificationTime = time;
    }
    result.listingUnreadable = t.listingUnreadable;
    if (t.parser)
        result.unreadableLines = t.parser->unreadableLines();
    if (result.failure == FtpFailureKind::CertificateNotTrusted || (t.leafRefused && !result.ok())) {
        result.failure = FtpFailureKind::CertificateNotTrusted;
        result.certificate = t.leaf;
        result.certificateSubject = t.leafSubject;
        result.conflictsWithAccepted = t.accepted.has_value();
    }
    if (!result.ok() && result.message.isEmpty()) {
        result.message =
            t.localError ? QString::fromStdString(t.localErrorText) : QString::fromUtf8(t.errorText);
        if (result.message.isEmpty())
            result.message = QString::fromUtf8(curl_easy_strerror(code));
        if (!t.lastReply.empty())
            result.message += QString(" (server: %1)").arg(QString::fromUtf8(t.lastReply.c_str()));
    }
    return result;
}

// curl keeps the control connection of a request that failed in several ways for the next
// request, also where replies are still on their way: a data connection that fails after EPSV
// was answered (a refused certificate, a reset) makes curl send PASV on the control connection
// and take whatever comes (the listing's "150", the server's word on the failed handshake) for
// its answer, and what PASV and the transfer command answer later goes to the next request on
// that connection. Only a failure that is the server's answer to the request's own command
// leaves the connection in step; after any other, its socket is shut down, so that curl finds
// it dead and drops it rather than handing it on.
void dropConnectionAfter(CURL *easy, CURLcode code)
{
    switch (code) {
    case CURLE_OK:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_RETR_FILE:
        return;
    default:
        break;
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
}

// A refused MLSD: the server answered the command itself with "not understood".
bool refusedMLSD(const FtpClient::Transfer &t, CURLcode code, long reply)
{
    return t.request.operation == FtpRequest::Operation::List && !t.request.useLIST && code != CURLE_OK &&
           code != CURLE_LOGIN_DENIED && t.bytes == 0 && !t.cancelled->load() &&
           (reply == 500 || reply == 501 || reply == 502 || reply == 504);
}

} // namespace

void FtpClient::run()
{
    auto *multi = static_cast<CURLM *>(m_multi);
    std::vector<std::shared_ptr<Transfer>> running;
    const auto finish = [&](const std::shared_ptr<Transfer> &t, const FtpResult &result) {
        if (t->request.operation == FtpRequest::Operation::List)
            t->deliverEntries();
        ZLOG("FTP %s %s: %s%s%s", t->request.operation == FtpRequest::Operation::List ? "list" : "request",
             qPrintable(t->request.url.toString(QUrl::RemovePassword)), ftpFailureKindName(result.failure),
             result.ok() ? "" : " - ", qPrintable(result.message));
        if (result.unreadableLines > 0)
            ZLOG("FTP listing of %s: %zu unreadable line(s) skipped",
                 qPrintable(t->request.url.toString(QUrl::RemovePassword)), result.unreadableLines);
        t->deliver([result](const Callbacks &c) {
            if (c.finished)
                c.finished(result);
        });
    };
    while (!m_stopping) {
        std::deque<std::shared_ptr<Transfer>> incoming;
        {
            std::lock_guard lock(m_mutex);
            incoming.swap(m_incoming);
        }
        for (auto &t : incoming) {
            if (t->cancelled->load()) {
                FtpResult result;
                result.failure = FtpFailureKind::Cancelled;
                result.message = "Cancelled";
                finish(t, result);
                continue;
            }
            const QString problem = prepare(*t);
            if (!problem.isEmpty()) {
                FtpResult result;
                result.failure = t->localError ? FtpFailureKind::LocalFileError : FtpFailureKind::Other;
                result.message = problem;
                finish(t, result);
                continue;
            }
            curl_multi_add_handle(multi, t->easy.get());
            running.push_back(t);
        }
        for (auto it = running.begin(); it != running.end();) {
            if (!(*it)->cancelled->load()) {
                ++it;
                continue;
            }
            curl_multi_remove_handle(multi, (*it)->easy.get());
            finish(*it, resultOf(**it, CURLE_ABORTED_BY_CALLBACK));
            it = running.erase(it);
        }
        int active = 0;
        curl_multi_perform(multi, &active);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer *done = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &done);
            const CURLcode code = message->data.result;
            dropConnectionAfter(message->easy_handle, code);
            curl_multi_remove_handle(multi, message->easy_handle);
            const auto found = std::find_if(running.begin(), running.end(),
                                            [done](const auto &item) { return item.get() == done; });
            if (found == running.end())
                continue;
            std::shared_ptr<Transfer> t = *found;
            running.erase(found);
            const long reply = t->replyCode;
            if (code == CURLE_OK && t->parser &&
                (!t->parser->finish(t->entries) ||
                 (t->parser->unreadableLines() > 0 && t->parser->readLines() == 0)))
                t->listingUnreadable = true;
            if (refusedMLSD(*t, code, reply)) {
                // Again with LIST; the outcome tells the caller to use LIST from now on.
                auto retry = std::make_shared<Transfer>();
                retry->request = t->request;
                retry->request.useLIST = true;
                retry->receiver = t->receiver;
                retry->callbacks = t->callbacks;
                retry->cancelled = t->cancelled;
                retry->retriedWithLIST = true;
                std::lock_guard lock(m_mutex);
                m_incoming.push_back(std::move(retry));
                continue;
            }
            finish(t, resultOf(*t, code));
        }
        bool pending = false;
        {
            std::lock_guard lock(m_mutex);
            pending = !m_incoming.empty();
        }
        if (!pending)
            curl_multi_poll(multi, nullptr, 0,
                            running.empty() ? kIdlePollMilliseconds : kBusyPollMilliseconds, nullptr);
    }
    for (auto &t : running)
        curl_multi_remove_handle(multi, t->easy.get());
}

} // namespace zembo
