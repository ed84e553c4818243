#pragma once

#include "platform/ui/GestureRecognizer.h"

namespace zembo {

// A press held still for minimumPressDurationMs (0.5 s): Began then, Changed while the
// finger moves, Ended when it lifts.
class LongPressGestureRecognizer : public GestureRecognizer
{
    Q_OBJECT
public:
    explicit LongPressGestureRecognizer(QWidget *view, GestureClock *clock = nullptr);

    qint64 minimumPressDurationMs() const { return m_duration; }
    void setMinimumPressDurationMs(qint64 ms) { m_duration = ms; }
    static constexpr qreal allowableMovement = 10;

protected:
    void pointsPressed(const QList<QPointF> &points) override;
    void pointsMoved(const QList<QPointF> &points) override;
    void pointsReleased(const QList<QPointF> &remaining, QPointF lastPoint) override;
    void reset() override;

private:
    qint64 m_duration = 500;
    QPointF m_start;
};

} // namespace zembo
