/*
 * Keeps a widget's fractional frame in step with its pixel geometry, expresses its opacity through
 * a graphics effect, and finds the widget behind a representer through the handle that owns it.
 */
#include "BLRepresenterWidget.h"

#include <QGraphicsOpacityEffect>

#include <cmath>

namespace byteloom {

BLRepresenterWidget::BLRepresenterWidget(QWidget *parent) : QWidget(parent), m_frame(0, 0, 1, 1)
{
    setGeometry(0, 0, 1, 1);
}

void BLRepresenterWidget::setFrame(const QRectF &frame)
{
    m_frame = frame;
    // Edges are rounded, not sizes, so neighbours sharing an edge meet without a gap: left 0.4 and
    // width 10.4 give pixels 0 to 11.
    const int left = static_cast<int>(std::lround(frame.left()));
    const int top = static_cast<int>(std::lround(frame.top()));
    const int right = static_cast<int>(std::lround(frame.right()));
    const int bottom = static_cast<int>(std::lround(frame.bottom()));
    setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

qreal BLRepresenterWidget::alpha() const
{
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect()))
        return effect->opacity();
    return 1;
}

void BLRepresenterWidget::setAlpha(qreal alpha)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect());
    // A fully opaque widget gets no effect until another opacity is set.
    if (!effect) {
        if (alpha == 1)
            return;
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

BLRepresenterWidget *BLRepresenterWidget::widgetOf(BLRepresenter *representer)
{
    if (!representer)
        return nullptr;
    auto *handle = dynamic_cast<Handle *>(representer->view());
    return handle ? handle->widget() : nullptr;
}

} // namespace byteloom
