// Sending a file to a nearby Zembo beside the limit of its exchange and nc, over 127.0.0.1:
//
//   bench_peer_transfer [--megabytes N]
//
// Two main windows in this process, each with its receiving session, found through a scripted
// discovery: A sends an N MiB file to B (the request answered OK) the way the send item does,
// in acknowledged chunks of 5,000 bytes. Every chunk waits for its acknowledgement, so the
// transfer is bounded by round trips, not by the link: the limit row is the same stop-and-wait
// exchange at its barest (a client thread writing 5,000-byte frames over one loopback
// connection, a server thread answering each with 40 bytes, blocking sockets without Nagle's
// delay, nothing else done). `nc -l` receiving the file from `nc -N` as a plain stream shows
// the link. Each row prints seconds, MB/s and microseconds a chunk; then the ratios and the
// growth of this process's peak memory during our send. Default: 256 MiB.
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "core/local/FileHandlerLocal.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/net/PeerSession.h"
#include "platform/net/ScriptedServiceDiscovery.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "sharing/ui/PeerPicker.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zembo;

namespace {

template <typename Predicate> bool waitUntil(Predicate predicate, int ms = 600000)
{
    QDeadlineTimer deadline(ms);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Window
{
    SavedTabs saved;
    std::unique_ptr<FileViewController> controller;

    explicit Window(const QString &folder)
    {
        saved = SavedTabs{{QUrl::fromLocalFile(folder + "/").toString()}, 0, true};
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        FileViewController::Services services;
        services.showTransferPicker = [](FileViewController *w) { w->presentTransferPicker(); };
        controller = std::make_unique<FileViewController>(store, services);
        controller->resize(800, 600);
        controller->show();
        waitUntil([&] { return !controller->glassPane(); }, 10000);
    }
    FileBrowserView *tab() const { return controller->browserView(); }
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool same(const QString &a, const QString &b)
{
    return test::runTool("cmp", {"-s", a, b}) == 0;
}

constexpr qint64 kChunk = 5000;
constexpr int kAck = 40;

bool sendAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool receiveAll(int fd, char *p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// The stop-and-wait exchange alone: `bytes` in frames of at most 5,000 bytes over one
// loopback connection, each answered with 40 bytes before the next goes. Seconds, or -1.
double stopAndWaitSeconds(qint64 bytes)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    const int one = 1;
    std::thread server([listener, bytes, one] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> frame(static_cast<size_t>(kChunk)), ack(size_t{kAck}, 'a');
        for (qint64 left = bytes; left > 0; left -= kChunk)
            if (!receiveAll(fd, frame.data(), size_t(std::min(left, kChunk))) ||
                !sendAll(fd, ack.data(), kAck))
                break;
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (ok)
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> frame(static_cast<size_t>(kChunk), 'f'), ack(size_t{kAck});
    QElapsedTimer timer;
    timer.start();
    for (qint64 left = bytes; ok && left > 0; left -= kChunk)
        ok = sendAll(fd, frame.data(), size_t(std::min(left, kChunk))) && receiveAll(fd, ack.data(), kAck);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (fd >= 0)
        ::close(fd);
    server.join();
    ::close(listener);
    return ok ? seconds : -1;
}

void printRow(const char *what, double seconds, qint64 bytes)
{
    const qint64 chunks = std::max<qint64>(1, (bytes + kChunk - 1) / kChunk);
    std::printf("  %-6s %8.2f s %9.1f MB/s %9.1f us a chunk\n", what, seconds, double(bytes) / seconds / 1e6,
                seconds * 1e6 / double(chunks));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 megabytes = 256;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--megabytes")
            megabytes = args[i + 1].toLongLong();
    const bool inCI = qgetenv("CI") == "true";
    for (const char *tool : {"nc", "cmp", "head"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::fprintf(stderr, "bench_peer_transfer: %s is missing\n", tool);
            return inCI ? 1 : 0;
        }
    }
    test::ScratchHome home;
    const QString from = home.path() + "/A", to = home.path() + "/B/Received";
    QDir().mkpath(from);
    QDir().mkpath(to);
    const QString source = from + "/big.bin";
    if (test::runTool(
            "sh", {"-c", QString("head -c %1 /dev/urandom > '%2'").arg(megabytes << 20).arg(source)}) != 0)
        return 1;
    std::printf("bench_peer_transfer: %lld MiB\n", megabytes);

    const qint64 bytes = megabytes << 20;
    const double limitSeconds = stopAndWaitSeconds(bytes);
    if (limitSeconds < 0) {
        std::fprintf(stderr, "bench_peer_transfer: the stop-and-wait exchange failed\n");
        return 1;
    }

    // nc: one stream, both ends the tool.
    const QString ncCopy = home.path() + "/nc.bin";
    const quint16 port = freePort();
    QProcess listener;
    listener.setStandardOutputFile(ncCopy);
    listener.start("nc", {"-l", "127.0.0.1", QString::number(port)});
    if (!listener.waitForStarted())
        return 1;
    QElapsedTimer ncTimer;
    bool sent = false;
    for (int attempt = 0; attempt < 100 && !sent; ++attempt) {
        ncTimer.start();
        QProcess sender;
        sender.setStandardInputFile(source);
        sender.start("nc", {"-N", "127.0.0.1", QString::number(port)});
        sent = sender.waitForFinished(600000) && sender.exitCode() == 0;
        if (!sent)
            QTest::qWait(20); // the listener not yet listening
    }
    listener.waitForFinished(600000);
    const double ncSeconds = double(ncTimer.nsecsElapsed()) / 1e9;
    if (!sent || !same(source, ncCopy)) {
        std::fprintf(stderr, "bench_peer_transfer: nc did not copy the file\n");
        return 1;
    }
    QFile::remove(ncCopy);

    // Ours: A's send item, B's OK.
    MemoryPasteboard pasteboard;
    Pasteboard::setGeneral(&pasteboard);
    ScriptedAlertPresenter alerts;
    ScriptedServiceDiscovery discovery;
    ServiceDiscovery::setShared(&discovery);
    FileHandlerLocal::registerForFileURLs();
    Preferences::shared().setBluetoothReceivePath(to);
    Window a(from), b(home.path());
    waitUntil([&] { return !a.tab()->isUpdating(); }, 10000);
    a.controller->setEditing(true, false);
    const auto path = a.tab()->fileHandler()->indexPathForFileName("big.bin");
    if (!path)
        return 1;
    a.tab()->setSelectionAtIndexPath(true, *path);
    a.controller->updateToolbar();
    emit a.controller->bluetoothItem()->triggered();
    PeerPicker *picker = a.controller->peerPicker();
    if (!picker)
        return 1;
    const QString type = QLatin1String(PeerSession::serviceType);
    discovery.announce(type, "B");
    waitUntil([&] { return discovery.resolvingNames().contains("B"); }, 10000);
    discovery.answerResolve("B", {"127.0.0.1.",
                                  b.controller->receiveSession()->port(),
                                  {{"session", "eu.brumvek.zembo"},
                                   {"id", b.controller->receiveSession()->instanceID().toUtf8()}}});
    waitUntil([&] { return picker->peerNames() == QStringList{"B"}; }, 10000);
    alerts.answer(FileViewController::kTransferRequestTag, 1);
    const long before = peakKiB();
    QElapsedTimer ours;
    ours.start();
    picker->selectPeerNamed("B");
    const bool done = waitUntil([&] { return a.controller->transmitSession(); }, 10000) &&
                      waitUntil([&] { return !a.controller->transmitSession(); });
    const double ourSeconds = double(ours.nsecsElapsed()) / 1e9;
    const long growth = peakKiB() - before;
    if (!done || !same(source, to + "/big.bin")) {
        std::fprintf(stderr, "bench_peer_transfer: the file did not arrive whole\n");
        return 1;
    }
    std::printf("transfer %lld MiB in %lld chunks of at most 5,000 bytes:\n", megabytes,
                (bytes + kChunk - 1) / kChunk);
    printRow("ours", ourSeconds, bytes);
    printRow("limit", limitSeconds, bytes);
    printRow("nc", ncSeconds, bytes);
    std::printf("ratio ours/limit %.1f, ours/nc %.1f; peak memory growth %ld KiB\n",
                ourSeconds / limitSeconds, ourSeconds / ncSeconds, growth);
    ServiceDiscovery::setShared(nullptr);
    Pasteboard::setGeneral(nullptr);
    return 0;
}
