/*
 * Builds the requests for listing, downloading, thumbnails and uploading, and turns their outcomes
 * into result codes. Each operation fills a Call and passes it to send(), which hands it to the
 * base class; the outcome comes back through answered(), which runs the call's done callback.
 * Large new files go through an upload session instead: parts are read and hashed on a worker
 * thread, sent one after another, then committed with a digest of the whole file. Session state is
 * shared by the callbacks and changed on the client's thread, apart from the running hash.
 */
#include "remote/BoxClient.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "remote/BoxAccount.h"
#include "remote/CloudHttp.h"
#include "remote/JsonCount.h"
#include "remote/UploadBodyDevice.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>

#include <future>
#include <optional>

#include <unistd.h>

namespace zembo {

namespace {

// Shared by all clients, as is the delay limit below. The comparison is strict: a new file of
// exactly 50,000,000 bytes still goes in one request, and one byte more opens a session.
qint64 g_sessionThreshold = 50 * 1000 * 1000;
int g_retryDelayLimit = 60;

// Uploads up to this size are read whole and sent from memory.
constexpr qint64 kMemoryBodyLimit = 8 * 1024 * 1024;

// Parts are read on one thread: the memory freed after each part stays with that thread's
// allocator arena and is used again for the next part, where reads on changing pool threads
// would leave a part's worth of memory in each of their arenas.
QThreadPool &partReader()
{
    static QThreadPool *pool = [] {
        auto *reader = new QThreadPool;
        reader->setMaxThreadCount(1);
        // The thread never expires, so pauses between parts don't end it and lose its arena.
        reader->setExpiryTimeout(-1);
        // Deleted while the application object goes down; the pool's destructor waits for a read
        // still running.
        qAddPostRoutine([] { delete pool; });
        return reader;
    }();
    return *pool;
}

// The members that BoxAnswer::item() reads. One that is read there but not named here would come
// back empty in listings.
const QString kListFields = QStringLiteral("id,type,name,size,modified_at,etag");

} // namespace

// The state of one upload in parts, kept alive by the closures that hold it. While it runs, offset
// <= readOffset <= size, and at most one part is being read or waiting in ready.
struct BoxClient::Session
{
    // A part read and hashed, waiting to be sent.
    struct Part
    {
        qint64 offset = 0;
        // False when the file could not be opened or gave fewer bytes than asked for; the part
        // then carries no bytes or digest.
        bool ok = false;
        QByteArray bytes;
        QByteArray digest;
    };
    QString localPath;
    qint64 size = 0;
    QString id;
    // Set by the service's answer; each part but the last has exactly this length.
    qint64 partSize = 0;
    qint64 offset = 0;     // sent and answered up to here
    qint64 readOffset = 0; // read (or being read) up to here
    // Set when a read is handed to the pool and cleared back on the main thread, so a second read
    // can't start in between.
    bool reading = false;
    bool waiting = false; // the last part was answered before the next was read
    std::optional<Part> ready;
    // The buffer of the last part answered, read into again once nothing else holds it, so
    // that a session allocates no more than its two or three part buffers.
    QByteArray spare;
    // The part records returned by the service, in file order, sent back to it with the commit.
    QJsonArray parts;
    QJsonObject attributes;
    // Fed part by part by the pool, one part at a time and in order.
    std::shared_ptr<QCryptographicHash> whole =
        std::make_shared<QCryptographicHash>(QCryptographicHash::Sha1);
    Progress progress;
    Done done;
};

BoxClient::BoxClient(BoxAccount &account, QObject *parent)
    : CloudClient(account, "Box", parent), m_account(account)
{}

BoxClient::~BoxClient() = default;

int BoxClient::retryDelayLimit() const
{
    return g_retryDelayLimit;
}

void BoxClient::setUploadSessionThreshold(qint64 threshold)
{
    g_sessionThreshold = threshold;
}

void BoxClient::setRetryDelayLimit(int seconds)
{
    // Values outside the range are pulled in: -5 becomes 0 and 300 becomes 60.
    g_retryDelayLimit = std::clamp(seconds, 0, 60);
}

QString BoxClient::resultText(int code)
{
    switch (code) {
    case 0:
    case 100:
        return localizedString("Unknown error.");
    case 1:
        return localizedString("Network operation successful");
    case 2:
        return localizedString("User not logged in.");
    case 3:
        return localizedString("User does not have the correct permissions.");
    case 4:
        return localizedString("Invalid name.");
    case 5:
        return localizedString("User is already registered.");
    case 6:
        return localizedString("Disk error.");
    case 7:
        return localizedString("Protected write error");
    case 8:
        return localizedString("Unknown folder ID. Possibly the folder specified no longer exists.");
    case 9:
        return localizedString("Operation didn't complete because it was canceled by the user.");
    case 10:
        return localizedString("The sync has already completed.");
    case 11:
        return localizedString("There was an internal problem with your request.");
    case NoConnection:
        return localizedString("No connection to Box.");
    default:
        // A code without a text gives a null string, so callers need their own fallback.
        return QString();
    }
}

// Maps a status, with the service's error code where the status alone is too vague. A 409 with
// "item_name_in_use" gives NameInUse, while a 409 with any other code falls through to Unknown.
int BoxClient::codeFor(int status, const QString &errorCode)
{
    if (status >= 200 && status < 300)
        return Success;
    if (status == 401)
        return NotSignedIn;
    if (status == 403)
        return NoPermission;
    if (status == 400 &&
        (errorCode == QLatin1String("item_name_invalid") || errorCode == QLatin1String("item_name_too_long")))
        return InvalidName;
    if (status == 409 && errorCode == QLatin1String("item_name_in_use"))
        return NameInUse;
    if (status == 404)
        return NotFound;
    if (status >= 500 && status < 600)
        return ServerError;
    return Unknown;
}

QUrl BoxClient::apiURL(const QString &path) const
{
    return CloudHttp::joined(m_account.apiURL(), QStringLiteral("2.0/") + path);
}

QUrl BoxClient::uploadURL(const QString &path) const
{
    return CloudHttp::joined(m_account.uploadURL(), QStringLiteral("2.0/") + path);
}

void BoxClient::request(const QByteArray &method, const QString &path, const QUrlQuery &query,
                        const QJsonObject &body, Done done, bool cancellable)
{
    auto call = std::make_shared<Call>();
    call->method = method;
    call->url = apiURL(path);
    call->url.setQuery(query);
    call->label = QString::fromLatin1(method) + u' ' + path;
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // For these two methods an empty body object still goes out as "{}"; for others the body
    // argument is ignored.
    const bool hasBody = method == "POST" || method == "PUT";
    // The closure owns copies of all it needs, because it runs after this function's arguments are
    // gone.
    call->start = [method, bytes, hasBody](QNetworkAccessManager &network, QNetworkRequest &request) {
        if (hasBody)
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        return network.sendCustomRequest(request, method, hasBody ? bytes : QByteArray());
    };
    call->cancellable = cancellable;
    call->done = std::move(done);
    send(call);
}

// Follows the markers page by page and reports once, with the complete list or, after a failed
// page, with an empty one. Entries marked otherKind are passed on, so callers must filter them.
void BoxClient::listFolder(const QString &folderId,
                           std::function<void(const Result &, const QList<Item> &)> done, bool cancellable)
{
    auto entries = std::make_shared<QList<Item>>();
    auto step = std::make_shared<std::function<void(const QString &marker)>>();
    // The function refers to itself weakly; a strong reference would form a cycle and never be
    // freed.
    std::weak_ptr<std::function<void(const QString &)>> weakStep = step;
    *step = [this, folderId, entries, done, weakStep, cancellable](const QString &marker) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("fields"), kListFields);
        query.addQueryItem(QStringLiteral("usemarker"), QStringLiteral("true"));
        query.addQueryItem(QStringLiteral("limit"), QStringLiteral("1000"));
        if (!marker.isEmpty())
            query.addQueryItem(QStringLiteral("marker"), marker);
        // Made strong for the request's callback, so the function outlives listFolder() until that
        // page is answered.
        const auto next = weakStep.lock();
        request(
            "GET", QStringLiteral("folders/%1/items").arg(folderId), query, {},
            [entries, done, next](const Result &result) {
                if (!result.ok()) {
                    done(result, {});
                    return;
                }
                const auto page = BoxAnswer::listingPage(result.data);
                if (page)
                    entries->append(page->entries);
                // A successful answer that isn't a readable page also ends the listing, with the
                // entries gathered so far.
                if (!page || page->nextMarker.isEmpty() || !next) {
                    done(result, *entries);
                    return;
                }
                (*next)(page->nextMarker);
            },
            cancellable);
    };
    // The chain holds itself while pages are outstanding.
    auto holder = step;
    (*holder)(QString());
}

