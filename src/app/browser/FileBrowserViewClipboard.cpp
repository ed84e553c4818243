// The selection and clipboard half of a browser tab: the long-press edit menu, copy, cut,
// paste and link, and which store a paste is handed to.
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileClipboard.h"
#include "app/browser/RefreshTableHeaderView.h"
#include "app/browser/TableMenuItem.h"
#include "app/window/FileViewController.h"
#include "core/helpers/URLOperations.h"
#include "core/store/FileHandlerRegistry.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"

#include <QMenu>

#include <algorithm>

namespace zembo {

namespace {

// Whether the store serves the URL's server: same scheme, host, user and port.
bool servesURL(const FileHandler *store, const QUrl &url)
{
    if (!store)
        return false;
    const QUrl d = store->directoryURL();
    return d.scheme() == url.scheme() && d.host() == url.host() && d.userName() == url.userName() &&
           d.port() == url.port();
}

} // namespace

void FileBrowserView::installEditMenu()
{
    connect(m_browserTableView, &TableView::longPressed, this,
            [this](QPointF point) { handleLongPress(point); });
    // A right click opens the same menu.
    m_browserTableView->viewport()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_browserTableView->viewport(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint &point) { handleLongPress(point); });
}

QMenu *FileBrowserView::editMenu() const
{
    return m_editMenu;
}

FileActionRules::MenuInputs FileBrowserView::editMenuInputs(bool onRow) const
{
    const FileClipboard::Contents clipboard = FileClipboard::read();
    FileActionRules::MenuInputs in;
    in.onRow = onRow;
    in.editing = m_editing;
    in.selectionCount = selectionCount();
    in.pasteable = clipboard.isPasteable();
    in.linkable = clipboard.isLinkable();
    in.flashAir = URLOperations::isFlashAirURL(m_currentDirectoryURL);
    in.local = m_currentDirectoryURL.isLocalFile();
    in.cutPending = clipboard.isCutPending();
    return in;
}

void FileBrowserView::handleLongPress(QPointF point)
{
    TableView *table = currentTableView();
    if (!table || !m_fileHandler)
        return;
    const std::optional<IndexPath> row = table->indexPathForRowAtPoint(point);
    setFocus();
    const QList<FileActionRules::MenuItem> items =
        FileActionRules::longPressMenuItems(editMenuInputs(row.has_value()));
    if (items.isEmpty())
        return;
    if (m_editMenu)
        m_editMenu->close();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("editMenu"));
    // Touch-sized entries.
    menu->setStyleSheet(QStringLiteral("QMenu::item { padding: 12px 28px; }"));
    for (FileActionRules::MenuItem item : items) {
        auto *action = new TableMenuItem(
            localizedString(FileActionRules::menuItemTitle(item).toUtf8().constData()), menu);
        action->setIndexPath(row.value_or(IndexPath{-1, -1}));
        action->setData(int(item));
        connect(action, &QAction::triggered, this, [this, action, item] {
            if (item == FileActionRules::MenuItem::Select)
                selectCell(action);
            else
                performEditItem(item);
        });
        menu->addAction(action);
    }
    m_editMenu = menu;
    menu->popup(editMenuPosition(table, editMenuTargetRect(table, row, point), menu->sizeHint(), point));
}

QRect FileBrowserView::editMenuTargetRect(TableView *table, const std::optional<IndexPath> &row,
                                          QPointF pressed) const
{
    // The pressed row; elsewhere (below the last row, on the status line or the search bar)
    // the point pressed.
    QRectF target(pressed, QSizeF(1, 1));
    if (row)
        target = table->rectForRowAtIndexPath(*row).translated(0, -table->contentOffset());
    return QRect(table->viewport()->mapToGlobal(target.topLeft().toPoint()), target.size().toSize());
}

QPoint FileBrowserView::editMenuPosition(TableView *table, const QRect &target, const QSize &menuSize,
                                         QPointF pressed) const
{
    // The menu stands over the target: centred on the finger (on the target's middle when the
    // finger lies outside it), from the target's middle down, or up to it where the window
    // has no room below; always inside the window.
    const QRect area(window()->mapToGlobal(QPoint(0, 0)), window()->size());
    const QPoint finger = table->viewport()->mapToGlobal(pressed.toPoint());
    const int centreX =
        target.left() <= finger.x() && finger.x() <= target.right() ? finger.x() : target.center().x();
    int x = centreX - menuSize.width() / 2;
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - menuSize.width()));
    int y = target.center().y();
    if (y + menuSize.height() > area.bottom() + 1)
        y = target.center().y() - menuSize.height();
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - menuSize.height()));
    return {x, y};
}

bool FileBrowserView::performEditItem(FileActionRules::MenuItem item)
{
    using Item = FileActionRules::MenuItem;
    if (!m_fileHandler || !FileActionRules::longPressMenuItems(editMenuInputs(true)).contains(item)) {
        // Select all is offered outside rows too; the keyboard acts on the listing.
        if (!(item == Item::Paste || item == Item::Link) || !m_fileHandler ||
            !FileActionRules::longPressMenuItems(editMenuInputs(false)).contains(item))
            return false;
    }
    switch (item) {
    case Item::Select:
        return false;
    case Item::SelectAll:
        selectAllCells();
        break;
    case Item::DeselectAll:
        deselectAllCells();
        break;
    case Item::Copy:
        copyCells();
        break;
    case Item::Cut:
        cutCells();
        break;
    case Item::Paste:
        pasteCells();
        break;
    case Item::Link:
        linkCells();
        break;
    }
    return true;
}

