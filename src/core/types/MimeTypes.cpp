/*
 * Answers which MIME type, icon and viewers belong to a file, from a theme's property list and a
 * built-in table. setTheme clears the theme's caches and loads the type table, then the icons; the
 * look-ups by extension read those caches. Viewer lists are built at first request: initViewers
 * enters the built-in pairs, then the applications the theme names, while applications reported
 * for one file are added per call. External applications are resolved through the catalogue, and
 * one without a name or icons is dropped. sharedInstance reads its theme name source once, so the
 * source has to be set before the first call.
 */
#include "core/types/MimeTypes.h"

#include "core/types/ACApplicationCache.h"
#include "core/types/DesktopApplications.h"
#include "core/types/ScreenScale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/StringTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>

namespace zembo {

namespace {

// word completes the identifier under which a viewer is known; name is a look-up key, translated
// when a viewerInfo is made.
struct BuiltIn
{
    const char *word;
    const char *name;
};

// Built-in viewers: identifier word and the English name looked up in the string table.
constexpr BuiltIn kImageViewer{"imageviewer", "Image Viewer"};
constexpr BuiltIn kAudioPlayer{"audioplayer", "Audio Player"};
constexpr BuiltIn kVideoPlayer{"videoplayer", "Video Player"};
constexpr BuiltIn kTextViewer{"textviewer", "Text Viewer"};
constexpr BuiltIn kHexEditor{"hexeditor", "Hex Editor"};
constexpr BuiltIn kPlistViewer{"plistviewer", "Property List Viewer"};
constexpr BuiltIn kWebViewer{"webviewer", "Web Viewer"};
constexpr BuiltIn kPdfViewer{"pdfviewer", "PDF Viewer"};
constexpr BuiltIn kZipViewer{"zipviewer", "ZIP Viewer"};
constexpr BuiltIn kSqliteEditor{"sqlite3editor", "SQLite3 Editor"};
constexpr BuiltIn kUnarchiver{"unarchiver", "Unarchiver"};
constexpr BuiltIn kInstaller{"installer", "Installer"};
constexpr BuiltIn kDiskImageMounter{"diskimagemounter", "Disk Image Mounter"};

const QString kPrefix = QStringLiteral("eu.brumvek.zembo.");
const QString kOwnIdentifier = QStringLiteral("eu.brumvek.zembo");

QString identifier(const BuiltIn &b)
{
    return kPrefix + QLatin1String(b.word);
}

// Viewers with records for types ("registered for types" = yes): every built-in but the hex editor.
const BuiltIn *registrableBuiltIn(const QString &viewerID)
{
    // Pointers to the constants above, so the result needs no freeing and stays valid. The hex
    // editor is left out: it can be listed and described, but registering it for a type goes to
    // the application catalogue instead.
    static const BuiltIn *const all[] = {&kImageViewer,  &kAudioPlayer, &kVideoPlayer, &kTextViewer,
                                         &kPlistViewer,  &kWebViewer,   &kPdfViewer,   &kZipViewer,
                                         &kSqliteEditor, &kUnarchiver,  &kInstaller,   &kDiskImageMounter};
    for (const BuiltIn *b : all) {
        if (viewerID == identifier(*b))
            return b;
    }
    return nullptr;
}

// One row pairs each of its types with each of its viewers; 5 image types with 2 viewers make 10
// pairs. The order of the viewers is the order in which viewersForMimeType returns them.
struct Registration
{
    QStringList types;
    QList<const BuiltIn *> viewers;
};

// The 88 built-in pairs, row by row, then the appended archive types.
const QList<Registration> &builtInRegistrations()
{
    static const QList<Registration> rows = {
        {{"image/jpeg", "image/bmp", "image/png", "image/tiff", "image/gif"}, {&kImageViewer, &kWebViewer}},
        {{"image/x-icon", "image/x-canon-cr2", "image/x-canon-crw", "image/x-epson-erf", "image/x-fuji-raf",
          "image/x-hasselblad-3fr", "image/x-kodak-kdc", "image/x-mamiya-mef", "image/x-minolta-mrw",
          "image/x-nikon-nef", "image/x-nikon-nrw", "image/x-olympus-orf", "image/x-panasonic-rw2",
          "image/x-pentax-pef", "image/x-sony-arw", "image/x-sony-sr2"},
         {&kImageViewer}},
        {{"video/3gpp", "video/3gpp2", "video/x-m4v", "video/mp4", "video/mpeg", "video/quicktime",
          "video/x-ms-wmv", "video/x-msvideo"},
         {&kVideoPlayer}},
        {{"audio/alac", "audio/amr-wb", "audio/midi", "audio/mpeg", "audio/x-aiff", "audio/x-caf",
          "audio/mp4", "audio/x-aac", "audio/x-mpegurl", "audio/x-ms-wma", "audio/x-wav"},
         {&kAudioPlayer}},
        {{"text/plain"}, {&kTextViewer}},
        {{"text/html"}, {&kTextViewer, &kWebViewer}},
        {{"application/octet-stream", "text/rtf"}, {&kWebViewer}},
        {{"text/css"}, {&kTextViewer}},
        {{"image/svg+xml"}, {&kWebViewer, &kTextViewer}},
        {{"application/pdf"}, {&kPdfViewer, &kWebViewer}},
        {{"application/vnd.ms-excel", "application/vnd.ms-powerpoint", "application/msword",
          "application/x-iwork-pages-sffpages", "application/x-iwork-keynote-sffkey",
          "application/x-iwork-numbers-sffnumbers"},
         {&kWebViewer}},
        {{"application/xml"}, {&kTextViewer}},
        {{"application/x-plist"}, {&kTextViewer, &kPlistViewer}},
        {{"application/x-gtar", "application/x-tar", "application/x-tar-bz2", "application/x-tar-gz",
          "application/x-bzip2", "application/x-gzip", "application/x-7z-compressed",
          "application/x-rar-compressed", "application/zip"},
         {&kZipViewer, &kUnarchiver}},
        {{"application/x-deb"}, {&kZipViewer, &kUnarchiver, &kInstaller}},
        {{"application/x-apple-diskimage", "application/iso-image"}, {&kDiskImageMounter}},
        {{"application/x-sqlite3"}, {&kSqliteEditor}},
        // Audio and video types the theme knows beyond the 88 pairs above, which the players
        // play.
        {{"audio/flac", "audio/ogg"}, {&kAudioPlayer}},
        {{"video/webm", "video/x-matroska", "video/ogg", "video/x-flv"}, {&kVideoPlayer}},
        // Archive types the theme knows beyond the 88 pairs above.
        {{"application/x-xz", "application/zstd", "application/x-cpio"}, {&kZipViewer, &kUnarchiver}},
    };
    return rows;
}

// A function-local static, so it is constructed on first use, whichever caller comes first.
// Returned by reference so that setThemeNameSource can replace it.
std::function<QString()> &themeNameSource()
{
    static std::function<QString()> source;
    return source;
}

QImage loadPng(const QString &path, double scale)
{
    QImage image(path, "png");
    if (!image.isNull() && scale != 1)
        image.setDevicePixelRatio(scale);
    return image;
}

} // namespace

MimeTypes *MimeTypes::sharedInstance()
{
    // The initialiser runs once, on the first call, and the object is not deleted. A source set
    // later has no effect on the theme chosen here.
    static MimeTypes *instance = [] {
        QString theme = themeNameSource() ? themeNameSource()() : QString();
        // An empty name counts as no choice made and is replaced without a log line.
        if (!isSafeThemeName(theme)) {
            if (!theme.isEmpty())
                ZLOG("Theme name '%s' refused, using '%s'", qUtf8Printable(theme), defaultThemeName);
            theme = QString::fromLatin1(defaultThemeName);
        }
        return new MimeTypes(defaultBundleFolder(), theme);
    }();
    return instance;
}

void MimeTypes::setThemeNameSource(std::function<QString()> source)
{
    themeNameSource() = std::move(source);
}

QString MimeTypes::defaultBundleFolder()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    // The program's own folder wins, then ../share/zembo: a program in /usr/bin finds
    // /usr/share/zembo. A candidate counts when it holds a themes folder; with neither, the result
    // is empty and the icons stay null.
    for (const QString &candidate : {appDir, appDir + QStringLiteral("/../share/zembo")}) {
        if (QFileInfo(candidate + QStringLiteral("/themes")).isDir())
            return QDir(candidate).canonicalPath();
    }
    return {};
}

