// The file-type and viewer registry over the shipped theme and small fixture themes.
#include "core/types/ACApplicationCache.h"
#include "core/types/DesktopApplications.h"
#include "core/types/MimeTypes.h"
#include "core/types/ScreenScale.h"
#include "platform/foundation/StringTable.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace zembo;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The build passes ZEMBO_BUNDLE_DIR as a string literal, which QStringLiteral needs.
const QString kShippedBundle = QStringLiteral(ZEMBO_BUNDLE_DIR);
// Prefix of the built-in viewers' identifiers. Expected lists are built by adding the short name,
// and the shipped theme test cuts the prefix off again to count per viewer.
const QString kZ = QStringLiteral("eu.brumvek.zembo.");

// Creates the parent folders first and truncates, so a test can replace an earlier fixture.
// ASSERT_TRUE leaves just this helper: after a failed open the calling test goes on and fails at
// its own checks.
void writeFixtureFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Writes a square of one colour. QImage::save picks the format from the file suffix, so the path
// needs one. The size tells plain icons from double-scale ones, and the colour tells one theme's
// icons from another's.
void writeIcon(const QString &path, int size, QColor colour)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path));
}

// Keeps the order of the viewers, so a comparison with an expected list checks their order as well
// as their presence.
QStringList ids(const QList<viewerInfo> &viewers)
{
    QStringList out;
    for (const viewerInfo &v : viewers)
        out << v.ViewerID;
    return out;
}

// A type table entry in XML property-list form.
QByteArray typeEntry(const QByteArray &type, const QByteArray &exts, const QByteArray &defaultIcon,
                     const QByteArray &extra = {})
{
    // exts is split at single spaces, so "foo bar" gives two extensions. The texts are pasted in
    // without XML escaping and must hold none of its special characters.
    QByteArray xml = "<key>" + type + "</key><dict><key>Extensions</key><array>";
    for (const QByteArray &e : exts.split(' '))
        xml += "<string>" + e + "</string>";
    xml += "</array>";
    // A null defaultIcon leaves the key out altogether, which the NoDefault theme below needs; an
    // empty but non-null one would write an empty string. extra goes in raw before the closing
    // tag, so it has to be complete key and value pairs.
    if (!defaultIcon.isNull())
        xml += "<key>DefaultIcon</key><string>" + defaultIcon + "</string>";
    return xml + extra + "</dict>";
}

// Wraps entries from typeEntry() as the top-level dictionary; several entries are joined by plain
// concatenation before the call.
QByteArray plist(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
           "</dict></plist>\n";
}

// Sets the process-wide screen scale for one scope. The destructor also runs when an ASSERT leaves
// the test early, so later tests don't inherit the scale. It sets 0 rather than the previous
// value, so these guards must not be nested.
class RegistryScaleGuard
{
public:
    explicit RegistryScaleGuard(double scale) { ScreenScale::setMainScreenScale(scale); }
    ~RegistryScaleGuard() { ScreenScale::setMainScreenScale(0); }
};

// A bundle folder with fixture themes and a catalogue of fixture desktop applications.
class RegistryTest : public ::testing::Test
{
protected:
    // Runs before each test body on a fresh fixture object, so each test starts with the same
    // three entries. Painter and Reader both take image/png and have an icon; noicon.desktop has
    // neither an icon nor a type and serves the case where a theme names an application that can't
    // be shown.
    void SetUp() override
    {
        m_bundle = m_home.path() + "/bundle";
        m_apps = m_home.path() + "/.local/share/applications";
        writeIcon(m_home.path() + "/pics/app.png", 48, Qt::magenta);
        app("org.example.Painter", "Painter", "image/png;");
        app("org.example.Reader", "Reader", "image/png;text/plain;");
        writeFixtureFile(m_apps + "/noicon.desktop",
                         "[Desktop Entry]\nType=Application\nName=No Icon\nExec=noicon %f\n");
    }

    // The id serves as file name, without the suffix, and as the command in Exec. Tests that need
    // further entries must call this before catalogue(), which reads the folder once and keeps the
    // result. The mime text is a desktop list, so each type ends in a semicolon.
    void app(const QByteArray &id, const QByteArray &name, const QByteArray &mime)
    {
        writeFixtureFile(m_apps + "/" + id + ".desktop",
                         "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + id + " %f\nIcon=" +
                             m_home.path().toUtf8() + "/pics/app.png\nMimeType=" + mime + "\n");
    }

