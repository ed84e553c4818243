/*
 * Draws a checkable button as a rounded track with a knob at one end; the button base class does
 * the toggling and reporting.
 */
#include "platform/ui/Switch.h"

#include <QPainter>

namespace zembo {

Switch::Switch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(sizeHint());
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = r.height() / 2;
    p.setPen(QPen(QColor(220, 220, 220), 1.5));
    p.setBrush(isChecked() ? QColor(76, 217, 100) : QColor(Qt::white));
    if (!isEnabled())
        p.setOpacity(0.5);
    p.drawRoundedRect(r, radius, radius);
    // At 51 x 31 the track is 49 x 29 and the knob 27 wide. It starts at x = 2 when off and at 22
    // when on, 1 in from the track's edge.
    const qreal knob = r.height() - 2;
    const qreal x = isChecked() ? r.right() - knob - 1 : r.left() + 1;
    p.setPen(QPen(QColor(200, 200, 200), 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, r.top() + 1, knob, knob));
}

} // namespace zembo
