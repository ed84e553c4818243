/*
 * Keeps keys and values in two parallel lists, where position i of one belongs to position i of
 * the other, and adds a hash index once there are 17 keys. Lookups go through indexOf, which scans
 * the list or probes the index; operator[] and remove change both lists together and keep the
 * index in step. The key list and index sit in one shared block, so changing it must go through
 * ownKeys, while replacing a value leaves that block shared.
 */
#include "platform/foundation/PlistDictionary.h"

namespace zembo {

PlistDictionary::PlistDictionary(std::initializer_list<std::pair<QString, PlistValue>> entries)
{
    for (const auto &[key, value] : entries)
        insert(key, value);
}

namespace {
// Entering and looking up must use the same seed, since hashes stored in the index are compared
// with fresh ones.
size_t hashOf(const QString &key)
{
    return qHash(key, QHashSeed::globalSeed());
}
} // namespace

// Takes both lists whole when the lengths match and no key repeats. Otherwise the entries are
// inserted one by one: keys a, b, a with values 1, 2, 3 give a = 3, b = 2, and the surplus of a
// longer list is ignored.
PlistDictionary::PlistDictionary(QStringList keys, QList<PlistValue> values)
{
    if (keys.isEmpty())
        return;
    if (keys.size() < kIndexedFrom && keys.size() == values.size()) {
        // Few keys: checked pairwise, and the lists taken as they are.
        bool unique = true;
        for (qsizetype i = 1; i < keys.size() && unique; ++i) {
            for (qsizetype j = 0; j < i && unique; ++j)
                unique = keys.at(i) != keys.at(j);
        }
        if (unique) {
            m_keys = new Keys;
            m_keys->list = std::move(keys);
            m_values = std::move(values);
            return;
        }
    }
    if (keys.size() >= kIndexedFrom && keys.size() == values.size()) {
        auto *made = new Keys;
        made->list = std::move(keys);
        if (buildIndex(*made)) {
            m_keys = made;
            m_values = std::move(values);
            return;
        }
        // A repeated key was found: the list is taken back for the slow path below, and the
        // half-filled index goes with the block.
        keys = std::move(made->list);
        delete made;
    }
    reserve(std::min(keys.size(), values.size()));
    for (qsizetype i = 0; i < keys.size() && i < values.size(); ++i)
        insert(keys.at(i), values.at(i));
}

// With matching counts the key block is shared and nothing is hashed or compared; otherwise the
// pairwise constructor decides.
PlistDictionary PlistDictionary::withKeysOf(const PlistDictionary &shape, QList<PlistValue> values)
{
    PlistDictionary made;
    if (values.size() != shape.count())
        return PlistDictionary(shape.keys(), std::move(values));
    made.m_keys = shape.m_keys;
    made.m_values = std::move(values);
    return made;
}

PlistDictionary::Keys &PlistDictionary::ownKeys()
{
    if (!m_keys)
        m_keys = new Keys;
    return *m_keys.data();
}

// The capacity stays a power of two, which the probing mask needs, and at most three quarters
// full: 24 keys fit 32 slots (96 < 96 fails), 25 keys take 64. This also keeps enter from calling
// back here.
bool PlistDictionary::buildIndex(Keys &keys)
{
    qsizetype capacity = 32;
    while (capacity * 3 < keys.list.size() * 4)
        capacity *= 2;
    keys.index = QList<Slot>(capacity, Slot{0, -1});
    for (qsizetype i = 0; i < keys.list.size(); ++i) {
        if (!enter(keys, i))
            return false;
    }
    return true;
}

// Probes linearly from the hash's slot, wrapping at the end; the quarter of slots left free ends
// the search for a new key.
bool PlistDictionary::enter(Keys &keys, qsizetype at)
{
    if (keys.list.size() * 4 > keys.index.size() * 3)
        return buildIndex(keys); // grown, with keys.list[at] in it
    const QString &key = keys.list.at(at);
    const size_t hash = hashOf(key);
    Slot *table = keys.index.data();
    const size_t mask = size_t(keys.index.size()) - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (table[i].at < 0) {
            table[i] = {hash, at};
            return true;
        }
        if (table[i].hash == hash && keys.list.at(table[i].at) == key)
            return false;
    }
}

qsizetype PlistDictionary::indexOf(const QString &key) const
{
    const Keys *keys = m_keys.constData();
    if (!keys)
        return -1;
    // An empty index is the sign to scan, so it must be empty or cover the whole list.
    if (keys->index.isEmpty())
        return keys->list.indexOf(key);
    const size_t hash = hashOf(key);
    const Slot *table = keys->index.constData();
    const size_t mask = size_t(keys->index.size()) - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (table[i].at < 0)
            return -1;
        if (table[i].hash == hash && keys->list.at(table[i].at) == key)
            return table[i].at;
    }
}

PlistValue PlistDictionary::value(const QString &key) const
{
    const qsizetype at = indexOf(key);
    return at < 0 ? PlistValue() : m_values.at(at);
}

PlistValue &PlistDictionary::operator[](const QString &key)
{
    const qsizetype at = indexOf(key);
    if (at >= 0)
        return m_values[at];
    // Only a new key unshares the key block. The 17th key builds the index over all of them, and
    // later ones are entered singly. The returned reference lasts until the values list next
    // changes size.
    Keys &keys = ownKeys();
    keys.list.append(key);
    m_values.append(PlistValue());
    if (keys.list.size() > kIndexedFrom)
        enter(keys, keys.list.size() - 1);
    else if (keys.list.size() == kIndexedFrom)
        buildIndex(keys);
    return m_values.last();
}

void PlistDictionary::insert(const QString &key, const PlistValue &value)
{
    (*this)[key] = value;
}

void PlistDictionary::reserve(qsizetype count)
{
    ownKeys().list.reserve(count);
    m_values.reserve(count);
}

bool PlistDictionary::remove(const QString &key)
{
    const qsizetype at = indexOf(key);
    if (at < 0)
        return false;
    // Reached only for a key that exists, so a failed removal leaves the block shared. Going from
    // 17 to 16 keys drops the index.
    Keys &keys = ownKeys();
    keys.list.removeAt(at);
    m_values.removeAt(at);
    // Positions after the key move down: the index is built again.
    if (keys.list.size() < kIndexedFrom)
        keys.index.clear();
    else
        buildIndex(keys);
    return true;
}

void PlistDictionary::clear()
{
    m_keys.reset();
    m_values.clear();
}

// A shared key block settles the key comparison without reading the keys.
bool PlistDictionary::operator==(const PlistDictionary &other) const
{
    return (m_keys == other.m_keys || keys() == other.keys()) && m_values == other.m_values;
}

} // namespace zembo
