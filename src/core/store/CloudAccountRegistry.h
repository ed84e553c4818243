#pragma once

#include <QString>
#include <QStringList>

namespace zembo {

class CloudAccount;

// The cloud accounts by store scheme. The application registers the accounts it made at
// start-up and unregisters them before they go; the registry does not own them.
// Main thread only.
class CloudAccountRegistry
{
public:
    // Registers (or replaces) the account of its scheme.
    static void registerAccount(CloudAccount *account);
    // Removes the account when it is the one registered for its scheme.
    static void unregisterAccount(CloudAccount *account);
    // The account of a scheme, or null.
    static CloudAccount *account(const QString &scheme);
    static QStringList schemes();
};

} // namespace zembo
