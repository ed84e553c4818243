/*
 * The widget that hosts the arranged views and fills the background behind them. It passes size
 * changes to the representer's performLayout and pinches to the controller. m_rep is null once the
 * representer is gone, so each use checks it.
 */
#include "BLLayoutRepresenterView.h"

#include "BLController.h"
#include "BLLayoutRepresenter.h"
#include "BLViewTimer.h"

#include "platform/ui/PinchGestureRecognizer.h"

#include <QPainter>
#include <QResizeEvent>

namespace byteloom {

BLLayoutRepresenterView::BLLayoutRepresenterView(const QRectF &frame)
{
    setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    BLRepresenterWidget::setFrame(frame);
}

BLLayoutRepresenterView::~BLLayoutRepresenterView()
{
    // The representers own their views: hand them back before Qt deletes the children.
    for (auto *widget : findChildren<BLRepresenterWidget *>(Qt::FindDirectChildrenOnly))
        widget->setParent(nullptr);
}

void BLLayoutRepresenterView::setLayoutRepresenter(BLLayoutRepresenter *representer)
{
    m_rep = representer;
    // Replacing the recognizer on every call keeps repeated calls, as from _setController, from
    // stacking up connections.
    delete m_pinchRecognizer.data();
    if (representer && representer->controller()) {
        m_pinchRecognizer = new zembo::PinchGestureRecognizer(this, &BLViewTimer::clock());
        connect(m_pinchRecognizer, &zembo::GestureRecognizer::stateChanged, this,
                &BLLayoutRepresenterView::handlePinch);
    }
}

void BLLayoutRepresenterView::handlePinch(zembo::GestureRecognizer::State state)
{
    if (!m_rep || !m_rep->controller() || !m_pinchRecognizer)
        return;
    if (state == zembo::GestureRecognizer::Began || state == zembo::GestureRecognizer::Changed ||
        state == zembo::GestureRecognizer::Ended)
        m_rep->controller()->handlePinchGesture(static_cast<float>(m_pinchRecognizer->scale()));
}

void BLLayoutRepresenterView::setFrame(const QRectF &frame)
{
    // Compared before the base call takes over the new frame. A pure move needs no layout, since
    // children are placed relative to this view.
    const bool resized = frame.size() != m_frame.size();
    BLRepresenterWidget::setFrame(frame);
    if (resized && m_rep)
        m_rep->performLayout();
}

// When the rounded m_frame already matches, as 100.4 by 50 does for 100 by 50, the fractional
// frame is kept and no layout runs from here.
void BLLayoutRepresenterView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Resized by Qt (a top-level window, a parent's layout): take the new size as the frame.
    if (event->size() != m_frame.size().toSize()) {
        m_frame = QRectF(pos(), event->size());
        if (m_rep)
            m_rep->performLayout();
    }
}

void BLLayoutRepresenterView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor::fromRgbF(0.91f, 0.91f, 0.91f));
}

} // namespace byteloom