bool MimeTypes::isSafeThemeName(const QString &name)
{
    // The name becomes one folder name below themes, so separators are refused, and so are "." and
    // "..", which would lead to themes itself or out of it.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(QChar(0)) && !name.contains(u'\\');
}

MimeTypes::MimeTypes(const QString &bundleFolder, const QString &themeName,
                     const ACApplicationCache *catalogue)
    : m_bundleFolder(bundleFolder), m_catalogue(catalogue)
{
    setTheme(themeName);
    const int n = ScreenScale::wholeScale();
    auto programIcon = [&](const QString &name) {
        if (m_bundleFolder.isEmpty())
            return QImage();
        if (n != 1) {
            QImage image = loadPng(QStringLiteral("%1/%2@%3x.png").arg(m_bundleFolder, name).arg(n), n);
            if (!image.isNull())
                return image;
        }
        return loadPng(m_bundleFolder + u'/' + name + QStringLiteral(".png"), 1);
    };
    m_zemboIcon = programIcon(QStringLiteral("AppIcon60x60"));
    m_zemboSmallIcon = programIcon(QStringLiteral("AppIcon29x29"));
}

bool MimeTypes::setTheme(const QString &requestedName)
{
    // The refusal comes before a member is touched, so the theme in use stays as it was.
    if (!isSafeThemeName(requestedName)) {
        ZLOG("Theme name '%s' refused: not a folder name", qUtf8Printable(requestedName));
        return false;
    }
    QString themeName = requestedName;
    if (m_bundleFolder.isEmpty()) {
        ZLOG("No themes folder beside the program; theme '%s' not loaded", qUtf8Printable(themeName));
    } else if (!QFileInfo(themeFolder(themeName)).isDir() && themeName != QLatin1String(defaultThemeName)) {
        // A theme that is not installed (any more): the program keeps its icons.
        ZLOG("Theme '%s' not found, using '%s'", qUtf8Printable(themeName), defaultThemeName);
        themeName = QString::fromLatin1(defaultThemeName);
    }
    m_themeName = themeName;
    // These caches belong to the previous theme. m_mimeTypesTried must be cleared with them, or
    // mimeTypes() would return null without loading the new table.
    m_mimeTypes.reset();
    m_mimeTypesTried = false;
    m_typeForExtension.clear();
    m_iconsForExtensions.reset();
    // The table first: MIME types stay known even when the icons are incomplete.
    mimeTypes();
    // This has to follow the reset, as the function returns an existing map whatever theme it is
    // given.
    iconsForExtensionsWithTheme(themeName);
    return true;
}

