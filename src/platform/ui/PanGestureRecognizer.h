#pragma once

#include "platform/ui/GestureRecognizer.h"

namespace zembo {

// A drag of one or more fingers (or the mouse) that begins once it has moved more than
// `hysteresis` points; translation() is measured from the press, velocity() in points per
// second over the last move.
class PanGestureRecognizer : public GestureRecognizer
{
    Q_OBJECT
public:
    explicit PanGestureRecognizer(QWidget *view, GestureClock *clock = nullptr);

    QPointF translation() const { return m_current - m_start; }
    // Where the touch went down.
    QPointF startLocation() const { return m_origin; }
    QPointF velocity() const { return m_velocity; }
    static constexpr qreal hysteresis = 10;

protected:
    void pointsPressed(const QList<QPointF> &points) override;
    void pointsMoved(const QList<QPointF> &points) override;
    void pointsReleased(const QList<QPointF> &remaining, QPointF lastPoint) override;

private:
    bool m_down = false;
    QPointF m_origin;
    QPointF m_start;
    QPointF m_current;
    QPointF m_velocity;
    qint64 m_lastTime = 0;
    int m_count = 0;
};

} // namespace zembo
