/*
 * Filters the events of one view and turns them into press, move, release, cancel and wheel calls
 * on its enabled recognizers, in the order they were added. Mouse events count only while the left
 * button is down and are still passed on to the view; touches are taken unless they begin on a
 * control. active() prepares each round of calls by dropping destroyed recognizers and stamping
 * the enabled ones with the event's time.
 */
#include "platform/ui/GestureEventHub.h"

#include "platform/ui/GestureRecognizer.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>

namespace zembo {

GestureEventHub::GestureEventHub(QWidget *view) : QObject(view), m_view(view)
{
    setObjectName(QStringLiteral("GestureEventHub"));
    view->setAttribute(Qt::WA_AcceptTouchEvents);
    view->installEventFilter(this);
}

GestureEventHub *GestureEventHub::forView(QWidget *view)
{
    // The hub is a direct child of its view, so looking there finds the one made earlier and no
    // second filter gets installed.
    if (auto *hub = view->findChild<GestureEventHub *>(QString(), Qt::FindDirectChildrenOnly))
        return hub;
    return new GestureEventHub(view);
}

void GestureEventHub::add(GestureRecognizer *recognizer)
{
    m_recognizers << recognizer;
}

bool GestureEventHub::landsOnControl(QPointF point) const
{
    // Walks from the deepest child up to the view, so a touch on a plain label inside a button
    // still finds the button. A disabled widget is passed over, but its parents are still checked.
    for (QWidget *w = m_view->childAt(point.toPoint()); w && w != m_view; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_TransparentForMouseEvents) || !w->isEnabled())
            continue;
        // StrongFocus and WheelFocus include the ClickFocus bit, so they count too.
        if ((w->focusPolicy() & Qt::ClickFocus) || qobject_cast<QAbstractButton *>(w) ||
            qobject_cast<QAbstractSlider *>(w))
            return true;
    }
    return false;
}

QList<GestureRecognizer *> GestureEventHub::active(const QEvent *event)
{
    QList<GestureRecognizer *> list;
    // Cleared pointers must go first, since the loop below dereferences each entry unchecked.
    m_recognizers.removeAll(nullptr);
    const quint64 timestamp =
        event->isInputEvent() ? static_cast<const QInputEvent *>(event)->timestamp() : 0;
    for (const QPointer<GestureRecognizer> &r : std::as_const(m_recognizers))
        if (r->isEnabled()) {
            r->m_eventTimestamp = timestamp;
            list << r.data();
        }
    return list;
}

bool GestureEventHub::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        const bool fromTouch =
            me->pointingDevice() && me->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen;
        if (fromTouch)
            return false;
        const QPointF p = me->position();
        if (event->type() == QEvent::MouseMove) {
            if (m_mouseDown)
                for (GestureRecognizer *r : active(event))
                    r->pointsMoved({p});
        } else if (event->type() == QEvent::MouseButtonRelease) {
            if (me->button() == Qt::LeftButton && m_mouseDown) {
                m_mouseDown = false;
                for (GestureRecognizer *r : active(event))
                    r->pointsReleased({}, p);
            }
        } else if (me->button() == Qt::LeftButton) {
            // A double-click event stands for the second press of a double tap when no press
            // came with it.
            if (event->type() == QEvent::MouseButtonDblClick && m_mouseDown)
                return false;
            m_mouseDown = true;
            for (GestureRecognizer *r : active(event))
                r->pointsPressed({p});
        }
        return false;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto *te = static_cast<QTouchEvent *>(event);
        if (event->type() == QEvent::TouchBegin && !te->points().isEmpty() &&
            landsOnControl(te->points().first().position())) {
            // A touch on a line edit or button inside the view is that control's: left
            // unaccepted, Qt turns it into mouse events for the control.
            event->ignore();
            return true;
        }
        QList<QPointF> remaining;
        QPointF last;
        bool pressed = false;
        bool released = false;
        // Sorts the points into those still down and those lifted. If finger A lifts in the same
        // event in which B lands, the recognizers get pointsPressed({B}) and then
        // pointsReleased({B}, A); when a lone finger lifts, they get pointsReleased({}, last).
        for (const QEventPoint &pt : te->points()) {
            if (pt.state() == QEventPoint::Released) {
                released = true;
                last = pt.position();
            } else {
                remaining << pt.position();
                if (pt.state() == QEventPoint::Pressed)
                    pressed = true;
            }
        }
        for (GestureRecognizer *r : active(event)) {
            if (pressed)
                r->pointsPressed(remaining);
            if (released)
                r->pointsReleased(remaining, last);
            // A move is reported only when no finger landed or lifted, since those calls already
            // carry the new positions.
            if (!pressed && !released)
                r->pointsMoved(remaining);
        }
        // Taken, so that the rest of this touch keeps coming to the view.
        event->accept();
        return true;
    }
    case QEvent::TouchCancel:
        m_mouseDown = false;
        for (GestureRecognizer *r : active(event))
            r->pointsCancelled();
        event->accept();
        return true;
    case QEvent::Wheel: {
        bool taken = false;
        // wheel() stands before the || so that every enabled recognizer sees the event even after
        // one has taken it.
        for (GestureRecognizer *r : active(event))
            taken = r->wheel(static_cast<QWheelEvent *>(event)) || taken;
        return taken;
    }
    default:
        return false;
    }
}

} // namespace zembo