// Writes the content to a descriptor that the caller opened. The API address may answer with a
// redirect, which answered() follows once.
void BoxClient::download(const QString &fileId, int fd, Progress progress, Done done)
{
    auto call = std::make_shared<Call>();
    call->method = "GET";
    call->url = apiURL(QStringLiteral("files/%1/content").arg(fileId));
    call->label = QStringLiteral("GET files/content");
    call->start = [](QNetworkAccessManager &network, QNetworkRequest &request) {
        return network.get(request);
    };
    call->followRedirect = true;
    call->fd = fd;
    // The content begins at the descriptor's current position, which need not be the start of the
    // file.
    call->fdStart = ::lseek(fd, 0, SEEK_CUR);
    call->progress = std::move(progress);
    call->done = std::move(done);
    send(call);
}

void BoxClient::thumbnail(const QString &fileId, int size, Done done)
{
    auto call = std::make_shared<Call>();
    call->method = "GET";
    call->url = apiURL(QStringLiteral("files/%1/thumbnail.png").arg(fileId));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("min_height"), QString::number(size));
    query.addQueryItem(QStringLiteral("min_width"), QString::number(size));
    call->url.setQuery(query);
    call->label = QStringLiteral("GET files/thumbnail.png");
    call->start = [](QNetworkAccessManager &network, QNetworkRequest &request) {
        return network.get(request);
    };
    // Makes answered() demand status 200 and return the raw bytes instead of parsing them as JSON.
    call->wantsData = true;
    call->done = std::move(done);
    send(call);
}

