// The login: curl's Basic and Digest, hand-made Digest replies that replay, forge or come
// too late, and guessing held back.
#include "WebServerFixture.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

class HttpAuthenticatorTest : public WebServerFixture
{
protected:
    WebServerSettings login(const char *mode)
    {
        WebServerSettings s;
        s.authentication = true;
        s.authenticationMode = mode;
        s.username = "user";
        s.password = "se:cret";
        return s;
    }
    // A Digest reply for GET "/" over the challenge's nonce.
    QString digest(const QByteArray &challenge, const QString &password, const char *nc, QString nonce = {})
    {
        const QRegularExpression re("nonce=\"([^\"]+)\".*opaque=\"([^\"]+)\"");
        const auto m = re.match(QString::fromLatin1(challenge));
        if (nonce.isEmpty())
            nonce = m.captured(1);
        const auto md5 = [](const QString &s) {
            return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
        };
        const QString ha1 = md5("user:Zembo Web Server:" + password), ha2 = md5("GET:/");
        const QString response = md5(ha1 + ":" + nonce + ":" + nc + ":abc:auth:" + ha2);
        return QStringLiteral(
                   "Authorization: Digest username=\"user\", realm=\"Zembo Web Server\", nonce=\"%1\", "
                   "uri=\"/\", qop=auth, nc=%2, cnonce=\"abc\", response=\"%3\", opaque=\"%4\"")
            .arg(nonce, nc, response, m.captured(2));
    }
    QByteArray challenge()
    {
        QByteArray headers;
        EXPECT_EQ(curl({url("/")}, nullptr, &headers), 401);
        return headers.mid(headers.indexOf("WWW-Authenticate"));
    }
};

} // namespace

TEST_F(HttpAuthenticatorTest, CurlPassesWithTheRightPasswordOnly)
{
    for (const char *mode : {"Basic", "Digest"}) {
        startServer(login(mode));
        const QString flag = QString::fromLatin1(mode) == "Basic" ? "--basic" : "--digest";
        EXPECT_EQ(curl({flag, "-u", "user:se:cret", url("/")}), 200) << mode;
        EXPECT_EQ(curl({flag, "-u", "user:wrong", url("/")}), 401) << mode;
        // Every method and asset asks for the login.
        EXPECT_EQ(curl({"-X", "OPTIONS", url("/")}), 401) << mode;
        EXPECT_EQ(curl({"-F", "file=@/dev/null", url("/upload")}), 401) << mode;
        EXPECT_EQ(curl({url("/webstyles.css")}), 401) << mode;
    }
}

TEST_F(HttpAuthenticatorTest, ReplayedForgedAndStaleDigestsAreRefused)
{
    startServer(login("Digest"));
    const QByteArray c = challenge();
    const QString first = digest(c, "se:cret", "00000001");
    EXPECT_EQ(curl({"-H", first, url("/")}), 200);
    EXPECT_EQ(curl({"-H", first, url("/")}), 401); // same nc again
    EXPECT_EQ(curl({"-H", digest(c, "se:cret", "00000002"), url("/")}), 200);
    EXPECT_EQ(curl({"-H", digest(c, "se:cret", "00000003", "Zm9yZ2Vk"), url("/")}), 401);
    // The clock moves past the nonce's life: the right answer is told the nonce is stale.
    const QByteArray late = challenge();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    m_server->authenticator().setClock([now] { return now + 301; });
    QByteArray headers;
    EXPECT_EQ(curl({"-H", digest(late, "se:cret", "00000001"), url("/")}, nullptr, &headers), 401);
    EXPECT_TRUE(headers.contains("stale=true")) << headers.constData();
    EXPECT_EQ(curl({"-H", digest(late, "wrong", "00000002"), url("/")}, nullptr, &headers), 401);
    EXPECT_FALSE(headers.contains("stale=true"));
    // curl answers the new challenge on its own.
    EXPECT_EQ(curl({"--digest", "-u", "user:se:cret", url("/")}), 200);
}

