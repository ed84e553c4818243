// FileHandlerRemote: download entries, folder expansion for a transfer, placing downloaded files.

#include "remote/FileHandlerRemote.h"
#include "remote/FileHandlerRemoteParts.h"

#include "core/helpers/URLOperations.h"
#include "core/helpers/UniqueFilePath.h"
#include "core/local/LocalFileOperations.h"
#include "core/store/FileHandlerDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StringTable.h"

#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

using namespace RemoteStoreHelpers;

namespace {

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

// Gives the entry name of the open folder (a link itself, not what it names) to the mobile user.
void giveEntryToMobileUserAt(int folder, const QByteArray &name)
{
    const int fd = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    ProcessIdentity::current().giveToMobileUser(fd);
    ::close(fd);
}

// How a moved source's delete is known again when it ends: its URL without a password, encoded.
QString deleteKey(const QUrl &url)
{
    return FileHandlerRemote::withoutPassword(url).toString(QUrl::FullyEncoded);
}

QByteArray withoutTrailingSlashes(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// At most this many names left out of a run are named one by one; the rest are counted.
constexpr int kLeftOutNamesShown = 10;

} // namespace

int FileHandlerRemote::levelsBelow(const QByteArray &path, const QByteArray &base)
{
    const QByteArray inner = withoutTrailingSlashes(path);
    const QByteArray outer = withoutTrailingSlashes(base);
    const QByteArray prefix = outer.endsWith('/') ? outer : outer + '/';
    const QByteArray below = !outer.isEmpty() && inner.startsWith(prefix) ? inner.mid(prefix.size()) : inner;
    int levels = 0;
    for (const QByteArray &part : below.split('/'))
        levels += part.isEmpty() ? 0 : 1;
    return levels;
}

void FileHandlerRemote::refuseTooDeep(const QUrl &folder, bool deleting)
{
    ZLOG("Walk stopped at %s: more than %d folders deep", qPrintable(folder.toString(QUrl::RemovePassword)),
         MaxFolderDepth);
    endRun();
    if (deleting) {
        if (delegate())
            delegate()->sortFilesAndUpdateTable();
    } else {
        updateBrowsers();
    }
    presentErrorAlert(
        localizedStringWithArgument(
            "The folder %@ is nested more than %d levels deep: a folder on the server may contain itself.",
            lastPathComponent(folder))
            .replace(QLatin1String("%d"), QString::number(MaxFolderDepth)));
    if (deleting && delegate())
        delegate()->failedRemoveFile();
}

void FileHandlerRemote::processDownloadEntry(const queueEntry &entry)
{
    const FileInfoPtr metadata = entry.metadata ? entry.metadata : fileInfoForURL(entry.source);
    const QString name = lastPathComponent(entry.source);
    if (entry.source.path().endsWith(u'/')) {
        if (levelsBelow(URLOperations::localPathBytes(entry.target),
                        URLOperations::localPathBytes(targetDirectoryURL())) > MaxFolderDepth) {
            refuseTooDeep(entry.source, false);
            return;
        }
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
    if (metadata && !metadata->sizeUnknown && cached.exists() && !cached.isSymLink() &&
        quint64(cached.size()) == metadata->fileSize && metadata->modificationDate.isValid() &&
        cached.lastModified() == metadata->modificationDate) {
        // The cached copy is current: placed after this call returns, without a download.
        runAfter(0, this, [this, ticket = m_step] {
            if (ticket == m_step)
                processDownloadedFile();
        });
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
        if (!child.target.isValid()) {
            // Left out, and said when the run ends, as a pasted file of that name is.
            ZLOG("Member %s left out: its name cannot be used for a file",
                 qPrintable(record->fileURL.toString(QUrl::RemovePassword | QUrl::FullyEncoded)));
            m_leftOutNames.append(lastPathComponent(record->fileURL));
            m_leftOutSources.append(record->fileURL);
            continue;
        }
        child.source = record->isFolder ? folderURL(record->fileURL) : record->fileURL;
        const QString cache = cacheFilePath(record->fileURL);
        child.cache = cache.isEmpty() ? QUrl() : QUrl::fromLocalFile(cache);
        if (!record->isFolder)
            child.metadata = record;
        setTotalFileCount(totalFileCount() + 1);
        fileQueue().insert(1, child);
    }
}

void FileHandlerRemote::expansionLeftMembersOut(const QUrl &folder)
{
    if (m_loadMode != ExpandForTransfer || fileAction() != MoveAction || fileQueue().isEmpty())
        return;
    ZLOG("The listing of %s left members out: the folder stays on the server",
         qPrintable(folder.toString(QUrl::RemovePassword | QUrl::FullyEncoded)));
    const QUrl listed = folderURL(folder);
    if (!m_partlyListedFolders.contains(listed))
        m_partlyListedFolders.append(listed);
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
            if (levelsBelow(next.path(QUrl::FullyEncoded).toUtf8(),
                            directoryURL().path(QUrl::FullyEncoded).toUtf8()) > MaxFolderDepth) {
                refuseTooDeep(next, true);
                return;
            }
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
    // The folder itself is placed on this side like a file, so that an empty one arrives too
    // and something else at its name is asked about.
    if (fileQueue().first().target.isLocalFile()) {
        processDownloadedFile();
        return;
    }
    fileQueue().removeFirst();
    setTotalFileCount(std::max(totalFileCount() - 1, 0));
    afterEntry();
}

void FileHandlerRemote::downloadEnded(QueueTicket ticket, bool ok)
{
    if (downloadMode() != ContinueQueue)
        return;
    if (ticket != m_step) {
        // Its run has ended or gone on: the copy stays in the cache, and no entry takes it.
        ZLOG("A download of an earlier step %s", ok ? "ended" : "failed");
        return;
    }
    if (!ok) {
        const QString name =
            fileQueue().isEmpty() ? QString() : lastPathComponent(fileQueue().first().source);
        endRun();
        updateBrowsers();
        presentErrorAlert(downloadFailedText(name));
        return;
    }
    processDownloadedFile();
}

void FileHandlerRemote::processDownloadedFile()
{
    if (fileQueue().isEmpty())
        return;
    const queueEntry entry = fileQueue().first();
    // A folder's entry comes here once its listing has ended: the folder is made.
    const bool folderEntry = entry.source.path().endsWith(u'/');
    const QString cache = folderEntry ? QString() : URLOperations::localPath(entry.cache);
    // The target as the bytes its URL holds: a server's name that is not UTF-8 keeps them.
    QByteArray target = URLOperations::localPathBytes(entry.target);
    while (target.size() > 1 && target.endsWith('/'))
        target.chop(1);
    const QString name = lastPathComponent(entry.target);
    QByteArray targetFolder = URLOperations::localPathBytes(targetDirectoryURL());
    while (targetFolder.size() > 1 && targetFolder.endsWith('/'))
        targetFolder.chop(1);
    const auto fail = [this, &name] {
        endRun();
        presentErrorAlert(failedText(name));
    };
    if ((!folderEntry && cache.isEmpty()) || target.isEmpty() ||
        (!targetFolder.isEmpty() && !staysUnder(target, targetFolder))) {
        fail();
        return;
    }
    // Every folder below the paste's folder is opened beneath the one above it, no link
    // followed; what stands in a folder's way is asked about like a file.
    const QByteArray base =
        targetFolder.isEmpty() ? LocalFileOperations::splitPath(target).first : targetFolder;
    int folder = -1;
    QByteArray leaf;
    switch (openPlacementFolder(base, target, &folder, &leaf)) {
    case Placement::Asked:
        return;
    case Placement::Failed:
        fail();
        return;
    case Placement::Ready:
        break;
    }
    if (folderEntry) {
        int made = -1;
        for (;;) {
            struct stat existing
            {
            };
            if (::fstatat(folder, leaf.constData(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
                made = errno == ENOENT ? makeFolderAt(folder, leaf) : -1;
                break;
            }
            if (S_ISDIR(existing.st_mode)) {
                made = ::openat(folder, leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                break;
            }
            const QByteArray inTheWay = target;
            const Placement answer = settleFolderClash(folder, inTheWay, target);
            if (answer == Placement::Asked) {
                ::close(folder);
                return;
            }
            if (answer == Placement::Failed)
                break;
            leaf = LocalFileOperations::splitPath(target).second;
        }
        ::close(folder);
        if (made < 0) {
            fail();
            return;
        }
        ::close(made);
        fileQueue().removeFirst();
        setTotalFileCount(std::max(totalFileCount() - 1, 0));
        afterEntry();
        return;
    }
    struct stat existing
    {
    };
    const bool exists = ::fstatat(folder, leaf.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !shouldOverwriteAll() && !shouldOverwrite() && !shouldRename()) {
        ::close(folder);
        downloadedFileExistsForPaste(name);
        return;
    }
    bool replace = false;
    if (exists) {
        if (shouldOverwriteAll() || shouldOverwrite()) {
            replace = true;
            setOverwrite(false);
        } else {
            leaf = freeNameAt(folder, leaf);
            setRename(false);
        }
    }
    // A folder is never replaced by a file.
    if (replace && S_ISDIR(existing.st_mode)) {
        ::close(folder);
        fail();
        return;
    }
    // The cache copy, reached beneath the cache folder without following a link.
    const QByteArray cacheName = QFile::encodeName(QFileInfo(cache).fileName());
    const int cacheFolder = openFolderFor(cache, cacheRoot(), true);
    const int copy = cacheFolder < 0 ? -1
                                     : ::openat(cacheFolder, cacheName.constData(),
                                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat cached
    {
    };
    if (copy < 0 || ::fstat(copy, &cached) != 0 || !S_ISREG(cached.st_mode)) {
        if (copy >= 0)
            ::close(copy);
        if (cacheFolder >= 0)
            ::close(cacheFolder);
        ::close(folder);
        fail();
        return;
    }
    ::fchmod(copy, 0644);
    ProcessIdentity::current().giveToMobileUser(copy);
    ::close(copy);
    QString error;
    LocalFileOperations::Result result = LocalFileOperations::Result::Failed;
    if (fileAction() == CopyAction)
        result = LocalFileOperations::copyItemAt(cacheFolder, cacheName, folder, leaf, replace, {}, &error);
    else if (fileAction() == MoveAction)
        result = LocalFileOperations::moveItemAt(cacheFolder, cacheName, folder, leaf, replace, {}, &error);
    ::close(cacheFolder);
    if (result != LocalFileOperations::Result::Done) {
        ZLOG("Placing %s failed: %s", target.constData(), qUtf8Printable(error));
        ::close(folder);
        fail();
        return;
    }
    const QDateTime listed = entry.metadata ? entry.metadata->modificationDate : QDateTime();
    if (listed.isValid()) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {listed.toSecsSinceEpoch(), 0}};
        ::utimensat(folder, leaf.constData(), times, AT_SYMLINK_NOFOLLOW);
    }
    giveEntryToMobileUserAt(folder, leaf);
    ::close(folder);
    if (fileAction() == MoveAction) {
        m_sourceDeletes.append(deleteKey(entry.source));
        const QueueTicket step = m_step;
        startDeleteOnServer(entry.source);
        // A delete refused at once has stopped the run already.
        if (step != m_step)
            return;
    }
    fileQueue().removeFirst();
    const int total = std::max(totalFileCount(), 1);
    setHUDProgress(float(total - int(fileQueue().size())) / float(total));
    afterEntry();
}

QByteArray FileHandlerRemote::freeNameAt(int folder, const QByteArray &name)
{
    QByteArray candidate = name;
    struct stat status
    {
    };
    while (::fstatat(folder, candidate.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        candidate = UniqueFilePath::nextUniqueNameBytes(candidate);
    return candidate;
}

FileHandlerRemote::Placement FileHandlerRemote::openPlacementFolder(const QByteArray &base,
                                                                    QByteArray &target, int *folderFd,
                                                                    QByteArray *leaf)
{
    // The paste's folder is the one the user chose, walked once.
    int fd = openWalkedFolder(base);
    if (fd < 0)
        return Placement::Failed;
    const qsizetype start = base == "/" ? 1 : base.size() + 1;
    QByteArray reached = base == "/" ? QByteArray() : base;
    for (;;) {
        const QList<QByteArray> parts = target.mid(start).split('/');
        const qsizetype done = reached.size() < start ? 0 : reached.mid(start).split('/').size();
        if (done >= parts.size() - 1) {
            *leaf = parts.last();
            *folderFd = fd;
            return Placement::Ready;
        }
        const QByteArray part = parts.at(done);
        struct stat status
        {
        };
        int next = -1;
        if (::fstatat(fd, part.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            next = errno == ENOENT ? makeFolderAt(fd, part) : -1;
        } else if (S_ISDIR(status.st_mode)) {
            next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } else {
            // A link or a file where a folder goes: a clash like any other.
            const Placement answer = settleFolderClash(fd, reached + '/' + part, target);
            if (answer != Placement::Ready) {
                ::close(fd);
                return answer;
            }
            continue;
        }
        ::close(fd);
        if (next < 0)
            return Placement::Failed;
        fd = next;
        reached += '/' + part;
    }
}

FileHandlerRemote::Placement FileHandlerRemote::settleFolderClash(int folder, const QByteArray &inTheWay,
                                                                  QByteArray &target)
{
    const auto [parent, name] = LocalFileOperations::splitPath(inTheWay);
    if (!shouldOverwriteAll() && !shouldOverwrite() && !shouldRename()) {
        downloadedFileExistsForPaste(lastPathComponent(URLOperations::fileURLWithPathBytes(inTheWay)));
        return Placement::Asked;
    }
    if (shouldOverwriteAll() || shouldOverwrite()) {
        // The entry itself goes (a link, never what it names); the folder is made in its place.
        setOverwrite(false);
        return LocalFileOperations::removeItemAt(folder, name) ? Placement::Ready : Placement::Failed;
    }
    // Rename: the folder is made under the next free name, and everything of this paste that
    // goes into it follows.
    setRename(false);
    const QByteArray free = freeNameAt(folder, name);
    const int made = makeFolderAt(folder, free);
    if (made < 0)
        return Placement::Failed;
    ::close(made);
    const QByteArray renamed = (parent == "/" ? QByteArray() : parent) + '/' + free;
    for (queueEntry &queued : fileQueue()) {
        const QByteArray path = URLOperations::localPathBytes(queued.target);
        if (queued.target.isLocalFile() && (path == inTheWay || path.startsWith(inTheWay + '/')))
            queued.target = URLOperations::fileURLWithPathBytes(renamed + path.mid(inTheWay.size()));
    }
    target = renamed + target.mid(inTheWay.size());
    return Placement::Ready;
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
    // A moved folder that holds a member left out stays on the server with it, and so does
    // every folder above it; so does a folder whose listing left members out.
    m_sourceFolders.removeIf([this](const QUrl &folder) {
        const QString inside = asFolder(folder).path(QUrl::FullyEncoded);
        const auto holds = [&](const QUrl &left) { return left.path(QUrl::FullyEncoded).startsWith(inside); };
        return std::any_of(m_leftOutSources.cbegin(), m_leftOutSources.cend(), holds) ||
               std::any_of(m_partlyListedFolders.cbegin(), m_partlyListedFolders.cend(), holds);
    });
    startFolderDeletesWhenDone();
}

void FileHandlerRemote::startFolderDeletesWhenDone()
{
    if (!m_sourceDeletes.isEmpty())
        return;
    if (m_sourceFolders.isEmpty()) {
        updateBrowsers();
        reportLeftOut();
        return;
    }
    // Deepest first: the last of the folders sorted by path.
    std::sort(m_sourceFolders.begin(), m_sourceFolders.end(), [](const QUrl &a, const QUrl &b) {
        return QString::compare(a.path(), b.path(), Qt::CaseInsensitive) < 0;
    });
    const QUrl folder = m_sourceFolders.takeLast();
    m_sourceDeletes.append(deleteKey(folder));
    startDeleteOnServer(folder);
}

void FileHandlerRemote::sourceDeleteEnded(const QUrl &url, bool ok)
{
    // A server may name a member of a folder that could not be deleted instead of the folder.
    const QString key = deleteKey(url);
    const qsizetype sent =
        std::find_if(m_sourceDeletes.cbegin(), m_sourceDeletes.cend(),
                     [&](const QString &s) { return s == key || (s.endsWith(u'/') && key.startsWith(s)); }) -
        m_sourceDeletes.cbegin();
    if (sent >= m_sourceDeletes.size()) {
        // Sent by a run that has ended meanwhile.
        ZLOG("The moved source %s of an earlier run %s", qPrintable(url.toString(QUrl::RemovePassword)),
             ok ? "was deleted" : "stays on the server");
        return;
    }
    m_sourceDeletes.removeAt(sent);
    if (!ok) {
        // The source stays where it was: the move failed for it, and the run stops with it. Its
        // folders stay too; no further entry is worked on.
        ZLOG("The moved source %s stays on the server", qPrintable(url.toString(QUrl::RemovePassword)));
        m_keptSources.append(lastPathComponent(url));
        m_sourceFolders.clear();
        flushQueue();
        nextStep();
    }
    if (!m_keptSources.isEmpty()) {
        // The run ends once every delete it sent has answered, naming every source kept.
        if (m_sourceDeletes.isEmpty()) {
            endRun();
            updateBrowsers();
        }
        return;
    }
    if (fileQueue().isEmpty())
        startFolderDeletesWhenDone();
}

void FileHandlerRemote::reportLeftOut()
{
    if (m_leftOutNames.isEmpty() && m_partlyListedFolders.isEmpty())
        return;
    QStringList lines;
    for (const QString &name : m_leftOutNames.mid(0, kLeftOutNamesShown))
        lines << localizedStringWithArgument("The name %@ cannot be used for a file.", name);
    if (m_leftOutNames.size() > kLeftOutNamesShown)
        lines << localizedStringWithArgument("%@ more names cannot be used for files.",
                                             QString::number(m_leftOutNames.size() - kLeftOutNamesShown));
    if (!m_partlyListedFolders.isEmpty()) {
        QStringList names;
        for (const QUrl &folder : m_partlyListedFolders.mid(0, kLeftOutNamesShown))
            names << lastPathComponent(folder);
        QString shown = names.join(QLatin1String(", "));
        if (m_partlyListedFolders.size() > kLeftOutNamesShown)
            shown += u' ' +
                     localizedStringWithArgument(
                         "(and %@ more)", QString::number(m_partlyListedFolders.size() - kLeftOutNamesShown));
        lines << localizedStringWithArgument(
            "The folder %@ was not deleted: the server did not list all of its contents.", shown);
    }
    m_leftOutNames.clear();
    m_leftOutSources.clear();
    m_partlyListedFolders.clear();
    presentErrorAlert(lines.join(u'\n'));
}

void FileHandlerRemote::downloadedFileExistsForPaste(const QString &name)
{
    presentNameClashAlert(DownloadExistsTag, name);
}

} // namespace zembo
