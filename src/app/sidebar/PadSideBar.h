#pragma once

#include "app/SideBar.h"
#include "places/SplitViewController.h"

#include <QObject>
#include <QPointer>

class QStackedLayout;

namespace zembo {

class AppDelegate;
class BarItem;
class BookmarksViewController;
class NavigationController;
class Screen;
class SegmentedControl;
class ShortcutsViewController;

// The pad layout's side bar: the shortcut list and the bookmark list (each in a navigation
// controller of its own, with its toolbar), switched by the "Shortcuts"/"Bookmarks" control
// at the centre of both toolbars, beside the main view in the split view. The main window is
// the delegate of both lists and of the split view.
class PadSideBar : public QObject, public SideBar
{
    Q_OBJECT
public:
    PadSideBar(AppDelegate &app, QWidget *mainView);
    ~PadSideBar() override;

    // Registers the side bar as AppComponents::makeSideBar.
    static void registerSideBar();

    QWidget *splitView() override;
    int selectedSegment() const override;
    void showShortcuts() override;
    void showBookmarksAtFolderUUID(const QString &uuid) override;
    void updateBookmarkWithNameURL(const QString &name, const QUrl &url) override;
    void setBarColors(const std::optional<QColor> &barTintColor,
                      const std::optional<QColor> &tintColor) override;
    // Off: the side bar takes no touches and a dimming view (tag kDimmingViewTag) covers it.
    void setInteractionEnabled(bool enabled) override;
    static constexpr int kDimmingViewTag = 2000;
    // The dimming view while interaction is off, else null.
    QWidget *dimmingView() const;
    void reloadBookmarks() override;

    SegmentedControl *segmentedControl() const { return m_segments; }
    ShortcutsViewController *shortcuts() const { return m_shortcuts; }
    BookmarksViewController *bookmarks() const { return m_bookmarks; }
    NavigationController *shortcutsNavigation() const { return m_shortcutsNav; }
    NavigationController *bookmarksNavigation() const { return m_bookmarksNav; }
    SplitViewController *split() const { return m_split; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(int segment);
    void claimCenterButton();

    SegmentedControl *m_segments;
    BarItem *m_centerButton;
    ShortcutsViewController *m_shortcuts;
    BookmarksViewController *m_bookmarks;
    NavigationController *m_shortcutsNav;
    NavigationController *m_bookmarksNav;
    Screen *m_container;
    QStackedLayout *m_stack;
    QPointer<SplitViewController> m_split;
};

} // namespace zembo
