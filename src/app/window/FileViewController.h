#pragma once

#include "app/MainWindowController.h"
#include "app/browser/FileBrowserViewDelegate.h"
#include "app/window/TabList.h"
#include "app/window/TabrolaViewDelegate.h"
#include "app/window/ToolbarState.h"
#include "core/store/fileInfo.h"
#include "places/BookmarksViewControllerDelegate.h"
#include "places/PreferencesViewControllerDelegate.h"
#include "places/SideBarControllerDelegate.h"
#include "places/SplitViewControllerDelegate.h"
#include "platform/net/PeerSession.h"
#include "platform/net/ServiceDiscovery.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Screen.h"
#include "remote/BonjourBrowserControllerDelegate.h"
#include "remote/ServerDetailsViewControllerDelegate.h"
#include "sharing/ui/PeerPickerDelegate.h"

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <optional>

namespace zembo {

class BarItem;
class ChoiceListViewController;
class DropboxSession;
class FileBrowserView;
class IdleInhibitor;
class PeerFileReceiver;
class PeerPicker;
class QPProgressHUD;
struct AlertAnswer;
class PopoverSlot;
class NavigationItem;
class NetworkReachability;
class TabrolaView;

// The one controller of the main window: the tabs (one FileBrowserView each, at most eight
// opened by the user) side by side in a page view of which one page shows, the list of tabs
// to switch, add and close them, the bottom toolbar and which of its items are enabled, the
// start-up cover, and the saved tab list.
class FileViewController : public Screen,
                           public MainWindowController,
                           public FileBrowserViewDelegate,
                           public BookmarksViewControllerDelegate,
                           public SideBarControllerDelegate,
                           public SplitViewControllerDelegate,
                           public PreferencesViewControllerDelegate,
                           public ServerDetailsViewControllerDelegate,
                           public BonjourBrowserControllerDelegate,
                           public TabrolaViewDelegate,
                           public PeerPickerDelegate
{
    Q_OBJECT
public:
    // Where the saved tab list lives; set by the application (tests keep their own).
    struct SavedTabStore
    {
        std::function<SavedTabs()> load;
        std::function<void(const SavedTabs &)> store;
    };
    // What the bookmark list is made for: the new-tab screen's list has no toolbar and
    // answers a chosen bookmark with addBrowserWithBookmark; the side bar's list has one.
    struct BookmarkListRequest
    {
        BookmarksViewControllerDelegate *delegate = nullptr;
        bool showsToolbar = false;
        bool inPopover = false;
        QString newBookmarkName; // the defaults of a bookmark added from the list
        QUrl newBookmarkURL;
        // In a navigation controller of its own (the answer), opened at the remembered folder.
        bool ownNavigation = false;
    };
    // Services of later parts of the window; an empty one leaves its item disabled.
    struct Services
    {
        std::function<void(FileViewController *)> showPreferences;
        // The preferences screen's visible page reloads its table.
        std::function<void()> reloadPreferences;
        std::function<void(FileViewController *)> startWebServer;
        std::function<void(FileBrowserView *, const FileInfoPtr &)> showAttributes;
        std::function<void(const QString &name, const QUrl &url)> updateBookmark;
        // The side bar's bookmark list reads the files again (each time the window comes on screen).
        std::function<void()> reloadBookmarks;
        // The side bar beside the window takes touches or stops taking them (dimmed).
        std::function<void(bool)> setSidebarInteractionEnabled;
        std::function<void(FileViewController *)> showTransferPicker;
        // Screens of other parts of the program; an empty factory hides its new-tab row.
        std::function<DropboxSession *()> dropboxSession;
        std::function<Screen *(const BookmarkListRequest &)> bookmarkList;
        std::function<Screen *(const QString &type, ServerDetailsViewControllerDelegate *)> serverForm;
        std::function<Screen *(BonjourBrowserControllerDelegate *)> bonjourBrowser;
        std::function<Screen *(const QUrl &url)> webDocument;
    };
    // One row of the new-tab list.
    struct NewTabChoice
    {
        QString label;
        QString picture;
        bool leadsOn = false;
    };

    FileViewController(SavedTabStore tabs, Services services = {}, QWidget *parent = nullptr);
    ~FileViewController() override;

    // Registers the controller with the application's launch, its saved tab list with the
    // application's preferences.
    static void registerComponents();
    // The program's screens behind the services (attributes, bookmark list, server forms, web
    // server, transfer picker, preferences); those bound to the application delegate are not set.
    static Services screenServices();

    // Builds the pages and the toolbar and restores the saved tabs (on first show, or now).
    void loadView();
    bool isViewLoaded() const override { return m_loaded; }
    QWidget *view() override { return this; }

    // ---- tabs ----
    FileBrowserView *browserView() const;
    void setBrowserView(FileBrowserView *browser);
    const QList<FileBrowserView *> &browserViews() const { return m_browserViews; }
    int currentIndex() const;
    QWidget *scrollView() const { return m_scrollView; }
    QWidget *glassPane() const { return m_glassPane; }
    TabrolaView *tabrolaView() const { return m_tabrola; }
    bool isOverviewShown() const;
    // Opens a tab on the URL and makes it current; refused (false) with eight tabs.
    bool addBrowserWithURL(const QUrl &url);
    void addBrowserAction();
    // Closes the tab in the middle of the overview.
    void deleteBrowserAction() override;
    void deleteBrowserAtIndex(int index);
    void toggleTabOverview();
    void cancelCoverFlowAction();
    // The two transitions: the current tab's snapshot shrinks into the overview's middle
    // picture ("image view shrink") or grows from it back to the pages ("image view grow").
    void switchToCoverFlowView();
    void switchToBrowserView();
    // The name is taken by value: callers hand in the running transition's own name.
    void animationDidStop(QString name);
    // A transition is running (the pages come back when the grow ends).
    bool isTransitioning() const;
    static constexpr int kTransitionMs = 100;
    // Where the snapshot of a tab stands in the overview: its longer side the overview's
    // scale times the width, centred in the snapshot's frame.
    static QRectF smallRectangle(const QSizeF &snapshot, double scaleFactor);
    void showNextTab();
    void showPreviousTab();
    void selectTab(int index);
    FileBrowserView *sourceBrowserView() const;
    void setSourceBrowserView(FileBrowserView *b);
    FileBrowserView *targetBrowserView() const;
    void setTargetBrowserView(FileBrowserView *b);

    // ---- services for the tabs and the application ----
    QUrl getCurrentURL() const override;
    void setCurrentURL(const QUrl &url) override;
    void setSavedURL(const QUrl &url);
    void updateContents();
    void selectURL(const QUrl &url) override;
    void goToDirectoryURLAnimated(const QUrl &url, bool animated) override;
    void openBookmarkURL(const QUrl &url, UrlOrigin origin) override;
    void reloadPreferences() override;
    void goHome();
    bool isUpdating() const override;
    void setTintColor(const std::optional<QColor> &color) override;
    std::optional<QColor> tintColor() const { return m_tint; }
    void setEditing(bool editing, bool animated);
    bool isEditing() const { return m_editingState; }
    BarItem *editButtonItem() const { return m_editItem; }
    // ---- popovers and new tabs (FileViewControllerPopovers.cpp) ----
    void dismissPopover() override;
    bool isPopOverVisible() const;
    Popover *currentPopOverController() const;
    // Puts the screen into the window's one popover slot, shown at anchor.
    void presentPopover(Screen *content, const QSize &size, QWidget *anchor);
    // The same, pointing at rect of view from a side arrows allows.
    void presentPopoverFromRect(Screen *content, const QSize &size, const QRect &rect, QWidget *view,
                                Popover::ArrowDirections arrows);
    void popoverControllerDidDismissPopover(Popover *popover);
    void attributesChanged(const QUrl &url);
    // The rows the new-tab list offers now.
    QList<NewTabChoice> newTabChoices() const;
    void choiceSelectedInController(const QString &label, ChoiceListViewController *list);
    void openBrowserOfTypeFromController(const QString &label, ChoiceListViewController *list);
    void showServerDetailsfromControllerWithType(ChoiceListViewController *list, const QString &type);
    void showBonjourBrowserfromController(ChoiceListViewController *list);
    void showBookmarksfromController(ChoiceListViewController *list);
    // The bookmarks item: the list at the remembered folder, in a popover on the pad layout.
    void showBookmarks();
    void connectToURLWithPassword(const QUrl &url, const QString &password) override;
    void addBrowserWithBookmark(const QUrl &url) override;
    void bookmarkSelected(const QUrl &url) override;
    void shortcutSelected(const QUrl &url) override;
    // The pad layout in a tall window: the side bar's item leads the toolbar.
    void
    splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(BarItem *item) override;
    void splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(BarItem *item) override;
    void splitViewControllerPopoverControllerWillPresentViewController(Screen *sideBar) override;
    BarItem *sideBarItem() const { return m_sideBarItem; }
    BarItem *sidebarItem() const { return m_sideBarItem; }
    // The split view hid the side bar (the "Sidebar" item goes into the current tab's title)
    // or shows it again (the title goes).
    void showRootPopoverButtonItem(BarItem *item);
    void invalidateRootPopoverButtonItem(BarItem *item);
    // A bar holding the button, then the title centred; the caller keeps it.
    QWidget *customViewWithTitleAndButton(const QString &title, BarItem *button) const;
    // Pad layout, tall window: the item gets the title view with the "Sidebar" button.
    void setTitleViewOnItem(NavigationItem *item) const;
    void setSidebarInteractionEnabled(bool enabled);
    void dropboxLoginModalFromController();
    bool isLoggingInToDropbox() const { return m_loggingInToDropbox; }
    Screen *preferencesParentController() override { return this; }
    void filePreferencesChanged() override;
    void dismissModalScreen();
    void updateBookmarkWithNameURL(const QString &name, const QUrl &url);
    void showAttributesForBrowser(FileBrowserView *browser, const FileInfoPtr &entry);
    // The program's own send to another device; false when that service is not there.
    bool showTransferPicker();
    qreal statusBarHeight() const { return 0; }
    SavedTabs savedTabs() const { return m_tabs.load ? m_tabs.load() : SavedTabs{}; }

    // ---- toolbar ----
    void initToolbar();
    // Edit keys and the toolbar's file actions, sent to the current tab.
    void initFileActions();
    // The toolbar's button for an item (null while the item is not on the bar).
    QWidget *toolbarWidget(BarItem *item) const;
    void updateToolbar();
    void updateToolbarItems();
    void updateToolbarForFileBrowser(FileBrowserView *browser);
    void updateWifiStatus();
    ToolbarInputs toolbarInputs() const;
    BarItem *wifiItem() const { return m_wifiItem; }
    BarItem *homeItem() const { return m_homeItem; }
    BarItem *tabItem() const { return m_tabItem; }
    BarItem *preferencesItem() const { return m_preferencesItem; }
    BarItem *bookmarksItem() const { return m_bookmarksItem; }
    BarItem *addItem() const { return m_addItem; }
    BarItem *deleteItem() const { return m_deleteItem; }
    BarItem *packItem() const { return m_packItem; }
    BarItem *emailItem() const { return m_emailItem; }
    BarItem *bluetoothItem() const { return m_bluetoothItem; }
    BarItem *clipboardItem() const { return m_clipboardItem; }
    BarItem *addBrowserItem() const { return m_addBrowserItem; }
    BarItem *cancelCoverFlowItem() const { return m_cancelCoverFlowItem; }
    NetworkReachability *reachability() const { return m_reachability; }

    // Overview texts of a tab: the kind of store, and where it is.
    QString tabTitle(int index) const;
    QString tabSubtitle(int index) const;

    // ---- TabrolaViewDelegate: the overview's pictures are the tabs ----
    int tabrolaNumberImages(TabrolaView *view) override;
    QImage tabrolaCover(TabrolaView *view, int index) override;
    void tabrolaDidSelect(TabrolaView *view, int index) override;
    QString tabrolaTitle(TabrolaView *, int index) override { return tabTitle(index); }
    QString tabrolaSubtitle(TabrolaView *, int index) override { return tabSubtitle(index); }

    // ---- FileBrowserViewDelegate ----
    void updatedBrowser(FileBrowserView *browser) override;
    void updatedFileAction(quint32 action) override;
    void cutPerformedInURLs(const QList<QUrl> &urls) override;

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // ---- sending files to a nearby Zembo and receiving them (FileViewControllerTransfer.cpp) ----
    static constexpr int kTransferRequestTag = 4;
    // The registered showTransferPicker: receiving pauses and the nearby-device list opens.
    void presentTransferPicker();
    PeerSession *receiveSession() const { return m_receiveSession; }
    QString receivePeerID() const { return m_receivePeerID; }
    PeerSession *transmitSession() const { return m_transmitSession; }
    QString transmitPeerID() const { return m_transmitPeerID; }
    QStringList transmitFiles() const { return m_transmitFiles; }
    PeerPicker *peerPicker() const;
    QPProgressHUD *hud();
    void showHUD(bool shown);
    void setHUDText(const QString &text);
    // How long a send waits for an acknowledgement (tests shorten it).
    void setAcknowledgementTimeout(int ms) { m_ackTimeoutMs = ms; }
    PeerSession *peerPickerControllerSessionForConnectionType(PeerPicker *picker,
                                                              ConnectionType type) override;
    void peerPickerControllerDidConnectPeerToSession(PeerPicker *picker, const QString &peerID,
                                                     PeerSession *session) override;
    void peerPickerControllerDidCancel(PeerPicker *picker) override;
    void peerPickerControllerConnectionWithPeerFailed(PeerPicker *picker, const QString &peerName,
                                                      const QString &error) override;
    void sessionDidReceiveConnectionRequestFromPeer(PeerSession *session, const QString &peerID);
    void sessionPeerDidChangeState(PeerSession *session, const QString &peerID, PeerSession::PeerState state);
    void sessionConnectionWithPeerFailedWithError(PeerSession *session, const QString &peerID,
                                                  const QString &error);
    void sessionDidFailWithError(PeerSession *session, const QString &error);
    void receiveDataFromPeerInSessionContext(const QByteArray &data, const QString &peerID,
                                             PeerSession *session);
    void alertViewClickedButtonAtIndex(const AlertAnswer &answer);
    bool transmitFileFromOffset(const QString &path, quint64 offset);
    void cancelTransmission();
    void invalidateSession(PeerSession *session);

signals:
    // No tab is loading any more: the start-up cover is gone.
    void loadingFinished();
    void currentTabChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A popover of the window's slot holding content, whose closing runs the slot's dismissal.
    Popover *makePopover(Screen *content, const QSize &size);
    FileBrowserView *makeBrowser(int index);
    void layoutPages();
    void scrollToIndex(int index, bool animated);
    void showPages();
    void showOverview();
    void removeGlassPane();
    void saveTabs(const SavedTabs &tabs);
    void refreshTabItem();

    void dismissNewTabList(ChoiceListViewController *list);
    void startReceiveSession();
    void setReceiveSessionAvailable(bool available);
    void adoptSession(PeerSession *session);
    void receiveAcknowledgement(const QByteArray &data, const QString &peerID);
    void receiveChunk(const QByteArray &data, const QString &peerID, PeerSession *session);
    void refuseTransfer(PeerSession *session, const QString &why);
    void failTransmission();
    void endTransmission();
    void setIdleTimerDisabled(bool disabled);

    SavedTabStore m_tabs;
    PopoverSlot *m_popovers = nullptr;
    bool m_loggingInToDropbox = false;
    Services m_services;
    bool m_loaded = false;
    QPointer<FileBrowserView> m_browserView;
    QList<FileBrowserView *> m_browserViews;
    QWidget *m_scrollView = nullptr;
    QWidget *m_pageStrip = nullptr;
    TabrolaView *m_tabrola = nullptr;
    QPointer<QWidget> m_glassPane;
    QPointer<FileBrowserView> m_sourceBrowserView;
    QPointer<FileBrowserView> m_targetBrowserView;
    std::optional<QColor> m_tint;
    bool m_editingState = false;
    QPointF m_swipeStart;
    bool m_swipeTracking = false;

    BarItem *m_flexItem = nullptr;
    BarItem *m_preferencesItem = nullptr;
    BarItem *m_wifiItem = nullptr;
    BarItem *m_bookmarksItem = nullptr;
    BarItem *m_sideBarItem = nullptr;
    BarItem *m_homeItem = nullptr;
    BarItem *m_tabItem = nullptr;
    BarItem *m_addItem = nullptr;
    BarItem *m_packItem = nullptr;
    BarItem *m_deleteItem = nullptr;
    BarItem *m_emailItem = nullptr;
    BarItem *m_bluetoothItem = nullptr;
    BarItem *m_clipboardItem = nullptr;
    BarItem *m_addBrowserItem = nullptr;
    BarItem *m_cancelCoverFlowItem = nullptr;
    BarItem *m_editItem = nullptr;
    NetworkReachability *m_reachability = nullptr;

    QPointer<QVariantAnimation> m_transition;
    QString m_transitionName;

    QPointer<PeerSession> m_receiveSession;
    QString m_receivePeerID;
    QPointer<PeerSession> m_transmitSession;
    QString m_transmitPeerID;
    QStringList m_transmitFiles;
    QPointer<QPProgressHUD> m_hud;
    QPointer<Screen> m_pickerScreen;
    std::unique_ptr<ServiceDiscovery::Handle> m_receiveAnnouncement;
    std::unique_ptr<PeerFileReceiver> m_fileReceiver;
    std::unique_ptr<IdleInhibitor> m_idleInhibitor;
    QTimer *m_ackTimer = nullptr;
    int m_ackTimeoutMs = 30000;
};

} // namespace zembo