    // A theme: the table, and the named icons (plain, and "@2x" for those listed in large).
    void theme(const QString &name, const QByteArray &table, const QStringList &icons,
               const QStringList &large = {}, QColor colour = Qt::gray)
    {
        const QString dir = m_bundle + "/themes/" + name;
        writeFixtureFile(dir + "/mimetypes.plist", table);
        for (const QString &icon : icons)
            writeIcon(dir + "/" + icon + ".png", 32, colour);
        // Double-scale icons are 64 pixels wide against 32 for the plain ones, so the size of a
        // loaded icon alone tells which file was taken. An icon in both lists gets both files.
        for (const QString &icon : large)
            writeIcon(dir + "/" + icon + "@2x.png", 64, colour);
    }

    // The fixture applications, read once per test (after SetUp wrote them).
    const ACApplicationCache *catalogue()
    {
        // The first call fixes what the catalogue holds for the rest of the test. The fixture
        // keeps ownership and hands out a plain pointer; registries are locals of the test body,
        // so they are gone before the catalogue is.
        if (!m_catalogue)
            m_catalogue = std::make_unique<ACApplicationCache>(QStringList{m_apps}, m_apps);
        return m_catalogue.get();
    }

    // Members are destroyed in reverse order, so the catalogue goes before the folder it was read
    // from.
    test::ScratchHome m_home;
    QString m_bundle, m_apps;
    std::unique_ptr<ACApplicationCache> m_catalogue;
};

} // namespace

TEST(ShippedTheme, EveryTypeAndExtensionLoadsWithoutAFault)
{
    // The capture has to begin before the registry is built, because the constructor loads the
    // theme and logs its faults. It ends directly afterwards, so output of the later lookups
    // doesn't count.
    CaptureStderr();
    // No application catalogue is given here, and the counts below expect built-in viewers alone.
    MimeTypes registry(kShippedBundle, "Leopard", nullptr);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(log, "") << "loading the shipped theme logs nothing";
    const ThemeTable *table = registry.mimeTypes();
    // An ASSERT, since the loops below go through this pointer and would crash on null.
    ASSERT_NE(table, nullptr);
    ASSERT_FALSE(registry.folderIcon().isNull());
    ASSERT_FALSE(registry.defaultFileIcon().isNull());
    ASSERT_FALSE(registry.zemboIcon().isNull());
    ASSERT_FALSE(registry.zemboSmallIcon().isNull());

    // Each extension is listed under one type only, in lower case, and has its icon.
    std::map<QString, QString> owner;
    const QHash<QString, QImage> *icons = registry.iconsForExtensionsWithTheme("Leopard");
    ASSERT_NE(icons, nullptr);
    for (const ThemeTypeEntry &type : table->types()) {
        for (const QString &ext : type.extensions) {
            EXPECT_EQ(ext, ext.toLower());
            // emplace() leaves an existing entry alone and returns false in second. On a
            // duplicate, owner[ext] therefore still holds the first type, and the message can name
            // both.
            EXPECT_TRUE(owner.emplace(ext, type.mimeType).second)
                << ext.toStdString() << " under " << owner[ext].toStdString() << " and "
                << type.mimeType.toStdString();
            EXPECT_TRUE(icons->contains(ext)) << ext.toStdString();
            // Closes the circle: the table says the type owns the extension, and the lookup by
            // extension must lead back to that type.
            EXPECT_EQ(registry.mimeTypeForExtension(ext), type.mimeType);
        }
    }

    // Every built-in registration has its type in the table: summed over the table's types,
    // the built-in viewers make 88 pairs with the documented count per viewer, plus the archive
    // browser and unarchiver for xz, zstd and cpio, the audio player for FLAC and Ogg and the
    // video player for WebM, Matroska, Ogg video and FLV appended after them.
    std::map<QString, int> perViewer;
    int pairs = 0;
    for (const ThemeTypeEntry &type : table->types()) {
        for (const viewerInfo &v : registry.viewersForMimeType(type.mimeType)) {
            // Cuts the common prefix, so "eu.brumvek.zembo.imageviewer" is counted as
            // "imageviewer". A viewer is counted once for each type that lists it.
            ++perViewer[v.ViewerID.mid(kZ.size())];
            ++pairs;
        }
    }
    // The additions are three archive types with two viewers each, two audio types and four video
    // types, which makes 100 in all. The counts per viewer below add up to the same 100, so a new
    // registration has to be entered in both places.
    EXPECT_EQ(pairs, 88 + 6 + 2 + 4);
    const std::map<QString, int> expected{{"imageviewer", 21}, {"webviewer", 16},       {"audioplayer", 13},
                                          {"zipviewer", 13},   {"unarchiver", 13},      {"videoplayer", 12},
                                          {"textviewer", 6},   {"diskimagemounter", 2}, {"pdfviewer", 1},
                                          {"plistviewer", 1},  {"installer", 1},        {"sqlite3editor", 1}};
    // Comparing whole maps also catches a viewer that isn't expected at all. The hex editor is
    // absent from the map and so must not be registered for any type of the table.
    EXPECT_EQ(perViewer, expected);
}

