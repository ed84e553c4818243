// The built-in web server beside lighttpd, both over the same folder on 127.0.0.1:
//
//   bench_web_server [--megabytes N] [--entries N] [--requests N] [--only ROW]
//
// (--only download, listing, gets, distinct or digest runs that row alone, to profile it.)
//
// Each of the first four is measured five times for each server, ours and lighttpd's taking
// turns and the one going first changing with each pair; a line shows the medians and the
// median of the five ratios.
// 1. An N MiB file (written, so the page cache holds it) fetched by
//    `curl -o /dev/null -w '%{speed_download}'` (goal: at least 0.8 times lighttpd's speed;
//    both send by sendfile).
// 2. The listing page of a folder of N entries (lighttpd's mod_dirlisting), fetched 20 times
//    over one keep-alive connection by one curl; pages per second (goal: at least 0.5 times
//    lighttpd's).
// 3. N GETs of a 1 KiB file over 8 keep-alive connections by `h2load --h1` (one thread). The
//    headline is the CPU time each server spent per request (user and system, the medians of
//    the five runs; goal: lighttpd's at least 0.8 times ours): ours is this process's (the
//    listener's front thread answers these requests; the main thread only waits for h2load),
//    lighttpd's its one process's, counted in clock ticks (coarse below some thousands of
//    requests). Each answers on one thread: the rates (requests per second) follow on a line
//    of their own, no goal.
// 4. N distinct 1 KiB files, each fetched once (each run its own N files): 8 h2load processes
//    of one connection each (h2load's clients all follow its address list in the same order),
//    each with its eighth of the files, started together by one shell; the headline is the
//    CPU time per file counted as in row 3 (ours includes the one fork that starts the shell;
//    lighttpd's includes closing the files it keeps open after a run; goal: lighttpd's at
//    least 0.9 times ours), then files per second over the longest of the 8 runs.
// 5. The same file behind a Digest login (ours: the server's own login, lighttpd: mod_auth
//    with an htdigest file), N / 10 GETs by one curl over one connection (curl answers the
//    first challenge and then counts nc up on the same nonce); requests per second, no goal.
// Each line prints both figures and the ratio ours / lighttpd. Defaults: 1024 MiB, 10,000
// entries, 10,000 requests.
#include "peers/ChildProcess.h"
#include "peers/PeerPorts.h"
#include "platform/foundation/ProcessLimits.h"
#include "sharing/WebServer.h"
#include "support/Median.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace zembo;
using bench::median;

namespace {

// The tool's output. The main thread's event loop runs meanwhile, as in the program: what
// the server hands to the main thread (status lines, progress) costs what it costs there.
QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    p.start(program, arguments);
    if (p.state() != QProcess::NotRunning)
        loop.exec();
    return p.readAllStandardOutput();
}

