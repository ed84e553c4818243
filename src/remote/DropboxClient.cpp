#include "remote/DropboxClient.h"

#include "platform/foundation/Log.h"
#include "remote/CloudHttp.h"
#include "remote/DropboxAccount.h"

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
qint64 g_chunkSize = 8 * 1024 * 1024;
int g_retryDelayLimit = 60;
constexpr int kMaxRetries = 3;

} // namespace

struct DropboxClient::Call
{
    bool content = false;
    QString endpoint;
    QByteArray argHeader; // content endpoints
    QByteArray jsonBody;  // RPC endpoints
    QString filePath;     // upload body: the file from offset, length bytes
    qint64 offset = 0;
    qint64 length = -1;
    int fd = -1; // download target
    off_t fdStart = 0;
    bool wantsData = false; // thumbnails: the body is the answer
    bool cancellable = true;
    Progress progress;
    Done done;
    int retries = 0;
    bool refreshed = false;
    bool writeFailed = false;
    QByteArray data;
};

struct UploadState
{
    QString localPath;
    QString path;
    QJsonValue mode;
    qint64 size = 0;
    qint64 offset = 0;
    QString sessionId;
    QString clientModified;
    DropboxClient::Progress progress;
    DropboxClient::Done done;
};

DropboxClient::DropboxClient(DropboxAccount &account, QObject *parent)
    : QObject(parent), m_account(account), m_alive(std::make_shared<bool>(true))
{}

DropboxClient::~DropboxClient()
{
    *m_alive = false;
    for (const QPointer<QNetworkReply> &reply : std::as_const(m_running))
        if (reply) {
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
            m_account.networkActivity(false);
        }
}

void DropboxClient::setUploadSessionParameters(qint64 threshold, qint64 chunkSize)
{
    g_sessionThreshold = threshold;
    g_chunkSize = std::max<qint64>(chunkSize, 1);
}

void DropboxClient::setRetryDelayLimit(int seconds)
{
    g_retryDelayLimit = std::clamp(seconds, 0, 60);
}