TEST(HttpAuthenticatorParameters, QuotedStringsMayHoldCommasAndEquals)
{
    std::map<QByteArray, QByteArray> p;
    ASSERT_TRUE(HttpAuthenticator::parseParameters(
        R"(username="u", uri="/a?b=c,d", qop=auth, nc=00000001, response="x\"y")", &p));
    EXPECT_EQ(p["uri"], QByteArray("/a?b=c,d"));
    EXPECT_EQ(p["qop"], QByteArray("auth"));
    EXPECT_EQ(p["response"], QByteArray("x\"y"));
    std::map<QByteArray, QByteArray> bad;
    EXPECT_FALSE(HttpAuthenticator::parseParameters(R"(username="unclosed)", &bad));
}

TEST_F(HttpAuthenticatorTest, WithoutTheLoginOnlyReadsAreServed)
{
    if (!requireTool("find"))
        return;
    QTemporaryDir local;
    QFile upload(local.path() + "/up.txt");
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    upload.write("uploaded");
    upload.close();
    const QString lockBody =
        "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
        "<D:locktype><D:write/></D:locktype></D:lockinfo>";
    const QString patchBody = "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\">"
                              "<D:set><D:prop><Z:p>v</Z:p></D:prop></D:set></D:propertyupdate>";
    // What each method does to the served folder when it is allowed, in an order where each
    // finds what it needs (LOCK last: the lock would hold the file for the rest).
    const struct
    {
        const char *method;
        QStringList args;
        int allowed; // the status with the right login
        bool writes;
    } requests[] = {
        {"GET", {"/f.txt"}, 200, false},
        {"HEAD", {"-I", "/f.txt"}, 200, false},
        {"OPTIONS", {"-X", "OPTIONS", "/"}, 200, false},
        {"PROPFIND", {"-X", "PROPFIND", "-H", "Depth: 1", "/"}, 207, false},
        {"PUT new", {"-T", upload.fileName(), "/new.txt"}, 201, true},
        {"PUT over", {"-T", upload.fileName(), "/f.txt"}, 204, true},
        {"form upload", {"-F", "file=@" + upload.fileName(), "/upload?dir=/"}, 200, true},
        {"MKCOL", {"-X", "MKCOL", "/d"}, 201, true},
        {"COPY", {"-X", "COPY", "-H", "Destination: /c.txt", "/f.txt"}, 201, true},
        {"MOVE", {"-X", "MOVE", "-H", "Destination: /m.txt", "/g.txt"}, 201, true},
        {"PROPPATCH", {"-X", "PROPPATCH", "--data", patchBody, "/f.txt"}, 207, true},
        {"DELETE", {"-X", "DELETE", "/sub"}, 200, true},
        {"UNLOCK", {"-X", "UNLOCK", "-H", "Lock-Token: <urn:uuid:none>", "/f.txt"}, 409, true},
        {"LOCK", {"-X", "LOCK", "--data", lockBody, "/f.txt"}, 200, true},
    };
    const auto snapshot = [&] {
        QByteArray listing;
        runTool("find", {root(), "-printf", "%p %s %T@\\n"}, &listing);
        QList<QByteArray> lines = listing.split('\n');
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const struct
    {
        const char *name;
        const char *mode; // nullptr: login off
    } logins[] = {{"off", nullptr}, {"Basic", "Basic"}, {"Digest", "Digest"}};
    const struct
    {
        const char *name;
        QStringList args;
        bool right;
    } credentials[] = {
        {"none", {}, false}, {"wrong", {"-u", "user:wrong"}, false}, {"right", {"-u", "user:se:cret"}, true}};
    for (const auto &l : logins) {
        for (const auto &c : credentials) {
            // A fresh folder and server for each login and credential.
            for (const QString &name :
                 QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                QFileInfo(root() + "/" + name).isDir() ? (void)QDir(root() + "/" + name).removeRecursively()
                                                       : (void)QFile::remove(root() + "/" + name);
            writeFile("f.txt", "f");
            writeFile("g.txt", "g");
            writeFile("sub/inner.txt", "i");
            if (l.mode) {
                startServer(login(l.mode));
            } else {
                startServer();
            }
            // Each wrong login here is looked at: the test's clock moves past the delay that
            // the ones before it brought.
            auto clock = std::make_shared<std::atomic<qint64>>(QDateTime::currentSecsSinceEpoch());
            m_server->authenticator().setClock([clock] { return clock->load(); });
            QStringList auth = c.args;
            if (l.mode && QByteArray(l.mode) == "Digest" && !auth.isEmpty())
                auth.prepend("--digest");
            for (const auto &r : requests) {
                const QString what = QStringLiteral("login %1, credentials %2, %3")
                                         .arg(l.name, c.name, QString::fromLatin1(r.method));
                const int want = !l.mode ? (r.writes ? 403 : r.allowed) : (c.right ? r.allowed : 401);
                QStringList args = auth + r.args;
                args.last() = url(args.last());
                const QList<QByteArray> before = snapshot();
                QByteArray body;
                *clock += HttpAuthenticator::longestDelaySeconds;
                EXPECT_EQ(curl(args, &body), want) << what.toStdString() << "\n" << body.constData();
                if (want == 403) {
                    EXPECT_TRUE(body.contains("Turn on the login to allow uploads and changes"))
                        << what.toStdString() << "\n"
                        << body.constData();
                }
                if (want == 401 || want == 403) {
                    EXPECT_EQ(snapshot(), before) << what.toStdString();
                }
            }
        }
    }
}

namespace {

// One connection to the server, read until it ends or until `until` is in what came.
class RawConnection
{
public:
    explicit RawConnection(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        EXPECT_EQ(::connect(m_fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        // A guard far beyond any honest reply.
        timeval wait{kGuardMs / 1000, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~RawConnection() { ::close(m_fd); }
    void send(const QByteArray &bytes)
    {
        EXPECT_EQ(::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
    }
    // The bytes up to the end of a reply whose body ends with `end`; false when the
    // connection ended first.
    bool readReply(const QByteArray &end, QByteArray *reply)
    {
        char buffer[4096];
        while (!m_received.contains(end)) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            m_received.append(buffer, n);
        }
        const qsizetype at = m_received.indexOf(end) + end.size();
        *reply = m_received.left(at);
        m_received.remove(0, at);
        return true;
    }
    // Whether the server ended the connection, closed or reset for the bytes it left unread
    // (nothing more came before its end; the guard's time-out is no end).
    bool endedByServer()
    {
        char c;
        const ssize_t n = ::recv(m_fd, &c, 1, 0);
        return m_received.isEmpty() && (n == 0 || (n < 0 && errno == ECONNRESET));
    }

private:
    int m_fd = -1;
    QByteArray m_received;
};

} // namespace

TEST_F(HttpAuthenticatorTest, AFailedLoginEndsItsConnectionAndTheRightOneKeepsIt)
{
    writeFile("a.txt", "right");
    startServer(login("Basic"));
    const auto get = [](const QByteArray &credentials) {
        return "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + credentials.toBase64() +
               "\r\n\r\n";
    };
    RawConnection right(m_server->port());
    QByteArray reply;
    for (int i = 0; i < 2; ++i) {
        right.send(get("user:se:cret"));
        ASSERT_TRUE(right.readReply("right", &reply)) << i;
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 ")) << reply.constData();
    }
    RawConnection wrong(m_server->port());
    wrong.send(get("user:wrong") + get("user:wrong"));
    ASSERT_TRUE(wrong.readReply("</p>\n", &reply));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 401 ")) << reply.constData();
    EXPECT_TRUE(reply.contains("Connection: close")) << reply.constData();
    EXPECT_TRUE(wrong.endedByServer()) << "the second guess on the connection is not answered";
    EXPECT_EQ(m_server->authenticator().failuresFrom("127.0.0.1"), 1);
}

TEST_F(HttpAuthenticatorTest, RepeatedFailuresAreHeldBackLongerAndLongerButTheRightPasswordPasses)
{
    writeFile("a.txt", "right");
    for (const char *mode : {"Basic", "Digest"}) {
        SCOPED_TRACE(mode);
        startServer(login(mode));
        // The login's clock stands still unless the test moves it.
        auto now = std::make_shared<std::atomic<qint64>>(QDateTime::currentSecsSinceEpoch());
        m_server->authenticator().setClock([now] { return now->load(); });
        const QString flag = QString::fromLatin1(mode) == "Basic" ? "--basic" : "--digest";
        // The status of one try, and the delay told with a refusal.
        const auto attempt = [&](const char *password, qint64 *retryAfter) {
            QByteArray headers;
            const int status =
                curl({flag, "-u", QStringLiteral("user:") + password, url("/a.txt")}, nullptr, &headers);
            const QRegularExpression field("Retry-After: (\\d+)");
            const auto m = field.match(QString::fromLatin1(headers));
            *retryAfter = m.hasMatch() ? m.captured(1).toLongLong() : 0;
            return status;
        };
        qint64 retryAfter = 0;
        for (int i = 1; i <= HttpAuthenticator::freeFailures; ++i)
            EXPECT_EQ(attempt("wrong", &retryAfter), 401) << i;
        // Then each wrong login makes the next wait longer, up to the longest delay; while
        // waiting, even the right password is not looked at.
        const qint64 delays[] = {1, 2, 4, 8, 16, 30, 30};
        for (const qint64 delay : delays) {
            EXPECT_EQ(attempt("wrong", &retryAfter), 429);
            EXPECT_EQ(retryAfter, delay);
            EXPECT_EQ(attempt("se:cret", &retryAfter), 429);
            *now += delay - 1;
            EXPECT_EQ(attempt("wrong", &retryAfter), 429) << "a second before the end";
            *now += 1;
            EXPECT_EQ(attempt("wrong", &retryAfter), 401);
        }
        const int failures = m_server->authenticator().failuresFrom("127.0.0.1");
        EXPECT_EQ(failures, HttpAuthenticator::freeFailures + int(std::size(delays)))
            << "refused tries count for nothing";
        // After the delay the right password passes, and clears the count.
        EXPECT_EQ(attempt("se:cret", &retryAfter), 429);
        *now += retryAfter;
        EXPECT_EQ(attempt("se:cret", &retryAfter), 200);
        EXPECT_EQ(m_server->authenticator().failuresFrom("127.0.0.1"), 0);
        EXPECT_EQ(attempt("wrong", &retryAfter), 401);
        EXPECT_EQ(retryAfter, 0);
    }
}

namespace {

// The status of the reply to a request sent from the given loopback address (the connection
// then closed); 0 when none came.
int statusFrom(quint16 port, const QByteArray &source, const QByteArray &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.constData(), &from.sin_addr);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const auto end = qScopeGuard([fd] { ::close(fd); });
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        return 0;
    timeval wait{kGuardMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return 0;
    QByteArray reply;
    char buffer[512];
    while (!reply.contains("\r\n")) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    return reply.startsWith("HTTP/1.1 ") ? reply.mid(9, 3).toInt() : 0;
}

// The n-th address of 127.1.0.0/16 (n from 0).
QByteArray loopback(int n)
{
    return "127.1." + QByteArray::number(n / 250) + '.' + QByteArray::number(n % 250 + 1);
}

} // namespace

// Guessing from more addresses than the login keeps, each new to it: the server looks at no
// more wrong logins than its shares allow (the clock stands still, so none come back), holds
// the rest back with one summary line, lets a client it let in before keep working, and lets
// the right password in at the first turn a share is there.
TEST_F(HttpAuthenticatorTest, GuessesFromManyAddressesAreBoundForTheWholeServer)
{
    writeFile("a.txt", "right");
    for (const char *mode : {"Basic", "Digest"}) {
        SCOPED_TRACE(mode);
        startServer(login(mode));
        auto now = std::make_shared<std::atomic<qint64>>(QDateTime::currentSecsSinceEpoch());
        m_server->authenticator().setClock([now] { return now->load(); });
        const bool basic = QByteArray(mode) == "Basic";
        const QByteArray wrong =
            "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
            (basic ? "Basic " + QByteArray("user:guess").toBase64()
                   : QByteArray(
                         "Digest username=\"user\", realm=\"Zembo Web Server\", nonce=\"n\", uri=\"/a.txt\", "
                         "qop=auth, nc=00000001, cnonce=\"c\", "
                         "response=\"00000000000000000000000000000000\"")) +
            "\r\n\r\n";
        const auto right = [&](const QByteArray &source) {
            return curl({basic ? "--basic" : "--digest", "--interface", QString::fromLatin1(source), "-u",
                         "user:se:cret", url("/a.txt")});
        };
        // A client let in before the guessing.
        ASSERT_EQ(right("127.0.0.1"), 200);

        const int addresses = HttpAuthenticator::keptAddresses + 100;
        std::map<int, int> statuses;
        int firstHeldBack = -1;
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < addresses; ++i) {
            const int status = statusFrom(m_server->port(), loopback(i), wrong);
            ++statuses[status];
            if (status == 429 && firstHeldBack < 0)
                firstHeldBack = i;
        }
        // The summary comes from the server's tick, on this thread's event loop.
        QString log;
        const bool summarised = waitFor([&] {
            log += QString::fromStdString(::testing::internal::GetCapturedStderr());
            ::testing::internal::CaptureStderr();
            return log.contains("logins held back");
        });
        log += QString::fromStdString(::testing::internal::GetCapturedStderr());
        EXPECT_TRUE(summarised) << log.toStdString();
        std::printf("%s: wrong logins from %d new addresses: %d looked at, %d held back\n", mode, addresses,
                    statuses[401], statuses[429]);
        EXPECT_EQ(statuses[401], HttpAuthenticator::sharedFreeFailures);
        EXPECT_EQ(statuses[429], addresses - HttpAuthenticator::sharedFreeFailures);
        EXPECT_EQ(firstHeldBack, HttpAuthenticator::sharedFreeFailures) << "the first ones are looked at";
        EXPECT_EQ(log.count("held back"), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("%1 logins held back").arg(statuses[429])))
            << log.toStdString();

        // Meanwhile: the client let in before is served; the right password from a new
        // address is held back like any guess (not looked at), beside a wrong one.
        EXPECT_EQ(right("127.0.0.1"), 200);
        EXPECT_EQ(right("127.2.0.1"), 429);
        EXPECT_EQ(statusFrom(m_server->port(), "127.2.0.2", wrong), 429);
        // A second later the shares of a second are there: the right password takes its
        // turn first and passes (giving its share back), then as many guesses as the second
        // brought are looked at, and no more.
        *now += 1;
        EXPECT_EQ(right("127.2.0.1"), 200);
        for (int i = 0; i < HttpAuthenticator::sharedFailuresPerSecond; ++i)
            EXPECT_EQ(statusFrom(m_server->port(), loopback(addresses + i), wrong), 401) << i;
        EXPECT_EQ(statusFrom(m_server->port(), "127.2.0.2", wrong), 429);
        EXPECT_EQ(right("127.2.0.1"), 200) << "a client let in keeps working";
        EXPECT_EQ(right("127.2.0.3"), 429);
    }
}
