/*
 * Runs one browser tab: a navigation bar, a table with pull header and search bar, and a store
 * (FileHandler) chosen by the folder's URL. A folder change sets m_currentDirectoryURL and calls
 * updateBrowserInBackground, which empties the table and has the store load.
 * sortFilesAndUpdateTable then shows the rows and ends the listing; unlockGUI ends it without
 * them. m_updating is true in between, and a selection or scroll offset wanted meanwhile waits in
 * m_pendingSelection or m_pendingOffset. The owning controller may be absent, so calls to it check
 * first.
 */
#include "app/browser/FileBrowserView.h"

#include "app/browser/BrowserImages.h"
#include "app/browser/BrowserLocations.h"
#include "app/browser/RefreshTableHeaderView.h"
#include "app/window/FileViewController.h"
#include "core/helpers/URLOperations.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/FileHandlerRegistry.h"
#include "core/store/StoreServices.h"
#include "core/types/ScaleOperationQueue.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"

#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QResizeEvent>

#include <climits>
#include <utility>

namespace zembo {

// The tab begins at the home folder without a store. initializeWithURL or restoreWithURL supplies
// one, and until then the listing methods return at once. INT_MAX as the minimum row count keeps
// the section index out of reach.
FileBrowserView::FileBrowserView(const QRect &frame, FileViewController *controller, QWidget *parent)
    : QWidget(parent), m_viewController(controller), m_browserTableView(new TableView(TableView::Plain)),
      m_navbar(new NavigationBar), m_backgroundView(new QLabel),
      m_queue(std::make_unique<ScaleOperationQueue>()), m_indexMinimumRows(INT_MAX)
{
    setObjectName(QStringLiteral("FileBrowserView"));
    setGeometry(frame);
    m_currentDirectoryURL = BrowserLocations::homeURL(StandardFolders::homePath());

    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    m_navbar->setObjectName(QStringLiteral("browserNavigationBar"));
    connect(m_navbar, &NavigationBar::backRequested, this, [this] { navigationBarShouldPopItem(); });

    // Placed one header height above the viewport's top, so it is out of sight until the table is
    // pulled down; placePullHeader moves it from then on.
    m_tableHeader = new RefreshTableHeaderView(
        QRect(0, -RefreshTableHeaderView::kHeight, width(), RefreshTableHeaderView::kHeight),
        m_browserTableView->viewport());

    m_browserTableView->setObjectName(QStringLiteral("browserTableView"));
    m_browserTableView->setRowHeight(kRowHeight);
    m_browserTableView->setDataSource(this);
    m_browserTableView->setDelegate(this);
    m_browserTableView->setAllowsSelectionDuringEditing(true);
    m_browserTableView->setFrameShape(QFrame::NoFrame);
    connect(m_browserTableView, &TableView::contentOffsetChanged, this, [this] { placePullHeader(); });
    installEditMenu();
    // Has to set both m_searchController and m_searchbar, as the destructor uses them without a
    // check.
    createSearchController();

    m_footerLabel = new QLabel(localizedString("Loading..."));
    m_footerLabel->setObjectName(QStringLiteral("footerLabel"));
    // Starts equal to the label, so updateStatus with the same text causes no reload.
    m_statusText = m_footerLabel->text();

    m_backgroundView->setObjectName(QStringLiteral("backgroundView"));
    // The mark is raised above the table, so clicks must pass through it to the rows.
    m_backgroundView->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *faint = new QGraphicsOpacityEffect(m_backgroundView);
    faint->setOpacity(0.1);
    m_backgroundView->setGraphicsEffect(faint);
    m_backgroundView->setPixmap(
        QPixmap::fromImage(BrowserImages::imageNamed(QStringLiteral("TableBackgroundEmpty.png"))));

    m_navbar->setParent(this);
    m_browserTableView->setParent(this);
    m_backgroundView->setParent(this);

    layoutViewsAnimated(false);
    updateNavigationBar();
}

FileBrowserView::~FileBrowserView()
{
    // Cleared first, so callbacks set off by the steps below reach neither the delegate nor the
    // controller.
    m_delegate = nullptr;
    m_viewController = nullptr;
    // The search bar loses the keyboard while the tab goes: no search to end by then.
    m_searchbar->setDelegate(nullptr);
    m_searchController->setDelegate(nullptr);
    // The child widgets are destroyed by the base class, after this class's own part is gone. A
    // table that still asked its data source or delegate then would call into a destroyed object.
    m_browserTableView->setDataSource(nullptr);
    m_browserTableView->setDelegate(nullptr);
    if (m_fileHandler)
        m_fileHandler->setDelegate(nullptr);
    if (m_sourceFileHandler)
        m_sourceFileHandler->setDelegate(nullptr);
    // Operations are cancelled while the queue still exists, and the queue goes before the rest of
    // the members.
    m_queue->cancelAllOperations();
    m_queue.reset();
    // Made without a parent, so it is deleted here.
    delete m_footerLabel;
}

void FileBrowserView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutViewsAnimated(false);
}

