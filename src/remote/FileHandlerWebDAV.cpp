#include "remote/FileHandlerWebDAV.h"

#include "remote/CacheFileWriter.h"

#include "core/helpers/NumberTypes.h"
#include "core/helpers/URLOperations.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/store/FileHandlerLoginDelegate.h"
#include "core/store/FileHandlerRegistry.h"
#include "core/store/StoreServices.h"
#include "core/types/MimeTypes.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/net/HttpDate.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/WebDAVMultistatus.h"
#include "platform/secrets/KeychainItemWrapper.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QStringDecoder>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace zembo {

namespace {

QUrl withoutTrailingSlash(const QUrl &url)
{
    QUrl file = url;
    QString path = url.path(QUrl::FullyEncoded);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    file.setPath(path, QUrl::TolerantMode);
    return file;
}

// The path's segments as bytes, each decoded on its own (an encoded "/" stays inside its
// segment); empty segments dropped.
QList<QByteArray> pathSegments(const QUrl &url)
{
    QList<QByteArray> segments;
    for (const QString &segment : url.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts))
        segments.append(QByteArray::fromPercentEncoding(segment.toLatin1()));
    return segments;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &url) {
        return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

QString nameFromBytes(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : decoded;
}

QUrl appendingNameBytes(const QUrl &folder, const QByteArray &bytes, bool isFolder)
{
    QUrl url = folder;
    QString path = folder.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    path += QString::fromLatin1(bytes.toPercentEncoding());
    if (isFolder)
        path += u'/';
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

std::optional<qint64> readNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

void addHeader(WebDAVRequest &request, const QByteArray &name, const QByteArray &value)
{
    request.headers.append(qMakePair(name, value));
}

int errorCodeFor(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return FileHandlerWebDAV::CannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return FileHandlerWebDAV::CannotConnectToHost;
    default:
        return FileHandlerWebDAV::OtherFailure;
    }
}

} // namespace

// What a request needs besides its connection: the reader of its answer, the file it
// writes, and what to do when it ends.
struct FileHandlerWebDAV::Pending
{
    QPointer<WebDAVConnection> connection;
    bool expansion = false; // a listing for the queue or a delete
    std::unique_ptr<WebDAVMultistatus> reader;
    std::vector<WebDAVResponseEntry> entries;
    bool readFailed = false;
    // Downloads: the work file, kept for a later download to go on with when the file was
    // listed with its size and date.
    std::unique_ptr<CacheFileWriter> writer;
    QString path;
    FileInfoPtr metadata;
    qint64 offset = 0, written = 0, expected = -1;
    int reportedPermille = -1;
    bool view = false;
    // Uploads: the local source (its path's bytes in sourceBytes); server copies and moves:
    // source and target.
    QString source;
    QByteArray sourceBytes;
    QUrl from, to;
    bool retried = false;
    // The removal of a cancelled upload's partial target: tries made so far.
    int cleanupTries = 0;
    std::function<void(bool ok, std::optional<qint64> size)> statDone;
    // The saved password, looked up off the main thread when the server first asked.
    std::optional<QString> savedPassword;
};

FileHandlerWebDAV::FileHandlerWebDAV(const QUrl &url, QObject *parent)
    : FileHandlerRemote(withoutPassword(url), parent), m_manager(new QNetworkAccessManager(this))
{
    if (!url.password().isEmpty())
        m_password = url.password();
    const auto &services = StoreServices::shared();
    if (services.imageNamed)
        setLogo(services.imageNamed(QStringLiteral("TableBackgroundWebDAV.png")));
    m_requiredWebDAVOptions = {"OPTIONS", "PROPFIND", "DELETE", "COPY", "MOVE"};
    m_manager->setAutoDeleteReplies(false);
    connect(m_manager, &QNetworkAccessManager::authenticationRequired, this,
            &FileHandlerWebDAV::connectionDidReceiveAuthenticationChallenge);
    connect(m_manager, &QNetworkAccessManager::sslErrors, this,
            &FileHandlerWebDAV::evaluateAskPerUntrustedSiteTrustForChallenge);
}

FileHandlerWebDAV::~FileHandlerWebDAV()
{
    for (const auto &pending : m_pending) {
        if (pending->connection)
            pending->connection->cancel();
    }
}

void FileHandlerWebDAV::registerForWebDAVURLs()
{
    for (const char *scheme : {"http", "https"}) {
        FileHandlerRegistry::registerScheme(QString::fromLatin1(scheme), [](const QUrl &url) {
            return std::unique_ptr<FileHandler>(new FileHandlerWebDAV(url));
        });
    }
}

bool FileHandlerWebDAV::isStoreURL(const QUrl &url) const
{
    return URLOperations::isWebDAVURL(url) && sameOrigin(url, directoryURL());
}

QString FileHandlerWebDAV::serverCopyRefusal() const
{
    return QString();
}

void FileHandlerWebDAV::lookUpSavedPasswordForConnection(WebDAVConnection *connection)
{
    // The keyring may ask the user to unlock it first: the request waits, the window does not.
    connection->holdForAnswer();
    QPointer<FileHandlerWebDAV> self(this);
    QPointer<WebDAVConnection> held(connection);
    QThreadPool::globalInstance()->start([self, held, url = directoryURL()] {
        const QString password = savedPasswordForURL(url);
        runOnMain([self, held, password] {
            if (!self || !held)
                return;
            if (Pending *pending = self->pendingFor(held))
                pending->savedPassword = password;
            const auto restart = [held] {
                if (held)
                    held->restart();
            };
            if (held->reply() && !held->reply()->isFinished())
                connect(held, &WebDAVConnection::heldAttemptEnded, self, restart, Qt::SingleShotConnection);
            else
                restart();
        });
    });
}

void FileHandlerWebDAV::savePassword(const QUrl &url, const QString &password)
{
    KeychainItemWrapper item(withoutPassword(url), QString::fromLatin1(KeychainAccessGroup));
    item.setObjectForKey(password, KeychainItemWrapper::ValueData);
}

// ---------------------------------------------------------------- requests

QByteArray FileHandlerWebDAV::listingBody()
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\t\t\t<D:propfind xmlns:D=\"DAV:\">\t\t\t\t<D:prop>"
           "\t\t\t\t\t<D:getlastmodified/>\t\t\t\t\t<D:getcontentlength/>\t\t\t\t\t<D:creationdate/>"
           "\t\t\t\t\t<D:resourcetype/>\t\t\t\t</D:prop>\t\t\t</D:propfind>";
}

QByteArray FileHandlerWebDAV::quotaBody()
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\t<D:propfind xmlns:D=\"DAV:\">\t<D:prop>"
           "\t<D:quota-available-bytes/>\t<D:quota-used-bytes/>\t</D:prop>\t</D:propfind>";
}

