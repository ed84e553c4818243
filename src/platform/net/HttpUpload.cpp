/*
 * Sends a local file as the body of one HTTP/1.1 request and collects the server's answer, using
 * blocking waits on a thread of its own. start() creates the object and its thread, run() calls
 * exchange(), and exchange() connects, writes the head, waits for a go-ahead, sends the body and
 * reads the answer through AnswerReader. The caller's thread and the upload's thread share the
 * cancel flag and the descriptor, so cancel() and setSocket() take the same mutex, and run() holds
 * it around the final callback. A failure comes back as an Answer with its error set.
 */
#include "platform/net/HttpUpload.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// A server that accepts and then says nothing while the connection is set up.
constexpr int ConnectMs = 60000;
// The piece read and written at a time over plain TCP, and over TLS. A plain body is copied
// through this process as curl sends it: handed over by sendfile, the page-cache pages reach
// a server on the same machine as they are, and Apache with mod_dav then spent about a sixth
// more time on every byte than on bytes written from a buffer.
constexpr qint64 PlainPieceSize = 256 << 10;
// Over TLS this is also the bound on the unsent backlog: the next piece is handed over once no
// more than 2097152 bytes wait in the socket.
constexpr qint64 PieceSize = 2 << 20;
// An answer to a PUT is small: more is not kept.
constexpr qsizetype AnswerBodyLimit = 16 << 20;

// Socket errors without a case of their own become UnknownNetworkError; the callers pass the
// socket's errorString() beside the code, so the detail survives in the text.
QNetworkReply::NetworkError networkError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::SslHandshakeFailedError:
        return QNetworkReply::SslHandshakeFailedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

QByteArray hostField(const QUrl &url, bool tls)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = url.port();
    if (port >= 0 && port != (tls ? 443 : 80))
        host += ':' + QByteArray::number(port);
    return host;
}

struct BodyFile
{
    int fd = -1;
    ~BodyFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The answer as it arrives: the head, then the body by its length, in chunks, or up to the end.
class AnswerReader
{
public:
    // Holds only a reference, so the socket must outlive the reader. Bytes read past the head stay
    // in m_in for the next readHead() or readBody(), so one reader has to serve the whole
    // exchange.
    explicit AnswerReader(QTcpSocket &socket) : m_socket(socket) {}

    // Reads one head (1xx heads included); false when the connection ended first.
    bool readHead(HttpUpload::Answer &answer)
    {
        while (true) {
            // For "HTTP/1.1 100 Continue" the blank line is found at 21, and 25 bytes are removed,
            // so a following head starts at the front of m_in. A head that does not parse is left
            // in the buffer.
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end >= 0)
                return parseHead(m_in.left(end), answer) && (m_in.remove(0, end + 4), true);
            // Ends the search once more than 1048576 bytes have come without a blank line, so the
            // buffer cannot grow without bound.
            if (m_in.size() > 1 << 20 || !readMore())
                return false;
        }
    }

    // True when some bytes wait or arrive within `ms`.
    bool waitForBytes(int ms)
    {
        if (!m_in.isEmpty() || m_socket.bytesAvailable() > 0)
            return true;
        // The result of the wait is not needed: whatever has arrived is collected, and an empty
        // buffer afterwards means silence or a closed connection.
        m_socket.waitForReadyRead(ms);
        m_in += m_socket.readAll();
        return !m_in.isEmpty();
    }

