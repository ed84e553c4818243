/*
 * Serves "flashair" folder URLs read-only, over plain HTTP GET requests. A folder's page is
 * fetched into memory, parsed into entries and turned into file records, either to be shown or to
 * expand a folder for a transfer. Files and thumbnails are streamed into a partial file below the
 * cache root, checked for their length, renamed into place and then handed on by purpose: to a
 * viewer, to the transfer queue or to the list as an icon. One page runs at a time (`m_page`),
 * while downloads are keyed by their reply in `m_downloads`; a reply no longer found there has its
 * late signals ignored. Queue steps and calls that would write to the card end in a refusal alert.
 */
#include "remote/FileHandlerFlashAir.h"

#include "core/helpers/URLOperations.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/store/FileHandlerRegistry.h"
#include "core/types/Manipulation.h"
#include "core/types/MimeTypes.h"
#include "core/types/ScreenScale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertRequest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// In points, not pixels: scaleThumbnail divides by the device pixel ratio before it compares.
constexpr int kThumbnailSide = 32;
// What the network thread may read ahead of the main thread: 1 MiB stalled it on a busy machine.
constexpr qint64 kDownloadBufferBytes = 8 << 20;
// Size of the one block all downloads read through, and so the most that a single write to the
// cache file carries.
constexpr qsizetype kDownloadChunkBytes = 256 * 1024;

// A host a request may go to: a host name or an address, nothing else.
bool isValidHost(const QString &host)
{
    if (host.isEmpty())
        return false;
    // QHostAddress is null for names, so IPv4 and IPv6 addresses pass here and names go on to the
    // QUrl check.
    if (!QHostAddress(host).isNull())
        return true;
    // Strict mode makes QUrl turn down a host with characters that do not belong in one, such as
    // "a/b"; the probe is then invalid or has no host.
    QUrl probe;
    probe.setScheme(QStringLiteral("http"));
    probe.setHost(host, QUrl::StrictMode);
    return probe.isValid() && !probe.host().isEmpty();
}

// The path with its percent sequences resolved: "/a%20b" gives "/a b". Put back into a URL it
// needs QUrl::DecodedMode or a new encoding, or a literal "%" in a name would be read as an
// escape.
QString decodedPath(const QUrl &url)
{
    return url.path(QUrl::FullyDecoded);
}

// Leaves -1 behind, so a second call for the same descriptor does nothing.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// One running download: what it is for, where it goes and how far it got.
struct FileHandlerFlashAir::Download
{
    QUrl url;     // the card URL of the file
    QString path; // the cache file it becomes
    int purpose = ViewByMimeType;
    QueueTicket ticket = 0; // the queue step a download of the queue serves
    viewerInfo viewer;      // for ViewWithViewer
    FileInfoPtr metadata;
    // Stays -1 when no record is known and for thumbnails; completeness is then judged by
    // `contentLength` alone.
    qint64 listedSize = -1;
    // Stays -1 when the answer has no readable Content-Length.
    qint64 contentLength = -1;
    qint64 written = 0;
    // Last progress told, in thousandths; -1 lets a first value of 0 through.
    int reportedPermille = -1;
    // Partial and final file are opened, renamed and removed relative to this descriptor, so they
    // stay in the folder opened at the start even if its path changes meanwhile.
    int folderFd = -1;
    int fd = -1;
    // Not empty means there is a partial file to remove. It is cleared when the file could not be
    // opened and after the rename.
    QByteArray partialName;
    QByteArray finalName;
    // Set once the HTTP status is known; no byte is written to the file before that.
    bool statusChecked = false;

    // Dropping the record from `m_downloads` is all the cleanup a cancelled or failed download
    // needs. The folder descriptor is closed last because unlinkat still works through it.
    ~Download()
    {
        closeFd(fd);
        if (folderFd >= 0 && !partialName.isEmpty())
            ::unlinkat(folderFd, partialName.constData(), 0);
        closeFd(folderFd);
    }

    // The total for progress and messages: the listed size wins over the announced one, and -1
    // means neither is known.
    qint64 expected() const { return listedSize >= 0 ? listedSize : contentLength; }
};

