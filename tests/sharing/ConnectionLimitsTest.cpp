// The listener's caps and time-outs against trickling clients (headers and bodies held open
// byte by byte), and a stop in the middle of a slow download.
#include "WebServerFixture.h"

#include "platform/ui/WaitFor.h"
#include "support/Guard.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <QDir>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zembo;
using namespace zembo::test;

namespace {

class ConnectionLimitsTest : public WebServerFixture
{
};

// A time-out that never strikes within a test, however slow the machine: what closes a
// connection meanwhile is what the test looks at.
constexpr unsigned kNeverSeconds = 24 * 3600;
constexpr std::chrono::milliseconds kNever = std::chrono::hours(24);

// curl's own bound on a request, a guard against a hang only.
const QString kCurlGuardSeconds = QString::number(kGuardMs / 1000);

} // namespace

TEST_F(ConnectionLimitsTest, TricklingClientsHitThePerAddressCapAndTimeOut)
{
    // Without time-outs first: only the cap closes a connection.
    m_limits.idleTimeoutSeconds = kNeverSeconds;
    m_limits.headerTimeout = kNever;
    startServer();
    std::vector<std::unique_ptr<QTcpSocket>> trickling;
    const auto trickle = [&] {
        trickling.clear();
        for (int i = 0; i < 16; ++i) {
            auto s = std::make_unique<QTcpSocket>();
            s->connectToHost(QHostAddress::LocalHost, m_server->port());
            ASSERT_TRUE(s->waitForConnected(kGuardMs));
            s->write("G");
            s->flush();
            trickling.push_back(std::move(s));
        }
    };
    trickle();
    const auto closedCount = [&] {
        return std::count_if(trickling.cbegin(), trickling.cend(),
                             [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; });
    };
    // The 17th from the same address takes the place of the one that has waited longest for
    // its header, and is served.
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, m_server->port());
    ASSERT_TRUE(extra.waitForConnected(kGuardMs));
    extra.write("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QByteArray reply;
    EXPECT_TRUE(waitFor([&] {
        reply += extra.readAll();
        return reply.contains("\r\n");
    }));
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 ")) << reply.left(100).constData();
    EXPECT_TRUE(waitFor([&] { return trickling.front()->state() == QAbstractSocket::UnconnectedState; }))
        << "the oldest made room";
    // Another address is served meanwhile.
    EXPECT_EQ(curl({"--interface", "127.0.0.2", url("/")}), 200);
    EXPECT_EQ(closedCount(), 1) << "only the oldest made room";
    // With the idle time-out, the idle ones are closed.
    m_limits.idleTimeoutSeconds = 2;
    startServer();
    trickle();
    EXPECT_TRUE(waitFor([&] { return closedCount() == 16; }));
}

TEST_F(ConnectionLimitsTest, StoppingDuringASlowDownloadIsQuickAndFreesThePort)
{
    QFile big(root() + "/big.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(64 * 1024 * 1024));
    big.close();
    startServer();
    const quint16 port = m_server->port();
    QProcess download;
    download.start(
        "curl", {"-s", "--limit-rate", "100K", "-o", "/dev/null", "-w", "%{size_download}", url("/big.bin")});
    ASSERT_TRUE(download.waitForStarted(kGuardMs));
    ASSERT_TRUE(waitFor([&] { return m_status.join(QString()).contains("File /big.bin requested"); }));
    QSignalSpy stopped(m_server.get(), &WebServer::stopped);
    // The stop runs on a worker: it returns at once and reports through the event loop.
    m_server->stop();
    EXPECT_TRUE(stopped.isEmpty());
    EXPECT_TRUE(waitFor([&] { return !stopped.isEmpty(); }));
    EXPECT_EQ(stopped.size(), 1);
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::Any, port));
    download.kill();
    download.waitForFinished(kGuardMs);
}

namespace {

using Clock = std::chrono::steady_clock;

// A connection to the server from a local address of its own (127.0.0.x).
int connectFrom(const char *address, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &from.sin_addr);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed the connection (waiting up to the time given).
bool closedByServer(int fd, int waitMs)
{
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, waitMs) <= 0)
        return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

} // namespace