TEST(ShippedTheme, ExtensionLookupsAreCaseBlindAndUnknownOnesGetTheDefaultIcon)
{
    MimeTypes registry(kShippedBundle, "Leopard", nullptr);
    struct Case
    {
        const char *extension;
        const char *type;
    };
    // A null type marks an extension the theme doesn't know. QString::fromLatin1 turns it into a
    // null string, and QString compares null and empty as equal, so the type check accepts either.
    // "TGZ" and "gz" make sure that the compressed archive and the plain compressed file keep
    // separate types.
    const Case cases[] = {{"jpg", "image/jpeg"},
                          {"JPG", "image/jpeg"},
                          {"Png", "image/png"},
                          {"plist", "application/x-plist"},
                          {"deb", "application/x-deb"},
                          {"TGZ", "application/x-tar-gz"},
                          {"gz", "application/x-gzip"},
                          {"sqlite", "application/x-sqlite3"},
                          {"py", "text/plain"},
                          {"ogg", "audio/ogg"},
                          {"opus", "audio/ogg"},
                          {"flac", "audio/flac"},
                          {"zzqx", nullptr},
                          {"", nullptr}};
    for (const Case &c : cases) {
        EXPECT_EQ(registry.mimeTypeForExtension(c.extension), QString::fromLatin1(c.type)) << c.extension;
        const QImage icon = registry.iconForExtension(c.extension);
        EXPECT_FALSE(icon.isNull()) << c.extension;
        // Copies of one QImage share their cache key, while separately loaded images have
        // different ones. The check works both ways: an unknown extension must get the very
        // default icon, and a known one must not.
        EXPECT_EQ(icon.cacheKey() == registry.defaultFileIcon().cacheKey(), c.type == nullptr) << c.extension;
        // Both spellings have to lead to the same shared image and not to two loaded copies.
        EXPECT_EQ(icon.cacheKey(), registry.iconForExtension(QString(c.extension).toLower()).cacheKey());
    }
    // Songs the audio player plays open in it.
    for (const char *type : {"audio/ogg", "audio/flac"}) {
        const QList<viewerInfo> viewers = registry.viewersForMimeType(type);
        // first() must not be called on an empty list, so an empty result ends the test here.
        ASSERT_FALSE(viewers.isEmpty()) << type;
        EXPECT_EQ(viewers.first().ViewerID, kZ + "audioplayer") << type;
    }
}

TEST_F(RegistryTest, DoubleScaleIconsAreTriedFirst)
{
    // The folder icon has a double-scale file and a-icon doesn't, so one theme covers both the
    // preferred file and the fallback.
    theme("T", plist(typeEntry("x/a", "aa", "a-icon")), {"folder", "empty", "a-icon"}, {"folder"});
    struct Case
    {
        double scale;
        QSize folder;
        QSize a;
    };
    // At scale 1 both icons are the plain 32 pixels. At 2 and at the fractional 2.2 the folder
    // icon is the 64 pixel file, and a-icon falls back to its 32 pixel one.
    for (const Case &c :
         {Case{1, {32, 32}, {32, 32}}, Case{2, {64, 64}, {32, 32}}, Case{2.2, {64, 64}, {32, 32}}}) {
        // The scale must be in force before the registry is built. As the guard is declared first,
        // it is also released after the registry is gone.
        RegistryScaleGuard scale(c.scale);
        MimeTypes registry(m_bundle, "T", catalogue());
        EXPECT_EQ(registry.folderIcon().size(), c.folder) << c.scale;
        EXPECT_EQ(registry.iconForExtension("aa").size(), c.a) << c.scale << ": no @2x, plain one";
    }
}

