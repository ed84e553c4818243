#include "SelectionMagnifyingGlass.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

namespace byteloom {

namespace {
// The mask's offset below the loupe image's top, as the glass is drawn.
constexpr qreal kMaskOffset = 17;
} // namespace

SelectionMagnifyingGlass::SelectionMagnifyingGlass(QWidget *parent)
    : SelectionMagnifyingGlass(QRect(0, 0, kWidth, kHeight), parent)
{}

SelectionMagnifyingGlass::SelectionMagnifyingGlass(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(frame);
}

void SelectionMagnifyingGlass::setTouchPoint(QPointF point)
{
    m_touchPoint = point;
    const QPointF centre = point + m_touchPointOffset;
    move(QPoint(qRound(centre.x() - width() / 2.0), qRound(centre.y() - height() / 2.0)));
    update();
}

QTransform SelectionMagnifyingGlass::contentTransform() const
{
    // The glass is drawn in a flipped context; in the view's own coordinates that comes to: move by
    // (w/2 - offset.x, h/2 + 17 - H), scale by the magnification, then move by (-P.x, s - P.y),
    // with the flip of the context and of the scale cancelling out.
    QPointF p;
    if (m_viewToMagnify && parentWidget())
        p = m_viewToMagnify->mapFrom(parentWidget(), m_touchPoint.toPoint());
    const qreal s = m_scaleAtTouchPoint ? 0 : height() / 2.0;
    QTransform transform;
    transform.translate(width() / 2.0 - m_touchPointOffset.x(), height() / 2.0 - kMaskOffset);
    transform.scale(m_scale, m_scale);
    transform.translate(-p.x(), s - p.y());
    return transform;
}

void SelectionMagnifyingGlass::paintEvent(QPaintEvent *)
{
    if (m_rendering)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF glass(1.5, 1.5, width() - 3, height() - 3);
    QPainterPath path;
    path.addRoundedRect(glass, 10, 10);
    // The loupe: a light body,
    painter.fillPath(path, QColor(250, 250, 250));
    // the magnified content, clipped to the glass,
    if (m_viewToMagnify) {
        painter.save();
        painter.setClipPath(path);
        painter.setTransform(contentTransform(), true);
        m_rendering = true;
        m_viewToMagnify->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        m_rendering = false;
        painter.restore();
    }
    // and the glass's rim and highlight.
    painter.setPen(QPen(QColor(110, 110, 110), 2));
    painter.drawPath(path);
    QLinearGradient highlight(0, 0, 0, height() / 2.0);
    highlight.setColorAt(0, QColor(255, 255, 255, 110));
    highlight.setColorAt(1, QColor(255, 255, 255, 0));
    QPainterPath top;
    top.addRoundedRect(QRectF(3, 3, width() - 6, height() / 2.0 - 3), 8, 8);
    painter.fillPath(top, highlight);
}

} // namespace byteloom
