// The toolbar's file actions of a browser tab: the delete and clipboard sheets and their
// handler, emptying the trash, mail, going to a folder and home.
#include "app/attributes/AttributesScreens.h"
#include "app/browser/BrowserLocations.h"
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileClipboard.h"
#include "app/browser/MailAttachments.h"
#include "app/browser/OutsideFileSender.h"
#include "app/window/FileViewController.h"
#include "core/helpers/URLOperations.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/TableView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

bool useTrashPreference()
{
    const auto &prefs = StoreServices::shared().listingPreferences;
    return prefs ? prefs().useTrash : ListingPreferences{}.useTrash;
}

// The buttons of the send sheet: the program's own transfer, then the outside senders
// that are present ("via Celeste" only for exactly one file).
QStringList transferSheetTitles(int selectionCount)
{
    QStringList titles{localizedString("via Zembo")};
    if (FileBrowserView::existsCeleste() && selectionCount == 1)
        titles << localizedString("via Celeste");
    if (FileBrowserView::airBlueExists())
        titles << localizedString("via AirBlue Sharing");
    titles << localizedString("Cancel");
    return titles;
}

} // namespace

void FileBrowserView::addAction()
{
    dismissActionSheet();
    if (!m_fileHandler)
        return;
    deselectAll();
    AttributesScreens::showCreationScreen(this);
}

bool FileBrowserView::existsCeleste()
{
    const OutsideFileSender *sender = OutsideFileSender::singleFileSender();
    return sender && sender->isAvailable();
}

bool FileBrowserView::airBlueExists()
{
    const OutsideFileSender *sender = OutsideFileSender::multipleFileSender();
    return sender && sender->isAvailable();
}

void FileBrowserView::transferAction()
{
    dismissActionSheet();
    if (!m_fileHandler)
        return;
    const QStringList titles = transferSheetTitles(selectionCount());
    if (titles.size() == 2) {
        // No outside sender: the program's own transfer starts at once.
        if (m_viewController)
            m_viewController->showTransferPicker();
        return;
    }
    presentActionSheet(7, titles, false);
}

void FileBrowserView::dismissActionSheet()
{
    if (m_sheetTag && AlertPresenter::shared().isShowing(m_sheetTag))
        AlertPresenter::shared().dismiss(m_sheetTag, m_sheetCancelIndex);
    m_sheetTag = 0;
    m_sheetCancelIndex = -1;
}

void FileBrowserView::presentActionSheet(int tag, const QStringList &buttons, bool destructiveFirst)
{
    AlertRequest request;
    request.style = AlertRequest::Style::ActionSheet;
    request.tag = tag;
    qsizetype first = 0;
    if (destructiveFirst && !buttons.isEmpty())
        request.destructiveButtonTitle = buttons.at(first++);
    for (qsizetype i = first; i + 1 < buttons.size(); ++i)
        request.otherButtonTitles << buttons.at(i);
    if (!buttons.isEmpty())
        request.cancelButtonTitle = buttons.last();
    m_sheetTag = tag;
    m_sheetCancelIndex = request.cancelButtonIndex();
    const int cancel = m_sheetCancelIndex;
    QPointer<FileBrowserView> self(this);
    AlertPresenter::shared().present(request, window(), [self, cancel](const AlertAnswer &answer) {
        if (!self)
            return;
        if (self->m_sheetTag == answer.tag) {
            self->m_sheetTag = 0;
            self->m_sheetCancelIndex = -1;
        }
        if (answer.buttonIndex != cancel)
            self->editingActionSheetClickedButtonAtIndex(answer.tag, answer.buttonIndex);
    });
}

void FileBrowserView::deleteAction()
{
    dismissActionSheet();
    if (!m_fileHandler)
        return;
    FileActionRules::DeleteInputs in;
    in.selectionCount = selectionCount();
    in.local = m_currentDirectoryURL.isLocalFile();
    in.useTrash = useTrashPreference();
    in.trashHasItems = in.local && hasTrashItems();
    const FileActionRules::Sheet sheet = FileActionRules::deleteSheet(in);
    presentActionSheet(sheet.tag, sheet.buttons, sheet.destructiveIndex == 0);
}

