/*
 * Maps a content offset to a knob position and back, and fades the knob in and out. Content size,
 * offset and frame determine knobRect(), which painting, hit testing and the widget mask share, so
 * a change to one of them is followed by updateMask(). A drag records the touch, turns it into an
 * offset and then tells the delegate; setContentOffset() itself tells nobody, so the delegate can
 * set the offset in response without a loop.
 */
#include "UIScroller.h"

#include "UIScrollerDelegate.h"

#include "platform/ui/GestureClock.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace byteloom {

UIScroller::UIScroller(const QRectF &frame)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFrame(frame);
    setScrollerAlpha(0);
}

void UIScroller::setFrame(const QRectF &frame)
{
    m_isVertical = frame.width() < frame.height();
    BLRepresenterWidget::setFrame(frame);
    updateMask();
}

void UIScroller::resizeEvent(QResizeEvent *event)
{
    BLRepresenterWidget::resizeEvent(event);
    updateMask();
}

double UIScroller::length() const
{
    return std::max(m_frame.width(), m_frame.height());
}

void UIScroller::setContentSize(double size)
{
    m_contentSize = size;
    updateMask();
    update();
}

void UIScroller::setContentOffset(double offset)
{
    // NaN would pass through both clamps below. It arises in setContentOffsetWithLastTouch() when
    // the knob fills the scroller and the division is 0 / 0.
    if (std::isnan(offset))
        offset = 0;
    m_contentOffset = std::min(std::max(offset, 0.0), m_contentSize);
    updateMask();
    update();
}

void UIScroller::setIndicatorStyle(int style)
{
    m_indicatorStyle = style;
    update();
}

// When the flag is cleared while a delayed fade is already waiting, that fade is left to run in
// its own time.
void UIScroller::setAlwaysVisible(bool flag)
{
    m_alwaysVisible = flag;
    if (flag)
        _fadeIn();
    else if (m_alpha > 0 && !m_fadeTimer.isActive())
        _fadeOut();
}

void UIScroller::flash()
{
    // This also stops a waiting fade-out, so repeated flashes keep putting it off.
    _fadeIn();
    if (!m_alwaysVisible)
        _fadeOutAfterDelay(1.5);
}

void UIScroller::quickFlash()
{
    // A running fade would overwrite the alpha set here on its next step.
    m_fadeAnimation.stop();
    setScrollerAlpha(1);
    if (!m_alwaysVisible)
        _fadeOutAfterDelay(0.5);
}

void UIScroller::_fadeOutAfterDelay(double seconds)
{
    m_fadeTimer.startOnce(seconds, [this] { _fadeOut(); });
}

void UIScroller::_fadeIn()
{
    m_fadeTimer.stop();
    animateAlphaTo(1);
}

void UIScroller::_fadeOut()
{
    m_fadeTimer.stop();
    animateAlphaTo(0);
}

void UIScroller::animateAlphaTo(double target)
{
    // Starting from the current alpha lets a fade reverse midway without a jump.
    m_fadeFrom = m_alpha;
    m_fadeTo = target;
    m_fadeStartMs = BLViewTimer::clock().nowMs();
    if (m_alpha == target) {
        m_fadeAnimation.stop();
        return;
    }
    m_fadeAnimation.startRepeating(1.0 / 60, [this] {
        // Progress comes from the clock, not from counting ticks, so late ticks do not stretch the
        // fade. The easing is quick at first: halfway through, t = 0.5 gives 1 - 0.25 = 0.75.
        const double t =
            std::min(1.0, (BLViewTimer::clock().nowMs() - m_fadeStartMs) / (kFadeDuration * 1000));
        const double eased = 1 - (1 - t) * (1 - t);
        setScrollerAlpha(m_fadeFrom + (m_fadeTo - m_fadeFrom) * eased);
        if (t >= 1)
            m_fadeAnimation.stop();
    });
}

void UIScroller::setScrollerAlpha(double alpha)
{
    m_alpha = alpha;
    // An invisible scroller takes no touches.
    setVisible(alpha > 0);
    update();
}

double UIScroller::knobSize() const
{
    const double len = length();
    // Content of 400 in a scroller of 200 gives a knob of 100; content of 1000 would give 40 and
    // is raised to 50. Without content the infinite ratio is cut to 1, which asks for a
    // full-length knob.
    const double ratio = m_contentSize > 0 ? len / m_contentSize : HUGE_VAL;
    return std::max(50.0, len * std::min(1.0, ratio));
}

