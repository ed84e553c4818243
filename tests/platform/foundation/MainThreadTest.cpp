#include "platform/foundation/MainThread.h"
#include "platform/foundation/Assert.h"
#include "platform/foundation/Log.h"
#include "support/Guard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zembo;

namespace {

// Runs the event loop until done() holds or the guard against a hang runs out.
bool spinUntil(const std::function<bool()> &done, int limitMs = zembo::test::kGuardMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

} // namespace

TEST(MainThread, WorkersHandOverToTheMainThread)
{
    EXPECT_TRUE(isMainThread());
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> workerDone{false};
    bool blockingRanOnMain = false;
    std::thread worker([&] {
        EXPECT_FALSE(isMainThread());
        // Blocking: the worker waits until the main thread has run the call.
        runOnMain([&] { blockingRanOnMain = isMainThread(); }, true);
        EXPECT_TRUE(blockingRanOnMain);
        runOnMain([&] { ranOnMain = isMainThread(); });
        workerDone = true;
    });
    EXPECT_TRUE(spinUntil([&] { return workerDone && ranOnMain; }));
    worker.join();
    // On the main thread the call runs at once.
    bool direct = false;
    runOnMain([&] { direct = true; }, false);
    EXPECT_TRUE(direct);
}

TEST(MainThread, DelayedCallsFireOnceOrNotAtAll)
{
    int fired = 0;
    DelayedCall call;
    call.start(10, [&] { ++fired; });
    EXPECT_TRUE(call.isPending());
    EXPECT_TRUE(spinUntil([&] { return fired == 1; }));
    EXPECT_FALSE(call.isPending());

    int cancelled = 0;
    call.start(1, [&] { ++cancelled; });
    call.cancel();
    // A later call proves the loop ran past the cancelled one's time.
    call.start(20, [&] { ++fired; });
    EXPECT_TRUE(spinUntil([&] { return fired == 2; }));
    EXPECT_EQ(cancelled, 0);

    int replaced = 0;
    call.start(5, [&] { ++replaced; });
    call.start(5, [&] { replaced += 10; });
    EXPECT_TRUE(spinUntil([&] { return replaced != 0; }));
    EXPECT_EQ(replaced, 10);

    int afterGone = 0;
    {
        auto *context = new QObject;
        runAfter(1, context, [&] { ++afterGone; });
        delete context;
    }
    runAfter(20, QCoreApplication::instance(), [&] { ++fired; });
    EXPECT_TRUE(spinUntil([&] { return fired == 3; }));
    EXPECT_EQ(afterGone, 0);
}

// A call after the pending events runs behind the events of low priority posted before it
// (and behind later ones of normal priority), and not at all once its context is gone.
TEST(MainThread, CallsAfterPendingEventsWaitForTheLowPriorityOnes)
{
    QStringList order;
    // Records the custom events posted to it.
    class Recorder : public QObject
    {
    public:
        explicit Recorder(QStringList *order) : m_order(order) {}
        bool event(QEvent *event) override
        {
            if (event->type() < QEvent::User)
                return QObject::event(event);
            *m_order << QString("event %1").arg(event->type() - QEvent::User);
            return true;
        }

    private:
        QStringList *m_order;
    } recorder(&order);
    auto gone = std::make_unique<QObject>();
    QCoreApplication::postEvent(&recorder, new QEvent(QEvent::Type(QEvent::User + 1)), Qt::LowEventPriority);
    runAfterPendingEvents(gone.get(), [&] { order << "dropped"; });
    runAfterPendingEvents(&recorder, [&] { order << "call"; });
    QCoreApplication::postEvent(&recorder, new QEvent(QEvent::Type(QEvent::User + 2)));
    gone.reset();
    ASSERT_TRUE(spinUntil([&] { return order.contains("call"); }));
    EXPECT_EQ(order, QStringList({"event 2", "event 1", "call"}));
}

TEST(Log, OneLinePerEvent)
{
    testing::internal::CaptureStderr();
    ZLOG("WebDAV: XML parsing of properties failed (%s) for %s", "bad", "/dav/");
    ZLOG("already terminated\n");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "zembo: WebDAV: XML parsing of properties failed (bad) for /dav/\n"
                   "zembo: already terminated\n");
}

TEST(AssertDeathTest, StopsNamingFileLineAndExpression)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int line = __LINE__ + 1;
    EXPECT_DEATH(ZASSERT(1 + 1 == 3),
                 "assertion failed: 1 \\+ 1 == 3, file .*MainThreadTest\\.cpp, line " + std::to_string(line));
    ZASSERT(1 + 1 == 2);
}

// Qt's painting borrows threads of its global pool and waits for them: jobs that block in the
// background must leave that pool free, even when it has a single thread (a one-core machine).
TEST(MainThread, BlockingBackgroundJobsLeaveQtsOwnPoolFree)
{
    QThreadPool *global = QThreadPool::globalInstance();
    const int savedMax = global->maxThreadCount();
    global->setMaxThreadCount(1);
    QSemaphore gate;
    std::atomic<int> waiting{0};
    // Whatever fails below, the jobs end and the pool is as it was.
    const auto restore = qScopeGuard([&] {
        gate.release(3);
        backgroundPool().waitForDone();
        global->waitForDone();
        global->setMaxThreadCount(savedMax);
    });
    for (int i = 0; i < 3; ++i) {
        runInBackground([&] {
            ++waiting;
            gate.acquire();
        });
    }
    ASSERT_TRUE(spinUntil([&] { return waiting == 3; }));
    std::atomic<bool> globalRan{false};
    global->start([&] { globalRan = true; });
    EXPECT_TRUE(spinUntil([&] { return globalRan.load(); }));
}
