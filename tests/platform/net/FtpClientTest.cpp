// The FTP client against real servers on 127.0.0.1: pure-ftpd (plain and TLS, started once
// for the program) and pyftpdlib for the cases pure-ftpd cannot show (a refused MLSD, the
// Windows layout, the command log, certificates of every kind).
#include "platform/net/FtpClient.h"
#include "platform/net/ServerTrust.h"

#include "peers/PeerPorts.h"
#include "peers/PureFtpdPeer.h"
#include "peers/PyFtpdPeer.h"
#include "peers/TestCertificateAuthority.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace zembo {
namespace {

using test::PureFtpdPeer;
using test::PyFtpdPeer;
using test::TestCertificateAuthority;
using Op = FtpRequest::Operation;

// What one request delivered through its callbacks, gathered by run(). A request that never ended
// leaves finished false and the result at its defaults.
struct Outcome
{
    FtpResult result;
    std::vector<FtpListingEntry> entries;
    int progressReports = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress; // done, total
    bool finished = false;
};

// Bytes that differ everywhere (xorshift), so that a piece sent twice, skipped or out of
// order shows.
QByteArray variedBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The start value is fixed, so each call with the same size gives the same bytes, and it must
    // not be zero, since xorshift would then yield nothing but zeros.
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (qsizetype i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Takes the top eight of the 64 bits as the next byte.
        bytes[i] = char(state >> 56);
    }
    return bytes;
}

// Returns nothing because gtest's ASSERT macros need a void function. A failed open ends only this
// helper; the calling test runs on with the failure recorded. The destructor closes the file and
// so writes out what is buffered.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so a comparison with non-empty bytes also proves
// that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The authority, its certificate and the pure-ftpd server are shared by the tests of a suite,
// while trust in certificates starts empty for each test. The static hooks are inherited, so they
// run for the derived TLS suite too and give it objects of its own.
class FtpClientTest : public ::testing::Test
{
protected:
    // The order matters: the scratch home comes first, the authority then issues the certificate,
    // and the server is started with that certificate and its key. If the authority cannot be
    // made, s_server stays null and haveServer() answers false.
    static void SetUpTestSuite()
    {
        s_home = new test::ScratchHome;
        s_ca = new TestCertificateAuthority;
        if (!s_ca->create())
            return;
        s_certificate =
            new TestCertificateAuthority::Issued(s_ca->issue(TestCertificateAuthority::Kind::ForLoopback));
        s_server = new PureFtpdPeer;
        // A failed start is only noted here, because haveServer() reports it in the test that
        // needs the server.
        if (!s_server->start({PureFtpdPeer::Tls::Allowed, s_certificate->keyAndCertificate}))
            s_startError = s_server->error();
    }

    static void TearDownTestSuite()
    {
        // Taken down in the reverse of the order they were made, servers before the certificate
        // they use and the home last. The slow server may never have been started; deleting a null
        // pointer does nothing.
        delete s_slowServer;
        delete s_server;
        delete s_certificate;
        delete s_ca;
        delete s_home;
        // Cleared because both pointers are tested later: haveServer() takes a set one for a
        // running server, and the slow server is started only while its pointer is null.
        s_server = nullptr;
        s_slowServer = nullptr;
    }

    void SetUp() override
    {
        // Trust lives in two places, the certificates accepted by fingerprint and the files in the
        // certificates folder. Both are emptied, so a test that wants the authority trusted has to
        // call trustAuthority() itself.
        ServerTrust::shared().forgetAccepted();
        QDir(ServerTrust::certificatesFolder()).removeRecursively();
    }

    // On false the calling test returns at once, before it touches s_server, which may be null. A
    // noted start error also fails the test, so a server that could not start does not pass
    // unnoticed.
    bool haveServer()
    {
        if (!test::requireTool("pure-ftpd") || !test::requireTool("openssl"))
            return false;
        EXPECT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        return s_startError.isEmpty() && s_server;
    }

    static void trustAuthority()
    {
        // SetUp() removed the folder, so it is made again before the copy. QFile::copy does not
        // replace an existing file, so a second call within one test leaves the first copy in
        // place.
        QDir().mkpath(ServerTrust::certificatesFolder());
        QFile::copy(s_ca->certificateDerPath(), ServerTrust::certificatesFolder() + "/test-ca.der");
    }

    // Fills in what all operations share; the caller adds the local path, offset, expected size or
    // new address where the operation needs one. The default account is pure-ftpd's, and
    // pyftpdlib's has to be passed.
    static FtpRequest request(Op operation, const QString &url, const QString &user = PureFtpdPeer::user(),
                              const QString &password = PureFtpdPeer::password())
    {
        FtpRequest r;
        r.operation = operation;
        r.url = QUrl(url);
        r.user = user;
        r.password = password;
        return r;
    }

    // Runs one request to its end on the main thread's event loop.
    static Outcome run(const FtpRequest &r, std::function<void(const FtpClient::Handle &)> onProgress = {})
    {
        // The callbacks write into these locals by reference, which works because the function
        // stays here until finished has come. If the wait gives up, the expectation fails and the
        // outcome goes back with finished still false.
        Outcome outcome;
        QObject receiver;
        // Declared before the callbacks because the progress one captures it by reference. It gets
        // its value from start() below, and the callbacks run only when the wait turns the event
        // loop, so onProgress sees the real handle.
        FtpClient::Handle handle;
        FtpClient::Callbacks callbacks;
        // Appends instead of assigning, so a listing delivered in several pieces is gathered whole
        // and in order.
        callbacks.listed = [&](std::vector<FtpListingEntry> &&entries) {
            outcome.entries.insert(outcome.entries.end(), entries.begin(), entries.end());
        };
        callbacks.progress = [&](std::int64_t done, std::int64_t total) {
            ++outcome.progressReports;
            outcome.progress.emplace_back(done, total);
            if (onProgress)
                onProgress(handle);
        };
        callbacks.finished = [&](const FtpResult &result) {
            // A request ends exactly once; a second call would overwrite the first result, so it
            // is caught here.
            EXPECT_FALSE(outcome.finished) << "finished twice";
            outcome.result = result;
            outcome.finished = true;
        };
        handle = FtpClient::shared().start(r, &receiver, callbacks);
        EXPECT_TRUE(test::waitFor([&] { return outcome.finished; }));
        return outcome;
    }

    static QString root() { return s_server->root(); }
    // The path goes into the address as written, so callers escape it themselves:
    // "/ops/up%20load.bin" means the file "up load.bin".
    static QString url(const QString &path, const QString &scheme = "ftp")
    {
        return s_server->url(scheme, path);
    }

    static inline test::ScratchHome *s_home = nullptr;
    static inline TestCertificateAuthority *s_ca = nullptr;
    static inline TestCertificateAuthority::Issued *s_certificate = nullptr;
    static inline PureFtpdPeer *s_server = nullptr;
    // pure-ftpd sending at most 64 KB a second, started by the first test that needs it.
    static inline PureFtpdPeer *s_slowServer = nullptr;
    static inline QString s_startError;
};

