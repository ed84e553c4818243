// Two sessions in one process over 127.0.0.1, floods of connections from Python against a
// receiving session (from several loopback addresses), and the transfer messages against
// hostile input.
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PlistDictionary.h"
#include "platform/foundation/PlistValue.h"
#include "platform/net/PeerSession.h"
#include "platform/ui/WaitFor.h"
#include "sharing/PeerTransferMessages.h"
#include "support/Guard.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zembo;
using namespace zembo::test;

namespace {

struct Pair
{
    PeerSession receiver{"eu.brumvek.zembo", "B", PeerSession::Mode::Server};
    PeerSession sender{"eu.brumvek.zembo", "A", PeerSession::Mode::Peer};
    QStringList requests, receiverStates, senderStates, failures;
    QList<QByteArray> received, acknowledged;

    Pair()
    {
        receiver.sessionDidReceiveConnectionRequestFromPeer = [this](PeerSession *, const QString &peer) {
            requests << peer;
        };
        receiver.sessionPeerDidChangeState = [this](PeerSession *, const QString &,
                                                    PeerSession::PeerState s) {
            receiverStates << (s == PeerSession::PeerState::Connected ? "connected" : "disconnected");
        };
        sender.sessionPeerDidChangeState = [this](PeerSession *, const QString &, PeerSession::PeerState s) {
            senderStates << (s == PeerSession::PeerState::Connected ? "connected" : "disconnected");
        };
        sender.sessionConnectionWithPeerFailedWithError = [this](PeerSession *, const QString &p,
                                                                 const QString &) { failures << p; };
        receiver.setDataReceiveHandlerWithContext(
            [this](const QByteArray &d, const QString &, PeerSession *) { received << d; });
        sender.setDataReceiveHandlerWithContext(
            [this](const QByteArray &d, const QString &, PeerSession *) { acknowledged << d; });
        EXPECT_TRUE(receiver.setAvailable(true));
    }
    void connect() { sender.connectToPeer("B", QHostAddress::LocalHost, receiver.port()); }
};

QByteArray frame(quint32 length)
{
    QByteArray f(4, '\0');
    qToBigEndian(length, f.data());
    return f;
}

// Silent connections to the transfer port, round-robin from the given source addresses, at most
// `window` of them open at a time (more would overflow the kernel's queue of connections not
// taken yet, where the client can't tell), and one client that sends a hello one byte at a
// time. Prints "opened" once the first window is started, then "closed <longest hold> <slow
// client's hold> <bytes it sent>" (holds in seconds, from established to closed) when the
// session has closed all of them.
const char *const kFloodScript = R"PY(
import resource, selectors, socket, sys, time

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
port, count, window = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
sources, slow_source = sys.argv[4].split(','), sys.argv[5]
greeting, tick = bytes.fromhex(sys.argv[6]), float(sys.argv[7])

sel = selectors.DefaultSelector()
established, held = {}, {}

def start(source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    s.bind((source, 0))
    s.connect_ex(('127.0.0.1', port))
    sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
    return s

slow = start(slow_source)
started, sent, next_byte = 0, 0, time.monotonic()
while sel.get_map() or started < count:
    while started < count and len(sel.get_map()) <= window:
        start(sources[started % len(sources)])
        started += 1
        if started == min(count, window):
            print('opened', flush=True)
    timeout = max(0.0, next_byte - time.monotonic()) if slow in established and slow not in held else None
    for key, events in sel.select(timeout):
        s = key.fileobj
        if s not in established:
            established[s] = time.monotonic()
            sel.modify(s, selectors.EVENT_READ)
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                continue
        try:
            if s.recv(4096):
                continue
        except OSError:
            pass
        held[s] = time.monotonic() - established[s]
        sel.unregister(s)
        s.close()
    if slow in established and slow not in held and time.monotonic() >= next_byte and sent < len(greeting):
        try:
            slow.send(greeting[sent:sent + 1])
        except OSError:
            pass
        sent += 1
        next_byte = time.monotonic() + tick
print('closed %.3f %.3f %d' % (max(held.values()), held[slow], sent), flush=True)
)PY";

// The flood above, run by Python.
struct Flood
{
    QProcess process;
    QByteArray output;
    double longest = -1, slow = -1;
    int slowSent = -1;

