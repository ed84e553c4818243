#pragma once

#include "BLCoder.h"

#include "platform/foundation/PlistValue.h"

#include <QHash>

#include <map>

namespace byteloom {

// The classes a keyed archive may name, each with the function that makes an empty instance
// for decoding. A name that is not in the table reads as the null object.
class BLCodingClassTable
{
public:
    using Factory = std::function<std::unique_ptr<BLCodable>()>;
    void addClass(const char *name, Factory factory)
    {
        m_factories.insert(QString::fromLatin1(name), std::move(factory));
    }
    std::unique_ptr<BLCodable> make(const QString &name) const;

private:
    QHash<QString, Factory> m_factories;
};

// Reads what BLKeyedArchiver wrote. Objects are made when first referred to, registered
// before their initWithCoder runs (so references back to them resolve), and handed out as
// links, to one owner alone, or shared (see BLCoder). Objects nobody took, and objects only
// linked to, live as long as the unarchiver. A damaged archive reads as far as it is sound:
// references out of range, unknown classes, entries that are no dictionary, objects asked
// for inside their own decoding as owned, and nesting deeper than kMaxDepth read as null.
class BLKeyedUnarchiver final : public BLCoder
{
public:
    static constexpr int kMaxDepth = 256;

    BLKeyedUnarchiver(zembo::PlistValue archive, const BLCodingClassTable &classes);
    // Reads a binary or XML property list.
    static std::unique_ptr<BLKeyedUnarchiver> createWithData(const QByteArray &data,
                                                             const BLCodingClassTable &classes);
    ~BLKeyedUnarchiver() override;

    // The root object, owned by the caller; null when the archive has none of that class.
    std::unique_ptr<BLCodable> decodeRootObject(const ClassTest &accepts);
    template <class T> std::unique_ptr<T> decodeRootObjectOfClass()
    {
        return std::unique_ptr<T>(dynamic_cast<T *>(decodeRootObject([](BLCodable *object) {
                                                        return dynamic_cast<T *>(object) != nullptr;
                                                    }).release()));
    }

    bool allowsKeyedCoding() const override { return true; }
    bool containsValueForKey(const char *key) const override;
    bool decodeBoolForKey(const char *key) override;
    std::int64_t decodeInt64ForKey(const char *key) override;
    double decodeDoubleForKey(const char *key) override;
    QPointF decodePointForKey(const char *key) override;
    std::optional<QFont> decodeFontForKey(const char *key) override;
    std::optional<QList<QColor>> decodeColorsForKey(const char *key) override;
    std::optional<QByteArray> decodeDataForKey(const char *key) override;
    BLCodable *decodeObjectForKey(const char *key, const ClassTest &accepts) override;
    std::unique_ptr<BLCodable> decodeOwnedObjectForKey(const char *key, const ClassTest &accepts) override;
    std::shared_ptr<BLCodable> decodeSharedObjectForKey(const char *key, const ClassTest &accepts) override;
    std::vector<std::shared_ptr<BLCodable>> decodeSharedObjectsForKey(const char *key,
                                                                      const ClassTest &accepts) override;

private:
    struct Entry
    {
        BLCodable *object = nullptr;
        std::unique_ptr<BLCodable> owned;
        std::shared_ptr<BLCodable> shared;
        bool decoding = false;
        bool givenAway = false;
    };

    zembo::PlistValue valueForKey(const char *key) const;
    // The entry of the object with this UID, made and decoded on first use; null for the
    // null reference and for anything unsound.
    Entry *entryFor(const zembo::PlistValue &reference);
    BLCodable *link(const zembo::PlistValue &reference, const ClassTest &accepts);
    std::unique_ptr<BLCodable> take(const zembo::PlistValue &reference, const ClassTest &accepts);
    std::shared_ptr<BLCodable> share(const zembo::PlistValue &reference, const ClassTest &accepts);

    zembo::PlistValue m_archive;
    zembo::PlistArray m_objects;
    const BLCodingClassTable &m_classes;
    std::map<quint64, Entry> m_entries;
    // The dictionary of the object being decoded.
    zembo::PlistDictionary m_current;
    int m_depth = 0;
};

} // namespace byteloom
