// The hex editor screen's save: the question at Done, the in-place write on a worker
// thread with the progress in the toolbar, and what follows a success or a failure.

#include "HexEditorController.h"

#include "BLBTreeByteArray.h"
#include "BLController.h"
#include "BLFileByteSlice.h"
#include "BLLayoutRepresenter.h"
#include "BLLayoutRepresenterView.h"
#include "BLSharedMemoryByteSlice.h"
#include "HexEditorSaveFileIO.h"
#include "HexEditorSaveJob.h"
#include "HexEditorSaveProgressBar.h"
#include "HexEditorSearch.h"

#include "platform/foundation/FileNameText.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/UserPathWalk.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Toolbar.h"

#include <QFileInfo>
#include <QProgressBar>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace byteloom {

using zembo::localizedString;

namespace {

// The first free name beside a path, in bytes: "name (1).ext", "name (2).ext" and so on (the
// name's own bytes kept, whatever they are).
QByteArray freePathBeside(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = path.left(slash + 1);
    const QByteArray name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray base = dot < 0 ? name : name.left(dot);
    const QByteArray suffix = dot < 0 ? QByteArray() : name.mid(dot);
    for (int n = 1;; ++n) {
        const QByteArray candidate = folder + base + " (" + QByteArray::number(n) + ')' + suffix;
        struct stat st = {};
        if (::lstat(candidate.constData(), &st) != 0)
            return candidate;
    }
}

// A path as the user sees it: every component as the file listing shows it.
QString shownPath(const QByteArray &path)
{
    QStringList parts;
    for (const QByteArray &part : path.split('/'))
        parts << zembo::FileNameText::shown(part);
    return parts.join(QLatin1Char('/'));
}

// The bytes of the path the user answered with. The components that still read as the offered
// path's (from the start) keep that path's bytes, so a folder or name that is no UTF-8 stays
// itself; what the user typed after them is UTF-8.
QByteArray answeredPath(const QString &answer, const QByteArray &offered)
{
    const QString text = answer.startsWith(QLatin1Char('/')) ? answer : QFileInfo(answer).absoluteFilePath();
    const QList<QByteArray> offeredParts = offered.split('/');
    const QStringList parts = text.split(QLatin1Char('/'));
    QList<QByteArray> bytes;
    bool same = true;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        same = same && i < offeredParts.size() && parts[i] == zembo::FileNameText::shown(offeredParts[i]);
        bytes << (same ? offeredParts[i] : parts[i].toUtf8());
    }
    return bytes.join('/');
}

// A file URL holding the path's bytes.
QUrl fileURLForPath(const QByteArray &path)
{
    return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
}

} // namespace

void HexEditorController::doneAction()
{
    if (isSaving())
        return;
    cancelAction();
}

// The question of the save: asked at Done when the document differs from the file.
void HexEditorController::cancelAction()
{
    if (!hasUnsavedChanges()) {
        close();
        return;
    }
    BLError error;
    if (BLRef<BLFileReference> fresh = BLFileReference::createWithPath(m_resolvedPath, &error)) {
        if (m_fileController->byteArray()->rangesOfFileModifiedIfSavedToFile(*fresh).empty()) {
            close();
            return;
        }
    }
    askToSaveBeforeClosing();
}

void HexEditorController::askToSaveBeforeClosing()
{
    zembo::AlertRequest ask;
    ask.tag = kSaveQuestionTag;
    ask.title = localizedString("File Changed");
    ask.message = localizedString("The file got changed. Do you want to save the changes?");
    ask.cancelButtonTitle = localizedString("Cancel");
    ask.otherButtonTitles = {localizedString("No")};
    if (canSave())
        ask.otherButtonTitles << localizedString("Yes");
    QPointer<HexEditorController> self(this);
    zembo::AlertPresenter::shared().present(ask, this, [self](const zembo::AlertAnswer &answer) {
        if (!self || self->isSaving())
            return;
        if (answer.buttonTitle == localizedString("No"))
            self->close();
        else if (answer.buttonTitle == localizedString("Yes"))
            self->startSave(self->m_resolvedPath, true, self->m_openedFile);
    });
}

void HexEditorController::saveAction()
{
    if (!m_loaded || isSaving() || !canSave() || !hasUnsavedChanges())
        return;
    startSave(m_resolvedPath, false, m_openedFile);
}

void HexEditorController::enterSavingState()
{
    if (m_searchActive)
        cancelSearchBarEditing();
    m_doneButton->setEnabled(false);
    m_saveButton->setEnabled(false);
    m_searchItem->setEnabled(false);
    // No touch, key or wheel reaches the byte views while the file is written.
    m_layoutRep->layoutView()->setEnabled(false);
    m_saveProgressView->setValue(0);
    m_toolbar->setItems(
        {zembo::BarItem::flexibleSpace(this), m_progressItem, zembo::BarItem::flexibleSpace(this)});
}