    Flood(quint16 port, int count, const QStringList &sources, const QString &slowSource,
          const QByteArray &hello, double tick, int window = 40)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start("/usr/bin/python3", {"-c", kFloodScript, QString::number(port), QString::number(count),
                                           QString::number(window), sources.join(','), slowSource,
                                           QString::fromLatin1(hello.toHex()), QString::number(tick)});
    }
    ~Flood()
    {
        process.kill();
        process.waitForFinished(zembo::test::kGuardMs);
    }
    bool saw(const QByteArray &line)
    {
        output += process.readAllStandardOutput();
        return output.contains(line);
    }
    bool closed()
    {
        if (!saw("closed "))
            return false;
        const QList<QByteArray> f = output.mid(output.indexOf("closed ")).trimmed().split(' ');
        longest = f.value(1).toDouble();
        slow = f.value(2).toDouble();
        slowSent = f.value(3).toInt();
        return true;
    }
};

QStringList loopbackAddresses(int first, int count)
{
    QStringList out;
    for (int i = first; i < first + count; ++i)
        out << QStringLiteral("127.0.0.%1").arg(i);
    return out;
}

QByteArray helloOf(const QString &session, const QString &name = QStringLiteral("slow"))
{
    PlistDictionary d;
    d.insert("session", PlistValue(session));
    d.insert("name", PlistValue(name));
    d.insert("version", PlistValue(PeerSession::protocolVersion));
    const QByteArray hello = PlistCodec::toBinary(PlistValue(d));
    return frame(quint32(hello.size())) + hello;
}

// The processor time (user and system) this process has used, in seconds.
double cpuSeconds()
{
    QFile f("/proc/self/stat");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name (which may hold spaces): utime and stime are the 12th and
    // 13th of them.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
           double(sysconf(_SC_CLK_TCK));
}

// The processor time used while the event loop runs for one second (the measuring window),
// and the most unfinished connections the session held meanwhile.
std::pair<double, int> cpuOverASecond(const PeerSession &session)
{
    int most = 0;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout,
                     [&] { most = std::max(most, session.unfinishedConnections()); });
    sample.start(20);
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    const double before = cpuSeconds();
    loop.exec();
    return {cpuSeconds() - before, most};
}

// Lowers this process's soft descriptor limit for the lifetime of the object.
struct DescriptorLimit
{
    rlimit saved{};
    explicit DescriptorLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lower = saved;
        lower.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
};

int openDescriptors()
{
    return int(
        QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// Connections to the transfer port from the given source addresses, `perAddress` from each,
// silent or sending `greeting` and waiting, every one opened again as soon as the session
// closes it (on a thread of its own).
struct SilentFlood
{
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0}, closedBySession{0};
    std::thread thread;

    SilentFlood(quint16 port, const QStringList &sources, int perAddress, const QByteArray &greeting = {})
    {
        std::vector<QByteArray> from;
        for (const QString &s : sources)
            for (int i = 0; i < perAddress; ++i)
                from.push_back(s.toLatin1());
        thread = std::thread([this, port, from, greeting] {
            std::vector<pollfd> fds(from.size(), pollfd{-1, POLLIN | POLLRDHUP, 0});
            const auto open = [&](size_t i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in source{}, to{};
                source.sin_family = to.sin_family = AF_INET;
                ::inet_pton(AF_INET, from[i].constData(), &source.sin_addr);
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(port);
                if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) == 0 &&
                    ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
                    ::send(fd, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL) ==
                        greeting.size()) {
                    fds[i].fd = fd;
                    ++opened;
                } else if (fd >= 0) {
                    ::close(fd);
                }
            };
            while (!stop) {
                for (size_t i = 0; i < fds.size(); ++i)
                    if (fds[i].fd < 0)
                        open(i);
                if (::poll(fds.data(), fds.size(), 50) <= 0)
                    continue;
                for (pollfd &p : fds) {
                    char c;
                    if (p.fd >= 0 && p.revents && ::recv(p.fd, &c, 1, MSG_DONTWAIT) <= 0) {
                        ::close(p.fd);
                        p.fd = -1;
                        ++closedBySession;
                    }
                }
            }
            for (const pollfd &p : fds)
                if (p.fd >= 0)
                    ::close(p.fd);
        });
    }
    ~SilentFlood()
    {
        stop = true;
        thread.join();
    }
};

