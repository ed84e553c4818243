/*
 * Turns file operations on a Dropbox account into HTTP requests and their answers into `Result`
 * values. The public operations fill a `Call`; `send` makes a `Request` of it with two closures,
 * one that starts the network request and one that hands the outcome to `resultOf`, and the base
 * class carries it out. Folder listings and large uploads are chains in which the answer to one
 * call issues the next, with their state kept alive by the pending callback. The upload and retry
 * limits at the top are shared by the clients of the whole process.
 */
#include "remote/DropboxClient.h"

#include "platform/foundation/Log.h"
#include "remote/CloudHttp.h"
#include "remote/DropboxAccount.h"
#include "remote/UploadBodyDevice.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace zembo {

namespace {

qint64 g_sessionThreshold = 150 * 1000 * 1000;
// Read anew for each chunk, so a change during an upload session applies from its next chunk on.
qint64 g_chunkSize = 8 * 1024 * 1024;
// Single uploads up to this size are read whole and sent from memory.
constexpr qint64 kMemoryBodyLimit = 8 * 1024 * 1024;
int g_retryDelayLimit = 60;

} // namespace

// What a chunked upload carries from one answer to the next, owned by the callbacks of the chunk
// under way. Size and modification date are taken once at the start, so the chunks and the final
// commit describe the same state of the file.
struct UploadState
{
    QString localPath;
    QString path;
    QJsonValue mode;
    qint64 size = 0;
    // Bytes the service has confirmed; it moves on only after a chunk has succeeded.
    qint64 offset = 0;
    // Empty until the first chunk is answered, which is how uploadChunk knows that it has to open
    // the session.
    QString sessionId;
    QString clientModified;
    DropboxClient::Progress progress;
    DropboxClient::Done done;
};

DropboxClient::DropboxClient(DropboxAccount &account, QObject *parent)
    : CloudClient(account, "Dropbox", parent), m_account(account)
{}

DropboxClient::~DropboxClient() = default;

int DropboxClient::retryDelayLimit() const
{
    return g_retryDelayLimit;
}

void DropboxClient::setUploadSessionParameters(qint64 threshold, qint64 chunkSize)
{
    g_sessionThreshold = threshold;
    // At least one byte: a chunk of zero would never move the offset, and the session would go on
    // without end.
    g_chunkSize = std::max<qint64>(chunkSize, 1);
}

void DropboxClient::setRetryDelayLimit(int seconds)
{
    g_retryDelayLimit = std::clamp(seconds, 0, 60);
}

QByteArray DropboxClient::apiArgHeader(const QJsonObject &arg)
{
    const QString text = QString::fromUtf8(QJsonDocument(arg).toJson(QJsonDocument::Compact));
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() > 0x7E)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toLatin1();
        else
            out += char(c.unicode());
    }
    return out;
}

// Adds the version prefix, so endpoints are named without it: "files/download" becomes
// "2/files/download" on the content host.
QUrl DropboxClient::endpointURL(bool content, const QString &endpoint) const
{
    return CloudHttp::joined(content ? m_account.contentURL() : m_account.apiURL(),
                             QStringLiteral("2/") + endpoint);
}

void DropboxClient::call(const QString &endpoint, const QJsonObject &arg, Done done, bool cancellable)
{
    Call call;
    call.endpoint = endpoint;
    // An empty argument is sent as null, except under "files/", where it stays an empty object.
    call.jsonBody = arg.isEmpty() && !endpoint.startsWith(QLatin1String("files/"))
                        ? QByteArray("null")
                        : QJsonDocument(arg).toJson(QJsonDocument::Compact);
    call.cancellable = cancellable;
    call.done = std::move(done);
    send(std::move(call));
}

// One closure handles each page and issues the call for the next. It holds itself weakly, as a
// strong pointer would be a cycle that is never freed; the callback of the pending call holds the
// strong one, so the closure lives as long as a request is under way.
void DropboxClient::listFolder(const QString &path,
                               std::function<void(const Result &, const QList<Metadata> &)> done,
                               bool cancellable)
{
    auto entries = std::make_shared<QList<Metadata>>();
    auto step = std::make_shared<Done>();
    std::weak_ptr<Done> weakStep = step;
    *step = [this, entries, done, weakStep, cancellable](const Result &result) {
        if (!result.ok()) {
            // The caller gets the error with an empty list, even when earlier pages had arrived.
            done(result, {});
            return;
        }
        const auto page = DropboxAnswer::listingPage(result.data);
        if (page)
            entries->append(page->entries);
        if (!page || !page->hasMore) {
            done(result, *entries);
            return;
        }
        // The callback running now still owns the closure; the next call takes that ownership
        // over.
        const auto next = weakStep.lock();
        if (!next)
            return;
        // The cursor stands for the folder and the position in it, so the path is not sent again.
        QJsonObject arg{{QStringLiteral("cursor"), page->cursor}};
        call(
            QStringLiteral("files/list_folder/continue"), arg, [next](const Result &r) { (*next)(r); },
            cancellable);
    };
    // The root is "" in the API.
    const QString apiPath = path == QLatin1String("/") ? QString() : path;
    call(
        QStringLiteral("files/list_folder"), QJsonObject{{QStringLiteral("path"), apiPath}},
        [step](const Result &r) { (*step)(r); }, cancellable);
}

