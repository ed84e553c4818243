#include "platform/foundation/PlistDictionary.h"

namespace zembo {

PlistDictionary::PlistDictionary(std::initializer_list<std::pair<QString, PlistValue>> entries)
{
    for (const auto &[key, value] : entries)
        insert(key, value);
}

PlistValue PlistDictionary::value(const QString &key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.cend() ? PlistValue() : m_values.at(*it);
}

PlistValue &PlistDictionary::operator[](const QString &key)
{
    const auto it = m_index.constFind(key);
    if (it != m_index.cend())
        return m_values[*it];
    m_index.insert(key, m_keys.size());
    m_keys.append(key);
    m_values.append(PlistValue());
    return m_values.last();
}

void PlistDictionary::insert(const QString &key, const PlistValue &value)
{
    (*this)[key] = value;
}

bool PlistDictionary::remove(const QString &key)
{
    const auto it = m_index.constFind(key);
    if (it == m_index.cend())
        return false;
    const qsizetype at = *it;
    m_keys.removeAt(at);
    m_values.removeAt(at);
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
