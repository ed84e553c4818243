#pragma once

namespace zembo {

class BarItem;
class Screen;

// What the split view tells the main window when the window turns tall (the side bar hides
// and its "Sidebar" item should be offered) or wide again (the item goes).
class SplitViewControllerDelegate
{
public:
    virtual ~SplitViewControllerDelegate() = default;
    virtual void
    splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(BarItem *item) = 0;
    virtual void splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(BarItem *item) = 0;
    virtual void splitViewControllerPopoverControllerWillPresentViewController(Screen *sideBar) = 0;
};

} // namespace zembo
