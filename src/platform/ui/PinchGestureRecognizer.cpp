/*
 * Recognizes a zoom from two fingers or from the wheel with Control held. Fingers set the scale as
 * their distance divided by the starting distance, while wheel steps multiply it. Both report
 * through the same states, but a wheel zoom has no release, so a timer ends it.
 */
#include "platform/ui/PinchGestureRecognizer.h"

#include "platform/ui/GestureClock.h"

#include <QLineF>
#include <QWheelEvent>

#include <cmath>

namespace zembo {

PinchGestureRecognizer::PinchGestureRecognizer(QWidget *view, GestureClock *clock)
    : GestureRecognizer(view, clock)
{}

PinchGestureRecognizer::~PinchGestureRecognizer()
{
    // The pending call captures this and must not outlive it.
    if (m_wheelTimer)
        clock().cancel(m_wheelTimer);
}

void PinchGestureRecognizer::pointsPressed(const QList<QPointF> &points)
{
    if (points.size() == 2 && state() != Began && state() != Changed) {
        GestureRecognizer::reset();
        m_startDistance = QLineF(points[0], points[1]).length();
        m_scale = 1;
        setLocation(centre(points));
    }
}

void PinchGestureRecognizer::pointsMoved(const QList<QPointF> &points)
{
    if (points.size() != 2 || m_startDistance <= 0)
        return;
    m_scale = QLineF(points[0], points[1]).length() / m_startDistance;
    setLocation(centre(points));
    if (state() == Possible) {
        // Fingers that start 100 apart begin the pinch at 103, but not at 101.
        if (std::abs(m_scale - 1) > 0.02) {
            setState(Began);
            emit recognized();
        }
    } else if (state() == Began || state() == Changed) {
        setState(Changed);
    }
}

void PinchGestureRecognizer::pointsReleased(const QList<QPointF> &remaining, QPointF)
{
    if (remaining.size() >= 2)
        return;
    // Zero makes pointsMoved() ignore moves until two fingers are pressed anew.
    m_startDistance = 0;
    if (state() == Began || state() == Changed)
        setState(Ended);
}

bool PinchGestureRecognizer::wheel(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier))
        return false;
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return true;
    // Each step restarts the wait, so the zoom ends wheelEndMs after the last one.
    if (m_wheelTimer)
        clock().cancel(m_wheelTimer);
    setLocation(event->position());
    // A delta of 120 applies wheelStepScale once, 240 twice, and -120 divides by it.
    const qreal factor = std::pow(wheelStepScale, delta / 120.0);
    if (state() == Began || state() == Changed) {
        m_scale *= factor;
        setState(Changed);
    } else {
        GestureRecognizer::reset();
        m_scale = factor;
        setState(Began);
        emit recognized();
    }
    m_wheelTimer = clock().callAfter(wheelEndMs, [this] {
        // The call has run, so its id must not be cancelled later.
        m_wheelTimer = 0;
        endWheel();
    });
    return true;
}

void PinchGestureRecognizer::endWheel()
{
    if (state() == Began || state() == Changed)
        setState(Ended);
}

} // namespace zembo
