#include "RemoteStoreBench.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

namespace zembo {

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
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

void report(const char *what, double ours, double curl)
{
    std::printf("%-34s store %9.1f ms   curl %9.1f ms   ratio %.2f\n", what, ours, curl,
                curl > 0 ? ours / curl : 0.0);
}

} // namespace zembo
