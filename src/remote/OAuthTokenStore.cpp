#include "remote/OAuthTokenStore.h"

#include "platform/foundation/Log.h"
#include "platform/secrets/SecretStore.h"

namespace zembo {

namespace {

SecretAttributes queryFor(const QString &service)
{
    return {{QStringLiteral("application"), QStringLiteral("zembo")},
            {QStringLiteral("purpose"), QStringLiteral("cloud-account")},
            {QStringLiteral("service"), service}};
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
    Account account;
    account.refreshToken = *secret;
    account.accountId = found.first().value(QStringLiteral("account-id"));
    account.accountName = found.first().value(QStringLiteral("account-name"));
    account.login = found.first().value(QStringLiteral("login"));
    return account;
}

bool OAuthTokenStore::save(const QString &service, const Account &account)
{
    // One item per service: an earlier one with other account attributes goes first.
    SecretStore::shared().remove(queryFor(service));
    SecretAttributes attributes = queryFor(service);
    attributes.insert(QStringLiteral("account-id"), account.accountId);
    attributes.insert(QStringLiteral("account-name"), account.accountName);
    attributes.insert(QStringLiteral("login"), account.login);
    const bool stored = SecretStore::shared().store(
        attributes, QStringLiteral("Zembo %1 account").arg(service), account.refreshToken);
    if (!stored)
        ZLOG("The %s account could not be saved in the keyring.", qPrintable(service));
    return stored;
}

bool OAuthTokenStore::remove(const QString &service)
{
    return SecretStore::shared().remove(queryFor(service));
}

} // namespace zembo
