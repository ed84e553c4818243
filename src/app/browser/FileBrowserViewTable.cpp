// The listing table of a browser tab: sections, rows, taps, editing, pull to refresh and
// thumbnails of the visible rows.
#include "app/browser/BrowserLocations.h"
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileCell.h"
#include "app/browser/RefreshTableHeaderView.h"
#include "app/window/FileViewController.h"
#include "core/helpers/FileStat.h"
#include "core/helpers/URLOperations.h"
#include "core/helpers/Utilities.h"
#include "core/store/StoreServices.h"
#include "core/types/MimeTypes.h"
#include "core/types/ScaleOperation.h"
#include "core/types/ScaleOperationQueue.h"
#include "media/tags/AudioFile.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QTimer>

namespace zembo {

namespace {

// Used both to ask for a spare cell and to make a new one; with two different identifiers no cell
// would be found for reuse.
const QString kCellIdentifier = QStringLiteral("FileCell");

// Folder part of a path as text: /a/b.txt gives /a, /b.txt gives / and a bare b.txt gives an empty
// string.
QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return slash == 0 ? QStringLiteral("/") : QString();
    return path.left(slash);
}

QString extensionOf(const QString &name)
{
    // A dot in first place does not start an extension: .profile has none, archive.tar.gz has gz.
    // A trailing dot gives an empty one.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

} // namespace

// ---------------------------------------------------------------- sections and rows

int FileBrowserView::numberOfSectionsInTableView(TableView *)
{
    // An empty folder still reports one section, as the header with the folder's path and the
    // footer with the status line hang on it.
    return m_fileHandler ? std::max(1, m_fileHandler->sectionCount()) : 1;
}

int FileBrowserView::tableViewNumberOfRowsInSection(TableView *, int section)
{
    return m_fileHandler ? m_fileHandler->rowCountInSection(section) : 0;
}

qreal FileBrowserView::tableViewHeightForRowAtIndexPath(TableView *, IndexPath)
{
    return kRowHeight;
}

QString FileBrowserView::tableViewTitleForHeaderInSection(TableView *tableView, int section)
{
    QString title;
    if (m_fileHandler && m_fileHandler->sectionCount() > 0 && section < m_fileHandler->sectionCount())
        title = m_fileHandler->sectionTitleAtIndex(section);
    // A section without a title, and the one for folders, show the path of the current folder in
    // its place. The trailing slash is cut, except for the root, which is nothing but a slash.
    if (title.isEmpty() || title == QLatin1String("Folders")) {
        title = m_currentDirectoryURL.path();
        if (title.size() > 1 && title.endsWith(QLatin1Char('/')))
            title.chop(1);
    }
    // A long path keeps its end visible.
    QFont bold = tableView->font();
    bold.setBold(true);
    // Leaves 30 pixels beside the text, but measures with at least 40: a viewport of 320 allows
    // 290, one of 50 still allows 40.
    return QFontMetrics(bold).elidedText(title, Qt::ElideLeft,
                                         std::max(40, tableView->viewport()->width() - 30));
}

QString FileBrowserView::tableViewTitleForFooterInSection(TableView *tableView, int section)
{
    // Only the last section carries a footer: with three sections, section 2.
    if (section != numberOfSectionsInTableView(tableView) - 1)
        return QString();
    // The search results count what was found; the listing shows the store's status line.
    if (tableView != m_browserTableView && m_fileHandler && isSearching()) {
        const qsizetype found = m_fileHandler->filteredFiles().size();
        // Singular and plural are looked up as whole texts, so a translation can word each freely.
        // The %d is replaced by hand because QString::arg does not know it. Nothing found reads as
        // the plural with 0.
        QString text = localizedString(found == 1 ? "%d File" : "%d Files");
        return text.replace(QLatin1String("%d"), QString::number(found));
    }
    return m_statusText;
}

// Returns the spot a popover points at, in viewport coordinates. It tries the given row first,
// then falls back to the left edge of the view when there is no row or it is scrolled out of
// sight.
QRect FileBrowserView::popoverRectForRow(const std::optional<IndexPath> &row, RowSpot spot)
{
    TableView *table = currentTableView();
    const QRect view = table->viewport()->rect();
    QRect rowRect;
    // Row rectangles are in content coordinates: a row at 1200 with the table scrolled by 1000
    // lies at 200 in the viewport.
    if (row)
        rowRect = table->rectForRowAtIndexPath(*row).translated(0, -table->contentOffset()).toRect();
    // Without a row the rectangle is still empty, so this also guards the uses of *row further
    // down.
    if (rowRect.isEmpty() || !rowRect.intersects(view))
        return QRect(view.left() - 10, view.top(), 20, view.height());
    if (spot == RowSpot::Middle)
        return QRect(rowRect.center().x() - 10, rowRect.top(), 20, rowRect.height());
    // The button's real place is known only when the row has a cell; otherwise the right end of
    // the row is estimated.
    if (TableViewCell *cell = table->cellForRowAtIndexPath(*row)) {
        const QRect button = cell->accessoryRect();
        if (!button.isEmpty())
            return QRect(cell->mapTo(table->viewport(), button.topLeft()), button.size());
    }
    // The estimate is wider when the section index takes up room at the right edge. QRect::right()
    // is the last pixel inside, hence the + 1: a row from 0 with width 320 and an end of 40 starts
    // at 280.
    const int end = sectionIndexTitlesForTableView(table).isEmpty() ? 40 : 75;
    return QRect(rowRect.right() + 1 - end, rowRect.top(), end, rowRect.height());
}

QStringList FileBrowserView::sectionIndexTitlesForTableView(TableView *tableView)
{
    // Both tables, the listing and the search results, show the index from 15 rows on.
    const ListingPreferences prefs = StoreServices::preferences();
    if (!m_fileHandler || !BrowserLocations::offersSectionIndex(prefs.fileGrouping, prefs.sortCriteria))
        return {};
    // Each table is measured by its own rows, so a long listing can show the index while its short
    // search results do not.
    const qsizetype rows =
        tableView == m_browserTableView ? m_fileHandler->fileCount() : m_fileHandler->filteredFiles().size();
    if (rows < m_indexMinimumRows)
        return {};
    return BrowserLocations::sectionIndexTitles();
}

int FileBrowserView::tableViewSectionForSectionIndexTitleAtIndex(TableView *tableView, const QString &title,
                                                                 int index)
{
    if (!m_fileHandler || m_fileHandler->sectionCount() == 0)
        return 0;
    // The first index title stands for the top of the table, not for a section: the table is
    // scrolled here and -1 is returned in place of a section number.
    if (index == 0) {
        tableView->setContentOffset(0);
        return -1;
    }
    return m_fileHandler->indexOfSectionTitle(title);
}

TableViewCell *FileBrowserView::tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath)
{
    auto *cell = qobject_cast<FileCell *>(tableView->dequeueReusableCellWithIdentifier(kCellIdentifier));
    if (!cell)
        cell = new FileCell(kCellIdentifier);
    // A reused cell still shows its former row, so it is filled in the same way as a new one.
    buildCell(cell, indexPath);
    return cell;
}

