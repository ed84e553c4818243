#include "core/types/ThemeTable.h"

#include <QFile>
#include <QVariant>
#include <QXmlStreamReader>

namespace zembo {

namespace {

// A small reader of XML property lists, enough for type tables: dictionaries keep their
// key order as a list of pairs, arrays are lists, every other leaf is its text.
using Dict = QList<QPair<QString, QVariant>>;

QVariant readValue(QXmlStreamReader &xml);

Dict readDict(QXmlStreamReader &xml)
{
    Dict dict;
    QString key;
    bool haveKey = false;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("key")) {
            key = xml.readElementText();
            haveKey = true;
        } else {
            QVariant value = readValue(xml);
            if (haveKey)
                dict.append({key, value});
            else
                xml.raiseError(QStringLiteral("value without key"));
            haveKey = false;
        }
    }
    return dict;
}

QVariant readValue(QXmlStreamReader &xml)
{
    if (xml.name() == QLatin1String("dict"))
        return QVariant::fromValue(readDict(xml));
    if (xml.name() == QLatin1String("array")) {
        QVariantList list;
        while (xml.readNextStartElement())
            list.append(readValue(xml));
        return list;
    }
    return xml.readElementText(QXmlStreamReader::IncludeChildElements);
}

QVariant lookup(const Dict &dict, const QString &key)
{
    for (const auto &[k, v] : dict) {
        if (k == key)
            return v;
    }
    return {};
}

} // namespace

std::optional<ThemeTable> ThemeTable::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    QXmlStreamReader xml(&file);
    Dict root;
    bool haveRoot = false;
    if (xml.readNextStartElement() && xml.name() == QLatin1String("plist") && xml.readNextStartElement()
        && xml.name() == QLatin1String("dict")) {
        root = readDict(xml);
        haveRoot = true;
    }
    if (xml.hasError() || !haveRoot) {
        if (error)
            *error = xml.hasError() ? xml.errorString() : QStringLiteral("the root is no dictionary");
        return std::nullopt;
    }

    ThemeTable table;
    for (const auto &[mimeType, value] : root) {
        if (!value.canConvert<Dict>())
            continue;
        const Dict entry = value.value<Dict>();
        ThemeTypeEntry type;
        type.mimeType = mimeType;
        for (const QVariant &ext : lookup(entry, QStringLiteral("Extensions")).toList())
            type.extensions.append(ext.toString());
        type.defaultIcon = lookup(entry, QStringLiteral("DefaultIcon")).toString();
        for (const auto &[ext, icon] : lookup(entry, QStringLiteral("Icons")).value<Dict>())
            type.icons.insert(ext, icon.toString());
        for (const QVariant &viewer : lookup(entry, QStringLiteral("Viewers")).toList()) {
            const Dict v = viewer.value<Dict>();
            const QVariant id = lookup(v, QStringLiteral("Identifier"));
            const QVariant scheme = lookup(v, QStringLiteral("URLScheme"));
            if (id.isValid() && scheme.isValid())
                type.viewers.append({id.toString(), scheme.toString()});
        }
        table.m_types.append(type);
    }
    return table;
}

} // namespace zembo
