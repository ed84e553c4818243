#include "remote/FileHandlerRemote.h"
#include "remote/FileHandlerRemoteParts.h"

#include "core/helpers/URLOperations.h"
#include "core/local/LocalFileOperations.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/types/MimeTypes.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/UserPathWalk.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace RemoteStoreHelpers {

static QString withSlash(const QString &path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

QUrl folderURL(const QUrl &url)
{
    QUrl folder = url;
    folder.setPath(withSlash(url.path(QUrl::FullyEncoded)), QUrl::TolerantMode);
    return folder;
}

bool lstatPath(const QString &path, struct stat &status)
{
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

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

int openWalkedFolder(const QByteArray &path)
{
    // The top folder: no account but root may change it.
    if (path == "/")
        return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    UserPathWalk::Options options;
    options.followEntryLink = true;
    options.openEntry = O_RDONLY | O_DIRECTORY;
    UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(path), options);
    if (!walk.isValid()) {
        errno = walk.error();
        return -1;
    }
    if (walk.userControls() && !MobileUserScope::userMayWriteIn(walk.entryFd())) {
        errno = EACCES;
        return -1;
    }
    return walk.takeEntry().release();
}

QString namesShown(const QStringList &names)
{
    constexpr qsizetype shown = 10;
    QString text = names.mid(0, shown).join(QLatin1String(", "));
    if (names.size() > shown)
        text += u' ' + localizedStringWithArgument("(and %@ more)", QString::number(names.size() - shown));
    return text;
}

} // namespace RemoteStoreHelpers

using RemoteStoreHelpers::makeFolderAt;
using RemoteStoreHelpers::namesShown;

namespace {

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

// The folder at path, walked once (openWalkedFolder); when missing it is made beneath the
// nearest folder above it that exists, one level beneath the other and only inside folders of
// the mobile user, each given to that user.
int openOrMakeFolder(const QByteArray &path, int depth = 0)
{
    const int fd = RemoteStoreHelpers::openWalkedFolder(path);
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
// them); the folders above them are the user's choice of place, walked once (openWalkedFolder).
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
    const auto refused = [problem](const QByteArray &path) {
        ZLOG("Cache folder %s refused: a link, or not a folder of the user", path.constData());
        if (problem)
            *problem = localizedStringWithArgument(
                "The cache folder %@ cannot be used: it is a link or belongs to another user.",
                QFile::decodeName(path));
        return -1;
    };
    int fd = makeMissing ? openOrMakeFolder(holder) : RemoteStoreHelpers::openWalkedFolder(holder);
    // A holder the user may not make entries in (a link of the user's to a folder of root's
    // on the way) is refused like a program's folder of root's.
    if (fd < 0)
        return errno == EACCES ? refused((holder == "/" ? QByteArray() : holder) + '/' + program) : -1;
    // Root's folder is taken only inside one the user's: the program's folder of a holder
    // of the user, and the store's folder of a program's folder taken.
    bool rootsWillDo = ownerOf(fd) == user;
    QByteArray path = holder == "/" ? QByteArray() : holder;
    for (const QByteArray &level : {program, store}) {
        path += '/' + level;
        const auto refuse = [&] {
            ::close(fd);
            return refused(path);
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

void FileHandlerRemote::nextStep()
{
    if (m_uploadStep == m_step && m_uploadIsNew) {
        m_endedUploadStep = m_step;
        m_endedUploadTarget = m_uploadTarget;
    }
    m_uploadStep = 0;
    m_uploadIsNew = false;
    m_uploadReplaces = false;
    ++m_step;
}

void FileHandlerRemote::clearRunState()
{
    nextStep();
    m_keptSources.clear();
    m_queryEntries.clear();
    m_movedLocalFolders.clear();
    m_sourceFolders.clear();
    m_sourceDeletes.clear();
    m_leftOutNames.clear();
    m_leftOutSources.clear();
    m_partlyListedFolders.clear();
    m_keptOtherSize.clear();
    m_keptSizeUnknown.clear();
    m_deleting = false;
    m_loadMode = ShowFolder;
}

void FileHandlerRemote::endRun()
{
    // A run that ends failed still names what it left out and what the server kept; its
    // failure is said after this.
    reportLeftOut();
    const QString kept = keptSourcesText();
    flushQueue();
    // What the run started stops with it, as on Cancel; its answers are not heard any more.
    cancelFileLoad();
    clearRunState();
    hideHUD();
    if (!kept.isEmpty())
        presentErrorAlert(kept);
}

QString FileHandlerRemote::keptSourcesText() const
{
    if (m_keptSources.isEmpty())
        return QString();
    // In the order of the names: the deletes' answers come in any order.
    QStringList names = m_keptSources;
    names.sort(Qt::CaseInsensitive);
    return localizedStringWithArgument("The file %@ could not be deleted.", namesShown(names));
}

void FileHandlerRemote::hudGotCancelled(QPProgressHUD *hud)
{
    FileHandler::hudGotCancelled(hud);
    const bool deleting = m_deleting;
    const QString kept = keptSourcesText();
    clearRunState();
    if (deleting && delegate())
        delegate()->sortFilesAndUpdateTable();
    if (!kept.isEmpty())
        presentErrorAlert(kept);
}

void FileHandlerRemote::alertViewClickedButtonAtIndex(const AlertAnswer &alert, int buttonIndex)
{
    const bool cancelsRun = buttonIndex == 0 && alert.tag >= PasteExistsTag && alert.tag <= UploadExistsTag;
    FileHandler::alertViewClickedButtonAtIndex(alert, buttonIndex);
    if (cancelsRun)
        clearRunState();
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
    nextStep();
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

} // namespace zembo
