// FileHandlerLocal: folder listings. The worker reads the folder, makes every record (every
// lstat happens there) and sorts them; the main thread receives the finished listing at
// once, which replaces `files` (the rows shown stay whole until then), and only groups it.
// Each listing has a generation: a newer listing stops an older one and drops its report.
#include "local/FileHandlerLocal.h"
#include "local/WalkedFolder.h"

#include "local/FoldedNameIndex.h"

#include "core/helpers/URLOperations.h"
#include "core/types/MimeTypes.h"
#include "platform/foundation/FileNameText.h"
#include "platform/foundation/StandardFolders.h"
#include "store/FileHandlerDelegate.h"
#include "store/FileSorting.h"
#include "store/StoreServices.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// A folder of at least this many entries has their status read by several threads (what
// the listing of a large folder spends its time on), a block of names at a time.
constexpr size_t kParallelFrom = 4096;
constexpr size_t kBlockSize = 16384;

} // namespace

void FileHandlerLocal::listFolder(const QByteArray &folder, const ListingPreferences &prefs,
                                  const QString &applicationsPath,
                                  const std::function<bool(FileInfoPtr)> &deliver)
{
    // Walked once: listed with the mobile user's ids wherever that user could change the path.
    const WalkedFolder walked(folder);
    const int dirFd = walked.fd() < 0 ? -1 : ::fcntl(walked.fd(), F_DUPFD_CLOEXEC, 0);
    if (dirFd < 0)
        return;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    // Records keep the names' bytes in their URLs; the texts show them (FileNameText: U+FFFD
    // where a name is not UTF-8).
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    const QString prefixText = FileNameText::shown(prefix);
    const bool inApplications = prefs.showAppNames && QFile::decodeName(folder) == applicationsPath;
    // The record of one entry; none when it is gone.
    const auto record = [&](const char *n) -> FileInfoPtr {
        struct stat st;
        if (::fstatat(dirFd, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return nullptr;
        bool isFolder = S_ISDIR(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            isFolder = ::fstatat(dirFd, n, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        auto info = std::make_shared<fileInfo>();
        info->fileName = FileNameText::shown(n);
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
        return info;
    };
    // The names first, one after the other in one buffer.
    std::string names;
    std::vector<size_t> starts;
    while (dirent *entry = ::readdir(dir)) {
        const char *n = entry->d_name;
        if (n[0] == '.') {
            if (n[1] == 0 || (n[1] == '.' && n[2] == 0) || !prefs.showHiddenFiles)
                continue;
        }
        starts.push_back(names.size());
        names.append(n, std::strlen(n) + 1);
    }
    const auto name = [&](size_t i) { return names.data() + starts[i]; };
    // An application folder's names are looked up one by one (its bundles are read).
    const unsigned threads = starts.size() < kParallelFrom || inApplications
                                 ? 1
                                 : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<FileInfoPtr> block;
    for (size_t from = 0; from < starts.size(); from += kBlockSize) {
        const size_t count = std::min(kBlockSize, starts.size() - from);
        block.assign(count, nullptr);
        // Thread t makes the records t, t + threads, … of the block.
        const auto make = [&](unsigned t) {
            for (size_t k = t; k < count; k += threads)
                block[k] = record(name(from + k));
        };
        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(make, t);
        make(0);
        for (std::thread &helper : helpers)
            helper.join();
        for (FileInfoPtr &info : block) {
            if (info && !deliver(std::move(info))) {
                ::closedir(dir);
                return;
            }
        }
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
    // In the trash, the same place in root's own trash is listed with it (and the other way).
    const QByteArray companion = trashCompanionFolder(folder);
    MimeTypes::sharedInstance(); // made here, so the worker may look up types
    QPointer<FileHandlerLocal> self(this);
    startWorker([folder, companion, prefs, applications, self, generation, stop = m_listingStop] {
        QList<FileInfoPtr> records;
        listFolder(folder, prefs, applications, [&](FileInfoPtr info) {
            if (*stop)
                return false;
            records.append(std::move(info));
            return true;
        });
        if (!companion.isEmpty() && !*stop) {
            // A folder found in both is one row (entering it lists both again); every other
            // entry has a row of its own, named by its own path.
            QSet<QByteArray> folders;
            for (const FileInfoPtr &info : std::as_const(records))
                if (info->isFolder)
                    folders.insert(URLOperations::lastPathComponentBytes(info->fileURL));
            listFolder(companion, prefs, applications, [&](FileInfoPtr info) {
                if (*stop)
                    return false;
                if (!info->isFolder ||
                    !folders.contains(URLOperations::lastPathComponentBytes(info->fileURL)))
                    records.append(std::move(info));
                return true;
            });
        }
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