    void readBody(HttpUpload::Answer &answer)
    {
        if (answer.header("Transfer-Encoding").toLower().contains("chunked")) {
            while (true) {
                qsizetype line;
                while ((line = m_in.indexOf("\r\n")) < 0)
                    if (!readMore())
                        return;
                bool ok = false;
                // The size is hexadecimal and may be followed by extensions after a semicolon:
                // "1a;x=1" gives 26. The loop below then waits for 28 bytes, because each chunk's
                // data is followed by its own CRLF. The chunk of size 0 ends the body, and
                // trailers after it are not read.
                const qint64 size = m_in.left(line).split(';').first().trimmed().toLongLong(&ok, 16);
                // A chunk past what is kept would only be read to be dropped.
                if (!ok || size <= 0 || size > AnswerBodyLimit)
                    return;
                m_in.remove(0, line + 2);
                while (m_in.size() < size + 2)
                    if (!readMore())
                        return;
                if (answer.body.size() + size <= AnswerBodyLimit)
                    answer.body += m_in.left(size);
                m_in.remove(0, size + 2);
            }
        }
        bool ok = false;
        const qint64 length = answer.header("Content-Length").trimmed().toLongLong(&ok);
        // Without a usable length the body runs to the end of the connection, which works because
        // the request asks for "Connection: close". The limit caps both cases, and if the
        // connection ends sooner, what has arrived is kept.
        const qint64 wanted = ok ? qMin<qint64>(length, AnswerBodyLimit) : AnswerBodyLimit;
        while (m_in.size() < wanted && readMore()) {
        }
        answer.body = m_in.left(wanted);
    }

private:
    bool readMore()
    {
        // Waits without a time limit; cancel() ends the wait by shutting the descriptor down.
        // Bytes that came together with the close are still taken, so the end is reported only
        // when nothing is left.
        if (m_socket.bytesAvailable() <= 0 && !m_socket.waitForReadyRead(-1)) {
            const QByteArray rest = m_socket.readAll();
            m_in += rest;
            return !rest.isEmpty();
        }
        m_in += m_socket.readAll();
        return true;
    }

    static bool parseHead(const QByteArray &head, HttpUpload::Answer &answer)
    {
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> status = lines.first().trimmed().split(' ');
        if (status.size() < 2 || !status[0].startsWith("HTTP/1."))
            return false;
        bool ok = false;
        answer.status = status[1].toInt(&ok);
        if (!ok)
            return false;
        // Headers of an earlier 1xx head must not mix with those of the final answer, as the same
        // Answer is filled each time.
        answer.headers.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                answer.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        return true;
    }

    QTcpSocket &m_socket;
    QByteArray m_in;
};

} // namespace

// Repeated fields are joined, so two "Allow" fields "GET" and "PUT" read as "GET, PUT". Fields
// whose values may hold commas themselves, such as Set-Cookie, need headerValues() instead.
QByteArray HttpUpload::Answer::header(const QByteArray &name) const
{
    const QList<QByteArray> values = headerValues(name);
    return values.isEmpty() ? QByteArray() : values.join(", ");
}

QList<QByteArray> HttpUpload::Answer::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &[field, value] : headers)
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    return values;
}

