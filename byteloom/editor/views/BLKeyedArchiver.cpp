/*
 * Flattens a graph of BLCodable objects into a property list. Each object gets one entry in a flat
 * array, and references between objects are indexes into it. Numbering an object calls its
 * encodeWithCoder(), which calls back into the encode methods here; these write into the entry of
 * the object being encoded and number further objects as they meet them.
 */
#include "BLKeyedArchiver.h"

#include "platform/foundation/PlistCodec.h"

namespace byteloom {

using zembo::PlistArray;
using zembo::PlistDictionary;
using zembo::PlistValue;

PlistValue BLKeyedArchiver::archiveRootObject(const BLCodable &root)
{
    BLKeyedArchiver archiver;
    // Takes index 0, so a reference to 0 stands for null throughout the archive and real objects
    // start at 1.
    archiver.m_objects.append(PlistValue("$null"));
    const quint64 rootUid = archiver.uidOf(&root);
    return PlistDictionary{{"$archiver", PlistValue("BLKeyedArchiver")},
                           {"$version", PlistValue(qint64(100000))},
                           {"$top", PlistDictionary{{"root", PlistValue::uid(rootUid)}}},
                           {"$objects", archiver.m_objects}};
}

QByteArray BLKeyedArchiver::archivedDataWithRootObject(const BLCodable &root)
{
    return zembo::PlistCodec::toBinary(archiveRootObject(root));
}

quint64 BLKeyedArchiver::uidOf(const BLCodable *object)
{
    if (!object)
        return 0;
    if (const auto it = m_uids.find(object); it != m_uids.end())
        return it->second;
    const auto uid = static_cast<quint64>(m_objects.size());
    // The number is registered before the object encodes itself. An object that refers back to one
    // still being encoded then gets the existing number; otherwise a cycle would recurse without
    // end.
    m_uids.emplace(object, uid);
    m_objects.append(PlistDictionary{{"$class", PlistValue(object->className())}});
    // Encoding nests, so the outer object's index is kept and restored; without that, its
    // remaining keys would land in the inner object's entry.
    const qsizetype outer = m_current;
    m_current = static_cast<qsizetype>(uid);
    object->encodeWithCoder(*this);
    m_current = outer;
    return uid;
}

void BLKeyedArchiver::put(const char *key, const PlistValue &value)
{
    BL_ASSERT(m_current > 0);
    // Looked up afresh for each value, because appending objects may move the array's storage and
    // leave an older reference dangling.
    PlistDictionary &dictionary = m_objects[m_current].dictionary();
    const QString name = QString::fromLatin1(key);
    BL_ASSERT(!dictionary.contains(name));
    dictionary.insert(name, value);
}

void BLKeyedArchiver::encodeObjectForKey(const BLCodable *object, const char *key)
{
    // The object is numbered (and written) before the key is added to the writer's entry.
    const quint64 uid = uidOf(object);
    put(key, PlistValue::uid(uid));
}

void BLKeyedArchiver::encodeObjectsForKey(const std::vector<const BLCodable *> &objects, const char *key)
{
    PlistArray uids;
    // A null element is kept as a reference to 0, so the positions in the list do not shift.
    for (const BLCodable *object : objects)
        uids.append(PlistValue::uid(uidOf(object)));
    put(key, uids);
}

void BLKeyedArchiver::encodeBoolForKey(bool value, const char *key)
{
    put(key, PlistValue(value));
}

void BLKeyedArchiver::encodeInt64ForKey(std::int64_t value, const char *key)
{
    put(key, PlistValue(qint64(value)));
}

void BLKeyedArchiver::encodeDoubleForKey(double value, const char *key)
{
    put(key, PlistValue(value));
}

QString BLKeyedArchiver::pointString(QPointF point)
{
    // Seventeen significant digits are enough for a double to be read back unchanged. The point
    // (0.5, 2) becomes "{0.5, 2}".
    return QStringLiteral("{%1, %2}").arg(point.x(), 0, 'g', 17).arg(point.y(), 0, 'g', 17);
}

void BLKeyedArchiver::encodePointForKey(QPointF point, const char *key)
{
    put(key, PlistValue(pointString(point)));
}

void BLKeyedArchiver::encodeFontForKey(const std::optional<QFont> &font, const char *key)
{
    put(key, font ? PlistValue(font->toString()) : PlistValue::uid(0));
}

void BLKeyedArchiver::encodeColorsForKey(const std::optional<QList<QColor>> &colors, const char *key)
{
    if (!colors) {
        // No list is stored as null, while a list without colours is stored as an empty array, so
        // the two remain distinct.
        put(key, PlistValue::uid(0));
        return;
    }
    PlistArray names;
    // The alpha value is kept: opaque red is written as "#ffff0000".
    for (const QColor &color : *colors)
        names.append(PlistValue(color.name(QColor::HexArgb)));
    put(key, names);
}

void BLKeyedArchiver::encodeDataForKey(const std::optional<QByteArray> &data, const char *key)
{
    put(key, data ? PlistValue(*data) : PlistValue::uid(0));
}

} // namespace byteloom
