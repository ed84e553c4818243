#pragma once

#include <QString>

#include <optional>

namespace zembo {

// The signed-in account of a cloud service kept in the keyring: one Secret Service item per
// service ("dropbox", "box"), found by protocol "oauth2", server = the service and the access
// group `AccessGroup` (not the saved passwords' group, so clearing those leaves it); its
// "account" attribute is the account id, its secret the refresh token with the account's
// name and login. Access tokens are never stored. Main thread only.
class OAuthTokenStore
{
public:
    static constexpr const char *AccessGroup = "zembo.CloudAccounts";

    struct Account
    {
        QString refreshToken;
        QString accountId;
        QString accountName;
        QString login;
    };

    // The saved account of a service, if any.
    static std::optional<Account> load(const QString &service);
    // Replaces the service's item; false when the keyring refused.
    static bool save(const QString &service, const Account &account);
    // Removes the service's item; true when one was removed.
    static bool remove(const QString &service);
};

} // namespace zembo