TEST_F(ConnectionLimitsTest, TricklingHeadersCannotLockOthersOut)
{
    // 64 connections from four addresses fill the server and send a header byte now and then,
    // opening a new connection whenever one is closed; the idle time-out never strikes.
    m_limits.idleTimeoutSeconds = kNeverSeconds;
    m_limits.headerTimeout = std::chrono::milliseconds(1500);
    startServer();
    const quint16 port = m_server->port();
    struct Trickler
    {
        int fd = -1;
        const char *address;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0}, closed{0};
    std::thread attack([&] {
        static const char *const addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
        static const QByteArray header = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        std::vector<Trickler> tricklers(64);
        for (size_t i = 0; i < tricklers.size(); ++i)
            tricklers[i].address = addresses[i % 4];
        size_t sent = 0;
        while (!stop) {
            for (Trickler &t : tricklers) {
                if (t.fd < 0) {
                    t.fd = connectFrom(t.address, port);
                    if (t.fd >= 0)
                        ++opened;
                    continue;
                }
                const char byte = sent < size_t(header.size()) ? header[sent] : 'a';
                ::send(t.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (closedByServer(t.fd, 0)) {
                    ++closed;
                    ::close(t.fd);
                    t.fd = -1;
                }
            }
            ++sent;
            // The pace of the attack: a byte per connection every 300 ms.
            ::poll(nullptr, 0, 300);
        }
        for (Trickler &t : tricklers)
            if (t.fd >= 0)
                ::close(t.fd);
    });
    ASSERT_TRUE(waitFor([&] { return opened >= 64; }));
    // Each is closed by its header deadline, though bytes keep coming (no other time-out
    // strikes).
    EXPECT_TRUE(waitFor([&] { return closed >= 64; })) << closed;
    // Meanwhile a normal client is served, again and again, for at least ten requests and as
    // long as the attack takes to have all its connections closed once more.
    const int closedBefore = closed;
    int served = 0;
    while ((served < 10 || closed < closedBefore + 64) && served < 1000) {
        EXPECT_EQ(curl({"-m", kCurlGuardSeconds, url("/")}), 200) << served;
        ++served;
    }
    EXPECT_GE(closed, closedBefore + 64) << "the attack went on meanwhile";
    stop = true;
    attack.join();
}

// Sixteen connections from one address (the cap of an address) trickle their header and
// reconnect as soon as they are closed; a client behind the same address gets every request
// answered within the header deadline, each connection taking the place of the trickler that
// has waited longest.
TEST_F(ConnectionLimitsTest, TricklersOfOneAddressCannotLockOutItsOtherClients)
{
    m_limits.idleTimeoutSeconds = kNeverSeconds;
    m_limits.headerTimeout = std::chrono::milliseconds(10000);
    writeFile(QStringLiteral("keep.txt"), "kept");
    startServer();
    const quint16 port = m_server->port();
    const char *const address = "127.0.0.7";
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0}, closed{0};
    std::thread attack([&] {
        static const QByteArray header = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        std::vector<int> fds(m_limits.perAddress, -1);
        size_t sent = 0;
        while (!stop) {
            for (int &fd : fds) {
                if (fd < 0) {
                    fd = connectFrom(address, port);
                    if (fd >= 0)
                        ++opened;
                    continue;
                }
                const char byte = sent < size_t(header.size()) ? header[sent] : 'a';
                ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (closedByServer(fd, 0)) {
                    ++closed;
                    ::close(fd);
                    fd = -1;
                }
            }
            ++sent;
            // A byte per connection every 100 ms; a closed one is opened again in the next round.
            ::poll(nullptr, 0, 100);
        }
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    });
    ASSERT_TRUE(waitFor([&] { return opened >= int(m_limits.perAddress); }));
    // The address is at its cap.
    const int closedBefore = closed;
    int answered = 0;
    for (int i = 0; i < 10; ++i)
        if (curl({"--interface", address, "-m", kCurlGuardSeconds, url("/keep.txt")}) == 200)
            ++answered;
    std::printf("requests answered beside 16 tricklers of the same address: %d of 10\n", answered);
    EXPECT_EQ(answered, 10);
    // Requests' connections put out tricklers (which came back): the address was at its cap.
    EXPECT_TRUE(waitFor([&] { return closed - closedBefore >= 1; }));
    stop = true;
    attack.join();
}