struct FoundEntry
{
    std::int64_t size;
    // The type letter find prints for %y: f for a file, d for a folder, l for a symbolic link.
    char kind;
    // Seconds since 1970 with a fraction, as %T@ prints them; the listing test rounds down before
    // comparing.
    double time;
};

// The served folder as find sees it: name -> size, kind, modification time.
std::map<std::string, FoundEntry> findListing(const QString &folder)
{
    QByteArray out;
    // The depth limits leave out the folder itself and whatever lies below its subfolders. The
    // backslashes are doubled so that find, not the C++ compiler, turns \t and \n into characters.
    test::runTool("find", {folder, "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\\t%s\\t%y\\t%T@\\n"},
                  &out);
    std::map<std::string, FoundEntry> result;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Skips the empty piece after the last line feed. A name with a tab or line feed in it
        // would not give four fields either, so served names must have neither.
        if (fields.size() == 4)
            result[fields[0].toStdString()] = {fields[1].toLongLong(), fields[2].at(0), fields[3].toDouble()};
    }
    return result;
}

// Drops the folder's entries for itself and its parent, which a server may or may not send. As a
// set it ignores order, and a name listed twice counts once.
std::set<std::string> namesOf(const std::vector<FtpListingEntry> &entries)
{
    std::set<std::string> names;
    for (const FtpListingEntry &entry : entries) {
        if (entry.name != "." && entry.name != "..")
            names.insert(entry.name);
    }
    return names;
}

TEST_F(FtpClientTest, ListingsMatchTheServedFolder)
{
    if (!haveServer())
        return;
    const QString folder = root() + "/listing";
    QDir().mkpath(folder + "/sub dir");
    QDir().mkpath(folder + "/empty");
    // Names with a space, accented letters, a leading dot, and "#" and "%", which have a meaning
    // of their own in addresses. Each file holds its own name.
    for (const char *name : {"a b.txt", "caf\xc3\xa9.txt", "#1 100%", ".hidden", ":2eback", "\xe9t\xe9"})
        writeFile(folder + "/" + QString::fromLocal8Bit(name), name);
    QFile sparse(folder + "/sparse.img");
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // 5 GiB does not fit in 32 bits, so a size cut short on the way would show. The file is one
    // hole and takes hardly any disk space.
    ASSERT_TRUE(sparse.resize(5LL << 30));
    sparse.close();
    QTemporaryDir outside;
    ::symlink(outside.path().toLocal8Bit().constData(), (folder + "/outside").toLocal8Bit().constData());
    // Comes after the last change to the served folder and before the first request.
    s_server->handOver();

    const auto expected = findListing(folder);
    // Two folders, six small files, the sparse file and the link make ten; fewer would mean that
    // the setup or find went wrong, not the client.
    ASSERT_EQ(expected.size(), 10u);
    // The same folder is listed through both commands, since each has a format of its own to be
    // read.
    for (bool useLIST : {false, true}) {
        SCOPED_TRACE(useLIST ? "LIST" : "MLSD");
        FtpRequest r = request(Op::List, url("/listing/"));
        r.useLIST = useLIST;
        const Outcome outcome = run(r);
        ASSERT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
        std::map<std::string, FtpListingEntry> listed;
        for (const FtpListingEntry &entry : outcome.entries) {
            if (entry.name != "." && entry.name != "..")
                listed[entry.name] = entry;
        }
        ASSERT_EQ(listed.size(), expected.size());
        for (const auto &[name, found] : expected) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(listed.count(name));
            const FtpListingEntry &entry = listed[name];
            if (found.kind == 'f') {
                EXPECT_EQ(entry.type, FtpListingEntry::TypeRegular);
                EXPECT_EQ(entry.size, found.size);
            } else if (found.kind == 'd') {
                EXPECT_EQ(entry.type, FtpListingEntry::TypeDirectory);
            } else {
                EXPECT_EQ(entry.type, FtpListingEntry::TypeSymbolicLink);
            }
            ASSERT_TRUE(entry.modificationTime.has_value());
            const auto seconds = std::int64_t(std::floor(found.time));
            // LIST gives times to the minute, so the seconds are cut off: a file changed at second
            // 125 is expected at 120. MLSD gives whole seconds, and there only the fraction is
            // dropped.
            EXPECT_EQ(*entry.modificationTime, useLIST ? seconds - seconds % 60 : seconds);
        }
    }
}

TEST_F(FtpClientTest, DownloadsWholeAndFromAnOffset)
{
    if (!haveServer())
        return;
    QByteArray content;
    // Letters followed by a running number (a0b1c2 and so on) make each stretch of the file
    // different, so data taken from a wrong offset does not match.
    for (int i = 0; i < 200000; ++i)
        content += char('a' + i % 26) + QByteArray::number(i);
    writeFile(root() + "/data.bin", content);
    s_server->handOver();
    QTemporaryDir local;

    FtpRequest r = request(Op::Download, url("/data.bin"));
    r.localPath = local.filePath("whole");
    Outcome outcome = run(r);
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
    EXPECT_EQ(outcome.result.bytes, content.size());
    EXPECT_EQ(readFile(r.localPath), content);

    // A partial copy resumes where it stopped.
    writeFile(local.filePath("part"), content.left(12345) + "garbage after the cut");
    // The local file has 12345 good bytes and then garbage. The download must cut it at the offset
    // before it appends, and the bytes it reports are only those fetched this time, the whole size
    // less 12345.
    r.localPath = local.filePath("part");
    r.offset = 12345;
    // The size of the whole file, not of the part still to come.
    r.expectedSize = content.size();
    outcome = run(r);
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
    EXPECT_EQ(outcome.result.bytes, content.size() - 12345);
    EXPECT_EQ(readFile(r.localPath), content);

    // A size other than the one listed fails the download.
    r.localPath = local.filePath("short");
    // The request is used again, so the offset of the resumed download must go back to zero;
    // otherwise the size would not be the only thing wrong.
    r.offset = 0;
    r.expectedSize = content.size() + 1;
    outcome = run(r);
    EXPECT_EQ(outcome.result.failure, FtpFailureKind::Other);

    // A link at the local target is not followed.
    QFile::link(local.filePath("whole"), local.filePath("link"));
    r.localPath = local.filePath("link");
    // The size set for the case before is one too many. Left in place, it could fail the download
    // by itself and hide whether the link was refused.
    r.expectedSize.reset();
    outcome = run(r);
    EXPECT_EQ(outcome.result.failure, FtpFailureKind::LocalFileError);

    r.url = QUrl(url("/missing.bin"));
    r.localPath = local.filePath("missing");
    outcome = run(r);
    EXPECT_EQ(outcome.result.failure, FtpFailureKind::Unavailable);
}

