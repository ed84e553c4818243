// The WebDAV store beside curl, against apache2 with mod_dav on 127.0.0.1 (Basic login):
//
//   bench_remote_webdav [--megabytes N] [--entries M] [--rounds R]
//
// - a view download (GET) of an N MiB file of real data through the store against
//   `curl -s -o`, and its upload (PUT, a paste into a folder) against `curl -T`: both read
//   the file once before timing, then R rounds (five by default) take turns (each going first in every
//   other round, the disk written out before each run, each upload making a new file), with
//   both clients' CPU time and the server's for each (BENCH_PAIRS=1 prints every pair);
// - a PROPFIND of a folder of M entries into sorted, grouped records against
//   `curl -s -X PROPFIND -H 'Depth: 1' --data @body`.
// Each line prints both times and the ratio (goals: the download at least 0.8 of curl's
// throughput, the upload 0.9, the listing within 1.5 times curl's time). Defaults: 1024 MiB, 10,000 entries.
#include "RemoteStoreBench.h"

#include "peers/ApacheDavPeer.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/MemorySecretStore.h"
#include "remote/FileHandlerWebDAV.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zembo;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 megabytes = 1024;
    int entries = 10000;
    int rounds = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--megabytes")
            megabytes = args[i + 1].toLongLong();
        else if (args[i] == "--entries")
            entries = args[i + 1].toInt();
        else if (args[i] == "--rounds")
            rounds = std::max(1, args[i + 1].toInt());
    }
    const bool inCI = qgetenv("CI") == "true";
    for (const char *tool : {"curl", "apache2", "htpasswd"}) {
        if (QStandardPaths::findExecutable(tool, {"/usr/bin", "/usr/sbin"}).isEmpty()) {
            std::fprintf(stderr, "bench_remote_webdav: %s is missing\n", tool);
            return inCI ? 1 : 0;
        }
    }
    test::ScratchHome home;
    MemorySecretStore secrets;
    SecretStore::setShared(&secrets);
    test::ApacheDavPeer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_remote_webdav: %s\n", qPrintable(server.error()));
        return 1;
    }
    if (!writeWarmDataFile(server.root() + "/big.bin", megabytes << 20))
        return 1;
    QDir().mkpath(server.root() + "/up");
    QDir().mkpath(server.root() + "/many");
    for (int i = 0; i < entries; ++i)
        QFile(server.root() + QString("/many/entry-%1.txt").arg(i)).open(QIODevice::WriteOnly);
    server.handOver();
    QTemporaryDir local;
    if (!writeWarmDataFile(local.filePath("upload.bin"), megabytes << 20))
        return 1;
    MemoryPasteboard pasteboard;
    Pasteboard::setGeneral(&pasteboard);
    QFile body(local.filePath("body.xml"));
    body.open(QIODevice::WriteOnly);
    body.write(FileHandlerWebDAV::listingBody());
    body.close();

    std::printf("bench_remote_webdav: %lld MiB, %d entries\n", megabytes, entries);
    const QUrl folder(server.url("/"));
    KeychainItemWrapper(folder, QString::fromLatin1(FileHandler::KeychainAccessGroup))
        .setObjectForKey(server.password(), KeychainItemWrapper::ValueData);
    WaitingDelegate delegate;
    FileHandlerWebDAV store(folder);
    store.setDelegate(&delegate);
    store.contentOfURL(folder);
    if (!waitUntil([&] { return delegate.listed; }))
        return 1;
    store.setupSectionsForFiles(store.files());
    const FileInfoPtr file = store.fileInfoForFileName("big.bin");
    if (!file)
        return 1;
    const QStringList login = {"--user", server.user() + ":" + server.password()};
    const QString base = QString("http://127.0.0.1:%1/dav/").arg(server.port());
    const QString cache = store.cacheFilePath(file->fileURL);
    const auto oursDownload = [&] {
        delegate.viewed = false;
        QFile::remove(cache);
        QElapsedTimer timer;
        timer.start();
        store.viewURLIntoPath(file->fileURL, cache);
        if (!waitUntil([&] { return delegate.viewed; }))
            std::exit(1);
        return timer.nsecsElapsed() / 1e6;
    };
    const auto curlDownload = [&] {
        return timeCurl(login + QStringList{"-s", "-o", local.filePath("curl.bin"), base + "big.bin"});
    };
    QUrl up = folder;
    up.setPath("/dav/up/");
    const auto oursUpload = [&] {
        pasteboard.setURLs({QUrl::fromLocalFile(local.filePath("upload.bin"))}, false);
        store.setFileAction(FileHandler::CopyAction);
        store.setOverwriteAll(true);
        delegate.updated = false;
        QElapsedTimer timer;
        timer.start();
        store.processFilesWithTargetURL(up);
        if (!waitUntil([&] { return delegate.updated; }))
            std::exit(1);
        return timer.nsecsElapsed() / 1e6;
    };
    const auto curlUpload = [&] {
        return timeCurl(login +
                        QStringList{"-s", "-f", "-T", local.filePath("upload.bin"), base + "up/curl.bin"});
    };
    // Both read the file once before timing; then the rounds take turns, pair by pair,
    // each going first in every other one.
    oursDownload();
    curlDownload();
    PairedTimes download, upload;
    CpuTimes downloadCpu("apache2"), uploadCpu("apache2");
    for (int i = 0; i < rounds; ++i)
        runPair(
            i, download, [&] { return downloadCpu.runOurs(oursDownload); },
            [&] { return downloadCpu.runCurl(curlDownload); });
    QFile::remove(cache);
    bool ok = reportPairs("GET (view download)", download, 0.8);
    reportSpread(download);
    downloadCpu.report();
    // Each upload makes a new file on the server: the one before is removed outside the
    // timing, and a round before timing too.
    oursUpload();
    curlUpload();
    const QString upFolder = server.root() + "/up";
    for (int i = 0; i < rounds; ++i)
        runUploadPair(i, upload, uploadCpu, upFolder + "/upload.bin", oursUpload, upFolder + "/curl.bin",
                      curlUpload);
    ok = reportPairs("PUT (paste upload)", upload, 0.9) && ok;
    reportSpread(upload);
    uploadCpu.report();
    if (QFileInfo(server.root() + "/up/upload.bin").size() != (megabytes << 20)) {
        std::fprintf(stderr, "bench_remote_webdav: the upload did not arrive whole\n");
        return 1;
    }

    delegate.listed = false;
    QUrl many = folder;
    many.setPath("/dav/many/");
    QElapsedTimer timer;
    timer.start();
    store.contentOfURL(many);
    if (!waitUntil([&] { return delegate.listed; }))
        return 1;
    store.setupSectionsWithSearch(false);
    const double listed = timer.nsecsElapsed() / 1e6;
    report(
        "PROPFIND (sorted, grouped)", listed,
        timeCurl(login + QStringList{"-s", "-X", "PROPFIND", "-H", "Depth: 1", "-H", "Content-Type: text/xml",
                                     "--data", "@" + body.fileName(), base + "many/"}));
    if (store.fileCount() != entries)
        std::fprintf(stderr, "listed %d of %d entries\n", store.fileCount(), entries);
    Pasteboard::setGeneral(nullptr);
    SecretStore::setShared(nullptr);
    return ok ? 0 : 1;
}
