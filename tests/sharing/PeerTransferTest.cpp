// Two sessions in one process over 127.0.0.1, floods of connections from Python against a
// receiving session (from several loopback addresses), and the transfer messages against
// hostile input.
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PlistDictionary.h"
#include "platform/foundation/PlistValue.h"
#include "platform/net/PeerSession.h"
#include "platform/ui/WaitFor.h"
#include "sharing/PeerTransferMessages.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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
        process.waitForFinished(5000);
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

QByteArray helloOf(const QString &session)
{
    PlistDictionary d;
    d.insert("session", PlistValue(session));
    d.insert("name", PlistValue(QStringLiteral("slow")));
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

TEST(PeerSessionTest, OneRequestWaitsForItsAnswerAtATime)
{
    Pair p;
    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
    PeerSession second{"eu.brumvek.zembo", "C", PeerSession::Mode::Peer};
    bool secondFailed = false;
    second.sessionConnectionWithPeerFailedWithError = [&](PeerSession *, const QString &, const QString &) {
        secondFailed = true;
    };
    second.connectToPeer("B", QHostAddress::LocalHost, p.receiver.port());
    EXPECT_TRUE(waitFor([&] { return secondFailed; }));
    EXPECT_EQ(p.requests.size(), 1) << "the owner is not asked again";
    // Once the first is answered, the next request is asked about.
    p.receiver.denyConnectionFromPeer(p.requests[0]);
    ASSERT_TRUE(waitFor([&] { return p.failures.size() == 1; }));
    secondFailed = false;
    second.connectToPeer("B", QHostAddress::LocalHost, p.receiver.port());
    EXPECT_TRUE(waitFor([&] { return p.requests.size() == 2; }));
    EXPECT_FALSE(secondFailed);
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
        ASSERT_TRUE(raw.waitForConnected(2000)) << c.what;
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
    ASSERT_TRUE(waitFor([&] { return flood.saw("opened"); }, 20000));

    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 1; }, 10000));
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
    ASSERT_TRUE(waitFor([&] { return flood.closed(); }, 60000));
    EXPECT_LT(flood.longest, greetingMs / 1000.0 + 1.5);
    EXPECT_GE(flood.slow, greetingMs / 1000.0 - 0.2);
    EXPECT_LT(flood.slow, greetingMs / 1000.0 + 1.5);
    EXPECT_LT(flood.slowSent, hello.size()) << "the trickled hello was cut off";
    EXPECT_EQ(p.receiver.connectedPeers(), QStringList{p.requests[0]});
    EXPECT_EQ(p.receiver.unfinishedConnections(), 0);
}

// Connections from more addresses than the session keeps in all: the surplus is closed at once,
// a real request too, until the unfinished ones are gone.
TEST(PeerSessionTest, UnfinishedConnectionsAreCappedInAll)
{
    Pair p;
    p.receiver.setGreetingTimeout(60000);
    auto flood = std::make_unique<Flood>(p.receiver.port(), 2 * PeerSession::maxUnfinished,
                                         loopbackAddresses(10, 2 * PeerSession::maxUnfinished), "127.0.0.9",
                                         helloOf("eu.brumvek.zembo"), 1000);
    ASSERT_TRUE(waitFor([&] { return flood->saw("opened"); }, 20000));
    ASSERT_TRUE(
        waitFor([&] { return p.receiver.unfinishedConnections() == PeerSession::maxUnfinished; }, 20000));
    const auto [cpu, most] = cpuOverASecond(p.receiver);
    EXPECT_EQ(most, PeerSession::maxUnfinished);
    EXPECT_LT(cpu, 0.2);
    p.connect();
    EXPECT_TRUE(waitFor([&] { return p.failures.size() == 1; }));
    EXPECT_TRUE(p.requests.isEmpty());
    flood.reset();
    EXPECT_TRUE(waitFor([&] { return p.receiver.unfinishedConnections() == 0; }));
    p.connect();
    EXPECT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
}

// At the descriptor limit the session rests instead of waking for every waiting connection,
// and takes connections again once descriptors are free.
TEST(PeerSessionTest, AtTheDescriptorLimitTheSessionRestsAndRecovers)
{
    Pair p;
    p.receiver.setGreetingTimeout(60000);
    auto flood = std::make_unique<Flood>(p.receiver.port(), 400, loopbackAddresses(20, 100), "127.0.0.9",
                                         helloOf("eu.brumvek.zembo"), 1000);
    ASSERT_TRUE(flood->process.waitForStarted());
    {
        const int free = 6;
        DescriptorLimit limit(rlim_t(openDescriptors() + free));
        ASSERT_TRUE(waitFor([&] { return flood->saw("opened"); }, 20000));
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
    EXPECT_TRUE(waitFor([&] { return p.requests.size() == 1; }, 10000));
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
