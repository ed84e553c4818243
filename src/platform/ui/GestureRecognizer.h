#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>

#include <QWidget>

class QWheelEvent;

namespace zembo {

class GestureClock;

// Turns the mouse and touch events of one widget into a gesture. Mouse events and touch
// points reach the same hooks (through the view's GestureEventHub), so every gesture works
// by touch and by mouse.
class GestureRecognizer : public QObject
{
    Q_OBJECT
public:
    enum State { Possible, Began, Changed, Ended, Cancelled, Failed };
    Q_ENUM(State)

    // Watches view; clock is the time source (the system clock when null).
    explicit GestureRecognizer(QWidget *view, GestureClock *clock = nullptr);
    ~GestureRecognizer() override;

    QWidget *view() const { return m_view; }
    State state() const { return m_state; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // Where the gesture is (view coordinates): the centre of its touches.
    QPointF location() const { return m_location; }
    // Waits for the end of the tap sequence before recognizing, so that a single tap does
    // not fire on the first tap of a double tap.
    void requireGestureRecognizerToFail(GestureRecognizer *other);

signals:
    void stateChanged(zembo::GestureRecognizer::State state);
    // Discrete gestures (taps) once recognized; continuous ones when they begin.
    void recognized();

protected:
    friend class GestureEventHub;

    // Active points in view coordinates after the change.
    virtual void pointsPressed(const QList<QPointF> &points) = 0;
    virtual void pointsMoved(const QList<QPointF> &points) = 0;
    virtual void pointsReleased(const QList<QPointF> &remaining, QPointF lastPoint) = 0;
    virtual void pointsCancelled() { reset(); }
    virtual bool wheel(QWheelEvent *event);
    // Back to Possible, dropping any sequence in progress.
    virtual void reset();

    void setState(State state);
    void setLocation(QPointF p) { m_location = p; }
    GestureClock &clock() const { return *m_clock; }
    // When the input event being handled happened (see GestureClock::eventTimeMs).
    qint64 eventTimeMs() const;
    // One pending delayed step per recognizer: scheduling replaces the pending one, and it
    // is cancelled when the recognizer goes.
    void schedule(qint64 ms, std::function<void()> fn);
    void cancelScheduled();
    bool isScheduled() const { return m_timer != 0; }
    bool hasFailureRequirements() const { return !m_mustFail.isEmpty(); }
    static QPointF centre(const QList<QPointF> &points);

private:
    QPointer<QWidget> m_view;
    GestureClock *m_clock;
    State m_state = Possible;
    bool m_enabled = true;
    QPointF m_location;
    QList<QPointer<GestureRecognizer>> m_mustFail;
    int m_timer = 0;
    quint64 m_eventTimestamp = 0; // set by the hub before each hook
};

} // namespace zembo
