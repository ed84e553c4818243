// AttributesViewController: Cancel, Done (local and remote) with the hierarchical apply,
// and Create in creation mode.
#include "app/attributes/AttributesViewController.h"

#include "core/helpers/URLOperations.h"
#include "core/local/FileHandlerLocal.h"
#include "core/local/LocalEntryChanges.h"
#include "core/store/FileHandler.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/ui/QPProgressHUD.h"
#include "core/ui/QPProgressHUDDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/BarItem.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// Answers the overlay's Cancel of a hierarchical apply; lives as long as the overlay, which
// may outlive the screen.
class ApplyCancelReceiver : public QObject, public QPProgressHUDDelegate
{
public:
    // Takes its own share of the flag that `startHierarchicalApply` makes; as a child of the
    // overlay, it is deleted along with it.
    ApplyCancelReceiver(QObject *parent, std::shared_ptr<std::atomic<bool>> cancelled)
        : QObject(parent), m_cancelled(std::move(cancelled))
    {}
    // Only raises the flag. The overlay stays up until the worker's final block on the main thread
    // hides it, so a cancelled run ends by the same path as a finished one.
    void hudGotCancelled(QPProgressHUD *) override { *m_cancelled = true; }

private:
    // Shared between this receiver, the screen and the worker thread, so the flag stays valid
    // whichever of them goes first. Atomic because the main thread writes it while the worker may
    // read it.
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

// Joins by text alone, without cleaning: folder "/a/b" with target "../c" gives "/a/b/../c", and
// folder "/" with "c" gives "//c". `createAction` runs the result through `QDir::cleanPath` before
// storing it.
QString resolvedAgainst(const QString &folder, const QString &target)
{
    if (target.startsWith(u'/'))
        return target;
    return folder + u'/' + target;
}

} // namespace

// Both items are checked for null because an enabled change can arrive before the bar buttons
// exist.
void AttributesViewController::changeEvent(QEvent *event)
{
    Screen::changeEvent(event);
    // The bar buttons follow the screen: a store that turns the waiting screen on again
    // turns them on too.
    if (event->type() == QEvent::EnabledChange && m_cancelItem && m_doneItem) {
        m_cancelItem->setEnabled(isEnabled());
        m_doneItem->setEnabled(isEnabled());
    }
}

void AttributesViewController::cancelAction()
{
    closeScreen();
}

// Workers are told to stop before the dismissal starts. Cancel, a successful Done and some
// failures in `applyLocalChanges` all leave through here.
void AttributesViewController::closeScreen()
{
    stopWorkers();
    dismissScreen(true);
}

// The callback and the URL are copied first, so nothing of the screen is read after it has been
// closed. The receiver gets the URL the screen was opened with, even when the item has just been
// renamed.
void AttributesViewController::reportChanged()
{
    const auto changed = m_delegate.attributesChanged;
    const QUrl url = m_fileURL;
    closeScreen();
    if (changed)
        changed(url);
}

// Editing ends before any value is read, so text still being typed is settled first. A false
// result from `applyLocalChanges` means no report is sent; that method has then either closed the
// screen itself or left it open below its alert.
void AttributesViewController::doneAction()
{
    endEditing();
    if (m_shouldCreate) {
        createAction();
        return;
    }
    if (!m_fileURL.isLocalFile()) {
        doneRemote();
        return;
    }
    if (applyLocalChanges())
        reportChanged();
}