QString MimeTypes::themeFolder(const QString &theme) const
{
    // Without a bundle folder there is no theme: never a path from the file system's root.
    if (m_bundleFolder.isEmpty())
        return {};
    // Both parts go in with one arg call, so a "%2" inside the folder path is not taken for a
    // placeholder.
    return QStringLiteral("%1/%2").arg(m_bundleFolder + QStringLiteral("/themes"), theme);
}

const ThemeTable *MimeTypes::mimeTypes()
{
    if (m_mimeTypes)
        return &*m_mimeTypes;
    if (m_themeName.isEmpty() || m_mimeTypesTried)
        return nullptr;
    // Set before loading, so a table that is absent or invalid is tried once per setTheme, not
    // again on later calls.
    m_mimeTypesTried = true;
    if (themeFolder(m_themeName).isEmpty())
        return nullptr;
    const QString path = themeFolder(m_themeName) + QStringLiteral("/mimetypes.plist");
    QString error;
    m_mimeTypes = ThemeTable::load(path, &error);
    if (!m_mimeTypes) {
        ZLOG("Property list %s invalid: %s", qUtf8Printable(path), qUtf8Printable(error));
        return nullptr;
    }
    // The extension map walks the table like the icon map does: a later type wins.
    for (const ThemeTypeEntry &type : m_mimeTypes->types()) {
        // Keys are in lower case, as mimeTypeForExtension looks them up that way; two spellings of
        // one extension share an entry.
        for (const QString &ext : type.extensions)
            m_typeForExtension.insert(ext.toLower(), type.mimeType);
    }
    return &*m_mimeTypes;
}

QImage MimeTypes::imageForNameFromTheme(const QString &name, const QString &theme) const
{
    const QString folder = themeFolder(theme);
    if (folder.isEmpty())
        return {};
    const int n = ScreenScale::wholeScale();
    if (n != 1) {
        const QString scaled = QStringLiteral("%1/%2@%3x.png").arg(folder, name).arg(n);
        if (QFileInfo(scaled).isFile())
            return loadPng(scaled, n);
    }
    const QString plain = folder + u'/' + name + QStringLiteral(".png");
    if (!QFileInfo(plain).isFile()) {
        ZLOG("icon '%s' not found in Theme '%s'", qUtf8Printable(name), qUtf8Printable(theme));
        return {};
    }
    return loadPng(plain, 1);
}