QByteArray FileHandlerWebDAV::dateBody(const QDateTime &date)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\t\t<D:propertyupdate xmlns:D=\"DAV:\">\t\t\t<D:set>"
           "\t\t\t\t<D:prop>\t\t\t\t\t  <D:creationdate>" +
           HttpDate::toRfc3339(date).toLatin1() + "</D:creationdate>\t\t\t\t\t  <D:modificationdate>" +
           HttpDate::toHttpDate(date).toLatin1() +
           "</D:modificationdate>\t\t\t\t</D:prop>\t\t\t</D:set>\t\t</D:propertyupdate>";
}

WebDAVRequest FileHandlerWebDAV::makeRequest(quint32 type, const QByteArray &method, const QUrl &url) const
{
    WebDAVRequest request;
    request.serviceType = type;
    request.method = method;
    request.url = withoutPassword(url);
    addHeader(request, "User-Agent", "Zembo/" + QCoreApplication::applicationVersion().toUtf8());
    if (type != DateUpdate)
        addHeader(request, "Accept", "*/*");
    switch (type) {
    case ListingPropfind:
    case Stat:
    case Quota:
        addHeader(request, "Content-Type", "text/xml");
        addHeader(request, "Depth", type == ListingPropfind ? "1" : "0");
        request.body = type == Quota ? quotaBody() : listingBody();
        request.timeoutMs = 20000;
        break;
    case DateUpdate:
        addHeader(request, "Content-Type", "application/xml; charset=\"utf-8\"");
        break;
    case Upload:
        break;
    default:
        addHeader(request, "Content-Length", "0");
        break;
    }
    return request;
}

WebDAVConnection *FileHandlerWebDAV::send(WebDAVRequest request, bool cancellable)
{
    auto pending = std::make_unique<Pending>();
    // The address on the wire carries no user; credentials go only through the challenge.
    WebDAVConnection *connection = WebDAVConnection::connectionWithRequestDelegate(m_manager, request, this);
    connect(connection, &WebDAVConnection::didReceiveResponse, this,
            &FileHandlerWebDAV::connectionDidReceiveResponse);
    connect(connection, &WebDAVConnection::didReceiveData, this,
            &FileHandlerWebDAV::connectionDidReceiveData);
    connect(connection, &WebDAVConnection::didFinishLoading, this,
            &FileHandlerWebDAV::connectionDidFinishLoading);
    connect(connection, &WebDAVConnection::didFailWithError, this,
            &FileHandlerWebDAV::connectionDidFailWithError);
    connect(connection, &WebDAVConnection::didSendBodyData, this,
            &FileHandlerWebDAV::connectionDidSendBodyData);
    pending->connection = connection;
    m_pending.push_back(std::move(pending));
    if (cancellable)
        m_currentConnection = connection;
    return connection;
}

FileHandlerWebDAV::Pending *FileHandlerWebDAV::pendingFor(WebDAVConnection *connection) const
{
    for (const auto &pending : m_pending) {
        if (pending->connection == connection)
            return pending.get();
    }
    return nullptr;
}

WebDAVConnection *FileHandlerWebDAV::connectionForReply(QNetworkReply *reply) const
{
    for (const auto &pending : m_pending) {
        if (pending->connection && pending->connection->reply() == reply)
            return pending->connection;
    }
    return nullptr;
}

void FileHandlerWebDAV::finishConnection(WebDAVConnection *connection)
{
    if (!connection)
        return;
    if (m_currentConnection == connection)
        m_currentConnection = nullptr;
    connection->cancel();
    connection->deleteLater();
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [connection](const auto &p) { return p->connection == connection; }),
                    m_pending.end());
}

QString FileHandlerWebDAV::getErrorMessageForResponseStatus(int status)
{
    switch (status) {
    case 400:
        return localizedString("Bad HTTP Request.");
    case 401:
        return localizedString("Unauthorized Access.");
    case 403:
        return localizedString("Access forbidden.");
    case 404:
        return localizedString("Object not found on server.");
    case 405:
        return localizedString("Access method not allowed.");
    case 409:
        return localizedString("Access conflict.");
    case 500:
        return localizedString("Internal Server Error.");
    case 501:
        return localizedString("Functionality not implemented on server.");
    case 507:
        return localizedString("Insufficient storage on server.");
    default: {
        // The table's format takes a number ("%d"), not an object.
        QString text = localizedString("HTTP error %d.");
        const qsizetype at = text.indexOf(QLatin1String("%d"));
        if (at >= 0)
            text.replace(at, 2, QString::number(status));
        return text;
    }
    }
}

// ---------------------------------------------------------------- login test

void FileHandlerWebDAV::loginToURLWithPassword(const QUrl &url, const QString &password)
{
    if (url.isEmpty())
        return;
    // The password answers the test's challenge from memory; the form saves it after success.
    m_loginPassword = password.isEmpty() ? url.password() : password;
    setDirectoryURL(withoutPassword(url));
    send(makeRequest(LoginOptions, "OPTIONS", directoryURL()), false);
}

void FileHandlerWebDAV::loggedIn()
{
    if (loginDelegate())
        loginDelegate()->fileHandlerLoggedInWithStatus(this, true);
}

void FileHandlerWebDAV::loginFailedWithError(int code, const QString &description)
{
    AlertRequest alert;
    if (code == CannotFindHost || code == CannotConnectToHost) {
        alert.title = localizedString("Connection Failed");
        alert.message = localizedString("Please check if server name is correct.");
    } else if (code == UserCancelledAuthentication) {
        alert.title = localizedString("Connection Refused");
        alert.message = localizedString("Please check if user name and password is correct.");
    } else if (code == InvalidServer) {
        alert.title = localizedString("Invalid Server");
        alert.message = localizedString("Server does not support required WebDAV options.");
    } else {
        alert.title = localizedString("Error");
        alert.message = code > 0 ? getErrorMessageForResponseStatus(code) : description;
    }
    alert.cancelButtonTitle = localizedString("Close");
    presentAlert(alert);
    if (loginDelegate())
        loginDelegate()->fileHandlerLoggedInWithStatus(this, false);
}

// ---------------------------------------------------------------- listing

std::optional<QList<FileInfoPtr>> FileHandlerWebDAV::contentOfURL(const QUrl &url)
{
    if (!URLOperations::isWebDAVURL(url))
        return std::nullopt;
    if (!url.password().isEmpty())
        m_password = url.password();
    setDirectoryURL(withoutPassword(url));
    if (delegate())
        delegate()->updateStatus(localizedString("Loading..."));
    loadDirectoryURL(directoryURL());
    return QList<FileInfoPtr>();
}

void FileHandlerWebDAV::loadDirectoryURL(const QUrl &url)
{
    if (!url.password().isEmpty())
        m_password = url.password();
    setDirectoryURL(withoutPassword(url));
    setMetadataLoadMode(ShowFolder);
    clearFiles();
    if (m_currentConnection)
        finishConnection(m_currentConnection);
    _loadDirectoryURL(directoryURL());
}

void FileHandlerWebDAV::_loadDirectoryURL(const QUrl &url)
{
    if (url.isEmpty())
        return;
    if (m_webdavOptions)
        send(makeRequest(ListingPropfind, "PROPFIND", asFolder(url)), true);
    else
        send(makeRequest(ListingOptions, "OPTIONS", asFolder(url)), true);
}

