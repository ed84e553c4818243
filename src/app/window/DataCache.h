#pragma once

#include <QHash>
#include <QList>

namespace zembo {

// A least-recently-used cache of a fixed capacity: a look-up or a store makes its key the
// most recent; storing a key past the capacity drops the least recent one.
template <typename Key, typename Value> class DataCache
{
public:
    explicit DataCache(int capacity) : m_capacity(capacity) {}

    // The object, or a default value when the key is not held.
    Value objectForKey(const Key &key)
    {
        const qsizetype at = m_age.indexOf(key);
        if (at < 0)
            return Value();
        if (at > 0)
            m_age.move(at, 0);
        return m_objects.value(key);
    }
    void setObjectForKey(const Value &object, const Key &key)
    {
        if (m_age.isEmpty() || m_age.first() != key) {
            m_age.removeOne(key);
            m_age.prepend(key);
            if (m_age.size() > m_capacity)
                m_objects.remove(m_age.takeLast());
        }
        m_objects.insert(key, object);
    }
    void removeObjectForKey(const Key &key)
    {
        m_age.removeOne(key);
        m_objects.remove(key);
    }
    bool contains(const Key &key) const { return m_objects.contains(key); }
    // Most recently used first.
    const QList<Key> &keys() const { return m_age; }

private:
    int m_capacity;
    QHash<Key, Value> m_objects;
    QList<Key> m_age;
};

} // namespace zembo
