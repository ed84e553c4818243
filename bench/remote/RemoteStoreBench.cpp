/*
 * Times a store's operations against curl runs and prints both with their ratio. Store work is
 * awaited on the event loop and curl as a child process; the wall milliseconds gather in pairs
 * that the reports reduce to medians and ratios. CPU time is read as running totals, from
 * getrusage for the clients and from /proc for servers still running, so a caller reads before and
 * after a run and keeps the difference. A curl run that failed travels as -1 up to the reports.
 */
#include "RemoteStoreBench.h"
#include "support/Median.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>

#include <unistd.h>

namespace zembo {

using bench::median;

// The condition is tested before the deadline, so work that is already done gives true even when
// ms is 0.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    // processEvents with a time limit ignores WaitForMoreEvents and would spin a core beside
    // the store's worker; the plain form sleeps until an event, and the tick wakes it for
    // the deadline.
    QTimer tick;
    // Bounds how late an expired deadline is noticed: about 50 ms when no other event arrives.
    tick.start(50);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double timeCurl(const QStringList &arguments)
{
    // Started before the process, so launching curl and logging in are part of the result.
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.setStandardOutputFile(QProcess::nullDevice());
    curl.start("curl", arguments);
    // False when curl could not start as well as after ten minutes; leaving the function then
    // kills a curl still running. Waiting also reaps the child, which is what brings its CPU time
    // into RUSAGE_CHILDREN.
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

CurlTimes timeCurlPhases(const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.setStandardOutputFile(QProcess::nullDevice());
    // Standard output is discarded, so %{stderr} sends the two times to standard error, in
    // seconds: "0.050 0.250" makes a transfer of 200 ms.
    curl.start("curl", QStringList{"-w", "%{stderr}%{time_pretransfer} %{time_total}\n"} + arguments);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        return {};
    CurlTimes times;
    times.total = timer.nsecsElapsed() / 1e6;
    const QList<QByteArray> phases = curl.readAllStandardError().trimmed().split(' ');
    // Other text on standard error changes the number of fields; transfer then stays -1 while
    // total is kept.
    if (phases.size() == 2)
        times.transfer = (phases[1].toDouble() - phases[0].toDouble()) * 1000;
    return times;
}

void report(const char *what, double ours, double curl)
{
    std::printf("%-34s store %9.1f ms   curl %9.1f ms   ratio %.2f\n", what, ours, curl,
                curl > 0 ? ours / curl : 0.0);
}

void report(const char *what, double ours, const CurlTimes &curl)
{
    std::printf("%-34s store %9.1f ms   curl %9.1f ms (%8.1f ms after login)   ratio %.2f (%.2f)\n", what,
                ours, curl.total, curl.transfer, curl.total > 0 ? ours / curl.total : 0.0,
                curl.transfer > 0 ? ours / curl.transfer : 0.0);
}

bool writeWarmDataFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The seed must not be zero, or xorshift would give zeros for ever. The state runs on from
    // block to block, so the blocks differ too.
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < bytes;) {
        // xorshift64: cheap bytes that differ everywhere.
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        // The last block is cut to what remains: 1.5 MiB is written as 1048576 and then 524288
        // bytes.
        const qint64 n = std::min<qint64>(block.size(), bytes - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    file.close();
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.read(1 << 20).isEmpty()) {
    }
    return true;
}

bool reportPairs(const char *what, const PairedTimes &times, double throughputGoal)
{
    std::vector<double> ratios;
    bool ok = true;
    for (std::size_t i = 0; i < std::min(times.ours.size(), times.curl.size()); ++i) {
        // One failed curl run makes the result false. The goal is only printed: missing it does
        // not change the result.
        ok = ok && times.curl[i] > 0;
        // Curl's 400 ms against our 500 ms gives 0.80. The median is taken over these ratios,
        // which need not equal the ratio of the two medians.
        ratios.push_back(times.ours[i] > 0 ? times.curl[i] / times.ours[i] : 0);
    }
    std::printf(
        "%-34s store %9.1f ms   curl %9.1f ms   throughput ratio %.2f (goal >= %.1f), medians of %zu\n", what,
        median(times.ours), median(times.curl), median(ratios), throughputGoal, ratios.size());
    return ok;
}

void reportSpread(const PairedTimes &times)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(times.ours.size(), times.curl.size()); ++i)
        ratios.push_back(times.ours[i] > 0 ? times.curl[i] / times.ours[i] : 0);
    if (ratios.empty())
        return;
    if (qEnvironmentVariableIsSet("BENCH_PAIRS"))
        for (std::size_t i = 0; i < ratios.size(); ++i)
            std::printf("  pair %zu: %.0f / %.0f ms\n", i, times.ours[i], times.curl[i]);
    std::sort(ratios.begin(), ratios.end());
    // With an even count this takes the upper of the two middle values, such as index 2 of four.
    std::printf("%-34s throughput ratio min %.2f  median %.2f  max %.2f\n", "", ratios.front(),
                ratios[ratios.size() / 2], ratios.back());
}

