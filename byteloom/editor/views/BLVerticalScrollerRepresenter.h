#pragma once

#include "BLRepresenter.h"
#include "UIScrollerDelegate.h"

#include <QSizeF>

namespace byteloom {

class UIScroller;

// The scroller thickness for a view size: 8 points when either side is at most 50, else 10.
float UIScrollerWidthForSize(QSizeF size);

// Keeps a scroller in step with the controller's displayed lines and scrolls the
// controller when the knob is dragged.
class BLVerticalScrollerRepresenter : public BLRepresenter, public UIScrollerDelegate
{
public:
    BLVerticalScrollerRepresenter();

    std::unique_ptr<BLRepresenterViewHandle> createView() override;
    UIScroller *scroller();
    void updateScrollerValue();
    float minimumViewWidthForBytesPerLine(std::uint64_t bytesPerLine) const override;
    void controllerDidChange(BLControllerPropertyBits bits) override;
    void UIScrollerDidBeginDraggingWithEvent(UIScroller *, QMouseEvent *) override {}
    void UIScrollerContentOffsetDidChange(UIScroller *scroller, double offset) override;
    void UIScrollerDidEndDraggingWithEvent(UIScroller *, QMouseEvent *) override {}
    static QPointF defaultLayoutPosition() { return QPointF(2, 0); }
    const char *className() const override { return "BLVerticalScrollerRepresenter"; }
};

} // namespace byteloom
