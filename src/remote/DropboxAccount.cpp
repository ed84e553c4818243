#include "remote/DropboxAccount.h"

#include "platform/foundation/Log.h"
#include "platform/prefs/ServiceSettings.h"
#include "remote/CloudHttp.h"
#include "remote/DropboxClient.h"
#include "remote/OAuthLink.h"
#include "remote/OAuthLinkScreen.h"
#include "remote/OAuthTokenStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace zembo {

namespace {

const QString kService = QStringLiteral("dropbox");

QUrl settingURL(ServiceSetting key)
{
    return QUrl(ServiceSettings::shared().value(key));
}

} // namespace

DropboxAccount::DropboxAccount() = default;

DropboxAccount &DropboxAccount::shared()
{
    static DropboxAccount *instance = new DropboxAccount;
    return *instance;
}

QNetworkAccessManager &DropboxAccount::network()
{
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}

void DropboxAccount::networkActivity(bool started)
{
    if (networkActivityChanged)
        networkActivityChanged(started);
}

QString DropboxAccount::appKey() const
{
    return ServiceSettings::shared().value(ServiceSetting::DropboxAppKey);
}

bool DropboxAccount::isAvailable() const
{
    return !appKey().isEmpty();
}

QUrl DropboxAccount::apiURL() const
{
    return settingURL(ServiceSetting::DropboxAPIURL);
}

QUrl DropboxAccount::contentURL() const
{
    return settingURL(ServiceSetting::DropboxContentURL);
}

QUrl DropboxAccount::authorizeURL() const
{
    return settingURL(ServiceSetting::DropboxAuthorizeURL);
}

QUrl DropboxAccount::redirectURI() const
{
    return settingURL(ServiceSetting::DropboxRedirectURI);
}

QUrl DropboxAccount::tokenURL() const
{
    return CloudHttp::joined(apiURL(), QStringLiteral("oauth2/token"));
}

void DropboxAccount::loadSaved() const
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (const auto saved = OAuthTokenStore::load(kService)) {
        m_refreshToken = saved->refreshToken;
        m_accountId = saved->accountId;
        m_accountName = saved->accountName;
        m_login = saved->login;
    }
    m_linkedFlag = !m_refreshToken.isEmpty();
}

void DropboxAccount::reload()
{
    m_loaded = false;
    m_refreshToken.clear();
    m_accountId.clear();
    m_accountName.clear();
    m_login.clear();
    m_accessToken.clear();
    m_linkedFlag = false;
}

bool DropboxAccount::isLinked() const
{
    if (!isAvailable())
        return false;
    loadSaved();
    return !m_refreshToken.isEmpty();
}

QString DropboxAccount::accountName() const
{
    loadSaved();
    return m_refreshToken.isEmpty() ? QString() : m_accountName;
}

QString DropboxAccount::accountId() const
{
    loadSaved();
    return m_accountId;
}

void DropboxAccount::link(QWidget *parent, Completion completion)
{
    if (!isAvailable()) {
        ZLOG("Dropbox can't be linked: no app key is set.");
        if (completion)
            completion(false);
        return;
    }
    if (m_linkStarter) {
        m_linkStarter(parent, *this, std::move(completion));
        return;
    }
    (new OAuthLinkScreen(makeLink(), std::move(completion), parent))->start();
}

OAuthLink *DropboxAccount::makeLink()
{
    OAuthLink::Parameters parameters;
    parameters.authorizeURL = authorizeURL();
    parameters.clientId = appKey();
    parameters.redirectURI = redirectURI();
    parameters.pkce = true;
    parameters.extra = {{QStringLiteral("token_access_type"), QStringLiteral("offline")}};
    return new OAuthLink(parameters, [this](const QString &code, const QString &verifier,
                                            const QUrl &redirect, std::function<void(bool)> done) {
        exchangeCode(code, verifier, redirect, std::move(done));
    });
}

void DropboxAccount::invalidateAccessToken(const QString &token)
{
    if (m_accessToken == token)
        m_accessToken.clear();
}