void FileBrowserView::copyCutPasteAction()
{
    dismissActionSheet();
    if (!m_fileHandler)
        return;
    const FileClipboard::Contents clipboard = FileClipboard::read();
    FileActionRules::ClipboardInputs in;
    in.selectionCount = selectionCount();
    in.pasteableCount = clipboard.pasteableCount();
    in.remoteOnClipboard = clipboard.hasRemote();
    in.local = m_currentDirectoryURL.isLocalFile();
    in.flashAir = URLOperations::isFlashAirURL(m_currentDirectoryURL);
    in.cutPending = clipboard.isCutPending();
    const FileActionRules::Sheet sheet = FileActionRules::clipboardSheet(in);
    presentActionSheet(sheet.tag, sheet.buttons, false);
}

void FileBrowserView::editingActionSheetClickedButtonAtIndex(int tag, int index)
{
    const QUrl trashURL =
        BrowserLocations::folderURL(QUrl::fromLocalFile(FileHandlerLocal::trashFolderToShow()));
    switch (tag) {
    case 1:
        if (index == 0)
            deleteFiles();
        deselectAll();
        break;
    case 2:
        if (index == 0)
            goToDirectoryURLAnimated(trashURL, true);
        else if (index == 1)
            emptyTrash();
        deselectAll();
        break;
    case 3:
        if (index == 0)
            deleteFiles();
        else if (index == 1)
            goToDirectoryURLAnimated(trashURL, true);
        else if (index == 2)
            emptyTrash();
        deselectAll();
        break;
    case 4:
    case 6:
        if (index == 0)
            copyCells();
        else if (index == 1)
            cutCells();
        else if (tag == 4 && index == 2)
            pasteCells();
        else if (tag == 4 && index == 3)
            linkCells();
        break;
    case 5:
        if (index == 0)
            pasteCells();
        else if (index == 1)
            linkCells();
        break;
    case 7: {
        const QStringList titles = transferSheetTitles(selectionCount());
        const QString title = titles.value(index);
        QStringList paths;
        for (const FileInfoPtr &entry : selectedFileInfos()) {
            // A name that is no text has no path as text that names it: it is not sent.
            const QFileInfo info(entry->filePath);
            if (URLOperations::hasTextPath(entry->fileURL) && info.exists() && !info.isDir())
                paths << entry->filePath;
        }
        if (title == localizedString("via Zembo")) {
            if (m_viewController)
                m_viewController->showTransferPicker();
        } else if (title == localizedString("via Celeste")) {
            if (paths.size() == 1 && OutsideFileSender::singleFileSender())
                OutsideFileSender::singleFileSender()->sendFile(paths.first());
        } else if (title == localizedString("via AirBlue Sharing")) {
            if (OutsideFileSender *sender = OutsideFileSender::multipleFileSender()) {
                if (paths.size() == 1)
                    sender->sendFile(paths.first());
                else if (paths.size() > 1)
                    sender->sendFiles(paths);
            }
            deselectAll();
        }
        break;
    }
    default:
        break;
    }
}

void FileBrowserView::deleteFiles()
{
    deleteSelectedFiles();
}

void FileBrowserView::deleteSelectedFiles()
{
    if (!m_fileHandler)
        return;
    QList<QUrl> urls;
    for (const FileInfoPtr &entry : selectedFileInfos())
        urls.append(entry->fileURL);
    if (!urls.isEmpty())
        m_fileHandler->deleteURLs(urls);
}

void FileBrowserView::emptyTrash()
{
    if (!m_currentDirectoryURL.isLocalFile() || m_emptyingTrash)
        return;
    const QString trash = QDir::cleanPath(StandardFolders::trashPath());
    m_emptyingTrash = true;
    showIndeterminateHUDWithTitle(QString());
    QPointer<FileBrowserView> self(this);
    // Entries are removed one by one beneath the trash folder itself (see
    // FileHandlerLocal::emptyTrash); a failure is noted and the next entry follows.
    std::thread([self, trash] {
        const bool failed = !FileHandlerLocal::emptyTrash(trash);
        runOnMain([self, trash, failed] {
            if (self)
                self->trashEmptied(trash, failed);
        });
    }).detach();
}