// ---------------------------------------------------------------- layout

void FileBrowserView::layoutViewsAnimated(bool animated)
{
    const int barHeight = 44 + int(m_navigationBarExtension);
    m_navbar->setFixedHeight(barHeight);
    int h = 0;
    // Before the tab is shown its children count as invisible too. The second test gives the bar
    // its room in that case, while a bar hidden in a visible tab takes none.
    if (m_navbar->isVisible() || !isVisible()) {
        h = barHeight;
        m_navbar->setGeometry(0, 0, width(), h);
    }
    // While searching the table lies under the faded navigation bar.
    if (isSearching())
        h = 0;
    m_tableHeader->resize(m_browserTableView->viewport()->width(), RefreshTableHeaderView::kHeight);
    const QRect target(0, h, width(), std::max(0, height() - h));
    // An animation to the place the table already has would be pointless, so that case goes
    // straight to setGeometry.
    if (animated && m_browserTableView->geometry() != target) {
        auto *a = new QPropertyAnimation(m_browserTableView, "geometry", this);
        a->setDuration(200);
        a->setEndValue(target);
        a->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        m_browserTableView->setGeometry(target);
    }
    placePullHeader();
    placeSearchResults();
    updateBackgroundView();
}

void FileBrowserView::placePullHeader()
{
    const qreal offset = m_browserTableView->contentOffset();
    // At offset 0 the header lies just above the edge; at -20 its lowest 20 units show; at
    // -kHeight it is fully in view. Any offset from 0 up hides it.
    m_tableHeader->setGeometry(0, int(-RefreshTableHeaderView::kHeight - offset),
                               m_browserTableView->viewport()->width(), RefreshTableHeaderView::kHeight);
    m_tableHeader->setVisible(offset < 0);
    m_tableHeader->raise();
}

void FileBrowserView::updateBackgroundView()
{
    QImage logo = m_fileHandler ? m_fileHandler->logo() : QImage();
    // The store's own logo goes first, the painted folder stands in when there is none.
    if (logo.isNull())
        logo = BrowserImages::imageNamed(QStringLiteral("TableBackgroundEmpty.png"));
    m_backgroundView->setPixmap(QPixmap::fromImage(logo));
    // The size must follow the new pixmap before the move, which centres by width and height.
    m_backgroundView->adjustSize();
    const QPoint centre = m_browserTableView->geometry().center();
    m_backgroundView->move(centre - QPoint(m_backgroundView->width() / 2, m_backgroundView->height() / 2));
    m_backgroundView->raise();
    // The faint mark stands for an empty listing; over rows it would only hide them.
    bool empty = true;
    for (int s = 0; s < m_browserTableView->numberOfSections() && empty; ++s)
        empty = m_browserTableView->numberOfRowsInSection(s) == 0;
    m_backgroundView->setVisible(empty);
}