void FileHandlerWebDAV::startExpansionListing(const QUrl &folder)
{
    WebDAVConnection *connection = send(makeRequest(ListingPropfind, "PROPFIND", asFolder(folder)), false);
    pendingFor(connection)->expansion = true;
}

std::optional<WebDAVPropstat> FileHandlerWebDAV::propstatInEntry(const WebDAVResponseEntry &entry)
{
    std::optional<WebDAVPropstat> merged;
    for (const WebDAVPropstat &p : entry.propstats) {
        if (p.statusCode < 200 || p.statusCode > 299)
            continue;
        if (!merged) {
            merged = p;
            continue;
        }
        const auto take = [](std::optional<QString> &into, const std::optional<QString> &from) {
            if (!into && from)
                into = from;
        };
        take(merged->displayname, p.displayname);
        take(merged->getcontentlength, p.getcontentlength);
        take(merged->getlastmodified, p.getlastmodified);
        take(merged->creationdate, p.creationdate);
        take(merged->quotaAvailableBytes, p.quotaAvailableBytes);
        take(merged->quotaUsedBytes, p.quotaUsedBytes);
        merged->hasResourcetype = merged->hasResourcetype || p.hasResourcetype;
        merged->collection = merged->collection || p.collection;
    }
    return merged;
}

bool FileHandlerWebDAV::isDirectoryEntry(const WebDAVResponseEntry &entry)
{
    const auto propstat = propstatInEntry(entry);
    if (propstat && propstat->hasResourcetype)
        return propstat->collection;
    // Without readable properties the href tells: a folder's ends in "/".
    return entry.href.endsWith(u'/');
}