// A sender of the test's own from a source address of its choice: sends its hello once
// connected; accepted when the session's hello comes back, denied when the session closes.
struct RawSender
{
    QTcpSocket socket;
    bool accepted = false, closed = false;

    RawSender(const QString &source, quint16 port, const QString &name)
    {
        QObject::connect(&socket, &QTcpSocket::connected,
                         [this, name] { socket.write(helloOf("eu.brumvek.zembo", name)); });
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            socket.readAll();
            accepted = true;
        });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.bind(QHostAddress(source));
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
};

} // namespace

TEST(PeerSessionTest, AnAcceptedRequestCarriesMessagesBothWays)
{
    Pair p;
    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
    EXPECT_EQ(p.receiver.displayNameForPeer(p.requests[0]), "A");
    p.receiver.acceptConnectionFromPeer(p.requests[0]);
    ASSERT_TRUE(waitFor([&] { return p.senderStates == QStringList{"connected"}; }));
    EXPECT_EQ(p.receiverStates, QStringList{"connected"});
    ASSERT_TRUE(p.sender.sendDataToPeersWithDataMode("chunk", {"B"}, PeerSession::DataMode::Reliable));
    ASSERT_TRUE(waitFor([&] { return p.received.size() == 1; }));
    EXPECT_EQ(p.received[0], QByteArray("chunk"));
    ASSERT_TRUE(
        p.receiver.sendDataToPeersWithDataMode("ack", {p.requests[0]}, PeerSession::DataMode::Reliable));
    ASSERT_TRUE(waitFor([&] { return p.acknowledged.size() == 1; }));
    p.sender.disconnectFromAllPeers();
    ASSERT_TRUE(waitFor([&] { return p.receiverStates.size() == 2; }));
    EXPECT_EQ(p.receiverStates.last(), "disconnected");
}

TEST(PeerSessionTest, DeniedAndUnansweredRequestsFailOnTheSendersSide)
{
    Pair p;
    // The same sender asks twice: the denial is not remembered here.
    p.receiver.setDenialMemory(0);
    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
    p.receiver.denyConnectionFromPeer(p.requests[0]);
    ASSERT_TRUE(waitFor([&] { return p.failures.size() == 1; }));
    EXPECT_TRUE(p.senderStates.isEmpty());
    // Unanswered: denied when the time is up.
    p.receiver.setRequestTimeout(50);
    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.failures.size() == 2; }));
    EXPECT_EQ(p.requests.size(), 2);
}

TEST(PeerSessionTest, RequestsWaitForTheirTurnInTheOrderTheyCame)
{
    Pair p;
    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
    // Two more senders while the owner is asked about the first: they wait, unrefused.
    PeerSession second{"eu.brumvek.zembo", "C", PeerSession::Mode::Peer};
    PeerSession third{"eu.brumvek.zembo", "D", PeerSession::Mode::Peer};
    QStringList secondStates, thirdStates;
    for (auto [session, states] : {std::pair{&second, &secondStates}, std::pair{&third, &thirdStates}}) {
        session->sessionConnectionWithPeerFailedWithError =
            [states](PeerSession *, const QString &, const QString &) { *states << "failed"; };
        session->sessionPeerDidChangeState = [states](PeerSession *, const QString &,
                                                      PeerSession::PeerState s) {
            *states << (s == PeerSession::PeerState::Connected ? "connected" : "disconnected");
        };
    }
    second.connectToPeer("B", QHostAddress::LocalHost, p.receiver.port());
    ASSERT_TRUE(waitFor([&] { return p.receiver.waitingRequests() == 1; }));
    third.connectToPeer("B", QHostAddress::LocalHost, p.receiver.port());
    ASSERT_TRUE(waitFor([&] { return p.receiver.waitingRequests() == 2; }));
    EXPECT_EQ(p.requests.size(), 1) << "one question at a time";
    // The first denied: the second is asked about, then accepted.
    p.receiver.denyConnectionFromPeer(p.requests[0]);
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 2; }));
    EXPECT_EQ(p.failures.size(), 1);
    EXPECT_EQ(p.receiver.displayNameForPeer(p.requests[1]), "C");
    p.receiver.acceptConnectionFromPeer(p.requests[1]);
    ASSERT_TRUE(waitFor([&] { return secondStates == QStringList{"connected"}; }));
    // Not while a sender is connected: a message goes there and back meanwhile.
    ASSERT_TRUE(second.sendDataToPeersWithDataMode("chunk", {"B"}, PeerSession::DataMode::Reliable));
    ASSERT_TRUE(waitFor([&] { return p.received.size() == 1; }));
    EXPECT_EQ(p.requests.size(), 2);
    EXPECT_EQ(p.receiver.waitingRequests(), 1);
    EXPECT_TRUE(thirdStates.isEmpty());
    // Once it has gone, the third is asked about.
    second.disconnectFromAllPeers();
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 3; }));
    EXPECT_EQ(p.receiver.displayNameForPeer(p.requests[2]), "D");
    p.receiver.acceptConnectionFromPeer(p.requests[2]);
    EXPECT_TRUE(waitFor([&] { return thirdStates == QStringList{"connected"}; }));
}

