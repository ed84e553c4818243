/*
 * Holds what gesture recognizers share: joining the view's hub, keeping the state, and one delayed
 * step run through the clock. A subclass gets its points from the hub's calls and moves through
 * the states with setState(), while reset() returns to Possible without a signal.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/GestureClock.h"
#include "platform/ui/GestureEventHub.h"

#include <QWidget>

namespace zembo {

GestureRecognizer::GestureRecognizer(QWidget *view, GestureClock *clock)
    : QObject(view), m_view(view), m_clock(clock ? clock : &GestureClock::system())
{
    if (view)
        GestureEventHub::forView(view)->add(this);
}

GestureRecognizer::~GestureRecognizer()
{
    cancelScheduled();
}

void GestureRecognizer::schedule(qint64 ms, std::function<void()> fn)
{
    cancelScheduled();
    m_timer = m_clock->callAfter(ms, [this, fn = std::move(fn)] {
        // Zeroed before fn runs, so that isScheduled() is false inside it and fn can schedule a
        // new step that stays recorded.
        m_timer = 0;
        fn();
    });
}

void GestureRecognizer::cancelScheduled()
{
    if (m_timer) {
        m_clock->cancel(m_timer);
        m_timer = 0;
    }
}

void GestureRecognizer::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    if (!enabled) {
        // Listeners hear of a cancel only if the gesture had begun; reset() is virtual, so a
        // subclass can drop its own sequence too.
        if (m_state == Began || m_state == Changed)
            setState(Cancelled);
        reset();
    }
}

void GestureRecognizer::requireGestureRecognizerToFail(GestureRecognizer *other)
{
    if (other && other != this)
        m_mustFail << other;
}

void GestureRecognizer::setState(State state)
{
    m_state = state;
    emit stateChanged(state);
}

void GestureRecognizer::reset()
{
    m_state = Possible;
}

bool GestureRecognizer::wheel(QWheelEvent *)
{
    return false;
}

QPointF GestureRecognizer::centre(const QList<QPointF> &points)
{
    if (points.isEmpty())
        return {};
    QPointF sum;
    for (const QPointF &p : points)
        sum += p;
    return sum / qreal(points.size());
}

qint64 GestureRecognizer::eventTimeMs() const
{
    return m_clock->eventTimeMs(m_eventTimestamp);
}

} // namespace zembo