QRectF UIScroller::knobRect() const
{
    const double len = length();
    const double size = knobSize();
    // The minimum of 1 avoids dividing by zero when the content just fits. For length 200, content
    // 1000 and offset 400 the range is 800, the fraction 0.5 and the start (200 - 50) * 0.5 = 75.
    const double range = std::max(1.0, m_contentSize - len);
    const double fraction = std::min(1.0, std::min(m_contentOffset, range) / range);
    const double start = (len - size) * fraction;
    const QRectF bounds(0, 0, m_frame.width(), m_frame.height());
    if (m_isVertical)
        return QRectF(bounds.x(), start, bounds.width(), size);
    return QRectF(start, bounds.y(), size, bounds.height());
}

void UIScroller::updateMask()
{
    // Only the knob takes touches; the rest of the scroller lets them through.
    setMask(QRegion(knobRect().toAlignedRect()));
}

void UIScroller::setContentOffsetWithLastTouch()
{
    const double along = m_isVertical ? m_lastTouchLocation.y() : m_lastTouchLocation.x();
    const double t = std::max(0.0, along - m_dragOffset);
    const double len = length();
    const double track = len - knobSize();
    // The inverse of knobRect(): with length 200, content 1000 and a knob of 50, a knob start of
    // 75 gives 800 * 75 / 150 = 400.
    setContentOffset((m_contentSize - len) * std::min(t, track) / track);
}

void UIScroller::pageUp()
{
    setContentOffset(m_contentOffset - (m_isVertical ? m_frame.height() : m_frame.width()));
}

void UIScroller::pageDown()
{
    setContentOffset(m_contentOffset + (m_isVertical ? m_frame.height() : m_frame.width()));
}

void UIScroller::autoPageContent()
{
    const QRectF knob = knobRect();
    const QRectF bounds(0, 0, m_frame.width(), m_frame.height());
    // Paging pauses once the knob has reached the touch, or while the touch is outside the
    // scroller.
    if (knob.contains(m_lastTouchLocation) || !bounds.contains(m_lastTouchLocation))
        return;
    const double along = m_isVertical ? m_lastTouchLocation.y() : m_lastTouchLocation.x();
    const double knobStart = m_isVertical ? knob.y() : knob.x();
    if (along < knobStart)
        pageUp();
    else
        pageDown();
    if (m_delegate)
        m_delegate->UIScrollerContentOffsetDidChange(this, m_contentOffset);
}

void UIScroller::startHoldPaging()
{
    m_holdTimer.startRepeating(0.05, [this] { autoPageContent(); });
}

void UIScroller::paintEvent(QPaintEvent *)
{
    if (m_alpha <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_alpha);
    QRectF knob = knobRect();
    if (m_isVertical)
        knob = QRectF(knob.x() + 1, knob.y() + 2, knob.width() - 3, knob.height() - 4);
    else
        knob = QRectF(knob.x() + 2, knob.y() + 1, knob.width() - 4, knob.height() - 3);
    QPainterPath path;
    path.addRoundedRect(knob, 4, 4);
    if (m_indicatorStyle == 1) {
        painter.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.5f));
    } else if (m_indicatorStyle == 2) {
        painter.fillPath(path, QColor::fromRgbF(1, 1, 1, 0.5f));
    } else {
        // Stroked first, so that the fill lies over the inner half of the outline.
        painter.strokePath(path, QPen(QColor::fromRgbF(1, 1, 1, 0.3f), 1.8));
        painter.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.5f));
    }
}

void UIScroller::mousePressEvent(QMouseEvent *event)
{
    m_lastTouchLocation = event->position();
    const QRectF knob = knobRect();
    if (knob.contains(m_lastTouchLocation)) {
        // Remembering where the knob was gripped keeps its start from jumping to the pointer on
        // the first move.
        m_dragOffset = m_isVertical ? m_lastTouchLocation.y() - knob.y() : m_lastTouchLocation.x() - knob.x();
        m_draggingKnob = true;
        if (m_delegate)
            m_delegate->UIScrollerDidBeginDraggingWithEvent(this, event);
    }
    event->accept();
}

void UIScroller::mouseMoveEvent(QMouseEvent *event)
{
    m_lastTouchLocation = event->position();
    if (m_draggingKnob) {
        setContentOffsetWithLastTouch();
        if (m_delegate)
            m_delegate->UIScrollerContentOffsetDidChange(this, m_contentOffset);
    }
    event->accept();
}

void UIScroller::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_draggingKnob) {
        m_draggingKnob = false;
        if (m_delegate)
            m_delegate->UIScrollerDidEndDraggingWithEvent(this, event);
    } else if (m_holdTimer.isActive()) {
        if (m_delegate)
            m_delegate->UIScrollerDidEndDraggingWithEvent(this, event);
        m_holdTimer.stop();
    }
    event->accept();
}

} // namespace byteloom
