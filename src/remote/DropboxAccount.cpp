/*
 * Supplies the Dropbox side of the shared account: its addresses and app key from the service
 * settings, its token fields, and the account calls. Linking runs from link() through an
 * OAuthLink, whose code comes back to exchangeCode; the base class trades it for tokens and calls
 * readAccount before saving. Unlinking sends a revoke when it can and clears the local state
 * without waiting. Without an app key the account counts as unavailable, so isLinked() is false
 * even with a saved token.
 */
#include "remote/DropboxAccount.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/ServiceSettings.h"
#include "platform/prefs/UserDefaults.h"
#include "remote/CloudHttp.h"
#include "remote/DropboxAnswer.h"
#include "remote/DropboxClient.h"
#include "remote/OAuthLink.h"
#include "remote/OAuthLinkScreen.h"

#include <QJsonObject>

namespace zembo {

namespace {

QUrl settingURL(ServiceSetting key)
{
    return QUrl(ServiceSettings::shared().value(key));
}

} // namespace

DropboxAccount::DropboxAccount() : CloudServiceAccount(QStringLiteral("dropbox")) {}

DropboxAccount &DropboxAccount::shared()
{
    // Never deleted, so no destructor of this QObject runs during static destruction at exit,
    // after the application object is gone.
    static DropboxAccount *instance = new DropboxAccount;
    return *instance;
}

QString DropboxAccount::appKey() const
{
    return ServiceSettings::shared().value(ServiceSetting::DropboxAppKey);
}

bool DropboxAccount::isAvailable() const
{
    return !appKey().isEmpty();
}

QString DropboxAccount::setUpText() const
{
    if (isAvailable())
        return {};
    return localizedStringWithArgument(
        "Dropbox needs your own app key: register an app with Dropbox, add the redirect URI "
        "http://127.0.0.1:53710/dropbox to it and set the string \"DropboxAppKey\" in %@, then "
        "start Zembo again.",
        UserDefaults::standardPath());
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

CloudServiceAccount::Fields DropboxAccount::clientFields() const
{
    // PKCE: the app secret is not sent.
    return {{QStringLiteral("client_id"), appKey()}};
}

CloudServiceAccount::TokenAnswer DropboxAccount::readToken(const QByteArray &body) const
{
    const DropboxAnswer::Token token = DropboxAnswer::token(body);
    return {token.accessToken, token.refreshToken, token.accountId, token.error};
}

void DropboxAccount::refreshRefusalReported()
{
    // The waiting requests have already had their failure by now. The handler is optional and gets
    // the id of the account whose token was refused.
    if (authorizationFailure)
        authorizationFailure(accountId());
}

void DropboxAccount::link(QWidget *parent, Completion completion)
{
    if (!isAvailable()) {
        ZLOG("Dropbox can't be linked: no app key is set.");
        if (completion)
            completion(false);
        return;
    }
    // A set starter replaces the link screen entirely and takes over the completion, so it has to
    // report the outcome itself.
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
    // The verifier made for this link comes back in the callback below and is sent as
    // code_verifier, which stands in for the app secret.
    parameters.pkce = true;
    // Asks Dropbox for a refresh token along with the access token. Without it the answer holds
    // none, and exchangeCodeFields treats the sign-in as failed.
    parameters.extra = {{QStringLiteral("token_access_type"), QStringLiteral("offline")}};
    return new OAuthLink(parameters, [this](const QString &code, const QString &verifier,
                                            const QUrl &redirect, std::function<void(bool)> done) {
        exchangeCode(code, verifier, redirect, std::move(done));
    });
}

void DropboxAccount::exchangeCode(const QString &code, const QString &verifier, const QUrl &redirect,
                                  std::function<void(bool ok)> done)
{
    // The redirect address has to be the one the authorization request used, since the token
    // endpoint compares the two. formBody percent-encodes it once more as a form value.
    exchangeCodeFields({{QStringLiteral("code"), code},
                        {QStringLiteral("code_verifier"), verifier},
                        {QStringLiteral("redirect_uri"), redirect.toString(QUrl::FullyEncoded)}},
                       std::move(done));
}

void DropboxAccount::readAccount(std::function<void()> done)
{
    // A client made for this one call. It is let go with deleteLater because the callback runs
    // from inside its own work.
    auto *client = new DropboxClient(*this, this);
    client->call(
        QStringLiteral("users/get_current_account"), {},
        [this, client, done](const DropboxClient::Result &result) {
            client->deleteLater();
            // An answer without account_id keeps the id that came with the tokens. When the call
            // fails the record is left alone, yet done still runs, so the sign-in goes on to save
            // its tokens.
            if (result.ok())
                setAccount(result.json.value(QStringLiteral("account_id")).toString(accountId()),
                           result.json.value(QStringLiteral("name"))
                               .toObject()
                               .value(QStringLiteral("display_name"))
                               .toString(),
                           result.json.value(QStringLiteral("email")).toString());
            done();
        },
        false);
}

void DropboxAccount::unlink()
{
    // The token is revoked at the service (best effort) and the item leaves the keyring now.
    refreshToken();
    // The revoke needs an access token already in memory; without one, only the local state is
    // cleared. It is issued before forget(), which wipes that token.
    if (!accessToken().isEmpty() && CloudHttp::isAllowedBase(apiURL())) {
        auto *client = new DropboxClient(*this, this);
        client->call(
            QStringLiteral("auth/token/revoke"), {},
            [client](const DropboxClient::Result &result) {
                // Captures only the client: the answer arrives after the account has been
                // forgotten, and a failure is logged without bringing the link back.
                client->deleteLater();
                if (!result.ok())
                    ZLOG("Dropbox token revoke failed (%d).", result.code);
            },
            false);
    }
    forget();
}

} // namespace zembo