// A descriptor of 0 or more is what marks a call as a download in `send`. It must stay open until
// `done` has run.
void DropboxClient::download(const QString &path, int fd, Progress progress, Done done)
{
    Call call;
    call.content = true;
    call.endpoint = QStringLiteral("files/download");
    call.argHeader = apiArgHeader({{QStringLiteral("path"), path}});
    call.fd = fd;
    call.progress = std::move(progress);
    call.done = std::move(done);
    send(std::move(call));
}

// Strict parsing makes a malformed address invalid instead of repairing it. The host is asked for
// as well, since "https:name" has a scheme but leads nowhere. New links, links from a conflict and
// listed links all pass through here.
QUrl DropboxClient::linkOf(const QJsonObject &sharedLinkMetadata)
{
    const QUrl link(sharedLinkMetadata.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    const QString scheme = link.scheme().toLower();
    if (!link.isValid() || link.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return {};
    return link;
}

// Goes through up to three sources: the new link, the one within the conflict answer, then a
// second request for the list. Just the last needs the client itself, so the first two are
// answered even when it has been destroyed meanwhile.
void DropboxClient::sharedLink(const QString &path, std::function<void(const Result &, const QUrl &)> done)
{
    QPointer<DropboxClient> self(this);
    call(QStringLiteral("sharing/create_shared_link_with_settings"), {{QStringLiteral("path"), path}},
         [self, path, done](const Result &result) {
             if (result.ok()) {
                 const QUrl link = linkOf(result.json);
                 Result answer = result;
                 // A success without a usable link is turned into a failure, so that ok() means
                 // there is a link.
                 if (link.isEmpty())
                     answer.code = -1;
                 done(answer, link);
                 return;
             }
             // Tested as a prefix because the summary may continue after the tag.
             if (!result.errorSummary.startsWith(QLatin1String("shared_link_already_exists"))) {
                 done(result, {});
                 return;
             }
             // The link the path has already: in the answer when the service sends it along,
             // else from the links of exactly this path.
             const QJsonObject existing = result.json.value(QStringLiteral("error"))
                                              .toObject()
                                              .value(QStringLiteral("shared_link_already_exists"))
                                              .toObject()
                                              .value(QStringLiteral("metadata"))
                                              .toObject();
             const QUrl link = linkOf(existing);
             if (!link.isEmpty()) {
                 // A fresh result, as the one received still carries the code of the conflict
                 // although the link was found.
                 done(Result{}, link);
                 return;
             }
             if (!self) {
                 done(result, {});
                 return;
             }
             self->call(QStringLiteral("sharing/list_shared_links"),
                        {{QStringLiteral("path"), path}, {QStringLiteral("direct_only"), true}},
                        [done](const Result &listed) {
                            if (!listed.ok()) {
                                done(listed, {});
                                return;
                            }
                            for (const QJsonValue &entry :
                                 listed.json.value(QStringLiteral("links")).toArray()) {
                                const QUrl link = linkOf(entry.toObject());
                                if (!link.isEmpty()) {
                                    done(listed, link);
                                    return;
                                }
                            }
                            // The request itself succeeded, so the code has to be set by hand to
                            // report that there is no link.
                            Result none = listed;
                            none.code = -1;
                            done(none, {});
                        });
         });
}

// The path goes in as a tagged resource. `wantsData` makes resultOf hand over the body as image
// bytes and not look for JSON.
void DropboxClient::thumbnail(const QString &path, const QString &size, Done done)
{
    Call call;
    call.content = true;
    call.endpoint = QStringLiteral("files/get_thumbnail_v2");
    const QJsonObject resource{{QStringLiteral(".tag"), QStringLiteral("path")},
                               {QStringLiteral("path"), path}};
    call.argHeader = apiArgHeader({{QStringLiteral("resource"), resource},
                                   {QStringLiteral("size"), size},
                                   {QStringLiteral("format"), QStringLiteral("png")}});
    call.wantsData = true;
    call.done = std::move(done);
    send(std::move(call));
}

void DropboxClient::upload(const QString &localPath, const QString &path, const QJsonValue &mode,
                           Progress progress, Done done)
{
    auto state = std::make_shared<UploadState>();
    state->localPath = localPath;
    state->path = path;
    state->mode = mode;
    const QFileInfo info(localPath);
    // A file that does not exist has size 0 here; it takes the single upload, where opening it
    // fails.
    state->size = info.size();
    state->clientModified = info.lastModified().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    state->progress = std::move(progress);
    state->done = std::move(done);
    // With the default limits a file of 5 MiB is sent from memory, one of 100 MB is streamed from
    // disk, and one of 200 MB goes through a session of 24 chunks.
    if (state->size <= g_sessionThreshold) {
        Call call;
        call.content = true;
        call.endpoint = QStringLiteral("files/upload");
        call.argHeader = apiArgHeader({{QStringLiteral("path"), path},
                                       {QStringLiteral("mode"), mode},
                                       {QStringLiteral("autorename"), false},
                                       {QStringLiteral("client_modified"), state->clientModified},
                                       {QStringLiteral("mute"), true}});
        call.filePath = localPath;
        call.length = state->size;
        call.inMemory = state->size <= kMemoryBodyLimit;
        call.progress = state->progress;
        call.done = state->done;
        send(std::move(call));
        return;
    }
    uploadChunk(state);
}

// Sends one chunk and calls itself from the answer, so chunks go strictly one after the other.
// With 8 MiB chunks, 20 MiB are sent as start (8), append (8) and finish (4).
void DropboxClient::uploadChunk(const std::shared_ptr<UploadState> &state)
{
    const qint64 length = std::min(g_chunkSize, state->size - state->offset);
    // The first chunk opens the session even when it holds the whole file. With size 15 and chunk
    // size 20, start sends 15 bytes; then the offset is 15, the length 0, and finish commits with
    // an empty body.
    const bool last = state->offset + length >= state->size;
    Call call;
    call.content = true;
    call.filePath = state->localPath;
    call.offset = state->offset;
    call.length = length;
    call.inMemory = true;
    // JSON numbers are doubles, which are exact for offsets up to 2^53.
    const QJsonObject cursor{{QStringLiteral("session_id"), state->sessionId},
                             {QStringLiteral("offset"), double(state->offset)}};
    if (state->sessionId.isEmpty()) {
        call.endpoint = QStringLiteral("files/upload_session/start");
        call.argHeader = apiArgHeader({{QStringLiteral("close"), false}});
    } else if (!last) {
        call.endpoint = QStringLiteral("files/upload_session/append_v2");
        call.argHeader = apiArgHeader({{QStringLiteral("cursor"), cursor}, {QStringLiteral("close"), false}});
    } else {
        call.endpoint = QStringLiteral("files/upload_session/finish");
        const QJsonObject commit{{QStringLiteral("path"), state->path},
                                 {QStringLiteral("mode"), state->mode},
                                 {QStringLiteral("autorename"), false},
                                 {QStringLiteral("client_modified"), state->clientModified},
                                 {QStringLiteral("mute"), true}};
        call.argHeader =
            apiArgHeader({{QStringLiteral("cursor"), cursor}, {QStringLiteral("commit"), commit}});
    }
    // Progress is reported for the whole file: the second 8 MiB chunk, half sent, reports 12 MiB.
    const qint64 base = state->offset;
    call.progress = [state, base](qint64 done, qint64) {
        if (state->progress)
            state->progress(base + done, state->size);
    };
    // Read before the call is moved into `send`.
    const bool finishing = call.endpoint.endsWith(QLatin1String("finish"));
    call.done = [this, state, length, finishing](const Result &result) {
        // Any failure ends the chain here, so `done` runs once for the whole upload and not once
        // per chunk.
        if (!result.ok() || finishing) {
            state->done(result);
            return;
        }
        if (state->sessionId.isEmpty())
            state->sessionId = result.json.value(QStringLiteral("session_id")).toString();
        state->offset += length;
        uploadChunk(state);
    };
    send(std::move(call));
}

// The kind of request follows from the fields set: a descriptor means a download, a file path an
// upload, and `content` alone a thumbnail; without `content` it is an RPC call.
void DropboxClient::send(Call call)
{
    auto request = std::make_shared<Request>();
    request->url = endpointURL(call.content, call.endpoint);
    request->label = call.endpoint;
    request->cancellable = call.cancellable;
    request->progress = std::move(call.progress);
    request->uploadProgress = call.fd < 0;
    if (call.inMemory)
        request->memoryBody = call.length;
    if (call.fd >= 0) {
        request->fd = call.fd;
        // Moving by 0 changes nothing and returns the position at which the caller wants the bytes
        // to begin.
        request->fdStart = ::lseek(call.fd, 0, SEEK_CUR);
    }
    const bool content = call.content;
    const bool wantsData = call.wantsData;
    const bool uploads = !call.filePath.isEmpty();
    // What starting the request needs, without the callbacks: it may run on the sending thread.
    Call what = call;
    what.progress = nullptr;
    what.done = nullptr;
    // Keeps its data by value and opens the source file on each run, so it can run again for a
    // retry.
    request->start = [call = std::move(what)](QNetworkAccessManager &network,
                                              QNetworkRequest &request) -> QNetworkReply * {
        if (!call.content) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
            return network.post(request, call.jsonBody);
        }
        request.setRawHeader("Dropbox-API-Arg", call.argHeader);
        if (call.filePath.isEmpty()) {
            // Without a type set here Qt would send its default for forms.
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
            return network.post(request, QByteArray());
        }
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        if (call.inMemory) {
            // A chunk of a session or a small file: at most one chunk in memory.
            QFile file(call.filePath);
            if (!file.open(QIODevice::ReadOnly) || (call.offset > 0 && !file.seek(call.offset))) {
                ZLOG("Upload source %s could not be read", qUtf8Printable(call.filePath));
                return nullptr;
            }
            const QByteArray bytes = file.read(call.length);
            // Sending fewer bytes than planned would put the following chunks at wrong offsets, so
            // the request is not started at all.
            if (bytes.size() != call.length) {
                ZLOG("Upload source %s is shorter than when the upload began", qUtf8Printable(call.filePath));
                return nullptr;
            }
            return network.post(request, bytes);
        }
        // Owned by hand until the request is posted, then by the reply: Qt reads from the device
        // while sending, so it must live as long as the reply does.
        auto *body = new UploadBodyDevice(call.filePath, call.offset, call.length);
        if (!body->openFile()) {
            delete body;
            return nullptr;
        }
        // With the length known beforehand Qt need not buffer a sequential body to measure it.
        request.setHeader(QNetworkRequest::ContentLengthHeader, call.length);
        QNetworkReply *reply = network.post(request, body);
        body->setParent(reply);
        return reply;
    };
    request->answered = [content, wantsData, uploads, done = std::move(call.done)](
                            const std::shared_ptr<Request> &request, Outcome outcome, int status,
                            const Reply &reply, const QByteArray &body) {
        // Only a download has its metadata in the header, because its body is the file. Uploads
        // answer with JSON in the body.
        if (done)
            done(resultOf(*request, content && !wantsData && !uploads, wantsData, outcome, status, reply,
                          body));
    };
    CloudClient::send(request);
}

DropboxClient::Result DropboxClient::resultOf(const Request &request, bool resultHeader, bool wantsData,
                                              Outcome outcome, int status, const Reply &reply,
                                              const QByteArray &body)
{
    Result result;
    result.status = status;
    switch (outcome) {
    case Outcome::NoConnection:
        result.code = NoConnection;
        return result;
    case Outcome::WriteFailed:
    case Outcome::NotStarted:
        result.code = -1;
        return result;
    case Outcome::SignedOut:
        // Reported like a 401 from the service, so callers have one code to test for a lost
        // sign-in.
        result.code = result.status = 401;
        return result;
    case Outcome::Answered:
        break;
    }
    if (status == 200) {
        if (resultHeader)
            result.json = QJsonDocument::fromJson(reply.rawHeader("Dropbox-API-Result")).object();
        else if (wantsData)
            result.data = body;
        else {
            // Both forms are kept: listFolder parses the raw bytes itself, other callers read the
            // object.
            result.json = QJsonDocument::fromJson(body).object();
            result.data = body;
        }
        return result;
    }
    result.json = QJsonDocument::fromJson(body).object();
    result.errorSummary = DropboxAnswer::errorSummary(body);
    // The code becomes 400 while `status` keeps 409, which tells a taken name from a real HTTP
    // 400.
    if (status == 409 && (result.errorSummary.startsWith(QLatin1String("path/conflict")) ||
                          result.errorSummary.startsWith(QLatin1String("to/conflict"))))
        result.code = NameTaken;
    else
        result.code = status;
    ZLOG("Dropbox request %s failed: %d %s", qPrintable(request.label), status,
         qPrintable(result.errorSummary));
    return result;
}

} // namespace zembo
