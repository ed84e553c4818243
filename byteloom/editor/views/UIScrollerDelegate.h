#pragma once

class QMouseEvent;

namespace byteloom {

class UIScroller;

// What a scroller tells its delegate about drags and offset changes.
class UIScrollerDelegate
{
public:
    virtual ~UIScrollerDelegate() = default;
    virtual void UIScrollerDidBeginDraggingWithEvent(UIScroller *scroller, QMouseEvent *event) = 0;
    virtual void UIScrollerContentOffsetDidChange(UIScroller *scroller, double offset) = 0;
    virtual void UIScrollerDidEndDraggingWithEvent(UIScroller *scroller, QMouseEvent *event) = 0;
};

} // namespace byteloom
