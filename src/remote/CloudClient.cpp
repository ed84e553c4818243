/*
 * Sends a store's HTTP requests and brings each answer to the request's callback as an outcome, a
 * status, headers and a body. A request goes out in send either as a running network reply or, for
 * a body in memory that should pass quickly, through the shared synchronous sender; both ways meet
 * again in conclude. There the answer is delivered, or the same request object goes back to send
 * after a token refresh or a wait, carrying its own refresh flag and retry count. Callbacks that
 * may outlive the client check m_alive before they touch it, and networkActivity calls are kept in
 * pairs.
 */
#include "remote/CloudClient.h"

#include "platform/foundation/Log.h"
#include "remote/CloudHttp.h"
#include "remote/CloudServiceAccount.h"
#include "remote/CloudSyncSender.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace zembo {

namespace {

constexpr int kMaxRetries = 3;
// A body in memory goes synchronously only when the last one to its host suggests it takes
// at most this long: Qt ends a synchronous request after 30 s.
constexpr qint64 kSynchronousBudgetMs = 5000;

// Bytes per millisecond the last body in memory went to each host at (main thread only).
QHash<QString, double> &uploadRates()
{
    // Shared by the clients of the whole process, so a rate measured by one store's client also
    // serves another that talks to the same host.
    static QHash<QString, double> rates;
    return rates;
}

QString hostKey(const QUrl &url)
{
    // A URL without an explicit port gives -1 here, so it has a different key from the same host
    // with its default port written out.
    return url.scheme() + u':' + url.host() + u':' + QString::number(url.port());
}

qint64 steadyMs()
{
    // The clock starts at the first call, so only differences between two readings mean anything.
    // Changes of the system time do not disturb them.
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

} // namespace

QByteArray CloudClient::Reply::rawHeader(const QByteArray &name) const
{
    // Header names are matched in any letter case, as HTTP requires. The first match wins, and a
    // missing header gives an empty value.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

CloudClient::CloudClient(CloudServiceAccount &account, const char *logName, QObject *parent)
    : QObject(parent), m_account(account), m_logName(logName), m_alive(std::make_shared<bool>(true))
{}

CloudClient::~CloudClient()
{
    *m_alive = false;
    for (const QPointer<QNetworkReply> &reply : std::as_const(m_running))
        if (reply) {
            // Disconnecting comes before the abort, because abort emits finished and would
            // otherwise call back into a client that is being destroyed.
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
            m_account.networkActivity(false);
        }
    // Their answers find the client gone.
    for (qsizetype i = 0; i < m_synchronous.size(); ++i)
        m_account.networkActivity(false);
}

void CloudClient::end(const std::shared_ptr<Request> &request, Outcome outcome, int status)
{
    end(request, outcome, status, Reply(), QByteArray());
}

void CloudClient::end(const std::shared_ptr<Request> &request, Outcome outcome, int status,
                      const Reply &reply, const QByteArray &body)
{
    // A request without a callback ends silently.
    if (request->answered)
        request->answered(request, outcome, status, reply, body);
}

void CloudClient::endLater(const std::shared_ptr<Request> &request, Outcome outcome)
{
    // Ending from the event loop lets send return first, so the caller does not get its callback
    // in the middle of its own call.
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, this, [alive, request, outcome] {
        if (alive.lock())
            end(request, outcome);
    });
}

void CloudClient::refreshAndResend(const std::shared_ptr<Request> &request)
{
    // Set before the refresh starts, so that the request gets one refresh at most: if the token is
    // still empty or refused afterwards, it ends instead of going round again.
    request->refreshed = true;
    std::weak_ptr<bool> alive = m_alive;
    m_account.refreshAccessToken([this, alive, request](bool ok) {
        if (!alive.lock())
            return;
        if (ok)
            send(request);
        else
            end(request, Outcome::SignedOut, 401);
    });
}

void CloudClient::send(const std::shared_ptr<Request> &request)
{
    if (!CloudHttp::isAllowedBase(request->url)) {
        ZLOG("%s address refused (https, or http to this machine only): %s", m_logName,
             qPrintable(request->url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
        endLater(request, Outcome::NoConnection);
        return;
    }
    QNetworkRequest networkRequest(request->url);
    if (request->withToken) {
        // No token yet is treated like a stale one: a linked account gets one refresh before the
        // request is sent. An account that is not linked, or a request already refreshed, ends as
        // signed out.
        if (m_account.accessToken().isEmpty()) {
            if (request->refreshed || !m_account.isLinked())
                endLater(request, Outcome::SignedOut);
            else
                refreshAndResend(request);
            return;
        }
        // The token is remembered with the request, so that a later 401 can be laid to this token
        // and not to one fetched in the meantime.
        request->sentToken = m_account.accessToken();
        networkRequest.setRawHeader("Authorization", "Bearer " + request->sentToken.toLatin1());
    }
    // Qt must not follow a redirect by itself, as the request's headers, including the token,
    // would go along. A 3xx answer reaches the callback like other answers.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    request->sentAt = steadyMs();
    if (sendsSynchronously(request)) {
        sendSynchronously(request, networkRequest);
        return;
    }
    QNetworkReply *reply = request->start(m_account.network(), networkRequest);
    if (!reply) {
        endLater(request, Outcome::NotStarted);
        return;
    }
    if (request->fd >= 0) {
        // A failed write is only noted here. The reply still runs to its end, and conclude then
        // reports the failure in place of a success.
        if (!CloudHttp::streamBodyToFile(reply, request->fd, request->fdStart,
                                         [request] { request->writeFailed = true; }))
            request->writeFailed = true;
        connect(reply, &QNetworkReply::downloadProgress, this, [request](qint64 done, qint64 total) {
            if (request->progress)
                request->progress(done, total);
        });
    } else if (request->progress && request->uploadProgress) {
        connect(reply, &QNetworkReply::uploadProgress, this,
                [request](qint64 done, qint64 total) { request->progress(done, total); });
    }
    m_running.append(reply);
    // The flag sits on the reply because cancelAll goes through the replies and has no way from
    // them to their requests.
    reply->setProperty("zemboCancellable", request->cancellable);
    m_account.networkActivity(true);
    connect(reply, &QNetworkReply::finished, this, [this, request, reply] { finished(request, reply); });
}

void CloudClient::finished(const std::shared_ptr<Request> &request, QNetworkReply *reply)
{
    reply->deleteLater();
    // The reply leaves the list and the activity count before the cancelled check, so a cancelled
    // request is counted off too. Its callback is not called.
    m_running.removeAll(reply);
    m_account.networkActivity(false);
    if (reply->property("zemboCancelled").toBool())
        return;
    Reply answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.errorString = reply->errorString();
    answer.headers = reply->rawHeaderPairs();
    // Status 0 means that no HTTP answer came, so the time says nothing about how fast the body
    // went.
    if (request->memoryBody >= 0 && answer.status != 0)
        noteUploadRate(request, steadyMs() - request->sentAt);
    // The body is read only if conclude asks for it. The reply is still valid then, since
    // deleteLater takes effect after control is back in the event loop.
    conclude(request, answer, [reply] { return reply->readAll(); });
}

bool CloudClient::sendsSynchronously(const std::shared_ptr<Request> &request) const
{
    if (request->memoryBody < 0 || request->fd >= 0)
        return false;
    const double rate = uploadRates().value(hostKey(request->url));
    // If 1 MiB last took 2000 ms, the rate is about 524 bytes per ms, and bodies up to 2.5 MiB fit
    // the 5000 ms. A host without a measured rate gives 0, so the first body goes asynchronously
    // and provides the measurement.
    return rate > 0 && double(request->memoryBody) / rate <= double(kSynchronousBudgetMs);
}

void CloudClient::noteUploadRate(const std::shared_ptr<Request> &request, qint64 elapsedMs)
{
    // Small bodies say more about the round trip than about the link.
    if (request->memoryBody < (qint64(64) << 10))
        return;
    // At least 1 ms is assumed, which avoids a division by zero. The newest measurement replaces
    // the older one; there is no averaging.
    uploadRates().insert(hostKey(request->url),
                         double(request->memoryBody) / double(std::max<qint64>(elapsedMs, 1)));
}

void CloudClient::sendSynchronously(const std::shared_ptr<Request> &request,
                                    const QNetworkRequest &networkRequest)
{
    m_synchronous.append(request);
    m_account.networkActivity(true);
    std::weak_ptr<bool> alive = m_alive;
    CloudSyncSender::shared().send(
        networkRequest, request->start, this, [this, alive, request](const CloudSyncSender::Answer &answer) {
            // This check must come first, as the members below are gone once the client is. The
            // destructor has already counted the activity off for such requests.
            if (!alive.lock())
                return;
            m_synchronous.removeOne(request);
            m_account.networkActivity(false);
            if (request->cancelled)
                return;
            if (!answer.started) {
                end(request, Outcome::NotStarted);
                return;
            }
            if (answer.timedOut) {
                // The link slowed down: the body goes again the usual way, which has no limit.
                ZLOG("%s request %s took too long on the sending thread; sent again", m_logName,
                     qPrintable(request->label));
                // Without a stored rate, send picks the asynchronous way for this body. If the
                // rate stayed, the same choice would be made again and could time out again.
                uploadRates().remove(hostKey(request->url));
                send(request);
                return;
            }
            if (answer.status != 0)
                noteUploadRate(request, answer.elapsedMs);
            // No progress signals come from a synchronous request: the whole body is sent.
            if (request->progress && request->uploadProgress && answer.status >= 200 && answer.status < 300)
                request->progress(request->memoryBody, request->memoryBody);
            Reply reply;
            reply.status = answer.status;
            reply.error = answer.error;
            reply.errorString = answer.errorString;
            reply.headers = answer.headers;
            const QByteArray body = answer.body;
            conclude(request, reply, [body] { return body; });
        });
}

void CloudClient::conclude(const std::shared_ptr<Request> &request, const Reply &reply,
                           const std::function<QByteArray()> &readBody)
{
    const int status = reply.status;
    // A 200 with a connection failure means that the headers arrived but the transfer broke off,
    // so the body cannot be taken as complete.
    if (status == 0 || (status == 200 && CloudHttp::isConnectionFailure(reply.error))) {
        ZLOG("%s request %s: no connection (%s)", m_logName, qPrintable(request->label),
             qPrintable(reply.errorString));
        end(request, request->writeFailed ? Outcome::WriteFailed : Outcome::NoConnection, status);
        return;
    }
    if (status == 401 && request->withToken && !request->refreshed) {
        // Only the token this request carried is stale: a refresh for another request may have
        // answered a newer one meanwhile, which is then used without refreshing again.
        m_account.invalidateAccessToken(request->sentToken);
        if (m_account.accessToken().isEmpty()) {
            refreshAndResend(request);
        } else {
            // Using the newer token counts as this request's one refresh. A second 401 goes to the
            // callback as an ordinary answer.
            request->refreshed = true;
            send(request);
        }
        return;
    }
    if ((status == 429 || status == 503) && request->retries < kMaxRetries) {
        // With three retries a request is sent up to four times for this reason; a fourth 429 or
        // 503 falls through and is delivered as an answer.
        ++request->retries;
        const int wait = CloudHttp::retryDelay(reply.rawHeader("Retry-After"), retryDelayLimit());
        ZLOG("%s request %s answered %d; retry %d in %d s", m_logName, qPrintable(request->label), status,
             request->retries, wait);
        std::weak_ptr<bool> alive = m_alive;
        QTimer::singleShot(wait * 1000, this, [this, alive, request] {
            if (alive.lock())
                send(request);
        });
        return;
    }
    if (status >= 200 && status < 300 && (request->writeFailed || reply.error != QNetworkReply::NoError)) {
        ZLOG("%s request %s ended early: %s", m_logName, qPrintable(request->label),
             qPrintable(reply.errorString));
        end(request, request->writeFailed ? Outcome::WriteFailed : Outcome::NoConnection, status);
        return;
    }
    // The body of a 200 download has gone to the descriptor, so nothing is read for it. With an
    // error status the body is read, since it may hold the server's explanation.
    const QByteArray body = request->fd >= 0 && status == 200 ? QByteArray() : readBody();
    end(request, Outcome::Answered, status, reply, body);
}

void CloudClient::cancelAll()
{
    // For a request at the synchronous sender only a flag is set; its answer is dropped when it
    // comes back to this client.
    for (const std::shared_ptr<Request> &request : std::as_const(m_synchronous))
        if (request->cancellable)
            request->cancelled = true;
    // A copy is walked because abort emits finished at once, and that handler removes the reply
    // from m_running.
    const auto running = m_running;
    for (const QPointer<QNetworkReply> &reply : running) {
        if (!reply || !reply->property("zemboCancellable").toBool())
            continue;
        // The mark must be set before the abort, so that the finished handler sees it and does not
        // report a lost connection.
        reply->setProperty("zemboCancelled", true);
        reply->abort();
    }
}

} // namespace zembo