QByteArray HttpUpload::requestTarget(const QUrl &url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

std::shared_ptr<HttpUpload> HttpUpload::start(Request request, Progress progress, Done done)
{
    std::shared_ptr<HttpUpload> upload(
        new HttpUpload(std::move(request), std::move(progress), std::move(done)));
    // The lambda's copy of the pointer keeps the upload alive while the thread runs, even if the
    // caller drops its own. The QThread object belongs to the thread that called start(), so
    // deleteLater needs an event loop there.
    QThread *thread = QThread::create([upload] { upload->run(); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return upload;
}

HttpUpload::HttpUpload(Request request, Progress progress, Done done)
    : m_request(std::move(request)), m_progress(std::move(progress)), m_done(std::move(done))
{}

void HttpUpload::cancel()
{
    // run() holds this mutex while m_done runs, so a cancel from another thread waits for a
    // callback already under way. For the same reason m_done must not call cancel() itself: the
    // mutex is not recursive.
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    // Wakes the thread from whatever wait it is in.
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

void HttpUpload::setSocket(int fd)
{
    std::lock_guard lock(m_mutex);
    m_socket = fd;
    // Covers a cancel that came before there was a descriptor to shut down: the flag was set then,
    // and the connection is shut down as soon as it is registered.
    if (fd >= 0 && m_cancelled)
        ::shutdown(fd, SHUT_RDWR);
}

void HttpUpload::run()
{
    // A server that closes while the body is written must not end the program.
    sigset_t pipe;
    // The mask changes for this thread only, and before the first write. A write to a closed
    // connection then returns an error, which exchange() turns into an answer.
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Answer answer = exchange();
    std::lock_guard lock(m_mutex);
    if (!m_cancelled && m_done)
        m_done(std::move(answer));
}

HttpUpload::Answer HttpUpload::exchange()
{
    Answer answer;
    // Returns a copy of the answer as filled so far, so sslErrors, peerChain and bodySent set
    // earlier reach the caller with the error.
    const auto fail = [&answer](QNetworkReply::NetworkError error, const QString &text) {
        answer.error = error;
        answer.errorText = text;
        return answer;
    };
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the S_ISREG test below
    // then turns such a file away.
    BodyFile file{::open(m_request.bodyFile.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat status
    {
    };
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return fail(QNetworkReply::UnknownContentError, QStringLiteral("The file to send cannot be read"));
    const qint64 total = status.st_size;

    const QUrl &url = m_request.url;
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    std::unique_ptr<QTcpSocket> socket;
    QSslSocket *ssl = nullptr;
    if (tls) {
        // The anchors, the name to verify and the accepted errors have to be in place before
        // connectToHostEncrypted(), because the handshake uses them. The anchors replace the
        // default list rather than add to it.
        auto secure = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(m_request.caCertificates);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        secure->setSslConfiguration(configuration);
        secure->setPeerVerifyName(url.host());
        if (!m_request.ignoredSslErrors.isEmpty())
            secure->ignoreSslErrors(m_request.ignoredSslErrors);
        // The raw pointer stays valid while `socket` owns the object, and being non-null it marks
        // the TLS case in the rest of the function.
        ssl = secure.get();
        socket = std::move(secure);
        ssl->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(url.host(), quint16(url.port(80)));
    }
    // The descriptor is given up before the socket closes it.
    struct Release
    {
        HttpUpload *upload;
        // Declared after `socket`, so it is destroyed first. Otherwise cancel() could shut down a
        // descriptor number that the system had already given to another file.
        ~Release() { upload->setSocket(-1); }
    } release{this};
    if (!socket->waitForConnected(ConnectMs))
        return fail(networkError(socket->error()), socket->errorString());
    setSocket(int(socket->socketDescriptor()));
    // The handshake has its own time limit on top of the one for connecting. Certificate errors
    // take precedence over the socket's error, so that the caller can put them to the user with
    // the chain.
    if (ssl && !ssl->waitForEncrypted(ConnectMs)) {
        answer.sslErrors = ssl->sslHandshakeErrors();
        answer.peerChain = ssl->peerCertificateChain();
        return fail(answer.sslErrors.isEmpty() ? networkError(ssl->error())
                                               : QNetworkReply::SslHandshakeFailedError,
                    ssl->errorString());
    }
    const auto cancelled = [&] { return fail(QNetworkReply::OperationCanceledError, QString()); };
    // An encrypted socket has two buffers, plain bytes not yet encrypted and encrypted bytes not
    // yet sent; both must be empty before the data has left.
    const auto flush = [&] {
        while (socket->bytesToWrite() > 0 || (ssl && ssl->encryptedBytesToWrite() > 0))
            if (m_cancelled || !socket->waitForBytesWritten(-1))
                return false;
        return true;
    };

    QByteArray head =
        m_request.method + ' ' + requestTarget(url) + " HTTP/1.1\r\nHost: " + hostField(url, tls) + "\r\n";
    // Host, Content-Length, Expect and Connection are written here, so the same names in
    // m_request.headers would go out twice.
    for (const auto &[name, value] : m_request.headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(total) + "\r\n";
    if (total > 0)
        head += "Expect: 100-continue\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (!flush())
        return m_cancelled ? cancelled() : fail(networkError(socket->error()), socket->errorString());

    AnswerReader reader(*socket);
    // The server refuses the body before it comes (a login it wants, a name that exists),
    // or lets it come; one that says nothing gets it after a while.
    bool final = false;
    // An empty body has nothing to hold back, so it skips this wait. Interim heads other than 100
    // are passed over, and a status from 200 on means the body is not sent at all.
    if (total > 0 && reader.waitForBytes(m_request.continueWaitMs)) {
        while (reader.readHead(answer)) {
            if (answer.status >= 200) {
                final = true;
                break;
            }
            if (answer.status == 100)
                break;
        }
        if (!final && answer.status != 100)
            return m_cancelled
                       ? cancelled()
                       : fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
    }
    if (m_cancelled)
        return cancelled();

    int sendError = 0;
    // A server that stopped reading the body may have answered it already (refused, too large).
    bool early = false;
    // Blocks until a whole head is there, so it is called only once bytes are waiting. A 1xx head
    // does not count, and sending goes on.
    const auto answeredEarly = [&] {
        early = reader.readHead(answer) && answer.status >= 200;
        return early;
    };
    if (!final) {
        // Set before the first byte leaves, so it tells that sending was begun, not that the
        // server received the body.
        answer.bodySent = true;
        if (!ssl) {
            // The body bypasses QTcpSocket's buffer, which keeps the order only because flush()
            // has already emptied that buffer of the head.
            const int fd = int(socket->socketDescriptor());
            // Pieces leave without waiting to fill a segment, as curl's do.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            QByteArray piece(PlainPieceSize, Qt::Uninitialized);
            qint64 sent = 0;
            while (sent < total && !m_cancelled && !early && sendError == 0) {
                // Reads at the offset `sent`: a file of 600000 bytes goes out as 262144, 262144
                // and 75712.
                const ssize_t n =
                    ::pread(file.fd, piece.data(), size_t(qMin(total - sent, PlainPieceSize)), sent);
                if (n < 0 && errno == EINTR)
                    continue;
                // Content-Length has already promised `total` bytes, so a file that ends sooner
                // cannot be completed.
                if (n <= 0)
                    return fail(QNetworkReply::UnknownContentError,
                                QStringLiteral("The file to send became shorter"));
                ssize_t written = 0;
                while (written < n && !m_cancelled) {
                    const ssize_t w =
                        ::send(fd, piece.constData() + written, size_t(n - written), MSG_NOSIGNAL);
                    if (w > 0) {
                        written += w;
                        sent += w;
                    } else if (w < 0 && errno == EAGAIN) {
                        // The socket is non-blocking, so a full send buffer shows as EAGAIN.
                        // Polling for input as well notices a server that answers while it no
                        // longer reads, which would otherwise leave this waiting for room.
                        pollfd ready{fd, POLLOUT | POLLIN, 0};
                        ::poll(&ready, 1, -1);
                        if ((ready.revents & POLLIN) && !(ready.revents & POLLOUT) && answeredEarly())
                            break;
                    } else if (w < 0 && errno == EINTR) {
                        continue;
                    } else {
                        sendError = w < 0 ? errno : EPIPE;
                        break;
                    }
                }
                if (m_progress && written > 0)
                    m_progress(sent, total);
            }
        } else {
            QByteArray piece(PieceSize, Qt::Uninitialized);
            qint64 read = 0;
            while (read < total && !m_cancelled && !early &&
                   socket->state() == QAbstractSocket::ConnectedState) {
                const ssize_t n = ::pread(file.fd, piece.data(), size_t(qMin(total - read, PieceSize)), read);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return fail(QNetworkReply::UnknownContentError,
                                QStringLiteral("The file to send became shorter"));
                socket->write(piece.constData(), n);
                read += n;
                // Keeps memory bounded, as QSslSocket queues whatever it is given. The wait is cut
                // into seconds so that a lost connection or an early answer is noticed between
                // them.
                while (socket->bytesToWrite() + ssl->encryptedBytesToWrite() > PieceSize && !m_cancelled) {
                    if (socket->waitForBytesWritten(1000))
                        continue;
                    if (socket->state() != QAbstractSocket::ConnectedState ||
                        (socket->bytesAvailable() > 0 && answeredEarly()))
                        break;
                }
                if (m_progress)
                    m_progress(read - socket->bytesToWrite(), total);
            }
            // The loop may end with bytes still queued, so the last ones are flushed here. EPIPE
            // stands for a lost connection on both paths; after an early answer the rest is not
            // pushed out.
            if (!early && read < total && !m_cancelled)
                sendError = EPIPE;
            else if (!early && !flush() && !m_cancelled)
                sendError = EPIPE;
        }
        if (m_cancelled)
            return cancelled();
        // The server may have answered before it stopped reading: that answer is reported.
        bool headRead = early;
        // Passes over interim heads, such as a 100 that came after the wait had run out. An answer
        // already read early is kept, as `early` stops the loop before another read.
        while (!early && (headRead = reader.readHead(answer)) && answer.status < 200) {
        }
        if (m_cancelled)
            return cancelled();
        // Clears what a 1xx head may have left, so a failure does not carry a status. EPIPE and
        // ECONNRESET are reported as a closed connection, other errors with the system's text.
        if (!headRead || answer.status < 200) {
            answer.status = 0;
            answer.headers.clear();
            if (sendError && sendError != EPIPE && sendError != ECONNRESET)
                return fail(QNetworkReply::UnknownNetworkError,
                            QString::fromLocal8Bit(::strerror(sendError)));
            return fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
        }
    }
    reader.readBody(answer);
    if (m_cancelled)
        return cancelled();
    return answer;
}

} // namespace zembo