// Fills a cell from the store's entry, for rows the table asks for and for rows whose song tags
// arrived. It also starts the background reads for tags and thumbnails that are still missing,
// which later update the row by themselves. A position outside the present listing leaves the
// contents alone.
void FileBrowserView::buildCell(FileCell *cell, IndexPath indexPath)
{
    if (!m_fileHandler || indexPath.section >= m_fileHandler->sectionCount())
        return;
    cell->setAccessoryType(TableViewCell::AccessoryDetailDisclosureButton);
    cell->setEditingAccessoryType(TableViewCell::AccessoryDetailDisclosureButton);
    if (indexPath.row >= m_fileHandler->rowCountInSection(indexPath.section))
        return;
    const FileInfoPtr entry = m_fileHandler->fileInfoForIndexPath({indexPath.section, indexPath.row});
    if (!entry)
        return;
    MimeTypes *types = MimeTypes::sharedInstance();
    // Worked out once and kept in the entry. The tap handler passes the same type on to the
    // viewer.
    if (entry->fileType.isEmpty()) {
        const QString type = types->mimeTypeForExtension(extensionOf(entry->fileName).toLower());
        entry->fileType = type.isEmpty() ? QStringLiteral("unknown/unknown") : type;
    }
    const ListingPreferences prefs = StoreServices::preferences();
    QImage icon = entry->extras().fileIcon;
    std::optional<FileType> statusType;
    bool cached = false;
    if (entry->fileURL.isLocalFile()) {
        const QString shown = entry->sortName();
        // Tags and pictures are read by the bytes of the entry's path (its name need not be
        // UTF-8). The row shows the file name until the song's tags, read on a worker, arrive.
        const QByteArray path = URLOperations::localPathBytes(entry->fileURL);
        // A shown name equal to the file name means no title has been set yet.
        // requestSongTagsForEntry drops the request if the tags were read or are being read.
        if (prefs.showSongTitles && entry->fileType.startsWith(QLatin1String("audio/")) &&
            shown == entry->fileName)
            requestSongTagsForEntry(entry);
        // Empty files and entries with an icon or a finished scaling are skipped. A new request
        // returns a null image, so the row gets its type icon further down until the picture is
        // ready.
        if (prefs.showThumbnails && entry->fileSize > 0 &&
            entry->fileType.startsWith(QLatin1String("image/")) && entry->extras().fileIcon.isNull() &&
            !entry->hasImage)
            icon = requestImageForIndexPath(indexPath);
        // An entry that vanished after the listing keeps its row, drawn without a file type.
        if (const auto st = FileStat::lstat(path))
            statusType = Utilities::fileTypeFromFileStat(&*st);
    } else if (URLOperations::isSupportedRemoteURL(entry->fileURL)) {
        // The mark says only that a copy exists. Whether it is still current is checked when the
        // row is tapped.
        const QString cache = m_fileHandler->cacheFilePath(entry->fileURL);
        cached = !cache.isEmpty() && QFileInfo::exists(cache);
    }
    cell->setCached(cached);
    cell->setFileType(statusType);
    const QString displayName = entry->sortName();
    cell->setFileName(displayName);
    if (entry->isFolder) {
        cell->setFileSize(0);
        cell->setFileDate(QDateTime());
    } else {
        // Passes -1 when the size is not known, so it can be told apart from a file of 0 bytes.
        cell->setFileSize(entry->sizeUnknown ? -1 : qint64(entry->fileSize));
        cell->setFileDate(entry->modificationDate);
    }
    cell->setFilePath(entry->filePath);
    // Neither a stored icon nor a thumbnail is at hand: the type decides, first folders, then
    // unknown files, then the extension.
    if (icon.isNull()) {
        if (entry->fileType == QLatin1String("folder/folder"))
            icon = types->folderIcon();
        else if (entry->fileType == QLatin1String("unknown/unknown"))
            icon = types->defaultFileIcon();
        else
            icon = types->iconForExtension(extensionOf(entry->fileName));
    }
    cell->setIcon(icon);
    cell->setFileDirectory(BrowserLocations::secondLine(
        folderOf(entry->filePath), m_currentDirectoryURL.path(), entry->fileName, displayName));
    cell->setSelectable(true);
    // Check marks matter only in editing mode; the flags in m_selections are the source and the
    // cell merely shows them.
    if (m_editing)
        cell->setChecked(selectionAtIndexPath(indexPath));
    cell->layoutSubviews();
}

