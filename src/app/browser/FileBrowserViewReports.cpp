// What the store and the screens a browser tab opens report back.
#include "app/browser/BrowserLocations.h"
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileCell.h"
#include "app/window/FileViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/ui/TableView.h"

namespace zembo {

// ---------------------------------------------------------------- store reports

void FileBrowserView::updateBrowsers()
{
    // With a window controller both tabs are refreshed, since a file operation can change the
    // source and the target folder. When one tab plays both roles it is refreshed once.
    if (m_viewController) {
        if (FileBrowserView *source = m_viewController->sourceBrowserView())
            source->deselectAllAndUpdateBrowser();
        FileBrowserView *target = m_viewController->targetBrowserView();
        if (target && target != m_viewController->sourceBrowserView())
            target->deselectAllAndUpdateBrowser();
    } else {
        deselectAllAndUpdateBrowser();
    }
    ownerDismissModalScreen();
}

void FileBrowserView::deselectAllAndUpdateBrowser()
{
    showHUD(false);
    updateBrowser();
    deselectAll();
}

void FileBrowserView::deselectAll()
{
    // The sections are set up before the flags, which are made to fit them, and the table is
    // reloaded last so that it reads both in their new state.
    if (m_fileHandler)
        m_fileHandler->setupSectionsWithSearch(isSearching());
    clearSelections();
    currentTableView()->reloadData();
    ownerUpdateToolbar();
}

void FileBrowserView::failedRemoveFile()
{
    deselectAllWithoutUpdate();
    ownerUpdateToolbar();
}

void FileBrowserView::removeFile(const QUrl &url)
{
    if (!m_fileHandler)
        return;
    // Looked up before anything is removed, since the store removes by index path. When the entry
    // is no longer listed there is no row to take out and only the selection is cleared.
    const auto path = m_fileHandler->indexPathForURL(url);
    if (!path) {
        deselectAllWithoutUpdate();
        ownerUpdateToolbar();
        return;
    }
    m_fileHandler->removeFileInfoAtIndexPathSearching(*path, isSearching());
    // Rows and sections follow the store's listing; the selection flags are rebuilt for it.
    clearSelections();
    // The status line counts the entries left.
    m_reloadFollows = true;
    updateTableFooter();
    m_reloadFollows = false;
    currentTableView()->reloadData();
    // While a search runs, the listing table behind the results is reloaded as well.
    if (isSearching())
        m_browserTableView->reloadData();
    m_fileHandler->removeCacheFileForURL(url);
    ownerUpdateToolbar();
}

void FileBrowserView::updateThumbnailForFile(const QImage &thumbnail, const QString &fileName)
{
    if (!m_fileHandler)
        return;
    const FileInfoPtr entry = m_fileHandler->fileInfoForFileName(fileName);
    const auto path = m_fileHandler->indexPathForFileName(fileName);
    if (!entry || !path)
        return;
    // Stored in the entry as well as in the cell: buildCell starts from this icon, so a row that
    // is off screen now shows it when it scrolls in.
    entry->editExtras().fileIcon = thumbnail;
    if (auto *cell =
            qobject_cast<FileCell *>(currentTableView()->cellForRowAtIndexPath({path->section, path->row}))) {
        cell->setIcon(thumbnail);
        cell->layoutSubviews();
    }
}

void FileBrowserView::cutPerformedInURLs(const QList<QUrl> &folderURLs)
{
    if (m_delegate)
        m_delegate->cutPerformedInURLs(folderURLs);
}

void FileBrowserView::updateFileAction(quint32 action)
{
    // Exactly one side keeps the action: the delegate if it answers for it, otherwise this tab's
    // own store.
    if (m_delegate && m_delegate->implementsUpdatedFileAction())
        m_delegate->updatedFileAction(action);
    else if (m_fileHandler)
        m_fileHandler->setFileAction(action);
}

void FileBrowserView::fileCreated()
{
    ownerDismissModalScreen();
    updateContents();
}

// ---------------------------------------------------------------- report-backs

void FileBrowserView::fileUpdated(const QString &path)
{
    const BrowserLocations::CacheRoots roots{
        StandardFolders::dropboxCachePath(), StandardFolders::ftpCachePath(),
        StandardFolders::webdavCachePath(), StandardFolders::boxCachePath()};
    const QUrl storeURL = m_fileHandler ? m_fileHandler->directoryURL() : m_currentDirectoryURL;
    // A file saved in one of the cache folders stands for a remote file and may have an upload
    // target. Without a target, or without a store to do the upload, the listing is only read
    // again.
    const auto target = BrowserLocations::uploadTargetForSavedFile(path, roots, storeURL);
    if (!target || !m_fileHandler) {
        reloadKeepingScrollPosition();
        return;
    }
    m_fileHandler->queueSourceURLAndTargetURL(QUrl::fromLocalFile(path), *target);
    m_fileHandler->processQueue();
}

void FileBrowserView::attributesChanged(const QUrl &)
{
    // The URL is not used: the whole listing is reloaded, whichever entry changed.
    reloadKeepingScrollPosition();
}

} // namespace zembo
