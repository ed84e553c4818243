// FileHandlerRemote: server-side copies and moves, renames and the recursive delete.

#include "remote/FileHandlerRemote.h"
#include "remote/FileHandlerRemoteParts.h"

#include "core/helpers/URLOperations.h"
#include "core/local/LocalFileOperations.h"
#include "core/store/FileHandlerDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"

#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zembo {

using namespace RemoteStoreHelpers;

// ---------------------------------------------------------------- on the server

void FileHandlerRemote::processServerEntry(const queueEntry &entry)
{
    // Only a CopyAction that the service can carry out itself counts as a copy. A CopyAction
    // without copiesOnServer() falls into the refusal below, as does any action other than
    // MoveAction.
    const bool copy = fileAction() == CopyAction && copiesOnServer();
    if (fileAction() != MoveAction && !copy) {
        endRun();
        AlertRequest alert;
        alert.message = serverCopyRefusal();
        alert.cancelButtonTitle = localizedString("Close");
        presentAlert(alert);
        return;
    }
    setHUDText(localizedStringWithArgument(copy ? "Copying %@..." : "Moving %@...",
                                           lastPathComponent(entry.source)));
    // An overwrite already granted skips the lookup of the target. The single grant stays set
    // during the transfer and is reset in moveEnded().
    if (shouldOverwriteAll() || shouldOverwrite()) {
        if (copy)
            startCopyOnServer(entry.source, entry.target);
        else
            startMoveOnServer(entry.source, entry.target);
        return;
    }
    // The search starts at the name after entry.target, so the target itself is not asked about
    // again.
    if (shouldRename()) {
        transferOnServerUnderFreeName(entry, URLOperations::nextUniqueURL(entry.target), copy);
        return;
    }
    QPointer<FileHandlerRemote> self(this);
    // The answer comes later, when the handler may be gone or the queue may have moved on. It
    // counts only if the ticket taken now still equals m_step and the same target is still first
    // in the queue.
    statOnServer(entry.target, [self, entry, ticket = m_step](bool, std::optional<qint64> size) {
        if (!self || self->m_step != ticket || self->fileQueue().isEmpty() ||
            self->fileQueue().first().target != entry.target)
            return;
        if (size.has_value()) {
            // A size means the target name is taken. The sources of all entries still queued, this
            // one included, are gathered before flushQueue(), because the loop reads the queue.
            QList<QUrl> sources;
            for (const queueEntry &e : std::as_const(self->fileQueue()))
                sources.append(e.source);
            self->flushQueue();
            self->fileExistsForPaste(sources);
            return;
        }
        // Testing for CopyAction is enough here: a copy the server cannot make was turned away at
        // the top.
        if (self->fileAction() == CopyAction)
            self->startCopyOnServer(entry.source, entry.target);
        else
            self->startMoveOnServer(entry.source, entry.target);
    });
}