// A sender the owner denied is denied unasked for a while (a time of the session's); another
// sender from the same address is asked about meanwhile, and the denied one again later.
TEST(PeerSessionTest, ADeniedSenderIsDeniedUnaskedForAWhile)
{
    Pair p;
    p.receiver.setQuestionWindow(3600 * 1000);
    const auto ask = [&](PeerSession &sender) {
        sender.connectToPeer("B", QHostAddress::LocalHost, p.receiver.port());
    };
    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
    p.receiver.denyConnectionFromPeer(p.requests[0]);
    ASSERT_TRUE(waitFor([&] { return p.failures.size() == 1; }));
    // Again: denied without a question.
    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.failures.size() == 2; }));
    EXPECT_EQ(p.requests.size(), 1);
    // Another name from the same address is asked about.
    PeerSession other{"eu.brumvek.zembo", "C", PeerSession::Mode::Peer};
    ask(other);
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 2; }));
    EXPECT_EQ(p.receiver.displayNameForPeer(p.requests[1]), "C");
    p.receiver.acceptConnectionFromPeer(p.requests[1]);
    other.disconnectFromAllPeers();
    ASSERT_TRUE(waitFor([&] { return p.receiverStates == QStringList({"connected", "disconnected"}); }));
    // A denial remembered for a moment only: once it is over, the sender is asked about again.
    p.receiver.setDenialMemory(1);
    PeerSession brief{"eu.brumvek.zembo", "E", PeerSession::Mode::Peer};
    ask(brief);
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 3; }));
    p.receiver.denyConnectionFromPeer(p.requests[2]);
    const auto deniedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        waitFor([&] { return std::chrono::steady_clock::now() - deniedAt > std::chrono::milliseconds(1); }));
    ask(brief);
    EXPECT_TRUE(waitFor([&] { return p.requests.size() == 4; }));
}

TEST(PeerSessionTest, HostileConnectionsAreClosedAndTheSessionStays)
{
    Pair p;
    const struct
    {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"a 2^31 frame", frame(0x80000000u)},
        {"not a property list", frame(5) + "hello"},
        {"another session",
         [] {
             PlistDictionary d;
             d.insert("session", PlistValue("other.session"));
             const QByteArray hello = PlistCodec::toBinary(PlistValue(d));
             return frame(quint32(hello.size())) + hello;
         }()},
    };
    for (const auto &c : cases) {
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, p.receiver.port());
        ASSERT_TRUE(raw.waitForConnected(kGuardMs)) << c.what;
        raw.write(c.bytes);
        raw.flush();
        EXPECT_TRUE(waitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; })) << c.what;
        EXPECT_TRUE(p.requests.isEmpty()) << c.what;
    }
    p.connect();
    EXPECT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
}

