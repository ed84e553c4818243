/*
 * Shows an archive as a table of folders and files, and lets the user select members to extract or
 * delete. A root screen lists the archive in the background; each folder opens as a further screen
 * of the same class that shares the root's model and cancel flag and shows the members below its
 * prefix. Rows hold indexes into the model's files, and selections run parallel to that list, so
 * both are rebuilt whenever it changes. Toolbar actions run on the root, whose contentsChanged()
 * makes the folder levels redraw. Background work returns its results to the main thread before
 * touching a screen.
 */
#include "app/archives/CompressedFileController.h"

#include "app/archives/CompressedFileControllerDelegate.h"
#include "app/browser/BrowserImages.h"
#include "app/browser/FileCell.h"
#include "core/archive/SevenZipTool.h"
#include "core/archive/ZipUtilities.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableView.h"

#include <QFileInfo>
#include <QPixmap>
#include <QVBoxLayout>

#include <map>
#include <utility>

namespace zembo {

namespace {

// Limits the names in a message, not the count stated: with 8 renamed members the text says 8 and
// lists the first 5.
constexpr int kMaxListedRefusals = 5;

// What the user is told about members placed under a free name (empty when there are none).
QString renamedMembersText(const QStringList &renamed)
{
    if (renamed.isEmpty())
        return {};
    QString text = localizedString("%d members have the name of a member extracted before them and were "
                                   "extracted under a free name:")
                       .replace(QStringLiteral("%d"), QString::number(renamed.size()));
    for (const QString &line : renamed.mid(0, kMaxListedRefusals))
        text += u'\n' + line;
    return text;
}

} // namespace

CompressedFileController::CompressedFileController(const QString &filePath, QWidget *parent)
    : CompressedFileController(PathBytes{QFile::encodeName(filePath)}, parent)
{}

// The root screen. The path is kept as bytes for work on the file, so that a name that is not
// valid text still reaches it; the decoded form serves the title and the suffix check.
CompressedFileController::CompressedFileController(const PathBytes &filePath, QWidget *parent)
    : Screen(parent), m_filePathBytes(filePath.path), m_filePath(QFile::decodeName(filePath.path)),
      m_model(std::make_shared<Model>()), m_cancel(std::make_shared<std::atomic<bool>>(false))
{
    setTitle(QFileInfo(m_filePath).fileName());
    setUp();
}

// A folder level. It takes the root's model and cancel flag instead of making its own, so a
// selection made here is the same one the root extracts or deletes.
CompressedFileController::CompressedFileController(std::shared_ptr<Model> model,
                                                   CompressedFileController *root, const QByteArray &prefix,
                                                   const QString &title)
    : Screen(nullptr), m_filePathBytes(root->m_filePathBytes), m_filePath(root->m_filePath),
      m_model(std::move(model)), m_root(root), m_prefix(prefix), m_cancel(root->m_cancel)
{
    setTitle(title);
    setUp();
    // After a deletion the old row indexes no longer fit the model, so the rows are rebuilt before
    // the table reads them again.
    connect(root, &CompressedFileController::contentsChanged, this, [this] {
        rebuildRows();
        m_fileTableView->reloadData();
        updateToolbar();
    });
    rebuildRows();
}

// Closing a folder level must not stop the root's work, so only the root sets the flag. The flag
// is shared, so a worker that holds it can still read it after the screen is gone.
CompressedFileController::~CompressedFileController()
{
    // Workers of the root stop at their next block.
    if (!m_root)
        m_cancel->store(true);
}

void CompressedFileController::setUp()
{
    auto *done = BarItem::systemItem(BarItem::SystemDone, this);
    connect(done, &BarItem::triggered, this, &CompressedFileController::doneAction);
    navigationItem()->setRightBarButtonItem(done);

    m_deleteItem = BarItem::systemItem(BarItem::SystemTrash, this);
    m_deleteItem->setEnabled(false);
    // Sent to the root, so that the alert, the progress display and the result belong to a screen
    // that outlasts this level.
    connect(m_deleteItem, &BarItem::triggered, this, [this] { root()->deleteAction(); });
    m_unpackItem =
        new BarItem(QIcon(QPixmap::fromImage(BrowserImages::imageNamed(QStringLiteral("Unpack_7")))),
                    localizedString("Unpack"), this);
    connect(m_unpackItem, &BarItem::triggered, this, [this] { root()->unpackAction(); });
    setToolbarItems({m_deleteItem, BarItem::flexibleSpace(this), m_unpackItem});

    m_fileTableView = new TableView(TableView::Plain, this);
    m_fileTableView->setDataSource(this);
    m_fileTableView->setDelegate(this);
    m_fileTableView->setRowHeight(50);
    // The table stays in editing mode, where rows would otherwise not react to taps; a tap is what
    // toggles a row.
    m_fileTableView->setAllowsSelectionDuringEditing(true);
    m_fileTableView->setEditing(true, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_fileTableView);
    // Black behind the rows only: a sheet without a selector would reach every row and draw
    // the names black on black.
    setObjectName(QStringLiteral("archiveBrowser"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#archiveBrowser { background: black; }"));
}

const std::vector<archiveEntry> &CompressedFileController::files() const
{
    return m_model->files;
}

// Strips leading "./" and "/" in any mixture, so that differently written members share one tree:
// "/./a/b" and "a/b" both give "a/b". Used for grouping alone; extraction and deletion pass on the
// raw path, by which the archive knows the member.
QByteArray CompressedFileController::treePath(const QByteArray &raw)
{
    QByteArray path = raw;
    for (;;) {
        if (path.startsWith("./"))
            path.remove(0, 2);
        else if (path.startsWith('/'))
            path.remove(0, 1);
        else
            break;
    }
    return path;
}

// Groups the members below m_prefix by their next path component. With the prefix "docs/", the
// members "docs/a.txt", "docs/img/x" and "docs/img/y" give a folder row "img" with two members and
// a file row "a.txt". Folders need no entry of their own in the archive.
void CompressedFileController::rebuildRows()
{
    m_rows.clear();
    std::map<QByteArray, size_t> folderRow;
    for (size_t i = 0; i < m_model->files.size(); ++i) {
        const QByteArray path = treePath(m_model->files[i].rawPath);
        if (!path.startsWith(m_prefix))
            continue;
        const QByteArray rest = path.mid(m_prefix.size());
        const qsizetype slash = rest.indexOf('/');
        // An entry for the folder itself, such as "img/", also lands here and counts among the
        // folder's members. Inside that folder its rest is empty, so it gets no row.
        if (slash > 0) {
            const QByteArray folder = rest.left(slash);
            auto it = folderRow.find(folder);
            if (it == folderRow.end()) {
                Row row;
                row.folder = true;
                row.name = QString::fromUtf8(folder);
                // The map stores the row's index, not a pointer, because push_back() may move the
                // rows. The indexes hold only until the partition below reorders them.
                it = folderRow.emplace(folder, m_rows.size()).first;
                m_rows.push_back(row);
            }
            m_rows[it->second].members.push_back(i);
        } else if (!rest.isEmpty()) {
            Row row;
            row.name = QString::fromUtf8(rest);
            row.entry = i;
            row.members.push_back(i);
            m_rows.push_back(row);
        }
    }
    // The level's folders first, then its files, each in the archive's order.
    std::stable_partition(m_rows.begin(), m_rows.end(), [](const Row &r) { return r.folder; });
}

// Counts members, not rows: one ticked folder with three members counts as 3.
int CompressedFileController::selectionCount() const
{
    return int(std::count(m_model->selected.begin(), m_model->selected.end(), true));
}

void CompressedFileController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    // The archive is listed again whenever the screen is shown, except on the way back from
    // one of its own folder levels, whose selections stay.
    if (m_root)
        return;
    // Reads the flag and clears it in one step, so one return from a folder level skips the
    // listing and the next appearance lists again.
    if (std::exchange(m_levelShown, false))
        return;
    updateTableContents();
}

void CompressedFileController::updateTableContents()
{
    setHUDText(localizedString("Loading Contents..."));
    showHUD(true);
    updateContentsInBackground(m_model->password);
}

// Tests and lists the archive on a worker, then reports on the main thread. The path and password
// are copied for the worker, and the screen is held by a QPointer that is checked on the main
// thread, since it may be closed in the meantime. Each outcome ends in an alert, a password prompt
// or updateFiles().
void CompressedFileController::updateContentsInBackground(const std::optional<QString> &password)
{
    QPointer<CompressedFileController> self(this);
    const QByteArray path = m_filePathBytes;
    runInBackground([self, path, password] {
        // The test and the listing in one pass over the headers.
        ZipUtilities::Contents contents = ZipUtilities::testAndListCompressedFileWithPassword(path, password);
        // Checked before the test result, which means little if the tool needed to read the
        // archive is absent.
        if (contents.needs7zTool && !ZipUtilities::existsExecutable(SevenZipTool::executablePath())) {
            runOnMain([self] {
                if (self)
                    self->showAlertWithMessage(ZipUtilities::sevenZipMissingMessage());
            });
            return;
        }
        const ArchiveTestResult test = contents.test;
        if (test == ArchiveTestResult::PasswordRequired || test == ArchiveTestResult::WrongPassword) {
            runOnMain([self] {
                if (self)
                    self->passwordActionSheet();
            });
            return;
        }
        if (test != ArchiveTestResult::OK) {
            const QString message =
                test == ArchiveTestResult::Unsupported
                    ? localizedString("This archive is encrypted in a way that cannot be read here.")
                    : localizedString("The ZIP file is not valid.");
            runOnMain([self, message] {
                if (self)
                    self->showAlertWithMessage(message);
            });
            return;
        }
        // Held by a shared pointer, so that copying the closure on its way to the main thread does
        // not copy the whole list.
        auto entries =
            std::make_shared<std::optional<std::vector<archiveEntry>>>(std::move(contents.entries));
        const bool isZip = contents.isZip;
        runOnMain([self, entries, isZip, password] {
            if (!self)
                return;
            if (!*entries) {
                self->showAlertWithMessage(localizedString("The ZIP file is not valid."));
                return;
            }
            // Remembered only once the listing has worked, so a wrong password is not used for
            // later extractions.
            self->m_model->password = password;
            self->updateFiles(**entries, isZip);
        });
    });
}

// The order matters: selections get the new list's size before the table reloads, because drawing
// a cell reads the selection of each member. contentsChanged() comes last, when the model is
// consistent for the folder levels.
void CompressedFileController::updateFiles(const std::vector<archiveEntry> &files, bool isZip)
{
    m_model->files = files;
    m_model->isZip = isZip;
    initializeSelections();
    rebuildRows();
    m_fileTableView->reloadData();
    updateToolbar();
    showHUD(false);
    emit contentsChanged();
    emit workFinished();
}

// Asks for a password either to list the archive or, with forUnpack, to repeat an extraction. The
// choice is kept in m_passwordForUnpack until the answer arrives. Waiting for the user counts as
// finished work, hence the signal at the end.
void CompressedFileController::passwordActionSheet(bool forUnpack)
{
    m_passwordForUnpack = forUnpack;
    AlertRequest request;
    request.tag = kPasswordTag;
    request.title = localizedString("Password");
    request.cancelButtonTitle = localizedString("Cancel");
    request.otherButtonTitles = {localizedString("OK")};
    request.textFields = {AlertTextField{QString(), QString(), true}};
    QPointer<CompressedFileController> self(this);
    AlertPresenter::shared().present(request, this, [self](const AlertAnswer &answer) {
        if (self)
            self->alertViewClickedButtonAtIndex(answer.tag, answer.buttonIndex, answer.texts);
    });
    runAfter(500, this, [self] {
        if (self)
            AlertPresenter::shared().focusTextField(kPasswordTag, 0);
    });
    emit workFinished();
}

void CompressedFileController::alertViewClickedButtonAtIndex(int tag, int buttonIndex,
                                                             const QStringList &texts)
{
    // An index above 0 means OK. The flag is cleared as it is read, so that a later prompt for
    // listing does not start an extraction.
    if (tag == kPasswordTag && buttonIndex > 0 && std::exchange(m_passwordForUnpack, false)) {
        unpackSelectedFiles(texts.value(0));
        return;
    }
    if (tag == kPasswordTag && buttonIndex > 0) {
        setHUDText(localizedString("Loading Contents..."));
        showHUD(true);
        updateContentsInBackground(texts.value(0));
        return;
    }
    // Cancelled: the pending extraction is forgotten. Error alerts also come through here and only
    // hide the progress display.
    if (tag == kPasswordTag)
        m_passwordForUnpack = false;
    showHUD(false);
}

void CompressedFileController::initializeSelections()
{
    m_model->selected.assign(m_model->files.size(), false);
}

// Deleting needs both the "zip" suffix, in any letter case, and contents recognised as ZIP, plus a
// selection. Unpacking needs no selection, as none means the whole archive.
void CompressedFileController::updateToolbar()
{
    const bool zip = QFileInfo(m_filePath).suffix().toLower() == u"zip" && m_model->isZip;
    m_deleteItem->setEnabled(zip && hasSelections());
    m_unpackItem->setEnabled(true);
}

// The button names what unpackSelectedFiles() will do: no selection extracts all files, one gives
// "Extract File", and 3 gives "Extract 3 Files".
void CompressedFileController::unpackAction()
{
    const int count = selectionCount();
    AlertRequest request;
    request.style = AlertRequest::Style::ActionSheet;
    request.tag = kUnpackSheetTag;
    request.destructiveButtonTitle =
        count == 0 ? localizedString("Extract All Files")
        : count == 1
            ? localizedString("Extract File")
            : localizedString("Extract %d Files").replace(QStringLiteral("%d"), QString::number(count));
    request.cancelButtonTitle = localizedString("Cancel");
    QPointer<CompressedFileController> self(this);
    AlertPresenter::shared().present(request, this, [self](const AlertAnswer &answer) {
        if (self && answer.buttonIndex == 0)
            self->unpackSelectedFiles();
    });
}

void CompressedFileController::deleteAction()
{
    // Unlike unpacking, deleting without a selection does nothing; it must not come to mean the
    // whole archive.
    const int count = selectionCount();
    if (count == 0)
        return;
    AlertRequest request;
    request.style = AlertRequest::Style::ActionSheet;
    request.tag = kDeleteSheetTag;
    request.destructiveButtonTitle =
        count == 1 ? localizedString("Delete File")
                   : localizedString("Delete %d Files").replace(QStringLiteral("%d"), QString::number(count));
    request.cancelButtonTitle = localizedString("Cancel");
    QPointer<CompressedFileController> self(this);
    AlertPresenter::shared().present(request, this, [self](const AlertAnswer &answer) {
        if (self && answer.buttonIndex == 0)
            self->deleteSelectedFiles();
    });
}

// Builds a request from the selection and runs it on a worker, showing progress that the user can
// cancel. A password given here, from the prompt, takes precedence over the one remembered from an
// earlier success.
void CompressedFileController::unpackSelectedFiles(const std::optional<QString> &password)
{
    setHUDText(localizedString("Unpacking Files..."));
    showHUD(true);
    if (m_hud) {
        m_hud->setMode(QPProgressHUD::ModeDeterminate);
        m_hud->setProgress(0);
        m_hud->setAllowsCancel(true);
    }
    ArchiveExtractor::Request request;
    request.archivePathBytes = m_filePathBytes;
    request.password = password ? password : m_model->password;
    for (size_t i = 0; i < m_model->files.size(); ++i) {
        if (m_model->selected[i]) {
            request.members.push_back(m_model->files[i].rawPath);
            request.totalBytes += m_model->files[i].fileSize;
        }
    }
    // An empty member list stands for the whole archive, so the total for the progress bar is
    // summed over all entries instead.
    if (request.members.empty()) {
        for (const archiveEntry &e : m_model->files)
            request.totalBytes += e.fileSize;
    }
    // A previous cancel leaves the flag set, which would stop this run at once; it is reset before
    // the worker starts.
    m_cancel->store(false);
    auto cancel = m_cancel;
    QPointer<QPProgressHUD> hud = m_hud;
    request.cancel = cancel.get();
    request.progress = [hud](std::uint64_t written, std::uint64_t total) {
        // Clamped, because more may be written than the entries' sizes promised: 150 of 100 shows
        // as 1.0. A total of 0 is left out to avoid dividing by it.
        if (hud && total > 0)
            hud->setProgress(float(double(std::min(written, total)) / double(total)));
    };
    QPointer<CompressedFileController> self(this);
    // The closure does not use cancel by name, but must capture it: request.cancel is a bare
    // pointer to the flag, and this copy keeps the flag alive if the screen is closed first.
    runInBackground([self, request, cancel] {
        const ArchiveExtractor::Result result =
            ZipUtilities::extractFilesFromCompressedFileWithPassword(request);
        const std::optional<QString> used = request.password;
        runOnMain([self, result, used] {
            if (!self)
                return;
            // The files are written or given up by now, so cancelling is switched off and the
            // display returns to its plain mode for the next use.
            if (self->m_hud) {
                self->m_hud->setAllowsCancel(false);
                self->m_hud->setMode(QPProgressHUD::ModeIndeterminate);
            }
            const auto status = result.status;
            // A password the tool took is the archive's from now on.
            if ((status == ArchiveExtractor::Status::Done ||
                 status == ArchiveExtractor::Status::SomeRefused) &&
                used)
                self->m_model->password = used;
            switch (status) {
            case ArchiveExtractor::Status::Done:
                // deselectRows() hides the progress display and emits workFinished() itself, so
                // this case returns instead of reaching the emit at the end.
                self->deselectRows();
                if (!result.renamed.isEmpty()) {
                    AlertRequest note;
                    note.message = renamedMembersText(result.renamed);
                    note.cancelButtonTitle = localizedString("Close");
                    AlertPresenter::shared().present(note, self, nullptr);
                }
                return;
            case ArchiveExtractor::Status::Cancelled:
                // No alert, as the user asked for it; the selections stay for another try.
                self->showHUD(false);
                break;
            case ArchiveExtractor::Status::SomeRefused: {
                QString message =
                    localizedString("%d members were not extracted because they would have been written "
                                    "outside the folder or over a folder:")
                        .replace(QStringLiteral("%d"), QString::number(result.refused.size()));
                for (const QString &line : result.refused.mid(0, kMaxListedRefusals))
                    message += u'\n' + line;
                if (!result.renamed.isEmpty())
                    message += QStringLiteral("\n\n") + renamedMembersText(result.renamed);
                // The other members were extracted, so the selection is cleared and the delegate
                // is told before the alert appears.
                self->deselectRows();
                self->showAlertWithMessage(message);
                break;
            }
            case ArchiveExtractor::Status::DiskFull:
                self->showAlertWithMessage(
                    localizedString("The files could not be extracted: the disk is full."));
                break;
            case ArchiveExtractor::Status::NotEnoughSpace:
                self->showAlertWithMessage(ZipUtilities::notEnoughSpaceMessage(result));
                break;
            case ArchiveExtractor::Status::PasswordRequired:
            case ArchiveExtractor::Status::WrongPassword:
                // Asked again until the extraction takes it or the prompt is cancelled; the
                // selections stay.
                self->passwordActionSheet(true);
                break;
            case ArchiveExtractor::Status::EncryptedUnsupported:
                self->showAlertWithMessage(
                    localizedString("This archive is encrypted in a way that cannot be read here."));
                break;
            case ArchiveExtractor::Status::Needs7zTool:
                self->showAlertWithMessage(ZipUtilities::sevenZipMissingMessage());
                break;
            default:
                self->showAlertWithMessage(localizedString("The files could not be extracted."));
                break;
            }
            emit self->workFinished();
        });
    });
}

// Removes the selected members from the archive on a worker. Their indexes are noted along with
// their names, so that on success the model can be shortened without listing the archive again; on
// failure the model and the selections stay as they are.
void CompressedFileController::deleteSelectedFiles()
{
    setHUDText(localizedString("Deleting Files..."));
    showHUD(true);
    QList<QByteArray> members;
    std::vector<size_t> rows;
    for (size_t i = 0; i < m_model->files.size(); ++i) {
        if (m_model->selected[i]) {
            members << m_model->files[i].rawPath;
            // Collected in ascending order, which removeRows() relies on.
            rows.push_back(i);
        }
    }
    QPointer<CompressedFileController> self(this);
    const QByteArray path = m_filePathBytes;
    runInBackground([self, members, rows, path] {
        const ZipUtilities::ToolResult result = ZipUtilities::deleteFilesFromCompressedFile(members, path);
        runOnMain([self, result, rows] {
            if (!self)
                return;
            if (result.ok)
                self->removeRows(rows);
            else
                self->showAlertWithMessage(localizedString("The files could not be removed."));
            emit self->workFinished();
        });
    });
}

// The last step after an extraction that wrote files: clears the selection, refreshes the screens
// and reports to the delegate, if there is one, that files were extracted.
void CompressedFileController::deselectRows()
{
    initializeSelections();
    m_fileTableView->reloadData();
    updateToolbar();
    showHUD(false);
    emit contentsChanged();
    if (m_delegate)
        m_delegate->filesExtracted();
    emit workFinished();
}

// Takes indexes into the model's files, not table rows, in ascending order and without duplicates.
// They are erased from the back: for 1 and 3, erasing 1 first would move the entry at 3 to 2, and
// the wrong one would go next.
void CompressedFileController::removeRows(const std::vector<size_t> &rows)
{
    showHUD(false);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        m_model->files.erase(m_model->files.begin() + qsizetype(*it));
    // The selection list still has the old length here and must be made anew before the rows are
    // drawn.
    initializeSelections();
    rebuildRows();
    m_fileTableView->reloadData();
    updateToolbar();
    emit contentsChanged();
}

void CompressedFileController::showHUD(bool show)
{
    if (show) {
        // Setting a text creates the display when there is none, so m_hud can be used on the next
        // line.
        if (!m_hud)
            setHUDText(QString());
        m_hud->show(true);
    } else if (m_hud) {
        m_hud->hide(true);
    }
}

void CompressedFileController::setHUDText(const QString &text)
{
    if (!m_hud) {
        // Placed over the whole window when there is one, not just this screen. Later calls reuse
        // it and change its text only.
        m_hud = new QPProgressHUD(window() ? window() : this);
        m_hud->setDelegate(this);
    }
    m_hud->setDetailsLabelText(text);
}

// Only raises the flag. The display stays until the worker has noticed it and reported its result
// on the main thread.
void CompressedFileController::hudGotCancelled(QPProgressHUD *)
{
    m_cancel->store(true);
}

void CompressedFileController::showAlertWithMessage(const QString &message)
{
    showHUD(false);
    QPointer<CompressedFileController> self(this);
    AlertPresenter::shared().present(
        AlertRequest::error(message, kErrorTag), this, [self](const AlertAnswer &answer) {
            if (self)
                self->alertViewClickedButtonAtIndex(answer.tag, answer.buttonIndex, answer.texts);
        });
    emit workFinished();
}

// On a folder level this goes back one level; on the root it closes the whole archive browser.
void CompressedFileController::doneAction()
{
    if (m_root) {
        if (NavigationController *nav = navigationController())
            nav->popScreen(true);
        return;
    }
    dismissScreen(true);
}

// Selects the whole row unless all of it is selected already. A folder with one of three members
// selected becomes fully selected on the first tap and empty on the second.
void CompressedFileController::toggleRow(int row)
{
    if (row < 0 || size_t(row) >= m_rows.size())
        return;
    const Row &r = m_rows[size_t(row)];
    bool all = true;
    for (size_t i : r.members)
        all = all && m_model->selected[i];
    for (size_t i : r.members)
        m_model->selected[i] = !all;
    m_fileTableView->reloadData();
    updateToolbar();
    // From a folder level the signal must go out from the root, which the other levels listen to.
    // This level listens too and rebuilds its rows during the emit, so r must not be used after
    // it.
    if (root() != this) {
        root()->updateToolbar();
        emit root()->contentsChanged();
    } else {
        emit contentsChanged();
    }
}

void CompressedFileController::openFolderRow(int row)
{
    if (row < 0 || size_t(row) >= m_rows.size() || !m_rows[size_t(row)].folder)
        return;
    NavigationController *nav = navigationController();
    if (!nav)
        return;
    const Row &r = m_rows[size_t(row)];
    // Set before the push, so that the root keeps its list and selections when it next appears.
    root()->m_levelShown = true;
    // The new prefix ends in a slash: "docs/" and "img" give "docs/img/", which does not match a
    // neighbour such as "docs/img2/x". The root is passed on, not this level, so all levels hang
    // directly from it.
    nav->pushScreen(new CompressedFileController(m_model, root(), m_prefix + r.name.toUtf8() + '/', r.name),
                    true);
}

int CompressedFileController::tableViewNumberOfRowsInSection(TableView *, int)
{
    return int(m_rows.size());
}

TableViewCell *CompressedFileController::tableViewCellForRowAtIndexPath(TableView *tableView,
                                                                        IndexPath indexPath)
{
    auto *cell =
        static_cast<FileCell *>(tableView->dequeueReusableCellWithIdentifier(QStringLiteral("ZipFileCell")));
    // The cast above holds as long as this identifier is used for FileCell alone.
    if (!cell)
        cell = new FileCell(QStringLiteral("ZipFileCell"));
    const Row &row = m_rows.at(size_t(indexPath.row));
    // A row is ticked only if all its members are selected, so a partly selected folder shows no
    // tick. Its date is the latest among its members.
    bool all = !row.members.empty();
    QDateTime latest;
    qint64 size = 0;
    for (size_t i : row.members) {
        all = all && m_model->selected[i];
        const archiveEntry &e = m_model->files[i];
        if (!latest.isValid() || e.modificationDate > latest)
            latest = e.modificationDate;
        size += qint64(e.fileSize);
    }
    cell->setFileName(row.name);
    cell->setFilePath(row.name);
    if (row.folder) {
        cell->setFileType(FileType::Directory);
        // For a folder the size field carries the number of members at any depth, not bytes.
        cell->setFileSize(qint64(row.members.size()));
        cell->setAccessoryType(TableViewCell::AccessoryDetailDisclosureButton);
        cell->setEditingAccessoryType(TableViewCell::AccessoryDetailDisclosureButton);
    } else {
        // Cells are reused, so the accessories a folder row may have set are taken off again here.
        cell->setFileType(FileType::Regular);
        cell->setFileSize(size);
        cell->setAccessoryType(TableViewCell::AccessoryNone);
        cell->setEditingAccessoryType(TableViewCell::AccessoryNone);
    }
    cell->setFileDate(latest);
    cell->setSelectable(true);
    cell->setChecked(all);
    cell->layoutSubviews();
    return cell;
}

qreal CompressedFileController::tableViewHeightForRowAtIndexPath(TableView *, IndexPath)
{
    // Matches the row height given to the table in setUp(); change the two together.
    return 50;
}

void CompressedFileController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath)
{
    // The tick shows what is selected, so the table's own highlight is removed at once.
    tableView->deselectRowAtIndexPath(indexPath, false);
    toggleRow(indexPath.row);
}

void CompressedFileController::tableViewAccessoryButtonTappedForRowWithIndexPath(TableView *,
                                                                                 IndexPath indexPath)
{
    // The accessory button opens a folder, while a tap on the row selects its contents.
    openFolderRow(indexPath.row);
}

EditingStyle CompressedFileController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    // No delete or insert control is drawn, although the table is in editing mode; with the indent
    // also refused below, rows keep their full width.
    return EditingStyle::None;
}

bool CompressedFileController::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

} // namespace zembo
