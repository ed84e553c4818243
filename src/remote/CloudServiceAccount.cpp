/*
 * Holds one service's sign-in state and gets its tokens. The getters fill the saved fields from
 * the keyring on first use through loadSaved, which is why those fields are mutable. A refresh
 * queues its callback, posts at most one token request and answers the whole queue in
 * finishRefresh. A code exchange stores the new tokens first, then has the service read the
 * account record, and saves last. m_linkedFlag follows the refresh token for readers on other
 * threads.
 */
#include "remote/CloudServiceAccount.h"

#include "platform/foundation/Log.h"
#include "remote/CloudHttp.h"
#include "remote/OAuthTokenStore.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace zembo {

CloudServiceAccount::CloudServiceAccount(QString service) : m_service(std::move(service)) {}

QString CloudServiceAccount::logName() const
{
    return m_service.left(1).toUpper() + m_service.mid(1);
}

QNetworkAccessManager &CloudServiceAccount::network()
{
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}

void CloudServiceAccount::networkActivity(bool started)
{
    if (networkActivityChanged)
        networkActivityChanged(started);
}

void CloudServiceAccount::loadSaved() const
{
    if (m_loaded)
        return;
    // Set before the load, so a keyring without an item is not asked again on each getter call.
    m_loaded = true;
    if (const auto saved = OAuthTokenStore::load(m_service)) {
        m_refreshToken = saved->refreshToken;
        m_accountId = saved->accountId;
        m_accountName = saved->accountName;
        m_login = saved->login;
    }
    m_linkedFlag = !m_refreshToken.isEmpty();
}

void CloudServiceAccount::reload()
{
    m_loaded = false;
    m_refreshToken.clear();
    m_accountId.clear();
    m_accountName.clear();
    m_login.clear();
    m_accessToken.clear();
    m_linkedFlag = false;
}

void CloudServiceAccount::forget()
{
    OAuthTokenStore::remove(m_service);
    reload();
    // reload() has just marked the state as unread. Marking it read again keeps the next getter
    // from going back to the keyring, so the account stays unlinked in memory.
    m_loaded = true;
}

bool CloudServiceAccount::isLinked() const
{
    if (!isAvailable())
        return false;
    loadSaved();
    return !m_refreshToken.isEmpty();
}

QString CloudServiceAccount::accountName() const
{
    loadSaved();
    return m_refreshToken.isEmpty() ? QString() : m_accountName;
}

QString CloudServiceAccount::accountId() const
{
    loadSaved();
    return m_accountId;
}

void CloudServiceAccount::setAccount(const QString &id, const QString &name, const QString &login)
{
    m_accountId = id;
    m_accountName = name;
    m_login = login;
}

bool CloudServiceAccount::save()
{
    return OAuthTokenStore::save(m_service, {m_refreshToken, m_accountId, m_accountName, m_login});
}

void CloudServiceAccount::invalidateAccessToken(const QString &token)
{
    // Two requests may both have gone out with token A. The first 401 leads to a refresh that
    // stores B; when the second 401 arrives, still naming A, B must stay.
    if (m_accessToken == token)
        m_accessToken.clear();
}

bool CloudServiceAccount::takeRefresh(const TokenAnswer &answer)
{
    // The answer's refresh token is not stored here. A service that hands out a new one with each
    // refresh has to override this and keep it.
    return !answer.accessToken.isEmpty();
}

void CloudServiceAccount::refreshAccessToken(std::function<void(bool ok)> done)
{
    loadSaved();
    // Queued before any check, so every outcome below reaches it. Three requests that ask during
    // one refresh cause one post and get three callbacks.
    m_waiting.push_back(std::move(done));
    if (m_refreshing)
        return;
    const QUrl url = tokenURL();
    if (m_refreshToken.isEmpty() || !CloudHttp::isAllowedBase(url)) {
        // Here the callbacks run before refreshAccessToken returns, unlike after a post.
        finishRefresh(false);
        return;
    }
    m_refreshing = true;
    const QByteArray body =
        CloudHttp::formBody(Fields{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                   {QStringLiteral("refresh_token"), m_refreshToken}} +
                            clientFields());
    networkActivity(true);
    QNetworkReply *reply = network().post(CloudHttp::formRequest(url), body);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        networkActivity(false);
        // Cleared before the callbacks run, so one that asks for another refresh starts a new post
        // rather than waiting in the queue with none under way.
        m_refreshing = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const TokenAnswer answer = readToken(reply->readAll());
        if (status == 200 && takeRefresh(answer)) {
            m_accessToken = answer.accessToken;
            finishRefresh(true);
            return;
        }
        ZLOG("%s token refresh failed: HTTP %d %s", qPrintable(logName()), status, qPrintable(answer.error));
        // Only these two count as the service turning the refresh token down. No connection
        // (status 0) or a 5xx fails this refresh but leaves the link as it is.
        const bool refused = status == 400 || status == 401;
        if (refused)
            refreshRefused();
        finishRefresh(false);
        if (refused)
            refreshRefusalReported();
    });
}

void CloudServiceAccount::finishRefresh(bool ok)
{
    // The queue is emptied before the calls, since a callback may ask for a refresh and append to
    // m_waiting while this loop runs.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto &done : waiting)
        if (done)
            done(ok);
}

void CloudServiceAccount::exchangeCodeFields(const Fields &grant, std::function<void(bool ok)> done)
{
    const QUrl url = tokenURL();
    if (!CloudHttp::isAllowedBase(url)) {
        ZLOG("%s token address refused.", qPrintable(logName()));
        done(false);
        return;
    }
    const QByteArray body =
        CloudHttp::formBody(Fields{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")}} +
                            grant + clientFields());
    networkActivity(true);
    QNetworkReply *reply = network().post(CloudHttp::formRequest(url), body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, done] {
        reply->deleteLater();
        networkActivity(false);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const TokenAnswer answer = readToken(reply->readAll());
        // A missing refresh token fails the sign-in too: it is the part that is saved, and without
        // it isLinked() would be false.
        if (status != 200 || answer.accessToken.isEmpty() || answer.refreshToken.isEmpty()) {
            ZLOG("%s sign-in: the code was refused (HTTP %d).", qPrintable(logName()), status);
            done(false);
            return;
        }
        m_accessToken = answer.accessToken;
        m_refreshToken = answer.refreshToken;
        // Keeps loadSaved from replacing the new tokens with an older keyring item. The tokens are
        // set before readAccount because its request needs the access token.
        m_loaded = true;
        m_linkedFlag = true;
        m_accountId = answer.accountId;
        // The caller hears the result of the keyring save, not of reading the account.
        readAccount([this, done] { done(save()); });
    });
}

} // namespace zembo