const QHash<QString, QImage> *MimeTypes::iconsForExtensionsWithTheme(const QString &theme)
{
    if (m_iconsForExtensions)
        return &*m_iconsForExtensions;
    // Put in place before it is filled. When a step below gives up and returns null, the icons
    // found so far stay, a later call gets this map, and iconForExtension answers with the default
    // file icon for the rest.
    m_iconsForExtensions.emplace();
    QHash<QString, QImage> &map = *m_iconsForExtensions;

    m_folderIcon = imageForNameFromTheme(QStringLiteral("folder"), theme);
    m_defaultFileIcon = imageForNameFromTheme(QStringLiteral("empty"), theme);
    if (m_folderIcon.isNull()) {
        ZLOG("no folder icon '%s' found in Theme '%s'", "folder", qUtf8Printable(theme));
        return nullptr;
    }
    if (m_defaultFileIcon.isNull()) {
        ZLOG("no default file icon '%s' found in Theme '%s'", "empty", qUtf8Printable(theme));
        return nullptr;
    }
    // Maps icon names to images, so an icon shared by several extensions is read from disk once.
    // The two icons above are entered because types may name them as well.
    QHash<QString, QImage> cache{{QStringLiteral("folder"), m_folderIcon},
                                 {QStringLiteral("empty"), m_defaultFileIcon}};
    const ThemeTable *table = mimeTypes();
    // No table is not an error here: the map stays empty and iconForExtension gives the default
    // file icon.
    if (!table)
        return &map;
    for (const ThemeTypeEntry &type : table->types()) {
        if (type.defaultIcon.isEmpty()) {
            ZLOG("no default icon defined for mime-type '%s'", qUtf8Printable(type.mimeType));
            return nullptr;
        }
        for (const QString &ext : type.extensions) {
            // An icon set for this very extension goes before the type's default. The look-up uses
            // the spelling in the table; lower case is applied to the map key alone.
            const QString iconName = type.icons.value(ext, type.defaultIcon);
            auto cached = cache.constFind(iconName);
            QImage image = cached != cache.cend() ? *cached : imageForNameFromTheme(iconName, theme);
            if (image.isNull()) {
                ZLOG("icon '%s' for mime-type '%s' in theme '%s' missing", qUtf8Printable(iconName),
                     qUtf8Printable(type.mimeType), qUtf8Printable(theme));
                return nullptr;
            }
            cache.insert(iconName, image);
            map.insert(ext.toLower(), image);
        }
    }
    return &map;
}

QString MimeTypes::mimeTypeForExtension(const QString &extension) const
{
    return m_typeForExtension.value(extension.toLower());
}

QImage MimeTypes::iconForExtension(const QString &extension) const
{
    if (!m_iconsForExtensions)
        return {};
    return m_iconsForExtensions->value(extension.toLower(), m_defaultFileIcon);
}

const ACApplicationCache *MimeTypes::catalogue() const
{
    // The pointer handed to the constructor is used here, so that catalogue has to live as long as
    // look-ups are made; with null the shared cache serves.
    return m_catalogue ? m_catalogue : ACApplicationCache::sharedCache();
}

std::optional<viewerInfo> MimeTypes::builtInViewer(const QString &viewerID) const
{
    const BuiltIn *b = registrableBuiltIn(viewerID);
    if (!b && viewerID == identifier(kHexEditor))
        b = &kHexEditor;
    if (!b)
        return std::nullopt;
    viewerInfo info;
    info.ViewerID = viewerID;
    info.LocalizedViewerName = localizedString(b->name);
    info.ViewerImage = m_zemboIcon;
    info.ViewerSmallImage = m_zemboSmallIcon;
    return info;
}

void MimeTypes::registerViewerIDForMimeType(const QString &viewerID, const QString &mimeType)
{
    registerViewerIDForMimeTypeWithURLScheme(viewerID, mimeType, QString());
}

void MimeTypes::registerViewerIDForMimeTypeWithURLScheme(const QString &viewerID, const QString &mimeType,
                                                         const QString &urlScheme)
{
    // The built-ins and the theme's applications come first, whoever registers first.
    if (!m_viewersForMimeType)
        initViewers();
    // The URL scheme is used for external applications alone; a built-in is described without it.
    std::optional<viewerInfo> info = registrableBuiltIn(viewerID)
                                         ? builtInViewer(viewerID)
                                         : externalViewerForIDWithScheme(viewerID, urlScheme);
    // An ID that cannot be resolved adds nothing. A second registration of the same pair appends a
    // second entry.
    if (info)
        (*m_viewersForMimeType)[mimeType].append(*info);
}