void HexEditorController::leaveSavingState()
{
    m_doneButton->setEnabled(true);
    m_searchItem->setEnabled(true);
    m_layoutRep->layoutView()->setEnabled(true);
    m_toolbar->setItems(m_barItems);
    // The toolbar keeps a custom item's widget when the item goes.
    m_saveProgressView->hide();
    updateSaveItem();
}

void HexEditorController::startSave(const std::string &targetPath, bool closeAfterwards,
                                    BLRef<BLFileReference> expected)
{
    if (!expected) {
        offerReloadOrSaveElsewhere();
        emit saveFinished(false);
        return;
    }
    // Something else than a regular file took the file's place (a FIFO would block every
    // open of it): the file the document read is gone.
    struct stat st = {};
    if (targetPath == m_resolvedPath && ::stat(targetPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        offerReloadOrSaveElsewhere();
        emit saveFinished(false);
        return;
    }
    // A running search would read file positions the save rewrites.
    m_search->cancelSearch();
    BLByteArrayRef array = m_fileController->byteArray();
    array->incrementChangeLockCounter();
    auto job = std::make_unique<HexEditorSaveJob>();
    job->array = array;
    job->targetPath = targetPath;
    job->expected = std::move(expected);
    job->closeAfterwards = closeAfterwards;
    job->io = std::make_shared<HexEditorSaveFileIO>(m_fileIO);
    m_save = std::move(job);
    enterSavingState();

    // Copies on the pasteboard that still read the ranges the save changes take them into
    // memory first, or give up; an observer may veto the save.
    if (!BLController::prepareForChangeInFileFromWritingByteArray(targetPath, array)) {
        array->decrementChangeLockCounter();
        m_save.reset();
        leaveSavingState();
        showError(localizedString("The save was cancelled."));
        emit saveFinished(false);
        return;
    }
    HexEditorSaveJob *running = m_save.get();
    running->tracker = BLProgressTracker::create();
    running->tracker->setDelegate(this);
    running->tracker->setUserInfo(
        {{"targetURL", fileURLForPath(QByteArray::fromStdString(targetPath)).toString().toStdString()}});
    running->tracker->setProgressIndicator(std::make_shared<HexEditorSaveProgressBar>(m_saveProgressView));
    running->tracker->beginTrackingProgress();
    running->worker = std::thread([running] {
        running->ok = running->array->writeToFileTrackingProgressError(
            running->targetPath, *running->expected, running->tracker.get(), &running->error, running->io,
            &running->unwritten);
        running->tracker->noteFinished();
    });
}

void HexEditorController::progressTrackerDidChangeProgressTo(BLProgressTracker &, double fraction)
{
    m_saveProgressView->setValue(int(fraction * m_saveProgressView->maximum()));
}

void HexEditorController::progressTrackerDidFinish(BLProgressTracker &tracker)
{
    if (!m_save || m_save->tracker.get() != &tracker)
        return;
    tracker.endTrackingProgress();
    std::unique_ptr<HexEditorSaveJob> job = std::move(m_save);
    job->worker.join();
    m_saveProgressView->setValue(m_saveProgressView->maximum());
    job->array->decrementChangeLockCounter();
    leaveSavingState();
    if (!job->ok) {
        saveFailed(*job);
        emit saveFinished(false);
        return;
    }
    if (job->targetPath != m_resolvedPath) {
        // Saved elsewhere: the editor goes on with the new file.
        m_resolvedPath = job->targetPath;
        m_filePathBytes = QByteArray::fromStdString(job->targetPath);
        m_filePath = shownPath(m_filePathBytes);
        setTitle(titleForPath(m_filePathBytes));
        m_writable = true;
        // The document now reads the new file, written whole.
        m_editingDisabled = false;
    }
    // The old document reads file positions the save rewrote: read the file again.
    reloadDocument(m_resolvedPath, true, job->expected.get());
    emit saveFinished(true);
    if (job->closeAfterwards)
        close();
}

void HexEditorController::saveFailed(const HexEditorSaveJob &job)
{
    const BLError &error = job.error;
    if (error.domain == BLError::Domain::File && error.code == BLError::kFileChangedByAnotherProgram) {
        offerReloadOrSaveElsewhere();
        return;
    }
    QString message = QString::fromStdString(error.message);
    if (message.isEmpty())
        message = localizedString("The file could not be written.");
    // A new file of Save Elsewhere is not read by the document: the edits stay editable.
    if (job.io->wroteAnything() && job.targetPath == m_resolvedPath) {
        message += QLatin1Char(' ') + localizedString("The file may be incomplete.");
        // The document's file slices may now read rewritten bytes: no more editing.
        m_editingDisabled = true;
        m_fileController->setEditable(false);
        updateSaveItem();
        if (keepEditsAfterPartialSave(job.io->writtenRanges(), job.unwritten)) {
            offerSaveElsewhereAfterPartialSave(message);
            return;
        }
    }
    showError(message);
}

bool HexEditorController::keepEditsAfterPartialSave(const std::vector<BLRange> &written,
                                                    const std::vector<BLUnwrittenBytes> &unwritten)
{
    // The save writes every byte at its place in the document, and overwrites a byte of the
    // file only once the bytes that read it are written or held in memory: a written range
    // holds the document's bytes, the held ones come back from the save, and everything else
    // is still where the document reads it.
    BLError error;
    BLRef<BLFileReference> now = BLFileReference::createWithPath(m_resolvedPath, &error);
    if (!now || !m_openedFile || !now->isEqual(*m_openedFile))
        return false;
    const BLByteArrayRef array = m_fileController->byteArray();
    const std::uint64_t length = array->length();
    std::shared_ptr<BLByteArray> kept = array->mutableCopy();
    for (BLRange range : BLOrganizeAndMergeRanges(written)) {
        if (range.location >= length)
            continue;
        range.length = std::min(range.length, length - range.location);
        if (BLMaxRange(range) > now->length())
            return false;
        kept->insertByteSliceInRange(BLFileByteSlice::createWithFile(now, range.location, range.length),
                                     range);
    }
    for (const BLUnwrittenBytes &held : unwritten) {
        if (held.offset >= length || held.bytes.size() > length - held.offset)
            return false;
        kept->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData(held.bytes),
                                     BLRange{held.offset, held.bytes.size()});
    }
    m_fileController->setByteArray(kept);
    m_openedFile = now;
    // Not what any file holds: the edits count as unsaved.
    m_savedArray = nullptr;
    updateSaveItem();
    return true;
}