TEST_F(RegistryTest, ViewerOrdersWithThemeApplicationsAfterTheBuiltIns)
{
    // Three applications for one type, of which the first alone is complete: the second has no URL
    // scheme, and the third names an entry without an icon. Just the first may appear in the
    // viewer lists.
    const QByteArray painter =
        "<key>Viewers</key><array><dict><key>Identifier</key><string>org.example.Painter.desktop"
        "</string><key>URLScheme</key><string>paint</string></dict>"
        "<dict><key>Identifier</key><string>noscheme.desktop</string></dict>"
        "<dict><key>Identifier</key><string>noicon.desktop</string><key>URLScheme</key>"
        "<string>x</string></dict></array>";
    // The same application under a second type with another scheme. It must be listed for that
    // type too, but once in allViewers(), where the scheme from the first type stays.
    const QByteArray painterAgain = "<key>Viewers</key><array><dict><key>Identifier</key>"
                                    "<string>org.example.Painter.desktop</string><key>URLScheme</key>"
                                    "<string>paint2</string></dict></array>";
    theme("T",
          plist(typeEntry("image/png", "png", "i", painter) + typeEntry("application/x-deb", "deb", "i") +
                typeEntry("application/x-plist", "plist", "i") +
                typeEntry("x/other", "oth", "i", painterAgain)),
          {"folder", "empty", "i"});
    // Built before the capture starts, so that anything logged while reading the desktop entries
    // stays out of the log checked below.
    auto cat = catalogue();
    CaptureStderr();
    MimeTypes registry(m_bundle, "T", cat);

    struct Case
    {
        const char *type;
        QStringList viewers;
    };
    // Built-in viewers come first in a fixed order, then the theme's applications. x/other has no
    // built-in viewer and lists the application alone, and x/none, which the table lacks, gives an
    // empty list.
    const Case cases[] = {
        {"image/png", {kZ + "imageviewer", kZ + "webviewer", "org.example.Painter.desktop"}},
        {"application/x-deb", {kZ + "zipviewer", kZ + "unarchiver", kZ + "installer"}},
        {"application/x-plist", {kZ + "textviewer", kZ + "plistviewer"}},
        {"x/other", {"org.example.Painter.desktop"}},
        {"x/none", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ids(registry.viewersForMimeType(c.type)), c.viewers) << c.type;
    const QList<viewerInfo> png = registry.viewersForMimeType("image/png");
    EXPECT_EQ(png[0].LocalizedViewerName, "Image Viewer");
    // Built-in viewers share the program's own icon and carry no URL scheme; an application brings
    // its own name, icon and the scheme from the theme.
    EXPECT_EQ(png[0].ViewerImage.cacheKey(), registry.zemboIcon().cacheKey());
    EXPECT_TRUE(png[0].URLScheme.isNull());
    EXPECT_EQ(png[2].LocalizedViewerName, "Painter");
    EXPECT_EQ(png[2].URLScheme, "paint");
    EXPECT_FALSE(png[2].ViewerSmallImage.isNull());

    // allViewers: the ten built-ins in order, then each theme application once.
    const QStringList all = ids(registry.allViewers());
    // The capture ends after the lookups above, so lines logged by the constructor, by
    // viewersForMimeType() and by allViewers() are all in this text.
    const std::string log = GetCapturedStderr();
    // This list isn't the sum of the lists per type. The unarchiver and the installer serve types
    // above but are left out here, while the hex editor is offered here although no type names it.
    EXPECT_EQ(all, QStringList({kZ + "imageviewer", kZ + "audioplayer", kZ + "videoplayer", kZ + "textviewer",
                                kZ + "hexeditor", kZ + "plistviewer", kZ + "webviewer", kZ + "pdfviewer",
                                kZ + "zipviewer", kZ + "sqlite3editor", "org.example.Painter.desktop"}));
    EXPECT_EQ(registry.allViewers().last().URLScheme, "paint") << "the first entry decides the scheme";
    EXPECT_NE(log.find("No viewer info found for external viewer 'noicon.desktop'"), std::string::npos)
        << log;
    EXPECT_NE(log.find("adding external viewer org.example.Painter.desktop"), std::string::npos) << log;
    for (const ThemeTypeEntry &type : registry.mimeTypes()->types())
        EXPECT_FALSE(ids(registry.viewersForMimeType(type.mimeType)).contains(kZ + "hexeditor"));
}

TEST_F(RegistryTest, ViewerNamesComeFromTheStringTable)
{
    theme("T", plist(typeEntry("image/png", "png", "i")), {"folder", "empty", "i"});
    MimeTypes registry(m_bundle, "T", catalogue());
    // The table is set after the registry was built, so the names have to be looked up later than
    // construction to come out translated. "Web Viewer" is left out on purpose for the
    // untranslated case.
    StringTable::setTable({{QStringLiteral("Image Viewer"), QStringLiteral("Bildbetrachter")},
                           {QStringLiteral("Text Viewer"), QStringLiteral("Textanzeige")}});
    const QList<viewerInfo> png = registry.viewersForMimeType("image/png");
    const QList<viewerInfo> all = registry.allViewers();
    // The string table is shared by the whole process. It is emptied before the first check,
    // because a failed ASSERT would otherwise leave the German names to later tests.
    StringTable::setTable({});
    ASSERT_FALSE(png.isEmpty());
    EXPECT_EQ(png[0].LocalizedViewerName, "Bildbetrachter");
    QStringList names;
    for (const viewerInfo &v : all)
        names << v.LocalizedViewerName;
    EXPECT_TRUE(names.contains("Textanzeige")) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("Web Viewer")) << "a name the table lacks stays English";
}

