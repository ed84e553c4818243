// The document: every form read and written back in its own form (checked by plistutil and
// plistlib), the backup, failed saves that leave the file as it was, links, owner and mode.
#include "viewers/plist/PropertyListDocument.h"

#include "PlistFixtures.h"
#include "support/TestSupport.h"
#include "viewers/plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

PropertyListDocument open(const QString &path)
{
    PropertyListDocument document(path);
    document.adopt(PropertyListDocument::read(path));
    return document;
}

PropertyListDocument::SaveResult save(const PropertyListDocument &document)
{
    QString error;
    const QByteArray bytes = document.serialize(&error);
    EXPECT_FALSE(bytes.isEmpty()) << error.toStdString();
    return PropertyListDocument::write(document.identity(), bytes);
}

} // namespace

// Each form opens, takes a change and is written back: binary stays binary, everything else
// becomes XML; plistlib reads the change, and the backup holds the old bytes.
TEST(PropertyListDocument, FormsWrittenBackInTheirForm)
{
    if (!requireTool("python3"))
        return;
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QString file;
        QByteArray bytes; // empty: made by plistlib (binary fixture) unless the name says 0-byte
        quint32 readForm;
        bool writtenBinary;
    };
    const QString utf16Strings = QStringLiteral("/* Greeting */\n\"hello\" = \"Hallo \u00e9\";\n// end\n");
    const Case cases[] = {
        {"0-byte", "empty.plist", {}, PropertyListDocument::kFormatBinary, true},
        {"binary", "bin.plist", {}, PropertyListDocument::kFormatBinary, true},
        {"xml", "x.plist",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>a</key>\n"
         "\t<string>x  y\n  z</string>\n</dict>\n</plist>\n",
         PropertyListDocument::kFormatXml, false},
        {"openstep", "project.pbxproj",
         "// !$*UTF8*$!\n{ archiveVersion = 1; objects = { A1 = { isa = PBXFile; }; }; }",
         PropertyListDocument::kFormatOpenStep, false},
        {"utf16 strings", "Localizable.strings",
         QByteArray("\xFF\xFE") + QStringEncoder(QStringConverter::Utf16LE)(utf16Strings),
         PropertyListDocument::kFormatOpenStep, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.file);
        if (QByteArray(c.name) == "binary")
            writeFixture(path, "binary");
        else
            writeFile(path, c.bytes);
        const QByteArray old = readFile(path);
        PropertyListDocument document = open(path);
        ASSERT_TRUE(document.isLoaded());
        EXPECT_EQ(document.plistFormat(), c.readForm);
        ASSERT_TRUE(document.insertValue({}, QStringLiteral("added"), PlistValue(true)));
        EXPECT_TRUE(document.changed());
        const PropertyListDocument::SaveResult result = save(document);
        ASSERT_EQ(result.result, SafeFileWriter::Result::Saved) << result.error.toStdString();
        const QByteArray saved = readFile(path);
        EXPECT_EQ(saved.startsWith("bplist00"), c.writtenBinary);
        EXPECT_TRUE(plistlibDump(path).contains("\"added\": \"bool:True\""));
        EXPECT_EQ(readFile(PropertyListDocument::backupPath(path)), old);
        // What we wrote reads back as the same tree.
        EXPECT_EQ(open(path).propertyList(), document.propertyList());
    }
}

