/*
 * Follows the centre of the fingers and turns its path into a drag. A press records the start,
 * moves past the hysteresis begin the drag and later ones report changes, and lifting the last
 * finger ends it, or fails it if it never began. When fingers join or leave during a drag, m_start
 * shifts along with the centre.
 */
#include "platform/ui/PanGestureRecognizer.h"

#include "platform/ui/GestureClock.h"

#include <QLineF>

namespace zembo {

PanGestureRecognizer::PanGestureRecognizer(QWidget *view, GestureClock *clock)
    : GestureRecognizer(view, clock)
{}

void PanGestureRecognizer::pointsPressed(const QList<QPointF> &points)
{
    const QPointF c = centre(points);
    if (m_down && (state() == Began || state() == Changed)) {
        // Another finger joined: keep the translation continuous.
        m_start += c - m_current;
        m_current = c;
        m_count = int(points.size());
        return;
    }
    GestureRecognizer::reset();
    m_down = true;
    m_origin = m_start = m_current = c;
    m_velocity = {};
    m_lastTime = eventTimeMs();
    m_count = int(points.size());
    setLocation(c);
}

void PanGestureRecognizer::pointsMoved(const QList<QPointF> &points)
{
    if (!m_down || points.isEmpty())
        return;
    const QPointF c = centre(points);
    if (int(points.size()) != m_count) {
        m_start += c - m_current;
        m_count = int(points.size());
    }
    const qint64 now = eventTimeMs();
    // Two events with the same time would divide by zero, so the last velocity is kept. Moving 10
    // points in 20 ms gives 500.
    if (now > m_lastTime)
        m_velocity = (c - m_current) * (1000.0 / qreal(now - m_lastTime));
    m_lastTime = now;
    m_current = c;
    setLocation(c);
    if (state() == Possible) {
        if (QLineF(m_start, c).length() > hysteresis) {
            setState(Began);
            emit recognized();
        }
    } else if (state() == Began || state() == Changed) {
        setState(Changed);
    }
}

void PanGestureRecognizer::pointsReleased(const QList<QPointF> &remaining, QPointF lastPoint)
{
    if (!m_down)
        return;
    if (!remaining.isEmpty()) {
        const QPointF c = centre(remaining);
        m_start += c - m_current;
        m_current = c;
        m_count = int(remaining.size());
        return;
    }
    m_down = false;
    if (state() == Began || state() == Changed) {
        setLocation(lastPoint);
        setState(Ended);
    } else {
        setState(Failed);
    }
}

} // namespace zembo