TEST_F(RegistryTest, DesktopApplicationsForAFileFollowTheRegisteredViewers)
{
    theme("T", plist(typeEntry("image/png", "png", "i")), {"folder", "empty", "i"});
    // The program's own entry also claims image/png, so it would be offered for the file if it
    // were not filtered out. It must be written before catalogue() is called.
    app("eu.brumvek.zembo", "Zembo", "image/png;");
    // Reader is the default and Painter is struck from the type, which leaves Reader as the one
    // application for the file.
    writeFixtureFile(m_home.path() + "/.config/mimeapps.list",
                     "[Default Applications]\nimage/png=org.example.Reader.desktop;\n"
                     "[Removed Associations]\nimage/png=org.example.Painter.desktop;\n");
    const QString file = m_home.path() + "/picture.png";
    // A real PNG, so the file's name and its content agree on the type.
    writeIcon(file, 4, Qt::red);
    auto cat = catalogue();
    MimeTypes registry(m_bundle, "T", cat);

    EXPECT_EQ(registry.applicationIdentifiersForURL(QUrl::fromLocalFile(file)),
              QStringList({"org.example.Reader.desktop"}));
    const QList<viewerInfo> viewers =
        registry.viewersForMimeTypeAndURL("image/png", QUrl::fromLocalFile(file));
    EXPECT_EQ(ids(viewers),
              QStringList({kZ + "imageviewer", kZ + "webviewer", "org.example.Reader.desktop"}));
    // The scheme of a desktop application found this way is the fixed word "EXTERNAL"; for an
    // application named by a theme it is the text the theme gives.
    EXPECT_EQ(viewers.last().URLScheme, "EXTERNAL");

    // Without the mimeapps.list both applications are offered, by display name; never Zembo itself.
    QFile::remove(m_home.path() + "/.config/mimeapps.list");
    // Registry and catalogue are the same objects as before, so the user's associations must be
    // read again for this call and not kept from the first one.
    EXPECT_EQ(registry.applicationIdentifiersForURL(QUrl::fromLocalFile(file)),
              QStringList({"org.example.Painter.desktop", "org.example.Reader.desktop"}));
    // A file no application takes leaves the registered list as it is.
    const QString text = m_home.path() + "/notes.zzqx";
    // Neither the extension nor the three bytes match a type an application takes. The type passed
    // below is still image/png, which shows that the applications follow the file and the built-in
    // viewers follow the given type.
    writeFixtureFile(text, "\x01\x02\x03");
    EXPECT_EQ(ids(registry.viewersForMimeTypeAndURL("image/png", QUrl::fromLocalFile(text))),
              QStringList({kZ + "imageviewer", kZ + "webviewer"}));
}

