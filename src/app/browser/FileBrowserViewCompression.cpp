/*
 * Packs the selected entries of a browser tab into a new ZIP file. compressAction asks for a name,
 * the alert's answer goes through compressAlertViewClickedButtonAtIndex to addSelectedFilesToZip,
 * and that runs zip on a worker and reports back on the main thread. Member names are worked out
 * before the worker starts, so the worker needs no access to the tab. A finished or cancelled run
 * ends in updateTableAfterCompression, a failed one in showAlertWithMessage; both take the HUD
 * away.
 */
#include "app/browser/FileBrowserView.h"

#include "core/archive/ZipUtilities.h"
#include "core/helpers/URLOperations.h"
#include "core/store/FileHandler.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/TableView.h"

#include <QFileInfo>
#include <QPointer>

#include <atomic>
#include <memory>

namespace zembo {

QList<QByteArray> FileBrowserView::compressionMembers() const
{
    const QByteArray current = URLOperations::localPathBytes(currentDirectoryURL());
    const QByteArray prefix = current.endsWith('/') ? current : current + '/';
    QList<QByteArray> members;
    for (const FileInfoPtr &info : selectedFileInfos()) {
        // Search results in subfolders keep their path below the current folder, by whole
        // components; names as the bytes on disk.
        const QByteArray path = URLOperations::localPathBytes(info->fileURL);
        if (path.startsWith(prefix) && path.size() > prefix.size())
            members << path.mid(prefix.size());
        else
            members << URLOperations::lastPathComponentBytes(info->fileURL);
    }
    return members;
}

void FileBrowserView::compressAction()
{
    const QList<FileInfoPtr> selected = selectedFileInfos();
    if (selected.isEmpty())
        return;
    if (!ZipUtilities::existsExecutable(ZipUtilities::zipPath())) {
        AlertPresenter::shared().present(
            AlertRequest::error(localizedString(
                "The zip executable is not installed. Please install using \n'apt-get install zip'.")),
            window(), [](const AlertAnswer &) {});
        return;
    }
    AlertRequest request;
    request.tag = kCompressAlertTag;
    request.title = localizedString("Create ZIP File");
    request.message = localizedString("Enter new ZIP file name.");
    request.cancelButtonTitle = localizedString("Cancel");
    request.otherButtonTitles = {localizedString("Create")};
    // The first selected entry suggests the name without its last suffix, because .zip is appended
    // to the answer: notes.tar.gz offers notes.tar and ends as notes.tar.zip.
    request.textFields = {
        AlertTextField{QString(), QFileInfo(selected.first()->fileName).completeBaseName(), false}};
    QPointer<FileBrowserView> self(this);
    AlertPresenter::shared().present(request, window(), [self](const AlertAnswer &answer) {
        if (self)
            self->compressAlertViewClickedButtonAtIndex(answer.buttonIndex, answer.texts);
    });
    makeFirstResponderForAlert(kCompressAlertTag);
}

void FileBrowserView::makeFirstResponderForAlert(int tag)
{
    runAfter(500, this, [tag] { AlertPresenter::shared().focusTextField(tag, 0); });
}

void FileBrowserView::compressAlertViewClickedButtonAtIndex(int buttonIndex, const QStringList &texts)
{
    if (buttonIndex == 0 || texts.isEmpty())
        return;
    const QString name = texts.first() + QStringLiteral(".zip");
    if (!ZipUtilities::isUsableArchiveName(name)) {
        showAlertWithMessage(localizedString("The files could not be added to ZIP file."));
        return;
    }
    // Cancel is laid out when the overlay is shown.
    viewerOverlay()->setAllowsCancel(true);
    showIndeterminateHUDWithTitle(QString());
    setHUDText(localizedString("Compressing..."));
    addSelectedFilesToZip(name);
}

void FileBrowserView::addSelectedFilesToZip(const QString &archiveName)
{
    const QList<QByteArray> members = compressionMembers();
    // zip runs in the current folder by its descriptor: its name need not be UTF-8.
    const QByteArray folder = URLOperations::localPathBytes(currentDirectoryURL());
    // Cancel on the overlay stops zip; the connection lives as long as this run.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Deleting run drops the connection to the HUD, so Cancel in a later run cannot set this run's
    // flag. As a child of the tab it also goes away with the tab; the QPointer is null by then and
    // the delete below does nothing.
    QPointer<QObject> run = new QObject(this);
    if (m_hud)
        connect(m_hud.data(), &QPProgressHUD::gotCancelled, run.data(), [cancel] { *cancel = true; });
    QPointer<FileBrowserView> self(this);
    // The lambda holds its own reference to the flag, so the raw pointer handed to zip stays valid
    // for the whole call, even when the tab is gone.
    runInBackground([self, run, cancel, members, folder, archiveName] {
        const ZipUtilities::ToolResult result =
            ZipUtilities::addFilesToArchiveInFolder(members, folder, archiveName, cancel.get());
        runOnMain([self, run, result] {
            delete run.data();
            if (!self)
                return;
            if (result.ok || result.cancelled) {
                self->updateTableAfterCompression();
                return;
            }
            QString message = localizedString("The files could not be added to ZIP file.");
            if (!result.message.isEmpty())
                message += u'\n' + result.message;
            self->showAlertWithMessage(message);
        });
    });
}

void FileBrowserView::updateTableAfterCompression()
{
    updateBrowser();
    // Sections first, flags second: m_selections is keyed by section title with one flag per row,
    // so it has to be made from the new sections.
    if (FileHandler *handler = fileHandler()) {
        handler->setupSectionsWithSearch(isSearching());
        m_selections = handler->selectionsWithValue(false);
    }
    currentTableView()->reloadData();
    ownerUpdateToolbar();
    showHUD(false);
}

void FileBrowserView::showAlertWithMessage(const QString &message)
{
    // Also reached before a HUD was shown, when the archive name is refused.
    showHUD(false);
    AlertPresenter::shared().present(AlertRequest::error(message), window(), [](const AlertAnswer &) {});
}

} // namespace zembo
