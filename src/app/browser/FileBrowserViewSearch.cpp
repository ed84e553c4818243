// The search of a browser tab: the search bar in the listing table's header, the results
// table in front of the listing while a search runs, and the animations between the two.
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "core/helpers/URLOperations.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"

#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>

namespace zembo {

namespace {

constexpr int kBeginMs = 400;
// Serves both as the length of the closing animation and as the delay before the search icon is
// cleared.
constexpr int kEndMs = 200;

} // namespace

// Builds the search bar, the controller around it and the navigation bar's opacity effect. The
// listing table and the navigation bar must exist by then, and the other search methods use these
// members.
void FileBrowserView::createSearchController()
{
    m_searchbar = new SearchBar;
    m_searchbar->setObjectName(QStringLiteral("browserSearchBar"));
    m_searchbar->textField()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_searchbar->setDelegate(this);
    m_searchbar->setPlaceholder(localizedString("Search filenames"));
    m_searchbar->setScopeButtonTitles({localizedString("Directory"), localizedString("Hierarchy")});
    m_searchbar->setSelectedScopeButtonIndex(0);
    m_searchbar->resize(width(), m_searchbar->sizeHint().height());
    m_browserTableView->setTableHeaderView(m_searchbar);

    m_searchController = new SearchDisplayController(m_searchbar, this);
    m_searchController->setDelegate(this);
    TableView *results = m_searchController->searchResultsTableView();
    results->setRowHeight(kRowHeight);
    // The tab serves both tables, so the data source and delegate methods compare the table they
    // are given with m_browserTableView where the two differ.
    results->setDataSource(this);
    results->setDelegate(this);

    m_navbarOpacity = new QGraphicsOpacityEffect(m_navbar);
    m_navbarOpacity->setOpacity(1);
    m_navbar->setGraphicsEffect(m_navbarOpacity);
    m_searchIconCall = new DelayedCall(this);
}

qreal FileBrowserView::navigationBarAlpha() const
{
    // Fully opaque until createSearchController has made the effect.
    return m_navbarOpacity ? m_navbarOpacity->opacity() : 1;
}

void FileBrowserView::placeSearchResults()
{
    if (!m_searchController)
        return;
    // Below the search bar, which heads the listing table while a search runs.
    const QRect table = m_browserTableView->geometry();
    // With the listing at 0,0 and 400 x 700 and a bar 90 high, the results get 0,90 and 400 x 610.
    // The height stops at 0 when the table is lower than the bar.
    const int bar = m_searchbar->height();
    m_searchController->searchResultsTableView()->setGeometry(table.x(), table.y() + bar, table.width(),
                                                              std::max(0, table.height() - bar));
    if (isSearching())
        m_searchController->searchResultsTableView()->raise();
}

// Searching gives the listing table the whole view and fades the navigation bar out; ending it
// puts the table back below the bar. In a 400 x 700 view with a bar of 44 that is 0,44 and 400 x
// 656.
void FileBrowserView::animateSearchLayout(bool searching, int milliseconds)
{
    const int barHeight = m_navbar->height();
    const QRect target = searching ? QRect(0, 0, width(), height())
                                   : QRect(0, barHeight, width(), std::max(0, height() - barHeight));
    auto *group = new QParallelAnimationGroup(this);
    group->setObjectName(QStringLiteral("navbar"));
    auto *move = new QPropertyAnimation(m_browserTableView, "geometry", group);
    move->setDuration(milliseconds);
    // No start value is set, so the movement begins at the present geometry, also when an earlier
    // animation was cut short.
    move->setEndValue(target);
    auto *fade = new QPropertyAnimation(m_navbarOpacity, "opacity", group);
    fade->setDuration(milliseconds);
    fade->setEndValue(searching ? 0.0 : 1.0);
    // The results table is not animated itself; it follows the listing table at each step.
    connect(move, &QPropertyAnimation::valueChanged, this, [this] { placeSearchResults(); });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

bool FileBrowserView::searchBarShouldBeginEditing(SearchBar *)
{
    // A search that already runs is left as it is, so tapping the field again does not replay the
    // animation or rebuild the rows.
    if (isSearching())
        return true;
    // The results rows have the listing's edit menu (long press, right click).
    TableView *results = m_searchController->searchResultsTableView();
    // This code runs at the start of each search, and the unique connection type keeps one long
    // press from opening the menu several times.
    connect(results, &TableView::longPressed, this, &FileBrowserView::handleLongPress, Qt::UniqueConnection);
    results->viewport()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(results->viewport(), &QWidget::customContextMenuRequested, this,
            &FileBrowserView::handleLongPress, Qt::UniqueConnection);
    results->setEditing(m_editing, false);
    results->setAllowsSelectionDuringEditing(true);
    NavigationController *nav = m_viewController ? m_viewController->navigationController() : nullptr;
    // In editing mode the toolbar stays, as it acts on the checked rows.
    if (!m_editing && nav)
        nav->setToolbarHidden(true);

    // A remote folder can only be searched itself.
    if (m_currentDirectoryURL.isLocalFile()) {
        m_searchbar->setScopeButtonTitles({localizedString("Directory"), localizedString("Hierarchy")});
    } else {
        // The first scope is selected before the titles shrink to one, so the index never points
        // past the list.
        m_searchbar->setSelectedScopeButtonIndex(0);
        m_searchbar->setScopeButtonTitles({localizedString("Directory")});
    }
    m_searchbar->setShowsScopeBar(true);
    m_searchbar->setShowsCancelButton(true, true);
    // The scope bar changes the preferred height. The bar is resized and set as header again so
    // that the table can lay out its rows below the new height.
    m_searchbar->resize(m_searchbar->width(), m_searchbar->sizeHint().height());
    m_browserTableView->setTableHeaderView(m_searchbar);
    m_browserTableView->setContentOffset(0);
    m_searchbar->textField()->setFocus();

    m_searchController->setActive(true, true);
    animateSearchLayout(true, kBeginMs);
    placeSearchResults();
    m_fileHandler->setupSectionsWithSearch(true);
    results->reloadData();
    ownerUpdateToolbar();
    return true;
}

bool FileBrowserView::searchDisplayControllerShouldReloadTableForSearchString(SearchDisplayController *,
                                                                              const QString &text)
{
    if (!m_fileHandler)
        return false;
    // Rows change with each keystroke: thumbnails asked for the old rows are dropped.
    cancelAllOperations();
    // The scope is passed as its localized title, not as an index, so the titles set here have to
    // match what the store compares with.
    const bool reload = m_fileHandler->filterContentForSearchTextScope(
        text, m_searchbar->scopeButtonTitles().value(m_searchbar->selectedScopeButtonIndex()));
    // The filter changes the rows, and flags made for the previous ones would mark other files.
    clearSelections();
    return reload;
}

bool FileBrowserView::searchDisplayControllerShouldReloadTableForSearchScope(
    SearchDisplayController *controller, int)
{
    // The index is ignored because the filter reads the selected scope from the bar; only the
    // present text is needed to run it again.
    return searchDisplayControllerShouldReloadTableForSearchString(controller, m_searchbar->text());
}

// Ends the search in the store first, then puts the bars back and reloads the listing. The layout
// part is skipped when no search runs, unless force is set; the cleanup at the end runs in both
// cases.
void FileBrowserView::cancelSearchBarEditing(bool force)
{
    if (m_fileHandler)
        m_fileHandler->cancelSearch();
    m_searchbar->textField()->clearFocus();
    TableView *results = m_searchController->searchResultsTableView();
    NavigationController *nav = m_viewController ? m_viewController->navigationController() : nullptr;
    if (!results->isEditing() && nav)
        nav->setToolbarHidden(false);
    if (force || isSearching()) {
        m_searchbar->setShowsCancelButton(false, true);
        m_searchbar->setShowsScopeBar(false);
        m_searchbar->resize(m_searchbar->width(), m_searchbar->sizeHint().height());
        m_searchController->setActive(false, true);
        m_browserTableView->setTableHeaderView(m_searchbar);
        animateSearchLayout(false, kEndMs);
        // The busy icon of a hierarchy search that ends meanwhile is cleared after the bars.
        const QPointer<FileBrowserView> self(this);
        m_searchIconCall->start(kEndMs, [self] {
            if (self)
                self->setSearchIconImage(QImage());
        });
    }
    cancelAllOperations();
    updateBrowser();
    ownerUpdateToolbar();
    clearSelections();
    m_browserTableView->reloadData();
}

void FileBrowserView::searchBarCancelButtonClicked(SearchBar *)
{
    cancelSearchBarEditing(false);
}

void FileBrowserView::searchBarTextDidEndEditing(SearchBar *)
{
    // The field also loses the keyboard while the window goes away: decided once the
    // event that took the focus is over, when a tab being destroyed is gone.
    const QPointer<FileBrowserView> self(this);
    QTimer::singleShot(0, this, [self] {
        // A field that still holds text keeps its results when it loses focus; only an empty one
        // closes the search.
        if (self && self->m_searchbar->text().isEmpty() && self->isSearching())
            self->cancelSearchBarEditing(true);
    });
}

void FileBrowserView::updateSearchResults()
{
    deselect();
    if (!isSearching() || !m_fileHandler)
        return;
    TableView *results = m_searchController->searchResultsTableView();
    // The opened file's own result leaves when a viewer deleted the file; found by its URL,
    // as the selected row of the results may show another file by now.
    if (!m_selectedFileURL.isEmpty() && !URLOperations::fileExists(m_selectedFileURL)) {
        if (const auto p = m_fileHandler->indexPathForURL(m_selectedFileURL))
            m_fileHandler->removeFileInfoAtIndexPathSearching(*p, true);
    } else if (const auto p = results->indexPathForSelectedRow()) {
        results->deselectRowAtIndexPath(*p, true);
    }
    // The sections are rebuilt after a possible removal, then the flags and the rows, so all three
    // describe the same entries.
    m_fileHandler->setupSectionsWithSearch(true);
    clearSelections();
    results->reloadData();
}

void FileBrowserView::reloadSearchTable()
{
    if (!m_fileHandler)
        return;
    m_fileHandler->setupSectionsWithSearch(true);
    clearSelections();
    m_searchController->searchResultsTableView()->reloadData();
}

void FileBrowserView::setSearchIconImage(const QImage &image)
{
    // A null image takes the custom icon away again, as cancelSearchBarEditing does.
    m_searchbar->setSearchIconImage(image);
}

} // namespace zembo
