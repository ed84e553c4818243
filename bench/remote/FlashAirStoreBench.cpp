// The FlashAir card store beside curl, against the fake card on 127.0.0.1:
//
//   bench_remote_flashair [--megabytes N] [--entries M]
//
// - a view download of an N MiB file through the store against `curl -s -o`;
// - the page of a folder of M entries into sorted, grouped records against `curl -s` of the
//   same page.
// Each line prints both times and the ratio (goals: the download within 1.2 times curl's
// time, the listing within 3 times). Defaults: 256 MiB, 20,000 entries.
#include "RemoteStoreBench.h"

#include "peers/FakeFlashAirPeer.h"
#include "remote/FileHandlerFlashAir.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace zembo;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 megabytes = 256;
    int entries = 20000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--megabytes")
            megabytes = args[i + 1].toLongLong();
        else if (args[i] == "--entries")
            entries = args[i + 1].toInt();
    }
    const bool inCI = qgetenv("CI") == "true";
    for (const char *tool : {"curl", "python3"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::fprintf(stderr, "bench_remote_flashair: %s is missing\n", tool);
            return inCI ? 1 : 0;
        }
    }
    test::ScratchHome home;
    test::FakeFlashAirPeer card;
    if (!card.start("push")) {
        std::fprintf(stderr, "bench_remote_flashair: %s\n", qPrintable(card.error()));
        return 1;
    }
    QFile big(card.root() + "/big.bin");
    big.open(QIODevice::WriteOnly);
    big.resize(megabytes << 20);
    big.close();
    QDir().mkpath(card.root() + "/many");
    for (int i = 0; i < entries; ++i)
        QFile(card.root() + QString("/many/entry-%1.txt").arg(i)).open(QIODevice::WriteOnly);
    QTemporaryDir local;

    std::printf("bench_remote_flashair: %lld MiB, %d entries\n", megabytes, entries);
    const QUrl folder(card.url("/"));
    WaitingDelegate delegate;
    FileHandlerFlashAir store(folder);
    store.setDelegate(&delegate);
    store.contentOfURL(folder);
    if (!waitUntil([&] { return delegate.listed; }))
        return 1;
    store.setupSectionsForFiles(store.files());
    const FileInfoPtr file = store.fileInfoForFileName("big.bin");
    if (!file)
        return 1;
    const QString base = QString("http://127.0.0.1:%1/").arg(card.port());
    const QString cache = store.cacheFilePath(file->fileURL);
    // The card's file is a hole until read: one fetch first, so that neither timed run pays
    // for the server filling its page cache.
    timeCurl({"-s", "-o", "/dev/null", base + "big.bin"});
    QElapsedTimer timer;
    timer.start();
    store.viewURLIntoPath(file->fileURL, cache);
    if (!waitUntil([&] { return delegate.viewed; }))
        return 1;
    const double ours = timer.nsecsElapsed() / 1e6;
    report("GET (view download)", ours, timeCurl({"-s", "-o", local.filePath("curl.bin"), base + "big.bin"}));
    QFile::remove(cache);

    delegate.listed = false;
    const QUrl many(card.url("/many/"));
    timer.restart();
    store.contentOfURL(many);
    if (!waitUntil([&] { return delegate.listed; }))
        return 1;
    store.setupSectionsWithSearch(false);
    const double listed = timer.nsecsElapsed() / 1e6;
    report("folder page (sorted, grouped)", listed, timeCurl({"-s", base + "many/"}));
    if (store.fileCount() != entries)
        std::fprintf(stderr, "listed %d of %d entries\n", store.fileCount(), entries);
    return 0;
}
