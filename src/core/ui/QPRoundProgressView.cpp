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
    m_nextFrame.setSingleShot(true);
    m_nextFrame.setInterval(kFrameMs);
    // The end of a frame after a repaint: a change held back meanwhile is drawn now, and
    // starts the next frame.
    connect(&m_nextFrame, &QTimer::timeout, this, [this] {
        if (std::exchange(m_heldBack, false)) {
            update();
            m_nextFrame.start();
        }
    });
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
    if (spanOf(m_progress) != spanOf(previous))
        repaintSoon();
}

void QPRoundProgressView::repaintSoon()
{
    if (m_nextFrame.isActive()) {
        m_heldBack = true; // drawn, at its latest, when the frame ends
        return;
    }
    update();
    m_nextFrame.start();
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
