/*
 * Implements the real gesture clock with an elapsed timer and one QTimer per pending call.
 * callAfter() files each timer under a new id, and whichever comes first, firing or cancel(),
 * takes it out of m_timers.
 */
#include "platform/ui/GestureClock.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

namespace zembo {

namespace {

class SystemGestureClock : public GestureClock
{
public:
    SystemGestureClock() { m_elapsed.start(); }
    qint64 nowMs() const override { return m_elapsed.elapsed(); }
    qint64 eventTimeMs(quint64 timestamp) const override { return timestamp ? qint64(timestamp) : nowMs(); }
    int callAfter(qint64 ms, std::function<void()> fn) override
    {
        // Ids start at 1, so callers can use 0 for no timer.
        const int id = ++m_nextId;
        auto *timer = new QTimer(&m_owner);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, &m_owner, [this, id, timer, fn = std::move(fn)] {
            // Removed before fn runs, so cancelling this id from inside fn finds nothing;
            // deleteLater() is needed because the timer is still emitting.
            m_timers.remove(id);
            timer->deleteLater();
            fn();
        });
        m_timers.insert(id, timer);
        timer->start(int(ms));
        return id;
    }
    void cancel(int id) override
    {
        if (QTimer *t = m_timers.take(id)) {
            t->stop();
            t->deleteLater();
        }
    }

private:
    QElapsedTimer m_elapsed;
    QObject m_owner;
    QHash<int, QTimer *> m_timers;
    int m_nextId = 0;
};

} // namespace

GestureClock::~GestureClock() = default;

GestureClock &GestureClock::system()
{
    static SystemGestureClock *clock = new SystemGestureClock; // lives for the whole run
    return *clock;
}

} // namespace zembo
