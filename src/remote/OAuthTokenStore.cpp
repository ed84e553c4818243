#include "remote/OAuthTokenStore.h"

#include "platform/foundation/Log.h"
#include "platform/secrets/SecretStore.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace zembo {

namespace {

// Only the attribute names of the program's keyring schema are kept by the Secret Service
// store (others are dropped, and a query reduced to nothing would match every item), so the
// item is found by these; its access group is not the saved passwords' one.
SecretAttributes queryFor(const QString &service)
{
    return {{QStringLiteral("protocol"), QStringLiteral("oauth2")},
            {QStringLiteral("server"), service},
            {QStringLiteral("accessGroup"), QString::fromLatin1(OAuthTokenStore::AccessGroup)}};
}

} // namespace

std::optional<OAuthTokenStore::Account> OAuthTokenStore::load(const QString &service)
{
    const SecretAttributes query = queryFor(service);
    const QList<SecretAttributes> found = SecretStore::shared().search(query, false);
    if (found.isEmpty())
        return std::nullopt;
    const std::optional<QString> secret = SecretStore::shared().lookup(query);
    if (!secret || secret->isEmpty())
        return std::nullopt;
    // The secret holds the refresh token and the account's name and login.
    const QJsonObject record = QJsonDocument::fromJson(secret->toUtf8()).object();
    Account account;
    account.refreshToken = record.value(QStringLiteral("refresh_token")).toString();
    account.accountId = found.first().value(QStringLiteral("account"));
    account.accountName = record.value(QStringLiteral("name")).toString();
    account.login = record.value(QStringLiteral("login")).toString();
    if (account.refreshToken.isEmpty())
        return std::nullopt;
    return account;
}

bool OAuthTokenStore::save(const QString &service, const Account &account)
{
    // One item per service: an earlier one with other account attributes goes first.
    SecretStore::shared().remove(queryFor(service));
    SecretAttributes attributes = queryFor(service);
    attributes.insert(QStringLiteral("account"), account.accountId);
    const QJsonObject record{{QStringLiteral("refresh_token"), account.refreshToken},
                             {QStringLiteral("name"), account.accountName},
                             {QStringLiteral("login"), account.login}};
    const bool stored =
        SecretStore::shared().store(attributes, QStringLiteral("Zembo %1 account").arg(service),
                                    QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    if (!stored)
        ZLOG("The %s account could not be saved in the keyring.", qPrintable(service));
    return stored;
}

bool OAuthTokenStore::remove(const QString &service)
{
    return SecretStore::shared().remove(queryFor(service));
}

} // namespace zembo
