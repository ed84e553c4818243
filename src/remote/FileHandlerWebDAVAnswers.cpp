// The WebDAV store: the answer handlers every request reports to, told apart by kind tag.
#include "remote/FileHandlerWebDAV.h"
#include "remote/FileHandlerWebDAVParts.h"

#include "core/helpers/NumberTypes.h"
#include "core/helpers/URLOperations.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/types/MimeTypes.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/net/HttpDate.h"

#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>

namespace zembo {

using namespace WebDAVStoreHelpers;

namespace {

// Folds Qt's network errors into the store's own codes. Unlisted ones, such as a TLS failure,
// become OtherFailure, so a new Qt value needs no change here unless it deserves its own code.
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

// ---------------------------------------------------------------- answers

namespace {

// The first member of a 207 answer to DELETE, COPY or MOVE that failed; empty when none did.
QString firstFailedMember(const std::vector<WebDAVResponseEntry> &entries)
{
    for (const WebDAVResponseEntry &entry : entries) {
        // A status of 0 means the entry carried none, so it counts as no failure. With 0 and 204
        // the member passes; with 423 it fails. The propstats below follow the same rule, so one
        // refused property also marks the member.
        bool failed = entry.statusCode != 0 && (entry.statusCode < 200 || entry.statusCode > 299);
        for (const WebDAVPropstat &p : entry.propstats)
            failed = failed || (p.statusCode != 0 && (p.statusCode < 200 || p.statusCode > 299));
        // The empty string is reserved for "no failure", so a failed entry without an href is
        // reported as "/" to keep callers from reading it as success.
        if (failed)
            return entry.href.isEmpty() ? QStringLiteral("/") : entry.href;
    }
    return QString();
}

} // namespace

// Runs before any body data and prepares the Pending record for it: a reader for XML answers, a
// writer position for downloads. Answers refused here are ended at once, so the later handlers
// find no Pending for them and return early.
void FileHandlerWebDAV::connectionDidReceiveResponse(WebDAVConnection *connection)
{
    Pending *pending = pendingFor(connection);
    if (!pending)
        return;
    const quint32 type = connection->serviceType();
    const int status = connection->statusCode();
    // 206 and 207 pass this test. A 207 can still hold failed members, which
    // connectionDidFinishLoading() looks for once the body is read.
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
        // A null Allow value skips the check for required methods. The request then goes on, and
        // an empty list is stored as the server's options.
        if (!allow.isNull()) {
            ZLOG("Server allows: %s", allow.constData());
            // Splitting on commas and then on blanks accepts both separators. "GET, put  DELETE"
            // yields GET, PUT and DELETE: the empty pieces between blanks are dropped and the case
            // is made uniform, as the required names are compared exactly.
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
                    // Ended before the failure is reported, so that connectionDidFinishLoading()
                    // finds no Pending for this connection and does not go on to loggedIn().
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
                    // The listing ends here without going through the usual directory failure
                    // path, so the lock is released and the table refreshed by hand.
                    if (delegate()) {
                        delegate()->unlockGUI();
                        delegate()->sortFilesAndUpdateTable();
                        delegate()->updateStatus(message);
                    }
                }
                return;
            }
        }
        // Reached when no required method was missing; a refused server leaves the earlier list in
        // place. The Upload case reads this list later to decide whether PROPPATCH may be sent.
        m_webdavOptions = options;
        return;
    }
    case ListingPropfind: {
        const QByteArray contentType = connection->headerField("Content-Type").trimmed().toLower();
        // A prefix test on the lowercased value, so parameters are allowed: "Text/XML;
        // charset=utf-8" passes. An HTML page sent with status 200 is refused before its body
        // reaches the XML reader.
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
        // Content-Length counts just the bytes of this answer, so the resumed part is added. With
        // 400 bytes already here and a 206 announcing 600, expected is 1000. A missing, unreadable
        // or negative length gives -1, which switches off both the progress display and the length
        // check at the end.
        pending->expected = ok && length >= 0 ? pending->offset + length : -1;
        // From offset 0 the writer is restarted, dropping what an earlier try left. With a resumed
        // part restart() is not called, so new bytes follow the old ones.
        if (!pending->writer || (pending->offset == 0 && !pending->writer->restart())) {
            failConnection(connection, 0, localizedString("File write error."));
            return;
        }
        // Counting starts at the resumed offset, so that written and expected both measure the
        // whole file.
        pending->written = pending->offset;
        return;
    }
    default:
        // Small answers (207 members, properties, quota) are read as they come.
        pending->reader = std::make_unique<WebDAVMultistatus>();
        return;
    }
}

