#pragma once

#include "platform/ui/Screen.h"

#include <QPointer>

namespace zembo {

class BarItem;
class SplitViewControllerDelegate;

// The pad layout: the side bar (320 px) beside the main view. A window taller than wide
// hides the side bar and hands the delegate a "Sidebar" item, which shows the side bar over
// the main view's left edge until it is tapped again; a wide window shows it beside again.
class SplitViewController : public Screen
{
    Q_OBJECT
public:
    static constexpr int kSideBarWidth = 320;

    SplitViewController(Screen *sideBar, QWidget *mainView, QWidget *parent = nullptr);

    void setDelegate(SplitViewControllerDelegate *delegate) { m_delegate = delegate; }
    Screen *sideBar() const { return m_sideBar; }
    QWidget *mainView() const { return m_mainView; }
    // True while the side bar is hidden because the window is tall.
    bool isSideBarCollapsed() const { return m_collapsed; }
    BarItem *sideBarItem() const { return m_sideBarItem; }
    // The "Sidebar" item's action: the side bar over the main view, or away again.
    void toggleSideBarOverlay();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutViews();

    Screen *m_sideBar;
    QWidget *m_mainView;
    BarItem *m_sideBarItem;
    SplitViewControllerDelegate *m_delegate = nullptr;
    bool m_collapsed = false;
    bool m_overlayShown = false;
};

} // namespace zembo
