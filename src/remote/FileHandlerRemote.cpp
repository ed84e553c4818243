#include "remote/FileHandlerRemote.h"

#include "core/helpers/URLOperations.h"
#include "core/helpers/UniqueFilePath.h"
#include "core/local/LocalFileOperations.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/types/MimeTypes.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StringTable.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <utime.h>

namespace zembo {

namespace {

QString withSlash(const QString &path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

QUrl folderURL(const QUrl &url)
{
    QUrl folder = url;
    folder.setPath(withSlash(url.path(QUrl::FullyEncoded)), QUrl::TolerantMode);
    return folder;
}

// The entry itself, links not followed.
bool lstatPath(const QString &path, struct stat &status)
{
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// `inner` names a place below `outer`: a prefix of whole components, and no "." or ".."
// component on the way (paths as bytes, no link followed).
bool staysUnder(const QByteArray &inner, const QByteArray &outer)
{
    if (inner.isEmpty() || outer.isEmpty())
        return false;
    const QByteArray prefix = outer.endsWith('/') ? outer : outer + '/';
    if (!inner.startsWith(prefix))
        return false;
    for (const QByteArray &part : inner.mid(prefix.size()).split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

// Gives the entry at the path to the mobile user, through a descriptor of the entry itself.
void giveEntryToMobileUser(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    ProcessIdentity::current().giveToMobileUser(fd);
    ::close(fd);
}

// Makes the missing folders above a local path given as bytes, for the mobile user.
bool makeFoldersAbove(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0)
        return slash == 0;
    const QByteArray parent = path.left(slash);
    struct stat status
    {
    };
    if (::stat(parent.constData(), &status) == 0)
        return S_ISDIR(status.st_mode);
    if (!makeFoldersAbove(parent))
        return false;
    if (::mkdir(parent.constData(), 0755) != 0 && errno != EEXIST)
        return false;
    giveEntryToMobileUser(parent);
    return true;
}

} // namespace

FileHandlerRemote::FileHandlerRemote(const QUrl &url, QObject *parent) : FileHandler(url, parent) {}

bool FileHandlerRemote::makeFoldersFor(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (QFileInfo(parent).isDir())
        return true;
    QStringList missing;
    for (QString dir = parent; !dir.isEmpty() && !QFileInfo::exists(dir); dir = QFileInfo(dir).path()) {
        missing.prepend(dir);
        if (dir == QFileInfo(dir).path())
            break;
    }
    if (!QDir().mkpath(parent))
        return false;
    for (const QString &dir : std::as_const(missing))
        ProcessIdentity::current().giveToMobileUser(dir);
    return true;
}

int FileHandlerRemote::openFolderFor(const QString &path, const QString &root, bool makeMissing)
{
    const QByteArray file = QFile::encodeName(QDir::cleanPath(path));
    const QByteArray base = QFile::encodeName(QDir::cleanPath(root));
    const qsizetype slash = file.lastIndexOf('/');
    if (path.isEmpty() || slash < 0)
        return -1;
    const QByteArray parent = slash == 0 ? QByteArray("/") : file.left(slash);
    if (base.isEmpty() || (parent != base && !parent.startsWith(base + '/'))) {
        if (!makeMissing || !makeFoldersFor(path))
            return -1;
        return ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // The root itself and the folders above it are made as for an entry inside it.
    if (makeMissing && !QFileInfo(root).isDir() &&
        !makeFoldersFor(QDir(root).filePath(QStringLiteral("entry"))))
        return -1;
    int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent == base)
        return fd;
    for (const QByteArray &part : parent.mid(base.size() + 1).split('/')) {
        if (fd < 0)
            return -1;
        if (part.isEmpty() || part == "." || part == "..") {
            ::close(fd);
            return -1;
        }
        const bool made = makeMissing && ::mkdirat(fd, part.constData(), 0755) == 0;
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (made && fd >= 0)
            ProcessIdentity::current().giveToMobileUser(fd);
    }
    return fd;
}

QString FileHandlerRemote::cacheNameForNameBytes(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    if (!utf8.hasError())
        return decoded;
    // Built from the bytes, not from the ISO 8859-1 display text, which the UTF-8 name of the
    // same spelling shares: "%" and every byte above 0x7F as "%XX", the rest as it is.
    QString name;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x7F || c == '%')
            name += QLatin1Char('%') + QString::number(byte, 16).rightJustified(2, u'0').toUpper();
        else
            name += QLatin1Char(c);
    }
    return name;
}

bool FileHandlerRemote::removeCacheFileForURL(const QUrl &url)
{
    const QString path = cacheFilePath(url);
    if (path.isEmpty())
        return false;
    const int folder = openFolderFor(path, cacheRoot(), false);
    if (folder < 0)
        return false;
    const bool removed =
        ::unlinkat(folder, QFile::encodeName(QFileInfo(path).fileName()).constData(), 0) == 0;
    ::close(folder);
    return removed;
}

QString FileHandlerRemote::actionText(const QString &name) const
{
    if (fileAction() == CopyAction)
        return localizedStringWithArgument("Copying %@...", name);
    if (fileAction() == MoveAction)
        return localizedStringWithArgument("Moving %@...", name);
    return QString();
}

QString FileHandlerRemote::failedText(const QString &name) const
{
    if (fileAction() == MoveAction)
        return localizedStringWithArgument("The file %@ could not be moved.", name);
    return localizedStringWithArgument("The file %@ could not be copied.", name);
}

void FileHandlerRemote::endRun()
{
    flushQueue();
    m_queryEntries.clear();
    m_movedLocalFolders.clear();
    m_sourceFolders.clear();
    m_deleting = false;
    m_loadMode = ShowFolder;
    hideHUD();
}

void FileHandlerRemote::hudGotCancelled(QPProgressHUD *hud)
{
    FileHandler::hudGotCancelled(hud);
    const bool deleting = m_deleting;
    m_queryEntries.clear();
    m_sourceFolders.clear();
    m_movedLocalFolders.clear();
    m_deleting = false;
    m_loadMode = ShowFolder;
    if (deleting && delegate())
        delegate()->sortFilesAndUpdateTable();
}

void FileHandlerRemote::loadProgress(float fraction)
{
    const int total = std::max(totalFileCount(), 1);
    const int remaining = std::max(int(fileQueue().size()), 1);
    const float progress = (std::clamp(fraction, 0.0f, 1.0f) + float(total - remaining)) / float(total);
    setHUDProgress(std::clamp(progress, 0.0f, 1.0f));
}

// ---------------------------------------------------------------- dispatch

void FileHandlerRemote::processQueue()
{
    if (fileQueue().isEmpty())
        return;
    const queueEntry entry = fileQueue().first();
    if (fileAction() == LinkAction) {
        endRun();
        presentErrorAlert(localizedString("Links can only be made between local files."));
        return;
    }
    const bool sourceHere = isStoreURL(entry.source), targetHere = isStoreURL(entry.target);
    if (sourceHere && targetHere) {
        processServerEntry(entry);
    } else if (sourceHere && entry.target.isLocalFile()) {
        processDownloadEntry(entry);
    } else if (entry.source.isLocalFile() && targetHere) {
        processUploadEntry(entry);
    } else {
        ZLOG("processQueue: unexpected case that source and target URL are NOT %s URL's (%s, %s)",
             qPrintable(metaObject()->className()), qPrintable(entry.source.toString(QUrl::RemovePassword)),
             qPrintable(entry.target.toString(QUrl::RemovePassword)));
        endRun();
        presentErrorAlert(localizedString("Copying/Moving between remote file systems is not supported."));
    }
}

// ---------------------------------------------------------------- downloads

void FileHandlerRemote::processDownloadEntry(const queueEntry &entry)
{
    const FileInfoPtr metadata = entry.metadata ? entry.metadata : fileInfoForURL(entry.source);
    const QString name = lastPathComponent(entry.source);
    if (entry.source.path().endsWith(u'/')) {
        m_loadMode = ExpandForTransfer;
        setHUDText(localizedStringWithArgument("Retrieving contents of %@...", entry.source.path()));
        if (fileAction() == MoveAction)
            m_sourceFolders.append(entry.source);
        startExpansionListing(entry.source);
        return;
    }
    // A pasted file has the cache path of its local target, which no remote cache holds:
    // it is downloaded into the cache path of its source.
    QString cache = entry.cache.isLocalFile() ? URLOperations::localPath(entry.cache) : QString();
    if (cache.isEmpty()) {
        cache = cacheFilePath(entry.source);
        if (!cache.isEmpty())
            fileQueue().first().cache = QUrl::fromLocalFile(cache);
    }
    if (cache.isEmpty()) {
        endRun();
        presentErrorAlert(localizedStringWithArgument("Download of file %@ failed.", name));
        return;
    }
    const QString text = actionText(name);
    if (!text.isEmpty())
        setHUDText(text);
    const QFileInfo cached(cache);
    if (metadata && cached.exists() && !cached.isSymLink() && quint64(cached.size()) == metadata->fileSize &&
        metadata->modificationDate.isValid() && cached.lastModified() == metadata->modificationDate) {
        // The cached copy is current: placed after this call returns, without a download.
        runAfter(0, this, [this] { processDownloadedFile(); });
        return;
    }
    setDownloadMode(ContinueQueue);
    startQueueDownload(entry.source, cache, metadata);
}

void FileHandlerRemote::addExpansionEntries(const QUrl &folder, const QList<FileInfoPtr> &records)
{
    if (m_loadMode == ExpandForDelete) {
        for (const FileInfoPtr &record : records) {
            setTotalFileCount(totalFileCount() + 1);
            if (record->isFolder) {
                const QUrl url = folderURL(record->fileURL);
                m_queryEntries.append(url);
                deleteQueue().append(url.toString(QUrl::FullyEncoded));
            } else {
                deleteQueue().append(record->fileURL.toString(QUrl::FullyEncoded));
            }
        }
        return;
    }
    if (m_loadMode != ExpandForTransfer || fileQueue().isEmpty() || fileQueue().first().metadata)
        return;
    const queueEntry parent = fileQueue().first();
    if (folderURL(parent.source).adjusted(QUrl::StripTrailingSlash) !=
        folder.adjusted(QUrl::StripTrailingSlash))
        return;
    for (const FileInfoPtr &record : records) {
        queueEntry child;
        child.target = urlByAppendingNameOf(parent.target, record->fileURL);
        if (!child.target.isValid())
            continue;
        child.source = record->isFolder ? folderURL(record->fileURL) : record->fileURL;
        const QString cache = cacheFilePath(record->fileURL);
        child.cache = cache.isEmpty() ? QUrl() : QUrl::fromLocalFile(cache);
        if (!record->isFolder)
            child.metadata = record;
        setTotalFileCount(totalFileCount() + 1);
        fileQueue().insert(1, child);
    }
}

void FileHandlerRemote::expansionListingEnded(bool ok)
{
    if (!ok) {
        endRun();
        return;
    }
    if (m_loadMode == ExpandForDelete) {
        if (!m_queryEntries.isEmpty()) {
            const QUrl next = m_queryEntries.takeFirst();
            setHUDText(localizedStringWithArgument("Retrieving contents of %@...", next.path()));
            startExpansionListing(next);
            return;
        }
        std::sort(deleteQueue().begin(), deleteQueue().end(), [](const QString &a, const QString &b) {
            return QString::compare(QUrl(a).path(), QUrl(b).path(), Qt::CaseInsensitive) < 0;
        });
        deleteNext();
        return;
    }
    if (m_loadMode != ExpandForTransfer || fileQueue().isEmpty())
        return;
    // The folder itself is made on this side, so that an empty one arrives too.
    const queueEntry &expanded = fileQueue().first();
    if (expanded.target.isLocalFile()) {
        QByteArray folder = URLOperations::localPathBytes(expanded.target);
        while (folder.size() > 1 && folder.endsWith('/'))
            folder.chop(1);
        const QByteArray targetFolder = URLOperations::localPathBytes(targetDirectoryURL());
        if (!folder.isEmpty() && (targetFolder.isEmpty() || staysUnder(folder, targetFolder)))
            makeFoldersAbove(folder + "/.");
    }
    fileQueue().removeFirst();
    setTotalFileCount(std::max(totalFileCount() - 1, 0));
    afterEntry();
}

void FileHandlerRemote::downloadEnded(bool ok)
{
    if (downloadMode() != ContinueQueue)
        return;
    if (!ok) {
        const QString name =
            fileQueue().isEmpty() ? QString() : lastPathComponent(fileQueue().first().source);
        endRun();
        updateBrowsers();
        presentErrorAlert(localizedStringWithArgument("Download of file %@ failed.", name));
        return;
    }
    processDownloadedFile();
}

void FileHandlerRemote::processDownloadedFile()
{
    if (fileQueue().isEmpty())
        return;
    const queueEntry entry = fileQueue().first();
    const QString cache = URLOperations::localPath(entry.cache);
    // The target as the bytes its URL holds: a server's name that is not UTF-8 keeps them.
    QByteArray target = URLOperations::localPathBytes(entry.target);
    const QString name = lastPathComponent(entry.target);
    const QByteArray targetFolder = URLOperations::localPathBytes(targetDirectoryURL());
    if (cache.isEmpty() || target.isEmpty() ||
        (!targetFolder.isEmpty() && !staysUnder(target, targetFolder))) {
        endRun();
        presentErrorAlert(failedText(name));
        return;
    }
    const QDateTime listed = entry.metadata ? entry.metadata->modificationDate : QDateTime();
    ::chmod(QFile::encodeName(cache).constData(), 0644);
    ProcessIdentity::current().giveToMobileUser(cache);
    if (!makeFoldersAbove(target)) {
        endRun();
        presentErrorAlert(failedText(name));
        return;
    }
    struct stat existing
    {
    };
    const bool exists = ::lstat(target.constData(), &existing) == 0;
    if (exists && !shouldOverwriteAll() && !shouldOverwrite() && !shouldRename()) {
        downloadedFileExistsForPaste(name);
        return;
    }
    bool replace = false;
    if (exists) {
        if (shouldOverwriteAll() || shouldOverwrite()) {
            replace = true;
            setOverwrite(false);
        } else {
            target = UniqueFilePath::uniqueFilePathBytes(target);
            setRename(false);
        }
    }
    // A folder is never replaced by a file.
    if (replace && S_ISDIR(existing.st_mode)) {
        endRun();
        presentErrorAlert(failedText(name));
        return;
    }
    QString error;
    LocalFileOperations::Result result = LocalFileOperations::Result::Failed;
    const QByteArray from = QFile::encodeName(cache);
    if (fileAction() == CopyAction)
        result = replace ? LocalFileOperations::copyItemReplacing(from, target, {}, &error)
                         : LocalFileOperations::copyItem(from, target, {}, &error);
    else if (fileAction() == MoveAction)
        result = LocalFileOperations::moveItem(from, target, replace, {}, &error);
    if (result != LocalFileOperations::Result::Done) {
        ZLOG("Placing %s failed: %s", target.constData(), qUtf8Printable(error));
        endRun();
        presentErrorAlert(failedText(name));
        return;
    }
    if (listed.isValid()) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {listed.toSecsSinceEpoch(), 0}};
        ::utimensat(AT_FDCWD, target.constData(), times, AT_SYMLINK_NOFOLLOW);
    }
    giveEntryToMobileUser(target);
    if (fileAction() == MoveAction) {
        ++m_sourceDeletesRunning;
        startDeleteOnServer(entry.source);
    }
    fileQueue().removeFirst();
    const int total = std::max(totalFileCount(), 1);
    setHUDProgress(float(total - int(fileQueue().size())) / float(total));
    afterEntry();
}

