// Uploads to the built-in web server on 127.0.0.1:
//
//   bench_web_upload [--megabytes N]
//
// 1. An N MiB file sent by `curl -T` as a WebDAV PUT to our server (Basic login) and to
//    apache2 with mod_dav (Basic login), one run each; upload speed in MiB/s (goal: at
//    least 0.8 times Apache's). Each stored file must have the whole size.
// 2. The same file sent by `curl -F` as the form's multipart upload: the growth of this
//    process's peak resident memory (the server runs in it) over the upload, beside the
//    file's size (goal: under 64 MiB whatever the size).
// Default: 1024 MiB. Apache runs as www-data, so the bench needs root; without it (or
// without apache2 or curl) it says so and ends, failing only in CI.
#include "BenchSupport.h"
#include "peers/ApacheDavPeer.h"
#include "sharing/WebServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

using namespace zembo;
using byteloom::bench::peakResidentKiB;
using byteloom::bench::resetPeakResident;
using byteloom::bench::residentKiB;

namespace {

// Status and upload speed (bytes per second) of one curl run; status 0 when curl failed.
struct Sent
{
    int status = 0;
    double speed = 0;
};

Sent curlUpload(const QStringList &arguments)
{
    QProcess p;
    p.start("curl", QStringList{"-s", "-o", "/dev/null", "-w", "%{http_code} %{speed_upload}"} + arguments);
    p.waitForFinished(-1);
    const QList<QByteArray> f = p.readAllStandardOutput().split(' ');
    if (p.exitCode() != 0 || f.size() != 2)
        return {};
    return {f[0].toInt(), f[1].toDouble()};
}

bool hasSize(const QString &path, qint64 size)
{
    const QFileInfo info(path);
    if (info.size() == size)
        return true;
    std::fprintf(stderr, "bench_web_upload: %s holds %lld bytes, not %lld\n", qPrintable(path),
                 info.exists() ? info.size() : -1LL, size);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 megabytes = 1024;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--megabytes")
            megabytes = args[i + 1].toLongLong();
    const bool inCI = qgetenv("CI") == "true";
    if (QStandardPaths::findExecutable("curl").isEmpty()) {
        std::fprintf(stderr, "bench_web_upload: curl is missing\n");
        return inCI ? 1 : 0;
    }
    test::ApacheDavPeer apache;
    if (!apache.start()) {
        std::fprintf(stderr, "bench_web_upload: apache2 did not start: %s\n", qPrintable(apache.error()));
        return inCI ? 1 : 0;
    }

    QTemporaryDir dir;
    const QString root = dir.path() + "/root";
    const QString source = dir.path() + "/upload.bin";
    const qint64 size = megabytes << 20;
    QDir().mkpath(root);
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i * 131 + (i >> 9));
        for (qint64 i = 0; i < megabytes; ++i)
            if (f.write(block) != block.size())
                return 1;
    }

    WebServer::Configuration c;
    c.root = root;
    c.port = 0;
    // Uploads need the login (Basic, as apache2's).
    c.settings = [] {
        WebServerSettings s;
        s.authentication = true;
        s.authenticationMode = QStringLiteral("Basic");
        s.username = QStringLiteral("bench");
        s.password = QStringLiteral("bench");
        return s;
    };
    WebServer ours(c);
    if (ours.start() != 0) {
        std::fprintf(stderr, "bench_web_upload: our server did not start\n");
        return 1;
    }
    const QString oursBase = QString("http://127.0.0.1:%1").arg(ours.port());
    std::printf("bench_web_upload: %lld MiB file\n", megabytes);

    bool ok = true;
    const Sent oursPut = curlUpload({"-T", source, "-u", "bench:bench", oursBase + "/put.bin"});
    ok = ok && (oursPut.status == 201 || oursPut.status == 204) && hasSize(root + "/put.bin", size);
    QFile::remove(root + "/put.bin");
    const Sent theirPut =
        curlUpload({"-T", source, "-u", test::ApacheDavPeer::user() + ':' + test::ApacheDavPeer::password(),
                    QString("http://127.0.0.1:%1/dav/put.bin").arg(apache.port())});
    ok =
        ok && (theirPut.status == 201 || theirPut.status == 204) && hasSize(apache.root() + "/put.bin", size);
    QFile::remove(apache.root() + "/put.bin");
    const double oursSpeed = oursPut.speed / (1 << 20), theirSpeed = theirPut.speed / (1 << 20);
    std::printf("%-34s ours %10.1f MiB/s  apache2 %10.1f MiB/s  ratio %.2f (goal >= 0.8)\n", "PUT (MiB/s)",
                oursSpeed, theirSpeed, theirSpeed > 0 ? oursSpeed / theirSpeed : 0.0);

    // The peak is set back to the present resident size first (clear_refs 5), so the growth
    // is what the upload itself needed.
    resetPeakResident();
    const long before = residentKiB();
    const Sent form = curlUpload({"-F", "file=@" + source, "-u", "bench:bench", oursBase + "/upload?dir=/"});
    const long peak = peakResidentKiB();
    ok = ok && form.status == 200 && hasSize(root + "/upload.bin", size);
    const double growth = (peak - before) / 1024.0;
    std::printf("%-34s ours %10.1f MiB peak RSS growth for a %lld MiB file (%.3f of its size; goal < 64 "
                "MiB), %.1f MiB/s\n",
                "multipart upload memory", growth, megabytes, growth / double(megabytes),
                form.speed / (1 << 20));
    ours.stop();
    apache.stop();
    if (!ok)
        std::fprintf(stderr, "bench_web_upload: an upload failed (ours PUT %d, apache2 PUT %d, form %d)\n",
                     oursPut.status, theirPut.status, form.status);
    return ok ? 0 : 1;
}
