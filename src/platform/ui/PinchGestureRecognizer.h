#pragma once

#include "platform/ui/GestureRecognizer.h"

namespace zembo {

// Two fingers moving apart or together: scale() is the distance between them relative to
// the start. With a mouse, Ctrl+wheel pinches: each notch of 120 scales by 1.1, and the
// gesture ends wheelEndMs after the last notch.
class PinchGestureRecognizer : public GestureRecognizer
{
    Q_OBJECT
public:
    explicit PinchGestureRecognizer(QWidget *view, GestureClock *clock = nullptr);
    ~PinchGestureRecognizer() override;

    qreal scale() const { return m_scale; }
    static constexpr qint64 wheelEndMs = 300;
    static constexpr qreal wheelStepScale = 1.1;

protected:
    void pointsPressed(const QList<QPointF> &points) override;
    void pointsMoved(const QList<QPointF> &points) override;
    void pointsReleased(const QList<QPointF> &remaining, QPointF lastPoint) override;
    bool wheel(QWheelEvent *event) override;

private:
    void endWheel();

    qreal m_startDistance = 0;
    qreal m_scale = 1;
    int m_wheelTimer = 0;
};

} // namespace zembo
