#include "platform/ui/LongPressGestureRecognizer.h"

#include "platform/ui/GestureClock.h"

#include <QLineF>

namespace zembo {

LongPressGestureRecognizer::LongPressGestureRecognizer(QWidget *view, GestureClock *clock)
    : GestureRecognizer(view, clock)
{}

LongPressGestureRecognizer::~LongPressGestureRecognizer()
{
    stopTimer();
}

void LongPressGestureRecognizer::stopTimer()
{
    if (m_timer) {
        clock().cancel(m_timer);
        m_timer = 0;
    }
}

void LongPressGestureRecognizer::pointsPressed(const QList<QPointF> &points)
{
    if (points.size() != 1) {
        reset();
        return;
    }
    reset();
    m_start = points.first();
    setLocation(m_start);
    m_timer = clock().callAfter(m_duration, [this] {
        m_timer = 0;
        setState(Began);
        emit recognized();
    });
}

void LongPressGestureRecognizer::pointsMoved(const QList<QPointF> &points)
{
    if (points.isEmpty())
        return;
    const QPointF p = centre(points);
    if (state() == Began || state() == Changed) {
        setLocation(p);
        setState(Changed);
    } else if (m_timer && QLineF(p, m_start).length() > allowableMovement) {
        stopTimer();
        setState(Failed);
    }
}

void LongPressGestureRecognizer::pointsReleased(const QList<QPointF> &remaining, QPointF lastPoint)
{
    if (!remaining.isEmpty())
        return;
    if (state() == Began || state() == Changed) {
        setLocation(lastPoint);
        setState(Ended);
    } else if (m_timer) {
        stopTimer();
        setState(Failed);
    }
}

void LongPressGestureRecognizer::reset()
{
    stopTimer();
    GestureRecognizer::reset();
}

} // namespace zembo
