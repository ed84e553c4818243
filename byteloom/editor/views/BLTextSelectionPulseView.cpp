/*
 * Paints the pulse colour across the whole widget at the current alpha, then scales the image, if
 * there is one, over that fill.
 */
#include "BLTextSelectionPulseView.h"

#include <QPainter>

namespace byteloom {

BLTextSelectionPulseView::BLTextSelectionPulseView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BLTextSelectionPulseView::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void BLTextSelectionPulseView::setPulseAlpha(double alpha)
{
    m_alpha = alpha;
    update();
}

void BLTextSelectionPulseView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(m_alpha);
    painter.fillRect(rect(), pulseColor());
    if (!m_image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // At full opacity, Source mode lets the image's transparent pixels replace the fill
        // instead of showing it.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(rect(), m_image);
    }
}

} // namespace byteloom