// Applies the edits in a fixed order: name, link destination, then owner, group, mode and date,
// and finally the tree. Later steps work on `path`, which follows the rename. Returns true only
// when no step failed; edits made before a failing step are not rolled back.
bool AttributesViewController::applyLocalChanges()
{
    // Paths are handled as raw bytes, since a Linux file name need not be valid UTF-8 and a round
    // trip through QString could name another entry.
    const QByteArray oldPath = URLOperations::localPathBytes(m_fileURL);
    const auto [folderBytes, oldName] = LocalFileOperations::splitPath(oldPath);
    const QString folder = QFile::decodeName(folderBytes);
    QByteArray path = oldPath;

    // 1. The name; an empty one counts as unset, and so does the name as shown (its bytes
    // need not be UTF-8). A rename never replaces anything.
    if (!m_fileName.isEmpty() && m_fileName != m_examinedName && QFile::encodeName(m_fileName) != oldName) {
        QString error;
        // An unsafe name short-circuits the condition below, so the rename is not even tried and
        // `error` stays empty; the log line then uses its own text.
        const bool safe = FileHandler::isSafeFileName(m_fileName);
        if (!safe || LocalEntryChanges::renameNoReplace(oldPath, QFile::encodeName(m_fileName), &error) !=
                         LocalEntryChanges::Outcome::Done) {
            ZLOG("rename of %s failed: %s", oldPath.constData(),
                 safe ? qUtf8Printable(error) : "unsafe name");
            showAlert(localizedString("Error"), localizedString("File could not be renamed."));
            closeScreen();
            return false;
        }
        // A folder of "/" is dropped to avoid a double slash: "/" and "x" give "/x", while "/a"
        // and "x" give "/a/x". The rename keeps the device and inode, so `m_examined` still
        // identifies the entry at its new path.
        path = (folderBytes == "/" ? QByteArray() : folderBytes) + '/' + QFile::encodeName(m_fileName);
    }

    // `lstat` describes a link itself instead of what it points to, which the link test in step 3
    // depends on.
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        closeScreen();
        return false;
    }
    bool failed = false;

    // 2. What changed, compared with the entry as it is now.
    LocalEntryChanges::Changes changes;
    if (m_date.isValid()) {
        // Compared in whole milliseconds: 5 s and 123456789 ns becomes 5123. A date that matches
        // to the millisecond is not written, so the finer part of the stored time survives.
        const qint64 current = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (m_date.toMSecsSinceEpoch() != current)
            changes.modificationDate = m_date;
    }
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 compares as 0644.
    const mode_t mode =
        AttributesLayout::modeFromPermissions(m_userPermissions, m_groupPermissions, m_worldPermissions);
    if (mode != (st.st_mode & 07777))
        changes.permissions = mode;
    bool unknownAccount = false;
    // Owner and group are compared with the names seen at examination, unlike date and mode, which
    // are compared with the fresh `lstat`. An empty name means leave it alone.
    if (!m_owner.isEmpty() && m_owner != m_examinedOwner) {
        changes.owner = LocalEntryChanges::userIdForName(m_owner);
        // A name without an id leaves `changes.owner` empty, which alone would look like no
        // change. The flag makes step 4 report a failure instead.
        unknownAccount = !changes.owner;
    }
    if (!m_group.isEmpty() && m_group != m_examinedGroup) {
        changes.group = LocalEntryChanges::groupIdForName(m_group);
        unknownAccount = unknownAccount || !changes.group;
    }

    // 3. A link's destination, kept as typed, swapped in only while the entry is that link.
    if (S_ISLNK(st.st_mode) && !m_linkTarget.isEmpty()) {
        const QString current = QFile::decodeName(LocalFileOperations::linkDestination(path));
        if (current != m_linkTarget) {
            const QByteArray typed = QFile::encodeName(m_linkTarget);
            // A relative destination counts from the link's own folder: for a link in "/a", typing
            // "b/c" checks "/a/b/c", yet "b/c" is what gets stored.
            const QByteArray resolved = typed.startsWith('/') ? typed : folderBytes + '/' + typed;
            struct stat target;
            // `stat` follows links, so a destination that is itself a dangling link is refused as
            // missing.
            if (::stat(resolved.constData(), &target) == 0) {
                QString error;
                if (!LocalEntryChanges::replaceLinkTarget(path, m_examined, QFile::encodeName(m_linkTarget),
                                                          &error)) {
                    ZLOG("link target of %s not changed: %s", path.constData(), qUtf8Printable(error));
                    showAlert(localizedString("Error"),
                              localizedString("File attributes could not be changed or only partially."));
                    failed = true;
                } else if (::lstat(path.constData(), &st) == 0) {
                    // The swapped-in link is a different inode, so the identity is taken again;
                    // step 4 passes `m_examined` on and would otherwise describe the entry that
                    // was replaced.
                    m_examined = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
                }
            } else {
                showAlert(localizedString("Error"),
                          localizedStringWithArgument("The link target %@ does not exist.", m_linkTarget));
                failed = true;
            }
        }
    }

    // 4. Owner and group, permissions and date, on the entry examined.
    if (!failed && (!changes.isEmpty() || unknownAccount)) {
        QString error;
        // An unknown account stops everything in this step, including a valid new mode or date,
        // because `applyChanges` is then not called.
        if (unknownAccount || !LocalEntryChanges::applyChanges(path, m_examined, changes, &error)) {
            ZLOG("attributes of %s not changed: %s", path.constData(), qUtf8Printable(error));
            showAlert(localizedString("Error"),
                      localizedString("File attributes could not be changed or only partially."));
            failed = true;
        }
    }

    // 5. The whole tree below a folder, in the background.
    if (m_applyHierarchically && S_ISDIR(st.st_mode))
        startHierarchicalApply(path);
    return !failed;
}

