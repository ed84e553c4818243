/*
 * Builds the side bar: a shortcuts list and a bookmarks list, each in its own navigation
 * controller, stacked so that one shows at a time beside the main view. A single segmented control
 * switches between them and has to move to the toolbar of whichever list is visible, which show()
 * and claimCenterButton() take care of. A tap on the control goes to the AppDelegate and not
 * straight to show(). While interaction is off, a veil widget lies over the whole container and is
 * found again by its tag instead of through a member.
 */
#include "app/sidebar/PadSideBar.h"

#include "app/AppComponents.h"
#include "app/AppDelegate.h"
#include "app/MainWindowController.h"
#include "places/BookmarkStore.h"
#include "places/BookmarksViewController.h"
#include "places/BookmarksViewControllerDelegate.h"
#include "places/ShortcutsViewController.h"
#include "places/SideBarControllerDelegate.h"
#include "places/SplitViewController.h"
#include "places/SplitViewControllerDelegate.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/StatusBarStyle.h"
#include "platform/ui/Toolbar.h"

#include <QEvent>
#include <QStackedLayout>

namespace zembo {

// Members are initialised in the order the class declares them, so m_segments has to be declared
// before m_centerButton, and each list before the navigation controller that wraps it.
PadSideBar::PadSideBar(AppDelegate &app, QWidget *mainView)
    : m_segments(new SegmentedControl({localizedString("Shortcuts"), localizedString("Bookmarks")})),
      m_centerButton(BarItem::customWidget(m_segments, this)), m_shortcuts(new ShortcutsViewController),
      m_bookmarks(BookmarksViewController::forStoreRoot()),
      m_shortcutsNav(new NavigationController(m_shortcuts)),
      m_bookmarksNav(new NavigationController(m_bookmarks)), m_container(new Screen),
      m_stack(new QStackedLayout)
{
    MainWindowController *main = app.fileViewController();
    // The casts give null when the main window controller does not implement the interface, and
    // the list then gets a null delegate.
    m_bookmarks->setSelectedDelegate(dynamic_cast<BookmarksViewControllerDelegate *>(main));
    m_bookmarks->setPopOver(true);
    m_bookmarks->setCenterButton(m_centerButton);
    m_shortcuts->setSelectedDelegate(dynamic_cast<SideBarControllerDelegate *>(main));
    m_shortcuts->setCenterButton(m_centerButton);
    // Set before valueChanged is connected below, so choosing the first segment here does not
    // reach the AppDelegate.
    m_segments->setSelectedSegmentIndex(0);
    for (NavigationController *nav : {m_shortcutsNav, m_bookmarksNav}) {
        nav->setToolbarHidden(false);
        m_stack->addWidget(nav);
    }
    m_container->setObjectName(QStringLiteral("SideBar"));
    m_container->setLayout(m_stack);
    m_stack->setCurrentWidget(m_shortcutsNav);
    // One widget sits in one toolbar: the hidden list holds no control until it is shown.
    m_bookmarks->setCenterButton(nullptr);
    claimCenterButton();
    m_split = new SplitViewController(m_container, mainView);
    m_split->setDelegate(dynamic_cast<SplitViewControllerDelegate *>(main));
    AppDelegate *delegate = &app;
    // The connection ends with this object, but the lambda keeps a plain pointer to the
    // AppDelegate, which therefore has to outlive the side bar.
    connect(m_segments, &SegmentedControl::valueChanged, this, [delegate] { delegate->switchView(); });
}

PadSideBar::~PadSideBar() = default;

// Stores a factory and builds nothing yet. The program's main calls it before it creates the
// AppDelegate.
void PadSideBar::registerSideBar()
{
    AppComponents::shared().makeSideBar = [](AppDelegate &app,
                                             QWidget *mainView) -> std::unique_ptr<SideBar> {
        return std::make_unique<PadSideBar>(app, mainView);
    };
}

QWidget *PadSideBar::splitView()
{
    return m_split;
}

// 0 stands for the shortcuts and 1 for the bookmarks, as in show().
int PadSideBar::selectedSegment() const
{
    return m_segments->selectedSegmentIndex();
}

// Brings one side to the front: the control is set to match, the old side's top screen is told it
// disappears, the stack switches and the control moves over. The new side's top screen gets
// viewDidAppear on every call, even when that side was already showing.
void PadSideBar::show(int segment)
{
    NavigationController *to = segment == 1 ? m_bookmarksNav : m_shortcutsNav;
    NavigationController *from = segment == 1 ? m_shortcutsNav : m_bookmarksNav;
    // Skipped when the control already shows this segment, as it does after a tap.
    if (m_segments->selectedSegmentIndex() != segment)
        m_segments->setSelectedSegmentIndex(segment);
    if (m_stack->currentWidget() != to) {
        if (Screen *top = from->topScreen())
            top->viewWillDisappear(false);
        m_stack->setCurrentWidget(to);
    }
    // The one control moves into the toolbar now shown.
    m_shortcuts->setCenterButton(segment == 0 ? m_centerButton : nullptr);
    m_bookmarks->setCenterButton(segment == 1 ? m_centerButton : nullptr);
    // The two calls above reach only the root lists; this one serves a list pushed on top of them.
    // It comes after the stack has switched because it goes by the current widget.
    claimCenterButton();
    if (Screen *top = to->topScreen())
        top->viewDidAppear(false);
}

// Has to run again whenever the shown side or its top list may have changed. A top screen that is
// neither kind of list is left alone.
void PadSideBar::claimCenterButton()
{
    // The list on top of the shown side holds the control (a list pushed or restored below
    // another was made without it while that side was hidden).
    NavigationController *shown =
        m_stack->currentWidget() == m_bookmarksNav ? m_bookmarksNav : m_shortcutsNav;
    if (auto *list = qobject_cast<BookmarksViewController *>(shown->topScreen()))
        list->setCenterButton(m_centerButton);
    else if (auto *shortcuts = qobject_cast<ShortcutsViewController *>(shown->topScreen()))
        shortcuts->setCenterButton(m_centerButton);
}

void PadSideBar::showShortcuts()
{
    show(0);
}

// Goes back to the root list first, then rebuilds the levels down to the folder, so lists left
// from earlier browsing do not stay in between.
void PadSideBar::showBookmarksAtFolderUUID(const QString &uuid)
{
    m_bookmarksNav->popToScreen(m_bookmarks, false);
    BookmarkStore::shared().reloadIfChanged();
    // Looked up after the reload, so that the path comes from the bookmarks as they are now.
    const BookmarkNode::Stack path = m_bookmarks->bookmarks()->stackForUUID(uuid);
    m_bookmarks->restoreWithStackForLevel(path, 1);
    // Comes last so that claimCenterButton finds the restored list on top and gives it the
    // control.
    show(1);
}

void PadSideBar::updateBookmarkWithNameURL(const QString &name, const QUrl &url)
{
    // Every bookmarks list on the stack gets the name and address, not just the top one, so going
    // back to a lower list finds the same values.
    for (Screen *screen : m_bookmarksNav->screens()) {
        if (auto *list = qobject_cast<BookmarksViewController *>(screen)) {
            list->setBookmarkTitle(name);
            list->setBookmarkAddress(url);
        }
    }
    m_shortcuts->setShortcutTitle(name);
    m_shortcuts->setShortcutAddress(url);
}

// Both sides are coloured, the hidden one too, so switching needs no recolouring. A missing bar
// colour is passed on as missing, while a missing tint is replaced before it is handed out.
void PadSideBar::setBarColors(const std::optional<QColor> &barTintColor,
                              const std::optional<QColor> &tintColor)
{
    // No colour: the buttons and the control in the system blue, as on plain bars.
    const QColor items = tintColor.value_or(systemTintColor());
    for (NavigationController *nav : {m_shortcutsNav, m_bookmarksNav}) {
        nav->navigationBar()->setBarTintColor(barTintColor);
        nav->navigationBar()->setTintColor(items);
        nav->toolbar()->setBarTintColor(barTintColor);
        nav->toolbar()->setTintColor(items);
    }
    // The control stands on the toolbar: its segments show the bar's colour.
    m_segments->setTintColor(items);
    m_segments->setBackdropColor(barTintColor);
}

// Null means that no veil is up. A child without the property reads as 0, so kDimmingViewTag has
// to be nonzero.
QWidget *PadSideBar::dimmingView() const
{
    for (QWidget *child : m_container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->property("tag").toInt() == kDimmingViewTag)
            return child;
    return nullptr;
}

void PadSideBar::setInteractionEnabled(bool enabled)
{
    // The lists, their bars and their toolbars take no touches and lie dimmed below a dark
    // veil while interaction is off.
    m_container->setEnabled(enabled);
    QWidget *veil = dimmingView();
    if (enabled) {
        // Deleted at once and not with deleteLater, so the next dimmingView() no longer finds it.
        // With no veil this does nothing.
        delete veil;
        return;
    }
    if (!veil) {
        veil = new QWidget(m_container);
        veil->setObjectName(QStringLiteral("dimmingView"));
        veil->setProperty("tag", kDimmingViewTag);
        veil->setAttribute(Qt::WA_StyledBackground);
        // An alpha of 102 out of 255 makes the veil 40 percent opaque, so the lists stay visible
        // beneath it.
        veil->setStyleSheet(QStringLiteral("background: rgba(25, 25, 25, 102);"));
        // Qt keeps a filter object only once per watched object, so installing it again for a
        // later veil does not double the calls. It stays installed after the veil is gone and then
        // finds nothing to resize.
        m_container->installEventFilter(this);
    }
    // The veil is not part of the stacked layout, so its size is set by hand. A child added to a
    // visible parent stays hidden until show(), and raise() puts it above the lists.
    veil->setGeometry(m_container->rect());
    veil->show();
    veil->raise();
}

bool PadSideBar::eventFilter(QObject *watched, QEvent *event)
{
    // The veil follows the side bar's size.
    if (watched == m_container && event->type() == QEvent::Resize)
        if (QWidget *veil = dimmingView())
            veil->setGeometry(m_container->rect());
    // The resize is only observed: the base class returns false, so the container still handles
    // the event itself.
    return QObject::eventFilter(watched, event);
}

// The control is claimed again afterwards because its place depends on which list is on top.
void PadSideBar::reloadBookmarks()
{
    m_bookmarks->reloadBookmarks();
    claimCenterButton();
}

} // namespace zembo
