/*
 * Declares an in-memory SecretStore with extra accessors that expose the saved items and the
 * number of store() and remove() calls.
 */
#pragma once

#include "platform/secrets/SecretStore.h"

#include <QMutex>

namespace zembo {

// Secrets held in memory with the same matching rules as the Secret Service.
class MemorySecretStore : public SecretStore
{
public:
    struct Item
    {
        // The attributes are the item's identity; label and secret are replaced when it is stored
        // again.
        SecretAttributes attributes;
        QString label;
        QString secret;
    };

    QList<SecretAttributes> search(const SecretAttributes &query, bool all) override;
    std::optional<QString> lookup(const SecretAttributes &query) override;
    bool store(const SecretAttributes &attributes, const QString &label, const QString &secret) override;
    bool remove(const SecretAttributes &query) override;

    QList<Item> items() const;
    int writeCount() const { return m_writes; }

private:
    static bool matches(const SecretAttributes &item, const SecretAttributes &query);

    // Mutable so that the const items() can lock it too.
    mutable QMutex m_mutex;
    QList<Item> m_items;
    int m_writes = 0;
};

} // namespace zembo
