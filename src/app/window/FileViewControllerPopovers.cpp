// The screens the main window opens over its tabs: the one popover of the window, the
// new-tab list and the screens it leads on to, the Dropbox link, bookmarks and shortcuts.
#include "app/DropboxSession.h"
#include "app/browser/BrowserImages.h"
#include "app/browser/BrowserLocations.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "app/window/ToolbarState.h"
#include "core/helpers/URLOperations.h"
#include "core/store/CloudAccount.h"
#include "core/store/CloudAccountRegistry.h"
#include "core/ui/ChoiceListViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Popover.h"
#include "platform/ui/PopoverContent.h"
#include "platform/ui/PopoverSlot.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"

#include <QLabel>

namespace zembo {

namespace {

// Choices made in lists and forms become tabs here, and the popover's closing is turned into the
// follow-up its content asks for. On the pad layout content goes into the popover slot and
// elsewhere it is presented as a full screen, so the code that opens a tab first closes whichever
// of the two is up. The new-tab list either opens a tab directly or pushes a further screen, which
// reports back through connectToURLWithPassword or addBrowserWithBookmark. The side bar's button
// is kept in m_sideBarItem while the side bar is hidden and is shown inside title views built
// here.
constexpr int kPopoverWidth = 320;

QString label(const char *text)
{
    return localizedString(text);
}

// A URL a new tab may open: a file URL or a store URL; one of a network store names its
// server. These URLs come from the network and from bookmark files.
bool opensInTab(const QUrl &url)
{
    if (url.isLocalFile())
        return true;
    if (!URLOperations::isSupportedRemoteURL(url))
        return false;
    if (URLOperations::isDropboxURL(url) || URLOperations::isBoxURL(url))
        return true;
    return !url.host().isEmpty();
}

} // namespace

// ---------------------------------------------------------------- popover slot

bool FileViewController::isPopOverVisible() const
{
    return m_popovers->popOverVisible();
}

Popover *FileViewController::currentPopOverController() const
{
    return m_popovers->currentPopOverController();
}

// Both ways of presenting a popover go through here, so the dismissal rule of the content is
// applied however the popover was opened. The controller is the popover's parent and the receiver
// of its signal.
Popover *FileViewController::makePopover(Screen *content, const QSize &size)
{
    auto *popover = new Popover(content, this);
    popover->setPopoverContentSize(size);
    // A popover closed by a tap outside it runs the same dismissal as dismissPopover.
    connect(popover, &Popover::dismissed, this,
            [this, popover] { popoverControllerDidDismissPopover(popover); });
    return popover;
}

void FileViewController::presentPopover(Screen *content, const QSize &size, QWidget *anchor)
{
    // Without an anchor, for example when the toolbar has no widget for the item, the popover
    // hangs on the controller itself.
    m_popovers->presentFromWidget(makePopover(content, size), anchor ? anchor : this, true);
}

void FileViewController::presentPopoverFromRect(Screen *content, const QSize &size, const QRect &rect,
                                                QWidget *view, Popover::ArrowDirections arrows)
{
    QWidget *over = window();
    // The rectangle is moved from the view's coordinates to the window's and its size is kept:
    // (10, 20) in a view whose corner lies at (100, 50) in the window becomes (110, 70). With no
    // view the rectangle must already be in window coordinates. The view has to be inside this
    // window, as mapTo requires.
    const QRect inWindow = view ? QRect(view->mapTo(over, rect.topLeft()), rect.size()) : rect;
    m_popovers->presentFromRect(makePopover(content, size), inWindow, over, arrows, true);
}

void FileViewController::dismissPopover()
{
    Popover *popover = m_popovers->currentPopOverController();
    if (!popover || !popover->isPopoverVisible())
        return;
    // dismissed() reports once: the dismissal below runs the handler.
    m_popovers->dismissPopover(true);
}

void FileViewController::popoverControllerDidDismissPopover(Popover *popover)
{
    // The rule is taken from the screen on top of the navigation stack, the one the user was
    // looking at. If bookmarks were pushed over the new-tab list, the bookmarks screen decides.
    // Content that does not implement PopoverContent gets the rule Nothing.
    Screen *top = popover ? popover->contentScreen() : nullptr;
    if (auto *nav = qobject_cast<NavigationController *>(top))
        top = nav->topScreen();
    auto *content = dynamic_cast<PopoverContent *>(top);
    const auto rule = content ? content->popoverDismissalRule() : PopoverContent::DismissalRule::Nothing;
    // The slot empties itself on every dismissal (PopoverSlot), also when a Done that
    // should report back fails and sends no report.
    FileBrowserView *browser = m_browserView;
    // The browser was fetched before the switch, so the work after doneAction applies to the tab
    // that was current when the popover closed.
    switch (rule) {
    case PopoverContent::DismissalRule::ApplyDoneAndReport:
    case PopoverContent::DismissalRule::ApplyDone:
        content->doneAction();
        break;
    case PopoverContent::DismissalRule::ApplyDoneAndReload:
        content->doneAction();
        // While a search is running its results and search bar stay as they are; only the layout
        // below is brought up to date.
        if (browser && !browser->isSearching()) {
            browser->updateBrowser();
            browser->browserTableView()->reloadData();
            browser->hideSearchBar();
        }
        if (browser)
            browser->layoutViewsAnimated(false);
        break;
    case PopoverContent::DismissalRule::DeselectTabRow:
        if (browser) {
            TableView *table = browser->currentTableView();
            if (const auto p = table->indexPathForSelectedRow())
                table->deselectRowAtIndexPath(*p, true);
        }
        break;
    case PopoverContent::DismissalRule::Nothing:
        break;
    }
    // Runs after every rule, Nothing included, because the toolbar may depend on whether a popover
    // is up and on what doneAction changed.
    updateToolbar();
}

void FileViewController::attributesChanged(const QUrl &url)
{
    if (m_browserView)
        m_browserView->attributesChanged(url);
    if (isPopOverVisible())
        m_popovers->dismissPopover(false);
}

// ---------------------------------------------------------------- new tabs

QList<FileViewController::NewTabChoice> FileViewController::newTabChoices() const
{
    // The last value of a row tells whether it leads on to another screen: true for the rows that
    // push one onto the list's navigation, false for those that close the list. The label is also
    // the key by which openBrowserOfTypeFromController recognises the row, so a label changed here
    // must be changed there as well. Rows whose service is not installed are left out.
    QList<NewTabChoice> rows;
    rows << NewTabChoice{label("Local Directory"), QStringLiteral("TabTypeFolder.png"), false};
    if (URLOperations::fileExists(QUrl(QStringLiteral("dropbox:///"))))
        rows << NewTabChoice{label("Dropbox"), QStringLiteral("TabTypeDropBox.png"), false};
    if (URLOperations::fileExists(QUrl(QStringLiteral("box:///"))))
        rows << NewTabChoice{label("box.com"), QStringLiteral("TabTypeBox.png"), false};
    if (m_services.serverForm) {
        for (const char *server : {"FTP Server", "FTPS Server", "WebDAV Server", "Secure WebDAV Server"})
            rows << NewTabChoice{label(server), QStringLiteral("TabTypeSharepoint.png"), true};
    }
    rows << NewTabChoice{label("Toshiba FlashAir®"), QStringLiteral("TabTypeSharepoint.png"), false};
    if (m_services.bookmarkList)
        rows << NewTabChoice{label("Bookmark"), QStringLiteral("TabTypeSites.png"), true};
    if (m_services.bonjourBrowser)
        rows << NewTabChoice{label("Bonjour"), QStringLiteral("TabTypeSites.png"), true};
    return rows;
}

void FileViewController::addBrowserAction()
{
    // At the limit the list is not even opened, so no choice has to be refused later for want of
    // room.
    if (m_browserViews.size() >= ToolbarState::kMaximumTabs)
        return;
    // The three lists run in parallel: entry i of each belongs to row i, so they must be filled
    // together and in the same order.
    QStringList labels;
    QList<QImage> images;
    QList<bool> leadsOn;
    for (const NewTabChoice &row : newTabChoices()) {
        labels << row.label;
        images << BrowserImages::imageNamed(row.picture);
        leadsOn << row.leadsOn;
    }
    auto *list = new ChoiceListViewController(labels, nullptr);
    list->setObjectName(QStringLiteral("newTabList"));
    list->setImages(images);
    list->setOptions(leadsOn);
    list->setTitle(label("Open..."));
    ChoiceListViewControllerDelegate reports;
    // The list can outlive this controller, so the callback holds a guarded pointer and does
    // nothing once the controller is gone.
    const QPointer<FileViewController> self(this);
    reports.choiceSelectedInController = [self](const QString &title, ChoiceListViewController *from) {
        if (self)
            self->choiceSelectedInController(title, from);
    };
    list->setDelegate(reports);
    auto *nav = new NavigationController(list);
    if (m_tint)
        nav->navigationBar()->setBarTintColor(m_tint);
    if (Idiom::isPad()) {
        list->navigationItem()->setRightBarButtonItems({});
        QWidget *anchor = nullptr;
        if (NavigationController *main = navigationController())
            anchor = main->toolbar()->widgetForItem(m_addBrowserItem);
        // The height is the controller's less 60 but at least 200: a height of 768 gives 708, and
        // one of 240 gives 200 rather than 180.
        presentPopover(nav, QSize(kPopoverWidth, std::max(200, height() - 60)), anchor);
    } else {
        presentScreen(nav, true, Screen::FullScreen);
    }
}

void FileViewController::choiceSelectedInController(const QString &label, ChoiceListViewController *list)
{
    openBrowserOfTypeFromController(label, list);
}

void FileViewController::dismissNewTabList(ChoiceListViewController *)
{
    // The popover is closed through dismissPopover so that its dismissal rule still runs. Off the
    // pad layout the list was presented as a full screen and is closed as one.
    if (isPopOverVisible())
        dismissPopover();
    if (!Idiom::isPad())
        dismissModalScreen();
}

void FileViewController::openBrowserOfTypeFromController(const QString &kind, ChoiceListViewController *list)
{
    // The choice arrives as localized text and is compared with the same localized labels, first
    // match first. Rows that open a tab close the list before adding it; rows that lead on leave
    // it open, since the next screen is pushed onto its navigation controller. Text that matches
    // no label does nothing.
    if (kind == label("Local Directory")) {
        dismissNewTabList(list);
        addBrowserWithURL(BrowserLocations::homeURL(StandardFolders::homePath()));
    } else if (kind == label("Dropbox")) {
        if (isPopOverVisible())
            dismissPopover();
        // The root is asked for again, although the row was listed only when it existed, because
        // that can change while the list is open. If it is gone, the login takes over, and off the
        // pad layout the list stays up beneath it.
        if (URLOperations::fileExists(QUrl(QStringLiteral("dropbox:///")))) {
            if (!Idiom::isPad())
                dismissModalScreen();
            addBrowserWithURL(QUrl(QStringLiteral("dropbox:///")));
        } else {
            dropboxLoginModalFromController();
        }
    } else if (kind == label("box.com")) {
        if (isPopOverVisible())
            dismissPopover();
        if (!URLOperations::fileExists(QUrl(QStringLiteral("box:///"))))
            return;
        if (!Idiom::isPad())
            dismissModalScreen();
        addBrowserWithURL(QUrl(QStringLiteral("box:///")));
    } else if (kind == label("FTP Server")) {
        showServerDetailsfromControllerWithType(list, QStringLiteral("FTP"));
    } else if (kind == label("FTPS Server")) {
        showServerDetailsfromControllerWithType(list, QStringLiteral("FTPS"));
    } else if (kind == label("WebDAV Server")) {
        showServerDetailsfromControllerWithType(list, QStringLiteral("HTTP"));
    } else if (kind == label("Secure WebDAV Server")) {
        showServerDetailsfromControllerWithType(list, QStringLiteral("HTTPS"));
    } else if (kind == label("Toshiba FlashAir®")) {
        dismissNewTabList(list);
        addBrowserWithURL(BrowserLocations::flashAirRootURL());
    } else if (kind == label("Bonjour")) {
        showBonjourBrowserfromController(list);
    } else if (kind == label("Bookmark")) {
        showBookmarksfromController(list);
    }
}

void FileViewController::showServerDetailsfromControllerWithType(ChoiceListViewController *list,
                                                                 const QString &type)
{
    if (!m_services.serverForm || !list || !list->navigationController())
        return;
    Screen *form = m_services.serverForm(type, this);
    if (!form)
        return;
    // The form asks for its own hint less 60, but at least 200: a hint of 500 gives 440, one of
    // 220 gives 200.
    form->setPreferredContentSize(QSize(kPopoverWidth, std::max(200, form->sizeHint().height() - 60)));
    list->navigationController()->pushScreen(form, true);
}

void FileViewController::showBonjourBrowserfromController(ChoiceListViewController *list)
{
    if (!m_services.bonjourBrowser || !list || !list->navigationController())
        return;
    Screen *browser = m_services.bonjourBrowser(this);
    if (!browser)
        return;
    // The pushed screen takes over the list's preferred size, so the popover is asked for the same
    // size on both levels.
    browser->setPreferredContentSize(list->preferredContentSize());
    list->navigationController()->pushScreen(browser, true);
}

void FileViewController::showBookmarksfromController(ChoiceListViewController *list)
{
    if (!m_services.bookmarkList || !list || !list->navigationController())
        return;
    BookmarkListRequest request;
    request.delegate = this;
    // This list is pushed onto the new-tab list's navigation, so it does not ask for a navigation
    // of its own, as showBookmarks does.
    request.showsToolbar = false;
    request.inPopover = Idiom::isPad();
    Screen *bookmarks = m_services.bookmarkList(request);
    if (!bookmarks)
        return;
    bookmarks->setPreferredContentSize(list->preferredContentSize());
    list->navigationController()->pushScreen(bookmarks, true);
}

void FileViewController::showBookmarks()
{
    if (!m_services.bookmarkList)
        return;
    // The slot holds one popover, so the old one is closed, and its dismissal rule run, before the
    // current folder is read for the request.
    if (isPopOverVisible())
        dismissPopover();
    BookmarkListRequest request;
    request.delegate = this;
    request.showsToolbar = true;
    request.inPopover = Idiom::isPad();
    request.ownNavigation = true;
    if (m_browserView) {
        request.newBookmarkURL = m_browserView->currentDirectoryURL();
        request.newBookmarkName = FileHandler::lastPathComponent(request.newBookmarkURL);
    }
    const QSize size(kPopoverWidth, std::max(200, height() - 120));
    Screen *bookmarks = m_services.bookmarkList(request);
    if (!bookmarks)
        return;
    // With ownNavigation the service may return a navigation controller. Its bar then gets the
    // window's tint, and each screen on its stack the popover's size, not just the top one.
    if (auto *nav = qobject_cast<NavigationController *>(bookmarks)) {
        if (m_tint)
            nav->navigationBar()->setBarTintColor(m_tint);
        for (Screen *screen : nav->screens())
            screen->setPreferredContentSize(size);
    }
    if (Idiom::isPad())
        presentPopover(bookmarks, size, toolbarWidget(m_bookmarksItem));
    else
        presentScreen(bookmarks, true, Screen::FullScreen);
}

void FileViewController::connectToURLWithPassword(const QUrl &url, const QString &)
{
    if (!opensInTab(url)) {
        // The user name and password are removed from the address before it is logged.
        ZLOG("Refused to open a tab on '%s'.", qUtf8Printable(url.toString(QUrl::RemoveUserInfo)));
        return;
    }
    if (isPopOverVisible())
        dismissPopover();
    else
        dismissModalScreen();
    addBrowserWithURL(url);
}

void FileViewController::addBrowserWithBookmark(const QUrl &url)
{
    if (!opensInTab(url)) {
        ZLOG("Refused to open a tab on '%s'.", qUtf8Printable(url.toString(QUrl::RemoveUserInfo)));
        return;
    }
    if (!Idiom::isPad())
        dismissModalScreen();
    if (isPopOverVisible())
        dismissPopover();
    addBrowserWithURL(url);
}

// ---------------------------------------------------------------- bookmarks and shortcuts

void FileViewController::bookmarkSelected(const QUrl &url)
{
    if (isPopOverVisible())
        dismissPopover();
    else
        dismissModalScreen();
    // Only addresses a file store serves can be checked for existence. Others pass on to
    // openBookmarkURL, which shows them in the web document viewer.
    if (URLOperations::isSupported(url) && !URLOperations::fileExists(url)) {
        AlertPresenter::shared().present(
            AlertRequest::error(label("The file %1 does not exist.").arg(url.path())), window(), {});
        return;
    }
    if (URLOperations::isSupported(url) && url.toString().endsWith(QLatin1Char('/'))) {
        goToDirectoryURLAnimated(url, Idiom::isPad());
        return;
    }
    // After the list has gone; dropped with the tab that was current.
    const QPointer<FileBrowserView> browser = m_browserView;
    runAfter(750, this, [this, browser, url] {
        // The guarded pointer is null if the tab was destroyed in the meantime, and the comparison
        // fails if the user switched to another tab. If there was no tab to begin with, nothing is
        // opened either.
        if (browser && browser == m_browserView)
            openBookmarkURL(url, UrlOrigin::User);
    });
}

void FileViewController::shortcutSelected(const QUrl &url)
{
    bookmarkSelected(url);
}

// ---------------------------------------------------------------- split view

void FileViewController::splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(
    BarItem *item)
{
    // The item is kept so that setTitleViewOnItem can give the button to navigation items that
    // come later; those that exist now are served by the call below.
    m_sideBarItem = item;
    if (item)
        item->setTitle(label("Sidebar"));
    showRootPopoverButtonItem(item);
}

void FileViewController::splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(BarItem *item)
{
    if (m_sideBarItem == item)
        m_sideBarItem = nullptr;
    invalidateRootPopoverButtonItem(item);
}

void FileViewController::splitViewControllerPopoverControllerWillPresentViewController(Screen *)
{
    if (isPopOverVisible())
        dismissPopover();
}

namespace {

// This object name marks the title views built here. Removal relies on it to leave title views set
// by other code alone, so customViewWithTitleAndButton must keep setting it.
const char *const kSidebarTitleView = "sidebarTitleView";

bool isSidebarTitleView(const QWidget *view)
{
    return view && view->objectName() == QLatin1String(kSidebarTitleView);
}

} // namespace

void FileViewController::showRootPopoverButtonItem(BarItem *item)
{
    if (!item)
        return;
    // Every navigation item of every tab: the one on top now and those that come on top
    // when the user goes back, in the current tab and in the others.
    for (FileBrowserView *browser : std::as_const(m_browserViews)) {
        for (NavigationItem *navigationItem : browser->navigationItems()) {
            // Items that already have a title view are skipped, so calling this twice does not
            // replace or stack views.
            if (navigationItem->titleView())
                continue;
            QWidget *view = customViewWithTitleAndButton(navigationItem->title(), item);
            // The view is created without a parent, so its life is tied to the navigation item's.
            // If the view is deleted first, Qt drops the connection by itself.
            QObject::connect(navigationItem, &QObject::destroyed, view, &QObject::deleteLater);
            navigationItem->setTitleView(view);
        }
    }
}

void FileViewController::invalidateRootPopoverButtonItem(BarItem *)
{
    for (FileBrowserView *browser : std::as_const(m_browserViews)) {
        for (NavigationItem *navigationItem : browser->navigationItems()) {
            QWidget *view = navigationItem->titleView();
            if (!isSidebarTitleView(view))
                continue;
            // The view is detached before it is scheduled for deletion, so the item does not keep
            // pointing to a widget about to go.
            navigationItem->setTitleView(nullptr);
            view->deleteLater();
        }
    }
}

QWidget *FileViewController::customViewWithTitleAndButton(const QString &title, BarItem *button) const
{
    auto *bar = new Toolbar;
    bar->setObjectName(QLatin1String(kSidebarTitleView));
    bar->setAttribute(Qt::WA_OpaquePaintEvent);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *text = new QLabel(title);
    text->setObjectName(QStringLiteral("sidebarTitle"));
    QFont font = text->font();
    font.setBold(true);
    font.setPixelSize(16);
    text->setFont(font);
    // Black on the plain bar; on a coloured bar white when the colour is dark.
    QColor textColor(Qt::black);
    if (m_tint) {
        bar->setBarTintColor(m_tint);
        // The brightness is the plain mean of the three components, each from 0 to 1. A tint of
        // (0.2, 0.4, 0.6) gives 0.4 and white text; (1, 1, 0) gives about 0.67 and black text.
        // Exactly 0.5 counts as dark.
        const double brightness = (m_tint->redF() + m_tint->greenF() + m_tint->blueF()) / 3;
        textColor = brightness <= 0.5 ? QColor(Qt::white) : QColor(Qt::black);
    }
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(textColor.name()));
    text->adjustSize();
    QList<BarItem *> items;
    if (button)
        items << button;
    // The flexible spaces on both sides centre the title in the room the button leaves.
    items << BarItem::flexibleSpace(bar) << BarItem::customWidget(text, bar) << BarItem::flexibleSpace(bar);
    bar->setItems(items);
    bar->adjustSize();
    return bar;
}