void flushWrites()
{
    ::sync();
}

double cpuMilliseconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double processCpuMilliseconds(const QByteArray &name)
{
    // Clock ticks per second, the unit of the times in stat: at 100, one tick is 10 ms.
    static const double tick = double(::sysconf(_SC_CLK_TCK));
    struct Process
    {
        qint64 parent = 0;
        bool root = false;
        double cpu = 0;
    };
    // All processes are gathered before any is summed, because a parent may be listed after its
    // child.
    std::map<qint64, Process> processes;
    const qint64 self = ::getpid();
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        // Skips entries that are not processes, and processes that ended after the directory was
        // read.
        if (!pid.front().isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The name may itself hold spaces and parentheses, so it ends at the last ')' and
        // splitting starts only after it.
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        // After the name: state is field 3, the parent 4; utime, stime, cutime and cstime are 14 to 17.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 15)
            continue;
        Process process;
        process.parent = fields[1].toLongLong();
        // Index i holds field i + 3, as fields[0] is the state.
        for (int i = 11; i <= 14; ++i)
            process.cpu += fields[i].toDouble() * 1e3 / tick;
        // The kernel keeps at most 15 bytes of a name here, so a longer `name` would match
        // nothing.
        process.root = process.parent == self && line.mid(open + 1, close - open - 1) == name;
        processes[pid.toLongLong()] = process;
    }
    // The servers this program started and everything below them: other programs' servers of
    // the same name (tests running beside the benchmark) are not counted.
    double total = 0;
    for (const auto &[pid, process] : processes) {
        qint64 up = pid;
        // Climbs from the process itself towards init. The entries are read one after another and
        // may not fit together, so the depth limit ends the climb even if the parents form a loop.
        for (int depth = 0; depth < 64 && up > 1; ++depth) {
            const auto found = processes.find(up);
            if (found == processes.end())
                break;
            if (found->second.root) {
                total += process.cpu;
                // Stopping at the first root counts each process once.
                break;
            }
            up = found->second.parent;
        }
    }
    return total;
}

void CpuTimes::report() const
{
    const double mine = median(m_ours), theirs = median(m_curl);
    std::printf("%-34s client CPU store %7.1f ms   curl %7.1f ms   ratio %.2f (medians)\n", "", mine, theirs,
                theirs > 0 ? mine / theirs : 0.0);
    // One index serves all four lists because measure() appends a client and a server value for
    // each run.
    if (qEnvironmentVariableIsSet("BENCH_PAIRS"))
        for (std::size_t i = 0; i < std::min(m_serverForOurs.size(), m_serverForCurl.size()); ++i)
            std::printf("  pair %zu: server CPU %.0f / %.0f ms, client CPU %.0f / %.0f ms\n", i,
                        m_serverForOurs[i], m_serverForCurl[i], m_ours[i], m_curl[i]);
    const double serverMine = median(m_serverForOurs), serverTheirs = median(m_serverForCurl);
    std::printf("%-34s server CPU store %7.1f ms   curl %7.1f ms   ratio %.2f (medians)\n", "", serverMine,
                serverTheirs, serverTheirs > 0 ? serverMine / serverTheirs : 0.0);
}

} // namespace zembo
