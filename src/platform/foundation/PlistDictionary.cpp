#include "platform/foundation/PlistDictionary.h"

namespace zembo {

PlistDictionary::PlistDictionary(std::initializer_list<std::pair<QString, PlistValue>> entries)
{
    for (const auto &[key, value] : entries)
        insert(key, value);
}

qsizetype PlistDictionary::indexOf(const QString &key) const
{
    if (m_keys.size() >= kIndexedFrom)
        return m_index.value(key, -1);
    return m_keys.indexOf(key);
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
    if (m_keys.size() > kIndexedFrom) {
        m_index.insert(key, m_keys.size() - 1);
    } else if (m_keys.size() == kIndexedFrom) {
        m_index.reserve(kIndexedFrom * 2);
        for (qsizetype i = 0; i < m_keys.size(); ++i)
            m_index.insert(m_keys.at(i), i);
    }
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
    if (m_keys.size() < kIndexedFrom) {
        m_index.clear();
        return true;
    }
    m_index.remove(key);
    for (auto i = m_index.begin(); i != m_index.end(); ++i) {
        if (*i > at)
            --*i;
    }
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