namespace {

// The record shared by files and folders; null unless the entry is directly below `folder`.
FileInfoPtr recordFor(const WebDAVResponseEntry &entry, const QUrl &folder, bool isFolder)
{
    if (entry.href.isEmpty())
        return nullptr;
    const QUrl resolved = folder.resolved(QUrl(entry.href, QUrl::TolerantMode));
    if (!resolved.isValid() || !sameOrigin(resolved, folder))
        return nullptr;
    const QList<QByteArray> folderSegments = pathSegments(folder), segments = pathSegments(resolved);
    if (segments.size() != folderSegments.size() + 1 ||
        segments.mid(0, folderSegments.size()) != folderSegments)
        return nullptr;
    const QByteArray bytes = segments.last();
    if (!FileHandler::isSafeFileName(bytes))
        return nullptr;
    auto info = std::make_shared<fileInfo>();
    info->fileName = nameFromBytes(bytes);
    const auto propstat = FileHandlerWebDAV::propstatInEntry(entry);
    info->displayName = propstat && propstat->displayname && !propstat->displayname->isEmpty()
                            ? *propstat->displayname
                            : info->fileName;
    info->fileURL = appendingNameBytes(FileHandlerRemote::asFolder(folder), bytes, isFolder);
    QString path = info->fileURL.path();
    if (isFolder && path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    info->filePath = path;
    if (propstat) {
        QDateTime date;
        if (propstat->getlastmodified)
            date = HttpDate::fromAnyForm(*propstat->getlastmodified);
        if (!date.isValid() && propstat->creationdate)
            date = HttpDate::fromAnyForm(*propstat->creationdate);
        if (date.isValid())
            info->modificationDate = date;
        if (!isFolder)
            info->fileSize = quint64(std::max<qint64>(readNumber(propstat->getcontentlength).value_or(0), 0));
    }
    if (isFolder) {
        info->fileType = QStringLiteral("folder/folder");
        info->isFolder = true;
    }
    return info;
}

} // namespace

FileInfoPtr FileHandlerWebDAV::fileInfoForResponseEntryForDirectoryURL(const WebDAVResponseEntry &entry,
                                                                       const QUrl &folder)
{
    return recordFor(entry, folder, false);
}

FileInfoPtr FileHandlerWebDAV::dirInfoForResponseEntryForDirectoryURL(const WebDAVResponseEntry &entry,
                                                                      const QUrl &folder)
{
    return recordFor(entry, folder, true);
}

void FileHandlerWebDAV::addWebDAVDirectoryEntriesForDirectoryURL(
    const std::vector<WebDAVResponseEntry> &entries, const QUrl &folder)
{
    const bool showHidden = preferences().showHiddenFiles;
    const bool show = metadataLoadMode() == ShowFolder;
    QList<FileInfoPtr> records;
    records.reserve(qsizetype(entries.size()));
    for (const WebDAVResponseEntry &entry : entries) {
        // A member whose properties did not come back 2xx (404, 423 ...) cannot be told apart
        // from one that is not there: it is not listed.
        const bool refused = entry.statusCode != 0 && (entry.statusCode < 200 || entry.statusCode > 299);
        if (refused || !propstatInEntry(entry))
            continue;
        const FileInfoPtr record = isDirectoryEntry(entry)
                                       ? dirInfoForResponseEntryForDirectoryURL(entry, folder)
                                       : fileInfoForResponseEntryForDirectoryURL(entry, folder);
        if (!record)
            continue;
        if (show && !showHidden &&
            (record->fileName.startsWith(u'.') || record->fileName.startsWith(QLatin1String(":2e"))))
            continue;
        records.append(record);
    }
    if (show)
        files().append(records);
    else
        addExpansionEntries(folder, records);
}

void FileHandlerWebDAV::loadedDirectoryForConnection(WebDAVConnection *connection)
{
    const Pending *pending = pendingFor(connection);
    const bool expansion = pending && pending->expansion;
    finishConnection(connection);
    if (expansion) {
        expansionListingEnded(true);
        return;
    }
    if (delegate()) {
        delegate()->updateStatus(directoryURL().host());
        delegate()->sortFilesAndUpdateTable();
    }
}

void FileHandlerWebDAV::loadDirectoryForConnectionFailedWithMessage(WebDAVConnection *connection,
                                                                    const QString &message)
{
    const Pending *pending = pendingFor(connection);
    const bool expansion = pending && pending->expansion;
    finishConnection(connection);
    presentErrorAlert(message);
    if (expansion) {
        expansionListingEnded(false);
        return;
    }
    if (delegate()) {
        delegate()->unlockGUI();
        delegate()->sortFilesAndUpdateTable();
        delegate()->updateStatus(message);
    }
}

void FileHandlerWebDAV::updateTableFooter()
{
    if (m_supportsQuota)
        getQuotas();
}

void FileHandlerWebDAV::getQuotas()
{
    if (directoryURL().isEmpty())
        return;
    send(makeRequest(Quota, "PROPFIND", asFolder(directoryURL())), false);
}

QString FileHandlerWebDAV::cacheRoot() const
{
    return StandardFolders::webdavCachePath();
}

QString FileHandlerWebDAV::cacheFilePath(const QUrl &url) const
{
    if (!URLOperations::isWebDAVURL(url) || url.host().isEmpty())
        return QString();
    QStringList parts{cacheRoot(), url.host()};
    for (const QByteArray &segment : pathSegments(url)) {
        if (!isSafeFileName(segment))
            return QString();
        parts.append(cacheNameForNameBytes(segment));
    }
    if (parts.size() < 3)
        return QString();
    return parts.join(u'/');
}

// ---------------------------------------------------------------- downloads

void FileHandlerWebDAV::loadURLIntoPath(const QUrl &url, const QString &path)
{
    startQueueDownload(url, path, fileInfoForURL(url));
    if (Pending *pending = m_currentConnection ? pendingFor(m_currentConnection) : nullptr)
        pending->view = true;
}

void FileHandlerWebDAV::startQueueDownload(const QUrl &source, const QString &cachePath,
                                           const FileInfoPtr &metadata)
{
    auto writer = std::make_unique<CacheFileWriter>();
    const bool resumable = metadata && metadata->modificationDate.isValid();
    // A partial file of a listed file is gone on with while it is shorter than the file.
    const qint64 offset = cachePath.isEmpty()
                              ? -1
                              : writer->openToResume(cachePath, cacheRoot(),
                                                     CacheFileWriter::resumableWorkPath(cachePath, metadata),
                                                     resumable ? qint64(metadata->fileSize) - 1 : 0);
    if (offset < 0) {
        if (downloadMode() == ContinueQueue) {
            downloadEnded(false);
        } else {
            hideHUD();
            presentErrorAlert(
                localizedStringWithArgument("Download of file %@ failed.", lastPathComponent(source)));
        }
        return;
    }
    WebDAVRequest request = makeRequest(Download, "GET", source);
    if (offset > 0) {
        addHeader(request, "Range", "bytes=" + QByteArray::number(offset) + "-");
        addHeader(request, "If-Range", HttpDate::toHttpDate(metadata->modificationDate).toLatin1());
    }
    WebDAVConnection *connection = send(request, true);
    Pending *pending = pendingFor(connection);
    pending->writer = std::move(writer);
    pending->path = cachePath;
    pending->metadata = metadata;
    pending->offset = offset;
}

// ---------------------------------------------------------------- uploads and server operations

void FileHandlerWebDAV::endPartialDownload(Pending &pending)
{
    if (!pending.writer)
        return;
    if (pending.metadata && pending.metadata->modificationDate.isValid())
        pending.writer->keep();
    else
        pending.writer->discard();
    pending.writer.reset();
}

void FileHandlerWebDAV::statOnServer(const QUrl &url,
                                     std::function<void(bool ok, std::optional<qint64> size)> done)
{
    WebDAVConnection *connection = send(makeRequest(Stat, "PROPFIND", withoutTrailingSlash(url)), false);
    pendingFor(connection)->statDone = std::move(done);
}

void FileHandlerWebDAV::startUpload(const QByteArray &localPath, const QUrl &target)
{
    WebDAVRequest request = makeRequest(Upload, "PUT", target);
    struct stat status
    {
    };
    if (::stat(localPath.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        ZLOG("uploadFileFailedWithErrorMessage: %s cannot be read", localPath.constData());
        uploadFailedBeforeSending();
        return;
    }
    addHeader(request, "Last-Modified",
              HttpDate::toHttpDate(QDateTime::fromSecsSinceEpoch(status.st_mtime)).toLatin1());
    addHeader(request, "Overwrite", shouldOverwriteAll() || shouldOverwrite() || !uploadIsNew() ? "T" : "F");
    // A new name must stay new: the server refuses the PUT when something is there by now.
    if (uploadIsNew())
        addHeader(request, "If-None-Match", "*");
    request.bodyFile = localPath;
    WebDAVConnection *connection = send(request, true);
    pendingFor(connection)->source = QFile::decodeName(localPath);
    pendingFor(connection)->sourceBytes = localPath;
}

void FileHandlerWebDAV::removeFailedUpload(const QUrl &url)
{
    removeFailedUploadTry(url, 1);
}

void FileHandlerWebDAV::removeFailedUploadTry(const QUrl &url, int tries)
{
    WebDAVConnection *connection = send(makeRequest(Delete, "DELETE", url), false);
    Pending *pending = pendingFor(connection);
    pending->retried = true; // quiet: nothing reports back
    pending->cleanupTries = tries;
}

void FileHandlerWebDAV::startCreateFolder(const QUrl &url)
{
    send(makeRequest(MakeCollection, "MKCOL", asFolder(url)), false);
}

bool FileHandlerWebDAV::createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &)
{
    startCreateFolder(url);
    return false;
}

void FileHandlerWebDAV::startDeleteOnServer(const QUrl &url)
{
    send(makeRequest(Delete, "DELETE", url), false);
}

void FileHandlerWebDAV::startServerTransfer(quint32 type, const QUrl &from, const QUrl &to, bool retried)
{
    WebDAVRequest request = makeRequest(type, type == Move ? "MOVE" : "COPY", from);
    addHeader(request, "Destination",
              withoutPassword(to).toString(QUrl::FullyEncoded | QUrl::RemoveUserInfo).toLatin1());
    addHeader(request, "Overwrite", shouldOverwriteAll() || shouldOverwrite() ? "T" : "F");
    WebDAVConnection *connection = send(request, false);
    Pending *pending = pendingFor(connection);
    pending->from = from;
    pending->to = to;
    pending->retried = retried;
}

void FileHandlerWebDAV::startMoveOnServer(const QUrl &from, const QUrl &to)
{
    startServerTransfer(Move, from, to, false);
}

void FileHandlerWebDAV::startCopyOnServer(const QUrl &from, const QUrl &to)
{
    startServerTransfer(Copy, from, to, false);
}

void FileHandlerWebDAV::setDateForURL(const QDateTime &date, const QUrl &url)
{
    WebDAVRequest request = makeRequest(DateUpdate, "PROPPATCH", url);
    request.body = dateBody(date);
    send(request, false);
}

void FileHandlerWebDAV::cancelFileLoad()
{
    if (m_currentConnection) {
        const bool upload = m_currentConnection->serviceType() == Upload;
        if (Pending *pending = pendingFor(m_currentConnection))
            endPartialDownload(*pending);
        finishConnection(m_currentConnection);
        // Servers write a PUT body straight into the target: a cancelled upload of a new name
        // is removed. After Cancel the queue is empty, so nothing else follows.
        if (upload)
            uploadEnded(false);
    }
}

// ---------------------------------------------------------------- answers

namespace {

// The first member of a 207 answer to DELETE, COPY or MOVE that failed; empty when none did.
QString firstFailedMember(const std::vector<WebDAVResponseEntry> &entries)
{
    for (const WebDAVResponseEntry &entry : entries) {
        bool failed = entry.statusCode != 0 && (entry.statusCode < 200 || entry.statusCode > 299);
        for (const WebDAVPropstat &p : entry.propstats)
            failed = failed || (p.statusCode != 0 && (p.statusCode < 200 || p.statusCode > 299));
        if (failed)
            return entry.href.isEmpty() ? QStringLiteral("/") : entry.href;
    }
    return QString();
}

} // namespace

void FileHandlerWebDAV::connectionDidReceiveResponse(WebDAVConnection *connection)
{
    Pending *pending = pendingFor(connection);
    if (!pending)
        return;
    const quint32 type = connection->serviceType();
    const int status = connection->statusCode();
    if (status < 200 || status > 299) {
        ZLOG("HTTP error %d", status);
        failConnection(connection, status, getErrorMessageForResponseStatus(status));
        return;
    }
    switch (type) {
    case LoginOptions:
    case ListingOptions: {
        const QByteArray allow = connection->headerField("Allow");
        QStringList options;
        if (!allow.isNull()) {
            ZLOG("Server allows: %s", allow.constData());
            for (const QByteArray &piece : allow.split(','))
                for (const QByteArray &method : piece.split(' '))
                    if (!method.trimmed().isEmpty())
                        options.append(QString::fromLatin1(method.trimmed()).toUpper());
            bool missing = false;
            for (const QString &required : std::as_const(m_requiredWebDAVOptions)) {
                if (!options.contains(required)) {
                    ZLOG("WebDAV server does not support %s option.", qPrintable(required));
                    missing = true;
                }
            }
            if (missing) {
                if (type == LoginOptions) {
                    finishConnection(connection);
                    loginFailedWithError(InvalidServer, QString());
                } else {
                    const QString message =
                        localizedString("Server does not support required WebDAV options.");
                    AlertRequest alert;
                    alert.title = localizedString("Invalid Server");
                    alert.message = message;
                    alert.cancelButtonTitle = localizedString("Close");
                    finishConnection(connection);
                    presentAlert(alert);
                    if (delegate()) {
                        delegate()->unlockGUI();
                        delegate()->sortFilesAndUpdateTable();
                        delegate()->updateStatus(message);
                    }
                }
                return;
            }
        }
        m_webdavOptions = options;
        return;
    }
    case ListingPropfind: {
        const QByteArray contentType = connection->headerField("Content-Type").trimmed().toLower();
        if (!contentType.startsWith("text/xml") && !contentType.startsWith("application/xml")) {
            loadDirectoryForConnectionFailedWithMessage(
                connection, localizedString("Directory listing has wrong format."));
            return;
        }
        pending->reader = std::make_unique<WebDAVMultistatus>();
        return;
    }
    case Download: {
        bool ok = false;
        const qint64 length = connection->headerField("Content-Length").toLongLong(&ok);
        // A whole answer to a ranged request starts the file again.
        if (status != 206)
            pending->offset = 0;
        pending->expected = ok && length >= 0 ? pending->offset + length : -1;
        if (!pending->writer || (pending->offset == 0 && !pending->writer->restart())) {
            failConnection(connection, 0, localizedString("File write error."));
            return;
        }
        pending->written = pending->offset;
        return;
    }
    default:
        // Small answers (207 members, properties, quota) are read as they come.
        pending->reader = std::make_unique<WebDAVMultistatus>();
        return;
    }
}

void FileHandlerWebDAV::connectionDidReceiveData(WebDAVConnection *connection, const QByteArray &bytes)
{
    Pending *pending = pendingFor(connection);
    if (!pending)
        return;
    if (connection->serviceType() == Download) {
        if (!pending->writer)
            return;
        if (!pending->writer->append(bytes)) {
            failConnection(connection, 0, localizedString("File write error."));
            return;
        }
        pending->written += bytes.size();
        // The overlay moves in steps of a thousandth, not once per piece of the answer.
        if (pending->expected > 0) {
            const int permille = int(pending->written * 1000 / pending->expected);
            if (permille != pending->reportedPermille) {
                pending->reportedPermille = permille;
                loadProgress(float(double(pending->written) / double(pending->expected)));
            }
        }
        return;
    }
    if (pending->reader && !pending->readFailed && !pending->reader->feed(bytes, pending->entries)) {
        pending->readFailed = true;
        if (connection->serviceType() == ListingPropfind) {
            ZLOG("WebDAV: XML parsing of properties failed (%s) for %s",
                 qPrintable(pending->reader->errorString()),
                 qPrintable(connection->requestURL().toString(QUrl::RemoveUserInfo)));
            loadDirectoryForConnectionFailedWithMessage(connection,
                                                        localizedString("Directory listing parse failed."));
        }
    }
}

void FileHandlerWebDAV::connectionDidSendBodyData(WebDAVConnection *connection, qint64 sent, qint64 total)
{
    if (connection->serviceType() == Upload && total > 0)
        loadProgress(float(double(sent) / double(total)));
}

void FileHandlerWebDAV::connectionDidFinishLoading(WebDAVConnection *connection)
{
    Pending *pending = pendingFor(connection);
    if (!pending)
        return;
    const quint32 type = connection->serviceType();
    const int status = connection->statusCode();
    const bool readOk = pending->reader && !pending->readFailed && pending->reader->finish(pending->entries);
    if (readOk == false && pending->reader && !pending->readFailed && type == ListingPropfind)
        ZLOG("WebDAV: XML parsing of properties failed (%s) for %s",
             qPrintable(pending->reader->errorString()),
             qPrintable(connection->requestURL().toString(QUrl::RemoveUserInfo)));
    for (const QString &ns : pending->reader ? pending->reader->skippedNamespaces() : QStringList())
        ZLOG("WebDAV: XML Parser found elements with unknown name space '%s'", qPrintable(ns));
    // A typed password is kept once a request it answered succeeded; another request that
    // succeeds says nothing about it.
    if (!m_unsavedPassword.isEmpty() && connection == m_typedPasswordConnection && status >= 200 &&
        status < 300) {
        savePassword(directoryURL(), m_unsavedPassword);
        m_unsavedPassword.clear();
        m_typedPasswordConnection = nullptr;
    }
    switch (type) {
    case LoginOptions:
        finishConnection(connection);
        loggedIn();
        return;
    case ListingOptions: {
        const QUrl url = connection->requestURL();
        finishConnection(connection);
        _loadDirectoryURL(url);
        return;
    }
    case ListingPropfind:
        if (!readOk) {
            loadDirectoryForConnectionFailedWithMessage(connection,
                                                        localizedString("Directory listing parse failed."));
            return;
        }
        addWebDAVDirectoryEntriesForDirectoryURL(pending->entries, connection->requestURL());
        loadedDirectoryForConnection(connection);
        return;
    case Download: {
        const QString path = pending->path;
        const FileInfoPtr metadata = pending->metadata;
        const qint64 written = pending->written, expected = pending->expected;
        const QUrl url = connection->requestURL();
        // Complete only when every byte the server announced and the listing gave is here.
        const bool listed = metadata && !metadata->isFolder && metadata->modificationDate.isValid();
        bool ok = pending->writer && (expected < 0 || written == expected) &&
                  (!listed || quint64(written) == metadata->fileSize);
        if (ok)
            ok = pending->writer->commit(written, metadata ? metadata->modificationDate : QDateTime());
        else
            endPartialDownload(*pending);
        finishConnection(connection);
        if (!ok)
            ZLOG("loadFileFailedWithErrorMessage: error=%lld of %lld bytes", written, expected);
        if (downloadMode() == ContinueQueue) {
            downloadEnded(ok);
            return;
        }
        hideHUD();
        if (!ok) {
            updateBrowsers();
            presentErrorAlert(
                localizedStringWithArgument("Download of file %@ failed.", lastPathComponent(url)));
            flushQueue();
            return;
        }
        if (!delegate())
            return;
        if (downloadMode() == ViewByMimeType) {
            MimeTypes *types = MimeTypes::sharedInstance();
            const QString extension = QFileInfo(lastPathComponent(url)).suffix();
            delegate()->viewFileAtURLWithMimeType(QUrl::fromLocalFile(path),
                                                  types ? types->mimeTypeForExtension(extension) : QString());
        } else if (downloadMode() == ViewWithViewer && !viewerToUse().ViewerID.isEmpty()) {
            delegate()->viewFileAtURLWithViewer(QUrl::fromLocalFile(path), viewerToUse());
        }
        return;
    }
    case Upload: {
        const QByteArray source = pending->sourceBytes;
        const QUrl target = connection->requestURL();
        finishConnection(connection);
        // The dates of a copy follow it where the server takes them; a refusal is only logged.
        struct stat status
        {
        };
        if (m_webdavOptions && m_webdavOptions->contains(QLatin1String("PROPPATCH")) &&
            fileAction() != MoveAction && ::stat(source.constData(), &status) == 0) {
            WebDAVRequest request = makeRequest(DateUpdate, "PROPPATCH", target);
            request.body = dateBody(QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 +
                                                                   status.st_mtim.tv_nsec / 1000000));
            WebDAVConnection *update = send(request, false);
            pendingFor(update)->source = QStringLiteral("upload");
            return;
        }
        uploadEnded(true);
        return;
    }
    case DateUpdate: {
        const bool fromUpload = pending->source == QLatin1String("upload");
        bool ok = readOk && !pending->entries.empty() && firstFailedMember(pending->entries).isEmpty();
        if (!ok)
            ZLOG("dateUpdateFailedWithErrorMessage: %s",
                 qPrintable(localizedString("Modification date update failed.")));
        finishConnection(connection);
        if (fromUpload)
            uploadEnded(true);
        return;
    }
    case Quota: {
        std::optional<WebDAVPropstat> propstat;
        int propstatStatus = 0;
        if (readOk && !pending->entries.empty()) {
            const WebDAVResponseEntry &entry = pending->entries.front();
            propstat = propstatInEntry(entry);
            if (!entry.propstats.isEmpty())
                propstatStatus = entry.propstats.first().statusCode;
        }
        finishConnection(connection);
        if (!propstat) {
            if (propstatStatus != 0) {
                m_supportsQuota = false;
                ZLOG("Quota not supported by server.");
            }
            return;
        }
        QString text = directoryURL().host();
        const qint64 available = readNumber(propstat->quotaAvailableBytes).value_or(0);
        const qint64 used = readNumber(propstat->quotaUsedBytes).value_or(0);
        if (available > 0)
            text += localizedStringWithArgument(", %@ free", NumberTypes::asFormattedBytes(available));
        if (used > 0)
            text += localizedStringWithArgument(", %@ used", NumberTypes::asFormattedBytes(used));
        if (delegate())
            delegate()->updateStatus(text);
        return;
    }
    case Stat: {
        auto done = std::move(pending->statDone);
        std::optional<qint64> size;
        if (readOk && !pending->entries.empty()) {
            const auto propstat = propstatInEntry(pending->entries.front());
            size = propstat ? readNumber(propstat->getcontentlength).value_or(0) : 0;
        }
        finishConnection(connection);
        if (done)
            done(readOk, size);
        return;
    }
    case MakeCollection:
        finishConnection(connection);
        if (!fileQueue().isEmpty()) {
            folderCreationEnded(true);
        } else if (delegate()) {
            delegate()->fileCreated();
        }
        return;
    case Delete:
    case Move:
    case Copy: {
        const QString failed = status == 207 ? firstFailedMember(pending->entries) : QString();
        if (!failed.isEmpty()) {
            ZLOG("%s: member %s failed", connection->request().method.constData(), qPrintable(failed));
            const QUrl member = connection->requestURL().resolved(QUrl(failed, QUrl::TolerantMode));
            const bool quiet = pending->retried;
            finishConnection(connection);
            if (type == Delete) {
                if (!quiet)
                    deleteEnded(member, false);
            } else if (fileQueue().isEmpty()) {
                presentErrorAlert(localizedStringWithArgument(
                    type == Move ? "The file %@ could not be moved." : "The file %@ could not be copied.",
                    lastPathComponent(member)));
            } else {
                moveEnded(false);
            }
            return;
        }
        const QUrl url = connection->requestURL();
        const bool quiet = pending->retried && type == Delete;
        finishConnection(connection);
        if (type == Delete) {
            if (!quiet)
                deleteEnded(url, true);
        } else {
            moveEnded(true);
        }
        return;
    }
    default:
        finishConnection(connection);
        return;
    }
}

