#pragma once

#include "HexEditorControllerDelegate.h"
#include "app/browser/FileActionRules.h"
#include "app/browser/FileBrowserViewDelegate.h"
#include "core/store/FileHandler.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/types/ScaleOperationResultsDelegate.h"
#include "core/types/UrlOrigin.h"
#include "core/types/ViewerHost.h"
#include "core/types/ViewerScreenRegistry.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/SearchDisplayController.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TableViewDelegate.h"

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QMenu;

namespace zembo {

class BarItem;
class TableMenuItem;
class FileCell;
class FileViewController;
class NavigationBar;
class NavigationItem;
class QPProgressHUD;
class RefreshTableHeaderView;
class ScaleOperation;
class ScaleOperationQueue;
class DelayedCall;
class Screen;
class TableView;

// One tab of the file manager: a navigation bar with one item per path component, the
// listing of one folder of one store with sections and a section index, the pull-to-refresh
// header, a faint mark of the store and a footer line with the store's status. The browser
// owns the store of its folder (chosen by the URL's scheme) and is its delegate.
class FileBrowserView : public QWidget,
                        public FileHandlerDelegate,
                        public TableViewDataSource,
                        public TableViewDelegate,
                        public ScaleOperationResultsDelegate,
                        public ViewerHost,
                        public byteloom::HexEditorControllerDelegate,
                        public SearchBarDelegate,
                        public SearchDisplayDelegate
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 50;
    static constexpr qreal kRefreshThreshold = -50;

    FileBrowserView(const QRect &frame, FileViewController *controller, QWidget *parent = nullptr);
    ~FileBrowserView() override;

    // ---- tab set-up ----
    void initializeWithURL(const QUrl &url);
    void restoreWithURL(const QUrl &url);
    void initFileHandler();
    void restoreFileHandler();

    // ---- listing ----
    void updateBrowserInBackground();
    void updateBrowser();
    void updateBrowserAndTable();
    void updateTable();
    void updateContents();
    void reloadKeepingScrollPosition();
    void layoutViewsAnimated(bool animated);
    void updateNavigationBar();
    void updateBackgroundView();
    void updateTableFooter();
    void setTintColor(const std::optional<QColor> &color);
    TableView *currentTableView() const;
    bool isSearching() const;
    void hideSearchBar();
    void deselect();

    // ---- search (FileBrowserViewSearch.cpp) ----
    void createSearchController();
    bool searchBarShouldBeginEditing(SearchBar *searchBar) override;
    bool searchDisplayControllerShouldReloadTableForSearchString(SearchDisplayController *controller,
                                                                 const QString &text) override;
    bool searchDisplayControllerShouldReloadTableForSearchScope(SearchDisplayController *controller,
                                                                int scope) override;
    void cancelSearchBarEditing(bool force);
    void searchBarCancelButtonClicked(SearchBar *searchBar) override;
    void searchBarTextDidEndEditing(SearchBar *searchBar) override;
    // The main window is shown again after a screen closed: a result whose file is gone
    // leaves the results.
    void updateSearchResults();
    SearchBar *searchbar() const { return m_searchbar; }
    SearchDisplayController *searchController() const { return m_searchController; }
    // The navigation bar's opacity (faded out while searching).
    qreal navigationBarAlpha() const;
    void setEditing(bool editing, bool animated);
    bool hasTrashItems() const;
    // Selects, scrolled to the middle, the row of the named entry; while a listing runs, the
    // row is selected when that listing is shown (a newer folder drops the request).
    void selectFileName(const QString &name);
    // The same for the entry of a URL (whose name need not be UTF-8, so two entries may show
    // the same name).
    void selectFileURL(const QUrl &url);

    // ---- selection (multi-selection in editing mode) ----
    const SelectionMap &selections() const { return m_selections; }
    void clearSelections();
    void setSelectionAtIndexPath(bool selected, IndexPath indexPath);
    bool selectionAtIndexPath(IndexPath indexPath) const;
    int selectionCount() const;
    bool hasSelections() const { return selectionCount() > 0; }
    QList<FileInfoPtr> selectedFileInfos() const;
    bool clipboardHasFiles() const;
    void deselectAllWithoutUpdate();

