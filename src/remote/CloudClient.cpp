#include "remote/CloudClient.h"

#include "platform/foundation/Log.h"
#include "remote/CloudHttp.h"
#include "remote/CloudServiceAccount.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace zembo {

namespace {

constexpr int kMaxRetries = 3;

} // namespace

CloudClient::CloudClient(CloudServiceAccount &account, const char *logName, QObject *parent)
    : QObject(parent), m_account(account), m_logName(logName), m_alive(std::make_shared<bool>(true))
{}

CloudClient::~CloudClient()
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

void CloudClient::end(const std::shared_ptr<Request> &request, Outcome outcome, int status,
                      QNetworkReply *reply, const QByteArray &body)
{
    if (request->answered)
        request->answered(request, outcome, status, reply, body);
}

void CloudClient::endLater(const std::shared_ptr<Request> &request, Outcome outcome)
{
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, this, [alive, request, outcome] {
        if (alive.lock())
            end(request, outcome);
    });
}

void CloudClient::refreshAndResend(const std::shared_ptr<Request> &request)
{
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
        if (m_account.accessToken().isEmpty()) {
            if (request->refreshed || !m_account.isLinked())
                endLater(request, Outcome::SignedOut);
            else
                refreshAndResend(request);
            return;
        }
        networkRequest.setRawHeader("Authorization", "Bearer " + m_account.accessToken().toLatin1());
    }
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = request->start(m_account.network(), networkRequest);
    if (!reply) {
        endLater(request, Outcome::NotStarted);
        return;
    }
    if (request->fd >= 0) {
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
    reply->setProperty("zemboCancellable", request->cancellable);
    m_account.networkActivity(true);
    connect(reply, &QNetworkReply::finished, this, [this, request, reply] { finished(request, reply); });
}

void CloudClient::finished(const std::shared_ptr<Request> &request, QNetworkReply *reply)
{
    reply->deleteLater();
    m_running.removeAll(reply);
    m_account.networkActivity(false);
    if (reply->property("zemboCancelled").toBool())
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0 || (status == 200 && CloudHttp::isConnectionFailure(reply->error()))) {
        ZLOG("%s request %s: no connection (%s)", m_logName, qPrintable(request->label),
             qPrintable(reply->errorString()));
        end(request, request->writeFailed ? Outcome::WriteFailed : Outcome::NoConnection, status);
        return;
    }
    if (status == 401 && request->withToken && !request->refreshed) {
        m_account.invalidateAccessToken(m_account.accessToken());
        refreshAndResend(request);
        return;
    }
    if ((status == 429 || status == 503) && request->retries < kMaxRetries) {
        ++request->retries;
        const int wait = CloudHttp::retryDelay(*reply, retryDelayLimit());
        ZLOG("%s request %s answered %d; retry %d in %d s", m_logName, qPrintable(request->label), status,
             request->retries, wait);
        std::weak_ptr<bool> alive = m_alive;
        QTimer::singleShot(wait * 1000, this, [this, alive, request] {
            if (alive.lock())
                send(request);
        });
        return;
    }
    if (status >= 200 && status < 300 && (request->writeFailed || reply->error() != QNetworkReply::NoError)) {
        ZLOG("%s request %s ended early: %s", m_logName, qPrintable(request->label),
             qPrintable(reply->errorString()));
        end(request, request->writeFailed ? Outcome::WriteFailed : Outcome::NoConnection, status);
        return;
    }
    const QByteArray body = request->fd >= 0 && status == 200 ? QByteArray() : reply->readAll();
    end(request, Outcome::Answered, status, reply, body);
}

void CloudClient::cancelAll()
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
