#pragma once

#include "core/store/FileHandlerDelegate.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <functional>
#include <vector>

#include <sys/resource.h>

namespace zembo {

// What the remote store benchmarks share: a delegate that notes only what the runs wait
// for, a wait on the event loop, curl timed as the reference, and one report line.
class WaitingDelegate : public FileHandlerDelegate
{
public:
    bool listed = false, viewed = false, updated = false;
    void updateStatus(const QString &) override {}
    void updateBrowsersInBackground() override {}
    void updateBrowsers() override { updated = true; }
    void updateThumbnailForFile(const QImage &, const QString &) override {}
    void removeFile(const QUrl &) override {}
    void failedRemoveFile() override {}
    void sortFilesAndUpdateTable() override { listed = true; }
    void reloadSearchTable() override {}
    void setSearchIconImage(const QImage &) override {}
    void deselectAllAndUpdateBrowser() override {}
    void deselectAll() override {}
    void cutPerformedInURLs(const QList<QUrl> &) override {}
    void updateFileAction(quint32) override {}
    void fileCreated() override {}
    void viewFileAtURLWithMimeType(const QUrl &, const QString &) override { viewed = true; }
};

// Runs the event loop until done() holds; false after ms.
bool waitUntil(const std::function<bool()> &done, int ms = 600000);
// Milliseconds curl took with these arguments (its output discarded), -1 when it failed.
double timeCurl(const QStringList &arguments);
// A curl run's whole time and the part after it logged in and set up the transfer (its
// time_pretransfer): a store keeps its connection, curl logs in on every run. Milliseconds,
// -1 when curl failed.
struct CurlTimes
{
    double total = -1, transfer = -1;
};
CurlTimes timeCurlPhases(const QStringList &arguments);
// "what   store … ms   curl … ms   ratio …" on standard output.
void report(const char *what, double ours, double curl);
// As above with both curl times; the second ratio is against curl's time after login.
void report(const char *what, double ours, const CurlTimes &curl);

// Writes a file of `bytes` bytes of real, varied data (no holes, no runs a file system or a
// compressor could skip) and reads it back once, so every timed reader finds it in the page
// cache. False when it could not be written.
bool writeWarmDataFile(const QString &path, qint64 bytes);
// Writes out every file system's unwritten data (sync).
void flushWrites();
// Median of the rounds' milliseconds and of their ratios ours / curl, pair by pair.
struct PairedTimes
{
    std::vector<double> ours, curl;
};
// "what   store … ms   curl … ms   ratio …" from the medians, with the goal as a throughput
// ratio (curl's time / ours, higher is better). False when a curl run failed.
bool reportPairs(const char *what, const PairedTimes &times, double throughputGoal);
// The pairs' throughput ratios (curl's time / ours) from the lowest to the highest, beside
// the medians' line: on a shared machine the spread says as much as the median.
void reportSpread(const PairedTimes &times);

// One timed pair: the store first in even rounds, curl first in odd ones, so that neither
// always meets what the other left (freed memory, a warm or cold server). What the file
// system still has to write goes to the disk before each run, outside the timing, so no run
// pays for the writing of the one before.
template <typename Ours, typename Curl> void runPair(int round, PairedTimes &times, Ours ours, Curl curl)
{
    const auto timed = [](auto run) {
        flushWrites();
        return run();
    };
    if (round % 2 == 0) {
        times.ours.push_back(timed(ours));
        times.curl.push_back(timed(curl));
    } else {
        times.curl.push_back(timed(curl));
        times.ours.push_back(timed(ours));
    }
}

// CPU milliseconds (user and system) of this process or of its waited-for children (`who`:
// RUSAGE_SELF, RUSAGE_CHILDREN).
double cpuMilliseconds(int who);
// CPU milliseconds of the processes of this name that this program started and of every
// process below them, with what their ended children spent (a server's finished sessions are
// reaped by the server, so their time is counted too). Servers of the same name that other
// programs run meanwhile are not counted.
double processCpuMilliseconds(const QByteArray &name);

// The clients' CPU time per run beside their wall time, and the server's (the one this
// program started, with its workers and sessions): on a shared machine the wall times move with the load, the
// CPU spent on the same bytes much less. The store's is the whole process's (its worker, the main thread's
// event loop); curl's is the curl process's (login included), the server's is in neither.
class CpuTimes
{
public:
    explicit CpuTimes(QByteArray server) : m_server(std::move(server)) {}
    template <typename Run> double runOurs(Run run)
    {
        return measure(run, RUSAGE_SELF, m_ours, m_serverForOurs);
    }
    template <typename Run> double runCurl(Run run)
    {
        return measure(run, RUSAGE_CHILDREN, m_curl, m_serverForCurl);
    }
    // The medians' lines (BENCH_PAIRS=1: every pair's too).
    void report() const;

private:
    // The run's wall time; the client's CPU time (of `who`) and the server's are noted.
    template <typename Run>
    double measure(Run run, int who, std::vector<double> &client, std::vector<double> &server)
    {
        const double before = cpuMilliseconds(who), serverBefore = processCpuMilliseconds(m_server);
        const double wall = run();
        client.push_back(cpuMilliseconds(who) - before);
        server.push_back(processCpuMilliseconds(m_server) - serverBefore);
        return wall;
    }

    QByteArray m_server;
    std::vector<double> m_ours, m_curl, m_serverForOurs, m_serverForCurl;
};

// One timed pair of uploads, each making a new file on the server: the file the one before
// left there (`oursTarget`, `curlTarget`) is removed outside the timing. CPU times noted.
template <typename Ours, typename Curl>
void runUploadPair(int round, PairedTimes &times, CpuTimes &cpu, const QString &oursTarget, Ours ours,
                   const QString &curlTarget, Curl curl)
{
    runPair(
        round, times,
        [&] {
            QFile::remove(oursTarget);
            return cpu.runOurs(ours);
        },
        [&] {
            QFile::remove(curlTarget);
            return cpu.runCurl(curl);
        });
}

} // namespace zembo