void FileBrowserView::trashEmptied(const QString &trash, bool failed)
{
    m_emptyingTrash = false;
    showHUD(false);
    // A folder in the trash as shown: the user's or root's own.
    const QString here = URLOperations::localPath(m_currentDirectoryURL);
    if (m_currentDirectoryURL.isLocalFile() &&
        (FileActionRules::isAtOrBelow(here, trash) ||
         !FileHandlerLocal::trashCompanionFolder(URLOperations::localPathBytes(m_currentDirectoryURL))
              .isEmpty()))
        goToDirectoryURLAnimated(
            BrowserLocations::folderURL(QUrl::fromLocalFile(FileHandlerLocal::trashFolderToShow())), true);
    else
        reloadKeepingScrollPosition();
    AlertRequest request;
    request.cancelButtonTitle = localizedString("Close");
    if (failed) {
        request.title = localizedString("Error");
        request.message =
            localizedString("The trash could not be completely emptied. Please check the remaining files.");
    } else {
        request.message = localizedString("The trash got successfully emptied.");
    }
    AlertPresenter::shared().present(request, window(), [](const AlertAnswer &) {});
    ownerUpdateToolbar();
}

void FileBrowserView::goToDirectoryURLAnimated(const QUrl &url, bool)
{
    if (!URLOperations::isAccessable(url))
        return;
    QUrl folder = BrowserLocations::folderURL(url.adjusted(QUrl::NormalizePathSegments));
    if (folder.isLocalFile()) {
        // Resolved as bytes, so a folder whose name is not UTF-8 stays itself.
        if (char *resolved = ::realpath(URLOperations::localPathBytes(folder).constData(), nullptr)) {
            folder = BrowserLocations::folderURL(URLOperations::fileURLWithPathBytes(QByteArray(resolved)));
            std::free(resolved);
        }
    }
    m_currentDirectoryURL = folder;
    ownerSetSavedURL(folder);
    initFileHandler();
    ownerUpdateBookmark(folder);
    updateBrowserInBackground();
    updateNavigationBar();
    m_browserTableView->setContentOffset(0);
}

std::optional<QUrl> FileBrowserView::homeURLForFolder(const QUrl &folder, const QString &homePath)
{
    if (folder.isLocalFile())
        return BrowserLocations::homeURL(homePath);
    if (URLOperations::isDropboxURL(folder))
        return QUrl(QStringLiteral("dropbox:///"));
    if (URLOperations::isBoxURL(folder))
        return QUrl(QStringLiteral("box:///"));
    if (URLOperations::isFTPURL(folder) || URLOperations::isWebDAVURL(folder)) {
        // Built from the parts, so that no user name can change the host.
        QUrl root;
        root.setScheme(folder.scheme());
        root.setUserName(folder.userName());
        root.setHost(folder.host());
        if (folder.port() > 0)
            root.setPort(folder.port());
        root.setPath(QStringLiteral("/"));
        return root;
    }
    if (URLOperations::isFlashAirURL(folder))
        return BrowserLocations::flashAirRootURL();
    return std::nullopt;
}

void FileBrowserView::emailAction()
{
    // A sheet another toolbar action left open goes first.
    dismissActionSheet();
    if (!m_fileHandler || !hasSelections())
        return;
    // Regular files the user can read; one whose name is no text goes as a copy named as its
    // row shows it.
    QList<MailAttachments::File> files;
    for (const FileInfoPtr &entry : m_fileHandler->fileInfosForSelections(m_selections)) {
        if (entry->fileURL.isLocalFile())
            files.append({URLOperations::localPathBytes(entry->fileURL), entry->sortName()});
    }
    const QStringList paths = MailAttachments::prepare(files);
    sendEmailToWithSubjectWithBodyWithAttachments(QString(), QString(), QString(), paths);
}

bool FileBrowserView::sendEmailToWithSubjectWithBodyWithAttachments(const QString &recipient,
                                                                    const QString &subject,
                                                                    const QString &body,
                                                                    const QStringList &paths)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty()) {
        ZLOG("cannot send mail: xdg-email is missing");
        return false;
    }
    QStringList arguments;
    if (!subject.isEmpty())
        arguments << QStringLiteral("--subject") << subject;
    if (!body.isEmpty())
        arguments << QStringLiteral("--body") << body;
    for (const QString &path : paths)
        arguments << QStringLiteral("--attach") << path;
    if (!recipient.isEmpty())
        arguments << recipient;
    if (!ProcessIdentity::startDetachedAsMobileUser(program, arguments)) {
        ZLOG("cannot send mail: xdg-email did not start");
        return false;
    }
    return true;
}

void FileBrowserView::goHome()
{
    ownerDismissPopover();
    if (const std::optional<QUrl> home = homeURLForFolder(m_currentDirectoryURL, StandardFolders::homePath()))
        goToDirectoryURLAnimated(*home, true);
}

} // namespace zembo