    // ---- edit menu and clipboard ----
    // The long-press (or right-click) menu at a point of the current table's viewport.
    void handleLongPress(QPointF point);
    // What a popover about the selected row points at: its cell, else the table.
    QWidget *rowAnchor() const;
    // Where a popover about a row of the current table points, in that table's viewport: the
    // row's accessory button (its end: the button's place, else the last 40 points, 75 beside
    // a section index), or a strip 20 wide at the row's middle. Without the row (or scrolled
    // out of view), a strip at the table's left edge.
    enum class RowSpot { Accessory, Middle };
    QRect popoverRectForRow(const std::optional<IndexPath> &row, RowSpot spot);
    QMenu *editMenu() const;
    // What the long-press menu points at, in global coordinates: the pressed row, else the
    // point pressed; and where a menu of that size opens over it.
    QRect editMenuTargetRect(TableView *table, const std::optional<IndexPath> &row, QPointF pressed) const;
    QPoint editMenuPosition(TableView *table, const QRect &target, const QSize &menuSize,
                            QPointF pressed) const;
    FileActionRules::MenuInputs editMenuInputs(bool onRow) const;
    void selectCell(TableMenuItem *item);
    void selectAllCells();
    void deselectAllCells();
    void copyCells();
    void cutCells();
    void pasteCells();
    void linkCells();
    // Hands the clipboard to the store that must do the transfer into this tab's folder.
    void processFiles();
    FileHandler *sourceFileHandler() const { return m_sourceFileHandler.get(); }
    // Copy, Cut, Paste and Select all from the keyboard, under the menu's conditions;
    // false when the item is not offered now.
    bool performEditItem(FileActionRules::MenuItem item);

    // ---- toolbar actions ----
    void deleteAction();
    void copyCutPasteAction();
    // The answer of a toolbar sheet (tags 1 to 6), the cancel button excluded.
    void editingActionSheetClickedButtonAtIndex(int tag, int index);
    void deleteFiles();
    void deleteSelectedFiles();
    void emptyTrash();
    // Makes the URL (standardised, links resolved) the tab's folder.
    void goToDirectoryURLAnimated(const QUrl &url, bool animated) override;
    void goHome();
    // A new file, folder or link through the attributes screen in creation mode.
    void addAction();
    // Sends the selected files to another device: the program's own transfer at once, or a
    // sheet (tag 7) when an outside sender is present.
    void transferAction();
    static bool existsCeleste();
    static bool airBlueExists();
    // Mail with the selected files the mobile user can read (their paths, never their
    // content), through the user's mail program.
    void emailAction();
    // Opens the mail program with xdg-email; false when it is missing or did not start.
    static bool sendEmailToWithSubjectWithBodyWithAttachments(const QString &recipient,
                                                              const QString &subject, const QString &body,
                                                              const QStringList &paths);
    // The root a Home press leads to from a folder, by its store; none for other schemes.
    static std::optional<QUrl> homeURLForFolder(const QUrl &folder, const QString &homePath);
    // The tag of the toolbar sheet left open, or 0.
    int actionSheetTag() const { return m_sheetTag; }

    // ---- overlay ----
    void showDeterminateHUDWithTitleAllowsCancel(const QString &title, bool allowsCancel);
    void showIndeterminateHUDWithTitle(const QString &title);
    void setHUDText(const QString &text);
    void showHUD(bool show);
    QPProgressHUD *hud() const { return m_hud; }

    // ---- compressing the selection into a zip (FileBrowserViewCompression.cpp) ----
    enum { kCompressAlertTag = 1 };
    void compressAction();
    void compressAlertViewClickedButtonAtIndex(int buttonIndex, const QStringList &texts);
    void addSelectedFilesToZip(const QString &archiveName);
    void updateTableAfterCompression();
    void showAlertWithMessage(const QString &message);
    void makeFirstResponderForAlert(int tag);
    // The zip members of the selected entries: paths below the current folder.
    QList<QByteArray> compressionMembers() const;

    // ---- opening files (FileBrowserViewViewing.cpp) ----
    // Opens a local file in the viewer chosen for its type: at once for one viewer, from a
    // sheet for several, from the "Open with..." list for none.
    void viewFileAtURLWithMimeType(const QUrl &url, const QString &mimeType) override;
    void viewFileAtURLWithMimeTypeAndOrigin(const QUrl &url, const QString &mimeType, UrlOrigin origin);
    void viewFileAtURLWithViewer(const QUrl &url, const viewerInfo &viewer) override;
    void viewingActionSheetClickedButtonAtIndex(int tag, int buttonIndex);
    void chooseViewer();
    // A title chosen in an "Open with..." list (also the attributes editor's); the viewer
    // opens 0.75 s later, after the list has gone.
    void choiceSelected(const QString &title);
    void viewFileWithViewer(const std::optional<viewerInfo> &viewer);
    UrlOrigin selectedFileOrigin() const { return m_selectedFileOrigin; }
    // The viewers offered for the file: the registry's list, built-ins without a
    // registered screen left out.
    QList<viewerInfo> offeredViewersForMimeType(const QString &mimeType, const QUrl &url) const;
    // The titles of the last "Open with..." list, made unique.
    QStringList viewerChoiceTitles() const { return m_viewerChoiceTitles; }