FileHandlerFlashAir::FileHandlerFlashAir(const QUrl &url, QObject *parent)
    : FileHandlerRemote(withoutPassword(url), parent), m_manager(new QNetworkAccessManager(this))
{
    // Replies are released here with deleteLater at each of their ends, so the manager must not
    // delete them as well.
    m_manager->setAutoDeleteReplies(false);
    m_pageIdle.setSingleShot(true);
    // The timer starts again with each piece of data, so it measures silence and not the whole
    // time a page takes.
    connect(&m_pageIdle, &QTimer::timeout, this, [this] {
        if (!m_page)
            return;
        ZLOG("FlashAir: no data for %d s from %s", kPageIdleMs / 1000,
             qUtf8Printable(m_page->url().toString()));
        const bool expansion = m_pageForExpansion;
        // Aborted before the failure is told, so a new listing started in answer to it is not the
        // one that gets stopped.
        abortPage();
        loadDirectoryFailedWithMessage(
            localizedStringWithArgument("The contents of %@ could not get retrieved.",
                                        lastPathComponent(m_pageFolder)),
            expansion);
    });
}

FileHandlerFlashAir::~FileHandlerFlashAir()
{
    abortPage();
    // Disconnected first, because abort() emits finished(), whose handler would change
    // `m_downloads` during this loop and call into an object being destroyed.
    for (auto &[reply, download] : m_downloads) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_downloads.clear();
}

void FileHandlerFlashAir::registerForFlashAirURLs()
{
    FileHandlerRegistry::registerScheme(QStringLiteral("flashair"), [](const QUrl &url) {
        return std::unique_ptr<FileHandler>(new FileHandlerFlashAir(url));
    });
}

QString FileHandlerFlashAir::protocolRefusal()
{
    return localizedString(
        "The Toshiba FlashAir® protocol supports only directory listing and file download operations.");
}

bool FileHandlerFlashAir::isStoreURL(const QUrl &url) const
{
    // Host names are compared without case, but ports literally: a URL without a port has -1 and
    // does not match one that spells out 80.
    return URLOperations::isFlashAirURL(url) &&
           url.host().compare(directoryURL().host(), Qt::CaseInsensitive) == 0 &&
           url.port() == directoryURL().port();
}

// ---------------------------------------------------------------- URLs and records

QUrl FileHandlerFlashAir::requestURL(const QUrl &cardURL)
{
    // An empty result means no request may be sent; callers test for it before they use the
    // network.
    if (!isValidHost(cardURL.host()))
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(cardURL.host());
    if (cardURL.port() >= 0)
        url.setPort(cardURL.port());
    const QString path = decodedPath(cardURL);
    url.setPath(path.isEmpty() ? QStringLiteral("/") : path, QUrl::DecodedMode);
    return url.isValid() ? url : QUrl();
}

