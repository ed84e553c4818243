/*
 * Recognizes a long press with one delayed step: pressing schedules it, and moving too far or
 * lifting early cancels it and ends in Failed. Once it has run, moves and the final lift report
 * Changed and Ended.
 */
#include "platform/ui/LongPressGestureRecognizer.h"

#include "platform/ui/GestureClock.h"

#include <QLineF>

namespace zembo {

LongPressGestureRecognizer::LongPressGestureRecognizer(QWidget *view, GestureClock *clock)
    : GestureRecognizer(view, clock)
{}

void LongPressGestureRecognizer::pointsPressed(const QList<QPointF> &points)
{
    // A second finger drops the gesture, even one that has begun, back to Possible.
    if (points.size() != 1) {
        reset();
        return;
    }
    reset();
    m_start = points.first();
    setLocation(m_start);
    schedule(m_duration, [this] {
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
    } else if (isScheduled() && QLineF(p, m_start).length() > allowableMovement) {
        // Distance is measured from the first press: an offset of (6, 8) is exactly 10 and still
        // allowed, (7, 8) fails.
        cancelScheduled();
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
    } else if (isScheduled()) {
        cancelScheduled();
        setState(Failed);
    }
}

void LongPressGestureRecognizer::reset()
{
    cancelScheduled();
    GestureRecognizer::reset();
}

} // namespace zembo
