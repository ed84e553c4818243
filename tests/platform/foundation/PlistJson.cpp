/*
 * Turns property-list trees into JSON and back, writing each valid value as a two-element array of
 * tag and payload so that kinds JSON would merge stay apart. toTagged and fromTagged recurse
 * through containers and mirror each other tag by tag, so a tag changed in one needs the same
 * change in the other. PrintTo goes through toTagged.
 */
#include "PlistJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zembo {

PlistValue dict(std::initializer_list<std::pair<QString, PlistValue>> entries)
{
    return PlistValue(PlistDictionary(entries));
}

PlistValue array(std::initializer_list<PlistValue> elements)
{
    return PlistValue(PlistArray(elements));
}

QJsonValue toTagged(const PlistValue &v)
{
    auto pair = [](const char *tag, const QJsonValue &value) { return QJsonArray{tag, value}; };
    switch (v.kind()) {
    case PlistValue::Kind::Boolean:
        return pair("bool", v.toBool());
    case PlistValue::Kind::Integer:
        // Decimal text carries all 64 bits: as a double, 18446744073709551615 would round to
        // 18446744073709551616. Type code Q alone takes the unsigned reading.
        return pair("int",
                    v.typeCode() == 'Q' ? QString::number(v.toUInt64()) : QString::number(v.toInt64()));
    case PlistValue::Kind::Real:
        // Seventeen significant digits restore any finite double exactly, and text can also carry
        // infinity, which a JSON number cannot.
        return pair("real", QString::number(v.toDouble(), 'g', 17));
    case PlistValue::Kind::String:
        return pair("str", v.toString());
    case PlistValue::Kind::Date:
        return pair("date", QString::number(v.absoluteTime(), 'g', 17));
    case PlistValue::Kind::Data:
        return pair("data", QString::fromLatin1(v.toData().toHex()));
    case PlistValue::Kind::Uid:
        return pair("uid", QString::number(v.toUid()));
    case PlistValue::Kind::Array: {
        QJsonArray items;
        for (const PlistValue &item : v.toArray())
            items.append(toTagged(item));
        return pair("array", items);
    }
    case PlistValue::Kind::Dictionary: {
        // Pairs in a list, not a JSON object: QJsonObject sorts its keys, and the order of entries
        // is part of a dictionary's equality.
        QJsonArray items;
        const PlistDictionary &d = v.toDictionary();
        for (qsizetype i = 0; i < d.count(); ++i)
            items.append(QJsonArray{d.keyAt(i), toTagged(d.valueAt(i))});
        return pair("dict", items);
    }
    case PlistValue::Kind::Invalid:
        break;
    }
    // An invalid value becomes JSON null, which PrintTo recognises by its not being an array.
    return {};
}

PlistValue fromTagged(const QJsonValue &json)
{
    const QJsonArray a = json.toArray();
    const QString tag = a.at(0).toString();
    const QJsonValue v = a.at(1);
    if (tag == "bool")
        return PlistValue(v.toBool());
    if (tag == "int") {
        bool ok = false;
        // Signed is tried first; text above 9223372036854775807 fails there and is read as
        // unsigned.
        const qint64 s = v.toString().toLongLong(&ok);
        return ok ? PlistValue::integer(s) : PlistValue(v.toString().toULongLong());
    }
    if (tag == "real")
        return PlistValue(v.toString().toDouble());
    if (tag == "str")
        return PlistValue(v.toString());
    if (tag == "date")
        return PlistValue::dateFromAbsoluteTime(v.toString().toDouble());
    if (tag == "data")
        return PlistValue(QByteArray::fromHex(v.toString().toLatin1()));
    if (tag == "uid")
        return PlistValue::uid(v.toString().toULongLong());
    if (tag == "array") {
        PlistValue out = PlistValue::emptyArray();
        for (const QJsonValue &item : v.toArray())
            out.array().append(fromTagged(item));
        return out;
    }
    if (tag == "dict") {
        PlistValue out = PlistValue::emptyDictionary();
        for (const QJsonValue &entry : v.toArray())
            out.dictionary().insert(entry.toArray().at(0).toString(), fromTagged(entry.toArray().at(1)));
        return out;
    }
    // Reached for an unknown tag and for JSON that is no array, whose tag reads as an empty
    // string.
    return {};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlistValue.
void PrintTo(const PlistValue &value, std::ostream *os)
{
    const QJsonValue tagged = toTagged(value);
    *os << (tagged.isArray() ? QJsonDocument(tagged.toArray()).toJson(QJsonDocument::Compact).toStdString()
                             : std::string("<invalid>"));
}

} // namespace zembo