void FileHandlerWebDAV::failConnection(WebDAVConnection *connection, int code, const QString &message)
{
    Pending *pending = pendingFor(connection);
    if (!pending)
        return;
    const quint32 type = connection->serviceType();
    const QUrl url = connection->requestURL();
    switch (type) {
    case LoginOptions: {
        const bool withheld = connection->credentialsWithheld();
        finishConnection(connection);
        loginFailedWithError(withheld ? int(UserCancelledAuthentication) : code, message);
        return;
    }
    case ListingOptions:
    case ListingPropfind:
        if (delegate() && !pending->expansion)
            delegate()->unlockGUI();
        loadDirectoryForConnectionFailedWithMessage(connection, message);
        return;
    case Download: {
        endPartialDownload(*pending);
        finishConnection(connection);
        ZLOG("loadFileFailedWithErrorMessage: error=%s", qPrintable(message));
        if (downloadMode() == ContinueQueue) {
            downloadEnded(false);
            return;
        }
        updateBrowsers();
        hideHUD();
        presentErrorAlert(localizedStringWithArgument("Download of file %@ failed.", lastPathComponent(url)));
        flushQueue();
        return;
    }
    case Upload:
        finishConnection(connection);
        if (code == 412 && !fileQueue().isEmpty()) {
            // Something has the name by now: the user decides.
            presentNameClashAlert(UploadExistsTag, lastPathComponent(fileQueue().first().target));
            return;
        }
        ZLOG("uploadFileFailedWithErrorMessage: %s", qPrintable(message));
        uploadEnded(false);
        return;
    case MakeCollection:
        finishConnection(connection);
        ZLOG("createFolderFailedWithErrorMessage: %s", qPrintable(message));
        if (code == 409 || fileQueue().isEmpty()) {
            endRun();
            updateBrowsers();
            ZLOG("Folder could not get created: %s", qPrintable(url.path()));
            presentErrorAlert(localizedStringWithArgument("Unable to create %@.", lastPathComponent(url)));
            return;
        }
        folderCreationEnded(false);
        return;
    case Delete: {
        const bool quiet = pending->retried;
        const int tries = pending->cleanupTries;
        finishConnection(connection);
        // A server may still hold the cancelled upload's target while it takes in the rest of
        // the body (423 Locked): the removal is tried again for a few seconds.
        if (tries > 0 && code == 423 && tries < kCleanupTries) {
            QPointer<FileHandlerWebDAV> self(this);
            QTimer::singleShot(kCleanupRetryMs, this, [self, url, tries] {
                if (self)
                    self->removeFailedUploadTry(url, tries + 1);
            });
            return;
        }
        ZLOG("deletePathFailedWithErrorMessage: %s", qPrintable(message));
        if (!quiet)
            deleteEnded(url, false);
        return;
    }
    case Move:
    case Copy: {
        const QUrl from = pending->from, to = pending->to;
        const bool retried = pending->retried;
        finishConnection(connection);
        ZLOG(type == Move ? "movePathFailedWithErrorMessage: %s" : "copyPathFailedWithErrorMessage: %s",
             qPrintable(message));
        if (fileQueue().isEmpty()) {
            presentErrorAlert(localizedStringWithArgument(type == Move ? "The file %@ could not be moved."
                                                                       : "The file %@ could not be copied.",
                                                          lastPathComponent(from)));
            updateBrowsers();
            return;
        }
        if (code != 403 && code != 412) {
            moveEnded(false);
            return;
        }
        // A name clash only when the target is there (403 also answers a copy onto itself).
        QPointer<FileHandlerWebDAV> self(this);
        statOnServer(to, [self, type, from, to, retried](bool, std::optional<qint64> size) {
            if (!self || self->fileQueue().isEmpty())
                return;
            const QList<QByteArray> source = pathSegments(from), target = pathSegments(to);
            const bool holdsSource = target.size() <= source.size() && source.mid(0, target.size()) == target;
            if (!size.has_value() || holdsSource || retried) {
                self->moveEnded(false);
                return;
            }
            if (self->shouldOverwriteAll() || self->shouldOverwrite()) {
                // The target goes, then the entry is tried once more.
                WebDAVConnection *remove = self->send(self->makeRequest(Delete, "DELETE", to), false);
                Pending *pending = self->pendingFor(remove);
                pending->retried = true;
                connect(remove, &QObject::destroyed, self, [self, type, from, to] {
                    if (self && !self->fileQueue().isEmpty())
                        self->startServerTransfer(type, from, to, true);
                });
                return;
            }
            if (self->shouldRename()) {
                queueEntry &entry = self->fileQueue().first();
                entry.target = URLOperations::nextUniqueURL(entry.target);
                const QString cache = self->cacheFilePath(entry.target);
                entry.cache = cache.isEmpty() ? QUrl() : QUrl::fromLocalFile(cache);
                entry.metadata = nullptr;
                self->processQueue();
                return;
            }
            QList<QUrl> sources;
            for (const queueEntry &e : std::as_const(self->fileQueue()))
                sources.append(e.source);
            self->flushQueue();
            self->fileExistsForPaste(sources);
        });
        return;
    }
    case DateUpdate: {
        const bool fromUpload = pending->source == QLatin1String("upload");
        finishConnection(connection);
        ZLOG("dateUpdateFailedWithErrorMessage: %s", qPrintable(message));
        if (fromUpload)
            uploadEnded(true);
        return;
    }
    case Quota:
        finishConnection(connection);
        if (code > 0)
            ZLOG("Quota Retieval Error: %s", qPrintable(message));
        return;
    case Stat: {
        auto done = std::move(pending->statDone);
        finishConnection(connection);
        if (done)
            done(code == 404, std::nullopt);
        return;
    }
    default:
        finishConnection(connection);
        return;
    }
}