TEST_F(FtpClientTest, ServerOperations)
{
    if (!haveServer())
        return;
    QTemporaryDir local;
    const QByteArray bytes(300000, 'u');
    writeFile(local.filePath("up.bin"), bytes);

    FtpRequest up = request(Op::Upload, url("/ops/up%20load.bin"));
    up.localPath = local.filePath("up.bin");
    // The upload goes into a folder that already exists; the request is not asked to create one.
    QDir().mkpath(root() + "/ops");
    s_server->handOver();
    Outcome outcome = run(up);
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
    EXPECT_EQ(readFile(root() + "/ops/up load.bin"), bytes);

    outcome = run(request(Op::Stat, url("/ops/up%20load.bin")));
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
    EXPECT_EQ(outcome.result.size, bytes.size());
    EXPECT_TRUE(outcome.result.modificationTime.has_value());
    // A missing file is reported as unavailable, not as a file of unknown size.
    EXPECT_EQ(run(request(Op::Stat, url("/ops/none"))).result.failure, FtpFailureKind::Unavailable);

    ASSERT_TRUE(run(request(Op::MakeFolder, url("/ops/new%20folder/"))).result.ok());
    EXPECT_TRUE(QFileInfo(root() + "/ops/new folder").isDir());
    // The folder is there from the call before, so making it again must fail instead of passing as
    // done.
    EXPECT_EQ(run(request(Op::MakeFolder, url("/ops/new%20folder/"))).result.failure,
              FtpFailureKind::Unavailable);

    FtpRequest rename = request(Op::Rename, url("/ops/up%20load.bin"));
    // %23 is "#", which unescaped would start the fragment of the address and cut the name short
    // after "moved".
    rename.newURL = QUrl(url("/ops/new%20folder/moved%23.bin"));
    ASSERT_TRUE(run(rename).result.ok());
    EXPECT_EQ(readFile(root() + "/ops/new folder/moved#.bin"), bytes);

    // The folder still holds the moved file, so the server refuses. The file is deleted next, and
    // only then does the same request succeed.
    EXPECT_EQ(run(request(Op::DeleteFolder, url("/ops/new%20folder/"))).result.failure,
              FtpFailureKind::Unavailable);
    ASSERT_TRUE(run(request(Op::DeleteFile, url("/ops/new%20folder/moved%23.bin"))).result.ok());
    ASSERT_TRUE(run(request(Op::DeleteFolder, url("/ops/new%20folder/"))).result.ok());
    EXPECT_FALSE(QFileInfo::exists(root() + "/ops/new folder"));

    // An upload of a link or a missing file starts nothing.
    QFile::link(local.filePath("up.bin"), local.filePath("link"));
    up.localPath = local.filePath("link");
    EXPECT_EQ(run(up).result.failure, FtpFailureKind::LocalFileError);
    up.localPath = local.filePath("none");
    EXPECT_EQ(run(up).result.failure, FtpFailureKind::LocalFileError);
}

