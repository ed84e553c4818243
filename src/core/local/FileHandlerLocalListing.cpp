// FileHandlerLocal: folder listings. The worker reads the folder, makes every record (every
// lstat happens there) and sorts them; the main thread receives the finished listing at
// once, which replaces `files` (the rows shown stay whole until then), and only groups it.
// Each listing has a generation: a newer listing stops an older one and drops its report.
#include "local/FileHandlerLocal.h"

#include "local/FoldedNameIndex.h"

#include "core/helpers/URLOperations.h"
#include "core/types/MimeTypes.h"
#include "platform/foundation/StandardFolders.h"
#include "store/FileHandlerDelegate.h"
#include "store/FileSorting.h"
#include "store/StoreServices.h"

#include <QFile>

#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

void FileHandlerLocal::listFolder(const QByteArray &folder, const ListingPreferences &prefs,
                                  const QString &applicationsPath,
                                  const std::function<bool(FileInfoPtr)> &deliver)
{
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    // Records keep the names' bytes in their URLs; the texts show them (U+FFFD where a name
    // is not UTF-8).
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    const QString prefixText = QFile::decodeName(prefix);
    const bool inApplications = prefs.showAppNames && QFile::decodeName(folder) == applicationsPath;
    while (dirent *entry = ::readdir(dir)) {
        const char *n = entry->d_name;
        if (n[0] == '.') {
            if (n[1] == 0 || (n[1] == '.' && n[2] == 0) || !prefs.showHiddenFiles)
                continue;
        }
        struct stat st;
        if (::fstatat(dirFd, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        bool isFolder = S_ISDIR(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            isFolder = ::fstatat(dirFd, n, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        auto info = std::make_shared<fileInfo>();
        info->fileName = QFile::decodeName(n);
        info->displayName = info->fileName;
        info->filePath = prefixText + info->fileName;
        info->fileURL = URLOperations::fileURLWithPathBytes(prefix + n);
        info->isFolder = isFolder;
        if (!isFolder) {
            info->fileSize = quint64(st.st_size);
            info->modificationDate = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
        } else {
            info->fileType = QStringLiteral("folder/folder");
            if (inApplications)
                info->displayName = appDisplayNameAtPath(info->filePath);
        }
        if (!deliver(std::move(info)))
            break;
    }
    ::closedir(dir);
}

void FileHandlerLocal::loadDirectoryURL(const QUrl &url)
{
    setDirectoryURL(url);
    loadLocalDirectoryURL(url);
}

void FileHandlerLocal::loadLocalDirectoryURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return;
    const QByteArray folder = URLOperations::localPathBytes(url);
    // A newer listing replaces a running one: the old worker stops, its reports are dropped.
    const quint64 generation = beginListing();
    if (m_listingStop)
        *m_listingStop = true;
    m_listingStop = std::make_shared<std::atomic<bool>>(false);
    const ListingPreferences prefs = preferences();
    const QString applications = StandardFolders::applicationsPath();
    MimeTypes::sharedInstance(); // made here, so the worker may look up types
    QPointer<FileHandlerLocal> self(this);
    startWorker([folder, prefs, applications, self, generation, stop = m_listingStop] {
        QList<FileInfoPtr> records;
        listFolder(folder, prefs, applications, [&](FileInfoPtr info) {
            if (*stop)
                return false;
            records.append(std::move(info));
            return true;
        });
        if (*stop)
            return;
        // Sorted here, so that the main thread only groups the listing; the names are folded
        // for search here too.
        sortFileInfos(records, prefs);
        auto names = std::make_shared<const FoldedNameIndex>(records);
        runOnMain(
            [self, generation, prefs, records = std::move(records), names = std::move(names)]() mutable {
                if (self)
                    self->finishListing(generation, std::move(records), prefs, std::move(names));
            });
    });
}

void FileHandlerLocal::finishListing(quint64 generation, QList<FileInfoPtr> records,
                                     const ListingPreferences &sortedWith,
                                     std::shared_ptr<const FoldedNameIndex> names)
{
    if (!isCurrentListing(generation))
        return;
    // Fresh records no one else changes: they become the listing as they are (moved, so the
    // index made from them still matches it).
    setSortedFiles(std::move(records), sortedWith);
    m_nameIndex = std::move(names);
    m_listingStop.reset();
    sortFilesAndUpdateTable();
}

std::optional<QList<FileInfoPtr>> FileHandlerLocal::contentOfURL(const QUrl &url)
{
    setDirectoryURL(url);
    return localContentOfURL(url);
}

std::optional<QList<FileInfoPtr>> FileHandlerLocal::localContentOfURL(const QUrl &url) const
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QByteArray folder = URLOperations::localPathBytes(url);
    QList<FileInfoPtr> records;
    listFolder(folder, preferences(), StandardFolders::applicationsPath(), [&records](FileInfoPtr info) {
        records.append(std::move(info));
        return true;
    });
    return records;
}

void FileHandlerLocal::addLocalFileInfo(const FileInfoPtr &info)
{
    if (info)
        files().append(std::make_shared<fileInfo>(*info));
}

void FileHandlerLocal::sortFilesAndUpdateTable()
{
    if (delegate())
        delegate()->sortFilesAndUpdateTable();
}

} // namespace zembo
