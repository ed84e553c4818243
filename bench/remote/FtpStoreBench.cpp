// The FTP store beside curl, against pure-ftpd on 127.0.0.1, plain and with explicit TLS:
//
//   bench_remote_ftp [--megabytes N] [--entries M] [--schemes ftp,ftps] [--transfers download,upload]
//                    [--rounds R]
//
// - a view download of an N MiB file of real data through the store against `curl -s -o`;
// - a paste of a local N MiB file into the store's folder against `curl -s -T`;
//   both transfers run once before timing, then R rounds (five) pair them with curl, each
//   going first in every other round, and the medians are printed, with the pairs' lowest and
//   highest ratio, both clients' CPU time and the server's CPU time for each (BENCH_PAIRS=1
//   prints every pair's times too); every timed upload makes a new file on the server;
// - a folder of M entries listed into sorted, grouped records against `curl -s --list-only`.
// Each line prints both times and the ratio (goals: transfers at least 0.9 of curl's
// throughput, the listing within 1.5 times curl's time). Defaults: 1024 MiB, 50,000 entries.
// The store's connection is logged in by the first listing and kept; curl logs in on every
// run, and pure-ftpd's password hash makes that seconds on a loaded machine. So curl's time
// after login (and its setup of the data connection) is what the transfers are measured
// against; the listings print both.
#include "RemoteStoreBench.h"

#include "peers/PureFtpdPeer.h"
#include "peers/TestCertificateAuthority.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/net/ServerTrust.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/MemorySecretStore.h"
#include "remote/FileHandlerFTP.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/mount.h>
#include <unistd.h>

