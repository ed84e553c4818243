#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QThread>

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
