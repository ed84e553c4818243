// FileHandlerLocal: folder listings. The worker reads the folder and makes every record
// (every lstat happens there); the main thread receives finished records in batches, in
// the order they were read, and then the end of the listing.
#include "local/FileHandlerLocal.h"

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

void FileHandlerLocal::listFolder(const QString &folder, const ListingPreferences &prefs,
                                  const QString &applicationsPath,
                                  const std::function<bool(FileInfoPtr)> &deliver)
{
    const QByteArray encodedFolder = QFile::encodeName(folder);
    const int dirFd = ::open(encodedFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    const bool inApplications = prefs.showAppNames && folder == applicationsPath;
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
        info->filePath = prefix + info->fileName;
        info->fileURL = QUrl::fromLocalFile(info->filePath);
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
    QString folder = url.toLocalFile();
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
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
    QString folder = url.toLocalFile();
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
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
