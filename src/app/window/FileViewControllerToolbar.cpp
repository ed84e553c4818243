// The main window's bottom toolbar: its items, layouts and which items are enabled.
#include "app/browser/BrowserImages.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "app/window/NetworkReachability.h"
#include "core/helpers/URLOperations.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"

namespace zembo {

namespace {

// The title goes through localizedString here, so callers pass the untranslated text. The parent
// passed in becomes the item's parent object.
BarItem *pictureItem(const QString &picture, const char *title, QObject *parent)
{
    auto *item = new BarItem(BrowserImages::iconNamed(picture), localizedString(title), parent);
    item->setStyle(BarItem::Plain);
    return item;
}

} // namespace

// Builds the items once, connects the actions owned by this class, then lays the toolbar out and
// unhides it. Delete, email and clipboard get no connection in this method itself; updateToolbar
// keeps an item off for as long as it has no action.
void FileViewController::initToolbar()
{
    m_wifiItem = pictureItem(QStringLiteral("WIFI_7.png"), "Web Server", this);
    // Stays off until updateWifiStatus, reached through updateToolbarItems below, finds both a
    // network and a web-server service.
    m_wifiItem->setEnabled(false);
    connect(m_wifiItem, &BarItem::triggered, this, [this] {
        // The web-server screen comes over the window alone: a popover shown closes first.
        dismissPopover();
        if (m_services.startWebServer)
            m_services.startWebServer(this);
    });
    m_homeItem = pictureItem(QStringLiteral("HomeButton_7.png"), "Home", this);
    connect(m_homeItem, &BarItem::triggered, this, &FileViewController::goHome);
    m_tabItem = pictureItem(QStringLiteral("Tab1_7.png"), "Tabs", this);
    connect(m_tabItem, &BarItem::triggered, this, &FileViewController::toggleTabOverview);
    // Has to follow the creation of the tab item, since it does nothing without one. It replaces
    // the one-tab picture with the one for the real count.
    refreshTabItem();
    m_preferencesItem = pictureItem(QStringLiteral("PreferencesButton_7.png"), "Settings", this);
    connect(m_preferencesItem, &BarItem::triggered, this, [this] {
        if (m_services.showPreferences)
            m_services.showPreferences(this);
    });
    m_bookmarksItem = BarItem::systemItem(BarItem::SystemBookmarks, this);
    connect(m_bookmarksItem, &BarItem::triggered, this, &FileViewController::showBookmarks);
    m_flexItem = BarItem::flexibleSpace(this);
    m_addItem = BarItem::systemItem(BarItem::SystemAdd, this);
    m_deleteItem = BarItem::systemItem(BarItem::SystemTrash, this);
    m_packItem = pictureItem(QStringLiteral("Pack_7.png"), "Compress", this);
    m_emailItem = pictureItem(QStringLiteral("Email_7.png"), "Email", this);
    m_bluetoothItem = pictureItem(QStringLiteral("BluetoothTransfer_7.png"), "Send", this);
    m_clipboardItem = pictureItem(QStringLiteral("Clipboard_7.png"), "Clipboard", this);
    m_addBrowserItem = BarItem::systemItem(BarItem::SystemAdd, this);
    connect(m_addBrowserItem, &BarItem::triggered, this, &FileViewController::addBrowserAction);
    m_cancelCoverFlowItem = BarItem::systemItem(BarItem::SystemCancel, this);
    connect(m_cancelCoverFlowItem, &BarItem::triggered, this, &FileViewController::cancelCoverFlowAction);
    for (BarItem *item : {m_deleteItem, m_packItem, m_emailItem, m_bluetoothItem, m_clipboardItem})
        item->setEnabled(false);
    initFileActions();
    // The tab is looked up when the item is pressed, not when it is connected, so switching tabs
    // needs no reconnecting. With no tab open the press does nothing.
    connect(m_packItem, &BarItem::triggered, this, [this] {
        if (m_browserView)
            m_browserView->compressAction();
    });
    connect(m_addItem, &BarItem::triggered, this, [this] {
        if (m_browserView)
            m_browserView->addAction();
    });
    connect(m_bluetoothItem, &BarItem::triggered, this, [this] {
        if (m_browserView)
            m_browserView->transferAction();
    });
    // Comes last: the layouts list items built above, and enabling asks whether an item already
    // has an action.
    updateToolbarItems();
    if (NavigationController *nav = navigationController())
        nav->setToolbarHidden(false);
}

// The picture name is made from the number of open tabs: three tabs give "Tab3_7.png". A count
// therefore needs a picture of that name.
void FileViewController::refreshTabItem()
{
    if (m_tabItem)
        m_tabItem->setIcon(
            BrowserImages::iconNamed(QStringLiteral("Tab%1_7.png").arg(m_browserViews.size())));
}

void FileViewController::updateToolbarForFileBrowser(FileBrowserView *)
{
    // The file-action items act on the current tab when pressed: nothing to re-target.
}

// Picks one of four layouts and then recomputes what is enabled. The tab overview wins over
// editing: with both on, the add and cancel pair is shown, not the file actions.
void FileViewController::updateToolbarItems()
{
    // The tab item stands for the whole set: while it is null, initToolbar has not built the items
    // and there is nothing to lay out.
    if (!m_tabItem)
        return;
    if (m_editingState && !isOverviewShown()) {
        setToolbarItems({m_addItem, m_flexItem, m_packItem, m_flexItem, m_deleteItem, m_flexItem, m_emailItem,
                         m_flexItem, m_bluetoothItem, m_flexItem, m_clipboardItem});
        updateToolbar();
        return;
    }
    for (BarItem *item : {m_deleteItem, m_packItem, m_emailItem, m_bluetoothItem, m_clipboardItem})
        item->setEnabled(false);
    // The pad layout has no bookmarks or home item; the remaining layout, for other devices,
    // carries both.
    if (isOverviewShown())
        setToolbarItems({m_addBrowserItem, m_flexItem, m_cancelCoverFlowItem});
    else if (Idiom::isPad())
        setToolbarItems({m_preferencesItem, m_flexItem, m_wifiItem, m_flexItem, m_tabItem});
    else
        setToolbarItems({m_preferencesItem, m_flexItem, m_wifiItem, m_flexItem, m_bookmarksItem, m_flexItem,
                         m_homeItem, m_flexItem, m_tabItem});
    updateToolbar();
}

// Takes a fresh snapshot for the enabling table at each call. Without a current tab, just the tab
// count and the network answer are filled in, and the other fields keep their initial values.
ToolbarInputs FileViewController::toolbarInputs() const
{
    ToolbarInputs in;
    in.tabCount = int(m_browserViews.size());
    in.networkReachable = m_reachability->isReachable();
    if (!m_browserView)
        return in;
    const QUrl url = m_browserView->currentDirectoryURL();
    in.hasSelections = m_browserView->hasSelections();
    in.localFolder = url.isLocalFile();
    // The trash question is put to the view for a local folder alone; for a remote one the answer
    // is false without asking.
    in.hasTrashItems = in.localFolder && m_browserView->hasTrashItems();
    in.clipboardHasFiles = m_browserView->clipboardHasFiles();
    in.flashAirFolder = URLOperations::isFlashAirURL(url);
    in.searchActive = m_browserView->isSearching();
    // False while a send is on or its picker is open, because both switch the receiving session
    // off.
    in.bluetoothAvailable = m_receiveSession && m_receiveSession->isAvailable();
    return in;
}

// Call it after a change to the selection, folder, tabs or sessions: it keeps no earlier state and
// sets the items again from current values.
void FileViewController::updateToolbar()
{
    if (!m_tabItem)
        return;
    const ToolbarState s = ToolbarState::forInputs(toolbarInputs());
    // An item is on when the enabling table allows it and its action exists: the file
    // actions, archives and bookmarks connect theirs to the items as they are built; until
    // then those items stay off.
    const auto enable = [](BarItem *item, bool allowed) { item->setEnabled(allowed && item->hasAction()); };
    enable(m_addItem, s.add);
    enable(m_deleteItem, s.remove);
    enable(m_packItem, s.pack);
    enable(m_emailItem, s.email);
    enable(m_bluetoothItem, s.bluetooth);
    enable(m_clipboardItem, s.clipboard);
    // Bookmarks and settings depend on an optional service as well as on a connected action; a
    // missing service leaves the item off.
    enable(m_bookmarksItem, bool(m_services.bookmarkList));
    enable(m_homeItem, true);
    enable(m_tabItem, true);
    enable(m_preferencesItem, bool(m_services.showPreferences));
    enable(m_addBrowserItem, s.addBrowser);
    enable(m_cancelCoverFlowItem, true);
    updateWifiStatus();
}

// Sets the item from the last known answer, which is false until a first check has finished, then
// asks for a new check. While a check is running refresh() returns at once, so frequent toolbar
// updates don't pile up work.
void FileViewController::updateWifiStatus()
{
    if (!m_wifiItem)
        return;
    // The cached answer; a fresh check runs on a worker and reports back when it changes.
    m_wifiItem->setEnabled(m_reachability->isReachable() && bool(m_services.startWebServer));
    m_reachability->refresh();
}

} // namespace zembo