void FileHandlerRemote::moveCacheCopy(const QString &from, const QString &to, bool copy)
{
    // cacheFilePath() can give an empty path; there is then no cache copy to carry along.
    if (from.isEmpty() || to.isEmpty())
        return;
    // Both folders beneath the cache root, no link followed; nothing is made for a copy
    // that is not there.
    const int source = openFolderFor(from, cacheRoot(), false);
    if (source < 0)
        return;
    const QByteArray fromName = QFile::encodeName(QFileInfo(from).fileName());
    const QByteArray toName = QFile::encodeName(QFileInfo(to).fileName());
    struct stat status
    {
    };
    // The name is looked up relative to the open descriptor, and a link counts as itself. If
    // nothing is found, target stays -1 and only the source descriptor is left to close.
    const int target = ::fstatat(source, fromName.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                           ? openFolderFor(to, cacheRoot(), true)
                           : -1;
    if (target >= 0) {
        // Nothing is reported to the caller: the server's transfer is already done, and the queue
        // goes on whether or not the cache copy followed.
        if (copy)
            LocalFileOperations::copyItemAt(source, fromName, target, toName, true, {});
        else
            LocalFileOperations::moveItemAt(source, fromName, target, toName, true, {});
        ::close(target);
    }
    ::close(source);
}

// Asks about one candidate at a time and calls itself with the next until a name is free. If the
// first candidate is taken and the second free, two lookups are made and the transfer starts under
// the second.
void FileHandlerRemote::transferOnServerUnderFreeName(const queueEntry &entry, const QUrl &candidate,
                                                      bool copy)
{
    QPointer<FileHandlerRemote> self(this);
    statOnServer(
        candidate, [self, entry, candidate, copy, ticket = m_step](bool ok, std::optional<qint64> size) {
            if (!self || self->m_step != ticket || self->fileQueue().isEmpty() ||
                self->fileQueue().first().source != entry.source ||
                self->fileQueue().first().target != entry.target)
                return;
            if (!ok && !size.has_value()) {
                // Not known to be free: nothing is put under it.
                const QString text = self->failedText(lastPathComponent(entry.source));
                // The run ends only after the text has been composed for the entry that failed.
                self->endRun();
                self->presentErrorAlert(text);
                return;
            }
            if (size.has_value()) {
                // The next name is derived from the candidate, so the search advances, while entry
                // is passed on unchanged. The queue keeps its old target until a free name is
                // found, which is what the check above compares against.
                self->transferOnServerUnderFreeName(entry, URLOperations::nextUniqueURL(candidate), copy);
                return;
            }
            queueEntry &first = self->fileQueue().first();
            // The free name must be in the queue before the transfer starts: moveEnded() works out
            // the cache copy's new place from this entry, not from the URL given to the server.
            first.target = candidate;
            const QString cache = self->cacheFilePath(candidate);
            first.cache = cache.isEmpty() ? QUrl() : QUrl::fromLocalFile(cache);
            first.metadata = nullptr;
            if (copy)
                self->startCopyOnServer(entry.source, candidate);
            else
                self->startMoveOnServer(entry.source, candidate);
        });
}

void FileHandlerRemote::moveEnded(bool ok)
{
    // On failure the entries behind this one are not tried.
    if (!ok) {
        // A direct rename runs without a queue entry, and is a move whatever the tab's action.
        const QString text = fileQueue().isEmpty()
                                 ? localizedStringWithArgument("The file %@ could not be moved.",
                                                               lastPathComponent(m_renameSource))
                                 : failedText(lastPathComponent(fileQueue().first().source));
        endRun();
        presentErrorAlert(text);
        return;
    }
    // A direct rename has no entry, so it skips the cache step and goes straight on to refreshing
    // the view.
    if (!fileQueue().isEmpty()) {
        // The cache follows the server: a copied file's cache copy is copied along.
        const queueEntry entry = fileQueue().takeFirst();
        moveCacheCopy(cacheFilePath(entry.source), cacheFilePath(entry.target),
                      fileAction() == CopyAction && copiesOnServer());
    }
    // These two answers hold for one entry; the overwrite-all answer lasts until the queue is
    // empty.
    setRename(false);
    setOverwrite(false);
    if (!fileQueue().isEmpty()) {
        processQueue();
        return;
    }
    m_loadMode = ShowFolder;
    setOverwriteAll(false);
    updateBrowsers();
}

// ---------------------------------------------------------------- deletes

void FileHandlerRemote::deleteURLs(const QList<QUrl> &urls)
{
    flushQueue();
    m_queryEntries.clear();
    m_deletesSent.clear();
    m_deleting = true;
    showDeterminateHUDWithTitleAllowsCancel(localizedString("Deleting Files..."), true);
    setTotalFileCount(0);
    for (const QUrl &url : urls) {
        const FileInfoPtr record = fileInfoForURL(url);
        // The known record decides; without one, a trailing slash marks a folder.
        const bool folder = record ? record->isFolder : url.path().endsWith(u'/');
        const QUrl item = folder ? folderURL(url) : url;
        setTotalFileCount(totalFileCount() + 1);
        // A folder goes into both lists: to be listed for its contents, and to be deleted itself.
        // Two files and one folder give a total of 3, three queued deletes and one listing.
        if (folder)
            m_queryEntries.append(item);
        // The fully encoded form is the key by which deleteEnded() finds a sent delete again.
        deleteQueue().append(item.toString(QUrl::FullyEncoded));
    }
    if (!m_queryEntries.isEmpty()) {
        m_loadMode = ExpandForDelete;
        const QUrl first = m_queryEntries.takeFirst();
        setHUDText(localizedStringWithArgument("Retrieving contents of %@...", first.path()));
        startExpansionListing(first);
        return;
    }
    deleteNext();
}

void FileHandlerRemote::deleteNext()
{
    if (deleteQueue().isEmpty()) {
        // Deletes sent together may still be unanswered; the last answer calls this method again
        // to finish.
        if (!m_deletesSent.isEmpty())
            return;
        m_deleting = false;
        // Read before m_loadMode is reset on the next line.
        const bool recursive = m_loadMode == ExpandForDelete;
        m_loadMode = ShowFolder;
        setHUDProgress(1.0f);
        if (recursive && delegate())
            delegate()->sortFilesAndUpdateTable();
        hideHUD();
        return;
    }
    // At least 1, so the division is defined. With a total of 4 and 3 still queued, progress is
    // 0.25.
    const int total = std::max(totalFileCount(), 1);
    setHUDProgress(float(total - int(deleteQueue().size())) / float(total));
    if (deletesAtOnce()) {
        const QStringList urls = std::exchange(deleteQueue(), {});
        // Recorded before the first delete is sent, so that each answer finds its entry. The loop
        // runs over its own list because deleteEnded() takes entries out of m_deletesSent.
        m_deletesSent = urls;
        for (const QString &sent : urls) {
            // A delete that fails before it is sent ends the run; the rest stay unsent.
            if (!m_deleting)
                break;
            startDeleteOnServer(QUrl(sent, QUrl::StrictMode));
        }
        return;
    }
    // Taken from the end: an entry queued after its folder is deleted before that folder.
    const QUrl url(deleteQueue().takeLast(), QUrl::StrictMode);
    setHUDText(localizedStringWithArgument("Deleting %@...", lastPathComponent(url)));
    startDeleteOnServer(url);
}

void FileHandlerRemote::deleteEnded(const QUrl &url, bool ok, const QString &failure)
{
    // Not found (-1) when deletes go one at a time, since those are never put in m_deletesSent.
    const qsizetype sent = m_deletesSent.indexOf(url.toString(QUrl::FullyEncoded));
    if (sent >= 0) {
        m_deletesSent.removeAt(sent);
        if (!m_deleting) {
            // After a failure, or a cancel, a delete already sent still takes its row away.
            if (ok && delegate())
                delegate()->removeFile(url);
            return;
        }
        if (ok) {
            if (delegate())
                delegate()->removeFile(url);
            // Counts unanswered deletes, as the queue is already empty: 1 left of 4 shows 0.75.
            const int total = std::max(totalFileCount(), 1);
            setHUDProgress(float(total - int(m_deletesSent.size())) / float(total));
            if (m_deletesSent.isEmpty())
                deleteNext();
            return;
        }
    } else if (!m_deleting) {
        // A moved source: its file, or (after the last file) one of its folders.
        sourceDeleteEnded(url, ok);
        return;
    }
    // Reached by a failed delete of a batch and by either result of a single one.
    if (!ok) {
        endRun();
        presentErrorAlert(
            !failure.isEmpty()
                ? failure
                : localizedStringWithArgument("The file %@ could not be deleted.", lastPathComponent(url)));
        if (delegate())
            delegate()->failedRemoveFile();
        return;
    }
    if (delegate())
        delegate()->removeFile(url);
    deleteNext();
}

void FileHandlerRemote::renameURLToURL(const QUrl &source, const QUrl &target)
{
    const QString name = lastPathComponent(source);
    const FileInfoPtr record = fileInfoForURL(source);
    const bool folder = record ? record->isFolder : source.path().endsWith(u'/');
    const QUrl from = folder ? asFolder(source) : source;
    const QUrl to = folder ? asFolder(target) : target;
    // Holds a plain this, so the callback below may call it only after finding self alive.
    const auto refuse = [this, name] {
        presentErrorAlert(localizedStringWithArgument("The file %@ could not be moved.", name));
    };
    // Both spellings are looked up, because a folder's URL ends in "/" and a file of the same name
    // does not. A known clash is refused without asking the server.
    if (fileInfoForURL(target) || fileInfoForURL(to)) {
        refuse();
        return;
    }
    QPointer<FileHandlerRemote> self(this);
    statOnServer(to, [self, from, to, refuse](bool, std::optional<qint64> size) {
        if (!self)
            return;
        if (size.has_value()) {
            refuse();
            return;
        }
        // The move itself must not replace either.
        self->setOverwrite(false);
        self->setOverwriteAll(false);
        // Set before the move starts: with no queue entry, moveEnded() has only this to name the
        // file in its alert.
        self->m_renameSource = from;
        self->startMoveOnServer(from, to);
    });
}

} // namespace zembo