void HexEditorController::offerSaveElsewhereAfterPartialSave(const QString &message)
{
    zembo::AlertRequest ask;
    ask.tag = kPartialSaveTag;
    ask.message = message + QLatin1Char(' ') + localizedString("Save your changes in another file?");
    ask.cancelButtonTitle = localizedString("Cancel");
    ask.otherButtonTitles = {localizedString("Save Elsewhere")};
    QPointer<HexEditorController> self(this);
    zembo::AlertPresenter::shared().present(ask, this, [self](const zembo::AlertAnswer &answer) {
        if (self && !self->isSaving() && answer.buttonTitle == localizedString("Save Elsewhere"))
            self->askForOtherPath();
    });
}

BLRef<BLFileReference> HexEditorController::createFileForSaveElsewhere(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = path.mid(slash + 1);
    const auto refuse = [this, &path](int code) {
        QString text = localizedString(code == EEXIST ? "The file %@ already exists."
                                                      : "The file %@ could not be created: %@");
        text.replace(text.indexOf(QLatin1String("%@")), 2, shownPath(path));
        if (code != EEXIST)
            text.replace(text.indexOf(QLatin1String("%@")), 2, QString::fromLocal8Bit(std::strerror(code)));
        showError(text);
        return BLRef<BLFileReference>();
    };
    if (slash < 0 || name.isEmpty() || name == "." || name == "..")
        return refuse(EINVAL);
    // The path is walked once; the file is made beneath the folder reached, with the mobile
    // user's ids wherever that user could change the path.
    const zembo::UserPathWalk walk = zembo::UserPathWalk::walk(zembo::UserPathWalk::absolute(path));
    if (!walk.isValid())
        return refuse(walk.error());
    const zembo::SafeFolder &folder = walk.folder();
    const QByteArray &entry = walk.name();
    int code = EPERM;
    struct stat created = {};
    walk.run([&] {
        struct stat folderStatus = {};
        int fd = -1;
        if (::fstat(folder.fd(), &folderStatus) == 0)
            fd = folder.createFile(entry, 0666, O_RDWR);
        code = fd < 0 ? errno : 0;
        // As root the new file belongs to whoever owns the folder the user chose (made with
        // the mobile user's ids it is that user's already).
        if (fd >= 0 && ((::geteuid() == 0 && !walk.userControls() &&
                         ::fchown(fd, folderStatus.st_uid, folderStatus.st_gid) != 0) ||
                        ::fstat(fd, &created) != 0)) {
            code = errno;
            folder.removeFile(entry);
        }
        if (fd >= 0)
            ::close(fd);
        return code == 0;
    });
    if (code != 0)
        return refuse(code);
    // The save reaches it again by its path; it must still be the file made here.
    BLError error;
    BLRef<BLFileReference> file =
        BLFileReference::createWritableWithExistingPath(path.toStdString(), &error, {}, false);
    if (!file || file->device() != created.st_dev || file->inode() != created.st_ino) {
        offerReloadOrSaveElsewhere();
        return BLRef<BLFileReference>();
    }
    return file;
}