// A binary list saved unchanged is byte for byte what plistutil's writer makes of its tree
// (plistutil copies a binary input unchanged, so the tree goes through XML first).
TEST(PropertyListDocument, BinarySavedUnchangedEqualsPlistutil)
{
    if (!requireTool("plistutil") || !requireTool("python3"))
        return;
    QTemporaryDir dir;
    for (const char *kind : {"binary"}) {
        SCOPED_TRACE(kind);
        const QString path = dir.filePath(QStringLiteral("%1.plist").arg(kind));
        const QString xml = dir.filePath(QStringLiteral("%1.xml").arg(kind));
        writeFixture(path, kind);
        ASSERT_EQ(runTool("plistutil", {"-i", path, "-o", xml, "-f", "xml"}), 0);
        QByteArray expected;
        ASSERT_EQ(runTool("plistutil", {"-i", xml, "-o", "-", "-f", "bin"}, &expected), 0);
        PropertyListDocument document = open(path);
        ASSERT_TRUE(document.isLoaded());
        EXPECT_EQ(save(document).result, SafeFileWriter::Result::Saved);
        EXPECT_EQ(readFile(path), expected);
    }
    // UIDs of a keyed archive survive a save (through XML plistutil would make them dictionaries).
    const QString archive = dir.filePath("archive.plist");
    writeFixture(archive, "archive");
    const QByteArray before = plistlibDump(archive);
    PropertyListDocument document = open(archive);
    ASSERT_TRUE(document.insertValue({}, QStringLiteral("x"), PlistValue(1.5)));
    EXPECT_EQ(save(document).result, SafeFileWriter::Result::Saved);
    const QByteArray after = plistlibDump(archive);
    EXPECT_TRUE(after.contains("\"root\": \"uid:1\"")) << after.toStdString();
    EXPECT_EQ(QByteArray(after).replace(", \"x\": \"real:1.5\"", ""), before);
}

// A failed save leaves the file as it was and says why: a folder planted where the backup
// goes is never replaced.
TEST(PropertyListDocument, FolderAtBackupNameFailsSaveFileKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.plist");
    writeFile(path, "{ a = b; }");
    ASSERT_TRUE(QDir().mkdir(PropertyListDocument::backupPath(path)));
    PropertyListDocument document = open(path);
    ASSERT_TRUE(document.replaceValue({}, QStringLiteral("a"), PlistValue("c")));
    const PropertyListDocument::SaveResult result = save(document);
    EXPECT_EQ(result.result, SafeFileWriter::Result::Failed);
    EXPECT_TRUE(result.error.contains(PropertyListDocument::backupPath(path))) << result.error.toStdString();
    EXPECT_EQ(readFile(path), QByteArray("{ a = b; }"));
    EXPECT_TRUE(QFileInfo(PropertyListDocument::backupPath(path)).isDir());
}

// Saves that fail at the file system leave the file byte for byte as it was, say why, and keep
// the change in the document for another try: a read-only file system, and a full one (1 MiB
// of tmpfs) that the new bytes do not fit. Mounting needs root, as the program's own saving.
TEST(PropertyListDocument, FailedSavesLeaveTheFileAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    struct Mount
    {
        QByteArray where;
        ~Mount() { ::umount2(where.constData(), MNT_DETACH); }
    };
    const QByteArray old =
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>a</key><string>b</string>"
        "</dict></plist>\n";
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "full");
        QTemporaryDir dir;
        Mount mount{QFile::encodeName(dir.path())};
        ASSERT_EQ(::mount("tmpfs", mount.where.constData(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
        const QString path = dir.filePath("p.plist");
        writeFile(path, old);
        PropertyListDocument document = open(path);
        ASSERT_TRUE(document.isLoaded());
        // Larger than the file system when full; a few bytes when read-only.
        ASSERT_TRUE(document.replaceValue({}, QStringLiteral("a"),
                                          PlistValue(QByteArray(readOnly ? 16 : 2 * 1024 * 1024, 'x'))));
        if (readOnly) {
            ASSERT_EQ(::mount(nullptr, mount.where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                << strerror(errno);
        }
        const PropertyListDocument::SaveResult result = save(document);
        EXPECT_EQ(result.result, SafeFileWriter::Result::Failed);
        EXPECT_TRUE(result.error.contains(path)) << result.error.toStdString();
        EXPECT_EQ(readFile(path), old);
        EXPECT_TRUE(document.changed());
        EXPECT_EQ(document.valueAtPath({QStringLiteral("a")})->toData().size(),
                  readOnly ? 16 : 2 * 1024 * 1024);
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("p.plist%"));
        EXPECT_EQ(names, QStringList{"p.plist"});
    }
}

// A list opened through a link is saved into the link's target; the link stays, owner,
// group and mode of the target are kept.
TEST(PropertyListDocument, SavedThroughLinkKeepsLinkOwnerAndMode)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("real.plist");
    const QString link = dir.filePath("link.plist");
    writeFile(target, "{ a = b; }");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 1234, 4321), 0);
    }
    ASSERT_TRUE(QFile::link(target, link));
    PropertyListDocument document = open(link);
    ASSERT_TRUE(document.replaceValue({}, QStringLiteral("a"), PlistValue("c")));
    ASSERT_EQ(save(document).result, SafeFileWriter::Result::Saved);
    EXPECT_EQ(QFile::symLinkTarget(link), target);
    const struct stat st = lstatOf(target);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    EXPECT_TRUE(readFile(target).startsWith("<?xml"));
    EXPECT_EQ(readFile(PropertyListDocument::backupPath(target)), QByteArray("{ a = b; }"));
}

