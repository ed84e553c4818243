#include "remote/FileHandlerRemote.h"
#include "remote/CacheFileWriter.h"

#include "core/helpers/URLOperations.h"
#include "core/helpers/UniqueFilePath.h"
#include "core/local/LocalFileOperations.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/types/MimeTypes.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/StringTable.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <dirent.h>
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

// Gives the entry name of the open folder (a link itself, not what it names) to the mobile user.
void giveEntryToMobileUserAt(int folder, const QByteArray &name)
{
    const int fd = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    ProcessIdentity::current().giveToMobileUser(fd);
    ::close(fd);
}

// A new folder name in the open folder, given to the mobile user, opened; -1 when it cannot
// be made or opened (something put there meanwhile is not followed).
int makeFolderAt(int folder, const QByteArray &name)
{
    const bool made = ::mkdirat(folder, name.constData(), 0755) == 0;
    if (!made && errno != EEXIST)
        return -1;
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made && fd >= 0)
        ProcessIdentity::current().giveToMobileUser(fd);
    return fd;
}

uid_t mobileUid()
{
    return ProcessIdentity::current().mobileUser().uid;
}

uid_t ownerOf(int fd)
{
    struct stat status
    {
    };
    return ::fstat(fd, &status) == 0 ? status.st_uid : uid_t(-1);
}

// The folder at path, opened as it stands; when missing it is made beneath the nearest folder
// above it that exists, one level beneath the other and only inside folders of the mobile
// user, each given to that user.
int openOrMakeFolder(const QByteArray &path, int depth = 0)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || depth > 64)
        return fd;
    const auto [parent, name] = LocalFileOperations::splitPath(path);
    if (!FileHandler::isSafeFileName(name) || parent == path)
        return -1;
    const int above = openOrMakeFolder(parent, depth + 1);
    if (above < 0)
        return -1;
    const int made = ownerOf(above) == mobileUid() ? makeFolderAt(above, name) : -1;
    ::close(above);
    return made;
}

// Marks a store's cache root whose names are all escaped the way cacheNameForNameBytes does it
// now; see forgetOlderCacheNames.
constexpr char kCacheNamesMark[] = ".zembo-cache-names-2";