TEST_F(RegistryTest, SetThemeSwitchesIconsAndTypesAndRefusesNamesOutsideTheThemesFolder)
{
    // Both themes claim "foo" under different types and with different icon colours, so one lookup
    // tells which theme is in force. "bar" exists in B alone.
    theme("A", plist(typeEntry("x/a", "foo", "ia")), {"folder", "empty", "ia"}, {}, Qt::red);
    theme("B", plist(typeEntry("x/b", "foo bar", "ib")), {"folder", "empty", "ib"}, {}, Qt::blue);
    writeFixtureFile(m_home.path() + "/outside/mimetypes.plist", plist(typeEntry("x/evil", "foo", "ia")));
    MimeTypes registry(m_bundle, "A", catalogue());
    EXPECT_EQ(registry.mimeTypeForExtension("foo"), "x/a");
    EXPECT_EQ(registry.iconForExtension("foo").pixelColor(1, 1), QColor(Qt::red));
    // Neither theme's table has image/png, so this list comes from the built-in registrations and
    // must be the same after the switch.
    const QList<viewerInfo> before = registry.viewersForMimeType("image/png");

    ASSERT_TRUE(registry.setTheme("B"));
    EXPECT_EQ(registry.themeName(), "B");
    EXPECT_EQ(registry.mimeTypeForExtension("foo"), "x/b");
    EXPECT_EQ(registry.mimeTypeForExtension("BAR"), "x/b");
    EXPECT_EQ(registry.iconForExtension("foo").pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_EQ(registry.folderIcon().pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_EQ(ids(registry.viewersForMimeType("image/png")), ids(before)) << "viewer lists stay";

    // Climbing, absolute, dot and empty names are refused with a log line, and theme B has to stay
    // fully in place. A plain name without a folder is a different case: setTheme() then takes the
    // default theme and answers true, as the last test shows.
    for (const char *bad : {"../outside", "..", ".", "", "A/../../outside", "/tmp"}) {
        CaptureStderr();
        EXPECT_FALSE(registry.setTheme(bad)) << bad;
        EXPECT_NE(GetCapturedStderr().find("refused"), std::string::npos) << bad;
        EXPECT_EQ(registry.themeName(), "B");
        EXPECT_EQ(registry.mimeTypeForExtension("foo"), "x/b");
    }
}

TEST_F(RegistryTest, FaultyThemesLogTheirFaultAndKeepWhatLoaded)
{
    theme(
        "NoIcon",
        plist(typeEntry("x/a", "aa", "a") + typeEntry("x/b", "bb", "missing") + typeEntry("x/c", "cc", "a")),
        {"folder", "empty", "a"});
    // Without the folder icon not even "aa" gets its icon, although the file is there.
    theme("NoFolder", plist(typeEntry("x/a", "aa", "a")), {"empty", "a"});
    // The null byte array leaves the DefaultIcon key out, so the fault is a missing key and not a
    // missing file.
    theme("NoDefault", plist(typeEntry("x/a", "aa", "a") + typeEntry("x/d", "dd", QByteArray())),
          {"folder", "empty", "a"});
    // The XML breaks off after a key. Both standard icons are valid, so the folder icon must still
    // load although no type table does.
    writeFixtureFile(m_bundle + "/themes/Broken/mimetypes.plist", "<plist><dict><key>x</key>");
    writeIcon(m_bundle + "/themes/Broken/folder.png", 8, Qt::gray);
    writeIcon(m_bundle + "/themes/Broken/empty.png", 8, Qt::gray);

    struct Case
    {
        const char *theme;
        std::vector<std::string> lines;
        bool folderIcon;
        std::vector<const char *> mapped; // extensions that got their own icon
    };
    const Case cases[] = {
        {"NoIcon",
         {"icon 'missing' not found in Theme 'NoIcon'",
          "icon 'missing' for mime-type 'x/b' in theme 'NoIcon' missing"},
         true,
         {"aa"}},
        {"NoFolder",
         {"icon 'folder' not found in Theme 'NoFolder'", "no folder icon 'folder' found in Theme 'NoFolder'"},
         false,
         {}},
        {"NoDefault", {"no default icon defined for mime-type 'x/d'"}, true, {"aa"}},
        {"Broken",
         {"Property list " + m_bundle.toStdString() + "/themes/Broken/mimetypes.plist invalid: "},
         true,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.theme);
        CaptureStderr();
        MimeTypes registry(m_bundle, c.theme, catalogue());
        const std::string log = GetCapturedStderr();
        // Each expected text is searched with the program's log prefix and may be followed by
        // more, as with the parser's own message after "invalid: ".
        for (const std::string &line : c.lines)
            EXPECT_NE(log.find("zembo: " + line), std::string::npos) << log;
        EXPECT_EQ(registry.folderIcon().isNull(), !c.folderIcon);
        for (const char *ext : {"aa", "bb", "cc", "dd"}) {
            // Converting one side to QString compares the texts; comparing two char pointers would
            // compare addresses.
            const bool mapped = std::find_if(c.mapped.begin(), c.mapped.end(), [&](const char *m) {
                                    return QString(m) == ext;
                                }) != c.mapped.end();
            const QImage icon = registry.iconForExtension(ext);
            // An extension counts as mapped when its icon is neither null nor the shared default
            // image. In a broken theme either of those two answers means that it has no icon of
            // its own.
            EXPECT_EQ(!icon.isNull() && icon.cacheKey() != registry.defaultFileIcon().cacheKey(), mapped)
                << ext;
        }
    }
    // Types stay known when only the icons are faulty.
    MimeTypes noFolder(m_bundle, "NoFolder", catalogue());
    // The folder icon is missing in this theme, yet the type lookup works, since it needs just the
    // table.
    EXPECT_EQ(noFolder.mimeTypeForExtension("aa"), "x/a");
    MimeTypes broken(m_bundle, "Broken", catalogue());
    // An unreadable table gives a null pointer and not an empty table, so callers have to test for
    // it. Lookups by extension still work and give a null string.
    EXPECT_EQ(broken.mimeTypes(), nullptr);
    EXPECT_TRUE(broken.mimeTypeForExtension("aa").isNull());
}

TEST_F(RegistryTest, LaunchCommandsAndViewerURLsNeverPassThroughAShell)
{
    // In the file the line reads as a quoted program path with a space, then %c, a quoted 100%%,
    // %%x, %F, --k, %k and %d.
    writeFixtureFile(m_apps + "/cmd.desktop",
                     "[Desktop Entry]\nType=Application\nName=Cmd App\nExec=\"/opt/my "
                     "app/bin\" --title %c \"100%%\" %%x %F --k %k %d\n");
    auto cat = catalogue();
    const ACApplicationInfo *info = cat->appInfoForAppWithBundleIdentifier("cmd.desktop");
    ASSERT_NE(info, nullptr);
    // The name holds a space, a quote and characters that a shell would act on. It has to come out
    // unchanged as a single argument.
    const QString file = "/tmp/a b;$(rm -rf x)'.txt";
    // %c becomes the application's name as one argument despite its space, %% a single percent
    // sign, %F the file and %k the path of the desktop entry. %d yields no argument at all, not an
    // empty one.
    EXPECT_EQ(DesktopApplications::commandForFile(*info, file),
              QStringList({"/opt/my app/bin", "--title", "Cmd App", "100%", "%x", file, "--k",
                           m_apps + "/cmd.desktop"}));
    struct Case
    {
        const char *scheme;
        QString path;
        const char *url;
    };
    // The '#' and '?' of a file name must be encoded, or the rest of the name would be read as
    // fragment and query. The three slashes come from the empty host before the absolute path.
    const Case cases[] = {{"myviewer", "/var/mobile/a b#c?.txt", "myviewer:///var/mobile/a%20b%23c%3F.txt"},
                          {"x-app", "/plain", "x-app:///plain"}};
    for (const Case &c : cases)
        EXPECT_EQ(DesktopApplications::externalViewerURL(c.scheme, c.path)
                      .toString(QUrl::FullyEncoded)
                      .toStdString(),
                  c.url);
}

// A field code counts only as a whole, unquoted argument. Inside a quoted argument it was
// replaced raw, so `sh -c "… %f"` ran a file name as shell code: such entries are refused
// with a log line and never offered.
TEST_F(RegistryTest, FieldCodesInsideArgumentsRefuseTheEntry)
{
    struct Case
    {
        const char *exec;
        bool refused;
    };
    // The refused lines have a field code inside quotes or joined to other text, an unknown code,
    // a lone percent sign, an unclosed quote, or a field code in place of the program. Both
    // accepted lines have theirs as a whole argument; in the last one the quoted %%f is an escaped
    // percent sign and no code.
    const Case cases[] = {
        {"sh -c \"xdg-open %f\"", true},
        {"sh -c \"cat \\\\\"%f\\\\\"\"", true},
        {"viewer --file=%f", true},
        {"viewer %f%u", true},
        {"viewer %f\"x\"", true},
        {"viewer %z", true},
        {"viewer 50%", true},
        {"viewer \"unclosed %f", true},
        {"%f", true},
        {"sh -c \"cat -- \\\"$1\\\"\" sh %f", false},
        {"viewer \"%%f\" %U", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exec);
        // The counter is raised before use, so the first row becomes case1.desktop. The tenth and
        // eleventh rows are fetched by these names at the end, so new rows before them would shift
        // the numbers.
        writeFixtureFile(m_apps + QStringLiteral("/case%1.desktop").arg(++n),
                         QByteArray("[Desktop Entry]\nType=Application\nName=Case\nExec=") + c.exec + "\n");
    }
    // Refusals are logged while the entries are read. So the files must exist and the capture must
    // be running before catalogue() is called for the first time.
    CaptureStderr();
    auto cat = catalogue();
    const std::string log = GetCapturedStderr();
    n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exec);
        const QString id = QStringLiteral("case%1.desktop").arg(++n);
        const ACApplicationInfo *info = cat->appInfoForAppWithBundleIdentifier(id);
        // Both signs have to agree for a row: a refused entry is missing from the catalogue and
        // has its log line, an accepted one is present and has none.
        EXPECT_EQ(info == nullptr, c.refused);
        EXPECT_EQ(log.find("zembo: Desktop entry " + (m_apps + u'/' + id).toStdString() + " refused") !=
                      std::string::npos,
                  c.refused)
            << log;
    }
    // The quote and semicolons would end the quoted text and start a second command if the name
    // were pasted into the shell line.
    const QString file = QStringLiteral("/tmp/x\"; touch pwned; \".txt");
    // The command text still holds "$1" as written, and the file follows "sh" as an argument of
    // its own, so the shell receives the name as a value and not as code.
    EXPECT_EQ(
        DesktopApplications::commandForFile(*cat->appInfoForAppWithBundleIdentifier("case10.desktop"), file),
        QStringList({"sh", "-c", "cat -- \"$1\"", "sh", file}));
    // The escaped percent sign leaves the plain text %f, which isn't replaced in a second pass;
    // just %U gives the file.
    EXPECT_EQ(
        DesktopApplications::commandForFile(*cat->appInfoForAppWithBundleIdentifier("case11.desktop"), file),
        QStringList({"viewer", "%f", file}));
}