// Larger than any socket buffer, over plain FTP and TLS: both arrive whole, with progress in
// the file's own terms.
TEST_F(FtpClientTest, UploadsArriveWholeWithProgress)
{
    if (!haveServer())
        return;
    // Needed for the ftps round, whose certificate comes from the test authority; the plain round
    // does not look at it.
    trustAuthority();
    QTemporaryDir local;
    // 24 MiB and 12345 bytes, 25178169 in all. The odd rest makes the last piece a short one, so
    // an end lost or padded would show.
    const QByteArray bytes = variedBytes((24 << 20) + 12345);
    writeFile(local.filePath("varied.bin"), bytes);
    QDir().mkpath(root() + "/whole");
    s_server->handOver();
    for (const QString scheme : {"ftp", "ftps"}) {
        SCOPED_TRACE(scheme.toStdString());
        FtpRequest up = request(Op::Upload, url("/whole/" + scheme + ".bin", scheme));
        up.localPath = local.filePath("varied.bin");
        const Outcome outcome = run(up);
        ASSERT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
        EXPECT_EQ(outcome.result.bytes, bytes.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print both files of 24 MiB.
        EXPECT_TRUE(readFile(root() + "/whole/" + scheme + ".bin") == bytes);
        ASSERT_FALSE(outcome.progress.empty());
        // Reports may repeat a value but never go back, stay within the total, and name the file's
        // size as the total from the first one on, under TLS as well.
        std::int64_t before = 0;
        for (const auto &[done, total] : outcome.progress) {
            EXPECT_EQ(total, bytes.size());
            EXPECT_GE(done, before);
            EXPECT_LE(done, total);
            before = done;
        }
    }
}

// Cancelled part way: the server keeps what came (the store removes it), a prefix of the file,
// and the client goes on serving requests.
TEST_F(FtpClientTest, ACancelledUploadLeavesWhatWasSent)
{
    if (!haveServer())
        return;
    trustAuthority();
    QTemporaryDir local;
    // Only the first MiB holds data; the rest of the 4 GiB is a hole that reads as zeros. The data
    // is what the check of the partial copy can recognise.
    const QByteArray head = variedBytes(1 << 20);
    const qint64 size = 4LL << 30;
    {
        // The block closes the file before the upload, so that the data and the size are on disk
        // when the client opens it.
        QFile file(local.filePath("big.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(head), head.size());
        ASSERT_TRUE(file.resize(size));
    }
    QDir().mkpath(root() + "/cancel");
    s_server->handOver();
    for (const QString scheme : {"ftp", "ftps"}) {
        SCOPED_TRACE(scheme.toStdString());
        const QString path = "/cancel/" + scheme + ".bin";
        FtpRequest up = request(Op::Upload, url(path, scheme));
        up.localPath = local.filePath("big.bin");
        // Started by hand because run() passes its progress hook only the handle, and here the
        // number of bytes sent decides when to cancel.
        QObject receiver;
        FtpClient::Handle handle;
        // Zero until the cancel. It keeps later reports from cancelling again, and the check after
        // the wait uses it to prove that the cancel came from here.
        std::int64_t cancelledAt = 0;
        std::optional<FtpResult> result;
        FtpClient::Callbacks callbacks;
        callbacks.progress = [&](std::int64_t done, std::int64_t) {
            // At 4 MiB the upload is well under way and still far from its 4 GiB, so the cancel
            // hits a running transfer.
            if (done >= (4 << 20) && cancelledAt == 0) {
                cancelledAt = done;
                handle.cancel();
            }
        };
        callbacks.finished = [&](const FtpResult &r) { result = r; };
        handle = FtpClient::shared().start(up, &receiver, callbacks);
        ASSERT_TRUE(test::waitFor([&] { return result.has_value(); }));
        EXPECT_EQ(result->failure, FtpFailureKind::Cancelled) << result->message.toStdString();
        EXPECT_GT(cancelledAt, 0);

        QFile partial(root() + path);
        ASSERT_TRUE(partial.open(QIODevice::ReadOnly));
        EXPECT_LT(partial.size(), size);
        // Fewer bytes than the head may have reached the server, so only as many as were read are
        // compared.
        const QByteArray start = partial.read(head.size());
        EXPECT_TRUE(start == head.left(start.size()));
        // Asks for the very path just cancelled: the partial file is still on the server and the
        // client still gets an answer.
        EXPECT_TRUE(run(request(Op::Stat, url(path, scheme))).result.ok());
    }
}

TEST_F(FtpClientTest, FailureKinds)
{
    if (!haveServer())
        return;
    // A free port on which no server is started, so the connection to it is refused.
    const std::uint16_t closed = test::PeerPorts::freePort();
    struct Case
    {
        const char *name;
        FtpRequest request;
        FtpFailureKind kind;
    };
    // Each case has one thing wrong. The sftp address names the port of the running server, so it
    // is the scheme that fails and not the connection. The .invalid domain is reserved and never
    // resolves.
    const Case cases[] = {
        {"wrong password", request(Op::List, url("/"), PureFtpdPeer::user(), "wrong"),
         FtpFailureKind::LoginRefused},
        {"closed port", request(Op::List, QString("ftp://u@127.0.0.1:%1/").arg(closed)),
         FtpFailureKind::ConnectionFailed},
        {"unknown host", request(Op::List, "ftp://u@no-such-host.invalid/"), FtpFailureKind::HostNotFound},
        {"sftp", request(Op::List, QString("sftp://u@127.0.0.1:%1/").arg(s_server->port())),
         FtpFailureKind::Other},
        {"missing folder", request(Op::List, url("/no/such/folder/")), FtpFailureKind::Unavailable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.request);
        EXPECT_EQ(outcome.result.failure, c.kind) << outcome.result.message.toStdString();
        EXPECT_FALSE(outcome.result.message.isEmpty());
    }
    // The right login still works after all these failures, so none of them left the client or the
    // server unusable.
    EXPECT_TRUE(run(request(Op::LoginOnly, url("/"))).result.ok());
}

TEST_F(FtpClientTest, CancelStopsADownloadAndAGoneReceiverHearsNothing)
{
    if (!haveServer())
        return;
    QFile big(root() + "/big.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // A sparse file of 2 GiB, large enough that the transfer is still running when the first
    // progress report arrives.
    ASSERT_TRUE(big.resize(2LL << 30));
    big.close();
    s_server->handOver();
    QTemporaryDir local;

    FtpRequest r = request(Op::Download, url("/big.bin"));
    r.localPath = local.filePath("big");
    // Cancels from inside the progress callback, where the handle is already set because the
    // callback runs from the event loop after start() has returned.
    const Outcome outcome = run(r, [](const FtpClient::Handle &handle) { handle.cancel(); });
    EXPECT_EQ(outcome.result.failure, FtpFailureKind::Cancelled);
    EXPECT_GE(outcome.progressReports, 1);
    EXPECT_LT(QFileInfo(r.localPath).size(), 2LL << 30);

    // The receiver goes while the download runs: no callback reaches it.
    bool called = false;
    // Held by pointer so that it can be destroyed while the transfer runs.
    auto receiver = std::make_unique<QObject>();
    r.localPath = local.filePath("big2");
    FtpClient::Callbacks callbacks;
    callbacks.progress = [&](std::int64_t, std::int64_t) { called = true; };
    callbacks.finished = [&](const FtpResult &) { called = true; };
    const FtpClient::Handle handle = FtpClient::shared().start(r, receiver.get(), callbacks);
    // No events are processed between the start and this line, so no callback has run yet and each
    // later one finds the receiver gone.
    receiver.reset();
    // A growing file shows that the transfer really runs without its receiver; otherwise the
    // silence checked at the end would prove nothing.
    ASSERT_TRUE(test::waitFor([&] { return QFileInfo(local.filePath("big2")).size() > 0; }));
    handle.cancel();
    // Anything the worker still posts is dropped: a later request's outcome arrives alone.
    EXPECT_TRUE(run(request(Op::LoginOnly, url("/"))).result.ok());
    // Gives whatever is still queued a last chance to arrive before the flag is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST_F(FtpClientTest, ExplicitTlsVerifiesAgainstTheCertificatesFolder)
{
    if (!haveServer())
        return;
    writeFile(root() + "/tls.txt", "over TLS");
    s_server->handOver();
    QTemporaryDir local;

    // Unknown authority: refused, and the leaf certificate is handed back for the question.
    Outcome outcome = run(request(Op::List, url("/", "ftps")));
    ASSERT_EQ(outcome.result.failure, FtpFailureKind::CertificateNotTrusted)
        << outcome.result.message.toStdString();
    // The handed-back bytes equal the server certificate's DER file, so a user can be asked about
    // exactly the certificate that was presented.
    EXPECT_EQ(outcome.result.certificate, readFile(s_certificate->der));
    EXPECT_TRUE(outcome.result.certificateSubject.contains("127.0.0.1"));
    // Nothing was accepted for this host and port before, so there is nothing to conflict with.
    EXPECT_FALSE(outcome.result.conflictsWithAccepted);

    // The authority in the certificates folder: listed, downloaded over TLS.
    trustAuthority();
    outcome = run(request(Op::List, url("/", "ftps")));
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
    // The listing is read from the data connection's plain bytes, under TLS too.
    EXPECT_TRUE(namesOf(outcome.entries).count("tls.txt"));
    FtpRequest download = request(Op::Download, url("/tls.txt", "ftps"));
    download.localPath = local.filePath("tls.txt");
    ASSERT_TRUE(run(download).result.ok());
    EXPECT_EQ(readFile(download.localPath), "over TLS");
}

// A download cancelled while the server still sends leaves the end of that transfer (its
// last replies) on the way to the client. The requests that follow at once, to the same server
// over plain FTP and over TLS, get their own answers: a control connection of the cancelled
// transfer that was used again would hand them the old replies.
TEST_F(FtpClientTest, RequestsRightAfterACancelledDownloadGetTheirOwnReplies)
{
    if (!haveServer())
        return;
    // Kept in a static member so that it is started at most once in a suite; TearDownTestSuite()
    // deletes it.
    if (!s_slowServer) {
        s_slowServer = new PureFtpdPeer;
        PureFtpdPeer::Options options{PureFtpdPeer::Tls::Allowed, s_certificate->keyAndCertificate};
        // At 64 KB a second the 8 MiB file takes about 128 seconds (8192 / 64), so the cancel
        // comes long before the server is done.
        options.kilobytesPerSecond = 64;
        ASSERT_TRUE(s_slowServer->start(options)) << s_slowServer->error().toStdString();
    }
    const QByteArray bytes = variedBytes(8 << 20);
    writeFile(s_slowServer->root() + "/slow.bin", bytes);
    writeFile(s_slowServer->root() + "/after.txt", "after the cancel");
    s_slowServer->handOver();
    trustAuthority();
    QTemporaryDir local;

    for (const QString scheme : {"ftp", "ftps"}) {
        SCOPED_TRACE(scheme.toStdString());
        FtpRequest r = request(Op::Download, s_slowServer->url(scheme, "/slow.bin"));
        r.localPath = local.filePath("slow-" + scheme);
        const Outcome cancelled = run(r, [&](const FtpClient::Handle &handle) {
            // Bytes arrived: the server answered RETR and is still sending.
            if (QFileInfo(r.localPath).size() > 0)
                handle.cancel();
        });
        EXPECT_EQ(cancelled.result.failure, FtpFailureKind::Cancelled)
            << cancelled.result.message.toStdString();
        EXPECT_GT(QFileInfo(r.localPath).size(), 0);
        // More than nothing and less than the whole file: the cancel came in the middle of the
        // data.
        EXPECT_LT(QFileInfo(r.localPath).size(), bytes.size());

        const Outcome listing = run(request(Op::List, s_slowServer->url(scheme)));
        ASSERT_TRUE(listing.result.ok()) << listing.result.message.toStdString();
        // The exact set of names is compared, because replies left from the cancelled transfer
        // could give a listing that succeeds with the wrong content.
        EXPECT_EQ(namesOf(listing.entries), (std::set<std::string>{"after.txt", "slow.bin"}));
        FtpRequest after = request(Op::Download, s_slowServer->url(scheme, "/after.txt"));
        after.localPath = local.filePath("after-" + scheme);
        const Outcome downloaded = run(after);
        ASSERT_TRUE(downloaded.result.ok()) << downloaded.result.message.toStdString();
        EXPECT_EQ(readFile(after.localPath), "after the cancel");
        const Outcome stat = run(request(Op::Stat, s_slowServer->url(scheme, "/slow.bin")));
        ASSERT_TRUE(stat.result.ok()) << stat.result.message.toStdString();
        // value_or(-1) turns a size that was not reported into a failed comparison instead of
        // reading an empty optional.
        EXPECT_EQ(stat.result.size.value_or(-1), bytes.size());
    }
}

// pyftpdlib servers, one per certificate: the certificate cases with the command log.
class FtpClientTlsTest : public FtpClientTest
{
protected:
    // Reports a failed start itself, with the server's own message, so callers only have to return
    // on false.
    bool startPeer(PyFtpdPeer &peer, const PyFtpdPeer::Options &options)
    {
        if (!test::requireTool("/usr/bin/python3"))
            return false;
        const bool started = peer.start(options);
        EXPECT_TRUE(started) << peer.error().toStdString();
        return started;
    }

    // Addresses the root folder with pyftpdlib's account; tests that need another path build the
    // request themselves.
    static FtpRequest pyRequest(Op operation, const PyFtpdPeer &peer, const QString &scheme)
    {
        return request(operation, peer.url(scheme), PyFtpdPeer::user(), PyFtpdPeer::password());
    }
};

TEST_F(FtpClientTlsTest, CertificateCases)
{
    if (!test::requireTool("openssl"))
        return;
    using Kind = TestCertificateAuthority::Kind;
    // All four come from the same authority. The first two are good for the loopback address and
    // differ only from each other; the last two are wrong in date or in name, which trusting the
    // authority must not excuse.
    const auto first = s_ca->issue(Kind::ForLoopback);
    const auto second = s_ca->issue(Kind::SecondForLoopback);
    const auto expired = s_ca->issue(Kind::Expired);
    const auto otherName = s_ca->issue(Kind::ForOtherName);

    // Refused before any user name goes out.
    PyFtpdPeer a;
    if (!startPeer(a, {PyFtpdPeer::Tls::Explicit, first.keyAndCertificate, false, false, {}, {}}))
        return;
    Outcome outcome = run(pyRequest(Op::List, a, "ftps"));
    ASSERT_EQ(outcome.result.failure, FtpFailureKind::CertificateNotTrusted)
        << outcome.result.message.toStdString();
    // The certificate is checked before the login, so the server's log must not even hold a user
    // name.
    EXPECT_FALSE(a.commandLog().join('\n').contains("USER")) << a.commandLog().join('\n').toStdString();

    // Accepted for this host and port: it lists; another port is not covered.
    const QByteArray fingerprint = ServerTrust::fingerprint(outcome.result.certificate);
    // The acceptance covers the host, the port and the fingerprint together. Server b below has
    // the same host but another port, so it is still unknown.
    ServerTrust::shared().acceptCertificate("127.0.0.1", a.port(), fingerprint);
    outcome = run(pyRequest(Op::List, a, "ftps"));
    EXPECT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();

    PyFtpdPeer b;
    if (!startPeer(b, {PyFtpdPeer::Tls::Explicit, second.keyAndCertificate, false, false, {}, {}}))
        return;
    outcome = run(pyRequest(Op::List, b, "ftps"));
    EXPECT_EQ(outcome.result.failure, FtpFailureKind::CertificateNotTrusted);
    EXPECT_FALSE(outcome.result.conflictsWithAccepted);
    // A remembered host and port presenting another certificate: refused, marked as a conflict.
    ServerTrust::shared().acceptCertificate("127.0.0.1", b.port(), fingerprint);
    // The fingerprint remembered for b's port is that of a's certificate, while b presents the
    // second one. That is a changed certificate and not merely an unknown one, hence the conflict
    // mark.
    outcome = run(pyRequest(Op::List, b, "ftps"));
    EXPECT_EQ(outcome.result.failure, FtpFailureKind::CertificateNotTrusted);
    EXPECT_TRUE(outcome.result.conflictsWithAccepted);

    // With the authority trusted: expired and wrongly named certificates still fail.
    trustAuthority();
    // The conflicting fingerprint is still remembered for this port, yet a certificate from a
    // trusted authority is accepted on its own merits.
    outcome = run(pyRequest(Op::List, b, "ftps"));
    EXPECT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
    for (const auto *issued : {&expired, &otherName}) {
        PyFtpdPeer peer;
        if (!startPeer(peer, {PyFtpdPeer::Tls::Explicit, issued->keyAndCertificate, false, false, {}, {}}))
            return;
        outcome = run(pyRequest(Op::List, peer, "ftps"));
        EXPECT_EQ(outcome.result.failure, FtpFailureKind::CertificateNotTrusted);
        // A refusal for date or name also hands back the certificate that was presented.
        EXPECT_EQ(outcome.result.certificate, readFile(issued->der));
    }
}

// The data connection fails after EPSV was answered: its certificate is no longer trusted, on a
// control connection verified before (this server secures the data connection as soon as it
// is made). The request is refused, and the replies still due on that control connection reach
// no later request.
TEST_F(FtpClientTlsTest, AFailedDataConnectionLeavesNoRepliesForTheNextRequest)
{
    PyFtpdPeer peer;
    if (!startPeer(peer, {PyFtpdPeer::Tls::Explicit, s_certificate->keyAndCertificate, false, false, {}, {}}))
        return;
    writeFile(peer.root() + "/f.txt", "f");
    trustAuthority();
    // Succeeds and leaves a verified control connection open, which the next request can use
    // again.
    ASSERT_TRUE(run(pyRequest(Op::List, peer, "ftps")).result.ok());
    // Takes the trust away while that control connection is open, so the next certificate to be
    // checked is the one on the data connection.
    QDir(ServerTrust::certificatesFolder()).removeRecursively();
    const Outcome refused = run(pyRequest(Op::List, peer, "ftps"));
    EXPECT_EQ(refused.result.failure, FtpFailureKind::CertificateNotTrusted)
        << refused.result.message.toStdString();
    // One login so far: the refusal came on the data connection of the first control connection.
    const QStringList log = peer.commandLog();
    // A second login would mean that the client had opened a new control connection and been
    // refused there, and the case this test is about would not have happened.
    EXPECT_EQ(log.filter(QRegularExpression("^USER ")).size(), 1) << log.join('\n').toStdString();

    trustAuthority();
    // Different operations in a row: a reply left from the refused listing would be taken for the
    // answer to one of them and put the rest out of step.
    for (const Op op : {Op::List, Op::Stat, Op::List}) {
        FtpRequest r = request(op, peer.url("ftps", op == Op::List ? "/" : "/f.txt"), PyFtpdPeer::user(),
                               PyFtpdPeer::password());
        const Outcome outcome = run(r);
        EXPECT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
    }
}

TEST_F(FtpClientTlsTest, FtpsToAPlainServerSendsNoPassword)
{
    PyFtpdPeer plain;
    if (!startPeer(plain, {}))
        return;
    const Outcome outcome = run(pyRequest(Op::List, plain, "ftps"));
    // The server does not offer TLS. The client must give up there, before the login, and must not
    // go on unencrypted; the log checks below confirm that neither name nor password was sent.
    EXPECT_EQ(outcome.result.failure, FtpFailureKind::TlsRefused) << outcome.result.message.toStdString();
    const QString log = plain.commandLog().join('\n');
    EXPECT_FALSE(log.contains("PASS")) << log.toStdString();
    EXPECT_FALSE(log.contains("USER")) << log.toStdString();
}

TEST_F(FtpClientTlsTest, RefusedMLSDFallsBackToLISTAndWindowsLinesAreRead)
{
    PyFtpdPeer windows;
    // The options are given by position. The two true values make this server refuse MLSD and list
    // in the Windows layout.
    if (!startPeer(windows, {PyFtpdPeer::Tls::Off, {}, true, true, {}, {}}))
        return;
    writeFile(windows.root() + "/report 1.txt", "12345");
    QDir().mkpath(windows.root() + "/folder");
    Outcome outcome = run(pyRequest(Op::List, windows, "ftp"));
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
    EXPECT_TRUE(outcome.result.usedLIST);
    ASSERT_EQ(outcome.entries.size(), 2u);
    // Entries are read by position here, so the order in which the server lists them counts.
    EXPECT_EQ(outcome.entries[0].name, "folder");
    EXPECT_EQ(outcome.entries[0].type, FtpListingEntry::TypeDirectory);
    EXPECT_EQ(outcome.entries[1].name, "report 1.txt");
    EXPECT_EQ(outcome.entries[1].size, 5);
    const QStringList log = windows.commandLog();
    // Both commands in the log show that MLSD was tried first and that LIST was the fallback, not
    // the first choice.
    EXPECT_TRUE(log.contains("MLSD"));
    EXPECT_TRUE(log.contains("LIST"));
}

// curl keeps a few idle connections and closes the oldest, sending QUIT through the request
// that ends, when one more comes back: the refusal of MLSD is still told from the reply to
// MLSD itself, not from the last reply the request saw (the QUIT's 221).
TEST_F(FtpClientTlsTest, RefusedMLSDFallsBackToLISTWhileOtherConnectionsAreClosed)
{
    // Held by pointer so that all six servers keep running while the vector grows and while the
    // client's connections to them lie idle.
    std::vector<std::unique_ptr<PyFtpdPeer>> others;
    for (int i = 0; i < 6; ++i) {
        others.push_back(std::make_unique<PyFtpdPeer>());
        if (!startPeer(*others.back(), {}))
            return;
        // Each finished listing leaves one more idle connection behind, until the next one forces
        // an old connection to be closed.
        ASSERT_TRUE(run(pyRequest(Op::List, *others.back(), "ftp")).result.ok());
    }
    PyFtpdPeer windows;
    if (!startPeer(windows, {PyFtpdPeer::Tls::Off, {}, true, true, {}, {}}))
        return;
    writeFile(windows.root() + "/report.txt", "12345");
    const Outcome outcome = run(pyRequest(Op::List, windows, "ftp"));
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
    EXPECT_TRUE(outcome.result.usedLIST);
    ASSERT_EQ(outcome.entries.size(), 1u);
    EXPECT_EQ(outcome.entries[0].name, "report.txt");
}

void writeRawNamed(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    // The name is joined as bytes and opened through the system call. A trip through QString could
    // change a byte such as 0xe9, which is not valid UTF-8 by itself.
    const QByteArray path = QFile::encodeName(folder) + "/" + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// A name holding a bare CR followed by a whole listing line, served as its raw bytes: the
// listing holds that one name and no entry made up from its second half.
TEST_F(FtpClientTlsTest, ABareCarriageReturnInANameMakesNoSecondEntry)
{
    PyFtpdPeer peer;
    // The last value, set to true for this server alone, makes it send names as their raw bytes.
    if (!startPeer(peer, {PyFtpdPeer::Tls::Off, {}, false, false, {}, {}, false, true}))
        return;
    const QString folder = peer.root() + "/hostile";
    QDir().mkpath(folder);
    // What follows the carriage return is a complete LIST line for a folder, and the next name
    // holds a complete MLSD line. A reader that broke lines at a bare CR would list phantom-dir in
    // one round and phantom-mlsd in the other.
    writeRawNamed(folder, "innocent.txt\rdrwxr-xr-x 2 u g 0 Jan  1  2020 phantom-dir", "x");
    writeRawNamed(folder, "mlsd.txt\rtype=dir;modify=20200101000000; phantom-mlsd", "y");
    // Ends in a carriage return itself, so together with the line's own CR LF two of them come in
    // a row and only the last belongs to the line end.
    writeRawNamed(folder, "trailing\r", "z");
    writeRawNamed(folder, "caf\xe9.txt", "latin");
    std::set<std::string> served;
    for (const auto &[name, found] : findListing(folder))
        served.insert(name);
    // Checks the expectation itself: find must report all four names whole before the client is
    // measured against them.
    ASSERT_EQ(served.size(), 4u);
    for (bool useLIST : {false, true}) {
        SCOPED_TRACE(useLIST ? "LIST" : "MLSD");
        FtpRequest r =
            request(Op::List, peer.url("ftp", "/hostile/"), PyFtpdPeer::user(), PyFtpdPeer::password());
        r.useLIST = useLIST;
        const Outcome outcome = run(r);
        ASSERT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
        EXPECT_EQ(namesOf(outcome.entries), served);
        // The odd names must be read as entries and not pass as lines skipped for being
        // unreadable.
        EXPECT_EQ(outcome.result.unreadableLines, 0u);
    }
}

// Scripted listings: lines of other locales are read, a line whose size or date cannot be
// read gives its entry with that field unknown, lines whose name no layout finds are skipped
// and counted, and only a listing without one readable line fails.
TEST_F(FtpClientTlsTest, UnreadableListingLinesAreSkipped)
{
    PyFtpdPeer peer;
    if (!startPeer(peer, {}))
        return;
    // The folders must exist for the server to list them; what it sends comes from the .list file
    // of the same name.
    for (const char *name : {"german", "garbage", "empty"})
        QDir().mkpath(peer.root() + "/" + name);
    // Eight lines give six entries. The "insgesamt" total and the garbage line have no name to
    // find and are the two counted as unreadable. The size of "riesig" is beyond 64 bits, the one
    // of "gruppiert" has commas, and there is no 31 February for the sixth line.
    writeFile(peer.listingsFolder() + "/german.list",
              "insgesamt 12\r\n"
              "-rw-r--r-- 1 u g 5 M\xc3\xa4r  1  2024 eins\r\n"
              "-rw-r--r-- 1 u g 99999999999999999999 Mai  1  2024 riesig\r\n"
              "-rw-r--r-- 1 u g 6 Mai  2  2024 zwei\r\n"
              "-rw-r--r-- 1 u g 1,234,567 Mai  3  2024 gruppiert\r\n"
              "-rw-r--r-- 1 u g 7 Feb 31  2024 unm\xc3\xb6glich\r\n"
              "drwxr-xr-x 2 u g 4096 Dez 24  2023 ordner\r\n"
              "\x01\x02 garbage\r\n");
    writeFile(peer.listingsFolder() + "/garbage.list", "what is this\r\nnot a listing\r\n");
    writeFile(peer.listingsFolder() + "/empty.list", "");

    FtpRequest r = request(Op::List, peer.url("ftp", "/german/"), PyFtpdPeer::user(), PyFtpdPeer::password());
    // The scripted text is in the LIST layout, so MLSD is not tried.
    r.useLIST = true;
    Outcome outcome = run(r);
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
    EXPECT_FALSE(outcome.result.listingUnreadable);
    EXPECT_EQ(outcome.result.unreadableLines, 2u);
    EXPECT_EQ(namesOf(outcome.entries),
              (std::set<std::string>{"eins", "riesig", "zwei", "gruppiert", "unm\xc3\xb6glich", "ordner"}));
    for (const FtpListingEntry &entry : outcome.entries) {
        SCOPED_TRACE(entry.name);
        const bool badSize = entry.name == "riesig" || entry.name == "gruppiert";
        // An unreadable size must be unknown and not zero, which would pass for an empty file.
        EXPECT_EQ(entry.size.has_value(), !badSize);
        EXPECT_EQ(entry.modificationTime.has_value(), entry.name != "unm\xc3\xb6glich");
    }
    // Two spellings are accepted, the full path with its slashes and the bare folder name.
    EXPECT_TRUE(peer.commandLog().contains("LIST /german/") || peer.commandLog().contains("LIST german"))
        << peer.commandLog().join('\n').toStdString();

    r.url = QUrl(peer.url("ftp", "/garbage/"));
    outcome = run(r);
    EXPECT_TRUE(outcome.result.listingUnreadable);
    EXPECT_FALSE(outcome.result.ok());
    // The same count of two as above, but here no line gave an entry, and that turns skipped lines
    // into a failed listing. No lines at all, as in the next request, is simply an empty folder.
    EXPECT_EQ(outcome.result.unreadableLines, 2u);
    EXPECT_TRUE(outcome.entries.empty());

    r.url = QUrl(peer.url("ftp", "/empty/"));
    outcome = run(r);
    EXPECT_TRUE(outcome.result.ok()) << outcome.result.message.toStdString();
    EXPECT_TRUE(outcome.entries.empty());
}

TEST_F(FtpClientTlsTest, LoginOnly)
{
    PyFtpdPeer peer;
    if (!startPeer(peer, {}))
        return;
    EXPECT_TRUE(run(pyRequest(Op::LoginOnly, peer, "ftp")).result.ok());
    FtpRequest wrong = pyRequest(Op::LoginOnly, peer, "ftp");
    wrong.password = "wrong";
    // The same server and account with only the password changed, so the refusal can have no other
    // cause.
    EXPECT_EQ(run(wrong).result.failure, FtpFailureKind::LoginRefused);
    // Nothing but the login reached the server.
    for (const QString &line : peer.commandLog())
        EXPECT_TRUE(line.startsWith("USER") || line.startsWith("PASS") || line == "PWD")
            << line.toStdString();
}

// Shorter limits for one test, the usual ones after it.
class LimitsScope
{
public:
    // The limits are static and hold for every request started while this object lives. The
    // destructor puts back the defaults and not the values found before, so one scope must not be
    // opened inside another.
    explicit LimitsScope(const FtpClient::Limits &limits) { FtpClient::setLimits(limits); }
    ~LimitsScope() { FtpClient::setLimits({}); }
};

TEST_F(FtpClientTlsTest, ImplicitTlsOnItsOwnPort)
{
    if (!test::requireTool("openssl"))
        return;
    const auto certificate = s_ca->issue(TestCertificateAuthority::Kind::ForLoopback);
    PyFtpdPeer peer;
    PyFtpdPeer::Options options;
    options.tls = PyFtpdPeer::Tls::Implicit;
    options.keyAndCertificate = certificate.keyAndCertificate;
    if (!startPeer(peer, options))
        return;
    writeFile(peer.root() + "/secret.txt", "implicit");
    trustAuthority();

    // On any other port "ftps" means AUTH TLS on a plain greeting, which this server never sends.
    {
        // The values are the connect timeout, the stall timeout, and the port on which ftps means
        // TLS from the first byte. Client and server each wait for the other to speak first, so
        // short limits keep this round brief.
        LimitsScope limits({3, 2, FtpClient::kImplicitTlsPort});
        EXPECT_FALSE(run(pyRequest(Op::List, peer, "ftps")).result.ok());
    }
    // The usual timeouts again, with the server's own port now taken as the implicit one. The
    // block above has ended, so its destructor cannot undo these limits.
    LimitsScope limits({FtpClient::kConnectTimeoutSeconds, FtpClient::kStallTimeoutSeconds, peer.port()});
    const Outcome listing = run(pyRequest(Op::List, peer, "ftps"));
    ASSERT_TRUE(listing.result.ok()) << listing.result.message.toStdString();
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].name, "secret.txt");
    QTemporaryDir local;
    FtpRequest download =
        request(Op::Download, peer.url("ftps", "/secret.txt"), PyFtpdPeer::user(), PyFtpdPeer::password());
    download.localPath = local.filePath("secret.txt");
    ASSERT_TRUE(run(download).result.ok());
    EXPECT_EQ(readFile(download.localPath), "implicit");
    // No AUTH command: TLS was there from the first byte.
    EXPECT_FALSE(peer.commandLog().join('\n').contains("AUTH")) << peer.commandLog().join('\n').toStdString();
}

TEST_F(FtpClientTlsTest, AServerThatStopsAnsweringTimesOut)
{
    // The limits are a fraction of the defaults (20 and 60 s). Each request ends with the
    // connection failed, after the server has seen what it never answers, and curl's own
    // account says a time-out ended it (no clock of the test's).
    LimitsScope limits({2, 2, FtpClient::kImplicitTlsPort});
    // Matches 2000 to 2999 milliseconds, which fits the limit of two seconds but not the defaults,
    // or curl's other wording for a server that does not reply.
    const QRegularExpression endedByTheLimit(
        QStringLiteral("timed out after 2[0-9]{3} milliseconds|server response timeout"));
    // Connected (the kernel accepts into the backlog), but no greeting ever comes.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one at bind; getsockname then reads
    // back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // No accept follows, so the client's connection is made but nobody ever speaks on it.
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length), 0);
    Outcome outcome =
        run(request(Op::List, QString("ftp://zembo@127.0.0.1:%1/").arg(ntohs(address.sin_port))));
    ::close(silent);
    EXPECT_EQ(outcome.result.failure, FtpFailureKind::ConnectionFailed)
        << outcome.result.message.toStdString();
    EXPECT_TRUE(outcome.result.message.contains(endedByTheLimit)) << outcome.result.message.toStdString();

    // Logged in, then a listing and a download the server never answers.
    for (const char *command : {"MLSD", "RETR"}) {
        SCOPED_TRACE(command);
        PyFtpdPeer peer;
        PyFtpdPeer::Options options;
        // A new server for each command, which answers everything up to that command, so the login
        // succeeds and the wait falls where it is meant to.
        options.stallOn = command;
        if (!startPeer(peer, options))
            return;
        writeFile(peer.root() + "/f.txt", "never sent");
        QTemporaryDir local;
        FtpRequest r = std::string(command) == "MLSD" ? pyRequest(Op::List, peer, "ftp")
                                                      : request(Op::Download, peer.url("ftp", "/f.txt"),
                                                                PyFtpdPeer::user(), PyFtpdPeer::password());
        r.localPath = local.filePath("f.txt");
        outcome = run(r);
        EXPECT_EQ(outcome.result.failure, FtpFailureKind::ConnectionFailed)
            << outcome.result.message.toStdString();
        EXPECT_TRUE(outcome.result.message.contains(endedByTheLimit)) << outcome.result.message.toStdString();
        // The command must be in the server's log; otherwise the time-out could have struck
        // earlier, during the login. The \b keeps a longer word with the same start from matching.
        EXPECT_FALSE(peer.commandLog().filter(QRegularExpression(QString("^%1\\b").arg(command))).isEmpty())
            << peer.commandLog().join('\n').toStdString();
    }
}

// The server closes the data connection part way through an upload: it fails over plain FTP
// and over TLS.
TEST_F(FtpClientTlsTest, AServerThatClosesTheDataConnectionFailsTheUpload)
{
    trustAuthority();
    QTemporaryDir local;
    // 32 MiB against the 1 MiB after which the server closes, far more than the buffers in between
    // could take in, so the client is still sending when the connection goes.
    const QByteArray bytes = variedBytes(32 << 20);
    writeFile(local.filePath("up.bin"), bytes);
    for (const QString scheme : {"ftp", "ftps"}) {
        SCOPED_TRACE(scheme.toStdString());
        PyFtpdPeer peer;
        PyFtpdPeer::Options options;
        options.dropUploadAfter = 1 << 20;
        // Only the ftps round needs a certificate; the plain one keeps the default options.
        if (scheme == "ftps") {
            options.tls = PyFtpdPeer::Tls::Explicit;
            options.keyAndCertificate = s_certificate->keyAndCertificate;
        }
        if (!startPeer(peer, options))
            return;
        FtpRequest up =
            request(Op::Upload, peer.url(scheme, "/dropped.bin"), PyFtpdPeer::user(), PyFtpdPeer::password());
        up.localPath = local.filePath("up.bin");
        const Outcome outcome = run(up);
        EXPECT_EQ(outcome.result.failure, FtpFailureKind::ConnectionFailed)
            << outcome.result.message.toStdString();
        EXPECT_FALSE(outcome.result.message.isEmpty());
        // The server keeps what came before the close, which must be less than the whole file.
        EXPECT_LT(QFileInfo(peer.root() + "/dropped.bin").size(), bytes.size());
        // Shows that the upload had really begun, so the failure comes from the data connection
        // and not from the login.
        EXPECT_TRUE(peer.commandLog().contains("STOR dropped.bin"))
            << peer.commandLog().join('\n').toStdString();
    }
}

TEST_F(FtpClientTlsTest, ThePassiveAddressOfTheServerIsIgnored)
{
    // The server names an address where nothing listens; the control connection's is used.
    PyFtpdPeer peer;
    PyFtpdPeer::Options options;
    options.passiveAddress = "127.0.0.2";
    if (!startPeer(peer, options))
        return;
    writeFile(peer.root() + "/data.bin", "through the control address");
    const Outcome listing = run(pyRequest(Op::List, peer, "ftp"));
    // Succeeds only if the data connection goes to the address of the control connection, whatever
    // the server says.
    ASSERT_TRUE(listing.result.ok()) << listing.result.message.toStdString();
    EXPECT_EQ(listing.entries.size(), 1u);
    QTemporaryDir local;
    FtpRequest download =
        request(Op::Download, peer.url("ftp", "/data.bin"), PyFtpdPeer::user(), PyFtpdPeer::password());
    download.localPath = local.filePath("data.bin");
    ASSERT_TRUE(run(download).result.ok());
    EXPECT_EQ(readFile(download.localPath), "through the control address");
    // Only the reply to PASV carries an address, the one to EPSV just a port. Without this check
    // the test could pass without the wrong address ever having been sent.
    EXPECT_TRUE(peer.commandLog().contains("PASV")) << peer.commandLog().join('\n').toStdString();
}

TEST_F(FtpClientTlsTest, NamesWithLineBreaksReachNoCommand)
{
    PyFtpdPeer peer;
    if (!startPeer(peer, {}))
        return;
    for (const Op op : {Op::DeleteFile, Op::MakeFolder, Op::DeleteFolder}) {
        // %0D%0A decodes to a line break, so a name put unchecked into a command would send "DELE
        // b" as a second one.
        FtpRequest r =
            request(op, peer.url("ftp", "/a%0D%0ADELE%20b"), PyFtpdPeer::user(), PyFtpdPeer::password());
        EXPECT_FALSE(run(r).result.ok());
    }
    FtpRequest rename =
        request(Op::Rename, peer.url("ftp", "/a"), PyFtpdPeer::user(), PyFtpdPeer::password());
    // Here the new name is the bad one, with a zero byte that would end a C string after "b"; the
    // old name is fine, so both have to be checked.
    rename.newURL = QUrl(peer.url("ftp", "/b%00c"));
    EXPECT_FALSE(run(rename).result.ok());
    // Not even a login is in the log, so the names were refused before the server was sent a
    // command.
    EXPECT_TRUE(peer.commandLog().isEmpty()) << peer.commandLog().join('\n').toStdString();
}

} // namespace
} // namespace zembo
