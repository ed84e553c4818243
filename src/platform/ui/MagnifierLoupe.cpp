/*
 * Draws a round magnified picture of a view around a touch point given in the parent's
 * coordinates. setTouchPoint() centres the loupe kOffset above the point and asks for a repaint;
 * paintEvent() then renders the small square around the point into a pixmap and stretches it over
 * the circle.
 */
#include "platform/ui/MagnifierLoupe.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zembo {

MagnifierLoupe::MagnifierLoupe(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(kDiameter, kDiameter);
}

void MagnifierLoupe::setTouchPoint(QPointF point)
{
    m_touchPoint = point;
    move(QPoint(int(point.x()) - kDiameter / 2, int(point.y()) - kOffset - kDiameter / 2));
    update();
}

void MagnifierLoupe::paintEvent(QPaintEvent *)
{
    // Rendering the magnified view may draw this loupe again when it lies inside it.
    if (m_rendering)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 so that the 2-wide outline, half of it outside the circle, stays within the
    // widget.
    const QRectF circle(1, 1, kDiameter - 2, kDiameter - 2);
    QPainterPath path;
    path.addEllipse(circle);
    painter.fillPath(path, Qt::white);
    if (m_viewToMagnify && parentWidget()) {
        const QPointF inView = m_viewToMagnify->mapFrom(parentWidget(), m_touchPoint.toPoint());
        // A diameter of 120 at scale 1.5 would give int(80) + 2 = 82 pixels to a side.
        const int side = int(kDiameter / m_scale) + 2;
        const QRect source(int(inView.x()) - side / 2, int(inView.y()) - side / 2, side, side);
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::white);
        m_rendering = true;
        m_viewToMagnify->render(&pixmap, QPoint(), QRegion(source), QWidget::DrawChildren);
        m_rendering = false;
        painter.save();
        painter.setClipPath(path);
        painter.drawPixmap(circle, pixmap, QRectF(0, 0, side, side));
        painter.restore();
    }
    painter.setPen(QPen(QColor(120, 120, 120), 2));
    painter.drawEllipse(circle);
}

} // namespace zembo