TEST_F(RegistryTest, ABinaryTypeTableReadsLikeTheXmlOne)
{
    // Without the converter there is nothing to compare, so the test ends early.
    if (!test::requireTool("plistutil"))
        return;
    theme("Bin", plist(typeEntry("x/a", "aa AB", "a") + typeEntry("x/b", "bb", "a")),
          {"folder", "empty", "a"});
    const QString table = m_bundle + "/themes/Bin/mimetypes.plist";
    QByteArray err;
    ASSERT_EQ(test::runTool("plistutil", {"-i", table, "-o", table + ".bin", "-f", "bin"}, nullptr, {}, &err),
              0)
        << err.toStdString();
    // QFile::rename() doesn't overwrite an existing file, so the XML table has to go first. The
    // binary one then takes its place under the same name.
    ASSERT_TRUE(QFile::remove(table));
    ASSERT_TRUE(QFile::rename(table + ".bin", table));
    MimeTypes registry(m_bundle, "Bin", catalogue());
    // The table lists this extension as "AB", so the spelling in the table is folded to lower case
    // too, and not just the one asked for.
    EXPECT_EQ(registry.mimeTypeForExtension("ab"), "x/a");
    EXPECT_EQ(registry.mimeTypeForExtension("bb"), "x/b");
    EXPECT_FALSE(registry.iconForExtension("bb").isNull());
}