// Takes one of three ways. A new file above the session threshold is sent in parts; anything else
// is one multipart request, built in memory up to 8 MiB and streamed from disk above that. A new
// version of an existing file never uses a session, whatever its size. The size is taken once
// here, and the later reads are held to it.
void BoxClient::upload(const QString &localPath, const QString &folderId, const QString &name,
                       const QString &existingId, Progress progress, Done done, const QString &ifMatch)
{
    const QFileInfo info(localPath);
    // The offset is spelled out, as in "+02:00", because Qt's ISO text of a plain local time has
    // none and would be ambiguous to the service.
    QJsonObject attributes{
        {QStringLiteral("content_modified_at"),
         info.lastModified().toOffsetFromUtc(info.lastModified().offsetFromUtc()).toString(Qt::ISODate)}};
    // Name and parent folder are given only for a new file; a new version leaves both as they are
    // at the service.
    if (existingId.isEmpty()) {
        attributes.insert(QStringLiteral("name"), name);
        attributes.insert(QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), folderId}});
    }
    if (existingId.isEmpty() && info.size() > g_sessionThreshold) {
        auto session = std::make_shared<Session>();
        session->localPath = localPath;
        session->size = info.size();
        session->attributes = attributes;
        session->progress = std::move(progress);
        session->done = std::move(done);
        auto call = std::make_shared<Call>();
        call->method = "POST";
        call->url = uploadURL(QStringLiteral("files/upload_sessions"));
        call->label = QStringLiteral("POST files/upload_sessions");
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("folder_id"), folderId},
                                      {QStringLiteral("file_size"), double(session->size)},
                                      {QStringLiteral("file_name"), name}})
                .toJson(QJsonDocument::Compact);
        call->start = [body](QNetworkAccessManager &network, QNetworkRequest &request) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
            return network.post(request, body);
        };
        call->done = [this, session](const Result &result) {
            if (!result.ok()) {
                session->done(result);
                return;
            }
            session->id = result.json.value(QStringLiteral("id")).toString();
            session->partSize = jsonCount(result.json.value(QStringLiteral("part_size"))).value_or(0);
            // A part size of 0 would give parts of no length and an upload that never advances, so
            // an answer without an id or a positive size ends it here.
            if (session->id.isEmpty() || session->partSize <= 0) {
                Result bad = result;
                bad.code = Unknown;
                session->done(bad);
                return;
            }
            sendPart(session);
        };
        send(call);
        return;
    }
    auto call = std::make_shared<Call>();
    call->method = "POST";
    call->url = uploadURL(existingId.isEmpty() ? QStringLiteral("files/content")
                                               : QStringLiteral("files/%1/content").arg(existingId));
    call->label = QStringLiteral("POST files/content");
    const QByteArray attributeBytes = QJsonDocument(attributes).toJson(QJsonDocument::Compact);
    // ifMatch counts only when replacing a file; for a new one it is dropped, as there is no
    // version to compare.
    const QByteArray precondition = existingId.isEmpty() ? QByteArray() : ifMatch.toUtf8();
    const qint64 size = info.size();
    const bool inMemory = size <= kMemoryBodyLimit;
    // Builds the whole body at each run, with a fresh boundary and the file opened anew, so no run
    // depends on what an earlier one consumed.
    call->start = [localPath, name, attributeBytes, precondition, size,
                   inMemory](QNetworkAccessManager &network, QNetworkRequest &request) -> QNetworkReply * {
        if (!precondition.isEmpty())
            request.setRawHeader("If-Match", precondition);
        // multipart/form-data with the attributes before the file.
        const QByteArray boundary =
            "zembo-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        QByteArray quoted = name.toUtf8();
        // Backslashes come first, or those added before quotes would be doubled: a"b becomes a\"b.
        // Line breaks become spaces, since they would end the header line inside the name.
        quoted.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', ' ').replace('\n', ' ');
        const QByteArray head = "--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"attributes\"\r\n\r\n" +
                                attributeBytes + "\r\n--" + boundary +
                                "\r\nContent-Type: application/octet-stream\r\n"
                                "Content-Disposition: form-data; name=\"file\"; filename=\"" +
                                quoted + "\"\r\n\r\n";
        const QByteArray tail = "\r\n--" + boundary + "--\r\n";
        request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + boundary);
        if (inMemory) {
            // Small: read whole, so that it can go from memory.
            QFile file(localPath);
            if (!file.open(QIODevice::ReadOnly)) {
                ZLOG("Upload source %s could not be read", qUtf8Printable(localPath));
                return nullptr;
            }
            const QByteArray bytes = file.read(size);
            // Catches a file that has become shorter since its size was taken. One that grew is
            // cut at the old size.
            if (bytes.size() != size) {
                ZLOG("Upload source %s changed size while it was read", qUtf8Printable(localPath));
                return nullptr;
            }
            return network.post(request, head + bytes + tail);
        }
        // Streamed from the disk.
        auto *body = new UploadBodyDevice(localPath, 0, size, head, tail);
        if (!body->openFile()) {
            delete body;
            return nullptr;
        }
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        QNetworkReply *reply = network.post(request, body);
        // The device must stay readable until the request is over, so the reply owns it and
        // deletes it along with itself.
        body->setParent(reply);
        return reply;
    };
    if (inMemory)
        call->memoryBody = size;
    call->progress = std::move(progress);
    call->uploadProgress = true;
    call->done = std::move(done);
    send(call);
}

