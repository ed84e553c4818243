#include "remote/BoxAccount.h"

#include "platform/foundation/Log.h"
#include "platform/prefs/ServiceSettings.h"
#include "remote/BoxAnswer.h"
#include "remote/BoxClient.h"
#include "remote/CloudHttp.h"
#include "remote/OAuthLink.h"
#include "remote/OAuthLinkScreen.h"
#include "remote/OAuthTokenStore.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace zembo {

namespace {

const QString kService = QStringLiteral("box");

QString setting(ServiceSetting key)
{
    return ServiceSettings::shared().value(key);
}

} // namespace

BoxAccount::BoxAccount() = default;

BoxAccount &BoxAccount::shared()
{
    static BoxAccount *instance = new BoxAccount;
    return *instance;
}

QNetworkAccessManager &BoxAccount::network()
{
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}

void BoxAccount::networkActivity(bool started)
{
    if (networkActivityChanged)
        networkActivityChanged(started);
}

QString BoxAccount::clientId() const
{
    return setting(ServiceSetting::BoxClientID);
}

bool BoxAccount::isAvailable() const
{
    return !clientId().isEmpty();
}

QUrl BoxAccount::apiURL() const
{
    return QUrl(setting(ServiceSetting::BoxAPIURL));
}

QUrl BoxAccount::uploadURL() const
{
    return QUrl(setting(ServiceSetting::BoxUploadURL));
}

QUrl BoxAccount::oauthURL(const QString &endpoint) const
{
    return CloudHttp::joined(apiURL(), QStringLiteral("oauth2/") + endpoint);
}

void BoxAccount::loadSaved() const
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (const auto saved = OAuthTokenStore::load(kService)) {
        m_refreshToken = saved->refreshToken;
        m_userId = saved->accountId;
        m_name = saved->accountName;
        m_login = saved->login;
    }
    m_linkedFlag = !m_refreshToken.isEmpty();
}

void BoxAccount::reload()
{
    m_loaded = false;
    m_refreshToken.clear();
    m_userId.clear();
    m_name.clear();
    m_login.clear();
    m_accessToken.clear();
    m_linkedFlag = false;
}

bool BoxAccount::isLinked() const
{
    if (!isAvailable())
        return false;
    loadSaved();
    return !m_refreshToken.isEmpty();
}

QString BoxAccount::accountName() const
{
    loadSaved();
    return m_refreshToken.isEmpty() ? QString() : m_name;
}

QString BoxAccount::userId() const
{
    loadSaved();
    return m_userId;
}

void BoxAccount::link(QWidget *parent, Completion completion)
{
    if (!isAvailable()) {
        ZLOG("Box can't be signed in to: no client id is set.");
        if (completion)
            completion(false);
        return;
    }
    (new OAuthLinkScreen(makeLink(), std::move(completion), parent))->start();
}

OAuthLink *BoxAccount::makeLink()
{
    OAuthLink::Parameters parameters;
    parameters.authorizeURL = QUrl(setting(ServiceSetting::BoxAuthorizeURL));
    parameters.clientId = clientId();
    parameters.redirectURI = QUrl(setting(ServiceSetting::BoxRedirectURI));
    parameters.pkce = false;
    return new OAuthLink(parameters, [this](const QString &code, const QString &, const QUrl &redirect,
                                            std::function<void(bool)> done) {
        exchangeCode(code, redirect, std::move(done));
    });
}

void BoxAccount::invalidateAccessToken(const QString &token)
{
    if (m_accessToken == token)
        m_accessToken.clear();
}

bool BoxAccount::save()
{
    return OAuthTokenStore::save(kService, {m_refreshToken, m_userId, m_name, m_login});
}