void markCacheNames(int root)
{
    const int fd =
        ::openat(root, kCacheNamesMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ProcessIdentity::current().giveToMobileUser(fd);
    ::close(fd);
}

// Opens a store's cache root (".../zembo/FTP") for work beneath it. The last two levels, the
// program's cache folder and the store's folder in it, must be real folders of the mobile
// user, not links (root's will do inside a folder of the user, as a run as root may have left
// them); the folders above them are the user's choice of place and are opened as they stand.
// Missing levels are made one beneath the other, only inside folders of the user, and given
// to the user. -1 when the root cannot be used: with *problem set (the message to show) when
// it is refused for being a link or another's.
int openCacheRoot(const QByteArray &root, bool makeMissing, QString *problem)
{
    const auto [top, store] = LocalFileOperations::splitPath(root);
    const auto [holder, program] = LocalFileOperations::splitPath(top);
    if (!root.startsWith('/') || !FileHandler::isSafeFileName(store) || !FileHandler::isSafeFileName(program))
        return -1;
    const uid_t user = mobileUid();
    int fd = makeMissing ? openOrMakeFolder(holder)
                         : ::open(holder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Root's folder is taken only inside one the user's: the program's folder of a holder
    // of the user, and the store's folder of a program's folder taken.
    bool rootsWillDo = ownerOf(fd) == user;
    QByteArray path = holder == "/" ? QByteArray() : holder;
    for (const QByteArray &level : {program, store}) {
        path += '/' + level;
        const auto refuse = [&] {
            ZLOG("Cache folder %s refused: a link, or not a folder of the user", path.constData());
            if (problem)
                *problem = localizedStringWithArgument(
                    "The cache folder %@ cannot be used: it is a link or belongs to another user.",
                    QFile::decodeName(path));
            ::close(fd);
            return -1;
        };
        struct stat status
        {
        };
        int next = -1;
        if (::fstatat(fd, level.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Made only where the user's own folders are, never where a link above led.
            if (errno == ENOENT && !rootsWillDo)
                return refuse();
            if (errno == ENOENT && makeMissing)
                next = makeFolderAt(fd, level);
            if (next >= 0 && level == store)
                markCacheNames(next);
        } else {
            next = ::openat(fd, level.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened
            {
            };
            if (next < 0 || ::fstat(next, &opened) != 0 || opened.st_dev != status.st_dev ||
                opened.st_ino != status.st_ino ||
                (opened.st_uid != user && !(opened.st_uid == 0 && rootsWillDo))) {
                if (next >= 0)
                    ::close(next);
                return refuse();
            }
        }
        ::close(fd);
        fd = next;
        if (fd < 0)
            return -1;
        rootsWillDo = true;
    }
    return fd;
}

// Removes every entry whose name holds a "%" below the open folder (links not followed).
void removeEscapedNames(int folder, int depth)
{
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR *listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!listing) {
        if (copy >= 0)
            ::close(copy);
        return;
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(listing);
    for (const QByteArray &name : std::as_const(names)) {
        if (name.contains('%')) {
            LocalFileOperations::removeItemAt(folder, name);
            continue;
        }
        const int inner =
            depth < 256 ? ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                        : -1;
        if (inner >= 0) {
            removeEscapedNames(inner, depth + 1);
            ::close(inner);
        }
    }
}

} // namespace

FileHandlerRemote::FileHandlerRemote(const QUrl &url, QObject *parent) : FileHandler(url, parent) {}

bool FileHandlerRemote::makeFoldersFor(const QString &path)
{
    const int folder = openOrMakeFolder(QFile::encodeName(QFileInfo(path).absolutePath()));
    if (folder < 0)
        return false;
    ::close(folder);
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
    if (base.isEmpty() || (parent != base && !parent.startsWith(base + '/')))
        return makeMissing ? openOrMakeFolder(parent) : -1;
    int fd = openCacheRoot(base, makeMissing, nullptr);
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
    QString decoded = utf8(bytes);
    const bool isUtf8 = !utf8.hasError();
    if (isUtf8 && !bytes.contains('%') && !bytes.contains('/') && !bytes.contains('\0'))
        return decoded;
    // "%", "/" and NUL are always "%XX", and a name that is not UTF-8 has every byte above 0x7F
    // as "%XX" too (built from the bytes, not from the ISO 8859-1 display text, which the UTF-8
    // name of the same spelling shares). Reading each "%XX" back as its byte and the rest as
    // UTF-8 gives the name's bytes again, so no two names share a cache name, and a server's
    // name holding "/" stays one name inside the cache folder.
    if (isUtf8)
        return decoded.replace(u'%', QStringLiteral("%25"))
            .replace(u'/', QStringLiteral("%2F"))
            .replace(QChar(u'\0'), QStringLiteral("%00"));
    QString name;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x7F || c == '%' || c == '/' || c == '\0')
            name += QLatin1Char('%') + QString::number(byte, 16).rightJustified(2, u'0').toUpper();
        else
            name += QLatin1Char(c);
    }
    return name;
}

void FileHandlerRemote::forgetOlderCacheNames(const QString &root)
{
    const int fd = openCacheRoot(QFile::encodeName(QDir::cleanPath(root)), false, nullptr);
    if (fd < 0)
        return;
    struct stat mark
    {
    };
    if (::fstatat(fd, kCacheNamesMark, &mark, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        ZLOG("Removing cache copies named before \"%%\" was escaped in %s", qUtf8Printable(root));
        removeEscapedNames(fd, 0);
        markCacheNames(fd);
    }
    ::close(fd);
}

QString FileHandlerRemote::cacheRootProblem() const
{
    QString problem;
    const int fd = openCacheRoot(QFile::encodeName(QDir::cleanPath(cacheRoot())), false, &problem);
    if (fd >= 0)
        ::close(fd);
    return problem;
}

QString FileHandlerRemote::downloadFailedText(const QString &name) const
{
    const QString problem = cacheRootProblem();
    return problem.isEmpty() ? localizedStringWithArgument("Download of file %@ failed.", name) : problem;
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
    if (metadata && !metadata->sizeUnknown && cached.exists() && !cached.isSymLink() &&
        quint64(cached.size()) == metadata->fileSize && metadata->modificationDate.isValid() &&
        cached.lastModified() == metadata->modificationDate) {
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

void FileHandlerRemote::downloadEnded(bool ok)
{
    if (downloadMode() != ContinueQueue)
        return;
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
        ++m_sourceDeletesRunning;
        startDeleteOnServer(entry.source);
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
    // The paste's folder is the one the user chose, reached as it stands.
    int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    if (entry.source == entry.cache && checksVersionBeforeWriteBack()) {
        // An edited cache copy goes back over the file it was downloaded from while the server
        // still holds that file; a file changed there since is asked about.
        const ServerVersion kept = keptVersion(source);
        if (kept.isKnown()) {
            QPointer<FileHandlerRemote> self(this);
            versionOnServer(entry.target, [self, entry, kept](bool ok, std::optional<ServerVersion> now) {
                if (!self || self->fileQueue().isEmpty() || self->fileQueue().first().target != entry.target)
                    return;
                if (!ok) {
                    self->endRun();
                    self->presentErrorAlert(localizedStringWithArgument("Upload of file %@ failed.",
                                                                        lastPathComponent(entry.target)));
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

// ---------------------------------------------------------------- versions of cache copies

namespace {

QByteArray withoutWeakMark(const QByteArray &tag)
{
    return tag.startsWith("W/") ? tag.mid(2) : tag;
}

} // namespace

bool FileHandlerRemote::ServerVersion::sameAs(const ServerVersion &other) const
{
    if (!isKnown() || !other.isKnown())
        return false;
    if (!entityTag.isEmpty() && !other.entityTag.isEmpty())
        return withoutWeakMark(entityTag) == withoutWeakMark(other.entityTag);
    return size && other.size && modificationTime && other.modificationTime && *size == *other.size &&
           *modificationTime == *other.modificationTime;
}

QByteArray FileHandlerRemote::ServerVersion::toText() const
{
    QByteArray text;
    if (!entityTag.isEmpty())
        text += "etag " + entityTag + "\n";
    if (size)
        text += "size " + QByteArray::number(*size) + "\n";
    if (modificationTime)
        text += "date " + QByteArray::number(*modificationTime) + "\n";
    return text;
}

FileHandlerRemote::ServerVersion FileHandlerRemote::ServerVersion::fromText(const QByteArray &text)
{
    ServerVersion version;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue;
        const QByteArray key = line.left(space), value = line.mid(space + 1).trimmed();
        bool ok = false;
        if (key == "etag" && !value.isEmpty()) {
            version.entityTag = value;
        } else if (key == "size") {
            const qint64 n = value.toLongLong(&ok);
            if (ok && n >= 0)
                version.size = n;
        } else if (key == "date") {
            const qint64 n = value.toLongLong(&ok);
            if (ok)
                version.modificationTime = n;
        }
    }
    return version;
}

FileHandlerRemote::ServerVersion FileHandlerRemote::ServerVersion::ofRecord(const FileInfoPtr &record)
{
    ServerVersion version;
    if (!record || record->isFolder || record->sizeUnknown || !record->modificationDate.isValid())
        return version;
    version.size = qint64(record->fileSize);
    version.modificationTime = record->modificationDate.toSecsSinceEpoch();
    return version;
}

FileHandlerRemote::ServerVersion FileHandlerRemote::keptVersion(const QString &cachePath)
{
    if (cachePath.isEmpty())
        return {};
    // Read through no link: the kept file is a regular file of the cache.
    const QByteArray path = QFile::encodeName(revisionPath(cachePath));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? ServerVersion::fromText(QByteArray(buffer, qsizetype(n))) : ServerVersion{};
}

void FileHandlerRemote::keepVersion(const QString &cachePath, const QString &root,
                                    const ServerVersion &version)
{
    if (cachePath.isEmpty())
        return;
    const QString kept = revisionPath(cachePath);
    if (version.isKnown()) {
        if (!CacheFileWriter::write(kept, root, version.toText()))
            ZLOG("The version of %s could not be kept", qUtf8Printable(QFileInfo(cachePath).fileName()));
        return;
    }
    const int folder = openFolderFor(kept, root, false);
    if (folder < 0)
        return;
    ::unlinkat(folder, QFile::encodeName(QFileInfo(kept).fileName()).constData(), 0);
    ::close(folder);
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
    const auto next = [this, writeBack] {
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
    statOnServer(entry.target, [self, source, localSize, next](bool, std::optional<qint64> size) {
        if (!self)
            return;
        if (size && *size == localSize) {
            QByteArray name;
            const SafeFolder folder = SafeFolder::openParentOf(QFile::encodeName(source), &name);
            if (!folder.isValid() || !folder.removeFile(name)) {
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

void FileHandlerRemote::keepWrittenBackVersion(const queueEntry &entry, std::function<void()> next)
{
    QPointer<FileHandlerRemote> self(this);
    versionOnServer(entry.target, [self, entry, next = std::move(next)](bool,
                                                                        std::optional<ServerVersion> now) {
        if (!self)
            return;
        const QString cache = URLOperations::localPath(entry.cache);
        const ServerVersion version = now.value_or(ServerVersion{});
        self->keepVersion(cache, self->cacheRoot(), version);
        if (version.modificationTime) {
            // The copy now is the server's file: a later tap on its row opens it without a download.
            const int folder = openFolderFor(cache, self->cacheRoot(), false);
            if (folder >= 0) {
                struct timespec times[2] = {{0, UTIME_OMIT}, {*version.modificationTime, 0}};
                ::utimensat(folder, QFile::encodeName(QFileInfo(cache).fileName()).constData(), times,
                            AT_SYMLINK_NOFOLLOW);
                ::close(folder);
            }
        }
        if (const FileInfoPtr record = self->fileInfoForURL(entry.target); record && !record->isFolder) {
            struct stat status
            {
            };
            if (version.size)
                record->fileSize = quint64(*version.size);
            else if (lstatPath(cache, status))
                record->fileSize = quint64(status.st_size);
            record->sizeUnknown = false;
            record->modificationDate = version.modificationTime
                                           ? QDateTime::fromSecsSinceEpoch(*version.modificationTime, Qt::UTC)
                                           : QDateTime::currentDateTimeUtc();
        }
        // Cancel ended the run meanwhile: nothing more follows.
        if (self->fileQueue().isEmpty() || self->fileQueue().first().target != entry.target)
            return;
        next();
    });
}

void FileHandlerRemote::writeBackFinished()
{
    // A paste that ran with the write-back ends as a paste does.
    if (!m_movedLocalFolders.isEmpty() || !deleteQueue().isEmpty()) {
        queueUploadFinished();
        return;
    }
    m_loadMode = ShowFolder;
    setOverwriteAll(false);
    hideHUD();
    if (delegate())
        delegate()->deselectAllAndUpdateBrowser();
}

void FileHandlerRemote::writeBackChangedOnServer(const QString &name)
{
    hideHUD();
    AlertRequest alert;
    alert.tag = UploadExistsTag;
    alert.message = localizedStringWithArgument(
        "The file %@ was changed on the server since it was opened. Do you want to rename or overwrite it?",
        name);
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles << localizedString("Rename") << localizedString("Overwrite")
                            << localizedString("Overwrite all");
    presentAlert(alert);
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
        QByteArray name;
        const SafeFolder parent = SafeFolder::openParentOf(QFile::encodeName(folder), &name);
        if (!parent.isValid() || !parent.removeFolder(name))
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

void FileHandlerRemote::moveCacheCopy(const QString &from, const QString &to, bool copy)
{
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
    const int target = ::fstatat(source, fromName.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                           ? openFolderFor(to, cacheRoot(), true)
                           : -1;
    if (target >= 0) {
        if (copy)
            LocalFileOperations::copyItemAt(source, fromName, target, toName, true, {});
        else
            LocalFileOperations::moveItemAt(source, fromName, target, toName, true, {});
        ::close(target);
    }
    ::close(source);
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
        moveCacheCopy(cacheFilePath(entry.source), cacheFilePath(entry.target),
                      fileAction() == CopyAction && copiesOnServer());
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
        const QString problem = cacheRootProblem();
        presentErrorAlert(problem.isEmpty() ? failure : problem);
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
