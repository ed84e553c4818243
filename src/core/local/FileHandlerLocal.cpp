// FileHandlerLocal: construction, workers, records, creation of files, folders and links,
// and the status line.
#include "local/FileHandlerLocal.h"

#include "core/helpers/FileStat.h"
#include "core/helpers/NumberTypes.h"
#include "core/helpers/URLOperations.h"
#include "core/helpers/Utilities.h"
#include "local/LocalFileOperations.h"
#include "local/LocalWorkers.h"
#include "platform/foundation/FileNameText.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/UserPathWalk.h"
#include "store/FileHandlerDelegate.h"
#include "store/FileHandlerRegistry.h"
#include "store/StoreServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zembo {

namespace {

std::atomic<qint32> g_searchStep{0};

} // namespace

QImage &FileHandlerLocal::busyImage()
{
    // Created on first use and shared by all handlers; the reference lets the constructor fill it
    // in.
    static QImage image;
    return image;
}

FileHandlerLocal::FileHandlerLocal(const QUrl &url, QObject *parent) : FileHandler(url, parent)
{
    const auto &services = StoreServices::shared();
    // The image service is optional; without it the shared image stays as it is.
    if (services.imageNamed)
        busyImage() = services.imageNamed(QStringLiteral("BusySearching"));
    g_searchStep = 0;
}

FileHandlerLocal::~FileHandlerLocal()
{
    // Told to stop, not waited for: a listing or search stops at its next entry, a paste at
    // its next block, a delete after the entry it is on. Their reports find the store gone.
    m_stopping = true;
    m_pasteCancelled = true;
    searchCancelled = true;
    if (m_listingStop)
        *m_listingStop = true;
}

void FileHandlerLocal::registerForFileURLs()
{
    FileHandlerRegistry::registerScheme(QStringLiteral("file"),
                                        [](const QUrl &url) -> std::unique_ptr<FileHandler> {
                                            // A factory is registered, not an instance: each call
                                            // builds a new handler that belongs to whoever
                                            // receives the pointer.
                                            return std::make_unique<FileHandlerLocal>(url);
                                        });
}

void FileHandlerLocal::startWorker(std::function<void()> work)
{
    // Flags of finished workers are dropped here, which keeps the list from growing with each job.
    // The list is used without a lock, so this method and hasRunningWork must not run at the same
    // time on different threads.
    std::erase_if(m_workers, [](const auto &finished) { return finished->load(); });
    // The flag is shared between this handler and the worker, so either may go away first. It is
    // listed before the start, so hasRunningWork counts the job from the beginning.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back(finished);
    LocalWorkers::start(std::move(work), std::move(finished));
}

bool FileHandlerLocal::hasRunningWork() const
{
    return std::any_of(m_workers.begin(), m_workers.end(),
                       [](const auto &finished) { return !finished->load(); });
}

// ---------------------------------------------------------------- records

namespace {

// The fields every local record has, from the entry's own status (links not followed);
// null when the URL names no local entry.
FileInfoPtr localInfoForURL(const QUrl &url, bool isFolder)
{
    if (!url.isValid() || !url.isLocalFile())
        return nullptr;
    const QByteArray path = URLOperations::localPathBytes(url);
    const auto st = FileStat::lstat(path);
    if (!st)
        return nullptr;
    auto info = std::make_shared<fileInfo>();
    // The texts pass through FileNameText for display, whereas fileURL is built from the raw bytes
    // and still leads to the entry when its name is not UTF-8.
    info->fileName = FileNameText::shown(LocalFileOperations::splitPath(path).second);
    info->displayName = info->fileName;
    info->filePath = FileNameText::shown(path);
    info->fileURL = URLOperations::fileURLWithPathBytes(path);
    // A folder record has no size and no date.
    if (!isFolder) {
        // The record exists at this point, so the fallback values do not come into play.
        info->fileSize = Utilities::fileSizeFromFileStat(&*st).value_or(0);
        info->modificationDate = Utilities::dateFromFileStat(&*st).value_or(QDateTime());
    }
    // Taken from the caller and not compared with the mode in the status, so callers must already
    // know which kind of entry the URL names.
    info->isFolder = isFolder;
    return info;
}

} // namespace

FileInfoPtr FileHandlerLocal::localFileInfoForURL(const QUrl &url)
{
    return localInfoForURL(url, false);
}

FileInfoPtr FileHandlerLocal::localDirInfoForURL(const QUrl &url, const ListingPreferences &prefs)
{
    auto info = localInfoForURL(url, true);
    if (!info)
        return nullptr;
    // Applies to direct children of the applications folder only, since the lookup lists a folder
    // and loads a property list for each record.
    if (prefs.showAppNames && QFileInfo(info->filePath).path() == StandardFolders::applicationsPath())
        info->displayName = appDisplayNameAtPath(info->filePath);
    info->fileType = QStringLiteral("folder/folder");
    return info;
}

