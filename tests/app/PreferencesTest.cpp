/*
 * Checks the way of a preference from the file on disk to the typed getters and back. The load and
 * store tests plant a file under a scratch home, let AppDelegate read it in initPreferences, read
 * or set values through Preferences, store them, and then look at the disk with plistutil or stat.
 * The scratch home has to be made before any path is asked for, and initPreferences has to run
 * before values are read or stored. Later tests turn to the file's owner and mode, to packed tint
 * colours, and to files that cannot be loaded, where UserDefaults is used directly.
 */
#include "app/AppDelegate.h"

#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/RecordingProcessIdentity.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/prefs/PreferenceTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/prefs/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace zembo;
using zembo::test::requireTool;
using zembo::test::runTool;
using zembo::test::ScratchHome;

namespace {

// The path is asked for at each call and not kept in a variable, because one test makes a new
// scratch home for every case and the path has to follow it.
QString prefsFile()
{
    return UserDefaults::standardPath();
}

// Writes a preference file through plistutil (binary), from the entries of an XML dict.
bool writeWithPlistutil(const QString &dictEntries)
{
    // The entries go in as they are, so callers pass finished XML elements and escape special
    // characters themselves.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                           dictEntries.toUtf8() + "</dict></plist>\n";
    // QFile creates no folders, so the folder has to be made before the source file is opened in
    // it.
    QDir().mkpath(QFileInfo(prefsFile()).path());
    const QString source = QFileInfo(prefsFile()).path() + QStringLiteral("/source.xml");
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
        return false;
    // Closing flushes the buffered text; plistutil is another process and could otherwise read a
    // short or empty file.
    file.close();
    return runTool(QStringLiteral("plistutil"), {"-i", source, "-o", prefsFile(), "-f", "bin"}) == 0;
}

// The XML text of one value: equal texts mean equal kind and value for the property list,
// whatever number width the value is held in.
QByteArray xmlOf(const PlistValue &value)
{
    return PlistCodec::toXml(value);
}

// The round trip compares both parts, so a number that was stored as a string is told apart from a
// real number by its element.
struct FileEntry
{
    QString element; // "true", "integer", "real", "string", "array", "date", ...
    QString text;    // element text; array: its strings joined by "|"
};

// Reads a plist converted to XML by plistutil: each top-level key's element and text.
QHash<QString, FileEntry> readXmlEntries(const QByteArray &xml)
{
    QHash<QString, FileEntry> entries;
    QXmlStreamReader reader(xml);
    // Counts the open elements: plist is 1 and dict is 2, so the keys and their values start at 3.
    int depth = 0;
    QString key;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            const QString name = reader.name().toString();
            if (depth == 3 && name == QLatin1String("key")) {
                key = reader.readElementText();
                // readElementText has consumed the closing tag as well, so the end branch below
                // does not see it and the depth is lowered by hand.
                --depth;
            } else if (depth == 3 && name == QLatin1String("array")) {
                QStringList items;
                // Ends at the array's own closing tag, which is consumed with it. Two strings a
                // and b give "string:a|string:b".
                while (reader.readNextStartElement())
                    items.append(reader.name().toString() + u':' + reader.readElementText());
                entries.insert(key, {name, items.join(u'|')});
                --depth;
            } else if (depth == 3) {
                // An element without content, such as a boolean, gives an empty text. The key is
                // the last one read, since each key in a dict stands right before its value.
                entries.insert(key, {name, reader.readElementText()});
                --depth;
            }
        } else if (reader.isEndElement()) {
            --depth;
        }
    }
    // atEnd() is also true after a parse error, so without this check a broken document would pass
    // for one with fewer keys.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return entries;
}

} // namespace