// Strings holding NUL would be cut on writing: the save is refused naming the key path.
TEST(PropertyListDocument, NulInStringRefusedWithPath)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("n.plist");
    writeFile(path, "{ outer = { list = ( a, b ); }; }");
    PropertyListDocument document = open(path);
    ASSERT_TRUE(document.replaceValue({QStringLiteral("outer"), QStringLiteral("list")}, 1,
                                      PlistValue(QString::fromUtf16(u"x\0y", 3))));
    QString error;
    EXPECT_TRUE(document.serialize(&error).isEmpty());
    EXPECT_TRUE(error.contains("/outer/list/1")) << error.toStdString();
}

// A binary list with NUL inside its strings opens and is saved with every NUL where it was,
// as plistlib reads it (a binary list stays binary: the XML form, which cannot carry NUL, is
// never involved); saved again unchanged, the file is the same byte for byte.
TEST(PropertyListDocument, BinaryWithNulOpensAndSavesExactly)
{
    if (!requireTool("python3") || !requireTool("cmp"))
        return;
    QTemporaryDir dir;
    const QString path = dir.filePath("nul.plist");
    const QString tree = QStringLiteral("{'k\\0ey': 'x\\0y', 'list': ['a\\0', '\\u00e9\\0\\u00e9']}");
    runPlistlib(QStringLiteral("open(sys.argv[1], 'wb').write(plistlib.dumps(%1, fmt=plistlib.FMT_BINARY))")
                    .arg(tree),
                {path});
    const auto savedAndReopened = [&] {
        PropertyListDocument document = open(path);
        EXPECT_TRUE(document.isLoaded());
        EXPECT_EQ(document.plistFormat(), PropertyListDocument::kFormatBinary);
        EXPECT_EQ(save(document).result, SafeFileWriter::Result::Saved);
        return document;
    };
    PropertyListDocument document = savedAndReopened();
    EXPECT_EQ(
        runPlistlib(QStringLiteral("print(plistlib.load(open(sys.argv[1], 'rb')) == %1)").arg(tree), {path})
            .trimmed(),
        "True");
    ASSERT_TRUE(QFile::copy(path, dir.filePath("first.plist")));
    savedAndReopened();
    EXPECT_EQ(runTool("cmp", {dir.filePath("first.plist"), path}), 0);

    document = open(path);
    ASSERT_TRUE(
        document.insertValue({}, QStringLiteral("added"), PlistValue(QString::fromUtf16(u"n\0l", 3))));
    ASSERT_EQ(save(document).result, SafeFileWriter::Result::Saved);
    EXPECT_EQ(
        runPlistlib(QStringLiteral("t = %1\nt['added'] = 'n\\0l'\nprint(plistlib.load(open(sys.argv[1], "
                                   "'rb')) == t)")
                        .arg(tree),
                    {path})
            .trimmed(),
        "True");
}