// Starts reading the next part unless one is in progress, one is waiting or the file is used up,
// so extra calls do no harm. The result arrives later in session->ready.
void BoxClient::readPart(const std::shared_ptr<Session> &session)
{
    if (session->reading || session->ready || session->readOffset >= session->size)
        return;
    const qint64 offset = session->readOffset;
    // The last part may be shorter: 100 bytes in parts of 40 give lengths 40, 40 and 20.
    const qint64 length = std::min(session->partSize, session->size - offset);
    session->reading = true;
    session->readOffset += length;
    // Checked only after control is back on the main thread, since the client may be deleted there
    // while the pool is reading.
    std::weak_ptr<bool> alive = this->alive();
    QPointer<BoxClient> self(this);
    // Read and hash off the main thread while the part before is sent; the part's digest and
    // the whole file's go on two threads.
    partReader().start(
        [self, alive, session, offset, length, buffer = std::exchange(session->spare, {})]() mutable {
            Session::Part part;
            part.offset = offset;
            // A buffer still shared (its request not yet released) is left alone.
            if (buffer.isDetached() && buffer.capacity() >= length)
                buffer.resize(length);
            else
                buffer = QByteArray(length, Qt::Uninitialized);
            QFile file(session->localPath);
            qint64 got = -1;
            if (file.open(QIODevice::ReadOnly) && file.seek(offset))
                got = file.read(buffer.data(), length);
            part.ok = got == length;
            part.bytes = std::move(buffer);
            if (part.ok) {
                // Shares the bytes without copying them; neither hash writes to them, so both
                // threads can read the one buffer.
                const QByteArray bytes = part.bytes;
                auto digest = std::async(std::launch::async, [bytes] {
                    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toBase64();
                });
                // Must see the parts in file order, which holds because a read starts only after
                // the one before has been taken over.
                session->whole->addData(part.bytes);
                // Waits for the other thread, so both hashes are complete before the part is
                // handed over.
                part.digest = digest.get();
            } else {
                part.bytes.clear();
            }
            // Posted to the application object, not to the client, which might be gone by then.
            QMetaObject::invokeMethod(
                qApp,
                [self, alive, session, part = std::move(part)]() mutable {
                    if (!alive.lock() || !self)
                        return;
                    session->reading = false;
                    session->ready = std::move(part);
                    // The sender found nothing ready earlier and stopped, so it has to be started
                    // again from here.
                    if (session->waiting) {
                        session->waiting = false;
                        self->sendPart(session);
                    }
                },
                Qt::QueuedConnection);
        });
}

