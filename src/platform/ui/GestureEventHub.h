#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace zembo {

class GestureRecognizer;

// The one event filter of a view with gesture recognizers: it gives every recognizer of the
// view the same mouse, touch and wheel events. The view takes touches; mouse events that Qt
// synthesises from touches are then skipped, so a touch counts once. Touches that begin on a
// control inside the view (a line edit, a button) are left to that control.
class GestureEventHub : public QObject
{
    Q_OBJECT
public:
    // The hub of view, made on first use (a child of view).
    static GestureEventHub *forView(QWidget *view);
    void add(GestureRecognizer *recognizer);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit GestureEventHub(QWidget *view);
    // The enabled recognizers, each told when event happened.
    QList<GestureRecognizer *> active(const QEvent *event);
    bool landsOnControl(QPointF point) const;

    QWidget *m_view;
    QList<QPointer<GestureRecognizer>> m_recognizers;
    bool m_mouseDown = false;
};

} // namespace zembo
