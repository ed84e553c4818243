#pragma once

#include "BLCoder.h"

#include "platform/foundation/PlistValue.h"

#include <unordered_map>

namespace byteloom {

// Writes an object graph as a keyed archive, a property list:
//   { "$archiver": "BLKeyedArchiver", "$version": 100000, "$top": { "root": UID },
//     "$objects": [ "$null", { "$class": name, key: value, ... }, ... ] }
// Every object is one dictionary of "$objects", written once and referred to by its UID
// (UID 0 is the null reference); objects are numbered in the order they are first met.
// Booleans, integers, reals and data are property-list values of their own kinds; a point
// is the string "{x, y}", a font its QFont description string, colours an array of
// "#AARRGGBB" strings; a list of objects is an array of UIDs.
class BLKeyedArchiver final : public BLCoder
{
public:
    static zembo::PlistValue archiveRootObject(const BLCodable &root);
    // The archive as a binary property list.
    static QByteArray archivedDataWithRootObject(const BLCodable &root);

    bool allowsKeyedCoding() const override { return true; }
    void encodeObjectForKey(const BLCodable *object, const char *key) override;
    void encodeObjectsForKey(const std::vector<const BLCodable *> &objects, const char *key) override;
    void encodeBoolForKey(bool value, const char *key) override;
    void encodeInt64ForKey(std::int64_t value, const char *key) override;
    void encodeDoubleForKey(double value, const char *key) override;
    void encodePointForKey(QPointF point, const char *key) override;
    void encodeFontForKey(const std::optional<QFont> &font, const char *key) override;
    void encodeColorsForKey(const std::optional<QList<QColor>> &colors, const char *key) override;
    void encodeDataForKey(const std::optional<QByteArray> &data, const char *key) override;

    static QString pointString(QPointF point);

private:
    BLKeyedArchiver() = default;
    quint64 uidOf(const BLCodable *object);
    void put(const char *key, const zembo::PlistValue &value);

    zembo::PlistArray m_objects;
    std::unordered_map<const BLCodable *, quint64> m_uids;
    qsizetype m_current = -1;
};

} // namespace byteloom