// 1,000 silent connections from four addresses and a client trickling its hello: the session
// keeps a few of them per address, closes each when its greeting time is up, stays idle, and
// a real request from another address goes through meanwhile.
TEST(PeerSessionTest, AFloodOfSilentAndSlowConnectionsIsCappedTimedOutAndLeavesThePortUsable)
{
    Pair p;
    const int greetingMs = 3000;
    p.receiver.setGreetingTimeout(greetingMs);
    const QByteArray hello = helloOf("eu.brumvek.zembo");
    Flood flood(p.receiver.port(), 1000, loopbackAddresses(2, 4), "127.0.0.6", hello, 0.1);
    ASSERT_TRUE(waitFor([&] { return flood.saw("opened"); }));

    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
    p.receiver.acceptConnectionFromPeer(p.requests[0]);
    ASSERT_TRUE(waitFor([&] { return p.senderStates == QStringList{"connected"}; }));
    ASSERT_TRUE(p.sender.sendDataToPeersWithDataMode("chunk", {"B"}, PeerSession::DataMode::Reliable));
    ASSERT_TRUE(waitFor([&] { return p.received == QList<QByteArray>{"chunk"}; }));

    const auto [cpu, most] = cpuOverASecond(p.receiver);
    EXPECT_LT(cpu, 0.2) << "the session spins";
    EXPECT_LE(most, 4 * PeerSession::maxUnfinishedPerAddress + 1);
    EXPECT_FALSE(flood.closed()) << "the flood was still on while the request went through";

    // Connections the kernel held back come in later (their handshakes are retried), each with
    // its own greeting time.
    // Times are the flood's own, taken in a loop over a thousand sockets that a busy machine
    // delays: closed on the greeting time means neither at once nor held on for several times it.
    ASSERT_TRUE(waitFor([&] { return flood.closed(); }));
    const double greeting = greetingMs / 1000.0;
    EXPECT_LT(flood.longest, 4 * greeting);
    EXPECT_GE(flood.slow, greeting - 1.0);
    EXPECT_LT(flood.slow, 4 * greeting);
    EXPECT_LT(flood.slowSent, hello.size()) << "the trickled hello was cut off";
    EXPECT_EQ(p.receiver.connectedPeers(), QStringList{p.requests[0]});
    EXPECT_EQ(p.receiver.unfinishedConnections(), 0);
}

// Connections from more addresses than the session keeps in all: no more than the cap are
// kept, and a real request takes the place of the one silent longest.
TEST(PeerSessionTest, UnfinishedConnectionsAreCappedInAll)
{
    Pair p;
    p.receiver.setGreetingTimeout(60000);
    auto flood = std::make_unique<Flood>(p.receiver.port(), 2 * PeerSession::maxUnfinished,
                                         loopbackAddresses(10, 2 * PeerSession::maxUnfinished), "127.0.0.9",
                                         helloOf("eu.brumvek.zembo"), 1000);
    ASSERT_TRUE(waitFor([&] { return flood->saw("opened"); }));
    ASSERT_TRUE(waitFor([&] { return p.receiver.unfinishedConnections() == PeerSession::maxUnfinished; }));
    const auto [cpu, most] = cpuOverASecond(p.receiver);
    EXPECT_EQ(most, PeerSession::maxUnfinished);
    EXPECT_LT(cpu, 0.2);
    p.connect();
    EXPECT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
    EXPECT_TRUE(p.failures.isEmpty());
    EXPECT_EQ(p.receiver.unfinishedConnections(), PeerSession::maxUnfinished);
    flood.reset();
    EXPECT_TRUE(waitFor([&] { return p.receiver.unfinishedConnections() == 1; }));
}

// At the descriptor limit the session rests instead of waking for every waiting connection,
// and takes connections again once descriptors are free.
TEST(PeerSessionTest, AtTheDescriptorLimitTheSessionRestsAndRecovers)
{
    Pair p;
    p.receiver.setGreetingTimeout(60000);
    auto flood = std::make_unique<Flood>(p.receiver.port(), 400, loopbackAddresses(20, 100), "127.0.0.9",
                                         helloOf("eu.brumvek.zembo"), 1000);
    ASSERT_TRUE(flood->process.waitForStarted(kGuardMs));
    {
        const int free = 6;
        DescriptorLimit limit(rlim_t(openDescriptors() + free));
        ASSERT_TRUE(waitFor([&] { return flood->saw("opened"); }));
        ASSERT_TRUE(waitFor([&] { return p.receiver.unfinishedConnections() >= free - 1; }));
        const auto [cpu, most] = cpuOverASecond(p.receiver);
        EXPECT_LT(cpu, 0.2) << "the session spins at the descriptor limit";
        EXPECT_LT(most, PeerSession::maxUnfinished);
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_TRUE(fd < 0 && errno == EMFILE) << "the limit was reached";
        if (fd >= 0)
            ::close(fd);
        flood.reset();
        EXPECT_TRUE(waitFor([&] { return p.receiver.unfinishedConnections() == 0; }));
    }
    p.connect();
    EXPECT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
}