// Runs the tree change on a detached thread and returns at once. The thread works on copies of the
// path and attributes, and touches the overlay and the screen only from the block it posts to the
// main thread.
void AttributesViewController::startHierarchicalApply(const QByteArray &path)
{
    QVariantMap attributes;
    attributes.insert(QString::fromLatin1(FileHandlerLocal::PermissionsKey),
                      uint(AttributesLayout::modeFromPermissions(m_userPermissions, m_groupPermissions,
                                                                 m_worldPermissions)));
    // Owner and group are sent whenever they are set, even if unchanged on the folder itself,
    // since entries below it may differ.
    if (!m_owner.isEmpty())
        attributes.insert(QString::fromLatin1(FileHandlerLocal::OwnerKey), m_owner);
    if (!m_group.isEmpty())
        attributes.insert(QString::fromLatin1(FileHandlerLocal::GroupKey), m_group);

    // The overlay belongs to the window and not to this screen, because `doneAction` normally
    // closes the screen right after the run has started.
    QWidget *hudWindow = window();
    if (!m_hud)
        m_hud = new QPProgressHUD(hudWindow);
    // Each run gets a fresh flag; a reused one could still be raised from an earlier cancel.
    m_applyCancelled = std::make_shared<std::atomic<bool>>(false);
    auto *receiver = new ApplyCancelReceiver(m_hud, m_applyCancelled);
    m_hud->setDelegate(receiver);
    m_hud->setAllowsCancel(true);
    m_hud->setDetailsLabelText(localizedString("Applying permissions and ownership hierarchically..."));
    m_hud->show(true);
    m_applyRunning = true;

    QPointer<QPProgressHUD> hud = m_hud;
    QPointer<AttributesViewController> self(this);
    const auto cancelled = m_applyCancelled;
    std::thread([hud, self, cancelled, path, attributes] {
        // The raw pointer stays valid for the whole call because the thread's lambda holds its own
        // share of the flag.
        const FileHandlerLocal::TreeResult result =
            FileHandlerLocal::applyAttributesToTree(path, attributes, cancelled.get());
        runOnMain(
            [hud, self, result, path] {
                if (result != FileHandlerLocal::TreeResult::Done)
                    ZLOG("%s (%s)",
                         qUtf8Printable(
                             localizedString("File attributes could not be changed or only partially.")),
                         path.constData());
                // Overlay and screen are checked separately, as either can be gone by now.
                // `applyFinished` is emitted only while the screen still exists.
                if (hud) {
                    hud->hide(false);
                    hud->deleteLater();
                }
                if (self) {
                    self->m_applyRunning = false;
                    emit self->applyFinished();
                }
            },
            true);
    }).detach();
}

void AttributesViewController::doneRemote()
{
    if (URLOperations::isFlashAirURL(m_fileURL)) {
        reportChanged();
        return;
    }
    if (!(URLOperations::isDropboxURL(m_fileURL) || URLOperations::isBoxURL(m_fileURL) ||
          URLOperations::isFTPURL(m_fileURL) || URLOperations::isWebDAVURL(m_fileURL)))
        return;
    QString current = m_fileURL.fileName();
    if (current.isEmpty())
        current = QFileInfo(m_fileURL.path()).fileName();
    // An unset or unchanged name leaves nothing to rename, so Done simply closes and reports.
    if (m_fileName.isEmpty() || m_fileName == current) {
        reportChanged();
        return;
    }
    if (!FileHandler::isSafeFileName(m_fileName)) {
        showAlert(localizedString("Error"), localizedString("File could not be renamed."));
        return;
    }
    if (!m_fileHandler)
        return;
    // The trailing slash goes first so that the parent comes out right, and returns at the end for
    // folders: "/a/b/" becomes "/a/b", its parent "/a/", and with the name "c" the target "/a/c/".
    QUrl target = m_fileURL.adjusted(QUrl::StripTrailingSlash);
    QString folder = QFileInfo(target.path()).path();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    target.setPath(folder + m_fileName + (m_fileURL.path().endsWith(u'/') ? QStringLiteral("/") : QString()));
    // The store's action is saved only on the first attempt. On a second Done it would already be
    // the move action, and the saved value would be lost.
    if (!m_renameSetMove)
        m_fileActionBeforeRename = m_fileHandler->fileAction();
    m_renameSetMove = true;
    m_fileHandler->setFileAction(FileHandler::MoveAction);
    m_fileHandler->renameURLToURL(m_fileURL, target);
}