std::optional<viewerInfo> MimeTypes::externalViewerForIDWithScheme(const QString &bundleIdentifier,
                                                                   const QString &urlScheme) const
{
    ACApplicationInfo *app = nullptr;
    {
        // The catalogue is the mobile user's: read as that user.
        MobileUserScope asMobileUser;
        app = catalogue()->appInfoForAppWithBundleIdentifier(bundleIdentifier);
    }
    QImage icon, smallIcon;
    if (app) {
        icon = app->icon();
        smallIcon = app->smallIcon();
    }
    // An application needs a display name and both icons to be listed, as the entry is made from
    // these.
    if (!app || app->displayName().isEmpty() || icon.isNull() || smallIcon.isNull()) {
        ZLOG("No viewer info found for external viewer '%s'", qUtf8Printable(bundleIdentifier));
        return std::nullopt;
    }
    viewerInfo info;
    info.ViewerID = bundleIdentifier;
    info.LocalizedViewerName = app->displayName();
    info.ViewerImage = icon;
    info.ViewerSmallImage = smallIcon;
    info.URLScheme = urlScheme;
    return info;
}

void MimeTypes::initViewers()
{
    // Created before the loops: the registration method calls initViewers while there is no table,
    // so without this line the two would call each other without end.
    m_viewersForMimeType.emplace();
    // For image/jpeg this gives the image viewer, then the web viewer, and the theme's
    // applications after them.
    for (const Registration &row : builtInRegistrations()) {
        for (const QString &type : row.types) {
            for (const BuiltIn *viewer : row.viewers)
                registerViewerIDForMimeType(identifier(*viewer), type);
        }
    }
    if (const ThemeTable *table = mimeTypes()) {
        for (const ThemeTypeEntry &type : table->types()) {
            for (const auto &[id, scheme] : type.viewers)
                registerViewerIDForMimeTypeWithURLScheme(id, type.mimeType, scheme);
        }
    }
}

QList<viewerInfo> MimeTypes::viewersForMimeType(const QString &mimeType)
{
    if (!m_viewersForMimeType)
        initViewers();
    return m_viewersForMimeType->value(mimeType);
}

QStringList MimeTypes::applicationIdentifiersForURL(const QUrl &url) const
{
    if (!url.isLocalFile())
        return {};
    QStringList ids;
    {
        // The file's applications are looked up as the mobile user; the scope ends with the block,
        // before the list is filtered.
        MobileUserScope asMobileUser;
        ids = DesktopApplications(catalogue()).applicationIdentifiersForFile(url.toLocalFile());
    }
    // The program does not offer itself; its ID is removed both bare and with the .desktop ending.
    ids.removeAll(kOwnIdentifier);
    ids.removeAll(kOwnIdentifier + QStringLiteral(".desktop"));
    return ids;
}

QList<viewerInfo> MimeTypes::viewersForMimeTypeAndURL(const QString &mimeType, const QUrl &url)
{
    // Works on a copy, so what is appended for this file does not enter the table behind
    // viewersForMimeType.
    QList<viewerInfo> viewers = viewersForMimeType(mimeType);
    for (const QString &id : applicationIdentifiersForURL(url)) {
        if (std::optional<viewerInfo> info = externalViewerForIDWithScheme(id, QStringLiteral("EXTERNAL")))
            viewers.append(*info);
    }
    return viewers;
}

QList<viewerInfo> MimeTypes::allViewers()
{
    if (m_allViewers)
        return *m_allViewers;
    m_allViewers.emplace();
    // The unarchiver, the installer and the disk image mounter are not in this list. The
    // dereference relies on builtInViewer knowing the IDs: nine through registrableBuiltIn, the
    // hex editor through its own case.
    for (const BuiltIn *b : {&kImageViewer, &kAudioPlayer, &kVideoPlayer, &kTextViewer, &kHexEditor,
                             &kPlistViewer, &kWebViewer, &kPdfViewer, &kZipViewer, &kSqliteEditor})
        m_allViewers->append(*builtInViewer(identifier(*b)));
    QSet<QString> added;
    if (const ThemeTable *table = mimeTypes()) {
        for (const ThemeTypeEntry &type : table->types()) {
            for (const auto &[id, scheme] : type.viewers) {
                // An application named for several types is listed once, with the URL scheme of
                // the first that resolved.
                if (added.contains(id))
                    continue;
                if (std::optional<viewerInfo> info = externalViewerForIDWithScheme(id, scheme)) {
                    ZLOG("adding external viewer %s", qUtf8Printable(id));
                    m_allViewers->append(*info);
                    // Marked after success, so an ID that gave no viewer is looked up again for
                    // the next type that names it.
                    added.insert(id);
                }
            }
        }
    }
    return *m_allViewers;
}

} // namespace zembo
