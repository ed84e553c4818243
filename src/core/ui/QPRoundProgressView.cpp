#include "core/ui/QPRoundProgressView.h"

#include <QPainter>

#include <algorithm>

namespace zembo {

QPRoundProgressView::QPRoundProgressView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    resize(37, 37);
}

void QPRoundProgressView::setProgress(float progress)
{
    m_progress = std::clamp(progress, 0.0f, 1.0f);
    update();
}

void QPRoundProgressView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(QColor(255, 255, 255, 255), 2));
    p.setBrush(QColor(255, 255, 255, 26));
    p.drawEllipse(circle);
    // The pie starts at the top and runs clockwise (negative span in Qt's angles).
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPie(circle, 90 * 16, -int(m_progress * 360 * 16));
}

} // namespace zembo
