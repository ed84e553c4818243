#pragma once

#include "platform/foundation/PlistValue.h"

#include <QList>
#include <QSharedDataPointer>
#include <QStringList>

namespace zembo {

// The dictionary of a property-list value: keys are unique and keep the order in which they
// were inserted (for a read file: the order in the file). Setting an existing key replaces
// its value in place; removing a key keeps the order of the others.
//
// The keys (with their index) are shared between copies, and between dictionaries a reader
// makes with the same keys (withKeysOf), until one of them adds or removes a key.
class PlistDictionary
{
public:
    PlistDictionary() = default;
    PlistDictionary(std::initializer_list<std::pair<QString, PlistValue>> entries);
    // The entries keys[i] = values[i] in order (of equal keys the first place and the last
    // value count); both lists have the same length.
    PlistDictionary(QStringList keys, QList<PlistValue> values);
    // The keys of shape with the values in their order (values has shape.count() elements).
    static PlistDictionary withKeysOf(const PlistDictionary &shape, QList<PlistValue> values);

    qsizetype count() const { return m_values.size(); }
    bool isEmpty() const { return m_values.isEmpty(); }
    bool contains(const QString &key) const { return indexOf(key) >= 0; }
    // The position of key in the order, or -1.
    qsizetype indexOf(const QString &key) const;

    // The value for key; Invalid when absent.
    PlistValue value(const QString &key) const;
    // A mutable reference to the value for key; an Invalid entry is appended when absent.
    PlistValue &operator[](const QString &key);

    void insert(const QString &key, const PlistValue &value);
    // Room for count entries in all, for a reader that knows how many follow.
    void reserve(qsizetype count);
    bool remove(const QString &key);
    void clear();

    // Keys and values in order.
    const QStringList &keys() const;
    const QString &keyAt(qsizetype i) const { return m_keys.constData()->list.at(i); }
    const PlistValue &valueAt(qsizetype i) const { return m_values.at(i); }
    PlistValue &valueAt(qsizetype i) { return m_values[i]; }

    // Equal when the same keys hold equal values in the same order.
    bool operator==(const PlistDictionary &other) const;
    bool operator!=(const PlistDictionary &other) const { return !(*this == other); }

private:
    // Small dictionaries (most of a large list) are searched in order; a hash of key to
    // position is kept only past this size.
    static constexpr qsizetype kIndexedFrom = 17;

    // The hash index: open addressing over one flat list of key hashes and positions (-1 for a
    // free slot), shared between copies like the lists.
    struct Slot
    {
        size_t hash;
        qsizetype at;
    };

    struct Keys : QSharedData
    {
        QStringList list;
        QList<Slot> index; // empty while the list is shorter than kIndexedFrom
    };

    QSharedDataPointer<Keys> m_keys; // null while no key was ever added
    QList<PlistValue> m_values;

    // The keys, to be changed (unshared first).
    Keys &ownKeys();
    // Builds the index over all keys; false when two keys are equal.
    static bool buildIndex(Keys &keys);
    // Enters keys.list[at], which is new, into the index; false when the key is already there.
    static bool enter(Keys &keys, qsizetype at);
};

inline const QStringList &PlistDictionary::keys() const
{
    static const QStringList none;
    return m_keys ? m_keys.constData()->list : none;
}

// (Defined here, where the dictionary is known.)
inline const PlistDictionary &PlistValue::toDictionary() const
{
    static const PlistDictionary empty;
    return kind() == Kind::Dictionary ? payload<PlistDictionary>() : empty;
}

inline qsizetype PlistValue::count() const
{
    if (kind() == Kind::Array)
        return payload<PlistArray>().size();
    if (kind() == Kind::Dictionary)
        return payload<PlistDictionary>().count();
    return 0;
}

} // namespace zembo
