#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QThreadPool;

namespace zembo {

// True when the caller runs on the application's main (GUI) thread.
bool isMainThread();

// Runs fn on the main thread. Called on the main thread it runs at once; from another
// thread it is queued, and with wait=true the caller blocks until fn has run.
void runOnMain(std::function<void()> fn, bool wait = false);

// The threads for work that may block (a tool running, a disk or the network answering).
// Qt's painting borrows threads from its global pool and waits for them, so a blocking job
// there would freeze the screen once it held every thread of that pool.
QThreadPool &backgroundPool();

// Runs fn on a thread of backgroundPool().
void runInBackground(std::function<void()> fn);

// A delayed call on the main thread that can be cancelled before it fires.
// Destroying the object cancels it.
class DelayedCall : public QObject
{
    Q_OBJECT
public:
    explicit DelayedCall(QObject *parent = nullptr);

    // (Re)starts the timer; an earlier pending call is replaced.
    void start(int milliseconds, std::function<void()> fn);
    void cancel();
    bool isPending() const;

private:
    QTimer m_timer;
    std::function<void()> m_fn;
};

// Runs fn on the main thread once the events posted before it, those of low priority
// included (the screens' updates), are handled; dropped when the context object is gone.
// Called from the main thread.
void runAfterPendingEvents(QObject *context, std::function<void()> fn);

// Fire-and-forget delayed call that is dropped when the context object is gone.
void runAfter(int milliseconds, QObject *context, std::function<void()> fn);

} // namespace zembo
