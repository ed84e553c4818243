// The built-in web server beside lighttpd, both over the same folder on 127.0.0.1:
//
//   bench_web_server [--megabytes N] [--entries N]
//
// 1. An N MiB file (written, so the page cache holds it) fetched by
//    `curl -o /dev/null -w '%{speed_download}'`, best of three for each server (goal: at least
//    0.8 times lighttpd's speed; both send by sendfile).
// 2. The listing page of a folder of N entries (lighttpd's mod_dirlisting), fetched 20 times
//    over one keep-alive connection by one curl; pages per second (goal: at least 0.5 times
//    lighttpd's).
// Each line prints both figures and the ratio ours / lighttpd. Defaults: 1024 MiB, 10,000
// entries.
#include "peers/ChildProcess.h"
#include "peers/PeerPorts.h"
#include "sharing/WebServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace zembo;

namespace {

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(-1);
    return p.readAllStandardOutput();
}

// Bytes per second of the best of three whole downloads.
double downloadSpeed(const QString &url)
{
    double best = 0;
    for (int i = 0; i < 3; ++i)
        best = std::max(best,
                        run("curl", {"-sf", "-o", "/dev/null", "-w", "%{speed_download}", url}).toDouble());
    return best;
}

// Pages per second of 20 GETs of the URL over one connection; 0 when one failed.
double pagesPerSecond(const QString &url, qint64 minimumSize)
{
    QStringList arguments{"-sf", "-w", "%{http_code} %{size_download} %{time_total}\n"};
    for (int i = 0; i < 20; ++i)
        arguments << "-o"
                  << "/dev/null" << url;
    double total = 0;
    for (const QByteArray &line : run("curl", arguments).split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 3)
            continue;
        if (f[0] != "200" || f[1].toLongLong() < minimumSize)
            return 0;
        total += f[2].toDouble();
    }
    return total > 0 ? 20 / total : 0;
}

void printLine(const char *what, double ours, double theirs, const char *unit, double goal)
{
    std::printf("%-34s ours %10.1f %s  lighttpd %10.1f %s  ratio %.2f (goal >= %.1f)\n", what, ours, unit,
                theirs, unit, theirs > 0 ? ours / theirs : 0.0, goal);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 megabytes = 1024;
    int entries = 10000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--megabytes")
            megabytes = args[i + 1].toLongLong();
        else if (args[i] == "--entries")
            entries = args[i + 1].toInt();
    }
    const bool inCI = qgetenv("CI") == "true";
    const QString lighttpd = QStandardPaths::findExecutable("lighttpd", {"/usr/sbin", "/usr/bin"});
    if (lighttpd.isEmpty() || QStandardPaths::findExecutable("curl").isEmpty()) {
        std::fprintf(stderr, "bench_web_server: lighttpd or curl is missing\n");
        return inCI ? 1 : 0;
    }

    QTemporaryDir dir;
    const QString root = dir.path() + "/root";
    QDir().mkpath(root + "/many");
    {
        QFile big(root + "/big.bin");
        if (!big.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block(1 << 20, 'z');
        for (qint64 i = 0; i < megabytes; ++i)
            big.write(block);
    }
    for (int i = 0; i < entries; ++i) {
        QFile f(QString("%1/many/entry %2.txt").arg(root).arg(i, 5, 10, QChar('0')));
        if (f.open(QIODevice::WriteOnly))
            f.write("x");
    }

    WebServer::Configuration c;
    c.root = root;
    c.port = 0;
    c.settings = [] { return WebServerSettings{}; };
    WebServer ours(c);
    if (ours.start() != 0) {
        std::fprintf(stderr, "bench_web_server: our server did not start\n");
        return 1;
    }

    const quint16 port = test::PeerPorts::freePort();
    QFile conf(dir.path() + "/lighttpd.conf");
    if (!conf.open(QIODevice::WriteOnly))
        return 1;
    conf.write(QString("server.document-root = \"%1\"\n"
                       "server.bind = \"127.0.0.1\"\n"
                       "server.port = %2\n"
                       "server.errorlog = \"%3/lighttpd.err\"\n"
                       "server.modules += (\"mod_dirlisting\")\n"
                       "dir-listing.activate = \"enable\"\n"
                       "server.network-backend = \"sendfile\"\n"
                       "mimetype.assign = (\"\" => \"application/octet-stream\")\n")
                   .arg(root)
                   .arg(port)
                   .arg(dir.path())
                   .toUtf8());
    conf.close();
    test::ChildProcess theirs;
    if (!theirs.start(lighttpd, {"-D", "-f", conf.fileName()}, dir.path() + "/lighttpd.log") ||
        !test::PeerPorts::waitUntilAccepting(port)) {
        std::fprintf(stderr, "bench_web_server: lighttpd did not start\n");
        return 1;
    }
    const QString oursBase = QString("http://127.0.0.1:%1").arg(ours.port());
    const QString theirBase = QString("http://127.0.0.1:%1").arg(port);

    std::printf("bench_web_server: %lld MiB file, %d entries\n", megabytes, entries);
    const double oursSpeed = downloadSpeed(oursBase + "/big.bin") / (1 << 20);
    const double theirSpeed = downloadSpeed(theirBase + "/big.bin") / (1 << 20);
    printLine("download (MiB/s)", oursSpeed, theirSpeed, "MiB/s", 0.8);
    // Each row names its entry: the page is at least that long.
    const qint64 minimumPage = qint64(entries) * 15;
    const double oursPages = pagesPerSecond(oursBase + "/many/", minimumPage);
    const double theirPages = pagesPerSecond(theirBase + "/many/", minimumPage);
    printLine("listing page (pages/s)", oursPages, theirPages, "pages/s", 0.5);
    theirs.stop();
    ours.stop();
    const bool ok = oursSpeed > 0 && theirSpeed > 0 && oursPages > 0 && theirPages > 0;
    if (!ok)
        std::fprintf(stderr, "bench_web_server: a download or listing failed\n");
    return ok ? 0 : 1;
}