void FileHandlerWebDAV::connectionDidFailWithError(WebDAVConnection *connection,
                                                   QNetworkReply::NetworkError error,
                                                   const QString &description)
{
    ZLOG("%s (code %d)", qPrintable(description), int(error));
    const int code =
        connection->credentialsWithheld() ? int(UserCancelledAuthentication) : errorCodeFor(error);
    if (connection->serviceType() == LoginOptions) {
        finishConnection(connection);
        loginFailedWithError(code, description);
        return;
    }
    failConnection(connection, code, description);
}

// ---------------------------------------------------------------- authentication

void FileHandlerWebDAV::connectionDidReceiveAuthenticationChallenge(QNetworkReply *reply,
                                                                    QAuthenticator *challenge)
{
    WebDAVConnection *connection = connectionForReply(reply);
    if (!connection)
        return;
    // Credentials go only to the server they belong to.
    if (!sameOrigin(reply->url(), connection->requestURL()) || connection->isWithoutCredentials()) {
        connection->setCredentialsWithheld(!connection->isWithoutCredentials());
        return;
    }
    const bool loginTest = connection->serviceType() == LoginOptions;
    const QString user = connection->requestURL().userName().isEmpty() ? directoryURL().userName()
                                                                       : connection->requestURL().userName();
    if (connection->takeAnswerTypedCredentials()) {
        connection->noteCredentialsGiven();
        m_typedPasswordConnection = connection;
        authenticateForUserAndPasswordForChallenge(directoryURL().userName(), m_password, challenge);
        return;
    }
    const int previousFailures = connection->noteAuthenticationChallenge();
    if (previousFailures > 0) {
        if (shouldIgnorePassword() || previousFailures > 3 || loginTest) {
            connection->setCredentialsWithheld(true);
            return;
        }
        enterUserAndPasswordForChallenge(connection, challenge->realm());
        return;
    }
    QString password = loginTest ? m_loginPassword : m_password;
    if (!loginTest && password.isEmpty() && !user.isEmpty()) {
        Pending *pending = pendingFor(connection);
        if (pending && !pending->savedPassword) {
            lookUpSavedPasswordForConnection(connection);
            return;
        }
        password = pending ? pending->savedPassword.value_or(QString()) : QString();
    }
    if (!user.isEmpty() && !password.isEmpty()) {
        connection->noteCredentialsGiven();
        authenticateForUserAndPasswordForChallenge(user, password, challenge);
        return;
    }
    if (loginTest || shouldIgnorePassword()) {
        connection->setCredentialsWithheld(true);
        return;
    }
    enterUserAndPasswordForChallenge(connection, challenge->realm());
}

