// FileHandlerRemote: upload entries, their completions and the end of an upload run.

#include "remote/FileHandlerRemote.h"
#include "remote/FileHandlerRemoteParts.h"

#include "core/helpers/URLOperations.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/UserPathWalk.h"

#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

namespace zembo {

using namespace RemoteStoreHelpers;

namespace {

// Removes a moved local file (or empty folder) after its upload: the path walked once, the
// entry removed beneath the folder reached, with the user's ids where the user could change
// the path.
bool removeWalked(const QByteArray &path, bool folder)
{
    const UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(path));
    return walk.isValid() && walk.run([&] {
        return folder ? walk.folder().removeFolder(walk.name()) : walk.folder().removeFile(walk.name());
    });
}

} // namespace

void FileHandlerRemote::processUploadEntry(queueEntry entry)
{
    const QString source = URLOperations::localPath(entry.source);
    struct stat status
    {
    };
    if (!lstatPath(source, status)) {
        endRun();
        presentErrorAlert(
            localizedStringWithArgument("Upload of file %@ failed.", QFileInfo(source).fileName()));
        return;
    }
    if (!S_ISDIR(status.st_mode) && skipsUploadOf(QFileInfo(source).fileName())) {
        fileQueue().removeFirst();
        if (!fileQueue().isEmpty())
            processQueue();
        else
            queueUploadFinished();
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        if (fileAction() == MoveAction)
            m_movedLocalFolders.append(source);
        startCreateFolder(folderURL(entry.target));
        return;
    }
    const QString text = actionText(QFileInfo(source).fileName());
    if (!text.isEmpty())
        setHUDText(text);
    if (shouldRename()) {
        setOverwrite(false);
        setRename(false);
        uploadUnderFreeName(entry);
        return;
    }
    if (shouldOverwriteAll() || shouldOverwrite()) {
        m_uploadIsNew = false;
        m_uploadReplaces = true;
        setOverwrite(false);
        uploadFirstEntry(entry);
        return;
    }
    m_uploadReplaces = false;
    if (entry.source == entry.cache && updatesByRevision()) {
        // The service itself refuses the update when the server's copy changed.
        m_uploadIsNew = false;
        uploadFirstEntry(entry);
        return;
    }
    if (entry.source == entry.cache && checksVersionBeforeWriteBack()) {
        // An edited cache copy goes back over the file it was downloaded from while the server
        // still holds that file; a file changed there since is asked about.
        const ServerVersion kept = keptVersion(source);
        if (kept.isKnown()) {
            QPointer<FileHandlerRemote> self(this);
            const QueueTicket ticket = m_step;
            versionOnServer(entry.target,
                            [self, entry, kept, ticket](bool ok, std::optional<ServerVersion> now) {
                                if (!self || self->m_step != ticket || self->fileQueue().isEmpty() ||
                                    self->fileQueue().first().target != entry.target)
                                    return;
                                if (!ok) {
                                    self->endRun();
                                    self->presentErrorAlert(localizedStringWithArgument(
                                        "Upload of file %@ failed.", lastPathComponent(entry.target)));
                                    return;
                                }
                                if (now && now->sameAs(kept)) {
                                    self->m_uploadIsNew = false;
                                    self->uploadFirstEntry(entry);
                                    return;
                                }
                                self->writeBackChangedOnServer(lastPathComponent(entry.target));
                            });
            return;
        }
        // A copy of no known version: asked about as any file that is there already.
    }
    // Nothing on the server is replaced without the user's answer.
    QPointer<FileHandlerRemote> self(this);
    statOnServer(entry.target, [self, entry, ticket = m_step](bool, std::optional<qint64> size) {
        if (!self || self->m_step != ticket || self->fileQueue().isEmpty() ||
            self->fileQueue().first().target != entry.target)
            return;
        if (size.has_value()) {
            self->presentNameClashAlert(UploadExistsTag, lastPathComponent(entry.target));
            return;
        }
        self->m_uploadIsNew = true;
        self->uploadFirstEntry(entry);
    });
}

void FileHandlerRemote::uploadUnderFreeName(queueEntry entry)
{
    QPointer<FileHandlerRemote> self(this);
    const QUrl target = entry.target;
    statOnServer(target, [self, entry = std::move(entry),
                          ticket = m_step](bool ok, std::optional<qint64> size) mutable {
        if (!self || self->m_step != ticket || self->fileQueue().isEmpty() ||
            self->fileQueue().first().target != entry.target)
            return;
        if (!ok && !size.has_value()) {
            // Not known to be free: nothing is written under it.
            self->endRun();
            self->presentErrorAlert(
                localizedStringWithArgument("Upload of file %@ failed.", lastPathComponent(entry.source)));
            return;
        }
        if (size.has_value()) {
            entry.target = URLOperations::nextUniqueURL(entry.target);
            self->fileQueue().first().target = entry.target;
            self->uploadUnderFreeName(entry);
            return;
        }
        self->m_uploadIsNew = true;
        self->m_uploadReplaces = false;
        self->uploadFirstEntry(entry);
    });
}