TEST(PeerTransferMessagesTest, GoodMessagesRoundTripAndHostileOnesAreRefused)
{
    PeerTransferMessages::TransmitMessage m{"report.pdf", QByteArray(5000, 'x'), 5001, 5000, 0};
    const auto back = PeerTransferMessages::decodeTransmit(PeerTransferMessages::encodeTransmit(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->filename, m.filename);
    EXPECT_EQ(back->data, m.data);
    EXPECT_EQ(back->filesize, 5001u);
    const auto ack = PeerTransferMessages::decodeAck(PeerTransferMessages::encodeAck({"report.pdf", 5000}));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->offset, 5000u);
    const auto with = [](auto change) {
        PeerTransferMessages::TransmitMessage t{"a.txt", "abc", 10, 3, 0};
        change(t);
        return PeerTransferMessages::encodeTransmit(t);
    };
    const struct
    {
        const char *what;
        QByteArray bytes;
    } hostile[] = {
        {"../x", with([](auto &t) { t.filename = "../x"; })},
        {"a/b", with([](auto &t) { t.filename = "a/b"; })},
        {"empty name", with([](auto &t) { t.filename = ""; })},
        {".", with([](auto &t) { t.filename = "."; })},
        {"control character", with([](auto &t) { t.filename = "a\nb"; })},
        {"offset 2^40", with([](auto &t) { t.offset = quint64(1) << 40; })},
        {"filesize 2^62+1", with([](auto &t) { t.filesize = (quint64(1) << 62) + 1; })},
        {"wrong datalength", with([](auto &t) { t.datalength = 4; })},
        {"past the end", with([](auto &t) { t.offset = 8; })},
        {"not a property list", "hello"},
        {"an acknowledgement", PeerTransferMessages::encodeAck({"a.txt", 3})},
    };
    for (const auto &h : hostile)
        EXPECT_FALSE(PeerTransferMessages::decodeTransmit(h.bytes)) << h.what;
}

// Eight addresses hold four silent connections each (the session's cap in all) and open each
// again as soon as it is closed; three senders from another address still get their files
// across, each new connection taking the place of the one silent longest.
TEST(PeerSessionTest, SilentConnectionsReopenedAtTheCapCannotKeepSendersOut)
{
    Pair p;
    p.receiver.setGreetingTimeout(60000);
    SilentFlood flood(p.receiver.port(), loopbackAddresses(2, 8), PeerSession::maxUnfinishedPerAddress);
    ASSERT_TRUE(waitFor([&] { return p.receiver.unfinishedConnections() == PeerSession::maxUnfinished; }));
    const int closedBefore = flood.closedBySession;
    int transfers = 0;
    for (int i = 0; i < 3; ++i) {
        const int asked = int(p.requests.size());
        PeerSession sender{"eu.brumvek.zembo", QStringLiteral("S%1").arg(i), PeerSession::Mode::Peer};
        QStringList states;
        sender.sessionPeerDidChangeState = [&](PeerSession *, const QString &, PeerSession::PeerState s) {
            states << (s == PeerSession::PeerState::Connected ? "connected" : "disconnected");
        };
        QList<QByteArray> acks;
        sender.setDataReceiveHandlerWithContext(
            [&](const QByteArray &d, const QString &, PeerSession *) { acks << d; });
        sender.connectToPeer("B", QHostAddress::LocalHost, p.receiver.port());
        ASSERT_TRUE(waitFor([&] { return p.requests.size() == asked + 1; })) << i;
        const QString peer = p.requests.last();
        p.receiver.acceptConnectionFromPeer(peer);
        ASSERT_TRUE(waitFor([&] { return states == QStringList{"connected"}; })) << i;
        const int received = int(p.received.size());
        for (int chunk = 0; chunk < 3; ++chunk) {
            ASSERT_TRUE(sender.sendDataToPeersWithDataMode(QByteArray(5000, char('a' + chunk)), {"B"},
                                                           PeerSession::DataMode::Reliable));
            ASSERT_TRUE(waitFor([&] { return p.received.size() == received + chunk + 1; }));
            ASSERT_TRUE(
                p.receiver.sendDataToPeersWithDataMode("ack", {peer}, PeerSession::DataMode::Reliable));
            ASSERT_TRUE(waitFor([&] { return acks.size() == chunk + 1; }));
        }
        sender.disconnectFromAllPeers();
        ASSERT_TRUE(waitFor([&] { return p.receiver.connectedPeers().isEmpty(); }));
        ++transfers;
    }
    std::printf("transfers completed beside 32 silent connections reopened at once: %d of 3 "
                "(%d silent connections put out meanwhile)\n",
                transfers, flood.closedBySession - closedBefore);
    EXPECT_EQ(transfers, 3);
    // Each sender's connection put out a silent one, which came back at once.
    EXPECT_GE(flood.closedBySession - closedBefore, 3);
    EXPECT_TRUE(waitFor([&] { return p.receiver.unfinishedConnections() == PeerSession::maxUnfinished; }));
}