// ---------------------------------------------------------------- taps

void FileBrowserView::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath)
{
    ownerDismissPopover();
    if (!m_fileHandler)
        return;
    const FileInfoPtr entry = m_fileHandler->fileInfoForIndexPath({indexPath.section, indexPath.row});
    if (!entry)
        return;
    // In editing mode a tap toggles the row's flag and opens nothing. The table's own row
    // selection is removed at once, since the check mark takes its place.
    if (m_editing) {
        setSelectionAtIndexPath(!selectionAtIndexPath(indexPath), indexPath);
        tableView->deselectRowAtIndexPath(indexPath, false);
        if (auto *cell = qobject_cast<FileCell *>(tableView->cellForRowAtIndexPath(indexPath))) {
            cell->setChecked(selectionAtIndexPath(indexPath));
            cell->layoutSubviews();
        }
        ownerUpdateToolbar();
        return;
    }
    if (entry->isFolder) {
        QString current = m_currentDirectoryURL.path();
        if (current.size() > 1 && current.endsWith(QLatin1Char('/')))
            current.chop(1);
        // A direct child of the current folder is entered from here; a folder found deeper down by
        // a search is left to the window controller. cleanPath drops a trailing slash, without
        // which the parent of /a/b/ would come out as /a/b and not as /a.
        if (folderOf(QDir::cleanPath(entry->filePath)) == current) {
            enterFolder(entry);
        } else if (m_viewController) {
            m_viewController->goToDirectoryURLAnimated(entry->fileURL, true);
        }
        return;
    }
    // Remembered for updateSearchResults, which looks for this file once its viewer has closed.
    m_selectedFileURL = entry->fileURL;
    if (entry->fileURL.isLocalFile()) {
        viewFileAtURLWithMimeType(entry->fileURL, entry->fileType);
        return;
    }
    if (URLOperations::isSupportedRemoteURL(entry->fileURL)) {
        const QString cache = m_fileHandler->cacheFilePath(entry->fileURL);
        const QFileInfo copy(cache);
        // The cached copy is opened only if date and size both equal the listed entry. A copy that
        // differs in one of them is passed over and the store is asked for the file, with the same
        // cache path as its destination.
        if (!cache.isEmpty() && copy.exists() && copy.lastModified() == entry->modificationDate &&
            quint64(copy.size()) == entry->fileSize)
            viewFileAtURLWithMimeType(QUrl::fromLocalFile(cache), entry->fileType);
        else
            m_fileHandler->viewURLIntoPath(entry->fileURL, cache);
    }
}

