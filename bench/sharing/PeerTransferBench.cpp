// Sending a file to a nearby Zembo beside nc, over 127.0.0.1:
//
//   bench_peer_transfer [--megabytes N]
//
// Two main windows in this process, each with its receiving session, found through a scripted
// discovery: A sends an N MiB file to B (the request answered OK) the way the send item does,
// in acknowledged chunks of 5,000 bytes; `nc -l` receives the same file from `nc -N` as a
// plain stream. The line prints both times, the ratio and the growth of this process's peak
// memory during the send. No goal for the ratio: every chunk waits for its acknowledgement,
// so the transfer is bounded by round trips, not by the link. Default: 256 MiB.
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

#include <sys/resource.h>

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
    std::printf("transfer %lld MiB: ours %.2f s, nc %.2f s, ratio %.1f; peak memory growth %ld KiB\n",
                megabytes, ourSeconds, ncSeconds, ourSeconds / ncSeconds, growth);
    ServiceDiscovery::setShared(nullptr);
    Pasteboard::setGeneral(nullptr);
    return 0;
}