void FileHandlerRemote::afterEntry()
{
    if (!fileQueue().isEmpty()) {
        processQueue();
        return;
    }
    // The download run is over; the source folders of a move go once their files have.
    m_loadMode = ShowFolder;
    setOverwriteAll(false);
    setOverwrite(false);
    setRename(false);
    startFolderDeletesWhenDone();
}

void FileHandlerRemote::startFolderDeletesWhenDone()
{
    if (m_sourceDeletesRunning > 0)
        return;
    if (m_sourceFolders.isEmpty()) {
        updateBrowsers();
        return;
    }
    // Deepest first: the last of the folders sorted by path.
    std::sort(m_sourceFolders.begin(), m_sourceFolders.end(), [](const QUrl &a, const QUrl &b) {
        return QString::compare(a.path(), b.path(), Qt::CaseInsensitive) < 0;
    });
    const QUrl folder = m_sourceFolders.takeLast();
    ++m_sourceDeletesRunning;
    startDeleteOnServer(folder);
}

void FileHandlerRemote::downloadedFileExistsForPaste(const QString &name)
{
    presentNameClashAlert(DownloadExistsTag, name);
}

// ---------------------------------------------------------------- uploads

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
    // Nothing on the server is replaced without the user's answer.
    QPointer<FileHandlerRemote> self(this);
    statOnServer(entry.target, [self, entry](bool, std::optional<qint64> size) {
        if (!self || self->fileQueue().isEmpty() || self->fileQueue().first().target != entry.target)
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
    statOnServer(target, [self, entry = std::move(entry)](bool ok, std::optional<qint64> size) mutable {
        if (!self || self->fileQueue().isEmpty() || self->fileQueue().first().target != entry.target)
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
    startUpload(URLOperations::localPathBytes(entry.source), entry.target);
}

QString FileHandlerRemote::revisionPath(const QString &cachePath)
{
    const QFileInfo info(cachePath);
    return info.path() + QStringLiteral("/.REV/") + info.fileName();
}

bool FileHandlerRemote::uploadIsWriteBack() const
{
    return !fileQueue().isEmpty() && fileQueue().first().source == fileQueue().first().cache &&
           fileQueue().first().target == m_uploadTarget;
}

void FileHandlerRemote::uploadEnded(bool ok)
{
    // A failed or cancelled upload of a new name leaves nothing behind on the server.
    if (!ok && m_uploadIsNew)
        removeFailedUpload(m_uploadTarget);
    m_uploadIsNew = false;
    m_uploadReplaces = false;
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
    const auto next = [this] {
        fileQueue().removeFirst();
        const int total = std::max(totalFileCount(), 1);
        setHUDProgress(float(total - std::max(int(fileQueue().size()), 1)) / float(total));
        if (!fileQueue().isEmpty())
            processQueue();
        else
            queueUploadFinished();
    };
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
    statOnServer(entry.target, [self, source, localSize, next](bool, std::optional<qint64> size) {
        if (!self)
            return;
        if (size && *size == localSize) {
            if (::unlink(QFile::encodeName(source).constData()) != 0) {
                self->endRun();
                self->presentErrorAlert(localizedStringWithArgument("The file %@ could not be deleted.",
                                                                    QFileInfo(source).fileName()));
                return;
            }
        } else {
            ZLOG("Kept %s: the server's copy has another size", qUtf8Printable(source));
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
        if (::rmdir(QFile::encodeName(folder).constData()) != 0)
            kept.append(QFileInfo(folder).fileName());
    }
    m_movedLocalFolders.clear();
    deleteQueue().clear();
    m_loadMode = ShowFolder;
    setOverwriteAll(false);
    updateBrowsers();
    if (!kept.isEmpty())
        presentErrorAlert(localizedStringWithArgument("The file %@ could not be deleted.", kept.join(", ")));
}

// ---------------------------------------------------------------- on the server

void FileHandlerRemote::processServerEntry(const queueEntry &entry)
{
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
    if (shouldOverwriteAll() || shouldOverwrite()) {
        if (copy)
            startCopyOnServer(entry.source, entry.target);
        else
            startMoveOnServer(entry.source, entry.target);
        return;
    }
    if (shouldRename()) {
        transferOnServerUnderFreeName(entry, URLOperations::nextUniqueURL(entry.target), copy);
        return;
    }
    QPointer<FileHandlerRemote> self(this);
    statOnServer(entry.target, [self, entry](bool, std::optional<qint64> size) {
        if (!self || self->fileQueue().isEmpty() || self->fileQueue().first().target != entry.target)
            return;
        if (size.has_value()) {
            QList<QUrl> sources;
            for (const queueEntry &e : std::as_const(self->fileQueue()))
                sources.append(e.source);
            self->flushQueue();
            self->fileExistsForPaste(sources);
            return;
        }
        if (self->fileAction() == CopyAction)
            self->startCopyOnServer(entry.source, entry.target);
        else
            self->startMoveOnServer(entry.source, entry.target);
    });
}

void FileHandlerRemote::transferOnServerUnderFreeName(const queueEntry &entry, const QUrl &candidate,
                                                      bool copy)
{
    QPointer<FileHandlerRemote> self(this);
    statOnServer(candidate, [self, entry, candidate, copy](bool ok, std::optional<qint64> size) {
        if (!self || self->fileQueue().isEmpty() || self->fileQueue().first().source != entry.source ||
            self->fileQueue().first().target != entry.target)
            return;
        if (!ok && !size.has_value()) {
            // Not known to be free: nothing is put under it.
            const QString text = self->failedText(lastPathComponent(entry.source));
            self->endRun();
            self->presentErrorAlert(text);
            return;
        }
        if (size.has_value()) {
            self->transferOnServerUnderFreeName(entry, URLOperations::nextUniqueURL(candidate), copy);
            return;
        }
        queueEntry &first = self->fileQueue().first();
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
    if (!fileQueue().isEmpty()) {
        // The cache follows the server: a copied file's cache copy is copied along.
        const queueEntry entry = fileQueue().takeFirst();
        const QString from = cacheFilePath(entry.source), to = cacheFilePath(entry.target);
        if (!from.isEmpty() && !to.isEmpty() && QFileInfo::exists(from) && makeFoldersFor(to)) {
            if (fileAction() == CopyAction && copiesOnServer())
                LocalFileOperations::copyItemReplacing(QFile::encodeName(from), QFile::encodeName(to), {});
            else
                LocalFileOperations::moveItem(QFile::encodeName(from), QFile::encodeName(to), true, {});
        }
    }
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
        const bool folder = record ? record->isFolder : url.path().endsWith(u'/');
        const QUrl item = folder ? folderURL(url) : url;
        setTotalFileCount(totalFileCount() + 1);
        if (folder)
            m_queryEntries.append(item);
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
        if (!m_deletesSent.isEmpty())
            return;
        m_deleting = false;
        const bool recursive = m_loadMode == ExpandForDelete;
        m_loadMode = ShowFolder;
        setHUDProgress(1.0f);
        if (recursive && delegate())
            delegate()->sortFilesAndUpdateTable();
        hideHUD();
        return;
    }
    const int total = std::max(totalFileCount(), 1);
    setHUDProgress(float(total - int(deleteQueue().size())) / float(total));
    if (deletesAtOnce()) {
        const QStringList urls = std::exchange(deleteQueue(), {});
        m_deletesSent = urls;
        for (const QString &sent : urls) {
            // A delete that fails before it is sent ends the run; the rest stay unsent.
            if (!m_deleting)
                break;
            startDeleteOnServer(QUrl(sent, QUrl::StrictMode));
        }
        return;
    }
    const QUrl url(deleteQueue().takeLast(), QUrl::StrictMode);
    setHUDText(localizedStringWithArgument("Deleting %@...", lastPathComponent(url)));
    startDeleteOnServer(url);
}

void FileHandlerRemote::deleteEnded(const QUrl &url, bool ok, const QString &failure)
{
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
            const int total = std::max(totalFileCount(), 1);
            setHUDProgress(float(total - int(m_deletesSent.size())) / float(total));
            if (m_deletesSent.isEmpty())
                deleteNext();
            return;
        }
    } else if (!m_deleting) {
        // A moved source: its file, or (after the last file) one of its folders.
        m_sourceDeletesRunning = std::max(m_sourceDeletesRunning - 1, 0);
        if (!ok)
            ZLOG("The moved source %s stays on the server", qPrintable(url.toString(QUrl::RemovePassword)));
        if (fileQueue().isEmpty())
            startFolderDeletesWhenDone();
        return;
    }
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

QUrl FileHandlerRemote::asFolder(const QUrl &url)
{
    QUrl folder = url;
    const QString path = url.path(QUrl::FullyEncoded);
    folder.setPath(path.endsWith(u'/') ? path : path + u'/', QUrl::TolerantMode);
    return folder;
}

std::optional<QString> FileHandlerRemote::storePath(const QUrl &url)
{
    const QString encoded = url.path(QUrl::FullyEncoded);
    QStringList parts;
    const QStringList segments = encoded.split(u'/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &segment = segments[i];
        if (segment.isEmpty()) {
            // Only the leading and one trailing "/" may leave an empty segment.
            if (i == 0 || i == segments.size() - 1)
                continue;
            return std::nullopt;
        }
        const QByteArray bytes = QByteArray::fromPercentEncoding(segment.toLatin1());
        if (!isSafeFileName(bytes))
            return std::nullopt;
        parts.append(QString::fromUtf8(bytes));
    }
    return u'/' + parts.join(u'/');
}

QUrl FileHandlerRemote::urlForStorePath(const QString &scheme, const QString &path, bool isFolder)
{
    QUrl url(scheme + QStringLiteral("://"));
    QString full = path.startsWith(u'/') ? path : u'/' + path;
    if (isFolder && !full.endsWith(u'/'))
        full += u'/';
    url.setPath(full, QUrl::DecodedMode);
    return url;
}

QUrl FileHandlerRemote::withoutPassword(const QUrl &url)
{
    QUrl stripped = url;
    stripped.setPassword(QString());
    return stripped;
}

void FileHandlerRemote::viewDownloadEnded(const QUrl &url, const QString &path, bool ok,
                                          const QString &failure)
{
    const int mode = downloadMode();
    if (!ok) {
        hideHUD();
        flushQueue();
        presentErrorAlert(failure);
        return;
    }
    if (mode != ViewByMimeType && mode != ViewWithViewer)
        return;
    hideHUD();
    if (!delegate())
        return;
    if (mode == ViewByMimeType) {
        MimeTypes *types = MimeTypes::sharedInstance();
        const QString mime =
            types ? types->mimeTypeForExtension(QFileInfo(lastPathComponent(url)).suffix()) : QString();
        delegate()->viewFileAtURLWithMimeType(QUrl::fromLocalFile(path), mime);
    } else if (!viewerToUse().ViewerID.isEmpty()) {
        delegate()->viewFileAtURLWithViewer(QUrl::fromLocalFile(path), viewerToUse());
    }
}

void FileHandlerRemote::renameURLToURL(const QUrl &source, const QUrl &target)
{
    const QString name = lastPathComponent(source);
    const FileInfoPtr record = fileInfoForURL(source);
    const bool folder = record ? record->isFolder : source.path().endsWith(u'/');
    const QUrl from = folder ? asFolder(source) : source;
    const QUrl to = folder ? asFolder(target) : target;
    const auto refuse = [this, name] {
        presentErrorAlert(localizedStringWithArgument("The file %@ could not be moved.", name));
    };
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
        self->m_renameSource = from;
        self->startMoveOnServer(from, to);
    });
}

} // namespace zembo
