// The WebDAV store: downloads, uploads and the operations the server does itself.
#include "remote/FileHandlerWebDAV.h"
#include "remote/FileHandlerWebDAVParts.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/net/HttpDate.h"

#include <sys/stat.h>

namespace zembo {

using namespace WebDAVStoreHelpers;

namespace {

// Cuts every slash at the end but leaves the root: /a/b// becomes /a/b, and / stays. The path is
// read and set in its encoded form, so a %2F inside a name stays part of that name.
QUrl withoutTrailingSlash(const QUrl &url)
{
    QUrl file = url;
    QString path = url.path(QUrl::FullyEncoded);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    file.setPath(path, QUrl::TolerantMode);
    return file;
}

} // namespace

// ---------------------------------------------------------------- downloads

void FileHandlerWebDAV::loadURLIntoPath(const QUrl &url, const QString &path)
{
    // The queue's download does the work. Its Pending is then marked as a view, and ticket 0 sets
    // it apart from the queue's steps.
    startQueueDownload(url, path, fileInfoForURL(url));
    if (Pending *pending = m_currentConnection ? pendingFor(m_currentConnection) : nullptr) {
        pending->view = true;
        pending->ticket = 0;
    }
}

void FileHandlerWebDAV::startQueueDownload(const QUrl &source, const QString &cachePath,
                                           const FileInfoPtr &metadata)
{
    auto writer = std::make_unique<CacheFileWriter>();
    // Needs both date and size: the date goes into If-Range, the size bounds the partial file. A
    // listed file of 1000 bytes gives the limit 999, since a partial file of 1000 would leave
    // nothing to ask for.
    const bool resumable = metadata && metadata->modificationDate.isValid() && !metadata->sizeUnknown;
    // A partial file of a listed file is gone on with while it is shorter than the file.
    const qint64 offset = cachePath.isEmpty()
                              ? -1
                              : writer->openToResume(cachePath, cacheRoot(),
                                                     CacheFileWriter::resumableWorkPath(cachePath, metadata),
                                                     resumable ? qint64(metadata->fileSize) - 1 : 0);
    // A negative offset means there is no work file to write to, so no request is sent. A running
    // queue is told through downloadEnded; otherwise the user gets the alert.
    if (offset < 0) {
        if (downloadMode() == ContinueQueue) {
            downloadEnded(queueTicket(), false);
        } else {
            hideHUD();
            presentErrorAlert(downloadFailedText(lastPathComponent(source)));
        }
        return;
    }
    WebDAVRequest request = makeRequest(Download, "GET", source);
    // At offset 400 the header reads bytes=400-. If-Range makes the server send that rest only if
    // the file still has the listed date; otherwise it sends the whole file from its start.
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
    pending->ticket = queueTicket();
}

// ---------------------------------------------------------------- uploads and server operations

void FileHandlerWebDAV::endPartialDownload(Pending &pending)
{
    if (!pending.writer)
        return;
    // The same test as resumable in startQueueDownload: a partial file that no later download
    // could go on with is thrown away. The writer is then dropped, so a second call does nothing.
    if (pending.metadata && pending.metadata->modificationDate.isValid() && !pending.metadata->sizeUnknown)
        pending.writer->keep();
    else
        pending.writer->discard();
    pending.writer.reset();
}

// Asks for the properties of one name; done waits in the connection's Pending for the answer. The
// trailing slash is cut, so a folder's URL asks about the same path as a file's.
void FileHandlerWebDAV::statOnServer(const QUrl &url,
                                     std::function<void(bool ok, std::optional<qint64> size)> done)
{
    WebDAVConnection *connection = send(makeRequest(Stat, "PROPFIND", withoutTrailingSlash(url)), false);
    pendingFor(connection)->statDone = std::move(done);
}

void FileHandlerWebDAV::versionOnServer(
    const QUrl &url, std::function<void(bool ok, std::optional<ServerVersion> version)> done)
{
    WebDAVConnection *connection = send(makeRequest(Version, "PROPFIND", withoutTrailingSlash(url)), false);
    pendingFor(connection)->versionDone = std::move(done);
}

FileHandlerRemote::ServerVersion FileHandlerWebDAV::versionOfPropstat(const WebDAVPropstat &propstat)
{
    ServerVersion version;
    if (propstat.getetag)
        version.entityTag = propstat.getetag->trimmed().toLatin1();
    version.size = readNumber(propstat.getcontentlength);
    if (propstat.getlastmodified) {
        const QDateTime date = HttpDate::fromAnyForm(*propstat.getlastmodified);
        if (date.isValid())
            version.modificationTime = date.toSecsSinceEpoch();
    }
    return version;
}

void FileHandlerWebDAV::startUpload(const QByteArray &localPath, const QUrl &target)
{
    WebDAVRequest request = makeRequest(Upload, "PUT", target);
    struct stat status
    {
    };
    // Only a regular file goes out; a missing path or a folder ends the step before any connection
    // is made. The raw bytes are used, not a decoded name, so a name that is not valid text can
    // still be opened.
    if (::stat(localPath.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        ZLOG("uploadFileFailedWithErrorMessage: %s cannot be read", localPath.constData());
        uploadFailedBeforeSending(queueTicket());
        return;
    }
    addHeader(request, "Last-Modified",
              HttpDate::toHttpDate(QDateTime::fromSecsSinceEpoch(status.st_mtime)).toLatin1());
    addHeader(request, "Overwrite", shouldOverwriteAll() || shouldOverwrite() || !uploadIsNew() ? "T" : "F");
    // A new name must stay new: the server refuses the PUT when something is there by now.
    if (uploadIsNew())
        addHeader(request, "If-None-Match", "*");
    // An edited cache copy replaces only the version it was downloaded at (a weak tag cannot
    // be asked for so; the check before the upload stands alone then).
    bool ifMatch = false;
    if (!uploadIsNew() && !uploadReplaces() && uploadIsWriteBack()) {
        const QByteArray tag = keptVersion(QFile::decodeName(localPath)).entityTag;
        // A strong tag begins with its quote, as in "v1"; a weak one begins with W/, and an empty
        // one has no first character, so both go without If-Match.
        if (tag.startsWith('"')) {
            addHeader(request, "If-Match", tag);
            ifMatch = true;
        }
    }
    request.bodyFile = localPath;
    WebDAVConnection *connection = send(request, true);
    pendingFor(connection)->ifMatch = ifMatch;
    pendingFor(connection)->ticket = queueTicket();
    pendingFor(connection)->source = QFile::decodeName(localPath);
    // The bytes are kept beside the decoded name, because a name that is not valid text may not
    // turn back into the same bytes.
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
    // This only sends the MKCOL. The attributes are not used, and the return value says nothing
    // about the server's answer, which comes later.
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
    // The target goes out as an absolute, percent-encoded URL with neither name nor password, so
    // no login ends up in the header.
    addHeader(request, "Destination",
              withoutPassword(to).toString(QUrl::FullyEncoded | QUrl::RemoveUserInfo).toLatin1());
    // With F the server refuses with 412 when the target exists, instead of replacing it.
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
        QueueTicket ticket = 0;
        // Ticket and partial file are dealt with before finishConnection, after which the Pending
        // can no longer be relied on.
        if (Pending *pending = pendingFor(m_currentConnection)) {
            ticket = pending->ticket;
            endPartialDownload(*pending);
        }
        finishConnection(m_currentConnection);
        // Servers write a PUT body straight into the target: a cancelled upload of a new name
        // is removed. After Cancel the queue is empty, so nothing else follows.
        if (upload)
            uploadEnded(ticket, false);
    }
    // The queue's folder listings, server-side copies and moves and folder creations stop too.
    QList<WebDAVConnection *> queued;
    // Collected first and finished in a second loop, so that finishConnection cannot change
    // m_pending while it is being walked. Deletes are not collected, so the removal of a cancelled
    // upload's target goes on.
    for (const auto &pending : m_pending) {
        const quint32 type = pending->connection ? pending->connection->serviceType() : 0;
        if ((type == ListingPropfind && pending->expansion) || type == Move || type == Copy ||
            type == MakeCollection)
            queued.append(pending->connection);
    }
    for (WebDAVConnection *connection : std::as_const(queued))
        finishConnection(connection);
}

} // namespace zembo
