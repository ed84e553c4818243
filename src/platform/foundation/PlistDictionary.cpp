#include "platform/foundation/PlistDictionary.h"

namespace zembo {

PlistDictionary::PlistDictionary(std::initializer_list<std::pair<QString, PlistValue>> entries)
{
    for (const auto &[key, value] : entries)
        insert(key, value);
}

namespace {
size_t hashOf(const QString &key)
{
    return qHash(key, QHashSeed::globalSeed());
}
} // namespace

PlistDictionary::PlistDictionary(QStringList keys, QList<PlistValue> values)
{
    if (keys.size() < kIndexedFrom && keys.size() == values.size()) {
        // Few keys: checked pairwise, and the lists taken as they are (a reader hands every
        // dictionary with the same keys one shared list).
        bool unique = true;
        for (qsizetype i = 1; i < keys.size() && unique; ++i) {
            for (qsizetype j = 0; j < i && unique; ++j)
                unique = keys.at(i) != keys.at(j);
        }
        if (unique) {
            m_keys = std::move(keys);
            m_values = std::move(values);
            return;
        }
    }
    if (keys.size() >= kIndexedFrom && keys.size() == values.size()) {
        m_keys = std::move(keys);
        if (buildIndex()) {
            m_values = std::move(values);
            return;
        }
        keys = std::move(m_keys);
        m_keys.clear();
        m_index.clear();
    }
    m_keys.reserve(keys.size());
    m_values.reserve(values.size());
    for (qsizetype i = 0; i < keys.size() && i < values.size(); ++i)
        insert(keys.at(i), values.at(i));
}

bool PlistDictionary::buildIndex()
{
    qsizetype capacity = 32;
    while (capacity * 3 < m_keys.size() * 4)
        capacity *= 2;
    m_index = QList<Slot>(capacity, Slot{0, -1});
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        if (!enter(i))
            return false;
    }
    return true;
}

bool PlistDictionary::enter(qsizetype at)
{
    if (m_keys.size() * 4 > m_index.size() * 3)
        return buildIndex(); // grown, with m_keys[at] in it
    const QString &key = m_keys.at(at);
    const size_t hash = hashOf(key);
    Slot *table = m_index.data();
    const size_t mask = size_t(m_index.size()) - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (table[i].at < 0) {
            table[i] = {hash, at};
            return true;
        }
        if (table[i].hash == hash && m_keys.at(table[i].at) == key)
            return false;
    }
}

qsizetype PlistDictionary::indexOf(const QString &key) const
{
    if (m_index.isEmpty())
        return m_keys.indexOf(key);
    const size_t hash = hashOf(key);
    const Slot *table = m_index.constData();
    const size_t mask = size_t(m_index.size()) - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (table[i].at < 0)
            return -1;
        if (table[i].hash == hash && m_keys.at(table[i].at) == key)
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
    m_keys.append(key);
    m_values.append(PlistValue());
    if (m_keys.size() > kIndexedFrom)
        enter(m_keys.size() - 1);
    else if (m_keys.size() == kIndexedFrom)
        buildIndex();
    return m_values.last();
}

void PlistDictionary::insert(const QString &key, const PlistValue &value)
{
    (*this)[key] = value;
}

void PlistDictionary::reserve(qsizetype count)
{
    m_keys.reserve(count);
    m_values.reserve(count);
}

bool PlistDictionary::remove(const QString &key)
{
    const qsizetype at = indexOf(key);
    if (at < 0)
        return false;
    m_keys.removeAt(at);
    m_values.removeAt(at);
    // Positions after the key move down: the index is built again.
    if (m_keys.size() < kIndexedFrom)
        m_index.clear();
    else
        buildIndex();
    return true;
}

void PlistDictionary::clear()
{
    m_keys.clear();
    m_values.clear();
    m_index.clear();
}

bool PlistDictionary::operator==(const PlistDictionary &other) const
{
    return m_keys == other.m_keys && m_values == other.m_values;
}

} // namespace zembo