void FileHandlerWebDAV::authenticateForUserAndPasswordForChallenge(const QString &user,
                                                                   const QString &password,
                                                                   QAuthenticator *challenge)
{
    if (!challenge)
        return;
    challenge->setUser(user);
    challenge->setPassword(password);
}

void FileHandlerWebDAV::enterUserAndPasswordForChallenge(WebDAVConnection *connection, const QString &realm)
{
    // The attempt ends unanswered; the request is sent again after the answer.
    connection->holdForAnswer();
    m_currentChallenge = connection;
    m_currentRealm = realm;
    AlertRequest alert;
    alert.tag = PasswordPromptTag;
    alert.title = localizedString("Authentication Failed");
    alert.message = realm.isEmpty() ? localizedString("Enter user and password:") : realm;
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles << localizedString("Open");
    alert.textFields << AlertTextField{localizedString("Login"), directoryURL().userName(QUrl::FullyDecoded),
                                       false}
                     << AlertTextField{localizedString("Password"), QString(), true};
    presentAlert(alert);
}

void FileHandlerWebDAV::refuseConnection(WebDAVConnection *connection)
{
    const quint32 type = connection->serviceType();
    if (type == ListingOptions || type == ListingPropfind) {
        const Pending *pending = pendingFor(connection);
        const bool expansion = pending && pending->expansion;
        finishConnection(connection);
        if (expansion) {
            expansionListingEnded(false);
            return;
        }
        if (delegate()) {
            delegate()->unlockGUI();
            delegate()->sortFilesAndUpdateTable();
            delegate()->updateStatus(localizedString("Access forbidden."));
        }
        return;
    }
    if (type == LoginOptions) {
        finishConnection(connection);
        loginFailedWithError(UserCancelledAuthentication, QString());
        return;
    }
    if (delegate())
        delegate()->updateStatus(localizedString("Access forbidden."));
    failConnection(connection, 403, localizedString("Access forbidden."));
}