// Checks the name, then either hands a remote folder to the store or creates the local item here.
// Alerts leave the screen open so the input can be corrected.
void AttributesViewController::createAction()
{
    endEditing();
    if (m_fileName.isEmpty()) {
        showAlert(localizedString("Error"),
                  localizedString("The name has not been set. Please specify one."));
        return;
    }
    if (!FileHandler::isSafeFileName(m_fileName)) {
        showAlert(localizedString("Error"), localizedStringWithArgument("Unable to create %@.", m_fileName));
        return;
    }
    FileHandler *store = m_fileHandler;
    if (!m_fileURL.isLocalFile()) {
        QUrl target = m_fileURL;
        QString folder = target.path();
        if (!folder.endsWith(u'/'))
            folder += u'/';
        target.setPath(folder + m_fileName);
        if (store && (URLOperations::isDropboxURL(m_fileURL) || URLOperations::isBoxURL(m_fileURL) ||
                      URLOperations::isFTPURL(m_fileURL) || URLOperations::isWebDAVURL(m_fileURL))) {
            // The store answers later: the browser closes the screen on success; on failure
            // the store turns the screen on again and shows its own alert.
            setInteractionEnabled(false);
            // The remote path creates a folder without looking at `m_fileType`.
            store->createDirectoryAtURLAttributes(target, {});
            return;
        }
        if (store && store->delegate())
            store->delegate()->fileCreated();
        return;
    }

    const QByteArray folder = URLOperations::localPathBytes(m_fileURL);
    const QByteArray path = (folder == "/" ? QByteArray() : folder) + '/' + QFile::encodeName(m_fileName);
    struct stat st;
    // `lstat` also finds a dangling link, which occupies the name too. An entry that appears after
    // this check is caught by the `Exists` outcome further down, with the same message.
    if (::lstat(path.constData(), &st) == 0) {
        showAlert(localizedString("Error"),
                  localizedStringWithArgument("File already exists with name %@.", m_fileName));
        return;
    }
    LocalEntryChanges::Changes changes;
    changes.permissions =
        AttributesLayout::modeFromPermissions(m_userPermissions, m_groupPermissions, m_worldPermissions);
    bool unknownAccount = false;
    if (!m_owner.isEmpty()) {
        changes.owner = LocalEntryChanges::userIdForName(m_owner);
        unknownAccount = !changes.owner;
    }
    if (!m_group.isEmpty()) {
        changes.group = LocalEntryChanges::groupIdForName(m_group);
        unknownAccount = unknownAccount || !changes.group;
    }

    // Starts as failed, so the branches that only set `error` for an unknown account fall through
    // to the failure alert without creating anything.
    LocalEntryChanges::Outcome outcome = LocalEntryChanges::Outcome::Failed;
    QString error;
    if (m_fileType == FileType::SymbolicLink) {
        if (m_linkTarget.isEmpty())
            return;
        const QString resolved = resolvedAgainst(QFile::decodeName(folder), m_linkTarget);
        if (!QFileInfo::exists(resolved)) {
            showAlert(localizedString("Error"), localizedString("The link target does not exist."));
            return;
        }
        // The link itself takes the owner and group (a link has no mode of its own).
        LocalEntryChanges::Changes owners;
        owners.owner = changes.owner;
        owners.group = changes.group;
        if (unknownAccount)
            error = QStringLiteral("unknown owner or group");
        else
            outcome = LocalEntryChanges::createLink(path, QFile::encodeName(QDir::cleanPath(resolved)),
                                                    owners, &error);
    } else if (unknownAccount) {
        error = QStringLiteral("unknown owner or group");
    } else if (m_fileType == FileType::Directory) {
        outcome = LocalEntryChanges::createFolder(path, changes, &error);
    } else {
        outcome = LocalEntryChanges::createEmptyFile(path, changes, &error);
    }
    if (outcome == LocalEntryChanges::Outcome::Exists) {
        showAlert(localizedString("Error"),
                  localizedStringWithArgument("File already exists with name %@.", m_fileName));
        return;
    }
    if (outcome == LocalEntryChanges::Outcome::Failed) {
        ZLOG("Could not create %s: %s", path.constData(), qUtf8Printable(error));
        showAlert(localizedString("Error"), localizedStringWithArgument("Unable to create %@.", m_fileName));
        return;
    }
    if (store && store->delegate())
        store->delegate()->fileCreated();
}

} // namespace zembo