// Stored value kind against the default's kind: only the same kind is taken; a boolean is
// not a number; numbers of any width or realness are one kind.
TEST(Preferences, KindRuleOnFilesWrittenByPlistutil)
{
    if (!requireTool(QStringLiteral("plistutil")))
        return;
    struct Case
    {
        const char *key;
        const char *stored;  // XML element stored under the key
        // An invalid value marks a default that depends on the home folder or the clock; it is
        // checked separately below.
        PlistValue expected; // value the preference then holds
    };
    // Where the kinds differ, a row expects the default: the text NO leaves UseTrash true, and a
    // boolean leaves ServerPort at 10000. Where they agree, the stored value arrives unchanged, be
    // it 4.5 for TabulatorWidth or 4286578943 for TintColor, which is 0xFF8000FF and too large for
    // a signed 32-bit number.
    const Case cases[] = {
        {"UseTrash", "<string>NO</string>", PlistValue(true)},
        {"ServerPort", "<true/>", PreferenceTable::makeInteger(10000)},
        {"ShowHiddenFiles", "<integer>1</integer>", PlistValue(false)},
        {"ActiveTab", "<integer>2</integer>", PreferenceTable::makeInteger(2)},
        {"FoldersOnTop", "<false/>", PlistValue(false)},
        {"SortCriteria", "<string>2</string>", PreferenceTable::makeInteger(0)},
        {"SortCriteria", "<integer>7</integer>", PreferenceTable::makeInteger(7)},
        {"TabulatorWidth", "<real>4.5</real>", PlistValue(4.5)},
        {"TintColor", "<integer>4286578943</integer>", PreferenceTable::makeInteger64(0xFF8000FF)},
        {"TextViewerFontSize", "<real>25</real>", PlistValue(25.0)},
        {"HexEditorFontSize", "<integer>14</integer>", PreferenceTable::makeInteger(14)},
        {"ThemeName", "<integer>3</integer>", PlistValue("Leopard")},
        {"ServerPassword", "<string>s3cret</string>", PlistValue("s3cret")},
        {"RestoreURLs", "<string>file:///tmp/</string>", PlistValue()}, // the one-entry default
        {"RestoreURLs", "<array><string>file:///a/</string><string>file:///b/</string></array>",
         PreferenceTable::makeStringArray({"file:///a/", "file:///b/"})},
        {"LastVersionUpdate", "<date>2020-02-03T04:05:06Z</date>",
         PlistValue(QDateTime(QDate(2020, 2, 3), QTime(4, 5, 6), Qt::UTC))},
        {"LastVersionUpdate", "<integer>5</integer>", PlistValue()}, // the load-time default
        {"ServerAuthentication", "<dict/>", PlistValue(false)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        // A home of its own for each case keeps the former case's file out of this load.
        ScratchHome home;
        ASSERT_TRUE(writeWithPlistutil(QStringLiteral("<key>%1</key>%2").arg(c.key, c.stored)));
        AppDelegate delegate;
        const QDateTime before = QDateTime::currentDateTimeUtc();
        delegate.initPreferences();
        // The result of find() is used without a test for absence, so each key in the cases has to
        // be in the table.
        const PreferenceKey key = PreferenceTable::find(QString::fromLatin1(c.key))->key;
        const PlistValue loaded = delegate.preferences().value(key);
        if (c.expected.isValid()) {
            EXPECT_EQ(xmlOf(loaded), xmlOf(c.expected));
        } else if (key == PreferenceKey::RestoreURLs) {
            EXPECT_EQ(delegate.preferences().savedURLs(),
                      QStringList{QUrl::fromLocalFile(StandardFolders::homePath() + u'/').toString()});
        } else {
            // The default date lies about one day, 86400 seconds, before the load; the bounds
            // leave a little room for rounding and for the time between the two clock readings.
            const qint64 back = loaded.toDateTime().secsTo(before);
            EXPECT_GE(back, 86399);
            EXPECT_LE(back, 86402);
        }
    }
}

// No file is planted in the new home, so what the getters answer comes from the table or is worked
// out at load time.
TEST(Preferences, FreshStartHoldsEveryDefault)
{
    ScratchHome home;
    AppDelegate delegate;
    const QDateTime before = QDateTime::currentDateTimeUtc();
    delegate.initPreferences();
    const Preferences &prefs = delegate.preferences();
    EXPECT_EQ(prefs.savedURLs(), QStringList{QUrl::fromLocalFile(home.path() + u'/').toString()});
    EXPECT_EQ(prefs.bluetoothReceivePath(), StandardFolders::documentsPath());
    EXPECT_EQ(prefs.serverUsername(), QStringLiteral("pobra"));
    EXPECT_EQ(prefs.serverPassword(), QStringLiteral("pobra"));
    EXPECT_TRUE(prefs.useTrash());
    EXPECT_EQ(prefs.serverPort(), 10000);
    // One more than the largest 32-bit value, so the default differs from every colour packed into
    // 32 bits; colorFromPackedTint() answers no colour for it.
    EXPECT_EQ(prefs.tintColor(), 0x100000000LL);
    EXPECT_FLOAT_EQ(float(prefs.textViewerFontSize()), 11.0f);
    EXPECT_EQ(prefs.maxImageSizeForThumbnailing(), 1000000);
    const qint64 back = prefs.lastVersionUpdate().secsTo(before);
    EXPECT_GE(back, 86399);
    EXPECT_LE(back, 86402);
    // The loop covers a new constant default without a change here. Values worked out at load
    // time, such as the saved URL and the date, need the checks by name above.
    for (const PreferenceDefinition &def : PreferenceTable::definitions()) {
        if (def.source == PreferenceDefault::Constant) {
            EXPECT_EQ(xmlOf(prefs.value(def.key)), xmlOf(def.constant)) << def.name;
        }
    }

    // Registering the values as defaults writes nothing; storing writes the file, owner only.
    delegate.registerPreferencesForArchival();
    EXPECT_FALSE(QFileInfo::exists(prefsFile()));
    ASSERT_TRUE(delegate.storeApplicationPreferences());
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(prefsFile()).constData(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so equality also shows
    // that none of those is set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Every key set to a value other than its default, stored, read back by plistutil and by
// a fresh load: kinds and values arrive exactly.
TEST(Preferences, RoundTripOfAllKeysCheckedWithPlistutil)
{
    if (!requireTool(QStringLiteral("plistutil")))
        return;
    ScratchHome home;
    // A key that the table does not know. It has to survive loading and storing, which is why one
    // entry more than kPreferenceCount is expected below.
    ASSERT_TRUE(writeWithPlistutil(QStringLiteral("<key>DropboxAppKey</key><string>abc123</string>")));
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    {
        AppDelegate delegate;
        delegate.initPreferences();
        Preferences &p = delegate.preferences();
        p.setOverwriteSavedLocation(false);
        p.setSavedURLs({"file:///srv/", "ftp://user@host:21/pub/"});
        p.setActiveTab(1);
        p.setShowHiddenFiles(true);
        p.setUseTrash(false);
        p.setShowAppNames(true);
        p.setThemeName("Tango");
        p.setSortCriteria(3);
        p.setSortOrder(1);
        p.setFoldersOnTop(false);
        p.setFileGrouping(true);
        p.setTabulatorWidth(4);
        // 14.5 has an exact binary form, as has the 9.5 below, so widening from float to double
        // adds no stray digits.
        p.setTextViewerFontSize(14.5f);
        p.setBookmarkFolderUUID("0A1B-2C3D");
        p.setServerPort(8080);
        p.setServerAuthentication(true);
        p.setServerAuthenticationMode("Basic");
        p.setServerUsername("alice");
        // The password itself goes to the keyring; an older file's value is kept as it was.
        p.setValue(PreferenceKey::ServerPassword, PlistValue(QStringLiteral("p<&>w")));
        p.setSearchStringFormat("Regex");
        // Above 2147483647, so a signed 32-bit step anywhere on the way would turn it negative.
        p.setTintColor(0xB31A1AFF);
        p.setBluetoothReceivePath("/srv/in");
        p.setLastVersionUpdate(when);
        p.setShowSongTitles(true);
        p.setShowThumbnails(true);
        p.setExternalViewers(false);
        p.setMaxImageSizeForThumbnailing(5000000);
        p.setRepeatMode("PlayListRepeat");
        p.setShowAudioOptions(true);
        p.setHexEditorFontSize(9.5f);
        p.setHexEditorHexLineNumbers(true);
        p.setHexEditorHideLineNumbers(true);
        p.setHexEditorOverwriteMode(true);
        ASSERT_TRUE(delegate.storeApplicationPreferences());
    }

    QByteArray xml;
    ASSERT_EQ(runTool(QStringLiteral("plistutil"), {"-i", prefsFile(), "-f", "xml"}, &xml), 0);
    const QHash<QString, FileEntry> entries = readXmlEntries(xml);
    // Written out by hand in the file's own terms and not taken from the getters, so a mistake
    // that loading and storing share would still show. TintColor 0xB31A1AFF, for instance, has to
    // appear as 3004832511.
    const QList<std::pair<QString, FileEntry>> expected = {
        {"OverwriteRestoreLocationOnExit", {"false", ""}},
        {"RestoreURLs", {"array", "string:file:///srv/|string:ftp://user@host:21/pub/"}},
        {"ActiveTab", {"integer", "1"}},
        {"ShowHiddenFiles", {"true", ""}},
        {"UseTrash", {"false", ""}},
        {"ShowAppNames", {"true", ""}},
        {"ThemeName", {"string", "Tango"}},
        {"SortCriteria", {"integer", "3"}},
        {"SortOrder", {"integer", "1"}},
        {"FoldersOnTop", {"false", ""}},
        {"FileGrouping", {"true", ""}},
        {"TabulatorWidth", {"integer", "4"}},
        {"TextViewerFontSize", {"real", "14.5"}},
        {"BookmarkFolderUUID", {"string", "0A1B-2C3D"}},
        {"ServerPort", {"integer", "8080"}},
        {"ServerAuthentication", {"true", ""}},
        {"ServerAuthenticationMode", {"string", "Basic"}},
        {"ServerUsername", {"string", "alice"}},
        {"ServerPassword", {"string", "p<&>w"}},
        {"SearchStringFormat", {"string", "Regex"}},
        {"TintColor", {"integer", "3004832511"}},
        {"BluetoothReceivePath", {"string", "/srv/in"}},
        {"LastVersionUpdate", {"date", "2024-05-06T07:08:09Z"}},
        {"ShowSongTitles", {"true", ""}},
        {"ShowThumbnails", {"true", ""}},
        {"ExternalViewers", {"false", ""}},
        {"MaximumImageSizeForThumbnailing", {"integer", "5000000"}},
        {"RepeatMode", {"string", "PlayListRepeat"}},
        {"ShowAudioOptions", {"true", ""}},
        {"HexEditorFontSize", {"real", "9.5"}},
        {"HexEditorHexLineNumbers", {"true", ""}},
        {"HexEditorHideLineNumbers", {"true", ""}},
        {"HexEditorOverwriteMode", {"true", ""}},
        {"DropboxAppKey", {"string", "abc123"}},
    };
    // Forces a new preference to be added to this list too: 33 preferences and the one unknown key
    // make 34 entries.
    ASSERT_EQ(expected.size(), kPreferenceCount + 1);
    // Together with the loop below, equal counts show that storing adds no key beyond the expected
    // ones.
    EXPECT_EQ(entries.size(), expected.size());
    for (const auto &[key, entry] : expected) {
        // Stops at a missing key, because value() would answer an empty entry and the failures
        // below would mislead.
        ASSERT_TRUE(entries.contains(key)) << key.toStdString();
        EXPECT_EQ(entries.value(key).element, entry.element) << key.toStdString();
        // Compared as numbers, since the same real may be written as 14.5 or as 14.500000.
        if (entry.element == QLatin1String("real")) {
            EXPECT_DOUBLE_EQ(entries.value(key).text.toDouble(), entry.text.toDouble()) << key.toStdString();
        } else {
            EXPECT_EQ(entries.value(key).text, entry.text) << key.toStdString();
        }
    }

    // A fresh load answers exactly what was stored.
    AppDelegate again;
    again.initPreferences();
    const Preferences &p = again.preferences();
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    EXPECT_EQ(p.savedURLs(), (QStringList{"file:///srv/", "ftp://user@host:21/pub/"}));
    // The characters between p and w have a meaning in XML, so the text arrives whole only if it
    // was escaped and restored correctly.
    EXPECT_EQ(p.value(PreferenceKey::ServerPassword).toString(), QStringLiteral("p<&>w"));
    EXPECT_EQ(p.tintColor(), 0xB31A1AFFLL);
    EXPECT_EQ(p.lastVersionUpdate(), when);
    EXPECT_FLOAT_EQ(float(p.hexEditorFontSize()), 9.5f);
    EXPECT_TRUE(p.hexEditorOverwriteMode());
    EXPECT_FALSE(p.overwriteSavedLocation());
}

// The preference file is made owner-only even when it was left readable by everyone, and a
// link planted in its place is not followed.
TEST(Preferences, FixPreferencesKeepsTheFileOwnerOnly)
{
    ScratchHome home;
    QDir().mkpath(QFileInfo(prefsFile()).path());
    const QByteArray path = QFile::encodeName(prefsFile());
    {
        QFile file(prefsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<plist><dict/></plist>");
    }
    // Set explicitly, because the umask may have taken bits away when the file was created.
    ASSERT_EQ(::chmod(path.constData(), 0666), 0);
    RecordingProcessIdentity identity;
    {
        // Has to be in place before fixPreferences() runs, so that its chown and its change of
        // user id are recorded in identity.
        RecordingProcessIdentity::Installer installed(identity);
        EXPECT_TRUE(AppDelegate::fixPreferences());
        // The file is given to the mobile user, and the real user id is the mobile user's.
        EXPECT_TRUE(identity.calls().contains(QStringLiteral("chown %1 501 501").arg(prefsFile())))
            << identity.calls().join(u'\n').toStdString();
        EXPECT_EQ(identity.realUid(), 501u);
        EXPECT_EQ(identity.effectiveUid(), 0u);
        AppDelegate delegate;
        delegate.initPreferences();
        delegate.storeApplicationPreferences();
        // The real user id is back at 0 once loading and storing are done; this check does not
        // tell which of the two resets it.
        EXPECT_EQ(identity.realUid(), 0u);
    }
    struct stat st
    {
    };
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const QString target = home.path() + QStringLiteral("/elsewhere");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // 0644 differs from the 0600 given to the preference file, so a chmod that went through the
    // link would show in the target's mode.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    // The regular file has to go first, because QFile::link() does not replace an existing name.
    ASSERT_TRUE(QFile::remove(prefsFile()));
    ASSERT_TRUE(QFile::link(target, prefsFile()));
    EXPECT_FALSE(AppDelegate::fixPreferences());
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Storing replaces the link by the preference file and leaves the link's target alone.
    AppDelegate delegate;
    delegate.initPreferences();
    ASSERT_TRUE(delegate.storeApplicationPreferences());
    // lstat looks at the name itself; stat would follow a link and report the type and mode of its
    // target.
    ASSERT_EQ(::lstat(path.constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The target was created empty, so any byte written through the link would show here.
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The link was kept aside when the file was loaded; no temporary file is left behind.
    EXPECT_EQ(QDir(QFileInfo(prefsFile()).path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{UserDefaults::fileName(), UserDefaults::fileName() + ".bad"}));
}

TEST(Preferences, PackedTintColour)
{
    struct Case
    {
        qint64 packed;
        std::optional<QColor> colour;
        QColor contrast;
    };
    // The low 32 bits hold red, green, blue and alpha from high to low: 0xB31A1AFF is red B3,
    // green 1A, blue 1A, opaque. 0x100000000 gives no colour, yet 0x200000000, with the same low
    // bits, gives transparent black. Bit 32 alone does not decide, as it is set in the last case
    // too.
    const Case cases[] = {
        {0x100000000LL, std::nullopt, {}},
        {0xB31A1AFFLL, QColor(0xB3, 0x1A, 0x1A, 0xFF), Qt::white},
        {0x200000000LL, QColor(0, 0, 0, 0), Qt::white},
        {0xF2BD0FFFLL, QColor(0xF2, 0xBD, 0x0F, 0xFF), Qt::black},
        {0x1A4D99FFLL, QColor(0x1A, 0x4D, 0x99, 0xFF), Qt::white},
        {0x7FF8000FFLL, QColor(0xFF, 0x80, 0x00, 0xFF), Qt::black}, // upper bits ignored
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::number(c.packed, 16).toStdString());
        const std::optional<QColor> colour = AppDelegate::colorFromPackedTint(c.packed);
        ASSERT_EQ(colour.has_value(), c.colour.has_value());
        // Both sides are known to be empty here, so there is neither a colour nor a contrast to
        // compare.
        if (!colour)
            continue;
        // Compares the 8-bit channels, because QColor's own equality also looks at the colour
        // model and at the 16-bit channels.
        EXPECT_EQ(colour->rgba(), c.colour->rgba());
        EXPECT_EQ(colour->alpha(), c.colour->alpha());
        EXPECT_EQ(AppDelegate::contrastColorFor(*colour), c.contrast);
    }
}

// Whatever sits in the preference file's place and cannot be read as a dictionary is moved
// aside under a free name, never waited on (a FIFO) nor followed (a link); the defaults are
// used and the next store writes a fresh file.
TEST(Preferences, BadPreferenceFileKeptAsideAndDefaultsUsed)
{
    // One home serves all the cases, so the files moved aside pile up and each case has to end
    // under a new name.
    ScratchHome home;
    const QString file = prefsFile();
    QDir().mkpath(QFileInfo(file).path());
    // A valid dictionary, so that the link to it is refused for being a link and not for its
    // content.
    const QByteArray good =
        "<plist version=\"1.0\"><dict><key>ServerPort</key><integer>8081</integer></dict></plist>";
    const QString target = home.path() + "/elsewhere.plist";
    QFile elsewhere(target);
    ASSERT_TRUE(elsewhere.open(QIODevice::WriteOnly));
    elsewhere.write(good);
    elsewhere.close();

    struct Case
    {
        const char *name;
        std::function<bool()> plant;
    };
    const auto write = [&](const QByteArray &bytes) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    const Case cases[] = {
        {"fifo", [&] { return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0; }},
        {"link to a good file", [&] { return QFile::link(target, file); }},
        {"folder", [&] { return QDir().mkdir(file); }},
        {"text", [&] { return write("no property list"); }},
        {"array", [&] { return write("<plist version=\"1.0\"><array/></plist>"); }},
        {"deep",
         [&] {
             // 200000 arrays are opened and none is closed; a reader that recursed for each level
             // could use up its stack before it met the error.
             return write("<plist version=\"1.0\">" + QByteArray("<array>").repeated(200000) + "</plist>");
         }},
    };
    // Numbers the cases from 1 and gives both the expected name and the stored value: case 1 ends
    // in .bad, case 2 in .bad-2, case 3 in .bad-3.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        ASSERT_TRUE(c.plant());
        UserDefaults defaults;
        EXPECT_FALSE(defaults.load());
        EXPECT_TRUE(defaults.persistentDomain().isEmpty());
        const QString aside = file + ".bad" + (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
        EXPECT_EQ(defaults.movedAsidePath(), aside);
        // exists() follows a link and is false for a dangling one, so isSymLink() is needed to
        // show that the name itself is gone.
        EXPECT_FALSE(QFileInfo(file).exists() || QFileInfo(file).isSymLink());
        EXPECT_TRUE(QFileInfo(aside).exists() || QFileInfo(aside).isSymLink());
        defaults.setObjectForKey(PlistValue::integer(n), "ServerPort");
        ASSERT_TRUE(defaults.synchronize());
        // A second object, so that the value comes from the disk and not from the memory of the
        // one that stored it.
        UserDefaults reread;
        ASSERT_TRUE(reread.load());
        EXPECT_EQ(reread.objectForKey("ServerPort").toInt64(), n);
        // The next case plants at the same path, and mkfifo, link and mkdir fail when the name is
        // taken.
        QFile::remove(file);
    }
    // The linked file was not touched.
    QFile check(target);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), good);
}