TEST_F(ConnectionLimitsTest, ABodyBelowTheMinimumRateIsCutOffAndLeavesNoFile)
{
    m_limits.idleTimeoutSeconds = kNeverSeconds;
    m_limits.headerTimeout = kNever;
    m_limits.bodyRateWindow = std::chrono::milliseconds(1000);
    m_limits.minimumBodyRate = 1024;
    startWritableServer();
    const int fd = connectFrom("127.0.0.2", m_server->port());
    ASSERT_GE(fd, 0);
    const QByteArray head = "PUT /slow.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + writerAuthorization() +
                            "\r\nContent-Length: 100000\r\n\r\n";
    ASSERT_EQ(::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL), head.size());
    const auto guard = Clock::now() + std::chrono::milliseconds(kGuardMs);
    bool cut = false;
    // 10 bytes every 200 ms: 50 bytes a second, until the server cuts it off (only the rate
    // can: no other time-out strikes).
    while (!cut && Clock::now() < guard) {
        ::send(fd, "0123456789", 10, MSG_NOSIGNAL | MSG_DONTWAIT);
        cut = closedByServer(fd, 200);
    }
    ::close(fd);
    EXPECT_TRUE(cut);
    // Nothing of it is left, not even its temporary file; a PUT at a normal pace is stored.
    EXPECT_TRUE(waitFor([&] {
        return QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
    }));
    QTemporaryDir local;
    QFile body(local.path() + "/b");
    ASSERT_TRUE(body.open(QIODevice::WriteOnly));
    body.write(QByteArray(100000, 'x'));
    body.close();
    EXPECT_EQ(curl({"-T", body.fileName(), url("/fast.bin")}), 201);
}

namespace {

// Whether the server still holds the connection from the client's port: its side listed as
// established or waiting for its own close (CLOSE_WAIT) in the kernel's table.
bool serverHolds(quint16 serverPort, quint16 clientPort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // "  1: 0100007F:1F90 0100007F:D2A4 08 ...": local, remote, state.
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 4)
            continue;
        const auto port = [](const QByteArray &address) {
            return address.mid(address.indexOf(':') + 1).toUInt(nullptr, 16);
        };
        if (port(f[1]) == serverPort && port(f[2]) == clientPort)
            return f[3] == "01" || f[3] == "08";
    }
    return false;
}

} // namespace

TEST_F(ConnectionLimitsTest, EveryWayAClientEndsLetsGoOfItsConnectionAtOnce)
{
    // No time-outs: only the server seeing the client's end lets go of a connection. Bytes
    // and the end leave in one segment (corked), as a client's last write and close often do.
    m_limits.idleTimeoutSeconds = kNeverSeconds;
    m_limits.headerTimeout = kNever;
    writeFile(QStringLiteral("small.txt"), QByteArray(100, 's'));
    startWritableServer();
    const quint16 port = m_server->port();
    const QByteArray get =
        "GET /small.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n" + writerAuthorization() + "\r\n\r\n";
    const QByteArray putHead = "PUT /put.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + writerAuthorization() +
                               "\r\nContent-Length: 5000\r\n\r\n";
    enum class End { Close, StopSending };
    const struct
    {
        const char *what;
        QByteArray first; // sent and answered before the end, when not empty
        QByteArray last;  // sent with the end
        End end;
        QList<QByteArray> replies; // the status lines that must come before the server's close
    } cases[] = {
        {"a request with the end of sending", {}, get, End::StopSending, {"HTTP/1.1 200 "}},
        {"two requests with the end of sending",
         {},
         get + get,
         End::StopSending,
         {"HTTP/1.1 200 ", "HTTP/1.1 200 "}},
        {"a kept connection closed after its reply", get, {}, End::Close, {}},
        {"a request's last bytes with the close", {}, get.left(20), End::Close, {}},
        {"part of a header with the end of sending", {}, get.left(20), End::StopSending, {}},
        {"part of a body with the close", {}, putHead + QByteArray(1000, 'p'), End::Close, {}},
        // A WebDAV upload cut short has no reply (a form upload's is tested beside the form).
        {"part of a body with the end of sending", {}, putHead + QByteArray(1000, 'p'), End::StopSending, {}},
        {"a whole body with the end of sending",
         {},
         putHead + QByteArray(5000, 'p'),
         End::StopSending,
         {"HTTP/1.1 201 "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        sockaddr_in own{};
        socklen_t ownLength = sizeof own;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&own), &ownLength), 0);
        const quint16 clientPort = ntohs(own.sin_port);
        timeval wait{kGuardMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        QByteArray received;
        char buf[4096];
        if (!c.first.isEmpty()) {
            ASSERT_EQ(::send(fd, c.first.constData(), size_t(c.first.size()), MSG_NOSIGNAL), c.first.size());
            while (!received.endsWith(QByteArray(100, 's'))) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                ASSERT_GT(n, 0);
                received.append(buf, n);
            }
        }
        // The server holds the connection before its end (the table is read right).
        ASSERT_TRUE(serverHolds(port, clientPort));
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
        if (!c.last.isEmpty()) {
            ASSERT_EQ(::send(fd, c.last.constData(), size_t(c.last.size()), MSG_NOSIGNAL), c.last.size());
        }
        if (c.end == End::Close) {
            ::close(fd);
        } else {
            ::shutdown(fd, SHUT_WR);
            // The replies, then the server's own end.
            received.clear();
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
                received.append(buf, n);
            ::close(fd);
            qsizetype at = 0;
            for (const QByteArray &status : c.replies) {
                at = received.indexOf(status, at);
                ASSERT_GE(at, 0) << received.constData();
                ++at;
            }
            EXPECT_EQ(received.count("HTTP/1.1 "), c.replies.size()) << received.constData();
        }
        EXPECT_TRUE(waitFor([&] { return !serverHolds(port, clientPort); }));
    }
}