// Sends the part that is ready, or notes that one is wanted and returns; readPart() then calls
// back here. After each successful answer it runs again until the whole size is sent, then
// commits.
void BoxClient::sendPart(const std::shared_ptr<Session> &session)
{
    if (!session->ready) {
        session->waiting = true;
        // Does nothing if the read is already under way; the waiting flag alone then brings the
        // part here.
        readPart(session);
        return;
    }
    // Emptied before the next read is queued, because readPart() refuses to start while a part is
    // ready.
    Session::Part part = std::move(*session->ready);
    session->ready.reset();
    if (!part.ok) {
        ZLOG("Upload source %s could not be read or became shorter", qUtf8Printable(session->localPath));
        Result failed;
        failed.code = Unknown;
        session->done(failed);
        return;
    }
    // The next part is read while this one goes; after this event, so that the buffer of the
    // part answered last is released by its request and can be read into.
    QPointer<BoxClient> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, session] {
            if (self)
                self->readPart(session);
        },
        Qt::QueuedConnection);
    const qint64 offset = part.offset;
    const qint64 length = part.bytes.size();
    auto call = std::make_shared<Call>();
    call->method = "PUT";
    call->url = uploadURL(QStringLiteral("files/upload_sessions/%1").arg(session->id));
    call->label = QStringLiteral("PUT files/upload_sessions");
    // The end is inclusive: the last 20 of 100 bytes, from offset 80, are "bytes 80-99/100".
    const QByteArray range = "bytes " + QByteArray::number(offset) + '-' +
                             QByteArray::number(offset + length - 1) + '/' +
                             QByteArray::number(session->size);
    call->start = [bytes = part.bytes, digest = part.digest, range](QNetworkAccessManager &network,
                                                                    QNetworkRequest &request) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        request.setRawHeader("Content-Range", range);
        request.setRawHeader("Digest", "sha=" + digest);
        return network.put(request, bytes);
    };
    // Shifts the part's count to the whole file: 10 bytes sent of a part at offset 40 are reported
    // as 50.
    call->progress = [session, offset](qint64 sent, qint64) {
        if (session->progress)
            session->progress(offset + sent, session->size);
    };
    call->uploadProgress = true;
    call->memoryBody = length;
    // Keeps the part's bytes so that their buffer can become the spare one. If the client is gone,
    // the session ends without calling its done callback.
    call->done = [self, session, length, bytes = part.bytes](const Result &result) {
        if (!self)
            return;
        if (!result.ok()) {
            session->done(result);
            return;
        }
        session->spare = bytes;
        session->parts.append(result.json.value(QStringLiteral("part")));
        // Advanced only after a good answer, so it counts what the service has confirmed, not what
        // was merely sent.
        session->offset += length;
        if (session->offset < session->size)
            self->sendPart(session);
        else
            self->commitSession(session);
    };
    send(call);
}