QUrl FileHandlerFlashAir::thumbnailURL(const QUrl &cardURL)
{
    QUrl url = requestURL(cardURL);
    if (url.isEmpty())
        return {};
    // The file's path is the whole query, with everything but its slashes encoded: "/DCIM/a b.jpg"
    // gives "/thumbnail.cgi?/DCIM/a%20b.jpg". A "#" or "%" in a name thus stays part of the name.
    const QByteArray path = decodedPath(cardURL).toUtf8().toPercentEncoding("/");
    url.setPath(QStringLiteral("/thumbnail.cgi"));
    url.setQuery(QString::fromLatin1(path), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QString FileHandlerFlashAir::cacheRoot() const
{
    return StandardFolders::flashAirCachePath();
}

QString FileHandlerFlashAir::cacheFilePath(const QUrl &url) const
{
    if (!URLOperations::isFlashAirURL(url) || !isValidHost(url.host()))
        return QString();
    QStringList parts{cacheRoot(), url.host().toLower()};
    for (const QString &segment : decodedPath(url).split(u'/', Qt::SkipEmptyParts)) {
        // One unsafe segment voids the whole path, so a name sent by the card cannot lead out of
        // the cache folder.
        if (!isSafeFileName(segment))
            return QString();
        parts.append(segment);
    }
    // Root and host are the first two parts; with nothing after them the URL is the card's top
    // folder and names no file.
    if (parts.size() < 3)
        return QString();
    return parts.join(u'/');
}

// The small picture gets the file's own name in a ".THMB" folder beside it: "DCIM/A.JPG" has
// "DCIM/.THMB/A.JPG". The full file can therefore be cached without overwriting its thumbnail.
QString FileHandlerFlashAir::thumbnailPath(const QUrl &cardURL) const
{
    const QString cache = cacheFilePath(cardURL);
    if (cache.isEmpty())
        return QString();
    const QFileInfo info(cache);
    return info.path() + QStringLiteral("/.THMB/") + info.fileName();
}

// The folder bit is tested first, so 0x30 is a Directory, 0x20 Regular and 0x01 Unknown. The
// listing treats Unknown as a file.
FileType FileHandlerFlashAir::fileTypeForType(int attribute)
{
    if (attribute & 0x10)
        return FileType::Directory;
    if (attribute & 0x20)
        return FileType::Regular;
    return FileType::Unknown;
}

// Null when the name makes no valid URL; the caller logs and skips such an entry. `filePath` is
// the path on the card, not in the cache.
FileInfoPtr FileHandlerFlashAir::flashAirFileInfoForFlashAirEntry(const FlashAirPageParser::Entry &entry,
                                                                  const QUrl &folder)
{
    const QUrl url = urlByAppendingName(folder, entry.name);
    if (!url.isValid())
        return nullptr;
    auto record = std::make_shared<fileInfo>();
    record->fileName = entry.name;
    record->displayName = entry.name;
    record->fileURL = url;
    record->filePath = decodedPath(url);
    record->fileSize = entry.size;
    record->modificationDate = FlashAirPageParser::fatDateTime(entry.date, entry.time);
    return record;
}

FileInfoPtr FileHandlerFlashAir::flashAirDirInfoForFlashAirEntry(const FlashAirPageParser::Entry &entry,
                                                                 const QUrl &folder)
{
    const QUrl url = urlByAppendingName(folder, entry.name);
    if (!url.isValid())
        return nullptr;
    auto record = std::make_shared<fileInfo>();
    record->fileName = entry.name;
    record->displayName = entry.name;
    // The path below is taken from the folder form of the URL, so the two stay in step.
    record->fileURL = asFolder(url);
    record->filePath = decodedPath(record->fileURL);
    record->modificationDate = FlashAirPageParser::fatDateTime(entry.date, entry.time);
    record->fileType = QStringLiteral("folder/folder");
    record->isFolder = true;
    return record;
}

// Shrinks by the longer side in points and never enlarges. A 160 by 120 pixel image with ratio 2
// is 80 points wide, so the factor is 32 / 80 = 0.4. If scaling fails, the unscaled image is
// returned.
QImage FileHandlerFlashAir::scaleThumbnail(const QImage &image)
{
    const double scale = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1;
    const double side = std::max(image.width(), image.height()) / scale;
    if (side <= kThumbnailSide)
        return image;
    const QImage scaled = Manipulation::imageWithScale(image, kThumbnailSide / side);
    return scaled.isNull() ? image : scaled;
}

// ---------------------------------------------------------------- listing

std::optional<QList<FileInfoPtr>> FileHandlerFlashAir::contentOfURL(const QUrl &url)
{
    setDirectoryURL(url);
    if (!URLOperations::isFlashAirURL(url))
        return std::nullopt;
    if (delegate())
        delegate()->updateStatus(localizedString("Loading..."));
    loadDirectoryURL(url);
    // The empty list only says that loading has begun; the records arrive in files() later and the
    // delegate is then told to sort and redraw. No value at all means the URL is not of this
    // store's kind.
    return QList<FileInfoPtr>();
}

void FileHandlerFlashAir::loadDirectoryURL(const QUrl &url)
{
    setDirectoryURL(url);
    // Must be set before startReceiveDirectory, which reads the mode to decide whether the page is
    // shown or expanded.
    setMetadataLoadMode(ShowFolder);
    clearFiles();
    // The pictures of the folder shown before are not wanted any more.
    abortThumbnails();
    startReceiveDirectory(url);
}

void FileHandlerFlashAir::startReceiveDirectory(const QUrl &url)
{
    // There is one page slot, so a listing still running is dropped without any report.
    abortPage();
    if (url.isEmpty())
        return;
    m_pageFolder = url;
    // Kept for the life of the request, since the mode may have changed by the time the page
    // arrives.
    m_pageForExpansion = metadataLoadMode() == ExpandForTransfer;
    const QUrl request = requestURL(url);
    if (request.isEmpty()) {
        ZLOG("FlashAir: '%s' is no card address", qUtf8Printable(url.host()));
        const bool expansion = m_pageForExpansion;
        // Told from the event loop, so the caller has returned before the failure is handled, just
        // as with a network error.
        QTimer::singleShot(0, this, [this, expansion] {
            loadDirectoryFailedWithMessage(
                localizedStringWithArgument("The contents of %@ could not get retrieved.",
                                            lastPathComponent(m_pageFolder)),
                expansion);
        });
        return;
    }
    m_pageBody.clear();
    QNetworkRequest r(request);
    // A redirect is not followed; it arrives as a 3xx status, which pageFinished counts as a
    // failure.
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_page = m_manager->get(r);
    QNetworkReply *reply = m_page;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply != m_page)
            return;
        m_pageIdle.start(kPageIdleMs);
        m_pageBody += reply->readAll();
        // Bounds the memory a page can take. The check follows the append, so the body may pass
        // the limit by one read before the listing fails.
        if (m_pageBody.size() > kMaxPageBytes) {
            ZLOG("FlashAir: the page of %s is larger than %lld bytes",
                 qUtf8Printable(reply->url().toString()), kMaxPageBytes);
            const bool expansion = m_pageForExpansion;
            abortPage();
            loadDirectoryFailedWithMessage(
                localizedStringWithArgument("The contents of %@ could not get retrieved.",
                                            lastPathComponent(m_pageFolder)),
                expansion);
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply == m_page)
            pageFinished();
    });
    // Started here too, so a card that never answers at all also runs into the timeout.
    m_pageIdle.start(kPageIdleMs);
}