bool DropboxClient::isAllowedBase(const QUrl &base)
{
    return CloudHttp::isAllowedBase(base);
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

QUrl DropboxClient::endpointURL(bool content, const QString &endpoint) const
{
    return CloudHttp::joined(content ? m_account.contentURL() : m_account.apiURL(),
                             QStringLiteral("2/") + endpoint);
}

void DropboxClient::call(const QString &endpoint, const QJsonObject &arg, Done done, bool cancellable)
{
    auto call = std::make_shared<Call>();
    call->endpoint = endpoint;
    call->jsonBody = arg.isEmpty() && !endpoint.startsWith(QLatin1String("files/"))
                         ? QByteArray("null")
                         : QJsonDocument(arg).toJson(QJsonDocument::Compact);
    call->cancellable = cancellable;
    call->done = std::move(done);
    send(call);
}

void DropboxClient::listFolder(const QString &path,
                               std::function<void(const Result &, const QList<Metadata> &)> done,
                               bool cancellable)
{
    auto entries = std::make_shared<QList<Metadata>>();
    auto step = std::make_shared<Done>();
    std::weak_ptr<Done> weakStep = step;
    *step = [this, entries, done, weakStep, cancellable](const Result &result) {
        if (!result.ok()) {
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
        const auto next = weakStep.lock();
        if (!next)
            return;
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

void DropboxClient::download(const QString &path, int fd, Progress progress, Done done)
{
    auto call = std::make_shared<Call>();
    call->content = true;
    call->endpoint = QStringLiteral("files/download");
    call->argHeader = apiArgHeader({{QStringLiteral("path"), path}});
    call->fd = fd;
    call->fdStart = ::lseek(fd, 0, SEEK_CUR);
    call->progress = std::move(progress);
    call->done = std::move(done);
    send(call);
}

void DropboxClient::thumbnail(const QString &path, const QString &size, Done done)
{
    auto call = std::make_shared<Call>();
    call->content = true;
    call->endpoint = QStringLiteral("files/get_thumbnail_v2");
    const QJsonObject resource{{QStringLiteral(".tag"), QStringLiteral("path")},
                               {QStringLiteral("path"), path}};
    call->argHeader = apiArgHeader({{QStringLiteral("resource"), resource},
                                    {QStringLiteral("size"), size},
                                    {QStringLiteral("format"), QStringLiteral("png")}});
    call->wantsData = true;
    call->done = std::move(done);
    send(call);
}

void DropboxClient::upload(const QString &localPath, const QString &path, const QJsonValue &mode,
                           Progress progress, Done done)
{
    auto state = std::make_shared<UploadState>();
    state->localPath = localPath;
    state->path = path;
    state->mode = mode;
    const QFileInfo info(localPath);
    state->size = info.size();
    state->clientModified = info.lastModified().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    state->progress = std::move(progress);
    state->done = std::move(done);
    if (state->size <= g_sessionThreshold) {
        auto call = std::make_shared<Call>();
        call->content = true;
        call->endpoint = QStringLiteral("files/upload");
        call->argHeader = apiArgHeader({{QStringLiteral("path"), path},
                                        {QStringLiteral("mode"), mode},
                                        {QStringLiteral("autorename"), false},
                                        {QStringLiteral("client_modified"), state->clientModified},
                                        {QStringLiteral("mute"), true}});
        call->filePath = localPath;
        call->length = state->size;
        call->progress = state->progress;
        call->done = state->done;
        send(call);
        return;
    }
    uploadChunk(state);
}

void DropboxClient::uploadChunk(const std::shared_ptr<UploadState> &state)
{
    const qint64 length = std::min(g_chunkSize, state->size - state->offset);
    const bool last = state->offset + length >= state->size;
    auto call = std::make_shared<Call>();
    call->content = true;
    call->filePath = state->localPath;
    call->offset = state->offset;
    call->length = length;
    const QJsonObject cursor{{QStringLiteral("session_id"), state->sessionId},
                             {QStringLiteral("offset"), double(state->offset)}};
    if (state->sessionId.isEmpty()) {
        call->endpoint = QStringLiteral("files/upload_session/start");
        call->argHeader = apiArgHeader({{QStringLiteral("close"), false}});
    } else if (!last) {
        call->endpoint = QStringLiteral("files/upload_session/append_v2");
        call->argHeader =
            apiArgHeader({{QStringLiteral("cursor"), cursor}, {QStringLiteral("close"), false}});
    } else {
        call->endpoint = QStringLiteral("files/upload_session/finish");
        const QJsonObject commit{{QStringLiteral("path"), state->path},
                                 {QStringLiteral("mode"), state->mode},
                                 {QStringLiteral("autorename"), false},
                                 {QStringLiteral("client_modified"), state->clientModified},
                                 {QStringLiteral("mute"), true}};
        call->argHeader =
            apiArgHeader({{QStringLiteral("cursor"), cursor}, {QStringLiteral("commit"), commit}});
    }
    const qint64 base = state->offset;
    call->progress = [state, base](qint64 done, qint64) {
        if (state->progress)
            state->progress(base + done, state->size);
    };
    const bool finishing = call->endpoint.endsWith(QLatin1String("finish"));
    call->done = [this, state, length, finishing](const Result &result) {
        if (!result.ok() || finishing) {
            state->done(result);
            return;
        }
        if (state->sessionId.isEmpty())
            state->sessionId = result.json.value(QStringLiteral("session_id")).toString();
        state->offset += length;
        uploadChunk(state);
    };
    send(call);
}

void DropboxClient::send(const std::shared_ptr<Call> &call)
{
    const QUrl url = endpointURL(call->content, call->endpoint);
    const auto fail = [this, call](int code) {
        Result result;
        result.code = code;
        std::weak_ptr<bool> alive = m_alive;
        QTimer::singleShot(0, this, [alive, call, result] {
            if (alive.lock() && call->done)
                call->done(result);
        });
    };
    if (!isAllowedBase(url)) {
        ZLOG("Dropbox address refused (https, or http to this machine only): %s",
             qPrintable(url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
        fail(NoConnection);
        return;
    }
    if (m_account.accessToken().isEmpty()) {
        if (call->refreshed || !m_account.isLinked()) {
            fail(401);
            return;
        }
        call->refreshed = true;
        std::weak_ptr<bool> alive = m_alive;
        m_account.refreshAccessToken([this, alive, call](bool ok) {
            if (!alive.lock())
                return;
            if (ok)
                send(call);
            else if (call->done)
                call->done(Result{401, 401, {}, {}, {}});
        });
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + m_account.accessToken().toLatin1());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkAccessManager &network = m_account.network();
    QNetworkReply *reply = nullptr;
    if (!call->content) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        reply = network.post(request, call->jsonBody);
    } else {
        request.setRawHeader("Dropbox-API-Arg", call->argHeader);
        if (!call->filePath.isEmpty()) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
            auto *file = new QFile(call->filePath);
            if (!file->open(QIODevice::ReadOnly) || (call->offset > 0 && !file->seek(call->offset))) {
                ZLOG("Upload source %s could not be read", qUtf8Printable(call->filePath));
                delete file;
                fail(-1);
                return;
            }
            if (call->offset > 0 || call->length < file->size()) {
                // A chunk of a session: at most one chunk in memory.
                const QByteArray bytes = file->read(call->length);
                delete file;
                reply = network.post(request, bytes);
            } else {
                request.setHeader(QNetworkRequest::ContentLengthHeader, call->length);
                reply = network.post(request, file);
                file->setParent(reply);
            }
        } else {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
            reply = network.post(request, QByteArray());
        }
    }
    if (call->fd >= 0) {
        if (!CloudHttp::streamBodyToFile(reply, call->fd, call->fdStart,
                                         [call] { call->writeFailed = true; }))
            call->writeFailed = true;
        connect(reply, &QNetworkReply::downloadProgress, this, [call](qint64 done, qint64 total) {
            if (call->progress)
                call->progress(done, total);
        });
    } else if (call->progress) {
        connect(reply, &QNetworkReply::uploadProgress, this,
                [call](qint64 done, qint64 total) { call->progress(done, total); });
    }
    m_running.append(reply);
    reply->setProperty("zemboCancellable", call->cancellable);
    m_account.networkActivity(true);
    connect(reply, &QNetworkReply::finished, this, [this, call, reply] { finished(call, reply); });
}

void DropboxClient::finished(const std::shared_ptr<Call> &call, QNetworkReply *reply)
{
    reply->deleteLater();
    m_running.removeAll(reply);
    m_account.networkActivity(false);
    if (reply->property("zemboCancelled").toBool())
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = call->fd >= 0 && status == 200 ? QByteArray() : reply->readAll();
    Result result;
    result.status = status;
    if (status == 0 || (status == 200 && CloudHttp::isConnectionFailure(reply->error()))) {
        ZLOG("Dropbox request %s: no connection (%s)", qPrintable(call->endpoint),
             qPrintable(reply->errorString()));
        result.code = call->writeFailed ? -1 : NoConnection;
        if (call->done)
            call->done(result);
        return;
    }
    if (status == 401 && !call->refreshed) {
        call->refreshed = true;
        m_account.invalidateAccessToken(m_account.accessToken());
        std::weak_ptr<bool> alive = m_alive;
        m_account.refreshAccessToken([this, alive, call](bool ok) {
            if (!alive.lock())
                return;
            if (ok) {
                send(call);
            } else if (call->done) {
                Result refused;
                refused.code = refused.status = 401;
                call->done(refused);
            }
        });
        return;
    }
    if ((status == 429 || status == 503) && call->retries < kMaxRetries) {
        ++call->retries;
        const int wait = CloudHttp::retryDelay(*reply, g_retryDelayLimit);
        ZLOG("Dropbox request %s answered %d; retry %d in %d s", qPrintable(call->endpoint), status,
             call->retries, wait);
        std::weak_ptr<bool> alive = m_alive;
        QTimer::singleShot(wait * 1000, this, [this, alive, call] {
            if (alive.lock())
                send(call);
        });
        return;
    }
    if (status == 200) {
        if (call->content && !call->wantsData && call->filePath.isEmpty())
            result.json = QJsonDocument::fromJson(reply->rawHeader("Dropbox-API-Result")).object();
        else if (call->wantsData)
            result.data = body;
        else {
            result.json = QJsonDocument::fromJson(body).object();
            result.data = body;
        }
        if (call->writeFailed || reply->error() != QNetworkReply::NoError) {
            ZLOG("Dropbox download %s ended early: %s", qPrintable(call->endpoint),
                 qPrintable(reply->errorString()));
            result.code = call->writeFailed ? -1 : NoConnection;
        }
        if (call->done)
            call->done(result);
        return;
    }
    result.json = QJsonDocument::fromJson(body).object();
    result.errorSummary = DropboxAnswer::errorSummary(body);
    if (status == 409 && (result.errorSummary.startsWith(QLatin1String("path/conflict")) ||
                          result.errorSummary.startsWith(QLatin1String("to/conflict"))))
        result.code = NameTaken;
    else
        result.code = status;
    ZLOG("Dropbox request %s failed: %d %s", qPrintable(call->endpoint), status,
         qPrintable(result.errorSummary));
    if (call->done)
        call->done(result);
}

void DropboxClient::cancelAll()
{
    const auto running = m_running;
    for (const QPointer<QNetworkReply> &reply : running) {
        if (!reply || !reply->property("zemboCancellable").toBool())
            continue;
        reply->setProperty("zemboCancelled", true);
        reply->abort();
    }
}

} // namespace zembo