// Asks the service to join the parts into the file. Called once the last part is answered, when no
// read is outstanding.
void BoxClient::commitSession(const std::shared_ptr<Session> &session)
{
    auto call = std::make_shared<Call>();
    call->method = "POST";
    call->url = uploadURL(QStringLiteral("files/upload_sessions/%1/commit").arg(session->id));
    call->label = QStringLiteral("POST files/upload_sessions/commit");
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("parts"), session->parts},
                                                      {QStringLiteral("attributes"), session->attributes}})
                                .toJson(QJsonDocument::Compact);
    // Covers the whole file, because each part was added to the running hash before it was sent.
    const QByteArray digest = session->whole->result().toBase64();
    call->start = [body, digest](QNetworkAccessManager &network, QNetworkRequest &request) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("Digest", "sha=" + digest);
        return network.post(request, body);
    };
    // The caller's callback gets the commit's result directly, so the new file's answer reaches it
    // as from a single request.
    call->done = session->done;
    send(call);
}

void BoxClient::send(const std::shared_ptr<Call> &call)
{
    // The cast back to Call holds because requests of this class are started only through this
    // function.
    call->answered = [this](const std::shared_ptr<Request> &request, Outcome outcome, int status,
                            const Reply &reply, const QByteArray &body) {
        answered(std::static_pointer_cast<Call>(request), outcome, status, reply, body);
    };
    CloudClient::send(call);
}

// Turns the end of a request into a Result and runs the done callback, except after a redirect
// that is followed, where the new request reports instead.
void BoxClient::answered(const std::shared_ptr<Call> &call, Outcome outcome, int status, const Reply &reply,
                         const QByteArray &body)
{
    Result result;
    result.status = status;
    switch (outcome) {
    case Outcome::NoConnection:
        result.code = NoConnection;
        break;
    case Outcome::WriteFailed:
    case Outcome::NotStarted:
        result.code = Unknown;
        break;
    case Outcome::SignedOut:
        result.code = NotSignedIn;
        // Given the same status as a refused token, so callers see one form of being signed out.
        result.status = 401;
        break;
    case Outcome::Answered:
        if ((status == 301 || status == 302 || status == 303 || status == 307) && call->followRedirect) {
            // The content lies elsewhere: fetched without the token, from https or this machine.
            const QUrl location = call->url.resolved(QUrl(QString::fromUtf8(reply.rawHeader("Location"))));
            if (!CloudHttp::isAllowedBase(location)) {
                ZLOG("Box download redirect refused (https only)");
                result.code = Unknown;
                break;
            }
            // The copy keeps the descriptor, the progress and the done callback, so the caller
            // gets one result and doesn't notice the detour.
            auto next = std::make_shared<Call>(*call);
            next->url = location;
            next->withToken = false;
            // A second redirect is not followed; it is reported as an ordinary failure with code
            // Unknown.
            next->followRedirect = false;
            next->retries = 0;
            send(next);
            return;
        }
        // The body is read as an error only from 400 up; below that the error code stays empty.
        result.error = status >= 400 ? BoxAnswer::error(body) : BoxAnswer::Error();
        result.code = codeFor(status, result.error.code);
        if (!result.ok()) {
            ZLOG("Box request %s failed: %d %s", qPrintable(call->label), status,
                 qPrintable(result.error.code));
            break;
        }
        if (call->wantsData) {
            // 202 and the like: no thumbnail yet.
            if (status != 200)
                result.code = Unknown;
            result.data = body;
        } else if (call->fd < 0) {
            // A body that isn't a JSON object leaves json empty while the result still counts as a
            // success; the raw bytes remain in data. A download gets neither, since its content
            // belongs in the descriptor.
            result.json = QJsonDocument::fromJson(body).object();
            result.data = body;
        }
        break;
    }
    if (call->done)
        call->done(result);
}

} // namespace zembo
