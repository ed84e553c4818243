/*
 * Carries callables to another thread or a later moment, mostly through Qt's event loop.
 * runOnMain() targets the application's thread, runInBackground() one shared pool, and DelayedCall
 * holds a single replaceable timed call. runAfterPendingEvents() wraps its callable in an event
 * that CallReceiver unpacks, so it runs only once the loop delivers that event.
 */
#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace zembo {

namespace {

// A call posted to the receiver below.
class CallEvent : public QEvent
{
public:
    CallEvent(QObject *context, std::function<void()> fn)
        : QEvent(eventType()), context(context), fn(std::move(fn))
    {}

    static Type eventType()
    {
        static const int type = registerEventType();
        return Type(type);
    }

    // Becomes null when the context is destroyed, and the receiver then drops the call.
    QPointer<QObject> context;
    std::function<void()> fn;
};

class CallReceiver : public QObject
{
public:
    using QObject::QObject;

    bool event(QEvent *event) override
    {
        if (event->type() != CallEvent::eventType())
            return QObject::event(event);
        auto *call = static_cast<CallEvent *>(event);
        if (call->context)
            call->fn();
        return true;
    }
};

} // namespace

bool isMainThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnMain(std::function<void()> fn, bool wait)
{
    auto *app = QCoreApplication::instance();
    // Running directly on the main thread also avoids a deadlock: a blocking queued call to the
    // current thread would wait for itself.
    if (!app || isMainThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

QThreadPool &backgroundPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        // Most of its jobs wait rather than compute: more of them than cores may run at once.
        p->setMaxThreadCount(std::max(8, 2 * QThread::idealThreadCount()));
        // Jobs still running when the program ends finish before the application and the
        // static objects they use go away.
        qAddPostRoutine([] {
            // Drops jobs that are queued but not started, so only running ones are waited for.
            pool->clear();
            pool->waitForDone();
        });
        return p;
    }();
    return *pool;
}

void runInBackground(std::function<void()> fn)
{
    backgroundPool().start(std::move(fn));
}

DelayedCall::DelayedCall(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Moved out before the call, so a callable that calls start() again does not have its new
        // function cleared.
        auto fn = std::move(m_fn);
        m_fn = nullptr;
        if (fn)
            fn();
    });
}

void DelayedCall::start(int milliseconds, std::function<void()> fn)
{
    // A second start() replaces the pending function and restarts the timer, so only the latest
    // one runs.
    m_fn = std::move(fn);
    m_timer.start(milliseconds);
}

void DelayedCall::cancel()
{
    m_timer.stop();
    m_fn = nullptr;
}

bool DelayedCall::isPending() const
{
    return m_timer.isActive();
}

void runAfterPendingEvents(QObject *context, std::function<void()> fn)
{
    // Lives as long as the application.
    static QPointer<CallReceiver> receiver;
    // The application owns the receiver; the guarded pointer turns null with it, so a later
    // application gets a new one.
    if (!receiver)
        receiver = new CallReceiver(QCoreApplication::instance());
    // Low priority places the event behind those of normal priority already queued; the queue
    // takes ownership of it.
    QCoreApplication::postEvent(receiver, new CallEvent(context, std::move(fn)), Qt::LowEventPriority);
}

void runAfter(int milliseconds, QObject *context, std::function<void()> fn)
{
    QTimer::singleShot(milliseconds, context, std::move(fn));
}

} // namespace zembo