namespace {

// A GET of the file from a local address of its own whose reply is never read, with a small
// receive buffer so that the server's send queue fills at once; -1 when it failed.
int stuckDownload(const char *address, quint16 port, const QByteArray &path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &from.sin_addr);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const QByteArray get = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
        ::send(fd, get.constData(), size_t(get.size()), MSG_NOSIGNAL) != get.size()) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The status line has come (peeked, so the client still reads nothing of the reply).
bool replyBegan(int fd)
{
    char head[12];
    return ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == ssize_t(sizeof head) &&
           QByteArray(head, sizeof head) == "HTTP/1.1 200";
}

} // namespace

// The server's every place held by downloads whose clients read nothing (four addresses at
// their cap each): a new client from elsewhere takes the place of the reply that went nowhere
// longest once it has gone nowhere for the limit, and not before.
TEST_F(ConnectionLimitsTest, DownloadsThatAreNeverReadGiveUpTheirPlacesToNewClients)
{
    QFile big(root() + "/big.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(64 * 1024 * 1024));
    big.close();
    writeFile(QStringLiteral("small.txt"), "small");
    m_limits.connections = 8;
    m_limits.perAddress = 2;
    // Only the stalled replies can make room: nothing is idle long enough meanwhile.
    m_limits.idleTimeoutSeconds = kNeverSeconds;
    const struct
    {
        const char *what;
        std::chrono::milliseconds stalledReply;
        bool served;
    } cases[] = {
        {"before the limit", std::chrono::hours(1), false},
        {"past the limit", std::chrono::milliseconds(200), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_limits.stalledReply = c.stalledReply;
        startServer();
        const quint16 port = m_server->port();
        std::vector<int> stuck;
        for (const char *address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
            for (unsigned i = 0; i < m_limits.perAddress; ++i)
                stuck.push_back(stuckDownload(address, port, "/big.bin"));
        ASSERT_TRUE(std::all_of(stuck.cbegin(), stuck.cend(), [](int fd) { return fd >= 0; }));
        ASSERT_TRUE(
            waitFor([&] { return std::all_of(stuck.cbegin(), stuck.cend(), replyBegan); }, test::kGuardMs));
        if (c.served) {
            ASSERT_TRUE(waitFor([&] { return m_server->listener()->stalledReplies() == stuck.size(); },
                                test::kGuardMs));
        }
        const int client = connectFrom("127.0.0.9", port);
        ASSERT_GE(client, 0);
        const QByteArray get = "GET /small.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(::send(client, get.constData(), size_t(get.size()), MSG_NOSIGNAL), get.size());
        // The whole answer, up to the server's close (or reset) of the connection.
        QByteArray reply;
        char buffer[4096];
        timeval guard{kGuardMs / 1000, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        ssize_t n;
        while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, n);
        EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "ended by the server, not by the guard";
        ::close(client);
        // The server's side of a stuck download is gone (its client, reading nothing, would
        // not see the end for a long time).
        const auto closed = [&] {
            return std::count_if(stuck.cbegin(), stuck.cend(), [port](int fd) {
                sockaddr_in own{};
                socklen_t length = sizeof own;
                ::getsockname(fd, reinterpret_cast<sockaddr *>(&own), &length);
                return !serverHolds(port, ntohs(own.sin_port));
            });
        };
        if (c.served) {
            EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 ")) << reply.left(100).constData();
            EXPECT_TRUE(reply.endsWith("small"));
            EXPECT_TRUE(waitFor([&] { return closed() >= 1; }, test::kGuardMs))
                << "a stalled reply made room";
            EXPECT_EQ(closed(), 1) << "only one made room";
        } else {
            EXPECT_TRUE(reply.isEmpty()) << "refused: " << reply.left(100).constData();
            EXPECT_EQ(closed(), 0);
        }
        for (int fd : stuck)
            ::close(fd);
    }
}