void FileBrowserView::tableViewAccessoryButtonTappedForRowWithIndexPath(TableView *, IndexPath indexPath)
{
    ownerDismissPopover();
    if (!m_fileHandler)
        return;
    const FileInfoPtr entry = m_fileHandler->fileInfoForIndexPath({indexPath.section, indexPath.row});
    // A local file that vanished since the listing has no attributes to show. Remote entries are
    // not checked and go on to the window controller.
    if (!entry || (entry->fileURL.isLocalFile() && !URLOperations::fileExists(entry->fileURL)))
        return;
    m_selectedFileURL = entry->fileURL;
    if (m_viewController)
        m_viewController->showAttributesForBrowser(this, entry);
}

// ---------------------------------------------------------------- editing

bool FileBrowserView::tableViewCanEditRowAtIndexPath(TableView *, IndexPath)
{
    // Outside editing mode, rows of a FlashAir folder cannot be edited, so they offer no deletion
    // there.
    return m_editing || !URLOperations::isFlashAirURL(m_currentDirectoryURL);
}

EditingStyle FileBrowserView::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    // Editing mode marks rows with the cell's own check marks and needs no control from the table;
    // outside it a row offers deletion.
    return m_editing ? EditingStyle::None : EditingStyle::Delete;
}

void FileBrowserView::tableViewCommitEditingStyleForRowAtIndexPath(TableView *tableView, EditingStyle style,
                                                                   IndexPath indexPath)
{
    if (style == EditingStyle::Delete)
        tableViewDeleteFileAtIndexPath(tableView, indexPath);
}

void FileBrowserView::tableViewDeleteFileAtIndexPath(TableView *, IndexPath indexPath)
{
    if (!m_fileHandler)
        return;
    // Only the request is made here. The row stays until the store reports back through
    // removeFile.
    if (const FileInfoPtr entry = m_fileHandler->fileInfoForIndexPath({indexPath.section, indexPath.row}))
        m_fileHandler->deleteURLs({entry->fileURL});
}

// ---------------------------------------------------------------- selection

void FileBrowserView::clearSelections()
{
    // Makes one false flag per row from the store's present sections, so callers set up the
    // sections first. Without a store the map is empty.
    m_selections = m_fileHandler ? m_fileHandler->selectionsWithValue(false) : SelectionMap{};
}

void FileBrowserView::setSelectionAtIndexPath(bool selected, IndexPath indexPath)
{
    if (!m_fileHandler)
        return;
    const QString title = m_fileHandler->sectionTitleAtIndex(indexPath.section);
    auto it = m_selections.find(title);
    // An unknown section title means the flags belong to earlier sections. They are made anew,
    // which drops earlier marks too, and a title that is still missing ends the call without a
    // change.
    if (it == m_selections.end()) {
        m_selections = m_fileHandler->selectionsWithValue(false);
        it = m_selections.find(title);
        if (it == m_selections.end())
            return;
    }
    if (indexPath.row >= 0 && indexPath.row < it->size())
        (*it)[indexPath.row] = selected;
}

// Answers false for an unknown section or a row out of range, so callers may ask about a position
// that has just gone.
bool FileBrowserView::selectionAtIndexPath(IndexPath indexPath) const
{
    if (!m_fileHandler)
        return false;
    const auto it = m_selections.constFind(m_fileHandler->sectionTitleAtIndex(indexPath.section));
    return it != m_selections.cend() && indexPath.row >= 0 && indexPath.row < it->size() &&
           it->at(indexPath.row);
}