// One address sends hello after hello, under a new name each time, on a new connection each
// time it is closed; the owner denies every request of it as soon as asked. Its questions stop
// at the address's share, and a sender from another address is asked about and accepted.
TEST(PeerSessionTest, ARepeatedHelloFromOneAddressNeitherFloodsTheOwnerNorHoldsUpOthers)
{
    Pair p;
    p.receiver.setQuestionWindow(3600 * 1000);
    const quint16 port = p.receiver.port();
    QString good;
    QStringList fromSpammer;
    int hellos = 0;
    std::list<std::unique_ptr<RawSender>> spam;
    const auto sendSpam = [&] {
        spam.push_back(
            std::make_unique<RawSender>("127.0.0.2", port, QStringLiteral("spam %1").arg(hellos++)));
    };
    p.receiver.sessionDidReceiveConnectionRequestFromPeer = [&](PeerSession *, const QString &peer) {
        p.requests << peer;
        if (p.receiver.displayNameForPeer(peer).startsWith("spam")) {
            fromSpammer << peer;
            p.receiver.denyConnectionFromPeer(peer);
        } else {
            good = peer;
        }
    };
    RawSender *goodSender = nullptr;
    std::unique_ptr<RawSender> goodOwner;
    // The spammer keeps four hellos on the way, a new one for each closed; the good sender
    // comes after its first ten.
    for (int i = 0; i < 4; ++i)
        sendSpam();
    const bool done = waitFor([&] {
        for (auto it = spam.begin(); it != spam.end();) {
            if ((*it)->closed) {
                it = spam.erase(it);
                sendSpam();
            } else {
                ++it;
            }
        }
        if (hellos >= 10 && !goodOwner) {
            goodOwner = std::make_unique<RawSender>("127.0.0.1", port, "good");
            goodSender = goodOwner.get();
        }
        if (!good.isEmpty() && !goodSender->accepted && p.receiver.connectedPeers().isEmpty())
            p.receiver.acceptConnectionFromPeer(good);
        return goodSender && goodSender->accepted && hellos >= 40;
    });
    ASSERT_TRUE(done) << hellos << " hellos, " << fromSpammer.size() << " questions from the spammer";
    std::printf("questions from one address sending %d hellos: %lld\n", hellos,
                (long long)fromSpammer.size());
    EXPECT_EQ(fromSpammer.size(), PeerSession::maxQuestionsPerAddress);
    EXPECT_EQ(p.receiver.connectedPeers(), QStringList{good});
}