QString FileHandlerLocal::appDisplayNameAtPath(const QString &path)
{
    const QString own = QFileInfo(path).fileName();
    const QStringList bundles = QDir(path).entryList(
        {QStringLiteral("*.app")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // With no bundle, or with several, there is no single app to name the folder after, so its own
    // name stands.
    if (bundles.size() != 1)
        return own;
    const auto plist = PlistCodec::load(path + u'/' + bundles.first() + QStringLiteral("/Info.plist"));
    if (!plist || !plist->isDictionary())
        return own;
    // The order is the preference: if CFBundleDisplayName is empty and CFBundleName is "Notes",
    // the result is "Notes".
    for (const char *key : {"CFBundleDisplayName", "CFBundleName"}) {
        const QString name = plist->value(QString::fromLatin1(key)).toString();
        if (!name.isEmpty())
            return name;
    }
    return own;
}

// ---------------------------------------------------------------- simple operations

QString FileHandlerLocal::cacheFilePath(const QUrl &) const
{
    return QStringLiteral("");
}

QString FileHandlerLocal::destinationOfSymbolicLinkAtPath(const QString &path) const
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    // readlink cuts a long target without reporting it and adds no terminator. A completely filled
    // buffer may hold a cut target, so it counts as failure and 4095 bytes is the longest target
    // returned.
    if (n < 0 || n >= buffer.size())
        return QString();
    return QFile::decodeName(buffer.left(n));
}

bool FileHandlerLocal::createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &attributes)
{
    const QByteArray encoded = URLOperations::localPathBytes(url);
    if (encoded.isEmpty())
        return false;
    const UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(encoded));
    const SafeFolder &parent = walk.folder();
    const QByteArray &name = walk.name();
    // The validity test comes first, so the steps inside run only with a usable parent folder and
    // name.
    return walk.isValid() && walk.run([&] {
        if (!parent.makeFolder(name, 0777)) {
            ZLOG("Could not create folder %s: %s", encoded.constData(), strerror(errno));
            return false;
        }
        // The new folder is opened and its attributes are set through the descriptor, so they
        // reach the folder that was opened even if the name is given to something else meanwhile.
        const SafeFolder made = parent.folder(name);
        const bool ok = made.isValid() && applyAttributesToDescriptor(made.fd(), attributes);
        if (!ok) {
            // A folder that did not get its owner or mode is not left behind.
            ZLOG("Could not set the attributes of the new folder %s", encoded.constData());
            parent.removeFolder(name);
        }
        return ok;
    });
}

bool FileHandlerLocal::createFileAtURLContentsAttributes(const QUrl &url, const QByteArray &contents,
                                                         const QVariantMap &attributes)
{
    const QByteArray path = URLOperations::localPathBytes(url);
    if (path.isEmpty())
        return false;
    // Written beside the target and renamed over it when complete, so a failure leaves
    // whatever was there before.
    const UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(path));
    const SafeFolder &folder = walk.folder();
    const QByteArray &name = walk.name();
    const bool ok = walk.isValid() && walk.run([&] {
        QByteArray tmp;
        UniqueFd fd(folder.createTemporary(name, LocalFileOperations::workNameSuffix(), 0666, &tmp));
        if (!fd.isValid())
            return false;
        // The attributes are applied only after all the bytes are written, and still on the
        // temporary file, so the target name does not show the new contents with the wrong owner
        // or mode.
        bool written = SafeFolder::writeAll(fd.get(), contents.constData(), size_t(contents.size())) &&
                       applyAttributesToDescriptor(fd.get(), attributes);
        // close stands on the left so that it runs even after a failed write, and its own result
        // counts because it can report a late write error. release() gives up ownership, which
        // prevents a second close by UniqueFd.
        written = ::close(fd.release()) == 0 && written;
        const auto existing = folder.status(name);
        if (written && existing && S_ISDIR(existing->st_mode))
            written = false; // a folder of that name is not replaced by a file
        if (written)
            written = folder.rename(tmp, name, SafeFolder::Replace::Yes);
        if (!written) {
            // Removing the temporary file may overwrite errno, which the log message after the
            // walk still needs.
            const int code = errno;
            folder.removeFile(tmp);
            errno = code;
        }
        return written;
    });
    if (!ok)
        ZLOG("Could not create file %s: %s", path.constData(), strerror(errno));
    return ok;
}

bool FileHandlerLocal::createSymbolicLinkAtURLWithDestinationURL(const QUrl &url, const QUrl &destination)
{
    const QByteArray link = URLOperations::localPathBytes(url);
    // A destination that is not a file URL contributes its path as it stands, so a relative URL
    // "../x" makes a link with the text "../x". The target is not looked up here, so it need not
    // exist.
    const QByteArray target = destination.isLocalFile() ? URLOperations::localPathBytes(destination)
                                                        : QFile::encodeName(destination.path());
    if (link.isEmpty() || target.isEmpty())
        return false;
    const UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(link));
    return walk.isValid() && walk.run([&] { return walk.folder().makeLink(target, walk.name()); });
}

void FileHandlerLocal::processDownloadedFile() {}

void FileHandlerLocal::loadFileIntoPath(const QString &, const QString &) {}

// ---------------------------------------------------------------- status line

std::optional<quint64> FileHandlerLocal::freeSpaceAtPath(const QByteArray &path)
{
    struct statvfs fs;
    if (::statvfs(path.constData(), &fs) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are widened
    // before multiplying: 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, more than 32
    // bits hold.
    return quint64(fs.f_bavail) * quint64(fs.f_frsize);
}

void FileHandlerLocal::updateTableFooter()
{
    const int count = fileCount();
    // Only a count of exactly 1 takes the singular, so an empty folder reads "0 Files". The
    // placeholder is replaced after the lookup, which lets a translation put the number anywhere.
    QString text = count == 1 ? localizedString("%d File") : localizedString("%d Files");
    text.replace(QLatin1String("%d"), QString::number(count));
    if (directoryURL().isLocalFile()) {
        // When the free space cannot be determined, the suffix is left out and the file count is
        // still shown.
        if (const auto free = freeSpaceAtPath(URLOperations::localPathBytes(directoryURL()))) {
            QString suffix = localizedString(", %@ free");
            suffix.replace(QLatin1String("%@"), NumberTypes::asFormattedBytes(*free));
            text += suffix;
        }
    }
    // Without a delegate the finished text is simply dropped.
    if (delegate())
        delegate()->updateStatus(text);
}

} // namespace zembo