// Downloads go to the writer; other answers go through the XML reader. A write failure, an
// unreadable listing or an answer past the limits ends the request here. After failConnection()
// the pending pointer must not be used, hence the returns.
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
            // Integer division makes the step: 512 of 2048 bytes gives 250, and further bytes are
            // silent until the result is 251. The test for expected above 0 also keeps this from
            // dividing by zero.
            const int permille = int(pending->written * 1000 / pending->expected);
            if (permille != pending->reportedPermille) {
                pending->reportedPermille = permille;
                loadProgress(float(double(pending->written) / double(pending->expected)));
            }
        }
        return;
    }
    // Once the reader has failed, further pieces are dropped. The request may still be running,
    // because some failures are judged when the answer ends.
    if (!pending->reader || pending->readFailed)
        return;
    if (pending->reader->feed(bytes, pending->entries)) {
        // A listing's responses become records as they come: only the records are kept.
        if (connection->serviceType() == ListingPropfind &&
            !takeListingEntries(*pending, connection->requestURL()))
            listingPastLimit(connection);
        return;
    }
    // Set before anything else, since connectionDidFinishLoading() relies on it: it skips finish()
    // and treats the answer as unreadable.
    pending->readFailed = true;
    if (connection->serviceType() == ListingPropfind) {
        ZLOG("WebDAV: XML parsing of properties failed (%s) for %s",
             qPrintable(pending->reader->errorString()),
             qPrintable(connection->requestURL().toString(QUrl::RemoveUserInfo)));
        loadDirectoryForConnectionFailedWithMessage(connection,
                                                    localizedString("Directory listing parse failed."));
        return;
    }
    // Nothing more is read of an answer past its limits, nor waited for; another answer the
    // reader cannot read is judged when it ends. (The reader goes with the request: its
    // message is copied first.)
    if (!pending->reader->pastLimits())
        return;
    const QString error = pending->reader->errorString();
    ZLOG("WebDAV: answer refused (%s) for %s", qPrintable(error),
         qPrintable(connection->requestURL().toString(QUrl::RemoveUserInfo)));
    failConnection(connection, 0, error);
}

// The total must be above 0 before dividing: Qt reports -1 when the size is unknown and can report
// 0 of 0 bytes.
void FileHandlerWebDAV::connectionDidSendBodyData(WebDAVConnection *connection, qint64 sent, qint64 total)
{
    if (connection->serviceType() == Upload && total > 0)
        loadProgress(float(double(sent) / double(total)));
}