void FileHandlerFlashAir::abortPage()
{
    m_pageIdle.stop();
    if (QNetworkReply *reply = m_page) {
        // Cleared and disconnected before abort(), which emits finished() and would otherwise run
        // pageFinished for a dropped page.
        m_page = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_pageBody.clear();
}

void FileHandlerFlashAir::pageFinished()
{
    QNetworkReply *reply = m_page;
    // Emptied before anything is reported, so a listing started from there finds the slot free and
    // does not abort this reply.
    m_page = nullptr;
    m_pageIdle.stop();
    reply->deleteLater();
    const bool expansion = m_pageForExpansion;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP answer the status reads as 0 and fails the range check as well.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        ZLOG("Error %d in domain %s (HTTP status %d)", int(reply->error()), "QNetworkReply", status);
        QString message = reply->error() != QNetworkReply::NoError ? reply->errorString() : QString();
        if (message.isEmpty())
            message = localizedStringWithArgument("The contents of %@ could not get retrieved.",
                                                  lastPathComponent(m_pageFolder));
        m_pageBody.clear();
        loadDirectoryFailedWithMessage(message, expansion);
        return;
    }
    // Picks up what arrived since the last readyRead. The body is then moved out, which leaves the
    // member empty for the next page.
    m_pageBody += reply->readAll();
    const FlashAirPageParser::Result page =
        FlashAirPageParser::parse(std::exchange(m_pageBody, {}), decodedPath(m_pageFolder));
    // A malformed entry costs only itself: it is logged and the others are still listed.
    for (const QString &entry : page.malformed)
        ZLOG("FlashAir file entry has wrong format: '%s'", qUtf8Printable(entry));
    addFlashAirDirectoryEntries(page.entries, m_pageFolder, expansion);
    loadedDirectory(expansion);
}

void FileHandlerFlashAir::addFlashAirDirectoryEntries(const QList<FlashAirPageParser::Entry> &entries,
                                                      const QUrl &folder, bool expansion)
{
    const ListingPreferences prefs = preferences();
    QList<FileInfoPtr> records;
    records.reserve(entries.size());
    for (const FlashAirPageParser::Entry &entry : entries) {
        const bool isFolder = fileTypeForType(entry.attribute) == FileType::Directory;
        const FileInfoPtr record = isFolder ? flashAirDirInfoForFlashAirEntry(entry, folder)
                                            : flashAirFileInfoForFlashAirEntry(entry, folder);
        if (!record) {
            ZLOG("FlashAir: entry named '%s' skipped", qUtf8Printable(entry.name));
            continue;
        }
        // Hidden names are left out only when a folder is shown; a transfer must carry them too.
        if (!expansion && !prefs.showHiddenFiles &&
            (record->fileName.startsWith(u'.') || record->fileName.startsWith(QLatin1String(":2e"))))
            continue;
        // The suffix is lowered first, so "A.JPG" qualifies, but "a.jpeg" does not.
        if (!expansion && !isFolder && prefs.showThumbnails &&
            QFileInfo(record->fileName).suffix().toLower() == QLatin1String("jpg")) {
            const QString thumbnail = thumbnailPath(record->fileURL);
            if (!thumbnail.isEmpty()) {
                // A cached thumbnail is used at once. Otherwise a download is started; it ends
                // from the event loop, after this record has joined files(), where
                // loadedThumbnailAtURL looks it up by name.
                QImage image = thumbnailFromFile(thumbnail);
                if (!image.isNull())
                    record->editExtras().fileIcon = image;
                else
                    startLoadURLIntoPath(record->fileURL, thumbnail, Thumbnail, nullptr);
            }
        }
        records.append(record);
    }
    if (expansion) {
        // (The folder itself is made on the device when its listing ends, even when empty.)
        addExpansionEntries(folder, records);
    } else
        files().append(records);
}