void DropboxAccount::refreshAccessToken(std::function<void(bool ok)> done)
{
    loadSaved();
    m_waiting.push_back(std::move(done));
    if (m_refreshing)
        return;
    if (m_refreshToken.isEmpty() || !DropboxClient::isAllowedBase(tokenURL())) {
        finishRefresh(false);
        return;
    }
    m_refreshing = true;
    const QByteArray body =
        CloudHttp::formBody({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                             {QStringLiteral("refresh_token"), m_refreshToken},
                             {QStringLiteral("client_id"), appKey()}});
    networkActivity(true);
    QNetworkReply *reply = network().post(CloudHttp::formRequest(tokenURL()), body);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        networkActivity(false);
        m_refreshing = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const DropboxAnswer::Token answer = DropboxAnswer::token(reply->readAll());
        if (status == 200 && !answer.accessToken.isEmpty()) {
            m_accessToken = answer.accessToken;
            finishRefresh(true);
            return;
        }
        ZLOG("Dropbox token refresh failed: HTTP %d %s", status, qPrintable(answer.error));
        const bool refused = status == 400 || status == 401;
        finishRefresh(false);
        if (refused && authorizationFailure)
            authorizationFailure(m_accountId);
    });
}

void DropboxAccount::finishRefresh(bool ok)
{
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto &done : waiting)
        if (done)
            done(ok);
}

void DropboxAccount::exchangeCode(const QString &code, const QString &verifier, const QUrl &redirect,
                                  std::function<void(bool ok)> done)
{
    if (!DropboxClient::isAllowedBase(tokenURL())) {
        ZLOG("Dropbox token address refused.");
        done(false);
        return;
    }
    const QByteArray body =
        CloudHttp::formBody({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                             {QStringLiteral("code"), code},
                             {QStringLiteral("code_verifier"), verifier},
                             {QStringLiteral("client_id"), appKey()},
                             {QStringLiteral("redirect_uri"), redirect.toString(QUrl::FullyEncoded)}});
    networkActivity(true);
    QNetworkReply *reply = network().post(CloudHttp::formRequest(tokenURL()), body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, done] {
        reply->deleteLater();
        networkActivity(false);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const DropboxAnswer::Token answer = DropboxAnswer::token(reply->readAll());
        const QString access = answer.accessToken;
        const QString refresh = answer.refreshToken;
        if (status != 200 || access.isEmpty() || refresh.isEmpty()) {
            ZLOG("Dropbox sign-in: the code was refused (HTTP %d).", status);
            done(false);
            return;
        }
        m_accessToken = access;
        m_refreshToken = refresh;
        m_loaded = true;
        m_linkedFlag = true;
        m_accountId = answer.accountId;
        auto *client = new DropboxClient(*this, this);
        client->call(
            QStringLiteral("users/get_current_account"), {},
            [this, client, done](const DropboxClient::Result &result) {
                client->deleteLater();
                if (result.ok()) {
                    m_accountId = result.json.value(QStringLiteral("account_id")).toString(m_accountId);
                    m_accountName = result.json.value(QStringLiteral("name"))
                                        .toObject()
                                        .value(QStringLiteral("display_name"))
                                        .toString();
                    m_login = result.json.value(QStringLiteral("email")).toString();
                }
                const bool saved =
                    OAuthTokenStore::save(kService, {m_refreshToken, m_accountId, m_accountName, m_login});
                done(saved);
            },
            false);
    });
}

void DropboxAccount::unlink()
{
    loadSaved();
    // The token is revoked at the service (best effort) and the item leaves the keyring now.
    if (!m_accessToken.isEmpty() && DropboxClient::isAllowedBase(apiURL())) {
        auto *client = new DropboxClient(*this, this);
        client->call(
            QStringLiteral("auth/token/revoke"), {},
            [client](const DropboxClient::Result &result) {
                client->deleteLater();
                if (!result.ok())
                    ZLOG("Dropbox token revoke failed (%d).", result.code);
            },
            false);
    }
    OAuthTokenStore::remove(kService);
    m_refreshToken.clear();
    m_accountId.clear();
    m_accountName.clear();
    m_login.clear();
    m_accessToken.clear();
    m_linkedFlag = false;
}

} // namespace zembo