// A strings file with a byte that is no UTF-8 opens read-only with a message naming it: no
// change is taken and nothing is written, so the byte stays.
TEST(PropertyListDocument, StringsFileWithInvalidUtf8IsReadOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Localizable.strings");
    const QByteArray bytes = "/* menu */\n\"caf\xe9\" = \"Caf\xc3\xa9\";\n\"ok\" = \"fine\";\n";
    writeFile(path, bytes);
    const PropertyListDocument::ReadResult read = PropertyListDocument::read(path);
    ASSERT_TRUE(read.loaded);
    EXPECT_TRUE(read.readOnly);
    EXPECT_EQ(read.alert, path + QStringLiteral(" holds bytes that are not valid text in its encoding. It is "
                                                "opened read-only, so that none of them is lost."));
    PropertyListDocument document(path);
    document.adopt(read);
    EXPECT_TRUE(document.isReadOnly());
    EXPECT_EQ(document.propertyList().toDictionary().value(QStringLiteral("ok")).toString(), "fine");
    EXPECT_FALSE(document.insertValue({}, QStringLiteral("added"), PlistValue(true)));
    EXPECT_FALSE(document.replaceValue({}, QStringLiteral("ok"), PlistValue(QStringLiteral("x"))));
    EXPECT_FALSE(document.removeValue({}, QStringLiteral("ok")));
    EXPECT_FALSE(document.changed());
    QString error;
    EXPECT_TRUE(document.serialize(&error).isEmpty());
    EXPECT_EQ(error, read.alert);
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_FALSE(QFileInfo::exists(PropertyListDocument::backupPath(path)));

    // The same text in valid UTF-8 is editable.
    writeFile(path, QByteArray(bytes).replace("caf\xe9", "caf\xc3\xa9"));
    EXPECT_FALSE(PropertyListDocument::read(path).readOnly);
}

// Unreadable or hostile files are refused with the alert, never a crash.
TEST(PropertyListDocument, InvalidFilesAlert)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.plist");
    writeFile(path, "{ a = b; } junk");
    const PropertyListDocument::ReadResult result = PropertyListDocument::read(path);
    EXPECT_FALSE(result.loaded);
    EXPECT_EQ(result.alert, QStringLiteral("Property list %1 invalid: Junk after plist at line 1").arg(path));
    writeFile(path, QByteArray("(").repeated(100000));
    EXPECT_FALSE(PropertyListDocument::read(path).loaded);
    const PropertyListDocument::ReadResult missing = PropertyListDocument::read(dir.filePath("none.plist"));
    EXPECT_FALSE(missing.loaded);
    EXPECT_TRUE(missing.alert.isEmpty());
}

// Containers are named by the array's key and the dictionary's naming member, by path.
TEST(PropertyList, NamesContainersByPath)
{
    PlistDictionary withName{{"CFBundleURLName", PlistValue("eu.example")}};
    PlistDictionary without{{"Other", PlistValue("x")}};
    PlistDictionary root{{"CFBundleURLTypes", PlistValue(PlistArray{PlistValue(withName), PlistValue(without),
                                                                    PlistValue(PlistArray{})})}};
    const PlistValue list(root);
    struct Case
    {
        QVariantList path;
        std::optional<QString> name;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"CFBundleURLTypes"}, "CFBundleURLTypes"},
        {{"CFBundleURLTypes", 0}, "Dictionary (eu.example)"},
        {{"CFBundleURLTypes", 1}, "Dictionary"},
        {{"CFBundleURLTypes", 2}, "Array"},
        {{"CFBundleURLTypes", 3}, std::nullopt},
        {{"missing"}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PropertyList::nameOfItemInListWithName(c.path, list, "Root"), c.name);
    EXPECT_EQ(PropertyList::pathText({"a", 3}), QStringLiteral("/a/3"));
}