void FileHandlerFlashAir::loadedDirectory(bool expansion)
{
    if (expansion) {
        // Comes after the entries were handed over in addFlashAirDirectoryEntries, so the run goes
        // on with the folder's full content.
        expansionListingEnded(true);
        return;
    }
    if (delegate()) {
        // Replaces the "Loading..." status set by contentOfURL.
        delegate()->updateStatus(directoryURL().host());
        delegate()->sortFilesAndUpdateTable();
    }
}

void FileHandlerFlashAir::loadDirectoryFailedWithMessage(const QString &message, bool expansion)
{
    presentErrorAlert(message);
    if (expansion) {
        // One alert ends the run; the folder is not asked for again.
        expansionListingEnded(false);
        return;
    }
    // The list was emptied when loading began, so the table is refreshed as well and the message
    // stays in the status line.
    if (delegate()) {
        delegate()->unlockGUI();
        delegate()->sortFilesAndUpdateTable();
        delegate()->updateStatus(message);
    }
}

void FileHandlerFlashAir::startExpansionListing(const QUrl &folder)
{
    // Relies on the load mode being ExpandForTransfer at this moment; otherwise the page would be
    // shown instead of expanded.
    startReceiveDirectory(folder);
}

// ---------------------------------------------------------------- thumbnails

QImage FileHandlerFlashAir::thumbnailFromFile(const QString &path) const
{
    struct stat status
    {
    };
    // A missing file, a folder or a link gives a null image, which the listing takes as "not
    // cached yet".
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Set before scaling, because the limit counts points: on a screen of scale 2 a 64 pixel
    // picture measures 32 points and is kept whole.
    image.setDevicePixelRatio(ScreenScale::mainScreenScale() > 0 ? ScreenScale::mainScreenScale() : 1);
    return scaleThumbnail(image);
}

void FileHandlerFlashAir::loadedThumbnailAtURL(const QUrl &fileURL, const QString &fileName)
{
    const QImage image = thumbnailFromFile(URLOperations::localPath(fileURL));
    if (image.isNull()) {
        ZLOG("FlashAir: the thumbnail of %s is no picture", qUtf8Printable(fileName));
        return;
    }
    // Found by name alone in the folder now shown. That is enough because loadDirectoryURL aborts
    // the thumbnails of the previous folder, which might hold a file of the same name.
    if (const FileInfoPtr record = fileInfoForFileName(fileName))
        record->editExtras().fileIcon = image;
    if (delegate())
        delegate()->updateThumbnailForFile(image, fileName);
}

void FileHandlerFlashAir::abortThumbnails()
{
    for (auto it = m_downloads.begin(); it != m_downloads.end();) {
        if (it->second->purpose != Thumbnail) {
            ++it;
            continue;
        }
        QNetworkReply *reply = it->first;
        // Without this, abort() would emit finished() and its handler would erase the entry this
        // loop stands on.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        // Erasing also destroys the Download, which removes its partial file.
        it = m_downloads.erase(it);
    }
}

// ---------------------------------------------------------------- downloads

void FileHandlerFlashAir::loadURLIntoPath(const QUrl &url, const QString &path)
{
    // Any other mode falls back to viewing by type; thumbnails and queue downloads do not come
    // through here.
    const int purpose = downloadMode() == ViewWithViewer ? ViewWithViewer : ViewByMimeType;
    startLoadURLIntoPath(url, path, purpose, fileInfoForURL(url));
}