// Bytes per second of a whole download.
double downloadSpeed(const QString &url)
{
    return run("curl", {"-sf", "-o", "/dev/null", "-w", "%{speed_download}", url}).toDouble();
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

// Requests per second that `h2load --h1` reports for `requests` GETs over 8 connections
// (HTTP/1.1 keeps them open); 0 when a request failed or was not answered 2xx.
double h2loadRate(const QString &url, int requests)
{
    const QString n = QString::number(requests);
    const QString out =
        QString::fromUtf8(run("h2load", {"--h1", "-n", n, "-c", "8", "-m", "1", "-t", "1", url}));
    // "finished in 1.20s, 8333.33 req/s, 9.36MB/s" and "status codes: N 2xx, ..."
    const QRegularExpression finished(QStringLiteral("finished in [^,]+, ([0-9.]+) req/s"));
    const QRegularExpression codes(QStringLiteral("status codes: ([0-9]+) 2xx"));
    const auto f = finished.match(out), c = codes.match(out);
    if (!f.hasMatch() || !c.hasMatch() || c.captured(1) != n) {
        std::fprintf(stderr, "bench_web_server: h2load %s:\n%s\n", qPrintable(url), qPrintable(out));
        return 0;
    }
    return f.captured(1).toDouble();
}

// Requests per second of GETs of distinct files: one h2load per connection (an h2load's
// clients all walk its list of addresses in the same order, so 8 clients of one would fetch
// each file 8 times at once), each with its own share of the addresses, all started together
// by one shell: this process forks once, not once per client (a fork of this process, which
// holds our server, stalls the server's thread while the process's memory is copied, and the
// other server runs in a process of its own); the rate is the number of files over the
// longest run. 0 when a request failed.
double distinctRate(const QString &base, const QStringList &paths, const QString &listFolder)
{
    constexpr int connections = 8;
    QString script;
    std::vector<int> requests;
    for (int c = 0; c < connections; ++c) {
        const QString list = QString("%1/urls-%2.txt").arg(listFolder).arg(c);
        QFile f(list);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        int mine = 0;
        for (int i = c; i < paths.size(); i += connections, ++mine)
            f.write((base + paths[i] + '\n').toUtf8());
        f.close();
        requests.push_back(mine);
        script += QString("h2load --h1 -n %1 -c 1 -m 1 -t 1 -i '%2' >'%3/h2load-%4.txt' 2>&1 &\n")
                      .arg(mine)
                      .arg(list, listFolder)
                      .arg(c);
    }
    script += "wait\n";
    // With the main thread's event loop running, as in the program (status lines taken and
    // idle files closed as they would be there).
    run("sh", {"-c", script});
    double longest = 0;
    const QRegularExpression finished(QStringLiteral("finished in ([0-9.]+)(s|ms|us),"));
    const QRegularExpression codes(QStringLiteral("status codes: ([0-9]+) 2xx"));
    for (int c = 0; c < connections; ++c) {
        QFile f(QString("%1/h2load-%2.txt").arg(listFolder).arg(c));
        const QString out = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        const auto done = finished.match(out), ok = codes.match(out);
        if (!done.hasMatch() || !ok.hasMatch() || ok.captured(1).toInt() != requests[size_t(c)]) {
            std::fprintf(stderr, "bench_web_server: h2load of distinct files at %s:\n%s\n", qPrintable(base),
                         qPrintable(out));
            return 0;
        }
        const double scale = done.captured(2) == "s" ? 1.0 : done.captured(2) == "ms" ? 1e-3 : 1e-6;
        longest = std::max(longest, done.captured(1).toDouble() * scale);
    }
    return longest > 0 ? paths.size() / longest : 0;
}

// Requests per second of `requests` GETs by one curl with a Digest login over one connection;
// 0 when one was not answered 200.
double digestRate(const QString &url, const QString &user, const QString &password, int requests)
{
    QStringList arguments{"-s", "--digest", "-u", user + ':' + password, "-w", "%{http_code}\n"};
    for (int i = 0; i < requests; ++i)
        arguments << "-o"
                  << "/dev/null" << url;
    QElapsedTimer timer;
    timer.start();
    const QByteArray out = run("curl", arguments);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (out.count("200\n") != requests) {
        std::fprintf(stderr, "bench_web_server: Digest GETs of %s answered: %s\n", qPrintable(url),
                     out.left(200).replace('\n', ' ').constData());
        return 0;
    }
    return requests / seconds;
}

// User and system seconds this process has spent (the server's threads; the tools run as
// child processes and are not counted).
double ownCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The same for another process, from /proc/<pid>/stat; -1 when it cannot be read.
double processCpuSeconds(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// The descriptors another process holds open; -1 when they cannot be read.
int openDescriptors(qint64 pid)
{
    const QDir fds(QString("/proc/%1/fd").arg(pid));
    return fds.exists() ? int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size())
                        : -1;
}

// Five measurements of each server, ours and lighttpd's taking turns: the medians of each and
// of the five ratios; failed when a measurement gave nothing.
struct Paired
{
    double ours = 0, theirs = 0, ratio = 0;
    bool failed = false;
};

Paired paired(const std::function<double()> &ours, const std::function<double()> &theirs)
{
    std::vector<double> o, t, ratios;
    Paired p;
    for (int i = 0; i < 5; ++i) {
        // The order flips from one pair to the next: neither server always runs on a machine
        // the other has just warmed or tired.
        if (i % 2 == 0) {
            o.push_back(ours());
            t.push_back(theirs());
        } else {
            t.push_back(theirs());
            o.push_back(ours());
        }
        p.failed = p.failed || o.back() <= 0 || t.back() <= 0;
        ratios.push_back(t.back() > 0 ? o.back() / t.back() : 0);
    }
    p.ours = median(o);
    p.theirs = median(t);
    p.ratio = median(ratios);
    return p;
}

// `ratio` below 0: ours / theirs.
void printLine(const char *what, double ours, double theirs, const char *unit, double goal, double ratio = -1)
{
    if (ratio < 0)
        ratio = theirs > 0 ? ours / theirs : 0.0;
    std::printf("%-34s ours %10.1f %s  lighttpd %10.1f %s  ratio %.2f ", what, ours, unit, theirs, unit,
                ratio);
    if (goal > 0)
        std::printf("(goal >= %.1f)\n", goal);
    else
        std::printf("(no goal)\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // As the program does when it starts.
    raiseOpenFileLimit();
    qint64 megabytes = 1024;
    int entries = 10000;
    int requests = 10000;
    QString only;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--megabytes")
            megabytes = args[i + 1].toLongLong();
        else if (args[i] == "--entries")
            entries = args[i + 1].toInt();
        else if (args[i] == "--requests")
            requests = args[i + 1].toInt();
        else if (args[i] == "--only")
            only = args[i + 1];
    }
    const auto runs = [&only](const char *row) { return only.isEmpty() || only == QLatin1String(row); };
    const bool inCI = qgetenv("CI") == "true";
    const QString lighttpd = QStandardPaths::findExecutable("lighttpd", {"/usr/sbin", "/usr/bin"});
    if (lighttpd.isEmpty() || QStandardPaths::findExecutable("curl").isEmpty() ||
        QStandardPaths::findExecutable("h2load").isEmpty()) {
        std::fprintf(stderr, "bench_web_server: lighttpd, curl or h2load is missing\n");
        return inCI ? 1 : 0;
    }

    QTemporaryDir dir;
    const QString root = dir.path() + "/root";
    QDir().mkpath(root + "/many");
    QDir().mkpath(root + "/locked");
    for (const QString &small : {root + "/small.bin", root + "/locked/small.bin"}) {
        QFile f(small);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(1024, 's')) != 1024)
            return 1;
    }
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
    // As many distinct 1 KiB files as requests for each run of the distinct row (five runs of
    // each server), each fetched once: a file asked for again is one the server may keep open,
    // which is another row's case.
    constexpr int distinctRuns = 10;
    std::vector<QStringList> distinctSets(distinctRuns);
    for (int run = 0; runs("distinct") && run < distinctRuns; ++run) {
        const QString folder = QString("/distinct-%1").arg(run);
        QDir().mkpath(root + folder);
        for (int i = 0; i < requests; ++i) {
            const QString name = QString("%1/f%2.bin").arg(folder).arg(i, 6, 10, QChar('0'));
            QFile f(root + name);
            if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(1024, char('a' + i % 26))) != 1024)
                return 1;
            distinctSets[size_t(run)] << name;
        }
    }

    WebServer::Configuration c;
    c.root = root;
    c.port = 0;
    c.settings = [] { return WebServerSettings{}; };
    WebServer ours(c);
    // The same root behind the server's Digest login.
    const QString user = QStringLiteral("bench"), password = QStringLiteral("bench pw");
    const QString realm = QStringLiteral("Zembo Web Server");
    WebServer::Configuration locked = c;
    locked.settings = [user, password] {
        WebServerSettings s;
        s.authentication = true;
        s.authenticationMode = QStringLiteral("Digest");
        s.username = user;
        s.password = password;
        return s;
    };
    WebServer oursLocked(locked);
    if (ours.start() != 0 || oursLocked.start() != 0) {
        std::fprintf(stderr, "bench_web_server: our server did not start\n");
        return 1;
    }
    {
        QFile digest(dir.path() + "/htdigest");
        if (!digest.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray prefix = (user + ':' + realm).toUtf8();
        digest.write(
            prefix + ':' +
            QCryptographicHash::hash(prefix + ':' + password.toUtf8(), QCryptographicHash::Md5).toHex() +
            '\n');
    }

    const quint16 port = test::PeerPorts::freePort();
    QFile conf(dir.path() + "/lighttpd.conf");
    if (!conf.open(QIODevice::WriteOnly))
        return 1;
    conf.write(QString("server.document-root = \"%1\"\n"
                       "server.bind = \"127.0.0.1\"\n"
                       "server.port = %2\n"
                       "server.errorlog = \"%3/lighttpd.err\"\n"
                       "server.pid-file = \"%3/lighttpd.pid\"\n"
                       "server.modules += (\"mod_dirlisting\", \"mod_auth\", \"mod_authn_file\")\n"
                       "auth.backend = \"htdigest\"\n"
                       "auth.backend.htdigest.userfile = \"%3/htdigest\"\n"
                       "auth.require = (\"/locked/\" => (\"method\" => \"digest\", \"realm\" => \"%4\", "
                       "\"require\" => \"valid-user\"))\n"
                       "dir-listing.activate = \"enable\"\n"
                       "server.network-backend = \"sendfile\"\n"
                       "mimetype.assign = (\"\" => \"application/octet-stream\")\n")
                   .arg(root)
                   .arg(port)
                   .arg(dir.path(), realm)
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

    std::printf("bench_web_server: %lld MiB file, %d entries, %d requests; ours and lighttpd each answer on "
                "one thread; CPU rows: ratio lighttpd's / ours, the others ours / lighttpd's\n",
                megabytes, entries, requests);
    Paired download, pages, rates, distinct;
    if (runs("download")) {
        download = paired([&] { return downloadSpeed(oursBase + "/big.bin") / (1 << 20); },
                          [&] { return downloadSpeed(theirBase + "/big.bin") / (1 << 20); });
        printLine("download (MiB/s)", download.ours, download.theirs, "MiB/s", 0.8, download.ratio);
    }
    // Each row names its entry: the page is at least that long.
    const qint64 minimumPage = qint64(entries) * 15;
    if (runs("listing")) {
        pages = paired([&] { return pagesPerSecond(oursBase + "/many/", minimumPage); },
                       [&] { return pagesPerSecond(theirBase + "/many/", minimumPage); });
        printLine("listing page (pages/s)", pages.ours, pages.theirs, "pages/s", 0.5, pages.ratio);
    }
    QFile pidFile(dir.path() + "/lighttpd.pid");
    const qint64 theirPid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
    std::vector<double> oursCpu, theirCpu;
    if (runs("gets")) {
        rates = paired(
            [&] {
                const double before = ownCpuSeconds();
                const double rate = h2loadRate(oursBase + "/small.bin", requests);
                oursCpu.push_back((ownCpuSeconds() - before) * 1e6 / requests);
                return rate;
            },
            [&] {
                const double before = processCpuSeconds(theirPid);
                const double rate = h2loadRate(theirBase + "/small.bin", requests);
                theirCpu.push_back((processCpuSeconds(theirPid) - before) * 1e6 / requests);
                return rate;
            });
        const double oursPerGet = median(oursCpu), theirsPerGet = median(theirCpu);
        if (theirPid > 0)
            printLine("1 KiB GETs, CPU per GET (us)", oursPerGet, theirsPerGet, "us", 0.8,
                      oursPerGet > 0 ? theirsPerGet / oursPerGet : 0.0);
        printLine("  h2load --h1 -c 8 (req/s)", rates.ours, rates.theirs, "req/s", 0, rates.ratio);
    }
    if (runs("distinct")) {
        oursCpu.clear();
        theirCpu.clear();
        size_t nextSet = 0;
        // lighttpd keeps a file it served open for a while (ours closes a file asked for once
        // when it has sent it): a run of theirs ends once it has closed them again, so that its
        // closing counts among its CPU for these files and no run starts with its descriptors
        // taken by the run before (it answers 403 when it has none left). The test suite's
        // small run reads no figure and does not wait.
        const bool smoke =
            !qEnvironmentVariableIsEmpty("ZEMBO_BENCH_SMOKE") && qgetenv("ZEMBO_BENCH_SMOKE") != "0";
        const int theirIdleDescriptors = openDescriptors(theirPid);
        distinct = paired(
            [&] {
                const QStringList &paths = distinctSets[nextSet++];
                const double before = ownCpuSeconds();
                const double rate = distinctRate(oursBase, paths, dir.path());
                oursCpu.push_back((ownCpuSeconds() - before) * 1e6 / paths.size());
                return rate;
            },
            [&] {
                const QStringList &paths = distinctSets[nextSet++];
                const double before = processCpuSeconds(theirPid);
                const double rate = distinctRate(theirBase, paths, dir.path());
                QElapsedTimer closing;
                closing.start();
                while (!smoke && openDescriptors(theirPid) > theirIdleDescriptors &&
                       closing.elapsed() < 60000)
                    QThread::msleep(20);
                theirCpu.push_back((processCpuSeconds(theirPid) - before) * 1e6 / paths.size());
                return rate;
            });
        const double oursPerFile = median(oursCpu), theirsPerFile = median(theirCpu);
        if (theirPid > 0)
            printLine("distinct 1 KiB files, CPU per file (us)", oursPerFile, theirsPerFile, "us", 0.9,
                      oursPerFile > 0 ? theirsPerFile / oursPerFile : 0.0);
        printLine("  8 x h2load (files/s)", distinct.ours, distinct.theirs, "files/s", 0, distinct.ratio);
    }
    const int digestRequests = std::max(10, requests / 10);
    double oursDigest = 1, theirDigest = 1;
    if (runs("digest")) {
        oursDigest = digestRate(QString("http://127.0.0.1:%1/locked/small.bin").arg(oursLocked.port()), user,
                                password, digestRequests);
        theirDigest = digestRate(theirBase + "/locked/small.bin", user, password, digestRequests);
        printLine("1 KiB GETs, Digest, curl (req/s)", oursDigest, theirDigest, "req/s", 0);
    }
    theirs.stop();
    ours.stop();
    oursLocked.stop();
    const bool ok = !download.failed && !pages.failed && !rates.failed && !distinct.failed &&
                    oursDigest > 0 && theirDigest > 0;
    if (!ok)
        std::fprintf(stderr, "bench_web_server: a download, listing or request run failed\n");
    return ok ? 0 : 1;
}