void FileViewController::setTitleViewOnItem(NavigationItem *item) const
{
    // m_sideBarItem is set only while the side bar is hidden, so without it there is no button to
    // show. An existing title view is kept.
    if (!Idiom::isPad() || !item || item->titleView() || !m_sideBarItem)
        return;
    // Only while the window is tall (the split view has hidden the side bar).
    const QWidget *w = window();
    if (w->height() <= w->width())
        return;
    QWidget *view = customViewWithTitleAndButton(item->title(), m_sideBarItem);
    QObject::connect(item, &QObject::destroyed, view, &QObject::deleteLater);
    item->setTitleView(view);
}

void FileViewController::setSidebarInteractionEnabled(bool enabled)
{
    if (Idiom::isPad() && m_services.setSidebarInteractionEnabled)
        m_services.setSidebarInteractionEnabled(enabled);
}

// ---------------------------------------------------------------- Dropbox and preferences

void FileViewController::dropboxLoginModalFromController()
{
    // While a link is under way further requests are ignored, so a second tap does not start
    // another one.
    if (m_loggingInToDropbox)
        return;
    DropboxSession *session = m_services.dropboxSession ? m_services.dropboxSession() : nullptr;
    if (!session) {
        // No session without an app key: say what the set-up lacks.
        const CloudAccount *account = CloudAccountRegistry::account(QStringLiteral("dropbox"));
        const QString missing = account ? account->setUpText() : QString();
        if (!missing.isEmpty()) {
            AlertRequest alert;
            alert.title = label("Dropbox");
            alert.message = missing;
            alert.cancelButtonTitle = label("OK");
            AlertPresenter::shared().present(alert, window(), {});
        }
        return;
    }
    // An account that is already linked is unlinked instead, and the user is told; a new link then
    // needs another request.
    if (session->isLinked()) {
        session->unlinkAll();
        AlertRequest alert;
        alert.title = label("Account Unlinked");
        alert.message = label("Your dropbox account has been unlinked.");
        alert.cancelButtonTitle = label("OK");
        AlertPresenter::shared().present(alert, window(), {});
        updateToolbar();
        return;
    }
    // Cleared when the link ends in any way, so that a later request asks again.
    m_loggingInToDropbox = true;
    const QPointer<FileViewController> self(this);
    session->link(this, [self](bool linked) {
        // The answer can come after the window has closed, so the guarded pointer is checked
        // before any member is touched.
        if (!self)
            return;
        self->m_loggingInToDropbox = false;
        if (linked)
            self->reloadPreferences();
    });
}

void FileViewController::filePreferencesChanged()
{
    if (!m_browserView)
        return;
    // Only the current tab is refreshed here, whereas reloadPreferences updates the table of every
    // tab.
    m_browserView->updateBrowser();
    m_browserView->updateTable();
}

} // namespace zembo
