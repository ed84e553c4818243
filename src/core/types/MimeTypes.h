#pragma once

#include "core/types/ThemeTable.h"
#include "core/types/viewerInfo.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace zembo {

class ACApplicationCache;

// The file-type and viewer registry: MIME types and icons from the current theme's type
// table, and the viewers offered for each type (built-ins, applications the theme names,
// and the desktop's applications for a file).
//
// Themes live in "<bundle folder>/themes/<name>/": "mimetypes.plist" and PNG icons
// (with "@2x" variants). The bundle folder is the executable's folder in the build tree,
// "<prefix>/share/zembo" once installed.
//
// Main thread only, except mimeTypeForExtension, which other threads may call once the
// instance exists (it reads a map built when the theme is set).
class MimeTypes
{
public:
    static constexpr const char *defaultThemeName = "Leopard";

    static MimeTypes *sharedInstance();
    // Where the shared instance takes its theme name from (the user's preference); set by
    // the application before the first use. Without it the default theme is used.
    static void setThemeNameSource(std::function<QString()> source);
    // The folder holding "themes" and the program's icons, next to the executable or
    // under the install prefix; empty when neither exists (then no theme is read).
    static QString defaultBundleFolder();
    // True for a name that is one folder inside the themes folder.
    static bool isSafeThemeName(const QString &name);

    // catalogue: where other applications are looked up (the shared one when null); it must
    // outlive the registry.
    MimeTypes(const QString &bundleFolder, const QString &themeName,
              const ACApplicationCache *catalogue = nullptr);
    MimeTypes(const MimeTypes &) = delete;
    MimeTypes &operator=(const MimeTypes &) = delete;

    QString themeName() const { return m_themeName; }
    // Makes the theme current and reloads its type table and icons; viewer lists stay.
    // A name that is not a plain folder name is refused (logged, nothing changes); a theme
    // not found in the themes folder is replaced by the default theme (logged).
    bool setTheme(const QString &themeName);

    // The current theme's type table, or null when none could be loaded.
    const ThemeTable *mimeTypes();
    QImage imageForNameFromTheme(const QString &name, const QString &theme) const;
    // Builds the icon map once; null when building stopped at a fault (the map then stays
    // as far as it got).
    const QHash<QString, QImage> *iconsForExtensionsWithTheme(const QString &theme);

    QString mimeTypeForExtension(const QString &extension) const;
    QImage iconForExtension(const QString &extension) const;
    QImage folderIcon() const { return m_folderIcon; }
    void setFolderIcon(const QImage &icon) { m_folderIcon = icon; }
    QImage defaultFileIcon() const { return m_defaultFileIcon; }
    void setDefaultFileIcon(const QImage &icon) { m_defaultFileIcon = icon; }
    QImage zemboIcon() const { return m_zemboIcon; }
    QImage zemboSmallIcon() const { return m_zemboSmallIcon; }

    QList<viewerInfo> viewersForMimeType(const QString &mimeType);
    // The registered viewers, then the desktop's applications for the file ("EXTERNAL").
    QList<viewerInfo> viewersForMimeTypeAndURL(const QString &mimeType, const QUrl &url);
    QList<viewerInfo> allViewers();

    void registerViewerIDForMimeType(const QString &viewerID, const QString &mimeType);
    void registerViewerIDForMimeTypeWithURLScheme(const QString &viewerID, const QString &mimeType,
                                                  const QString &urlScheme);
    std::optional<viewerInfo> externalViewerForIDWithScheme(const QString &bundleIdentifier,
                                                            const QString &urlScheme) const;
    QStringList applicationIdentifiersForURL(const QUrl &url) const;
    void initViewers();

private:
    QString themeFolder(const QString &theme) const;
    std::optional<viewerInfo> builtInViewer(const QString &viewerID) const;
    const ACApplicationCache *catalogue() const;

    QString m_bundleFolder;
    QString m_themeName;
    QImage m_folderIcon;
    QImage m_defaultFileIcon;
    QImage m_zemboIcon;
    QImage m_zemboSmallIcon;
    std::optional<ThemeTable> m_mimeTypes;
    bool m_mimeTypesTried = false;
    std::optional<QHash<QString, QImage>> m_iconsForExtensions;
    QHash<QString, QString> m_typeForExtension;
    std::optional<QHash<QString, QList<viewerInfo>>> m_viewersForMimeType;
    std::optional<QList<viewerInfo>> m_allViewers;
    const ACApplicationCache *m_catalogue;
};

} // namespace zembo
