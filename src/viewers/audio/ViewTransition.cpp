/*
 * Animates between two pictures of a widget in a child overlay. The constructor takes the first
 * picture and sets up the clock, commit() takes the second and starts it; each step of the clock
 * asks for a repaint, and paintEvent() derives the frame from the current value alone.
 */
#include "ViewTransition.h"

#include <QPainter>

namespace zembo {

ViewTransition::ViewTransition(QWidget *target, Kind kind, int durationMs, const QColor &fill)
    : QWidget(target), m_kind(kind), m_fill(fill), m_animation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    m_from = target->grab();
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(m_animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
}

ViewTransition *ViewTransition::begin(QWidget *target, Kind kind, int durationMs, const QColor &fill)
{
    if (ViewTransition *running = runningOver(target)) {
        // Deleted at once, not later, so that the next grab does not include the old overlay and
        // runningOver() no longer finds it.
        running->m_animation->stop();
        delete running;
    }
    return new ViewTransition(target, kind, durationMs, fill);
}

ViewTransition *ViewTransition::runningOver(const QWidget *target)
{
    return target ? target->findChild<ViewTransition *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ViewTransition::commit()
{
    QWidget *target = parentWidget();
    // Taken before show(), or the overlay would be in the picture itself.
    m_to = target->grab();
    setGeometry(target->rect());
    raise();
    show();
    m_animation->start();
}

void ViewTransition::paintEvent(QPaintEvent *)
{
    const double t = m_animation->currentValue().toDouble();
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The live widget underneath is already the new look, so m_to is not drawn for a fade.
    if (m_kind == Fade) {
        p.setOpacity(1.0 - t);
        p.drawPixmap(0, 0, m_from);
        return;
    }
    p.fillRect(rect(), m_fill);
    // The first half turns the old look away, the second brings the new one round.
    const double angle = 180.0 * t;
    const bool firstHalf = angle <= 90.0;
    // At t = 0.25 the old picture stands at 45 degrees; at t = 0.75 the angle 135 becomes -45 for
    // the new one, which ends at 0 and so is not mirrored.
    const double turned = (firstHalf ? angle : angle - 180.0) * (m_kind == FlipFromRight ? -1.0 : 1.0);
    const QPointF centre(width() / 2.0, height() / 2.0);
    QTransform transform;
    // Applies to points from the last call to the first: centre to the origin, turn, and back, so
    // the axis runs through the middle.
    transform.translate(centre.x(), centre.y());
    transform.rotate(turned, Qt::YAxis);
    transform.translate(-centre.x(), -centre.y());
    p.setTransform(transform);
    p.drawPixmap(0, 0, firstHalf ? m_from : m_to);
}

} // namespace zembo