TEST_F(RegistryTest, LaterRegistrationsFollowTheBuiltInsEvenBeforeTheFirstLookup)
{
    theme("T", plist(typeEntry("image/png", "png", "i")), {"folder", "empty", "i"});
    MimeTypes registry(m_bundle, "T", catalogue());
    // No lookup has happened yet at this point. The built-in viewers must still come first in the
    // final list, whenever their own registration takes place.
    registry.registerViewerIDForMimeType(kZ + "textviewer", "image/png");
    registry.registerViewerIDForMimeTypeWithURLScheme("org.example.Reader.desktop", "image/png", "read");
    CaptureStderr();
    // The catalogue has no such entry, so the call logs a line and the list below stays without
    // it.
    registry.registerViewerIDForMimeType("not.installed.desktop", "image/png");
    EXPECT_NE(GetCapturedStderr().find("No viewer info found for external viewer 'not.installed.desktop'"),
              std::string::npos);
    EXPECT_EQ(
        ids(registry.viewersForMimeType("image/png")),
        QStringList({kZ + "imageviewer", kZ + "webviewer", kZ + "textviewer", "org.example.Reader.desktop"}));
}

// A theme name with no theme folder (a theme removed, a typing error in the preference file)
// used to leave the program without types and icons; the default theme is used instead.
// Without any themes folder beside the program nothing is read, never "/themes/…" at the
// file system's root.
TEST_F(RegistryTest, UnknownThemeFallsBackToTheDefaultAndNoBundleReadsNothing)
{
    // Red is the default theme and blue is B, both claiming "foo", so type and colour show which
    // of them is loaded after each step.
    theme(MimeTypes::defaultThemeName, plist(typeEntry("x/l", "foo", "il")), {"folder", "empty", "il"}, {},
          Qt::red);
    theme("B", plist(typeEntry("x/b", "foo", "ib")), {"folder", "empty", "ib"}, {}, Qt::blue);
    CaptureStderr();
    MimeTypes registry(m_bundle, "Gone", catalogue());
    EXPECT_NE(GetCapturedStderr().find("Theme 'Gone' not found, using 'Leopard'"), std::string::npos);
    EXPECT_EQ(registry.themeName(), MimeTypes::defaultThemeName);
    EXPECT_EQ(registry.mimeTypeForExtension("foo"), "x/l");
    EXPECT_EQ(registry.iconForExtension("foo").pixelColor(1, 1), QColor(Qt::red));
    ASSERT_TRUE(registry.setTheme("B"));
    // The call answers true although the named theme doesn't exist, because the default one was
    // loaded. Callers that want to know which theme is in force have to ask themeName().
    ASSERT_TRUE(registry.setTheme("AlsoGone"));
    EXPECT_EQ(registry.themeName(), MimeTypes::defaultThemeName);
    EXPECT_EQ(registry.mimeTypeForExtension("foo"), "x/l");

    CaptureStderr();
    MimeTypes bare(QString(), MimeTypes::defaultThemeName, catalogue());
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("No themes folder beside the program"), std::string::npos) << log;
    // No path with a themes folder may turn up in the log, as it would show that a file was looked
    // for there.
    EXPECT_EQ(log.find("/themes/"), std::string::npos) << log;
    EXPECT_EQ(bare.mimeTypes(), nullptr);
    EXPECT_TRUE(bare.folderIcon().isNull());
}
