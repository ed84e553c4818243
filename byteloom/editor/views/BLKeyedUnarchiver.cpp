/*
 * Turns a property list back into an object graph on demand. Each object reference goes through
 * entryFor, which finds or builds the object; link, take and share then settle who holds it, and
 * the public object calls pair these with valueForKey. m_current is the dictionary of the
 * innermost object being decoded, so keyed reads belong inside an initWithCoder, while
 * decodeRootObject starts from $top. m_entries remembers what was built and who owns it.
 */
#include "BLKeyedUnarchiver.h"

#include "platform/foundation/PlistCodec.h"

#include <QRegularExpression>

namespace byteloom {

using zembo::PlistDictionary;
using zembo::PlistValue;

std::unique_ptr<BLCodable> BLCodingClassTable::make(const QString &name) const
{
    const auto it = m_factories.constFind(name);
    return it == m_factories.constEnd() ? nullptr : (*it)();
}

// The class table is held by reference and must outlive the unarchiver.
BLKeyedUnarchiver::BLKeyedUnarchiver(PlistValue archive, const BLCodingClassTable &classes)
    : m_archive(std::move(archive)), m_classes(classes)
{
    // Under another archiver name m_objects stays empty, so every reference fails the range check
    // in entryFor and reads as null.
    if (m_archive.value(QStringLiteral("$archiver")).toString() == QLatin1String("BLKeyedArchiver"))
        m_objects = m_archive.value(QStringLiteral("$objects")).toArray();
}

std::unique_ptr<BLKeyedUnarchiver> BLKeyedUnarchiver::createWithData(const QByteArray &data,
                                                                     const BLCodingClassTable &classes)
{
    std::optional<PlistValue> archive = zembo::PlistCodec::fromData(data);
    if (!archive)
        return nullptr;
    return std::make_unique<BLKeyedUnarchiver>(std::move(*archive), classes);
}

BLKeyedUnarchiver::~BLKeyedUnarchiver()
{
    // Links between the objects left here may point either way: the shared ones first lose
    // the unarchiver's hold, then the owned ones go.
    for (auto &[uid, entry] : m_entries)
        entry.shared.reset();
    m_entries.clear();
}

// After one success a second call returns null, because take has given the root away. A root
// refused by accepts stays here and can be asked for again.
std::unique_ptr<BLCodable> BLKeyedUnarchiver::decodeRootObject(const ClassTest &accepts)
{
    const PlistValue root = m_archive.value(QStringLiteral("$top")).value(QStringLiteral("root"));
    return take(root, accepts);
}

BLKeyedUnarchiver::Entry *BLKeyedUnarchiver::entryFor(const PlistValue &reference)
{
    if (!reference.isUidObject())
        return nullptr;
    const quint64 uid = reference.toUid();
    // With three elements in m_objects, UIDs 1 and 2 pass, 0 and 3 do not.
    if (uid == 0 || uid >= static_cast<quint64>(m_objects.size()))
        return nullptr;
    // An object still being decoded is found here too, so a cycle ends instead of recursing.
    if (const auto it = m_entries.find(uid); it != m_entries.end())
        return &it->second;
    const PlistValue &description = m_objects.at(static_cast<qsizetype>(uid));
    // At most 256 initWithCoder calls can be open at once. An object refused here leaves no entry,
    // so a later reference from a shallower place can still build it.
    if (!description.isDictionary() || m_depth >= kMaxDepth)
        return nullptr;
    std::unique_ptr<BLCodable> object =
        m_classes.make(description.value(QStringLiteral("$class")).toString());
    if (!object)
        return nullptr;
    // std::map keeps this reference valid while nested decoding inserts further entries.
    Entry &entry = m_entries[uid];
    entry.object = object.get();
    entry.owned = std::move(object);
    entry.decoding = true;
    // Decoding a child replaces m_current; unless it is put back, the parent's remaining keys
    // would be looked up in the child's dictionary.
    const PlistDictionary outer = std::move(m_current);
    m_current = description.toDictionary();
    ++m_depth;
    entry.object->initWithCoder(*this);
    --m_depth;
    m_current = outer;
    entry.decoding = false;
    return &entry;
}

// Leaves ownership as it is, and works during decoding, which lets a child point back to its
// parent.
BLCodable *BLKeyedUnarchiver::link(const PlistValue &reference, const ClassTest &accepts)
{
    Entry *entry = entryFor(reference);
    return entry && accepts(entry->object) ? entry->object : nullptr;
}

// Ownership leaves once: a repeated take, or one after share, gives null.
std::unique_ptr<BLCodable> BLKeyedUnarchiver::take(const PlistValue &reference, const ClassTest &accepts)
{
    Entry *entry = entryFor(reference);
    if (!entry || entry->decoding || entry->givenAway || entry->shared || !accepts(entry->object))
        return nullptr;
    entry->givenAway = true;
    return std::move(entry->owned);
}

std::shared_ptr<BLCodable> BLKeyedUnarchiver::share(const PlistValue &reference, const ClassTest &accepts)
{
    Entry *entry = entryFor(reference);
    if (!entry || entry->givenAway || !accepts(entry->object))
        return nullptr;
    // The first share turns sole ownership into shared ownership; later calls return the same
    // pointer. An object inside its own decoding cannot be shared yet.
    if (!entry->shared) {
        if (entry->decoding)
            return nullptr;
        entry->shared = std::move(entry->owned);
    }
    return entry->shared;
}

PlistValue BLKeyedUnarchiver::valueForKey(const char *key) const
{
    return m_current.value(QString::fromLatin1(key));
}

// Tells a stored false or 0 from a key that is absent, which the decode calls below do not.
bool BLKeyedUnarchiver::containsValueForKey(const char *key) const
{
    return m_current.contains(QString::fromLatin1(key));
}

bool BLKeyedUnarchiver::decodeBoolForKey(const char *key)
{
    return valueForKey(key).toBool(false);
}

std::int64_t BLKeyedUnarchiver::decodeInt64ForKey(const char *key)
{
    const PlistValue value = valueForKey(key);
    return value.isIntegerObject() ? value.toInt64() : 0;
}

double BLKeyedUnarchiver::decodeDoubleForKey(const char *key)
{
    const PlistValue value = valueForKey(key);
    return value.isNumberObject() ? value.toDouble() : 0;
}

QPointF BLKeyedUnarchiver::decodePointForKey(const char *key)
{
    static const QRegularExpression form(QStringLiteral(R"(^\{\s*([^,\s]+)\s*,\s*([^}\s]+)\s*\}$)"));
    const QRegularExpressionMatch match = form.match(valueForKey(key).toString());
    if (!match.hasMatch())
        return {};
    bool okX = false, okY = false;
    const double x = match.captured(1).toDouble(&okX);
    const double y = match.captured(2).toDouble(&okY);
    return okX && okY ? QPointF(x, y) : QPointF();
}

std::optional<QFont> BLKeyedUnarchiver::decodeFontForKey(const char *key)
{
    const PlistValue value = valueForKey(key);
    QFont font;
    if (!value.isStringObject() || !font.fromString(value.toString()))
        return std::nullopt;
    return font;
}

std::optional<QList<QColor>> BLKeyedUnarchiver::decodeColorsForKey(const char *key)
{
    const PlistValue value = valueForKey(key);
    if (!value.isArray())
        return std::nullopt;
    // Unreadable colours are dropped, so the list may be shorter than the stored one; an empty
    // list still differs from nullopt.
    QList<QColor> colors;
    for (const PlistValue &name : value.toArray()) {
        const QColor color(name.toString());
        if (color.isValid())
            colors.append(color);
    }
    return colors;
}

std::optional<QByteArray> BLKeyedUnarchiver::decodeDataForKey(const char *key)
{
    const PlistValue value = valueForKey(key);
    if (!value.isDataObject())
        return std::nullopt;
    return value.toData();
}

BLCodable *BLKeyedUnarchiver::decodeObjectForKey(const char *key, const ClassTest &accepts)
{
    return link(valueForKey(key), accepts);
}

std::unique_ptr<BLCodable> BLKeyedUnarchiver::decodeOwnedObjectForKey(const char *key,
                                                                      const ClassTest &accepts)
{
    return take(valueForKey(key), accepts);
}

std::shared_ptr<BLCodable> BLKeyedUnarchiver::decodeSharedObjectForKey(const char *key,
                                                                       const ClassTest &accepts)
{
    return share(valueForKey(key), accepts);
}

std::vector<std::shared_ptr<BLCodable>> BLKeyedUnarchiver::decodeSharedObjectsForKey(const char *key,
                                                                                     const ClassTest &accepts)
{
    // References that read as null are skipped: UIDs 2, 0, 5 give at most two objects, in stored
    // order.
    std::vector<std::shared_ptr<BLCodable>> objects;
    const PlistValue list = valueForKey(key);
    for (const PlistValue &reference : list.toArray())
        if (std::shared_ptr<BLCodable> object = share(reference, accepts))
            objects.push_back(std::move(object));
    return objects;
}

} // namespace byteloom