void FileHandlerRemote::uploadFirstEntry(const queueEntry &entry)
{
    m_uploadTarget = entry.target;
    m_uploadStep = m_step;
    startUpload(URLOperations::localPathBytes(entry.source), entry.target);
}

void FileHandlerRemote::uploadEnded(QueueTicket ticket, bool ok)
{
    if (ticket != m_step) {
        // An upload of a run that has ended: a new file it was writing goes, nothing else.
        if (!ok && ticket == m_endedUploadStep)
            removeFailedUpload(m_endedUploadTarget);
        if (ticket == m_endedUploadStep)
            m_endedUploadStep = 0;
        return;
    }
    // A failed or cancelled upload of a new name leaves nothing behind on the server.
    if (!ok && m_uploadIsNew)
        removeFailedUpload(m_uploadTarget);
    m_uploadIsNew = false;
    m_uploadReplaces = false;
    m_uploadStep = 0;
    if (fileQueue().isEmpty())
        return;
    const queueEntry entry = fileQueue().first();
    const QString source = URLOperations::localPath(entry.source);
    if (!ok) {
        endRun();
        presentErrorAlert(
            localizedStringWithArgument("Upload of file %@ failed.", QFileInfo(source).fileName()));
        return;
    }
    // The write-back of an edited cache file always copies.
    const bool writeBack = entry.source == entry.cache;
    const auto next = [this, writeBack, ticket] {
        // The run ended while the server was asked about the copy.
        if (ticket != m_step)
            return;
        if (!fileQueue().isEmpty())
            fileQueue().removeFirst();
        const int total = std::max(totalFileCount(), 1);
        setHUDProgress(float(total - std::max(int(fileQueue().size()), 1)) / float(total));
        if (!fileQueue().isEmpty())
            processQueue();
        else if (writeBack)
            writeBackFinished();
        else
            queueUploadFinished();
    };
    if (writeBack && checksVersionBeforeWriteBack()) {
        keepWrittenBackVersion(entry, next);
        return;
    }
    if (fileAction() != MoveAction || writeBack) {
        next();
        return;
    }
    // A moved file goes only when the server holds all of it.
    struct stat status
    {
    };
    const qint64 localSize = lstatPath(source, status) ? qint64(status.st_size) : -1;
    QPointer<FileHandlerRemote> self(this);
    statOnServer(entry.target, [self, source, localSize, next, ticket](bool, std::optional<qint64> size) {
        // A run that ended meanwhile keeps the file.
        if (!self || self->m_step != ticket)
            return;
        // A size the server does not tell is no size: the file stays as for no answer at all.
        const std::optional<qint64> told = size && *size >= 0 ? size : std::nullopt;
        if (told && localSize >= 0 && *told == localSize) {
            if (!removeWalked(QFile::encodeName(source), false)) {
                self->endRun();
                self->presentErrorAlert(localizedStringWithArgument("The file %@ could not be deleted.",
                                                                    QFileInfo(source).fileName()));
                return;
            }
        } else {
            // Kept, and said when the run ends: the server's copy may not be all of it.
            ZLOG("Kept %s: the server's copy %s", qUtf8Printable(source),
                 told ? "has another size" : "has no size the server tells");
            (told ? self->m_keptOtherSize : self->m_keptSizeUnknown).append(QFileInfo(source).fileName());
        }
        next();
    });
}

void FileHandlerRemote::folderCreationEnded(bool ok)
{
    if (fileQueue().isEmpty())
        return;
    if (!ok)
        ZLOG("Folder creation failed inside a transfer; the entry is skipped");
    fileQueue().removeFirst();
    if (!fileQueue().isEmpty())
        processQueue();
    else
        queueUploadFinished();
}

void FileHandlerRemote::queueUploadFinished()
{
    // Moved local folders go only when empty, deepest first; what is left stays and is named.
    std::sort(m_movedLocalFolders.begin(), m_movedLocalFolders.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QStringList kept;
    for (const QString &folder : std::as_const(m_movedLocalFolders)) {
        if (!removeWalked(QFile::encodeName(folder), true))
            kept.append(QFileInfo(folder).fileName());
    }
    m_movedLocalFolders.clear();
    deleteQueue().clear();
    m_loadMode = ShowFolder;
    setOverwriteAll(false);
    updateBrowsers();
    QStringList lines;
    if (const QString files = keptLocalFilesText(); !files.isEmpty())
        lines << files;
    if (!kept.isEmpty())
        lines << localizedStringWithArgument("The file %@ could not be deleted.", kept.join(", "));
    m_keptOtherSize.clear();
    m_keptSizeUnknown.clear();
    if (!lines.isEmpty())
        presentErrorAlert(lines.join(u'\n'));
}

QString FileHandlerRemote::keptLocalFilesText() const
{
    QStringList lines;
    if (!m_keptOtherSize.isEmpty())
        lines << localizedStringWithArgument(
            "The file %@ was not deleted: its copy on the server has another size.",
            namesShown(m_keptOtherSize));
    if (!m_keptSizeUnknown.isEmpty())
        lines << localizedStringWithArgument(
            "The file %@ was not deleted: the server does not tell the size of its copy.",
            namesShown(m_keptSizeUnknown));
    return lines.join(u'\n');
}

} // namespace zembo