// Ends a request whose answer arrived completely. Values needed later are copied or moved out of
// the Pending and the connection first, then finishConnection() is called, then the result is
// reported. Keep that order: the Pending goes with the request, and reporting may start the next
// one.
void FileHandlerWebDAV::connectionDidFinishLoading(WebDAVConnection *connection)
{
    Pending *pending = pendingFor(connection);
    if (!pending)
        return;
    const quint32 type = connection->serviceType();
    const int status = connection->statusCode();
    // finish() is called just when a reader exists and has not failed, and it may add last
    // entries. Downloads have no reader, so readOk is false for them and says nothing about their
    // success.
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
        // The PROPFIND for the same directory follows the OPTIONS answer; the URL is copied
        // because the connection is ended before it starts.
        const QUrl url = connection->requestURL();
        finishConnection(connection);
        _loadDirectoryURL(url);
        return;
    }
    case ListingPropfind: {
        if (!readOk) {
            loadDirectoryForConnectionFailedWithMessage(connection,
                                                        localizedString("Directory listing parse failed."));
            return;
        }
        // finish() may have produced entries after the last piece of data, so they are turned into
        // records here too, under the same limit as in connectionDidReceiveData().
        if (!takeListingEntries(*pending, connection->requestURL())) {
            listingPastLimit(connection);
            return;
        }
        // The connection is still open at this point, because its URL is needed for adding the
        // records; loadedDirectoryForConnection() comes last.
        const QList<FileInfoPtr> records = std::move(pending->records);
        pending->records.clear();
        if (pending->expansion && pending->leftMembersOut)
            expansionLeftMembersOut(connection->requestURL());
        addWebDAVDirectoryEntriesForDirectoryURL(records, connection->requestURL());
        loadedDirectoryForConnection(connection);
        return;
    }
    case Download: {
        const QString path = pending->path;
        const FileInfoPtr metadata = pending->metadata;
        const qint64 written = pending->written, expected = pending->expected;
        const QueueTicket ticket = pending->ticket;
        const QUrl url = connection->requestURL();
        // Complete only when every byte the server announced and the listing gave is here.
        const bool listed =
            metadata && !metadata->isFolder && !metadata->sizeUnknown && metadata->modificationDate.isValid();
        // Two independent checks. With 1000 bytes announced and 900 written the first fails. With
        // no length announced the first passes, and the size from the listing decides, provided
        // the listing gave a known size and a valid date for a file. With neither, whatever
        // arrived is accepted.
        bool ok = pending->writer && (expected < 0 || written == expected) &&
                  (!listed || quint64(written) == metadata->fileSize);
        // The file becomes the finished copy through commit(), whose own failure also turns ok
        // false; the version is therefore kept only after a successful commit.
        if (ok)
            ok = pending->writer->commit(written, metadata ? metadata->modificationDate : QDateTime());
        else
            endPartialDownload(*pending);
        if (ok) {
            // Which version of the file the copy holds, as the answer told it.
            ServerVersion version;
            // The headers are read while the connection is still there. The size is the count of
            // bytes written, not the announced length, and the time stays unset when Last-Modified
            // cannot be parsed.
            version.entityTag = connection->headerField("ETag").trimmed();
            version.size = written;
            const QDateTime modified = HttpDate::fromAnyForm(
                QString::fromLatin1(connection->headerField("Last-Modified").trimmed()));
            if (modified.isValid())
                version.modificationTime = modified.toSecsSinceEpoch();
            keepVersion(path, cacheRoot(), version);
        }
        finishConnection(connection);
        if (!ok)
            ZLOG("loadFileFailedWithErrorMessage: error=%lld of %lld bytes", written, expected);
        // In a queue run the ticket goes along with the result and downloadEnded() takes over.
        // Otherwise a single file was asked for: the HUD is hidden and the file is shown, or the
        // failure is.
        if (downloadMode() == ContinueQueue) {
            downloadEnded(ticket, ok);
            return;
        }
        hideHUD();
        if (!ok) {
            updateBrowsers();
            presentErrorAlert(downloadFailedText(lastPathComponent(url)));
            flushQueue();
            return;
        }
        if (!delegate())
            return;
        // The MIME type comes from the file name's extension, not from the server's Content-Type.
        // Without a MimeTypes instance it is passed empty.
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
        // The local path as bytes, ready for stat(). It is copied, like the ticket and target,
        // before finishConnection() because the Pending goes with the request.
        const QByteArray source = pending->sourceBytes;
        const QueueTicket ticket = pending->ticket;
        const QUrl target = connection->requestURL();
        finishConnection(connection);
        // The dates of a copy follow it where the server takes them; a refusal is only logged.
        struct stat status
        {
        };
        // Three conditions for the extra request: the server listed PROPPATCH, this is not a move,
        // and the local file can still be read by stat(). If one fails, the upload is reported as
        // done straight away.
        if (m_webdavOptions && m_webdavOptions->contains(QLatin1String("PROPPATCH")) &&
            fileAction() != MoveAction && ::stat(source.constData(), &status) == 0) {
            WebDAVRequest request = makeRequest(DateUpdate, "PROPPATCH", target);
            // Seconds and nanoseconds are joined into milliseconds: 12 s and 345678901 ns give
            // 12345. The cast to 64 bits comes before the multiplication, so that it cannot
            // overflow a narrower time type.
            request.body = dateBody(QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 +
                                                                   status.st_mtim.tv_nsec / 1000000));
            WebDAVConnection *update = send(request, false);
            // The mark and the ticket hand the upload's end over to the DateUpdate answer:
            // uploadEnded() is called there instead of here, so the queue waits for the second
            // request. This relies on send() having registered the Pending before it returns.
            pendingFor(update)->source = QStringLiteral("upload");
            pendingFor(update)->ticket = ticket;
            return;
        }
        uploadEnded(ticket, true);
        return;
    }
    case DateUpdate: {
        const bool fromUpload = pending->source == QLatin1String("upload");
        const QueueTicket ticket = pending->ticket;
        // An answer without entries counts as a failure, as it confirms nothing. The result
        // affects just the log: the file itself has arrived, so the upload is reported as
        // successful either way.
        bool ok = readOk && !pending->entries.empty() && firstFailedMember(pending->entries).isEmpty();
        if (!ok)
            ZLOG("dateUpdateFailedWithErrorMessage: %s",
                 qPrintable(localizedString("Modification date update failed.")));
        finishConnection(connection);
        if (fromUpload)
            uploadEnded(ticket, true);
        return;
    }
    case Quota: {
        std::optional<WebDAVPropstat> propstat;
        int propstatStatus = 0;
        if (readOk && !pending->entries.empty()) {
            const WebDAVResponseEntry &entry = pending->entries.front();
            // The propstat is copied out, because the entries go with the request when
            // finishConnection() is called below.
            propstat = propstatInEntry(entry);
            if (!entry.propstats.isEmpty())
                propstatStatus = entry.propstats.first().statusCode;
        }
        finishConnection(connection);
        if (!propstat) {
            // Quota is marked as unsupported when the server did answer with a propstat status but
            // no usable propstat came of it. An unreadable or empty answer leaves m_supportsQuota
            // as it was.
            if (propstatStatus != 0) {
                m_supportsQuota = false;
                ZLOG("Quota not supported by server.");
            }
            return;
        }
        QString text = directoryURL().host();
        // A missing or unreadable number becomes 0, and a value of 0 or less leaves its part out.
        // If both are absent, the status shows just the host name.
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
    case Version: {
        // The callback is moved out before the request ends and called afterwards, so it may start
        // new requests. It gets readOk along with the version, which stays empty for a collection.
        auto done = std::move(pending->versionDone);
        std::optional<ServerVersion> version;
        if (readOk && !pending->entries.empty()) {
            const auto propstat = propstatInEntry(pending->entries.front());
            if (propstat && !propstat->collection)
                version = versionOfPropstat(*propstat);
        }
        finishConnection(connection);
        if (done)
            done(readOk, version);
        return;
    }
    case Stat: {
        auto done = std::move(pending->statDone);
        // Three results are told apart: no value means no entry was read, SizeNotTold means the
        // entry is there without a usable length, and a number is its length. Callers testing for
        // existence must test has_value(), not the number.
        std::optional<qint64> size;
        if (readOk && !pending->entries.empty()) {
            // There; a length the answer leaves out (or spoils) is not told, never 0.
            const auto propstat = propstatInEntry(pending->entries.front());
            const std::optional<qint64> length =
                propstat ? readNumber(propstat->getcontentlength) : std::nullopt;
            size = length && *length >= 0 ? *length : SizeNotTold;
        }
        finishConnection(connection);
        if (done)
            done(readOk, size);
        return;
    }
    case MakeCollection:
        finishConnection(connection);
        // A queue in progress goes on through folderCreationEnded(). With an empty queue the
        // folder was made on its own, and the delegate is told.
        if (!fileQueue().isEmpty()) {
            folderCreationEnded(true);
        } else if (delegate()) {
            delegate()->fileCreated();
        }
        return;
    case Delete:
    case Move:
    case Copy: {
        // Only a 207 names members, so another success status counts for the whole operation. One
        // failed member makes the whole operation a failure.
        const QString failed = status == 207 ? firstFailedMember(pending->entries) : QString();
        if (!failed.isEmpty()) {
            ZLOG("%s: member %s failed", connection->request().method.constData(), qPrintable(failed));
            // The href may be a bare path, so it is resolved against the request's URL:
            // "/docs/b.txt" keeps the scheme and host of the request.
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
        // A removal with retried set is a step inside another operation, so deleteEnded() is not
        // called for it. Moves and copies also use that flag, for their second try, but must still
        // report their end; hence the test of the type.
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

// The common end for failed requests. The code may be an HTTP status, one of the store's own
// codes, or 0 for a local write failure or a refused answer. The cases below that compare it with
// 403, 404, 409, 412 or 423 mean the HTTP status.
void FileHandlerWebDAV::failConnection(WebDAVConnection *connection, int code, const QString &message)
{
    Pending *pending = pendingFor(connection);
    if (!pending)
        return;
    const quint32 type = connection->serviceType();
    const QUrl url = connection->requestURL();
    switch (type) {
    case LoginOptions: {
        // Read before the connection is ended. Withheld credentials turn the failure into a
        // cancelled sign-in, whatever code came with it.
        const bool withheld = connection->credentialsWithheld();
        finishConnection(connection);
        loginFailedWithError(withheld ? int(UserCancelledAuthentication) : code, message);
        return;
    }
    case ListingOptions:
    case ListingPropfind:
        // A request marked as an expansion leaves the lock alone; other listings release it before
        // the failure is shown.
        if (delegate() && !pending->expansion)
            delegate()->unlockGUI();
        loadDirectoryForConnectionFailedWithMessage(connection, message);
        return;
    case Download: {
        const QueueTicket ticket = pending->ticket;
        // Called while the Pending still exists, as it works on the unfinished file's state held
        // there.
        endPartialDownload(*pending);
        finishConnection(connection);
        ZLOG("loadFileFailedWithErrorMessage: error=%s", qPrintable(message));
        if (downloadMode() == ContinueQueue) {
            downloadEnded(ticket, false);
            return;
        }
        updateBrowsers();
        hideHUD();
        presentErrorAlert(downloadFailedText(lastPathComponent(url)));
        flushQueue();
        return;
    }
    case Upload: {
        // This tells the two meanings of 412 apart: with it set, the file on the server differs
        // from the one the copy was made from; without it, the name is already taken. The ticket
        // check further down drops answers belonging to a run that is over.
        const bool ifMatch = pending->ifMatch;
        const QueueTicket ticket = pending->ticket;
        finishConnection(connection);
        if (code == 412) {
            // Nothing was written. Something has the name by now, or the file changed since its
            // copy was made: the user decides, while the run still waits for this upload.
            if (ticket != queueTicket() || fileQueue().isEmpty())
                return;
            if (ifMatch)
                writeBackChangedOnServer(lastPathComponent(fileQueue().first().target));
            else
                presentNameClashAlert(UploadExistsTag, lastPathComponent(fileQueue().first().target));
            return;
        }
        ZLOG("uploadFileFailedWithErrorMessage: %s", qPrintable(message));
        uploadEnded(ticket, false);
        return;
    }
    case MakeCollection:
        finishConnection(connection);
        ZLOG("createFolderFailedWithErrorMessage: %s", qPrintable(message));
        // 409 means the parent folder is missing, so entries that depend on this folder cannot
        // succeed either and the whole run ends. Other failures are left to folderCreationEnded()
        // while a queue is running.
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
        // A count of 0 marks an ordinary delete, which is not repeated. A cleanup at try 1
        // answered with 423 schedules try 2, and so on until kCleanupTries is reached; then it
        // falls through to the normal failure below.
        const int tries = pending->cleanupTries;
        finishConnection(connection);
        // A server may still hold the cancelled upload's target while it takes in the rest of
        // the body (423 Locked): the removal is tried again for a few seconds.
        if (tries > 0 && code == 423 && tries < kCleanupTries) {
            // The URL and count are captured by value, since the request they came from has ended
            // by the time the timer fires.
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
        // Other codes cannot mean a name clash, so the entry simply fails. For these two the
        // answer is ambiguous, and the target is looked up first.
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
            // Without a size the target is absent or could not be looked up, so there is no clash
            // to settle. The retried test limits the entry to one removal and one new try, which
            // prevents an endless loop.
            if (!size.has_value() || holdsSource || retried) {
                self->moveEnded(false);
                return;
            }
            if (self->shouldOverwriteAll() || self->shouldOverwrite()) {
                // The target goes, then the entry is tried once more.
                WebDAVConnection *remove = self->send(self->makeRequest(Delete, "DELETE", to), false);
                Pending *pending = self->pendingFor(remove);
                // Keeps the removal quiet: its end must not reach deleteEnded(), as the user asked
                // for a move or copy.
                pending->retried = true;
                // Waiting for the connection's destruction starts the transfer after the removal
                // has ended, whether it succeeded or not. If the target is still there, the second
                // try fails and ends the entry through moveEnded(false).
                connect(remove, &QObject::destroyed, self, [self, type, from, to] {
                    if (self && !self->fileQueue().isEmpty())
                        self->startServerTransfer(type, from, to, true);
                });
                return;
            }
            if (self->shouldRename()) {
                queueEntry &entry = self->fileQueue().first();
                // The entry stays first in the queue with a fresh name, and its cache path is
                // derived anew from that name. processQueue() then takes it up again.
                entry.target = URLOperations::nextUniqueURL(entry.target);
                const QString cache = self->cacheFilePath(entry.target);
                entry.cache = cache.isEmpty() ? QUrl() : QUrl::fromLocalFile(cache);
                entry.metadata = nullptr;
                self->processQueue();
                return;
            }
            // No choice has been made yet. The sources are collected before the queue is flushed,
            // then handed to fileExistsForPaste().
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
        const QueueTicket ticket = pending->ticket;
        finishConnection(connection);
        ZLOG("dateUpdateFailedWithErrorMessage: %s", qPrintable(message));
        if (fromUpload)
            uploadEnded(ticket, true);
        return;
    }
    case Quota:
        finishConnection(connection);
        // An answer refused by the reader arrives with code 0 and was already logged in
        // connectionDidReceiveData().
        if (code > 0)
            ZLOG("Quota Retieval Error: %s", qPrintable(message));
        return;
    case Stat: {
        auto done = std::move(pending->statDone);
        finishConnection(connection);
        // A 404 is a definite answer: the callback gets true with no size, meaning the entry is
        // known to be absent. Other failures give false, meaning nothing was learned. The Version
        // case below keeps the same distinction.
        if (done)
            done(code == 404, std::nullopt);
        return;
    }
    case Version: {
        auto done = std::move(pending->versionDone);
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
    // A failed login is reported directly, so it does not depend on the Pending check in
    // failConnection(), which would return without telling anyone.
    if (connection->serviceType() == LoginOptions) {
        finishConnection(connection);
        loginFailedWithError(code, description);
        return;
    }
    failConnection(connection, code, description);
}

} // namespace zembo
