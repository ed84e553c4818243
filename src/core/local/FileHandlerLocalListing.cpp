// FileHandlerLocal: folder listings. The worker reads the folder and makes every record
// (every lstat happens there); the main thread receives finished records in batches, in
// the order they were read, and then the end of the listing.
#include "local/FileHandlerLocal.h"

#include "core/helpers/URLOperations.h"
#include "platform/foundation/StandardFolders.h"
#include "store/FileHandlerDelegate.h"
#include "store/StoreServices.h"

#include <QElapsedTimer>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// Records handed over per batch, and the longest a record waits before its batch is sent.
constexpr int kBatchSize = 2048;
constexpr int kBatchMilliseconds = 50;

} // namespace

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
        info->fileSize = quint64(st.st_size);
        info->modificationDate = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
        info->isFolder = isFolder;
        if (isFolder) {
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
    const ListingPreferences prefs = preferences();
    const QString applications = StandardFolders::applicationsPath();
    QPointer<FileHandlerLocal> self(this);
    const std::atomic<bool> &stopping = m_stopping;
    startWorker([folder, prefs, applications, self, &stopping] {
        QList<FileInfoPtr> batch;
        QElapsedTimer sinceSent;
        sinceSent.start();
        auto send = [&] {
            if (batch.isEmpty())
                return;
            runOnMain([self, records = std::move(batch)] {
                if (!self)
                    return;
                // Fresh records no one else holds: appended as they are.
                self->files().append(records);
            });
            batch = {};
            sinceSent.restart();
        };
        listFolder(folder, prefs, applications, [&](FileInfoPtr info) {
            if (stopping)
                return false;
            batch.append(std::move(info));
            if (batch.size() >= kBatchSize || sinceSent.elapsed() >= kBatchMilliseconds)
                send();
            return true;
        });
        send();
        runOnMain([self] {
            if (self)
                self->sortFilesAndUpdateTable();
        });
    });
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
