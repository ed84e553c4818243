#pragma once

#include <QHash>
#include <QString>

namespace zembo {

// The main string table: every user-visible text is looked up with its English text as
// the key. Without an installed table (or for a key it lacks) the English text itself is
// the answer. Lookups may come from any thread.
class StringTable
{
public:
    static QString localizedString(const QString &english);
    // Installs a table of English text → translation (an empty table: identity).
    static void setTable(const QHash<QString, QString> &table);
    // Installs the table from a property-list file holding one dictionary of strings.
    // False (and the table unchanged) when the file cannot be read or has another shape.
    static bool loadTable(const QString &path);
};

// Shorthand for StringTable::localizedString.
inline QString localizedString(const char *english)
{
    return StringTable::localizedString(QString::fromUtf8(english));
}

// The looked-up text with its first "%@" replaced by argument.
inline QString localizedStringWithArgument(const char *english, const QString &argument)
{
    QString text = localizedString(english);
    const qsizetype at = text.indexOf(QLatin1String("%@"));
    if (at >= 0)
        text.replace(at, 2, argument);
    return text;
}

} // namespace zembo
