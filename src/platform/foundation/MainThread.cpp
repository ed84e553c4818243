#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace zembo {

bool isMainThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnMain(std::function<void()> fn, bool wait)
{
    auto *app = QCoreApplication::instance();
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
        auto fn = std::move(m_fn);
        m_fn = nullptr;
        if (fn)
            fn();
    });
}

void DelayedCall::start(int milliseconds, std::function<void()> fn)
{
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

void runAfter(int milliseconds, QObject *context, std::function<void()> fn)
{
    QTimer::singleShot(milliseconds, context, std::move(fn));
}

} // namespace zembo
