/*
 * Adapts the shared cloud account machinery to one service's OAuth: it supplies addresses and
 * client fields from the settings, reads token answers and decides what a refresh leaves behind. A
 * sign-in goes from link() through makeLink() to a code, which exchangeCode() passes to the base
 * class. Signing out forgets the account locally and, when it can, revokes a token at the service.
 * The same refresh token can't be used twice, so the order in takeRefresh() matters.
 */
#include "remote/BoxAccount.h"

#include "platform/foundation/Log.h"
#include "platform/prefs/ServiceSettings.h"
#include "remote/BoxAnswer.h"
#include "remote/BoxClient.h"
#include "remote/CloudHttp.h"
#include "remote/OAuthLink.h"
#include "remote/OAuthLinkScreen.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace zembo {

namespace {

// Read anew at each call, so a changed setting takes effect with the next address or request built
// here.
QString setting(ServiceSetting key)
{
    return ServiceSettings::shared().value(key);
}

} // namespace

BoxAccount::BoxAccount() : CloudServiceAccount(QStringLiteral("box")) {}

BoxAccount &BoxAccount::shared()
{
    // Created at first use and never deleted, so its address stays valid for callbacks and no
    // destructor runs at program exit.
    static BoxAccount *instance = new BoxAccount;
    return *instance;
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

QUrl BoxAccount::tokenURL() const
{
    return oauthURL(QStringLiteral("token"));
}

CloudServiceAccount::Fields BoxAccount::clientFields() const
{
    // Goes into the revoke form in unlink() too, so a change here alters what that request sends.
    return {{QStringLiteral("client_id"), clientId()},
            {QStringLiteral("client_secret"), setting(ServiceSetting::BoxClientSecret)}};
}

CloudServiceAccount::TokenAnswer BoxAccount::readToken(const QByteArray &body) const
{
    const BoxAnswer::Token token = BoxAnswer::token(body);
    // The third field stays empty because BoxAnswer::Token carries nothing for it.
    return {token.accessToken, token.refreshToken, QString(), token.error};
}

bool BoxAccount::takeRefresh(const TokenAnswer &answer)
{
    // An answer with only one of the two tokens counts as a failure and changes nothing: without a
    // new refresh token the next refresh would have nothing to present.
    if (answer.accessToken.isEmpty() || answer.refreshToken.isEmpty())
        return false;
    // The old refresh token is spent: the new one is kept before anything else.
    setRefreshToken(answer.refreshToken);
    // A failed save is logged but does not fail the refresh, since the tokens just received still
    // work for this run.
    if (!save())
        ZLOG("Box: the new refresh token could not be saved in the keyring.");
    return true;
}

void BoxAccount::refreshRefused()
{
    ZLOG("Box: the sign-in was refused; signed out.");
    forget();
}

void BoxAccount::link(QWidget *parent, Completion completion)
{
    // Without a client id no screen is made, and the completion runs at once, before link()
    // returns.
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
    // The handler captures this account, which lives as long as the program, so a link may finish
    // at any later time. The handler's second argument is unused, as the link is made without
    // PKCE.
    return new OAuthLink(parameters, [this](const QString &code, const QString &, const QUrl &redirect,
                                            std::function<void(bool)> done) {
        exchangeCode(code, redirect, std::move(done));
    });
}

void BoxAccount::exchangeCode(const QString &code, const QUrl &redirect, std::function<void(bool ok)> done)
{
    // The redirect is sent in its fully encoded form, so reserved and non-ASCII characters stay
    // escaped inside the value.
    exchangeCodeFields({{QStringLiteral("code"), code},
                        {QStringLiteral("redirect_uri"), redirect.toString(QUrl::FullyEncoded)}},
                       std::move(done));
}

void BoxAccount::readAccount(std::function<void()> done)
{
    auto *client = new BoxClient(*this, this);
    client->request(
        "GET", QStringLiteral("users/me"), {}, {},
        [this, client, done](const BoxClient::Result &result) {
            // Deleted later, not here, because this callback is run by the client itself.
            client->deleteLater();
            if (result.ok())
                setAccount(result.json.value(QStringLiteral("id")).toString(),
                           result.json.value(QStringLiteral("name")).toString(),
                           result.json.value(QStringLiteral("login")).toString());
            // Called after a failure too, with the user record left as it was, so a sign-in does
            // not hang on this request.
            done();
        },
        false);
}

void BoxAccount::unlink()
{
    // The token is revoked at the service (best effort) and the item leaves the keyring now.
    const QString token = !accessToken().isEmpty() ? accessToken() : refreshToken();
    const QUrl revokeURL = oauthURL(QStringLiteral("revoke"));
    // The token is posted only to an address that isAllowedBase() accepts; otherwise just the
    // local sign-out happens.
    if (!token.isEmpty() && CloudHttp::isAllowedBase(revokeURL)) {
        const QByteArray body =
            CloudHttp::formBody(clientFields() + Fields{{QStringLiteral("token"), token}});
        networkActivity(true);
        QNetworkReply *reply = network().post(CloudHttp::formRequest(revokeURL), body);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            networkActivity(false);
            // Reads as 0 when no HTTP answer came, so a lost connection is logged as a failure
            // with status 0.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status != 200)
                ZLOG("Box token revoke failed (%d).", status);
        });
    }
    // Runs without waiting for the revoke, whose body already holds its own copy of the token.
    forget();
}

} // namespace zembo
