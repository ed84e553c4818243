#include "RemoteStoreBench.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <cstdio>

namespace zembo {

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    // processEvents with a time limit ignores WaitForMoreEvents and would spin a core beside
    // the store's worker; the plain form sleeps until an event, and the tick wakes it for
    // the deadline.
    QTimer tick;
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
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.setStandardOutputFile(QProcess::nullDevice());
    curl.start("curl", arguments);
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
    curl.start("curl", QStringList{"-w", "%{stderr}%{time_pretransfer} %{time_total}\n"} + arguments);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        return {};
    CurlTimes times;
    times.total = timer.nsecsElapsed() / 1e6;
    const QList<QByteArray> phases = curl.readAllStandardError().trimmed().split(' ');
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

} // namespace zembo