// ---------------------------------------------------------------- store by scheme

bool FileBrowserView::acceptURL(const QUrl &url)
{
    // A refused URL leaves m_currentDirectoryURL and the store as they were. The callers rebuild
    // the navigation bar either way, so it then shows the old folder.
    if (url.isEmpty() || !url.isValid() || !URLOperations::isAccessable(url)) {
        ZLOG("Browser: cannot open '%s'", qUtf8Printable(url.toDisplayString()));
        return false;
    }
    m_currentDirectoryURL = url;
    return true;
}

// The order counts: the store is chosen by the URL just accepted, and the listing needs the store.
void FileBrowserView::initializeWithURL(const QUrl &url)
{
    if (acceptURL(url)) {
        initFileHandler();
        updateBrowserInBackground();
    }
    updateNavigationBar();
}

// Differs from initializeWithURL in one point: on an FTP or WebDAV folder the new store is told to
// ignore the password.
void FileBrowserView::restoreWithURL(const QUrl &url)
{
    if (acceptURL(url)) {
        restoreFileHandler();
        updateBrowserInBackground();
    }
    updateNavigationBar();
}

void FileBrowserView::initFileHandler()
{
    setFileHandler(FileHandlerRegistry::fileHandlerForURL(m_currentDirectoryURL), false);
}

void FileBrowserView::restoreFileHandler()
{
    setFileHandler(FileHandlerRegistry::fileHandlerForURL(m_currentDirectoryURL), true);
}

void FileBrowserView::setFileHandler(std::unique_ptr<FileHandler> handler, bool restored)
{
    // The pending file action belongs to the tab rather than the store, so it is read before the
    // old store goes and given to the new one.
    const quint32 action = m_fileHandler ? m_fileHandler->fileAction() : 0;
    if (m_fileHandler)
        m_fileHandler->setDelegate(nullptr);
    // The old store goes with its listing (its workers stop; their reports find it gone),
    // so the tab no longer waits for that listing.
    m_fileHandler = std::move(handler);
    m_updating = false;
    // These waited for the old store's listing, which will not arrive any more.
    m_pendingSelection.reset();
    m_pendingOffset.reset();
    // The handler passed in must not be null; it is used from here on without a check.
    m_fileHandler->setFileAction(action);
    m_fileHandler->setDelegate(this);
    // Without an owner the tab itself stands in as the controller.
    m_fileHandler->setCurrentController(m_viewController ? static_cast<QObject *>(m_viewController.data())
                                                         : static_cast<QObject *>(this));
    if (restored &&
        (URLOperations::isFTPURL(m_currentDirectoryURL) || URLOperations::isWebDAVURL(m_currentDirectoryURL)))
        m_fileHandler->setIgnorePassword(true);
    m_sourceFileHandler.reset();
    updateBackgroundView();
}

// ---------------------------------------------------------------- navigation

NavigationItem *FileBrowserView::makeNavigationItem(const QString &title)
{
    // Every item shares the one edit button. The back button's state is taken from m_editing at
    // creation, which is why setEditing has to update the items that exist already.
    auto *item = new NavigationItem(this);
    item->setTitle(title);
    if (BarItem *edit = editButtonItem())
        item->setRightBarButtonItem(edit);
    item->setHidesBackButton(m_editing);
    // The pad layout in a tall window: the side bar's button beside the title.
    if (m_viewController)
        m_viewController->setTitleViewOnItem(item);
    return item;
}

QList<NavigationItem *> FileBrowserView::navigationItems() const
{
    return m_navigationItems;
}

void FileBrowserView::refreshNavigationBar()
{
    const int n = int(m_navigationItems.size());
    // The last item is the folder shown, the one before it names the back button. At the root
    // there is no second one.
    m_navbar->setItems(n > 0 ? m_navigationItems[n - 1] : nullptr,
                       n > 1 ? m_navigationItems[n - 2] : nullptr);
}