using namespace zembo;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Full size: 1 GiB each way and 50,000 entries; the CTest run (ZEMBO_BENCH_SMOKE) is small.
    const bool smoke =
        !qEnvironmentVariableIsEmpty("ZEMBO_BENCH_SMOKE") && qgetenv("ZEMBO_BENCH_SMOKE") != "0";
    qint64 megabytes = smoke ? 8 : 1024;
    int entries = smoke ? 2000 : 50000;
    QStringList schemes{"ftp", "ftps"}, transfers{"download", "upload"};
    int rounds = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--megabytes")
            megabytes = args[i + 1].toLongLong();
        else if (args[i] == "--entries")
            entries = args[i + 1].toInt();
        else if (args[i] == "--schemes")
            schemes = args[i + 1].split(',');
        else if (args[i] == "--transfers")
            transfers = args[i + 1].split(',');
        else if (args[i] == "--rounds")
            rounds = std::max(1, args[i + 1].toInt());
    }
    const bool inCI = qgetenv("CI") == "true";
    for (const char *tool : {"curl", "openssl", "pure-ftpd"}) {
        if (QStandardPaths::findExecutable(tool, {"/usr/bin", "/usr/sbin"}).isEmpty()) {
            std::fprintf(stderr, "bench_remote_ftp: %s is missing\n", tool);
            return inCI ? 1 : 0;
        }
    }
    test::ScratchHome home;
    MemorySecretStore secrets;
    SecretStore::setShared(&secrets);
    MemoryPasteboard pasteboard;
    Pasteboard::setGeneral(&pasteboard);
    test::TestCertificateAuthority ca;
    if (!ca.create())
        return 1;
    const auto certificate = ca.issue(test::TestCertificateAuthority::Kind::ForLoopback);
    QDir().mkpath(ServerTrust::certificatesFolder());
    QFile::copy(ca.certificatePath(), ServerTrust::certificatesFolder() + "/ca.pem");
    test::PureFtpdPeer server;
    // Above pure-ftpd's listing cap, so that every entry is listed.
    if (!server.start(
            {test::PureFtpdPeer::Tls::Allowed, certificate.keyAndCertificate, true, entries + 100})) {
        std::fprintf(stderr, "bench_remote_ftp: %s\n", qPrintable(server.error()));
        return 1;
    }
    if (!writeWarmDataFile(server.root() + "/big.bin", megabytes << 20))
        return 1;
    QDir().mkpath(server.root() + "/many");
    for (int i = 0; i < entries; ++i)
        QFile(server.root() + QString("/many/entry-%1.txt").arg(i)).open(QIODevice::WriteOnly);
    // The uploads land in memory: a server writing 1 GiB to disk on a shared machine is held
    // back by the write-back of the run before and of everything else there, which made single
    // runs of either client take anything from 1.5 to 6 s and hid the clients' own costs.
    const QString upFolder = server.root() + "/up";
    QDir().mkpath(upFolder);
    const QByteArray upSize = QByteArray::number((3 * megabytes + 64) << 20);
    const bool upInMemory = ::mount("tmpfs", QFile::encodeName(upFolder).constData(), "tmpfs", 0,
                                    ("size=" + upSize).constData()) == 0;
    if (!upInMemory)
        std::printf("bench_remote_ftp: uploads go to disk (no tmpfs could be mounted)\n");
    struct Unmount
    {
        QString path;
        ~Unmount()
        {
            if (!path.isEmpty())
                ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
        }
    } unmount{upInMemory ? upFolder : QString()};
    server.handOver();
    QTemporaryDir local;
    if (!writeWarmDataFile(local.filePath("upload.bin"), megabytes << 20))
        return 1;
    bool ok = true;

    const QString credentials = server.user() + ":" + QString(server.password()).replace(' ', "%20");
    std::printf("bench_remote_ftp: %lld MiB, %d entries\n", megabytes, entries);
    for (const QString &scheme : std::as_const(schemes)) {
        const bool tls = scheme == "ftps";
        QStringList curlTls;
        if (tls)
            curlTls << "--ssl-reqd"
                    << "--cacert" << ca.certificatePath();
        const QUrl folder(server.url(scheme, "/"));
        KeychainItemWrapper(folder, QString::fromLatin1(FileHandler::KeychainAccessGroup))
            .setObjectForKey(server.password(), KeychainItemWrapper::ValueData);
        WaitingDelegate delegate;
        FileHandlerFTP store(folder);
        store.setDelegate(&delegate);

        store.contentOfURL(folder);
        if (!waitUntil([&] { return delegate.listed; }))
            return 1;
        store.setupSectionsForFiles(store.files());
        const FileInfoPtr file = store.fileInfoForFileName("big.bin");
        if (!file)
            return 1;
        const QString cache = store.cacheFilePath(file->fileURL);
        const QString base = QString("ftp://%1@127.0.0.1:%2/").arg(credentials).arg(server.port());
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
            return timeCurlPhases(curlTls +
                                  QStringList{"-s", "-o", local.filePath("curl.bin"), base + "big.bin"})
                .transfer;
        };
        QUrl up = folder;
        up.setPath("/up/");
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
            return timeCurlPhases(curlTls +
                                  QStringList{"-s", "-T", local.filePath("upload.bin"), base + "up/curl.bin"})
                .transfer;
        };
        // Both read the file once before timing; then the rounds take turns, pair by pair.
        // curl logs in on every run, the store keeps its session: curl's transfers are timed
        // from after its login and set-up.
        PairedTimes download, upload;
        CpuTimes downloadCpu("pure-ftpd"), uploadCpu("pure-ftpd");
        if (transfers.contains("download")) {
            oursDownload();
            curlDownload();
            for (int i = 0; i < rounds; ++i)
                runPair(
                    i, download, [&] { return downloadCpu.runOurs(oursDownload); },
                    [&] { return downloadCpu.runCurl(curlDownload); });
            QFile::remove(cache);
            ok = reportPairs(qPrintable(scheme + " download"), download, 0.9) && ok;
            reportSpread(download);
            downloadCpu.report();
        }
        if (transfers.contains("upload")) {
            // Each upload makes a new file on the server: the one before is removed outside
            // the timing. pure-ftpd cuts a file it replaces to nothing before it answers STOR,
            // and freeing 1 GiB of memory takes it 100-150 ms; curl's timing starts after that
            // answer (its pretransfer phase ends with the 150), the store's before the command.
            // A round before timing as well.
            oursUpload();
            curlUpload();
            for (int i = 0; i < rounds; ++i)
                runUploadPair(i, upload, uploadCpu, upFolder + "/upload.bin", oursUpload,
                              upFolder + "/curl.bin", curlUpload);
            ok = reportPairs(qPrintable(scheme + " upload"), upload, 0.9) && ok;
            reportSpread(upload);
            uploadCpu.report();
        }
        QElapsedTimer timer;

        delegate.listed = false;
        QUrl many = folder;
        many.setPath("/many/");
        timer.restart();
        store.contentOfURL(many);
        if (!waitUntil([&] { return delegate.listed; }))
            return 1;
        store.setupSectionsWithSearch(false);
        const double listed = timer.nsecsElapsed() / 1e6;
        report(qPrintable(scheme + " listing (sorted, grouped)"), listed,
               timeCurlPhases(curlTls + QStringList{"-s", "--list-only", base + "many/"}));
        // pure-ftpd answers MLSD, which the store asks for, with a stat of every entry; NLST
        // (--list-only) sends names only.
        report(qPrintable(scheme + " listing against curl's MLSD"), listed,
               timeCurlPhases(curlTls + QStringList{"-s", "-X", "MLSD", base + "many/"}));
        if (store.fileCount() != entries)
            std::fprintf(stderr, "listed %d of %d entries\n", store.fileCount(), entries);
    }
    Pasteboard::setGeneral(nullptr);
    SecretStore::setShared(nullptr);
    return ok ? 0 : 1;
}
