/*
 * Keeps items in a list guarded by one mutex and searched from the front, so the oldest matching
 * item answers a lookup. Queries and removals go through matches(), while store() compares whole
 * attribute sets.
 */
#include "platform/secrets/MemorySecretStore.h"

namespace zembo {

bool MemorySecretStore::matches(const SecretAttributes &item, const SecretAttributes &query)
{
    // Only the query's attributes are checked, so extra ones on the item don't matter and an empty
    // query matches every item.
    for (auto it = query.cbegin(); it != query.cend(); ++it) {
        const auto found = item.constFind(it.key());
        if (found == item.cend() || *found != it.value())
            return false;
    }
    return true;
}

QList<SecretAttributes> MemorySecretStore::search(const SecretAttributes &query, bool all)
{
    QMutexLocker lock(&m_mutex);
    QList<SecretAttributes> found;
    for (const Item &item : std::as_const(m_items)) {
        if (matches(item.attributes, query)) {
            found.append(item.attributes);
            if (!all)
                break;
        }
    }
    return found;
}

std::optional<QString> MemorySecretStore::lookup(const SecretAttributes &query)
{
    QMutexLocker lock(&m_mutex);
    for (const Item &item : std::as_const(m_items)) {
        if (matches(item.attributes, query))
            return item.secret;
    }
    return std::nullopt;
}

bool MemorySecretStore::store(const SecretAttributes &attributes, const QString &label, const QString &secret)
{
    QMutexLocker lock(&m_mutex);
    ++m_writes;
    for (Item &item : m_items) {
        // With {account: a, port: 21} saved, storing {account: a} appends a second item, though a
        // query for {account: a} matches the first.
        if (item.attributes == attributes) {
            item.label = label;
            item.secret = secret;
            return true;
        }
    }
    m_items.append(Item{attributes, label, secret});
    return true;
}

bool MemorySecretStore::remove(const SecretAttributes &query)
{
    QMutexLocker lock(&m_mutex);
    // Counts the call even when nothing matches.
    ++m_writes;
    return m_items.removeIf([&query](const Item &item) { return matches(item.attributes, query); }) > 0;
}

QList<MemorySecretStore::Item> MemorySecretStore::items() const
{
    QMutexLocker lock(&m_mutex);
    return m_items;
}

} // namespace zembo
