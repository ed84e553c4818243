#pragma once

#include <QString>

#include <optional>

namespace zembo {

// The signed-in account of a cloud service kept in the keyring: one Secret Service item per
// service ("dropbox", "box") whose secret is the refresh token and whose attributes hold the
// account record. The items carry attributes of their own (application "zembo", purpose
// "cloud-account"), so clearing the saved passwords leaves them. Access tokens are never
// stored. Main thread only.
class OAuthTokenStore
{
public:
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