// ---------------------------------------------------------------- server trust

void FileHandlerWebDAV::evaluateAskPerUntrustedSiteTrustForChallenge(QNetworkReply *reply,
                                                                     const QList<QSslError> &errors)
{
    WebDAVConnection *connection = connectionForReply(reply);
    if (!connection)
        return;
    // The system's anchors and the trusted folder's were asked in the handshake; here only
    // the user's exception for this host and port counts.
    const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
    QSslCertificate leaf = chain.isEmpty() ? QSslCertificate() : chain.first();
    for (const QSslError &error : errors) {
        if (leaf.isNull() && !error.certificate().isNull())
            leaf = error.certificate();
    }
    const QUrl url = reply->url();
    const int port = url.port(443);
    const QByteArray der = leaf.isNull() ? QByteArray() : leaf.toDer();
    const QByteArray fingerprint = der.isEmpty() ? QByteArray() : ServerTrust::fingerprint(der);
    const auto accepted = ServerTrust::shared().acceptedCertificate(url.host(), port);
    if (accepted) {
        if (!fingerprint.isEmpty() && *accepted == fingerprint) {
            reply->ignoreSslErrors(errors);
            return;
        }
        // Another certificate than the one accepted: refused without a question.
        connection->holdForAnswer();
        QPointer<WebDAVConnection> held(connection);
        connect(
            connection, &WebDAVConnection::heldAttemptEnded, this,
            [this, held] {
                if (held)
                    refuseConnection(held);
            },
            Qt::SingleShotConnection);
        return;
    }
    connection->holdForAnswer();
    QPointer<WebDAVConnection> held(connection);
    if (shouldIgnorePassword() || fingerprint.isEmpty()) {
        // A restored tab never accepts an unknown certificate; the question comes when the
        // user lists again.
        connect(
            connection, &WebDAVConnection::heldAttemptEnded, this,
            [this, held] {
                if (held)
                    refuseConnection(held);
            },
            Qt::SingleShotConnection);
        return;
    }
    m_currentChallenge = connection;
    m_trustHost = url.host();
    m_trustPort = port;
    m_trustFingerprint = fingerprint;
    AlertRequest alert;
    alert.tag = CertificateTag;
    alert.title = localizedString("Accept Website Certificate");
    const QStringList names = leaf.subjectInfo(QSslCertificate::CommonName);
    const QString shown = QString("%1 (SHA-256 %2)")
                              .arg(names.isEmpty() ? leaf.subjectDisplayName() : names.first(),
                                   ServerTrust::fingerprintText(fingerprint));
    alert.message = localizedStringWithArgument(
        "The certificate '%@' for this website is unknown or invalid. Tap accept to connect anyway.", shown);
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles << localizedString("Accept");
    presentAlert(alert);
}

void FileHandlerWebDAV::serverTrustResolvedWithSuccessRememberSuccessForChallenge(bool accept, bool remember)
{
    QPointer<WebDAVConnection> connection = m_currentChallenge;
    m_currentChallenge = nullptr;
    if (!connection)
        return;
    if (accept && remember)
        ServerTrust::shared().acceptCertificate(m_trustHost, m_trustPort, m_trustFingerprint);
    const auto carryOut = [this, connection, accept] {
        if (!connection)
            return;
        if (accept)
            connection->restart();
        else
            refuseConnection(connection);
    };
    // The held attempt may still be ending.
    if (connection->reply() && !connection->reply()->isFinished())
        connect(connection, &WebDAVConnection::heldAttemptEnded, this, carryOut, Qt::SingleShotConnection);
    else
        carryOut();
}

void FileHandlerWebDAV::handlerAlertViewClickedButtonAtIndex(const AlertAnswer &alert, int buttonIndex)
{
    if (alert.tag == CertificateTag) {
        serverTrustResolvedWithSuccessRememberSuccessForChallenge(buttonIndex == 1, true);
        return;
    }
    if (alert.tag != PasswordPromptTag)
        return;
    QPointer<WebDAVConnection> connection = m_currentChallenge;
    if (!connection)
        return;
    const auto whenEnded = [this, connection](std::function<void()> next) {
        if (connection->reply() && !connection->reply()->isFinished())
            connect(connection, &WebDAVConnection::heldAttemptEnded, this, std::move(next),
                    Qt::SingleShotConnection);
        else
            next();
    };
    if (buttonIndex != 1) {
        m_currentChallenge = nullptr;
        whenEnded([this, connection] {
            if (connection)
                refuseConnection(connection);
        });
        return;
    }
    if (alert.texts.size() < 2) {
        enterUserAndPasswordForChallenge(connection, m_currentRealm);
        return;
    }
    m_currentChallenge = nullptr;
    const QString user = alert.texts.value(0), password = alert.texts.value(1);
    if (user.isEmpty() && password.isEmpty()) {
        // Go on without credentials: the server's refusal then comes as its status.
        connection->setWithoutCredentials(true);
    } else {
        if (user != directoryURL().userName(QUrl::FullyDecoded)) {
            QUrl url = directoryURL();
            url.setUserName(user, QUrl::DecodedMode);
            setDirectoryURL(url);
        }
        m_password = password;
        m_unsavedPassword = password;
        connection->setAnswerTypedCredentials(true);
        // Credentials QtNetwork kept for this server are of no use any more.
        m_manager->clearAccessCache();
    }
    whenEnded([connection] {
        if (connection)
            connection->restart();
    });
}

} // namespace zembo