void FileHandlerFlashAir::startQueueDownload(const QUrl &source, const QString &cachePath,
                                             const FileInfoPtr &metadata)
{
    startLoadURLIntoPath(source, cachePath, ContinueQueue, metadata);
}

void FileHandlerFlashAir::startLoadURLIntoPath(const QUrl &url, const QString &path, int purpose,
                                               const FileInfoPtr &metadata)
{
    auto download = std::make_unique<Download>();
    download->url = url;
    download->path = path;
    download->purpose = purpose;
    // The ticket is taken now, so an end that comes after the queue has moved on can be told from
    // one for the current step.
    download->ticket = purpose == ContinueQueue ? queueTicket() : 0;
    download->viewer = viewerToUse();
    download->metadata = metadata;
    // A thumbnail is much smaller than its file, so the listed size must not be applied to it.
    if (metadata && !metadata->isFolder && purpose != Thumbnail)
        download->listedSize = qint64(metadata->fileSize);
    const QUrl request = purpose == Thumbnail ? thumbnailURL(url) : requestURL(url);
    // The cache file is made in its folder, opened from the cache root down without links.
    const QFileInfo info(path);
    download->finalName = QFile::encodeName(info.fileName());
    // "A.JPG" is written as ".A.JPG.zembo-partial", so an unfinished file never bears the final
    // name.
    download->partialName = "." + download->finalName + ".zembo-partial";
    // If any condition fails, both descriptors stay -1 and the one failure branch below handles
    // it.
    if (!request.isEmpty() && !path.isEmpty() && isSafeFileName(info.fileName()))
        download->folderFd = openFolderFor(path, cacheRoot());
    // Leftovers of an earlier attempt are cut to nothing, and a link under that name is refused
    // instead of followed.
    if (download->folderFd >= 0)
        download->fd = ::openat(download->folderFd, download->partialName.constData(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (download->fd < 0) {
        ZLOG("FlashAir: cannot download %s into %s", qUtf8Printable(url.toString()), qUtf8Printable(path));
        // The partial file was not opened here, so the destructor must not remove what bears its
        // name.
        download->partialName.clear();
        if (purpose == Thumbnail)
            return;
        // Reported from the event loop, as every other end of a download.
        QTimer::singleShot(0, this, [this, url, purpose, ticket = download->ticket] {
            if (purpose == ContinueQueue) {
                // Only the current step may set the mode; a late end must not disturb a newer one.
                if (ticket == queueTicket())
                    setDownloadMode(ContinueQueue);
                downloadEnded(ticket, false);
                return;
            }
            hideHUD();
            presentErrorAlert(downloadFailedText(lastPathComponent(url)));
            flushQueue();
        });
        return;
    }
    QNetworkRequest r(request);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_manager->get(r);
    // Read as it is written: a large file is never held in memory.
    reply->setReadBufferSize(kDownloadBufferBytes);
    // Entered before the signals are connected, since each handler looks its reply up here.
    m_downloads.emplace(reply, std::move(download));
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { downloadReadyRead(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        const auto it = m_downloads.find(reply);
        if (it == m_downloads.end())
            return;
        if (reply->error() != QNetworkReply::NoError) {
            loadFileFromConnectionFailedWithError(reply, reply->errorString());
            return;
        }
        // Reads the rest. This call can itself fail and drop the download, so the entry is looked
        // for again before completion.
        downloadReadyRead(reply);
        if (m_downloads.count(reply))
            loadedFileFromConnection(reply);
    });
}

void FileHandlerFlashAir::downloadReadyRead(QNetworkReply *reply)
{
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    Download &d = *it->second;
    // Checked before the first write, so the text of an HTTP error page never lands in the cache
    // file.
    if (!d.statusChecked) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Too early to judge. The data stays in the reply until a later call, at the latest the
        // one from finished().
        if (!status.isValid())
            return;
        d.statusChecked = true;
        if (status.toInt() < 200 || status.toInt() > 299) {
            loadFileFromConnectionFailedWithError(reply, QStringLiteral("HTTP error %1").arg(status.toInt()));
            return;
        }
        bool ok = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok)
            d.contentLength = length;
    }
    // Through one buffer of the store's: a fresh block per read costs more than the copy.
    if (m_downloadBuffer.size() < kDownloadChunkBytes)
        m_downloadBuffer.resize(kDownloadChunkBytes);
    // Drains the reply completely, as its read buffer is limited and must be emptied for the
    // transfer to go on.
    for (;;) {
        const qint64 got = reply->read(m_downloadBuffer.data(), m_downloadBuffer.size());
        if (got <= 0)
            break;
        qint64 done = 0;
        // write() may take fewer bytes than offered, or be interrupted by a signal; the loop goes
        // on from where it stopped.
        while (done < got) {
            const ssize_t n = ::write(d.fd, m_downloadBuffer.constData() + done, size_t(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // This destroys the Download behind `d`, so nothing may touch it afterwards.
                loadFileFromConnectionFailedWithError(reply, localizedString("File write error."));
                return;
            }
            done += n;
        }
        d.written += got;
    }
    const qint64 expected = d.expected();
    // An unknown (-1) or zero total gives no progress, which also avoids dividing by zero.
    if (expected > 0 && d.purpose != Thumbnail) {
        // With 1,000 of 3,000 bytes written this is 333, told as 0.333. Reporting only changed
        // values spares the display a call for every read, and the cap holds when more arrives
        // than was listed.
        const int permille = int(std::min<qint64>(d.written * 1000 / expected, 1000));
        if (permille != d.reportedPermille) {
            d.reportedPermille = permille;
            loadProgress(float(permille) / 1000.0f);
        }
    }
}

void FileHandlerFlashAir::loadedFileFromConnection(QNetworkReply *reply)
{
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    Download &d = *it->second;
    if (!d.statusChecked) {
        downloadReadyRead(reply);
        if (!m_downloads.count(reply))
            return;
        if (!d.statusChecked) {
            loadFileFromConnectionFailedWithError(reply, QStringLiteral("No HTTP answer"));
            return;
        }
    }
    // Complete only with every byte the card announced and the listing gave.
    if ((d.contentLength >= 0 && d.written != d.contentLength) ||
        (d.listedSize >= 0 && d.written != d.listedSize)) {
        loadFileFromConnectionFailedWithError(
            reply, QStringLiteral("%1 of %2 bytes received").arg(d.written).arg(d.expected()));
        return;
    }
    // Closed by hand because close() can still report a failed write. The descriptor is set to -1
    // either way, so the destructor does not close a number that may have been reused.
    if (::close(d.fd) != 0) {
        d.fd = -1;
        loadFileFromConnectionFailedWithError(reply, localizedString("File write error."));
        return;
    }
    d.fd = -1;
    // A rename within one folder replaces an older cached file in one step, so readers see either
    // the old file or the complete new one.
    if (::renameat(d.folderFd, d.partialName.constData(), d.folderFd, d.finalName.constData()) != 0) {
        loadFileFromConnectionFailedWithError(reply, localizedString("File write error."));
        return;
    }
    d.partialName.clear();
    // Taken out of the map before anything is reported, so the details outlive the entry and new
    // downloads may be started from the calls below.
    std::unique_ptr<Download> done = std::move(it->second);
    m_downloads.erase(it);
    reply->deleteLater();
    // The file itself, never a link put in its place.
    ::fchmodat(done->folderFd, done->finalName.constData(), 0644, 0);
    const int fd = ::openat(done->folderFd, done->finalName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        const FileInfoPtr record = done->metadata ? done->metadata : fileInfoForURL(done->url);
        if (record && record->modificationDate.isValid() && done->purpose != Thumbnail) {
            // The cache file gets the listed modification time, while UTIME_OMIT leaves its access
            // time alone. A failure here does not fail the download.
            struct timespec times[2] = {{0, UTIME_OMIT}, {record->modificationDate.toSecsSinceEpoch(), 0}};
            ::futimens(fd, times);
        }
        ProcessIdentity::current().giveToMobileUser(fd);
        ::close(fd);
    }
    switch (done->purpose) {
    case ContinueQueue:
        // As with failures, the mode is restored only for the step now running.
        if (done->ticket == queueTicket())
            setDownloadMode(ContinueQueue);
        downloadEnded(done->ticket, true);
        return;
    case Thumbnail:
        loadedThumbnailAtURL(QUrl::fromLocalFile(done->path), lastPathComponent(done->url));
        return;
    default:
        break;
    }
    hideHUD();
    if (!delegate())
        return;
    if (done->purpose == ViewByMimeType) {
        MimeTypes *types = MimeTypes::sharedInstance();
        const QString extension = QFileInfo(lastPathComponent(done->url)).suffix();
        delegate()->viewFileAtURLWithMimeType(QUrl::fromLocalFile(done->path),
                                              types ? types->mimeTypeForExtension(extension) : QString());
    } else if (!done->viewer.ViewerID.isEmpty()) {
        // With an empty viewer ID nothing is opened, and the file simply stays in the cache.
        delegate()->viewFileAtURLWithViewer(QUrl::fromLocalFile(done->path), done->viewer);
    }
}

void FileHandlerFlashAir::loadFileFromConnectionFailedWithError(QNetworkReply *reply, const QString &message)
{
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    // The partial file goes with the record.
    std::unique_ptr<Download> failed = std::move(it->second);
    // Erased and disconnected before abort(), so the finished() it emits cannot bring the same
    // failure here twice.
    m_downloads.erase(it);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    ZLOG("loadFileFailedWithError: error=%s", qUtf8Printable(message));
    // Copied out because the record is destroyed before the report.
    const QUrl url = failed->url;
    const int purpose = failed->purpose;
    const QueueTicket ticket = failed->ticket;
    // Removes the partial file before anyone is told, so a new attempt started from the report
    // does not lose its own partial file to this cleanup.
    failed.reset();
    // A missing thumbnail is no reason for an alert; the entry just keeps the icon it had.
    if (purpose == Thumbnail)
        return;
    if (purpose == ContinueQueue) {
        if (ticket == queueTicket())
            setDownloadMode(ContinueQueue);
        downloadEnded(ticket, false);
        return;
    }
    updateBrowsers();
    hideHUD();
    presentErrorAlert(downloadFailedText(lastPathComponent(url)));
    flushQueue();
}

// Silent by design: no alert is shown and downloadEnded is not called, so whoever cancels must
// also deal with the queue. Partial files go with their records.
void FileHandlerFlashAir::cancelFileLoad()
{
    abortPage();
    for (auto &[reply, download] : m_downloads) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_downloads.clear();
}

void FileHandlerFlashAir::hudGotCancelled(QPProgressHUD *hud)
{
    FileHandlerRemote::hudGotCancelled(hud);
    cancelFileLoad();
}

// ---------------------------------------------------------------- refused writes

void FileHandlerFlashAir::refuseWrite()
{
    // The run is ended before the alert, so the remaining steps do not each raise the same
    // refusal.
    endRun();
    AlertRequest alert;
    alert.message = protocolRefusal();
    alert.cancelButtonTitle = localizedString("Close");
    presentAlert(alert);
}

void FileHandlerFlashAir::deleteURLs(const QList<QUrl> &)
{
    refuseWrite();
}

bool FileHandlerFlashAir::createDirectoryAtURLAttributes(const QUrl &, const QVariantMap &)
{
    refuseWrite();
    return false;
}

void FileHandlerFlashAir::processQueue()
{
    // first() needs a queue that is not empty.
    if (fileQueue().isEmpty())
        return;
    // A reference into the queue, so it must not be used once refuseWrite or the base class has
    // been called.
    const queueEntry &entry = fileQueue().first();
    // Nothing is ever written to a card: card to card and device to card are refused.
    if (URLOperations::isFlashAirURL(entry.target) ||
        (entry.source.isLocalFile() && isStoreURL(entry.target))) {
        refuseWrite();
        return;
    }
    // The card keeps its files: a move ends as a copy.
    if (fileAction() == MoveAction && isStoreURL(entry.source))
        setFileAction(CopyAction);
    // The shared code only sees steps that read from the card or do not concern it.
    FileHandlerRemote::processQueue();
}

void FileHandlerFlashAir::statOnServer(const QUrl &, std::function<void(bool, std::optional<qint64>)> done)
{
    // Answers at once, before returning: not ok and no size.
    done(false, std::nullopt);
}

void FileHandlerFlashAir::startUpload(const QByteArray &, const QUrl &)
{
    refuseWrite();
}

void FileHandlerFlashAir::startCreateFolder(const QUrl &)
{
    refuseWrite();
}

void FileHandlerFlashAir::startDeleteOnServer(const QUrl &url)
{
    // Never asked for (moves from the card end as copies); the card keeps the file.
    deleteEnded(url, true);
}

void FileHandlerFlashAir::startMoveOnServer(const QUrl &, const QUrl &)
{
    refuseWrite();
}

} // namespace zembo
