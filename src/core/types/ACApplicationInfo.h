#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

namespace zembo {

class DesktopFile;

// One installed application, read from its desktop entry: the bundle identifier is the
// desktop-file id ("org.example.Viewer.desktop"), `path` the entry's file, the icons come
// from the entry's Icon key (a file, or a name looked up in the icon themes).
class ACApplicationInfo
{
public:
    // appType 0: a system-wide entry; 1: one in the user's own applications folder.
    ACApplicationInfo(const QString &desktopFileId, const QString &desktopFilePath, const DesktopFile &entry,
                      int appType);
    // A record that knows only its identifier.
    explicit ACApplicationInfo(const QString &bundleIdentifier);

    QString bundleIdentifier() const { return m_bundleIdentifier; }
    QString bundleName() const { return m_bundleName; }
    QString displayName() const { return m_displayName; }
    QString executable() const { return m_executable; }
    QString shortVersion() const { return m_shortVersion; }
    QString version() const { return m_version; }
    QString path() const { return m_path; }
    QString containerPath() const { return m_containerPath; }
    QString iconPath() const { return m_iconPath; }
    QString smallIconPath() const { return m_smallIconPath; }
    int appType() const { return m_appType; }
    bool hasInfo() const { return m_hasInfo; }
    // The entry's Exec line and the MIME types it declares.
    QString commandLine() const { return m_commandLine; }
    // The entry's program runs in a terminal (Terminal=true).
    bool runsInTerminal() const { return m_runsInTerminal; }
    QStringList mimeTypes() const { return m_mimeTypes; }

    // Loaded on first use (main thread); a failed load is tried again on the next call.
    QImage icon();
    // The small icon file when there is one, else the large icon redrawn 29 points high.
    QImage smallIcon();

    QString description() const;

    // Orders two records by display name, case-insensitively in the user's locale;
    // ascending when asked so, else descending.
    static bool compareApplicationDisplayNames(const ACApplicationInfo &a, const ACApplicationInfo &b,
                                               bool ascending = true);

    static constexpr int largeIconSize = 60;
    static constexpr int smallIconSize = 29;

private:
    QString m_bundleIdentifier;
    QString m_bundleName;
    QString m_displayName;
    QString m_executable;
    QString m_shortVersion;
    QString m_version;
    QImage m_icon;
    QImage m_smallIcon;
    QString m_path;
    QString m_containerPath;
    QString m_iconPath;
    QString m_smallIconPath;
    int m_appType = 0;
    bool m_hasInfo = false;
    QString m_commandLine;
    bool m_runsInTerminal = false;
    QStringList m_mimeTypes;
};

} // namespace zembo