void HexEditorController::offerReloadOrSaveElsewhere()
{
    zembo::AlertRequest ask;
    ask.tag = kChangedByAnotherProgramTag;
    ask.message = localizedString("The file was changed by another program since it was opened. Save your "
                                  "changes in another file, or read the file again without them?");
    ask.cancelButtonTitle = localizedString("Cancel");
    ask.otherButtonTitles = {localizedString("Save Elsewhere"), localizedString("Reload")};
    QPointer<HexEditorController> self(this);
    zembo::AlertPresenter::shared().present(ask, this, [self](const zembo::AlertAnswer &answer) {
        if (!self || self->isSaving())
            return;
        if (answer.buttonTitle == localizedString("Save Elsewhere"))
            self->askForOtherPath();
        else if (answer.buttonTitle == localizedString("Reload"))
            self->reloadDocument(self->m_resolvedPath, true);
    });
}

void HexEditorController::askForOtherPath()
{
    // Offered: a free name beside the file, in its own bytes, shown as the listing shows them.
    const QByteArray offered = freePathBeside(QByteArray::fromStdString(m_resolvedPath));
    zembo::AlertRequest ask;
    ask.tag = kSaveElsewhereTag;
    ask.message = localizedString("Save the changes in a new file:");
    ask.cancelButtonTitle = localizedString("Cancel");
    ask.otherButtonTitles = {localizedString("Save")};
    ask.textFields = {zembo::AlertTextField{QString(), shownPath(offered)}};
    QPointer<HexEditorController> self(this);
    zembo::AlertPresenter::shared().present(ask, this, [self, offered](const zembo::AlertAnswer &answer) {
        if (!self || self->isSaving() || answer.buttonIndex != 1 || answer.texts.isEmpty())
            return;
        if (answer.texts.first().isEmpty())
            return;
        const QByteArray path = answeredPath(answer.texts.first(), offered);
        // A new file only: never into something that is there, a link above all.
        BLRef<BLFileReference> created = self->createFileForSaveElsewhere(path);
        if (created)
            self->startSave(path.toStdString(), false, std::move(created));
    });
}

bool HexEditorController::reloadDocument(const std::string &path, bool keepPosition,
                                         const BLFileReference *sameAs)
{
    BLError error;
    BLRef<BLFileReference> file = BLFileReference::createWithPath(path, &error);
    if (file && sameAs && !file->isEqual(*sameAs)) {
        file = nullptr;
        error = BLError::fileChangedByAnotherProgram();
    }
    if (!file) {
        m_editingDisabled = true;
        m_fileController->setEditable(false);
        updateSaveItem();
        showError(QString::fromStdString(error.message));
        return false;
    }
    const std::vector<BLRange> selection = m_fileController->selectedContentsRanges();
    const BLLineRange shown = m_fileController->displayedLineRange();
    auto array = BLBTreeByteArray::create();
    array->insertByteSliceInRange(BLFileByteSlice::createWithFile(file), BLRange{0, 0});
    // A new document: undo and coalesced typing end with the old one.
    m_fileController->setByteArray(array);
    m_openedFile = file;
    m_savedArray = array.get();
    m_savedGeneration = array->changeGenerationCount();
    if (keepPosition && !selection.empty()) {
        const std::uint64_t length = array->length();
        const std::uint64_t location = std::min(selection.front().location, length);
        const std::uint64_t end = std::min(BLMaxRange(selection.back()), length);
        m_fileController->setSelectedContentsRanges({BLRange{location, end - location}});
        m_fileController->setDisplayedLineRange(shown);
    }
    if (!m_editingDisabled)
        m_fileController->setEditable(m_writable);
    updateSaveItem();
    return true;
}

void HexEditorController::waitForSave()
{
    if (!m_save)
        return;
    // The screen goes while the file is written: let the write end, never cut it.
    if (m_save->tracker)
        m_save->tracker->setDelegate(nullptr);
    if (m_save->worker.joinable())
        m_save->worker.join();
    if (m_save->tracker)
        m_save->tracker->endTrackingProgress();
    m_save->array->decrementChangeLockCounter();
    m_save.reset();
}

} // namespace byteloom