void FileBrowserView::selectCell(TableMenuItem *item)
{
    if (!item || !item->indexPath().isValid() || !m_fileHandler)
        return;
    const IndexPath path = item->indexPath();
    clearFocus();
    if (m_viewController)
        m_viewController->setEditing(true, true);
    else
        setEditing(true, true);
    clearSelections();
    showToolbarOverSearchResults();
    tableViewDidSelectRowAtIndexPath(currentTableView(), path);
}

void FileBrowserView::showToolbarOverSearchResults()
{
    // The search hides the owner's toolbar; selecting among the results brings it back.
    NavigationController *nav = m_viewController ? m_viewController->navigationController() : nullptr;
    if (nav && isSearching())
        nav->setToolbarHidden(false);
}

void FileBrowserView::selectAllCells()
{
    if (!m_fileHandler)
        return;
    clearFocus();
    if (m_viewController)
        m_viewController->setEditing(true, true);
    else
        setEditing(true, true);
    m_selections = m_fileHandler->selectionsWithValue(true);
    currentTableView()->reloadData();
    ownerUpdateToolbar();
    showToolbarOverSearchResults();
}

void FileBrowserView::deselectAllCells()
{
    clearFocus();
    deselectAll();
}

void FileBrowserView::writeSelectionToClipboard(quint32 action)
{
    if (m_viewController)
        m_viewController->setSourceBrowserView(this);
    const QList<FileInfoPtr> entries = selectedFileInfos();
    updateFileAction(action);
    if (action == FileClipboard::Copy)
        ZLOG("copying and adding %d files", int(entries.size()));
    QList<QUrl> urls;
    for (const FileInfoPtr &entry : entries)
        urls.append(entry->fileURL);
    FileClipboard::writeFiles(urls, action);
    deselectAll();
}

void FileBrowserView::copyCells()
{
    writeSelectionToClipboard(FileClipboard::Copy);
}

void FileBrowserView::cutCells()
{
    writeSelectionToClipboard(FileClipboard::Move);
}

void FileBrowserView::pasteCells()
{
    if (!m_fileHandler)
        return;
    if (m_viewController)
        m_viewController->setTargetBrowserView(this);
    m_fileHandler->setOverwriteAll(false);
    m_fileHandler->setRename(false);
    m_fileHandler->setOverwrite(false);
    // A cut moves only while the pasteboard still holds the content it was made for.
    updateFileAction(FileClipboard::read().action);
    processFiles();
}

void FileBrowserView::linkCells()
{
    if (!m_fileHandler)
        return;
    if (m_viewController)
        m_viewController->setTargetBrowserView(this);
    m_fileHandler->setOverwriteAll(false);
    m_fileHandler->setRename(false);
    m_fileHandler->setOverwrite(false);
    updateFileAction(FileClipboard::Link);
    processFiles();
}

bool FileBrowserView::clipboardHasFiles() const
{
    return FileClipboard::read().isPasteable();
}

void FileBrowserView::processFiles()
{
    if (!m_fileHandler)
        return;
    const FileClipboard::Contents clipboard = FileClipboard::read();
    if (clipboard.urls.isEmpty())
        return;
    // The stores read the pasteboard themselves: leave them only what counts.
    Pasteboard &pasteboard = Pasteboard::general();
    if (!clipboard.ownCopy && pasteboard.urls() != clipboard.urls)
        pasteboard.setURLs(clipboard.urls);
    const QUrl first = clipboard.urls.first();
    const QUrl target = m_fileHandler->directoryURL();
    if (first.isLocalFile()) {
        m_fileHandler->processFilesWithTargetURL(target);
        return;
    }
    // A remote source is transferred by a store that serves its server: the source tab's
    // while it still does, else this tab's, else a store made for it.
    FileBrowserView *source = m_viewController ? m_viewController->sourceBrowserView() : nullptr;
    if (source && source != this && servesURL(source->fileHandler(), first)) {
        source->fileHandler()->processFilesWithTargetURL(target);
        return;
    }
    if (servesURL(m_fileHandler.get(), first)) {
        m_fileHandler->processFilesWithTargetURL(target);
        return;
    }
    if (!FileHandlerRegistry::hasScheme(first.scheme())) {
        ZLOG("no store serves %s: nothing pasted", qPrintable(first.scheme()));
        return;
    }
    std::unique_ptr<FileHandler> store = FileHandlerRegistry::fileHandlerForURL(first);
    if (!store)
        return;
    store->setOverwriteAll(m_fileHandler->shouldOverwriteAll());
    store->setRename(m_fileHandler->shouldRename());
    store->setOverwrite(m_fileHandler->shouldOverwrite());
    store->setFileAction(m_fileHandler->fileAction());
    store->setDelegate(this);
    store->setCurrentController(m_viewController);
    if (m_sourceFileHandler)
        m_sourceFileHandler->setDelegate(nullptr);
    m_sourceFileHandler = std::move(store);
    m_sourceFileHandler->processFilesWithTargetURL(target);
}

} // namespace zembo