int FileBrowserView::selectionCount() const
{
    int count = 0;
    for (const QList<bool> &flags : m_selections)
        count += int(flags.count(true));
    return count;
}

QList<FileInfoPtr> FileBrowserView::selectedFileInfos() const
{
    // The store turns the flags back into entries, so both have to describe the same sections at
    // this moment.
    return m_fileHandler ? m_fileHandler->fileInfosForSelections(m_selections) : QList<FileInfoPtr>{};
}

void FileBrowserView::deselectAllWithoutUpdate()
{
    // The sections follow the store again (the results while searching); the rows are not
    // reloaded, only their check marks cleared.
    if (m_fileHandler)
        m_fileHandler->setupSectionsWithSearch(isSearching());
    clearSelections();
    // Only visible rows have cells to correct; in editing mode, rows that scroll in later are
    // drawn by buildCell from the cleared flags.
    for (TableViewCell *c : currentTableView()->visibleCells()) {
        if (auto *cell = qobject_cast<FileCell *>(c)) {
            cell->setChecked(false);
            cell->layoutSubviews();
        }
    }
    ownerUpdateToolbar();
}

// ---------------------------------------------------------------- pull to refresh

void FileBrowserView::scrollViewDidScroll(TableView *tableView)
{
    cancelOperationsForOffscreenRows();
    // Pulling the table down past its top makes the offset negative, so being past the threshold
    // means being below it.
    const bool pastThreshold = tableView->contentOffset() < kRefreshThreshold;
    // Acts only when the threshold is crossed, not at each scroll step; otherwise the arrow would
    // start turning again and again. During a refresh the header keeps its loading text.
    if (pastThreshold != m_shouldReload) {
        m_shouldReload = pastThreshold;
        if (!m_reloading) {
            m_tableHeader->setStatus(pastThreshold ? RefreshTableHeaderView::ReleaseToRefresh
                                                   : RefreshTableHeaderView::PullToRefresh);
            m_tableHeader->rotateArrowAnimated(true);
        }
    }
}

void FileBrowserView::scrollViewDidEndDragging(TableView *tableView)
{
    // A pull while its own listing still runs is ignored; one while only "Loading..." is
    // still shown starts anew.
    if (tableView->contentOffset() >= kRefreshThreshold || (m_reloading && !m_pullListingShown)) {
        cancelOperationsForOffscreenRows();
        return;
    }
    // The refresh ends when both the listing has been shown and the minimum time has passed.
    // m_pullListingShown tracks the first, m_pullCall the second, and each calls finishPullRefresh
    // when it is done.
    m_reloading = true;
    m_pullListingShown = false;
    m_tableHeader->setStatus(RefreshTableHeaderView::Loading);
    // A remote listing is emptied at once, so the old rows are gone while the server is asked. A
    // local one keeps its rows until the new listing replaces them.
    if (!m_currentDirectoryURL.isLocalFile() && m_fileHandler) {
        m_fileHandler->clearFiles();
        m_fileHandler->setupSectionsWithSearch(false);
        currentTableView()->reloadData();
    }
    // The listing as updateBrowserAndTable makes it, with the header left in view: it shows
    // "Loading..." until the listing is there (and for a moment at least, so it can be read).
    m_reloadFollows = true;
    updateBrowser();
    m_reloadFollows = false;
    m_browserTableView->reloadData();
    updateBackgroundView();
    if (!m_pullCall)
        m_pullCall = new DelayedCall(this);
    m_pullCall->start(kPullLoadingMs, [this] { finishPullRefresh(); });
    // Held at the header's height once the table has let go of the finger.
    QPointer<TableView> table(tableView);
    QTimer::singleShot(0, this, [this, table] {
        // The refresh may be over by the time this runs, and then the table must not be pulled
        // down again.
        if (table && m_reloading)
            table->setContentOffset(RefreshTableHeaderView::kHeight * -1.0, true);
    });
}

void FileBrowserView::pullListingShown()
{
    // Listings that no pull asked for arrive here as well and are ignored.
    if (!m_reloading)
        return;
    m_pullListingShown = true;
    finishPullRefresh();
}