    // ---- ViewerHost: report-backs of the screens the tab opens ----
    // A saved viewer's file (also as the hex editor's delegate, which never reports one).
    void fileUpdated(const QString &path) override;
    void filesDeleted() override { reloadKeepingScrollPosition(); }
    void directoryUpdated() override { reloadKeepingScrollPosition(); }
    void filesExtracted() override { reloadKeepingScrollPosition(); }
    QPProgressHUD *viewerOverlay() override;
    void deselectViewedRow(bool animated) override;
    void movieStateChangedAction(int state) override;
    void movieFinishedAction(const QString &errorText) override;
    void attributesChanged(const QUrl &url);

    // ---- FileHandlerDelegate ----
    void updateStatus(const QString &text) override;
    void updateBrowsersInBackground() override {}
    void updateBrowsers() override;
    void updateThumbnailForFile(const QImage &thumbnail, const QString &fileName) override;
    void removeFile(const QUrl &url) override;
    void failedRemoveFile() override;
    void sortFilesAndUpdateTable() override;
    void reloadSearchTable() override;
    void setSearchIconImage(const QImage &image) override;
    void deselectAllAndUpdateBrowser() override;
    void deselectAll() override;
    void cutPerformedInURLs(const QList<QUrl> &folderURLs) override;
    void updateFileAction(quint32 action) override;
    void fileCreated() override;
    void unlockGUI() override;

    // ---- table data source and delegate ----
    int numberOfSectionsInTableView(TableView *tableView) override;
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    QString tableViewTitleForHeaderInSection(TableView *tableView, int section) override;
    QString tableViewTitleForFooterInSection(TableView *tableView, int section) override;
    QStringList sectionIndexTitlesForTableView(TableView *tableView) override;
    int tableViewSectionForSectionIndexTitleAtIndex(TableView *tableView, const QString &title,
                                                    int index) override;
    bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView *tableView, EditingStyle style,
                                                      IndexPath indexPath) override;
    qreal tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath) override { return false; }
    void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView *tableView,
                                                           IndexPath indexPath) override;
    void scrollViewDidScroll(TableView *tableView) override;
    void scrollViewDidEndDragging(TableView *tableView) override;
    void tableViewDeleteFileAtIndexPath(TableView *tableView, IndexPath indexPath);

    // ---- thumbnails ----
    QImage requestImageForIndexPath(IndexPath indexPath);
    void operationFinishedScale(ScaleOperation *operation) override;
    void cancelOperationsForOffscreenRows();

    // ---- properties ----
    QUrl currentDirectoryURL() const { return m_currentDirectoryURL; }
    void setCurrentDirectoryURL(const QUrl &url) { m_currentDirectoryURL = url; }
    QUrl selectedFileURL() const { return m_selectedFileURL; }
    FileViewController *viewController() const;
    TableView *browserTableView() const { return m_browserTableView; }
    NavigationBar *navbar() const { return m_navbar; }
    QList<NavigationItem *> navigationItems() const;
    FileHandler *fileHandler() const { return m_fileHandler.get(); }
    RefreshTableHeaderView *tableHeader() const { return m_tableHeader; }
    QLabel *footerLabel() const { return m_footerLabel; }
    QLabel *backgroundView() const { return m_backgroundView; }
    bool isEditing() const { return m_editing; }
    bool isUpdating() const { return m_updating; }
    bool isReloading() const { return m_reloading; }
    FileBrowserViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(FileBrowserViewDelegate *delegate) { m_delegate = delegate; }
    qreal navigationBarExtension() const { return m_navigationBarExtension; }
    void setNavigationBarExtension(qreal extension) { m_navigationBarExtension = extension; }
    std::optional<QColor> tintColor() const { return m_tintColor; }

    // The navigation bar's back button (for the owner and tests).
    bool navigationBarShouldPopItem();

