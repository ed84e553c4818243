/*
 * Serves the engine's main-thread needs from the Qt event loop: queued calls, repeating timers and
 * a wait that keeps events running. The wait sleeps between events, so a thread that makes its
 * condition true must also cause an event or call wake().
 */
#include "BLQtMainThreadDispatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace byteloom {

namespace {
class QtTimer final : public BLMainThreadDispatcher::Timer
{
public:
    QtTimer(double intervalSeconds, std::function<void()> fn)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        // Rounded to whole milliseconds: 0.25 s gives 250, while anything under half a millisecond
        // gives 0, which fires on every pass of the event loop.
        m_timer.setInterval(static_cast<int>(std::lround(intervalSeconds * 1000.0)));
        QObject::connect(&m_timer, &QTimer::timeout, std::move(fn));
        m_timer.start();
    }

private:
    QTimer m_timer;
};
} // namespace

bool BLQtMainThreadDispatcher::isMainThread() const
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void BLQtMainThreadDispatcher::postToMainThread(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

std::unique_ptr<BLMainThreadDispatcher::Timer>
BLQtMainThreadDispatcher::startRepeatingTimer(double intervalSeconds, std::function<void()> fn)
{
    return std::make_unique<QtTimer>(intervalSeconds, std::move(fn));
}

void BLQtMainThreadDispatcher::runUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    // The condition is tested before the first wait, so one that already holds returns without
    // processing events.
    while (!done())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

void BLQtMainThreadDispatcher::wake()
{
    if (QCoreApplication::instance()) {
        if (QAbstractEventDispatcher *dispatcher = QCoreApplication::instance()->thread()->eventDispatcher())
            dispatcher->wakeUp();
    }
}

void BLQtMainThreadDispatcher::install()
{
    setShared(std::make_shared<BLQtMainThreadDispatcher>());
}

} // namespace byteloom
