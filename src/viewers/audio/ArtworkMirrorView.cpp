/*
 * Paints a picture fitted into a square, and the same picture upside down beneath it, in a single
 * paint pass. Setting the image or the square stores the values and asks for a repaint; the fitted
 * rectangle is worked out afresh at each paint. A slide animates a fraction of the square's side,
 * which the paint turns into a sideways shift.
 */
#include "ArtworkMirrorView.h"

#include <QPainter>

namespace zembo {

ArtworkMirrorView::ArtworkMirrorView(QWidget *parent) : QWidget(parent), m_slide(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_slide->setDuration(500);
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);
    m_slide->setStartValue(1.0);
    m_slide->setEndValue(0.0);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ArtworkMirrorView::slideIn(Side side)
{
    m_slide->stop();
    m_slide->setStartValue(side == FromRight ? 1.0 : -1.0);
    m_slide->start();
}

void ArtworkMirrorView::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void ArtworkMirrorView::setSquare(QPoint origin, int side)
{
    m_side = side;
    setGeometry(QRect(origin, QSize(side + 1, 2 * side + 1)));
    update();
}

QRectF ArtworkMirrorView::fittedRect() const
{
    if (m_image.isNull() || m_side <= 0)
        return {};
    // A 400 by 200 image in a side of 100 becomes 100 by 50, placed at (0, 25).
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(m_side, m_side), Qt::KeepAspectRatio);
    return QRectF(QPointF((m_side - fitted.width()) / 2, (m_side - fitted.height()) / 2), fitted);
}

void ArtworkMirrorView::paintEvent(QPaintEvent *)
{
    const QRectF target = fittedRect();
    if (target.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_slide->state() == QAbstractAnimation::Running)
        p.translate(m_slide->currentValue().toDouble() * m_side, 0);
    p.drawImage(target, m_image);
    // The mirror: the square flipped about its lower edge, moved 0.5 right and 0.5 down.
    p.translate(0.5, 2.0 * m_side + 0.5);
    // With the shift above, y lands at 2 * side + 0.5 - y: the square's lower edge comes to side +
    // 0.5 and its top to the very bottom.
    p.scale(1, -1);
    p.drawImage(target, m_image);
}

} // namespace zembo