// Eight addresses keep four connections each (the session's cap in all) that send a valid
// hello and wait, each opened again as soon as it is closed; the owner denies each of their
// requests as it is asked about, or leaves it unanswered until the request time is up. With
// the limits that remember senders and count questions per address out of the way, three
// senders from another address still get their files across: a newcomer takes the place of
// a waiting request of an address holding more, and waits at most one question per other
// address (the addresses asked about least recently go first).
TEST(PeerSessionTest, ValidHellosReopenedAtTheCapCannotKeepSendersOut)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "the owner denies them" : "the owner leaves them unanswered");
        Pair p;
        p.receiver.setGreetingTimeout(60000);
        p.receiver.setDenialMemory(0);
        p.receiver.setQuestionWindow(0);
        if (!answered)
            p.receiver.setRequestTimeout(50);
        int jamAsked = 0;
        p.receiver.sessionDidReceiveConnectionRequestFromPeer = [&](PeerSession *, const QString &peer) {
            if (p.receiver.displayNameForPeer(peer) != "jam") {
                p.requests << peer;
                p.receiver.acceptConnectionFromPeer(peer);
                return;
            }
            ++jamAsked;
            if (answered)
                p.receiver.denyConnectionFromPeer(peer);
        };
        SilentFlood flood(p.receiver.port(), loopbackAddresses(2, 8), PeerSession::maxUnfinishedPerAddress,
                          helloOf("eu.brumvek.zembo", "jam"));
        ASSERT_TRUE(waitFor([&] {
            return jamAsked >= 2 && p.receiver.unfinishedConnections() == PeerSession::maxUnfinished;
        }));
        const int jamAskedBefore = jamAsked, closedBefore = flood.closedBySession;
        int transfers = 0;
        for (int i = 0; i < 3; ++i) {
            const int asked = int(p.requests.size());
            PeerSession sender{"eu.brumvek.zembo", QStringLiteral("S%1").arg(i), PeerSession::Mode::Peer};
            QStringList states;
            sender.sessionPeerDidChangeState = [&](PeerSession *, const QString &, PeerSession::PeerState s) {
                states << (s == PeerSession::PeerState::Connected ? "connected" : "disconnected");
            };
            sender.sessionConnectionWithPeerFailedWithError = [&](PeerSession *, const QString &,
                                                                  const QString &) { states << "failed"; };
            QList<QByteArray> acks;
            sender.setDataReceiveHandlerWithContext(
                [&](const QByteArray &d, const QString &, PeerSession *) { acks << d; });
            sender.connectToPeer("B", QHostAddress::LocalHost, p.receiver.port());
            ASSERT_TRUE(waitFor([&] { return p.requests.size() == asked + 1 || !states.isEmpty(); })) << i;
            ASSERT_EQ(p.requests.size(), asked + 1) << i << ": " << states.join(' ').toStdString();
            const QString peer = p.requests.last();
            ASSERT_TRUE(waitFor([&] { return !states.isEmpty(); })) << i;
            ASSERT_EQ(states, QStringList{"connected"}) << i;
            const int received = int(p.received.size());
            for (int chunk = 0; chunk < 3; ++chunk) {
                ASSERT_TRUE(sender.sendDataToPeersWithDataMode(QByteArray(5000, char('a' + chunk)), {"B"},
                                                               PeerSession::DataMode::Reliable));
                ASSERT_TRUE(waitFor([&] { return p.received.size() == received + chunk + 1; }));
                ASSERT_TRUE(
                    p.receiver.sendDataToPeersWithDataMode("ack", {peer}, PeerSession::DataMode::Reliable));
                ASSERT_TRUE(waitFor([&] { return acks.size() == chunk + 1; }));
            }
            sender.disconnectFromAllPeers();
            ASSERT_TRUE(waitFor([&] { return p.receiver.connectedPeers().isEmpty(); }));
            ++transfers;
        }
        // The jam went on all along: its requests were asked about again after the transfers.
        ASSERT_TRUE(waitFor([&] { return jamAsked >= jamAskedBefore + 2; }));
        std::printf("%s: transfers completed beside 32 waiting hellos reopened at once: %d of 3 (%d jam "
                    "questions, %d jam connections closed meanwhile)\n",
                    answered ? "denied" : "unanswered", transfers, jamAsked - jamAskedBefore,
                    flood.closedBySession - closedBefore);
        EXPECT_EQ(transfers, 3);
        EXPECT_TRUE(
            waitFor([&] { return p.receiver.unfinishedConnections() == PeerSession::maxUnfinished; }));
    }
}

// A request that waits for its turn while the owner is asked about another is closed when the
// waiting time is up, unasked; the one asked about is still there to be accepted.
TEST(PeerSessionTest, ARequestWaitsForItsTurnNoLongerThanTheWaitingTime)
{
    Pair p;
    p.receiver.setWaitingTimeout(200);
    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
    PeerSession second{"eu.brumvek.zembo", "C", PeerSession::Mode::Peer};
    QStringList secondStates;
    second.sessionConnectionWithPeerFailedWithError = [&](PeerSession *, const QString &, const QString &) {
        secondStates << "failed";
    };
    second.connectToPeer("B", QHostAddress::LocalHost, p.receiver.port());
    ASSERT_TRUE(waitFor([&] { return !secondStates.isEmpty(); }));
    EXPECT_EQ(secondStates, QStringList{"failed"});
    EXPECT_EQ(p.requests.size(), 1) << "it was never asked about";
    EXPECT_EQ(p.receiver.waitingRequests(), 0);
    p.receiver.acceptConnectionFromPeer(p.requests[0]);
    EXPECT_TRUE(waitFor([&] { return p.senderStates == QStringList{"connected"}; }));
}
