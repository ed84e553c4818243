#pragma once

#include "platform/foundation/PlistValue.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace zembo {

// One MIME type of a theme type table ("mimetypes.plist"), in file order.
struct ThemeTypeEntry
{
    QString mimeType;
    QStringList extensions;                 // "Extensions"
    QString defaultIcon;                    // "DefaultIcon" (may be missing: empty)
    QHash<QString, QString> icons;          // "Icons": extension -> icon name
    QList<QPair<QString, QString>> viewers; // "Viewers" entries with both "Identifier" and "URLScheme"
};

// The theme type table: a property-list dictionary keyed by MIME type (XML or binary),
// read in file order. The value tree stays available as read.
class ThemeTable
{
public:
    // nullopt when the file is missing or no valid table; *error then says why.
    static std::optional<ThemeTable> load(const QString &path, QString *error = nullptr);

    const QList<ThemeTypeEntry> &types() const { return m_types; }
    const PlistValue &root() const { return m_root; }

private:
    PlistValue m_root;
    QList<ThemeTypeEntry> m_types;
};

} // namespace zembo
