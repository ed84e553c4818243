#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace zembo {

// Attributes of a saved secret: text names to text values.
using SecretAttributes = QMap<QString, QString>;

// A store of secrets found by attributes, with the Secret Service's matching rule: an item
// matches a query when it carries every attribute of the query with the same value.
// The program keeps its passwords in `SecretServiceStore`; `MemorySecretStore` serves tests.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // Attributes of the matching items: the first one, or every one with `all`.
    virtual QList<SecretAttributes> search(const SecretAttributes &query, bool all) = 0;
    // The secret of one matching item.
    virtual std::optional<QString> lookup(const SecretAttributes &query) = 0;
    // Saves the secret; an item with exactly these attributes is replaced.
    virtual bool store(const SecretAttributes &attributes, const QString &label, const QString &secret) = 0;
    // Removes every matching item; true when at least one was removed.
    virtual bool remove(const SecretAttributes &query) = 0;

    // The store every caller uses: the Secret Service unless another one was installed.
    static SecretStore &shared();
    // Installs another store (not owned); nullptr returns to the Secret Service.
    static void setShared(SecretStore *store);
};

} // namespace zembo
