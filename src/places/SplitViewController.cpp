/*
 * Places a side bar and a main view in one window and switches between two layouts by the window's
 * shape. resizeEvent picks the layout, tells the delegate if there is one, then calls layoutViews.
 * A tap on the bar item flips the overlay flag and ends in layoutViews too, so the geometry is set
 * there alone, from the two flags.
 */
#include "places/SplitViewController.h"

#include "places/SplitViewControllerDelegate.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/BarItem.h"

#include <QResizeEvent>

namespace zembo {

SplitViewController::SplitViewController(Screen *sideBar, QWidget *mainView, QWidget *parent)
    : Screen(parent), m_sideBar(sideBar), m_mainView(mainView),
      m_sideBarItem(new BarItem(localizedString("Sidebar"), this))
{
    setObjectName(QStringLiteral("SplitViewController"));
    m_sideBar->setParent(this);
    m_mainView->setParent(this);
    connect(m_sideBarItem, &BarItem::triggered, this, &SplitViewController::toggleSideBarOverlay);
}

void SplitViewController::toggleSideBarOverlay()
{
    if (!m_collapsed)
        return;
    m_overlayShown = !m_overlayShown;
    if (m_overlayShown && m_delegate)
        m_delegate->splitViewControllerPopoverControllerWillPresentViewController(m_sideBar);
    layoutViews();
}

void SplitViewController::resizeEvent(QResizeEvent *event)
{
    Screen::resizeEvent(event);
    const bool tall = height() > width();
    // Only a change of shape closes the overlay, so it stays open while a tall window is resized.
    // A square window counts as wide.
    if (tall != m_collapsed) {
        m_collapsed = tall;
        m_overlayShown = false;
        if (m_delegate) {
            if (tall)
                m_delegate->splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(
                    m_sideBarItem);
            else
                m_delegate->splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(m_sideBarItem);
        }
    }
    layoutViews();
}

void SplitViewController::layoutViews()
{
    // In a 300 px wide window side is 300 and the main view beside it gets max(0, -1) = 0.
    const int side = std::min(kSideBarWidth, width());
    if (m_collapsed) {
        m_mainView->setGeometry(rect());
        m_sideBar->setGeometry(0, 0, side, height());
        m_sideBar->setVisible(m_overlayShown);
        m_sideBar->raise();
    } else {
        m_sideBar->setGeometry(0, 0, side, height());
        m_sideBar->setVisible(true);
        m_mainView->setGeometry(side + 1, 0, std::max(0, width() - side - 1), height());
    }
}

} // namespace zembo
