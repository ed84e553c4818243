#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace zembo {

// A freedesktop key file ("[Group]" then "Key=Value" lines): desktop entries, mimeapps.list
// and icon-theme index files. Values are unescaped (\s \n \t \r \\); list values split on ";"
// (or "," for icon-theme lists, through valueList's separator).
class DesktopFile
{
public:
    static std::optional<DesktopFile> read(const QString &path);
    static DesktopFile parse(const QByteArray &text);

    bool hasGroup(const QString &group) const { return m_groups.contains(group); }
    QStringList keys(const QString &group) const;
    QString value(const QString &group, const QString &key) const;
    // The value for the user's locale ("Key[ll_CC]", then "Key[ll]"), else the plain one.
    QString localizedValue(const QString &group, const QString &key, const QString &locale) const;
    QStringList valueList(const QString &group, const QString &key, QChar separator = u';') const;

private:
    QHash<QString, QHash<QString, QString>> m_groups;
    QHash<QString, QStringList> m_keyOrder;
};

} // namespace zembo