void FileBrowserView::finishPullRefresh()
{
    // Called from both sides, so the first call usually finds one condition open and returns; the
    // second one finishes. A listing that arrives before kPullLoadingMs has passed waits for the
    // timer.
    if (!m_reloading || !m_pullListingShown || (m_pullCall && m_pullCall->isPending()))
        return;
    m_tableHeader->setStatus(RefreshTableHeaderView::PullToRefresh);
    if (m_tableHeader->isRotated())
        m_tableHeader->rotateArrowAnimated(false);
    m_shouldReload = false;
    m_reloading = false;
    // The rows come back with the search bar just above them.
    if (!isSearching())
        m_browserTableView->setContentOffset(m_searchbar ? m_searchbar->height() : 0, true);
}

// ---------------------------------------------------------------- song titles

void FileBrowserView::requestSongTagsForEntry(const FileInfoPtr &entry)
{
    // A title read once stays, even one that is the file name itself. The file is named by the
    // bytes of its path: a name that is not UTF-8 reads the same as its look-alike as text.
    const QByteArray path = URLOperations::localPathBytes(entry->fileURL);
    // A null title means not read yet, which differs from an empty one. m_songTagReads holds the
    // paths being read, so building the same row several times starts one read.
    if (!entry->extras().fileTitle.isNull() || m_songTagReads.contains(path))
        return;
    m_songTagReads.insert(path);
    // The worker holds no part of the browser: a browser that goes away meanwhile is not
    // waited for, and the answer finds its row again by path.
    const QPointer<FileBrowserView> self(this);
    // A weak reference, so the read does not keep an entry alive that a new listing has replaced.
    const std::weak_ptr<fileInfo> weakEntry = entry;
    runInBackground([self, weakEntry, path] {
        const AudioFile tags(path);
        const QString title = tags.title();
        const QString artist = tags.artist();
        const QString album = tags.album();
        runOnMain(
            [self, weakEntry, path, title, artist, album] {
                if (self)
                    self->songTagsReadForEntry(weakEntry.lock(), path, title, artist, album);
            },
            false);
    });
}

// Runs on the main thread when the tags have been read. The entry is null if its listing is gone
// by now, and then only a shown row with the same path can take the tags.
void FileBrowserView::songTagsReadForEntry(const FileInfoPtr &entry, const QByteArray &path,
                                           const QString &title, const QString &artist, const QString &album)
{
    m_songTagReads.remove(path);
    if (!m_fileHandler)
        return;
    // A tag that is null leaves the stored value as it was. The title also becomes the display
    // name, which buildCell then shows.
    const auto apply = [&](const FileInfoPtr &target) {
        if (!title.isNull()) {
            target->displayName = title;
            target->editExtras().fileTitle = title;
        }
        if (!artist.isNull())
            target->editExtras().fileArtist = artist;
        if (!album.isNull())
            target->editExtras().fileAlbum = album;
    };
    if (entry)
        apply(entry);
    // The shown row of that file, of this listing or of one made since the read began.
    TableView *table = currentTableView();
    for (const IndexPath &p : table->indexPathsForVisibleRows()) {
        const FileInfoPtr shown = m_fileHandler->fileInfoForIndexPath({p.section, p.row});
        if (!shown || !shown->fileURL.isLocalFile() || URLOperations::localPathBytes(shown->fileURL) != path)
            continue;
        // A new listing may have made another entry for the same file; it gets the tags too, or
        // its row would still show the file name.
        if (shown != entry)
            apply(shown);
        // The whole row is built again because a new display name can change the second line as
        // well as the first.
        if (auto *cell = qobject_cast<FileCell *>(table->cellForRowAtIndexPath(p)))
            buildCell(cell, p);
        return;
    }
}

// ---------------------------------------------------------------- thumbnails