void FileBrowserView::updateNavigationBar()
{
    const QString path = m_currentDirectoryURL.path();
    if (path.isNull())
        return;
    // Deletion is deferred because the bar still refers to these items until refreshNavigationBar
    // hands it the new ones, and because a back request from the bar itself can lead here.
    for (NavigationItem *item : std::as_const(m_navigationItems))
        item->deleteLater();
    m_navigationItems.clear();
    for (const QString &title : BrowserLocations::navigationTitles(path))
        m_navigationItems << makeNavigationItem(title);
    refreshNavigationBar();
}

void FileBrowserView::pushNavigationItem(const QString &title, bool)
{
    m_navigationItems << makeNavigationItem(title);
    refreshNavigationBar();
}

void FileBrowserView::enterFolder(const FileInfoPtr &entry)
{
    // Search ends first, since hideSearchBar does nothing while a search is active and the layout
    // differs.
    if (isSearching())
        cancelSearchBarEditing(false);
    m_browserTableView->deselectRowAtIndexPath(
        m_browserTableView->indexPathForSelectedRow().value_or(IndexPath{}), false);
    // Resolved from the record's URL, which keeps the name's bytes (its text may not).
    const QUrl resolved =
        entry->fileURL.isLocalFile() ? URLOperations::canonicalFileURL(entry->fileURL) : QUrl();
    // Remote entries, and local ones that cannot be resolved, keep the URL of their record.
    QUrl url = resolved.isValid() ? resolved : entry->fileURL;
    url = BrowserLocations::folderURL(url.adjusted(QUrl::NormalizePathSegments));
    // Set before the listing starts, because updateBrowserInBackground reads it.
    m_currentDirectoryURL = url;
    ownerSetSavedURL(url);
    ownerUpdateBookmark(url);
    pushNavigationItem(entry->fileName, true);
    updateBrowserInBackground();
    updateBackgroundView();
    // Resolving may lead elsewhere: entering "/a/link" can end in "/b/c". The pushed title then no
    // longer fits the path, and as the back button works from the titles, all of them are rebuilt
    // from the URL.
    if (resolved.isValid() &&
        URLOperations::localPathBytes(resolved) != URLOperations::localPathBytes(entry->fileURL))
        updateNavigationBar();
    hideSearchBar();
    slideTable(true);
    emit folderChanged(url);
}

bool FileBrowserView::navigationBarShouldPopItem()
{
    // The root item alone has no parent to go back to.
    if (m_navigationItems.size() < 2)
        return false;
    if (isSearching())
        cancelSearchBarEditing(false);
    QStringList titles;
    for (NavigationItem *item : std::as_const(m_navigationItems))
        titles << item->title();
    const QString popped = titles.last();
    // The titles must still include the popped one, as backButtonURL cuts the last component
    // itself: "/", "a", "b" lead to "/a/", and "b" is the name to select there.
    const QUrl parent = BrowserLocations::backButtonURL(m_currentDirectoryURL, titles);
    m_currentDirectoryURL = parent;
    ownerSetSavedURL(parent);
    ownerUpdateBookmark(parent);
    m_navigationItems.takeLast()->deleteLater();
    refreshNavigationBar();
    updateBrowserInBackground();
    updateBackgroundView();
    // The folder just left is shown (scrolled to the middle) and lit for a moment when the
    // parent's listing is there, then let go.
    selectWhenListed(popped, false);
    // Set after selectWhenListed, which clears it. If the listing has already ended, nothing will
    // read the flag later, so the timer is started directly.
    m_pendingFlash = m_updating;
    if (!m_updating)
        letGoOfSelectedRowSoon();
    if (m_browserTableView->contentOffset() < (m_searchbar ? m_searchbar->height() : 0))
        hideSearchBar();
    slideTable(false);
    // Rebuilt from the parent's URL, so the titles agree with it even where the old ones did not.
    updateNavigationBar();
    emit folderChanged(parent);
    return true;
}

