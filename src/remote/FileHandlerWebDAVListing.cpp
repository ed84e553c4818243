// The WebDAV store: folder listings read from PROPFIND answers, the quota and cache paths.
#include "remote/FileHandlerWebDAV.h"
#include "remote/FileHandlerWebDAVParts.h"

#include "core/helpers/URLOperations.h"
#include "core/store/FileHandlerDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/net/HttpDate.h"

#include <QStringDecoder>

namespace zembo {

using namespace WebDAVStoreHelpers;

namespace {

QString nameFromBytes(QByteArray bytes)
{
    // A "/" or NUL inside a server's name is shown as it was sent: the name stays one name.
    bytes.replace('/', "%2F").replace('\0', "%00");
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : decoded;
}

// A member's name as the server sent it (one segment of its href, decoded): anything but
// empty, "." and "..", which name no member.
bool isMemberName(const QByteArray &bytes)
{
    return !bytes.isEmpty() && bytes != "." && bytes != "..";
}

// The URL of the member; *encodedPath is the path it was given.
QUrl appendingNameBytes(const QUrl &folder, const QByteArray &bytes, bool isFolder, QString *encodedPath)
{
    QUrl url = folder;
    QString &path = *encodedPath;
    path = folder.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    path += QString::fromLatin1(bytes.toPercentEncoding());
    if (isFolder)
        path += u'/';
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

// The name as the end of the path it ends, sharing the path's text instead of a copy of its
// own (a listing of a million members keeps a million names); the name itself otherwise.
// The shared part ends where the path ends, so it is terminated as every text is.
QString nameEndingPath(const QString &name, const QString &path)
{
    const qsizetype start = path.size() - name.size();
    if (name.isEmpty() || start < 1 || path.at(start - 1) != u'/' || !path.endsWith(name))
        return name;
    QString::DataPointer shared = path.data_ptr();
    if (!shared.d)
        return name;
    shared.ptr += start;
    shared.size = name.size();
    return QString(std::move(shared));
}

} // namespace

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
        take(merged->getetag, p.getetag);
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
    if (!isMemberName(bytes))
        return nullptr;
    auto info = std::make_shared<fileInfo>();
    QString encodedPath;
    info->fileURL = appendingNameBytes(FileHandlerRemote::asFolder(folder), bytes, isFolder, &encodedPath);
    QString path = info->fileURL.path();
    // A path that reads as it was given is the text the URL keeps: shared, not a copy.
    if (path == encodedPath)
        path = encodedPath;
    if (isFolder && path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    info->filePath = path;
    info->fileName = nameEndingPath(nameFromBytes(bytes), info->filePath);
    const auto propstat = FileHandlerWebDAV::propstatInEntry(entry);
    info->displayName = propstat && propstat->displayname && !propstat->displayname->isEmpty()
                            ? *propstat->displayname
                            : info->fileName;
    if (propstat) {
        QDateTime date;
        if (propstat->getlastmodified)
            date = HttpDate::fromAnyForm(*propstat->getlastmodified);
        if (!date.isValid() && propstat->creationdate)
            date = HttpDate::fromAnyForm(*propstat->creationdate);
        if (date.isValid())
            info->modificationDate = date;
    }
    if (!isFolder) {
        // A file listed without a length (or with one that is no size) has its size unknown,
        // not 0.
        const std::optional<qint64> length = propstat ? readNumber(propstat->getcontentlength) : std::nullopt;
        info->sizeUnknown = !length || *length < 0;
        info->fileSize = info->sizeUnknown ? 0 : quint64(*length);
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

qint64 FileHandlerWebDAV::listingRecordBytes(const fileInfo &record)
{
    // The record with its share count, the URL's private part and the list's pointer, then
    // the texts (UTF-16, each with its header): the path, the URL's copy of it (a folder's
    // with the trailing "/"; counted also where a file's URL shares the path's text), a name
    // that is not the end of the path, and a shown name that is a text of its own.
    constexpr qint64 fixed = 384, text = 32;
    qint64 bytes = fixed + text + 2 * record.filePath.size() + text + 2 * record.filePath.size();
    if (record.isFolder)
        bytes += 2;
    if (record.fileName.data_ptr().d != record.filePath.data_ptr().d)
        bytes += text + 2 * record.fileName.size();
    if (record.displayName.constData() != record.fileName.constData())
        bytes += text + 2 * record.displayName.size();
    return bytes;
}

bool FileHandlerWebDAV::takeListingEntries(Pending &pending, const QUrl &folder)
{
    // Hidden names are left out of a shown folder only, as the listing started.
    if (!pending.hideHidden)
        pending.hideHidden = metadataLoadMode() == ShowFolder && !preferences().showHiddenFiles;
    const bool hideHidden = *pending.hideHidden;
    for (const WebDAVResponseEntry &entry : pending.entries) {
        // A member whose properties did not come back 2xx (404, 423 ...) cannot be told apart
        // from one that is not there: it is not listed, and the listing says it left one out.
        const bool refused = entry.statusCode != 0 && (entry.statusCode < 200 || entry.statusCode > 299);
        const FileInfoPtr record = isDirectoryEntry(entry)
                                       ? dirInfoForResponseEntryForDirectoryURL(entry, folder)
                                       : fileInfoForResponseEntryForDirectoryURL(entry, folder);
        if (!record)
            continue;
        if (refused || !propstatInEntry(entry)) {
            pending.leftMembersOut = true;
            continue;
        }
        if (hideHidden &&
            (record->fileName.startsWith(u'.') || record->fileName.startsWith(QLatin1String(":2e"))))
            continue;
        pending.recordBytes += listingRecordBytes(*record);
        if (pending.recordBytes > MaxListingRecordBytes) {
            pending.entries.clear();
            pending.records.clear();
            return false;
        }
        pending.records.append(record);
    }
    pending.entries.clear();
    return true;
}

void FileHandlerWebDAV::listingPastLimit(WebDAVConnection *connection)
{
    if (Pending *pending = pendingFor(connection))
        pending->readFailed = true;
    ZLOG("WebDAV: listing of %s refused: its records would take more than %lld MiB",
         qPrintable(connection->requestURL().toString(QUrl::RemoveUserInfo)), MaxListingRecordBytes >> 20);
    loadDirectoryForConnectionFailedWithMessage(connection,
                                                localizedString("Directory listing parse failed."));
}

void FileHandlerWebDAV::addWebDAVDirectoryEntriesForDirectoryURL(const QList<FileInfoPtr> &records,
                                                                 const QUrl &folder)
{
    // A listing of a million records is taken over, not copied, into an empty table.
    if (metadataLoadMode() == ShowFolder && files().isEmpty())
        files() = records;
    else if (metadataLoadMode() == ShowFolder)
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
                                                                    const QString &message, bool alert)
{
    const Pending *pending = pendingFor(connection);
    const bool expansion = pending && pending->expansion;
    finishConnection(connection);
    if (alert)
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
        if (!isMemberName(segment))
            return QString();
        parts.append(cacheNameForNameBytes(segment));
    }
    if (parts.size() < 3)
        return QString();
    return parts.join(u'/');
}

} // namespace zembo