signals:
    // A folder row was entered or the back button left a folder (the table slides).
    void folderChanged(const QUrl &url);
    // viewFileAtURLWithMimeType was asked for a file.
    void fileViewRequested(const QUrl &url, const QString &mimeType);
    // A viewer screen was presented (wrapped as asked), or a viewer acted without one.
    void viewerScreenPresented(zembo::Screen *screen);
    void viewerOpened(const QString &viewerID, const QString &path);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setFileHandler(std::unique_ptr<FileHandler> handler, bool restored);
    // The entry by its name (QString) or URL (QUrl).
    void selectWhenListed(const QVariant &entry, bool animated);
    void selectNameNow(const QVariant &entry, bool animated);
    // The selected row of the listing is deselected a moment from now (a row lit to show
    // where the user came from).
    void letGoOfSelectedRowSoon();
    void showToolbarOverSearchResults();
    bool acceptURL(const QUrl &url);
    void enterFolder(const FileInfoPtr &entry);
    void pushNavigationItem(const QString &title, bool animated);
    NavigationItem *makeNavigationItem(const QString &title);
    void refreshNavigationBar();
    void slideTable(bool fromRight);
    void placePullHeader();
    void buildCell(FileCell *cell, IndexPath indexPath);
    // Reads the song tags of an audio row on a worker (once per path at a time); the
    // result comes back to songTagsReadForEntry, which redraws the row if it is shown.
    void requestSongTagsForEntry(const FileInfoPtr &entry);
    void songTagsReadForEntry(const FileInfoPtr &entry, const QByteArray &path, const QString &title,
                              const QString &artist, const QString &album);
    void finishPullRefresh();
    // The listing a pull asked for is shown (or failed): the header may go back.
    void pullListingShown();
    void cancelAllOperations();
    void placeSearchResults();
    void animateSearchLayout(bool searching, int milliseconds);
    void ownerUpdateToolbar();
    void ownerDismissPopover();
    void ownerSetSavedURL(const QUrl &url);
    void ownerUpdateBookmark(const QUrl &url);
    void ownerDismissModalScreen();
    BarItem *editButtonItem();
    void openWithViewer(const QUrl &url, const viewerInfo &viewer);
    void presentViewer(const ViewerPresentation &presentation);
    void openWithOtherApplication(const QString &path, const viewerInfo &viewer);
    void askBeforeOpening(const QString &question, std::function<void()> open);
    void installEditMenu();
    void writeSelectionToClipboard(quint32 action);
    void dismissActionSheet();
    void presentActionSheet(int tag, const QStringList &buttons, bool destructiveFirst);
    void trashEmptied(const QString &trash, bool failed);

    SelectionMap m_selections;
    QUrl m_currentDirectoryURL;
    QUrl m_selectedFileURL;
    UrlOrigin m_selectedFileOrigin = UrlOrigin::User;
    QList<viewerInfo> m_sheetViewers;          // the viewers of the sheet shown
    QList<viewerInfo> m_choiceViewers;         // the viewers of the "Open with..." list shown
    QStringList m_viewerChoiceTitles;          // their unique titles
    DelayedCall *m_viewerChoiceCall = nullptr; // opens the chosen viewer after the list has gone
    QPointer<Screen> m_unhostedViewer;         // a viewer shown without a main window (tests)
    QPointer<FileViewController> m_viewController;
    TableView *m_browserTableView;
    NavigationBar *m_navbar;
    QList<NavigationItem *> m_navigationItems;
    QLabel *m_backgroundView;
    std::unique_ptr<FileHandler> m_fileHandler;
    std::unique_ptr<FileHandler> m_sourceFileHandler;
    RefreshTableHeaderView *m_tableHeader;
    QLabel *m_footerLabel;
    QString m_statusText;
    bool m_reloadFollows = false; // a table reload comes right after the status update
    bool m_shouldReload = false;
    bool m_reloading = false;
    bool m_pullListingShown = false;   // the listing of the running pull refresh is shown
    DelayedCall *m_pullCall = nullptr; // the least time "Loading..." stays readable
    static constexpr int kPullLoadingMs = 600;
    std::unique_ptr<ScaleOperationQueue> m_queue;
    QList<std::shared_ptr<ScaleOperation>> m_operations;                       // queued, until they report
    QHash<const ScaleOperation *, std::weak_ptr<fileInfo>> m_operationEntries; // their entries
    SearchBar *m_searchbar = nullptr;
    SearchDisplayController *m_searchController = nullptr;
    QGraphicsOpacityEffect *m_navbarOpacity = nullptr;
    DelayedCall *m_searchIconCall = nullptr; // the busy icon cleared after a search ended
    QPointer<QPProgressHUD> m_hud;
    bool m_editing = false;
    // A listing of the current store runs; a newer request replaces it (the store drops the
    // older one's results), a new store ends it.
    bool m_updating = false;
    // To be done when the running listing is shown: select a row (by name, animated or
    // not) and put back a scroll position.
    std::optional<std::pair<QVariant, bool>> m_pendingSelection;
    std::optional<qreal> m_pendingOffset;
    bool m_pendingFlash = false;        // the pending selection is let go of soon after
    DelayedCall *m_letGoCall = nullptr; // lets go of the row lit after Back
    static constexpr int kLetGoMs = 400;
    FileBrowserViewDelegate *m_delegate = nullptr;
    qreal m_navigationBarExtension = 0;
    std::optional<QColor> m_tintColor;
    int m_indexMinimumRows;
    QPointer<BarItem> m_ownEditItem;
    QSet<QByteArray> m_songTagReads; // paths (bytes) whose song tags are being read
    QPointer<QMenu> m_editMenu;
    int m_sheetTag = 0;
    int m_sheetCancelIndex = -1;
    bool m_emptyingTrash = false;
};

} // namespace zembo
