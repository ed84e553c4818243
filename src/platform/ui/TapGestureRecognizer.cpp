/*
 * Turns presses, moves and releases into a tap count, and the count into the Ended or Failed
 * state. A move can only invalidate the current press; the release of the last finger judges it
 * and either fires, fails or schedules endSequence().
 */
#include "platform/ui/TapGestureRecognizer.h"

#include "platform/ui/GestureClock.h"

#include <QLineF>

namespace zembo {

TapGestureRecognizer::TapGestureRecognizer(QWidget *view, int numberOfTapsRequired, GestureClock *clock)
    : GestureRecognizer(view, clock), m_required(numberOfTapsRequired)
{}

void TapGestureRecognizer::pointsPressed(const QList<QPointF> &points)
{
    if (points.size() != 1) {
        // A second finger makes this no tap.
        m_pressValid = false;
        return;
    }
    // Stops the timer of the previous tap, so the sequence cannot time out while the finger is
    // down.
    cancelScheduled();
    if (state() != Possible)
        GestureRecognizer::reset();
    const QPointF p = points.first();
    // A press too far away closes the old sequence and then becomes the first of a new one.
    if (m_count > 0 && QLineF(p, m_firstPoint).length() > sequenceRadius)
        endSequence();
    if (m_count == 0)
        m_firstPoint = p;
    m_pressPoint = p;
    m_pressTime = clock().nowMs();
    m_pressValid = true;
}

void TapGestureRecognizer::pointsMoved(const QList<QPointF> &points)
{
    if (m_pressValid &&
        (points.size() != 1 || QLineF(points.first(), m_pressPoint).length() > allowableMovement))
        m_pressValid = false;
}

void TapGestureRecognizer::pointsReleased(const QList<QPointF> &remaining, QPointF lastPoint)
{
    if (!remaining.isEmpty())
        return;
    const bool tap = m_pressValid && clock().nowMs() - m_pressTime <= maximumPressMs &&
                     QLineF(lastPoint, m_pressPoint).length() <= allowableMovement;
    m_pressValid = false;
    if (!tap) {
        m_count = 0;
        if (state() == Possible)
            setState(Failed);
        return;
    }
    ++m_count;
    setLocation(m_firstPoint);
    if (m_count == m_required && !hasFailureRequirements()) {
        // Nothing waits on this one: it fires now and the next tap starts a new sequence.
        m_count = 0;
        setState(Ended);
        emit recognized();
        return;
    }
    schedule(tapIntervalMs, [this] { endSequence(); });
}

void TapGestureRecognizer::endSequence()
{
    cancelScheduled();
    // With one tap required, a second tap in time makes the count 2, so the recognizer fails
    // instead of firing.
    const bool exact = m_count == m_required;
    m_count = 0;
    if (exact && hasFailureRequirements()) {
        setState(Ended);
        emit recognized();
    } else if (state() == Possible) {
        setState(Failed);
    }
}

void TapGestureRecognizer::reset()
{
    cancelScheduled();
    m_count = 0;
    m_pressValid = false;
    GestureRecognizer::reset();
}

} // namespace zembo
