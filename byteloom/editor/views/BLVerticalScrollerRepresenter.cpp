/*
 * Translates between the controller's lines and the scroller's points, in both directions.
 * Controller changes to the length or the displayed lines go to updateScrollerValue(), which
 * multiplies by the line height; a moved knob comes back through
 * UIScrollerContentOffsetDidChange(), which divides by it and sets the displayed line range.
 */
#include "BLVerticalScrollerRepresenter.h"

#include "BLAssert.h"
#include "BLController.h"
#include "UIScroller.h"

namespace byteloom {

float UIScrollerWidthForSize(QSizeF size)
{
    return (size.width() <= 50 || size.height() <= 50) ? 8.0f : 10.0f;
}

BLVerticalScrollerRepresenter::BLVerticalScrollerRepresenter()
{
    setLayoutPosition(defaultLayoutPosition());
}

std::unique_ptr<BLRepresenterViewHandle> BLVerticalScrollerRepresenter::createView()
{
    // The zero width selects the narrow thickness, so the frame is 8 by 64 and the scroller takes
    // it as vertical.
    auto *scroller = new UIScroller(QRectF(0, 0, UIScrollerWidthForSize(QSizeF(0, 64)), 64));
    scroller->setDelegate(this);
    scroller->setAutoresizingMask(BLRepresenterWidget::FlexibleHeight);
    return BLRepresenterWidget::handleFor(scroller);
}

UIScroller *BLVerticalScrollerRepresenter::scroller()
{
    return static_cast<UIScroller *>(BLRepresenterWidget::widgetOf(this));
}

float BLVerticalScrollerRepresenter::minimumViewWidthForBytesPerLine(std::uint64_t) const
{
    return UIScrollerWidthForSize(QSizeF(0, 64));
}

void BLVerticalScrollerRepresenter::controllerDidChange(BLControllerPropertyBits bits)
{
    if (bits & (BLPropertyContentLength | BLPropertyDisplayedLines))
        updateScrollerValue();
}

void BLVerticalScrollerRepresenter::updateScrollerValue()
{
    double size = 0, offset = 0;
    if (BLController *ctl = controller()) {
        const BLLineRange lines = ctl->displayedLineRange();
        BL_ASSERT(lines.location >= 0 && lines.length >= 0);
        if (ctl->contentsLength() != 0) {
            const double lineHeight = ctl->lineHeight();
            size = BLULToFP(ctl->totalLineCount()) * lineHeight;
            offset = lines.location * lineHeight;
        }
    }
    UIScroller *view = scroller();
    // The size goes first because setContentOffset() clamps to it.
    view->setContentSize(size);
    view->setContentOffset(offset);
    view->flash();
}

void BLVerticalScrollerRepresenter::UIScrollerContentOffsetDidChange(UIScroller *view, double offset)
{
    BLController *ctl = controller();
    if (!ctl || ctl->lineHeight() <= 0)
        return;
    BLLineRange lines = ctl->displayedLineRange();
    double location = offset / ctl->lineHeight();
    const double total = BLULToFP(ctl->totalLineCount());
    // Keeps the last page full: with 100 lines and 30 displayed, a location of 80 becomes 70. With
    // fewer lines than are displayed this goes negative, and the max below makes it 0.
    if (total < location + lines.length)
        location = total - lines.length;
    lines.location = std::max(0.0, location);
    ctl->setDisplayedLineRange(lines);
    view->flash();
}

} // namespace byteloom
