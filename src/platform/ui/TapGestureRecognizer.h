#pragma once

#include "platform/ui/GestureRecognizer.h"

namespace zembo {

// One, two or three taps at about the same place. Taps of one sequence follow each other
// within tapIntervalMs; a press held longer than maximumPressMs or moved more than
// allowableMovement is no tap. Without failure requirements the recognizer fires on the
// required tap; with them (a single tap that must not fire for a double tap) it waits for
// the end of the sequence and fires only when it held exactly the required number of taps.
class TapGestureRecognizer : public GestureRecognizer
{
    Q_OBJECT
public:
    explicit TapGestureRecognizer(QWidget *view, int numberOfTapsRequired = 1, GestureClock *clock = nullptr);

    int numberOfTapsRequired() const { return m_required; }
    void setNumberOfTapsRequired(int taps) { m_required = taps; }

    static constexpr qint64 tapIntervalMs = 300;
    static constexpr qint64 maximumPressMs = 500;
    static constexpr qreal allowableMovement = 10;
    static constexpr qreal sequenceRadius = 30;

protected:
    void pointsPressed(const QList<QPointF> &points) override;
    void pointsMoved(const QList<QPointF> &points) override;
    void pointsReleased(const QList<QPointF> &remaining, QPointF lastPoint) override;
    void reset() override;

private:
    void endSequence();

    int m_required;
    int m_count = 0;
    bool m_pressValid = false;
    qint64 m_pressTime = 0;
    QPointF m_pressPoint;
    QPointF m_firstPoint;
};

} // namespace zembo
