/*
 * Carries the parts of a listing, a download and a server-side copy that do not depend on which
 * cloud service answers. contentOfURL returns at once with an empty list and leaves the rows to
 * the concrete store's loadDirectoryURL, which can open with beginListing. Answers arrive later,
 * so two marks tell whether they still count: the listing generation for folder listings and the
 * queue ticket for queue downloads. The download and progress callbacks hold the handler through a
 * QPointer, because it can be destroyed while a request is still out.
 */
#include "remote/FileHandlerCloud.h"

#include "core/store/FileHandlerDelegate.h"
#include "core/store/StoreServices.h"
#include "core/types/ScreenScale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "remote/CloudClient.h"
#include "remote/CloudServiceAccount.h"

#include <QFile>
#include <QFileInfo>

namespace zembo {

FileHandlerCloud::FileHandlerCloud(const QUrl &url, const QString &scheme, const QString &logo,
                                   QObject *parent)
    : FileHandlerRemote(withoutPassword(url), parent), m_scheme(scheme)
{
    const auto &services = StoreServices::shared();
    // The image lookup is an optional hook of the services; where it is not set, no logo is
    // assigned here.
    if (services.imageNamed)
        setLogo(services.imageNamed(logo));
}

FileHandlerCloud::~FileHandlerCloud() = default;

QString FileHandlerCloud::serverCopyRefusal() const
{
    return localizedString("Copying/Moving between remote file systems is not supported.");
}

bool FileHandlerCloud::skipsUploadOf(const QString &name) const
{
    return name == QLatin1String(".DS_Store");
}

bool FileHandlerCloud::isStoreURL(const QUrl &url) const
{
    return url.scheme() == m_scheme;
}

std::optional<QString> FileHandlerCloud::servicePath(const QUrl &url) const
{
    return servicePath(m_scheme, url);
}

std::optional<QString> FileHandlerCloud::servicePath(const QString &scheme, const QUrl &url)
{
    if (url.scheme() != scheme)
        return std::nullopt;
    return storePath(url);
}

QString FileHandlerCloud::cacheFilePath(const QUrl &url) const
{
    const std::optional<QString> path = servicePath(url);
    // The root stands for the whole store and gets no cache path. Other paths are appended without
    // a separator, so they must bring their own leading slash.
    if (!path || *path == QLatin1String("/"))
        return QString();
    return cacheRoot() + *path;
}

std::optional<QList<FileInfoPtr>> FileHandlerCloud::contentOfURL(const QUrl &url)
{
    setDirectoryURL(url);
    if (!isStoreURL(url))
        return std::nullopt;
    // Set before loadDirectoryURL, because a listing that ends at once (signed out) writes its own
    // status, which this text would otherwise overwrite.
    if (delegate())
        delegate()->updateStatus(localizedString("Loading..."));
    loadDirectoryURL(url);
    // An empty list means that the listing was started, not that the folder is empty; only a URL
    // of another scheme gives none.
    return QList<FileInfoPtr>();
}

std::optional<QString> FileHandlerCloud::beginListing(const QUrl &url)
{
    setDirectoryURL(url);
    setMetadataLoadMode(ShowFolder);
    // Counted up before the checks below, so that even a listing that ends here makes the answer
    // to an earlier one stale.
    ++m_listingGeneration;
    if (!account().isLinked()) {
        clearFiles();
        if (delegate()) {
            delegate()->sortFilesAndUpdateTable();
            delegate()->updateStatus(noConnectionText());
        }
        return std::nullopt;
    }
    const std::optional<QString> path = servicePath(url);
    if (!path) {
        clearFiles();
        if (delegate())
            delegate()->sortFilesAndUpdateTable();
        presentErrorAlert(localizedStringWithArgument("The contents of %@ could not get retrieved.",
                                                      lastPathComponent(url)));
    }
    return path;
}

// A cancelled download ends silently, without viewDownloadEnded. Any other outcome reaches it,
// with the failure text prepared even when the download succeeded.
void FileHandlerCloud::loadURLIntoPath(const QUrl &url, const QString &path)
{
    QPointer<FileHandlerCloud> self(this);
    downloadInto(url, path, fileInfoForURL(url), [self, url, path](bool ok, int code) {
        if (!self || code == self->codes().cancelled)
            return;
        if (!ok)
            self->viewDownloadFailed(code);
        self->viewDownloadEnded(url, path, ok,
                                failureText(code == self->codes().noConnection, self->noConnectionText(),
                                            "Download of file %@ failed.", lastPathComponent(url)));
    });
}

void FileHandlerCloud::startQueueDownload(const QUrl &source, const QString &cachePath,
                                          const FileInfoPtr &metadata)
{
    QPointer<FileHandlerCloud> self(this);
    // The ticket is taken when the request starts. If the queue has moved on by the time the
    // answer comes, the old ticket is handed back and the no-connection check is skipped, since
    // that check would end the newer run.
    downloadInto(source, cachePath, metadata, [self, ticket = queueTicket()](bool ok, int code) {
        if (!self || code == self->codes().cancelled)
            return;
        if (ticket != self->queueTicket()) {
            self->downloadEnded(ticket, ok);
            return;
        }
        if (!ok && self->endedRunWithoutConnection(code))
            return;
        self->downloadEnded(ticket, ok);
    });
}

void FileHandlerCloud::startMoveOnServer(const QUrl &from, const QUrl &to)
{
    serverTransfer(false, from, to);
}

void FileHandlerCloud::startCopyOnServer(const QUrl &from, const QUrl &to)
{
    serverTransfer(true, from, to);
}

// Adding the folder with no entries and then ending the listing successfully lets the delete go on
// with the folder itself as one item.
bool FileHandlerCloud::endedExpansionForDelete(const QUrl &folder)
{
    if (metadataLoadMode() != ExpandForDelete)
        return false;
    addExpansionEntries(folder, {});
    expansionListingEnded(true);
    return true;
}

std::function<void(qint64, qint64)> FileHandlerCloud::progressReport()
{
    QPointer<FileHandlerCloud> self(this);
    return [self](qint64 done, qint64 total) {
        // A total of 0 or less means no known size, and skipping it also avoids a division by
        // zero. For example, 512 of 2048 bytes reports 0.25.
        if (self && total > 0)
            self->loadProgress(float(double(done) / double(total)));
    };
}

// On true the run is already over and the alert shown, so the caller must return without reporting
// its step as ended.
bool FileHandlerCloud::endedRunWithoutConnection(int code)
{
    if (code != codes().noConnection)
        return false;
    endRun();
    presentErrorAlert(noConnectionText());
    return true;
}

void FileHandlerCloud::folderCreationRefused(const QString &message)
{
    hideHUD();
    if (delegate())
        delegate()->unlockGUI();
    presentErrorAlert(message);
}

// On none, uploadEnded has already been called for the current ticket; a caller that reported the
// failure again would end the step twice.
std::optional<QString> FileHandlerCloud::uploadSourcePath(const QByteArray &localPath)
{
    if (!localPath.isValidUtf8()) {
        ZLOG("Upload of %s refused: its name is not valid UTF-8", localPath.constData());
        uploadEnded(queueTicket(), false);
        return std::nullopt;
    }
    return QString::fromUtf8(localPath);
}

// A cache copy at /c/a/b.png has its thumbnail at /c/a/.THMB/b.png, under the same file name.
QString FileHandlerCloud::thumbnailCachePath(const FileInfoPtr &record) const
{
    const QString cache = cacheFilePath(record->fileURL);
    if (cache.isEmpty())
        return QString();
    const QFileInfo info(cache);
    return info.absolutePath() + QStringLiteral("/.THMB/") + info.fileName();
}

double FileHandlerCloud::thumbnailScale()
{
    return ScreenScale::mainScreenScale() > 0 ? ScreenScale::mainScreenScale() : 1.0;
}

// Reads at most 256 bytes and trims white space around them. A file that cannot be opened gives
// the same empty result as one that was never written.
QString FileHandlerCloud::savedRevision(const QString &cachePath)
{
    QFile saved(revisionPath(cachePath));
    return saved.open(QIODevice::ReadOnly) ? QString::fromUtf8(saved.read(256)).trimmed() : QString();
}

// Cancels every request of the client, listings and thumbnails included, not just one download.
// Nothing happens before setClient has been called.
void FileHandlerCloud::cancelFileLoad()
{
    if (m_cloudClient)
        m_cloudClient->cancelAll();
}

QString FileHandlerCloud::failureText(bool noConnection, const QString &noConnectionText, const char *format,
                                      const QString &name)
{
    if (noConnection)
        return noConnectionText;
    return localizedStringWithArgument(format, name.isEmpty() ? QStringLiteral("?") : name);
}

FileInfoPtr FileHandlerCloud::listingRecord(const char *service, const QString &scheme, const QString &name,
                                            const QString &folderPath, bool isFolder, qint64 size,
                                            const QDateTime &modified)
{
    if (!isSafeFileName(name)) {
        ZLOG("%s listing: the name \"%s\" can't be a file name and is skipped", service,
             qUtf8Printable(name));
        return nullptr;
    }
    auto info = std::make_shared<fileInfo>();
    info->fileName = name;
    info->displayName = name;
    info->filePath = joinPath(folderPath, name);
    info->fileURL = urlForStorePath(scheme, info->filePath, isFolder);
    info->modificationDate = modified;
    if (isFolder) {
        info->isFolder = true;
        info->fileType = QStringLiteral("folder/folder");
    } else {
        // A negative size counts as 0, because the cast to unsigned would turn -1 into an enormous
        // file.
        info->fileSize = quint64(std::max<qint64>(size, 0));
    }
    return info;
}

QString FileHandlerCloud::joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// "/a/b" gives "/a". "/a" has its only slash at index 0 and gives "/", as does a path without a
// slash.
QString FileHandlerCloud::parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// "/a/b" gives "b" and "/" gives an empty name; without a slash the index is -1 + 1 = 0, so the
// whole text is returned.
QString FileHandlerCloud::nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace zembo
