/*
 * Turns a property list into typed entries in one pass: the decoded tree must have a dictionary as
 * its root, is kept whole, and is then read key by key into m_types. Unsuitable parts are skipped
 * one at a time, so one bad entry does not cost the rest of the table.
 */
#include "core/types/ThemeTable.h"

#include "platform/foundation/PlistCodec.h"

namespace zembo {

std::optional<ThemeTable> ThemeTable::load(const QString &path, QString *error)
{
    std::optional<PlistValue> root = PlistCodec::load(path, nullptr, error);
    if (!root)
        return std::nullopt;
    if (!root->isDictionary()) {
        if (error)
            *error = QStringLiteral("the root is no dictionary");
        return std::nullopt;
    }
    ThemeTable table;
    table.m_root = *root;
    const PlistDictionary &types = root->toDictionary();
    for (qsizetype i = 0; i < types.count(); ++i) {
        const PlistValue &entry = types.valueAt(i);
        // A key whose value is no dictionary yields no entry, so types() can be shorter than the
        // root.
        if (!entry.isDictionary())
            continue;
        ThemeTypeEntry type;
        type.mimeType = types.keyAt(i);
        for (const PlistValue &ext : entry.value(QStringLiteral("Extensions")).toArray()) {
            if (ext.isStringObject())
                type.extensions.append(ext.toString());
        }
        type.defaultIcon = entry.value(QStringLiteral("DefaultIcon")).toString();
        const PlistDictionary &icons = entry.value(QStringLiteral("Icons")).toDictionary();
        for (qsizetype j = 0; j < icons.count(); ++j)
            type.icons.insert(icons.keyAt(j), icons.valueAt(j).toString());
        for (const PlistValue &viewer : entry.value(QStringLiteral("Viewers")).toArray()) {
            const PlistValue id = viewer.value(QStringLiteral("Identifier"));
            const PlistValue scheme = viewer.value(QStringLiteral("URLScheme"));
            // A viewer lacking either key is left out, while its type and the other viewers stay.
            if (id.isValid() && scheme.isValid())
                type.viewers.append({id.toString(), scheme.toString()});
        }
        table.m_types.append(type);
    }
    return table;
}

} // namespace zembo