void FileBrowserView::slideTable(bool fromRight)
{
    if (!isVisible())
        return;
    // The layout already holds the final place. Only the start is shifted by one table width: with
    // 300, a folder entered comes in from 300 and a parent from -300.
    const QRect end = m_browserTableView->geometry();
    QRect start = end;
    start.moveLeft(fromRight ? end.width() : -end.width());
    auto *a = new QPropertyAnimation(m_browserTableView, "geometry", this);
    a->setObjectName(QStringLiteral("tableViewAnimation"));
    a->setDuration(400);
    a->setEasingCurve(QEasingCurve::InOutQuad);
    a->setStartValue(start);
    a->setEndValue(end);
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---------------------------------------------------------------- listing

void FileBrowserView::updateBrowserInBackground()
{
    if (!m_fileHandler)
        return;
    // A running listing is replaced: the store drops what an older request delivers.
    m_updating = true;
    // Wishes made for the listing being replaced are dropped, so a caller who wants a row selected
    // must ask after this call.
    m_pendingSelection.reset();
    m_pendingOffset.reset();
    cancelAllOperations();
    // Files and sections are emptied before the reload, so the table does not show rows of the
    // former folder while the new one loads.
    m_fileHandler->clearFiles();
    m_fileHandler->setupSectionsWithSearch(false);
    clearSelections();
    m_browserTableView->reloadData();
    hideSearchBar();

    const QUrl &url = m_currentDirectoryURL;
    if (url.isLocalFile() || URLOperations::isFTPURL(url) || URLOperations::isWebDAVURL(url) ||
        URLOperations::isFlashAirURL(url)) {
        m_fileHandler->loadDirectoryURL(url);
    } else if (URLOperations::isDropboxURL(url) || URLOperations::isBoxURL(url)) {
        // The account check answers whether the service has a linked account; an unlinked
        // Dropbox offers its link screen and shows the empty listing meanwhile.
        if (URLOperations::fileExists(url)) {
            m_fileHandler->loadDirectoryURL(url);
        } else {
            if (URLOperations::isDropboxURL(url) && m_viewController)
                m_viewController->dropboxLoginModalFromController();
            // No load was started, so no report will come; called directly, it ends the listing
            // and clears m_updating.
            sortFilesAndUpdateTable();
        }
    } else {
        // For a scheme with no loading rule the listing ends at once and stays empty.
        sortFilesAndUpdateTable();
    }
}

// Refreshes the store's data and the footer but does not reload the table itself;
// updateBrowserAndTable adds that. Only a local folder sets m_updating here, as its rows come
// later, while the other stores are brought up to date before the call returns.
void FileBrowserView::updateBrowser()
{
    if (!m_fileHandler)
        return;
    cancelAllOperations();
    if (m_currentDirectoryURL.isLocalFile()) {
        // Listed again on the store's worker, as the first listing; the rows shown stay until
        // the new listing replaces them (sortFilesAndUpdateTable).
        m_updating = true;
        m_fileHandler->loadDirectoryURL(m_currentDirectoryURL);
        return;
    }
    m_fileHandler->updateFilesForURL(m_currentDirectoryURL);
    m_fileHandler->clearFilteredFilesWithSearch(isSearching());
    m_fileHandler->setupSectionsWithSearch(false);
    m_indexMinimumRows = INT_MAX;
    const ListingPreferences prefs = StoreServices::preferences();
    // The index needs at least 15 rows and a sort criterion of 0 or 1; with another criterion the
    // minimum stays at INT_MAX.
    if (BrowserLocations::offersSectionIndex(true, prefs.sortCriteria))
        m_indexMinimumRows = 15;
    clearSelections();
    updateTableFooter();
}

void FileBrowserView::updateBrowserAndTable()
{
    // Tells updateStatus that a reload is coming, so a changed footer text does not cause a second
    // one.
    m_reloadFollows = true;
    updateBrowser();
    m_reloadFollows = false;
    m_browserTableView->reloadData();
    updateBackgroundView();
    hideSearchBar();
}

void FileBrowserView::updateTable()
{
    layoutViewsAnimated(false);
    currentTableView()->reloadData();
}

void FileBrowserView::updateContents()
{
    // During a search the listing is left alone; only layout and toolbar are refreshed.
    if (!isSearching())
        updateBrowserAndTable();
    layoutViewsAnimated(false);
    ownerUpdateToolbar();
}

void FileBrowserView::reloadKeepingScrollPosition()
{
    const qreal offset = m_browserTableView->contentOffset();
    updateBrowserAndTable();
    // updateBrowserAndTable ends with hideSearchBar, which may scroll, so the offset is put back
    // after it. If a local listing is still running, its rows would move the table again; the
    // offset is then stored for sortFilesAndUpdateTable.
    m_browserTableView->setContentOffset(offset);
    if (m_updating)
        m_pendingOffset = offset;
}

void FileBrowserView::sortFilesAndUpdateTable()
{
    if (!m_fileHandler)
        return;
    // The store may have ended in another folder than the one asked for; the tab takes over its
    // URL, with the closing slash.
    if (!m_fileHandler->directoryURL().isEmpty())
        m_currentDirectoryURL = BrowserLocations::folderURL(m_fileHandler->directoryURL());
    ownerSetSavedURL(m_currentDirectoryURL);
    // Filtering comes before the sections and both before the footer and the reload, since each
    // step reads what the former left.
    m_fileHandler->clearFilteredFilesWithSearch(isSearching());
    m_fileHandler->setupSectionsWithSearch(false);
    clearSelections();
    const ListingPreferences prefs = StoreServices::preferences();
    m_indexMinimumRows = BrowserLocations::offersSectionIndex(true, prefs.sortCriteria) ? 15 : INT_MAX;
    // The status first, so that the reload lays out the footer with it.
    m_reloadFollows = true;
    updateTableFooter();
    m_reloadFollows = false;
    m_browserTableView->reloadData();
    updateBackgroundView();
    // Cleared only when the rows are in the table; from here selectWhenListed acts at once instead
    // of waiting.
    m_updating = false;
    // The exchange empties the slot before its value is used, so it applies to one listing only.
    // The offset goes first, because selecting a row scrolls it to the middle and should have the
    // last word.
    if (const auto offset = std::exchange(m_pendingOffset, std::nullopt))
        m_browserTableView->setContentOffset(*offset);
    if (const auto selection = std::exchange(m_pendingSelection, std::nullopt)) {
        selectNameNow(selection->first, selection->second);
        if (std::exchange(m_pendingFlash, false))
            letGoOfSelectedRowSoon();
    }
    pullListingShown();
    if (m_delegate)
        m_delegate->updatedBrowser(this);
}

// Ends a listing that brings no rows: what waited for them is dropped, and the table keeps what it
// shows.
void FileBrowserView::unlockGUI()
{
    m_updating = false;
    m_pendingSelection.reset();
    m_pendingOffset.reset();
    pullListingShown();
}

void FileBrowserView::updateTableFooter()
{
    if (m_fileHandler)
        m_fileHandler->updateTableFooter();
}

void FileBrowserView::updateStatus(const QString &text)
{
    const bool changed = text != m_statusText;
    m_statusText = text;
    m_footerLabel->setText(text);
    // The table lays out footers from the titles it read at its last reload: a label changed
    // in place would fall back to the old text at the next scroll or resize.
    if (changed && !m_reloadFollows)
        m_browserTableView->reloadData();
}

TableView *FileBrowserView::currentTableView() const
{
    return isSearching() ? m_searchController->searchResultsTableView() : m_browserTableView;
}

bool FileBrowserView::isSearching() const
{
    return m_searchController && m_searchController->isActive();
}

void FileBrowserView::hideSearchBar()
{
    // The search bar sits just above the visible rows (as far as the rows allow).
    if (isSearching())
        return;
    const qreal barHeight = m_searchbar ? m_searchbar->height() : 0;
    // Scrolling down by the bar's height puts it just out of view. A table already scrolled
    // further stays where it is.
    if (m_browserTableView->contentOffset() < barHeight)
        m_browserTableView->setContentOffset(barHeight);
}

void FileBrowserView::deselect()
{
    if (const auto p = m_browserTableView->indexPathForSelectedRow())
        m_browserTableView->deselectRowAtIndexPath(*p, true);
}

void FileBrowserView::selectFileName(const QString &name)
{
    selectWhenListed(name, true);
}

void FileBrowserView::selectFileURL(const QUrl &url)
{
    selectWhenListed(url, true);
}

// The row is looked up when the time is over, not now, and the guarded pointer covers a table
// deleted meanwhile. selectWhenListed cancels the call, so an old timer does not deselect a newly
// chosen row.
void FileBrowserView::letGoOfSelectedRowSoon()
{
    if (!m_letGoCall)
        m_letGoCall = new DelayedCall(this);
    QPointer<TableView> table(m_browserTableView);
    m_letGoCall->start(kLetGoMs, [table] {
        if (table)
            if (const auto p = table->indexPathForSelectedRow())
                table->deselectRowAtIndexPath(*p, true);
    });
}

void FileBrowserView::selectWhenListed(const QVariant &entry, bool animated)
{
    m_pendingFlash = false;
    if (m_letGoCall)
        m_letGoCall->cancel();
    // There is one slot, so a second wish during the same listing replaces the first.
    if (m_updating)
        m_pendingSelection = std::make_pair(entry, animated);
    else
        selectNameNow(entry, animated);
}

void FileBrowserView::selectNameNow(const QVariant &entry, bool animated)
{
    if (!m_fileHandler)
        return;
    // The variant's type picks the lookup: a QUrl is matched by URL, anything else as a file name.
    // An entry not in the listing selects nothing.
    const auto p = entry.typeId() == QMetaType::QUrl ? m_fileHandler->indexPathForURL(entry.toUrl())
                                                     : m_fileHandler->indexPathForFileName(entry.toString());
    if (p)
        m_browserTableView->selectRowAtIndexPath({p->section, p->row}, animated, TableView::ScrollMiddle);
}

bool FileBrowserView::hasTrashItems() const
{
    // The user's trash or, run as root for the user, root's own trash (what the user could
    // not move there).
    return FileHandlerLocal::trashHasItems();
}

void FileBrowserView::setEditing(bool editing, bool animated)
{
    // Both tables, the listing and the search results, follow the editing mode.
    TableView *results = m_searchController ? m_searchController->searchResultsTableView() : nullptr;
    for (TableView *table : {m_browserTableView, results})
        if (table && editing && table->isEditing())
            table->reloadData();
    // Set before the tables switch and reload, so code that reads it during those calls sees the
    // new mode.
    m_editing = editing;
    for (TableView *table : {m_browserTableView, results})
        if (table)
            table->setEditing(editing, animated);
    for (NavigationItem *item : std::as_const(m_navigationItems))
        item->setHidesBackButton(editing);
    clearSelections();
    m_browserTableView->reloadData();
    if (results && isSearching())
        results->reloadData();
}

// ---------------------------------------------------------------- tint and overlay

void FileBrowserView::setTintColor(const std::optional<QColor> &color)
{
    m_tintColor = color;
    m_navbar->setBarTintColor(color);
    // The search bar takes the navigation bar's colour (none: its own plain look), and its
    // buttons the colour that stands out on it: white on a dark bar, black on a light one.
    if (m_searchbar) {
        m_searchbar->setBarTintColor(color);
        std::optional<QColor> contrast;
        if (color) {
            // The mean of the three channels, each from 0 to 1: pure red gives 0.33 and white
            // buttons, yellow 0.67 and black ones. Without a bar colour contrast stays empty,
            // which clears the tint.
            const double brightness = (color->redF() + color->greenF() + color->blueF()) / 3;
            contrast = brightness <= 0.5 ? QColor(Qt::white) : QColor(Qt::black);
        }
        m_searchbar->setTintColor(contrast);
    }
    // The owner's title view (a bar with the side-bar button) is made again in the new colours.
    if (!m_navigationItems.isEmpty() && m_viewController) {
        NavigationItem *top = m_navigationItems.last();
        if (QWidget *old = top->titleView(); old && qobject_cast<Toolbar *>(old)) {
            // Taken off the item before deletion, so the item does not keep a pointer to it; the
            // refresh makes the bar pick up the new view.
            top->setTitleView(nullptr);
            old->deleteLater();
            m_viewController->setTitleViewOnItem(top);
            refreshNavigationBar();
        }
    }
}

void FileBrowserView::showDeterminateHUDWithTitleAllowsCancel(const QString &title, bool allowsCancel)
{
    // Made at first use on the window and then reused, so mode, progress and text have to be set
    // anew each time.
    if (!m_hud)
        m_hud = new QPProgressHUD(window());
    m_hud->setMode(QPProgressHUD::ModeDeterminate);
    m_hud->setAllowsCancel(allowsCancel);
    m_hud->setProgress(0);
    setHUDText(title);
    showHUD(true);
}

void FileBrowserView::showIndeterminateHUDWithTitle(const QString &title)
{
    if (!m_hud)
        m_hud = new QPProgressHUD(window());
    m_hud->setMode(QPProgressHUD::ModeIndeterminate);
    setHUDText(title);
    showHUD(true);
}

void FileBrowserView::setHUDText(const QString &text)
{
    if (m_hud)
        m_hud->setDetailsLabelText(text);
}

void FileBrowserView::showHUD(bool show)
{
    if (!m_hud)
        return;
    // While the HUD is up the tab lets mouse events through unhandled, so its rows and buttons
    // cannot be used. The HUD belongs to the window, which keeps its cancel button working when
    // the tab is a child there.
    setAttribute(Qt::WA_TransparentForMouseEvents, show);
    if (show) {
        m_hud->show(true);
    } else {
        // Reset on hiding, because showIndeterminateHUDWithTitle does not set it and would
        // otherwise inherit a cancel button.
        m_hud->setAllowsCancel(false);
        m_hud->hide(true);
    }
}

// ---------------------------------------------------------------- owner

void FileBrowserView::ownerUpdateToolbar()
{
    if (m_viewController)
        m_viewController->updateToolbar();
}

void FileBrowserView::ownerDismissPopover()
{
    if (m_viewController)
        m_viewController->dismissPopover();
}

void FileBrowserView::ownerSetSavedURL(const QUrl &url)
{
    if (m_viewController)
        m_viewController->setSavedURL(url);
}

void FileBrowserView::ownerUpdateBookmark(const QUrl &url)
{
    // The bookmark is named after the folder's last path component.
    if (m_viewController)
        m_viewController->updateBookmarkWithNameURL(FileHandler::lastPathComponent(url), url);
}

void FileBrowserView::ownerDismissModalScreen()
{
    if (m_viewController)
        m_viewController->dismissModalScreen();
}

BarItem *FileBrowserView::editButtonItem()
{
    if (m_viewController)
        return m_viewController->editButtonItem();
    // Without an owner the tab makes its own button, once, and shares it among its items. Its
    // title is set after setEditing, when m_editing already holds the new mode.
    if (!m_ownEditItem) {
        m_ownEditItem = BarItem::systemItem(BarItem::SystemEdit, this);
        connect(m_ownEditItem, &BarItem::triggered, this, [this] {
            setEditing(!m_editing, true);
            m_ownEditItem->setTitle(m_editing ? localizedString("Done") : localizedString("Edit"));
        });
    }
    return m_ownEditItem;
}

} // namespace zembo

namespace zembo {

FileViewController *FileBrowserView::viewController() const
{
    return m_viewController;
}

} // namespace zembo