void BoxAccount::refreshAccessToken(std::function<void(bool ok)> done)
{
    loadSaved();
    m_waiting.push_back(std::move(done));
    if (m_refreshing)
        return;
    if (m_refreshToken.isEmpty() || !CloudHttp::isAllowedBase(oauthURL(QStringLiteral("token")))) {
        finishRefresh(false);
        return;
    }
    m_refreshing = true;
    const QByteArray body =
        CloudHttp::formBody({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                             {QStringLiteral("refresh_token"), m_refreshToken},
                             {QStringLiteral("client_id"), clientId()},
                             {QStringLiteral("client_secret"), setting(ServiceSetting::BoxClientSecret)}});
    networkActivity(true);
    QNetworkReply *reply = network().post(CloudHttp::formRequest(oauthURL(QStringLiteral("token"))), body);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        networkActivity(false);
        m_refreshing = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const BoxAnswer::Token answer = BoxAnswer::token(reply->readAll());
        if (status == 200 && !answer.accessToken.isEmpty() && !answer.refreshToken.isEmpty()) {
            // The old refresh token is spent: the new one is kept before anything else.
            m_refreshToken = answer.refreshToken;
            if (!save())
                ZLOG("Box: the new refresh token could not be saved in the keyring.");
            m_accessToken = answer.accessToken;
            finishRefresh(true);
            return;
        }
        ZLOG("Box token refresh failed: HTTP %d %s", status, qPrintable(answer.error));
        if (status == 400 || status == 401) {
            ZLOG("Box: the sign-in was refused; signed out.");
            OAuthTokenStore::remove(kService);
            forget();
        }
        finishRefresh(false);
    });
}

void BoxAccount::finishRefresh(bool ok)
{
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto &done : waiting)
        if (done)
            done(ok);
}

void BoxAccount::exchangeCode(const QString &code, const QUrl &redirect, std::function<void(bool ok)> done)
{
    const QUrl tokenURL = oauthURL(QStringLiteral("token"));
    if (!CloudHttp::isAllowedBase(tokenURL)) {
        ZLOG("Box token address refused.");
        done(false);
        return;
    }
    const QByteArray body =
        CloudHttp::formBody({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                             {QStringLiteral("code"), code},
                             {QStringLiteral("client_id"), clientId()},
                             {QStringLiteral("client_secret"), setting(ServiceSetting::BoxClientSecret)},
                             {QStringLiteral("redirect_uri"), redirect.toString(QUrl::FullyEncoded)}});
    networkActivity(true);
    QNetworkReply *reply = network().post(CloudHttp::formRequest(tokenURL), body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, done] {
        reply->deleteLater();
        networkActivity(false);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const BoxAnswer::Token answer = BoxAnswer::token(reply->readAll());
        if (status != 200 || answer.accessToken.isEmpty() || answer.refreshToken.isEmpty()) {
            ZLOG("Box sign-in: the code was refused (HTTP %d).", status);
            done(false);
            return;
        }
        m_accessToken = answer.accessToken;
        m_refreshToken = answer.refreshToken;
        m_loaded = true;
        m_linkedFlag = true;
        auto *client = new BoxClient(*this, this);
        client->request(
            "GET", QStringLiteral("users/me"), {}, {},
            [this, client, done](const BoxClient::Result &result) {
                client->deleteLater();
                if (result.ok()) {
                    m_userId = result.json.value(QStringLiteral("id")).toString();
                    m_name = result.json.value(QStringLiteral("name")).toString();
                    m_login = result.json.value(QStringLiteral("login")).toString();
                }
                done(save());
            },
            false);
    });
}

void BoxAccount::forget()
{
    m_refreshToken.clear();
    m_userId.clear();
    m_name.clear();
    m_login.clear();
    m_accessToken.clear();
    m_linkedFlag = false;
}

void BoxAccount::unlink()
{
    loadSaved();
    // The token is revoked at the service (best effort) and the item leaves the keyring now.
    const QString token = !m_accessToken.isEmpty() ? m_accessToken : m_refreshToken;
    const QUrl revokeURL = oauthURL(QStringLiteral("revoke"));
    if (!token.isEmpty() && CloudHttp::isAllowedBase(revokeURL)) {
        const QByteArray body =
            CloudHttp::formBody({{QStringLiteral("client_id"), clientId()},
                                 {QStringLiteral("client_secret"), setting(ServiceSetting::BoxClientSecret)},
                                 {QStringLiteral("token"), token}});
        networkActivity(true);
        QNetworkReply *reply = network().post(CloudHttp::formRequest(revokeURL), body);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            networkActivity(false);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status != 200)
                ZLOG("Box token revoke failed (%d).", status);
        });
    }
    OAuthTokenStore::remove(kService);
    forget();
}

} // namespace zembo
