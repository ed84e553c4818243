#pragma once

#include "platform/secrets/SecretStore.h"

namespace zembo {

// Secrets in the desktop's Secret Service (libsecret), in the default collection, as items
// of the program's own schema "eu.brumvek.zembo.InternetPassword". Calls are synchronous;
// a missing or locked service makes searches find nothing and writes fail (logged).
class SecretServiceStore : public SecretStore
{
public:
    static constexpr const char *SchemaName = "eu.brumvek.zembo.InternetPassword";
    // The attribute names the schema allows.
    static const QStringList &attributeNames();

    QList<SecretAttributes> search(const SecretAttributes &query, bool all) override;
    std::optional<QString> lookup(const SecretAttributes &query) override;
    bool store(const SecretAttributes &attributes, const QString &label, const QString &secret) override;
    bool remove(const SecretAttributes &query) override;
};

} // namespace zembo
