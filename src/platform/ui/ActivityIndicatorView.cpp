/*
 * A repeating timer advances a step counter modulo twelve and requests a repaint, and painting
 * works out every spoke's opacity from that step. Starting and stopping touch only the timer, so a
 * stopped indicator stays painted, frozen at its last step.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include <QPainter>

namespace zembo {

ActivityIndicatorView::ActivityIndicatorView(QWidget *parent, QColor color) : QWidget(parent), m_color(color)
{
    setAttribute(Qt::WA_TranslucentBackground);
    resize(37, 37);
    // Twelve steps of 83 ms make one turn in about a second.
    m_timer.setInterval(83);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void ActivityIndicatorView::startAnimating()
{
    m_timer.start();
    update();
}

void ActivityIndicatorView::stopAnimating()
{
    m_timer.stop();
    update();
}

void ActivityIndicatorView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0;
    const qreal inner = outer * 0.45;
    const qreal thickness = std::max<qreal>(2.0, side / 10.0);
    for (int i = 0; i < 12; ++i) {
        QColor c = m_color;
        // The spoke at the current step is brightest; the ones behind fade out.
        const int age = (m_step - i + 12) % 12;
        // Age 0 gives 1.0 and age 6 gives 0.5; ages 10 and 11 are held at 0.2 so no spoke
        // vanishes.
        c.setAlphaF(std::max(0.2, 1.0 - age / 12.0));
        QPen pen(c, thickness, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.save();
        p.rotate(i * 30.0);
        // Ending half a thickness early leaves room for the round cap: at 37 pixels the line stops
        // at 16.65 and the cap reaches 18.5.
        p.drawLine(QPointF(0, -inner), QPointF(0, -outer + thickness / 2));
        p.restore();
    }
}

} // namespace zembo