QImage FileBrowserView::requestImageForIndexPath(IndexPath indexPath)
{
    if (!m_fileHandler)
        return {};
    const FileInfoPtr entry = m_fileHandler->fileInfoForIndexPath({indexPath.section, indexPath.row});
    if (!entry)
        return {};
    const qint64 limit = StoreServices::preferences().maxImageSizeForThumbnailing;
    // One request per entry: a queued or finished one returns what is stored. The limit itself is
    // excluded, so with a limit of 1000 a file of 999 is scaled and one of 1000 is not.
    if (entry->isQueued || entry->hasImage || qint64(entry->fileSize) >= limit)
        return entry->extras().fileIcon;
    // By the record's bytes: two names that read alike are two pictures.
    auto operation = std::make_shared<ScaleOperation>(URLOperations::localPathBytes(entry->fileURL),
                                                      indexPath.section, indexPath.row, QSizeF(32, 32));
    operation->setResultsDelegate(this);
    // This list shares ownership of the operation, and finding it here later is the proof that it
    // is still wanted. The entry is kept beside it so that isQueued can be taken back on
    // cancellation.
    m_operations << operation;
    m_operationEntries.insert(operation.get(), entry);
    m_queue->addOperation(operation);
    entry->isQueued = true;
    return {};
}

void FileBrowserView::operationFinishedScale(ScaleOperation *operation)
{
    if (operation->isCancelled())
        return;
    // The queue calls from a worker thread, but the entries, lists and cells below belong to the
    // main thread, so the method calls itself again there.
    if (!isMainThread()) {
        // Handed over without waiting: the main thread may itself be waiting for the queue.
        QPointer<FileBrowserView> self(this);
        runOnMain(
            [self, operation] {
                if (!self)
                    return;
                // The raw pointer is only compared, not followed, until it turns up in the list:
                // cancelling may have destroyed the operation since it was posted.
                for (const std::shared_ptr<ScaleOperation> &held : std::as_const(self->m_operations)) {
                    if (held.get() == operation) {
                        self->operationFinishedScale(held.get());
                        return;
                    }
                }
            },
            false);
        return;
    }
    // Taken out of both containers, while keep holds the operation for the rest of the method. An
    // empty result means it was dropped in between.
    const std::shared_ptr<ScaleOperation> keep = [&] {
        for (qsizetype i = 0; i < m_operations.size(); ++i)
            if (m_operations[i].get() == operation) {
                m_operationEntries.remove(operation);
                return m_operations.takeAt(i);
            }
        return std::shared_ptr<ScaleOperation>();
    }();
    if (!keep || operation->isCancelled() || !m_fileHandler)
        return;
    const IndexPath p{operation->section(), operation->row()};
    // The operation knows only its section and row, and a new listing or filter may have put
    // another file there. Comparing the path keeps a picture from landing on the wrong entry.
    const FileInfoPtr entry = m_fileHandler->fileInfoForIndexPath({p.section, p.row});
    if (!entry || URLOperations::localPathBytes(entry->fileURL) != operation->imagePathBytes())
        return;
    const QImage image = operation->scaledImage();
    if (auto *cell = qobject_cast<FileCell *>(currentTableView()->cellForRowAtIndexPath(p));
        cell && !image.isNull()) {
        entry->editExtras().fileIcon = image;
        cell->setIcon(image);
        cell->layoutSubviews();
    }
    entry->isQueued = false;
    entry->hasImage = !image.isNull();
}

void FileBrowserView::cancelAllOperations()
{
    // The queue is cancelled first, then the bookkeeping is emptied; a result still on its way is
    // no longer found in m_operations and is dropped.
    m_queue->cancelAllOperations();
    // Their entries may be shown again (a filter change keeps them): asked for anew then.
    for (const std::weak_ptr<fileInfo> &held : std::as_const(m_operationEntries))
        if (const FileInfoPtr entry = held.lock())
            entry->isQueued = false;
    m_operationEntries.clear();
    m_operations.clear();
}

void FileBrowserView::cancelOperationsForOffscreenRows()
{
    if (!m_fileHandler)
        return;
    for (auto it = m_operations.begin(); it != m_operations.end();) {
        const std::shared_ptr<ScaleOperation> &operation = *it;
        // A row without a cell is out of view, so its picture is not needed now.
        if (!operation->isCancelled() &&
            !currentTableView()->cellForRowAtIndexPath({operation->section(), operation->row()})) {
            const FileInfoPtr entry =
                m_fileHandler->fileInfoForIndexPath({operation->section(), operation->row()});
            if (!entry)
                break;
            operation->cancel();
            // Cleared so that buildCell can ask for the picture again when the row comes back.
            entry->isQueued = false;
            // operation refers to the element in the list, so its map entry has to go before erase
            // destroys that element. The erase returns the next position, hence the continue past
            // the increment.
            m_operationEntries.remove(operation.get());
            it = m_operations.erase(it);
            continue;
        }
        ++it;
    }
}

} // namespace zembo
