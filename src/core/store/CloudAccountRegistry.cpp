/*
 * Holds a static, scheme-sorted map of account pointers that the class's static calls fill, prune
 * and read.
 */
#include "store/CloudAccountRegistry.h"

#include "store/CloudAccount.h"

#include <QMap>

namespace zembo {

namespace {

QMap<QString, CloudAccount *> &accounts()
{
    static QMap<QString, CloudAccount *> map;
    return map;
}

} // namespace

void CloudAccountRegistry::registerAccount(CloudAccount *account)
{
    if (account)
        accounts().insert(account->scheme(), account);
}

void CloudAccountRegistry::unregisterAccount(CloudAccount *account)
{
    if (!account)
        return;
    auto it = accounts().find(account->scheme());
    // An account that has been replaced must not take its successor's entry with it, so the
    // pointer is compared too.
    if (it != accounts().end() && it.value() == account)
        accounts().erase(it);
}

CloudAccount *CloudAccountRegistry::account(const QString &scheme)
{
    return accounts().value(scheme, nullptr);
}

QStringList CloudAccountRegistry::schemes()
{
    return accounts().keys();
}

} // namespace zembo
