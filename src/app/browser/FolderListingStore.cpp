/*
 * Lists local folders through QDir and hands the entries to the delegate for sorting and display.
 * loadDirectoryURL() lists on a worker and publishes on the main thread, while contentOfURL() runs
 * the same listFolder() directly and blocks its caller. listFolder() is static and touches no
 * member, which is what lets the worker call it.
 */
#include "app/browser/FolderListingStore.h"

#include "core/store/FileHandlerDelegate.h"
#include "core/store/FileHandlerRegistry.h"
#include "core/types/MimeTypes.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace zembo {

FolderListingStore::FolderListingStore(const QUrl &url, QObject *parent)
    : FileHandler(url, parent)
{
}

void FolderListingStore::registerIfNoLocalStore()
{
    if (!FileHandlerRegistry::hasScheme(QStringLiteral("file")))
        FileHandlerRegistry::registerScheme(QStringLiteral("file"), [](const QUrl &url) {
            return std::make_unique<FolderListingStore>(url);
        });
}

QList<FileInfoPtr> FolderListingStore::listFolder(const QString &path)
{
    QList<FileInfoPtr> result;
    // Hidden entries are left out because QDir::Hidden is not given; QDir::System brings in broken
    // links and special files. A folder that cannot be read gives an empty list, with no error.
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &fi : entries) {
        auto info = std::make_shared<fileInfo>();
        info->fileName = fi.fileName();
        info->filePath = fi.absoluteFilePath();
        info->fileURL = QUrl::fromLocalFile(info->filePath);
        // isDir() follows symbolic links, so a link to a folder is listed as a folder.
        info->isFolder = fi.isDir();
        if (info->isFolder) {
            info->fileType = QStringLiteral("folder/folder");
            info->fileURL.setPath(info->fileURL.path() + QLatin1Char('/'));
        }
        info->fileSize = info->isFolder ? 0 : quint64(fi.size());
        info->modificationDate = fi.lastModified();
        result << info;
    }
    return result;
}

std::optional<QList<FileInfoPtr>> FolderListingStore::contentOfURL(const QUrl &url)
{
    // nullopt means the URL is no local folder, whereas an empty folder gives an empty list.
    if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isDir())
        return std::nullopt;
    return listFolder(url.toLocalFile());
}

void FolderListingStore::loadDirectoryURL(const QUrl &url)
{
    clearFiles();
    setDirectoryURL(url);
    QPointer<FolderListingStore> self(this);
    const QString path = url.toLocalFile();
    (void)QtConcurrent::run([self, path, url] {
        QList<FileInfoPtr> list = listFolder(path);
        runOnMain([self, list = std::move(list), url] {
            // The store may be gone or may have moved on by now: after loading A and then B, a
            // late list of A is dropped. Loading one folder twice adds no duplicates, as the list
            // is replaced whole.
            if (!self || self->directoryURL() != url)
                return;
            self->files() = list;
            if (FileHandlerDelegate *d = self->delegate())
                d->sortFilesAndUpdateTable();
        });
    });
}

void FolderListingStore::updateTableFooter()
{
    if (FileHandlerDelegate *d = delegate()) {
        const int n = fileCount();
        // Only 1 takes the singular; an empty folder reads "0 Items".
        d->updateStatus(n == 1 ? localizedString("1 Item") : localizedString("%d Items").replace(QStringLiteral("%d"), QString::number(n)));
    }
}

void FolderListingStore::deleteURLs(const QList<QUrl> &)
{
    // Deletes nothing and reports every request to the delegate as failed.
    if (FileHandlerDelegate *d = delegate())
        d->failedRemoveFile();
}

} // namespace zembo
