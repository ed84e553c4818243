#include "core/ui/QPRoundProgressView.h"

#include <QPainter>

#include <algorithm>
#include <utility>

namespace zembo {

QPRoundProgressView::QPRoundProgressView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    resize(37, 37);
}

namespace {

// The pie's span in Qt's sixteenths of a degree.
int spanOf(float progress)
{
    return int(progress * 360 * 16);
}

} // namespace

void QPRoundProgressView::setProgress(float progress)
{
    const float previous = std::exchange(m_progress, std::clamp(progress, 0.0f, 1.0f));
    // Drawn again only when the pie changes: a transfer reports far more often than that (a
    // repaint of this translucent view repaints what lies under it too).
    if (spanOf(m_progress) != spanOf(previous))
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
    p.drawPie(circle, 90 * 16, -spanOf(m_progress));
}

} // namespace zembo
