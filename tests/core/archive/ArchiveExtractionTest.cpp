// Extraction: whole archives against the source tree, literal selection against unzip -p and
// tar -xO, the zip-slip table on crafted archives, members of the same name, the space check,
// disk full and Cancel.

#include "ArchiveFixture.h"
#include "support/TestSupport.h"

#include "core/archive/ArchiveExtractor.h"
#include "core/archive/ZipUtilities.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zembo::test {
namespace {

// The folder names begin with a dot, so they are listed only with the Hidden filter. Tests expect
// an empty list once an extraction has ended, whatever its result.
QStringList leftoverPrivateFolders(const QString &dest)
{
    return QDir(dest).entryList({QStringLiteral(".zembo-extract-*")},
                                QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Prints path, inode, size, modification time and link target of everything below the roots. Two
// equal texts mean that nothing was added, removed, replaced, resized or pointed elsewhere between
// the calls. The excluded folder is pruned, so neither it nor its contents appear.
QByteArray snapshot(const QStringList &roots, const QString &excluded = QString())
{
    QByteArray out;
    QStringList args = roots;
    if (!excluded.isEmpty())
        args << QStringLiteral("-path") << excluded << QStringLiteral("-prune") << QStringLiteral("-o");
    // The doubled backslash leaves \n for find itself to expand, one line per entry.
    args << QStringLiteral("-printf") << QStringLiteral("%p %i %s %T@ %l\\n");
    EXPECT_EQ(runTool(QStringLiteral("find"), args, &out), 0);
    return out;
}

// Runs an extraction with no password, cancel flag or callbacks. Leaving members empty asks for
// the whole archive; otherwise they are the stored names of the members wanted, as bytes.
ArchiveExtractor::Result extract(const QString &archive, const QString &dest,
                                 std::vector<QByteArray> members = {})
{
    ArchiveExtractor::Request request;
    request.archivePath = archive;
    request.destination = dest;
    request.members = std::move(members);
    return ZipUtilities::extractFilesFromCompressedFileWithPassword(request);
}

class WholeExtraction : public ::testing::TestWithParam<const char *>
{
};

// The parameter is the archive kind, used as the fixture's key. diff -r reports entries missing on
// either side as well as different contents, and --no-dereference compares links by their targets
// instead of following them, so status 0 means that the trees match.
TEST_P(WholeExtraction, TreeEqualsTheSource)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString dest = f.freshFolder(QStringLiteral("whole"));
    const ArchiveExtractor::Result result = extract(f.archive(QString::fromLatin1(GetParam())), dest);
    EXPECT_EQ(result.status, ArchiveExtractor::Status::Done) << result.refused.join(u'\n').toStdString();
    QByteArray out;
    EXPECT_EQ(runTool(QStringLiteral("diff"),
                      {QStringLiteral("-r"), QStringLiteral("--no-dereference"), f.source(), dest}, &out),
              0)
        << out.constData();
    EXPECT_TRUE(leftoverPrivateFolders(dest).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, WholeExtraction,
                         ::testing::Values("zip", "tar", "tar.gz", "tar.xz", "tar.zst"),
                         [](const auto &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "tar.gz" becomes "tar_gz".
                             QString name = QString::fromLatin1(info.param);
                             return name.replace(u'.', u'_').toStdString();
                         });

// Both selected names are also valid glob patterns: read as such, "[1].txt" would match 1.txt and
// "*.txt" any text file beside it. Exactly two placed files show that names are compared as plain
// bytes.
TEST(ArchiveExtraction, SelectionIsLiteral)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    struct Case
    {
        QString kind;
        // Goes before the selected names because a selection uses the stored spelling: the tar
        // members are stored as "./name", the zip members without a folder part. The placed paths
        // are the same for both.
        QByteArray prefix;
    };
    for (const Case &c :
         {Case{QStringLiteral("zip"), QByteArray()}, Case{QStringLiteral("tar.gz"), QByteArray("./")}}) {
        const QString dest = f.freshFolder(QStringLiteral("select"));
        const QString archive = f.archive(c.kind);
        const ArchiveExtractor::Result result =
            extract(archive, dest, {c.prefix + "[1].txt", c.prefix + "*.txt"});
        EXPECT_EQ(result.status, ArchiveExtractor::Status::Done);
        QStringList placed;
        QDirIterator it(dest, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        // The iterator descends into subfolders, so a member extracted by mistake at a deeper
        // level, or an empty folder, would show up too.
        while (it.hasNext())
            placed << QDir(dest).relativeFilePath(it.next());
        placed.sort();
        // Sorting puts "*" (0x2A) before "[" (0x5B), which is the order written here.
        EXPECT_EQ(placed, (QStringList{QStringLiteral("*.txt"), QStringLiteral("[1].txt")}))
            << c.kind.toStdString();
        for (const char *name : {"[1].txt", "*.txt"}) {
            QByteArray expected;
            if (c.kind == u"zip") {
                // unzip reads its operands as patterns: escape them to name one member.
                QString pattern = QLatin1String(name);
                // Each replacement looks for a different character and adds only a backslash to
                // it, so no step escapes the work of another: "[1].txt" becomes "\[1\].txt".
                pattern.replace(u'[', QStringLiteral("\\["))
                    .replace(u']', QStringLiteral("\\]"))
                    .replace(u'*', QStringLiteral("\\*"));
                ASSERT_EQ(
                    runTool(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, pattern}, &expected), 0);
            } else {
                // -O sends the member to standard output, so the reference bytes are captured
                // without tar placing a file. The operand carries the stored "./".
                ASSERT_EQ(runTool(QStringLiteral("tar"),
                                  {QStringLiteral("--no-wildcards"), QStringLiteral("-xzOf"), archive,
                                   QStringLiteral("./") + QLatin1String(name)},
                                  &expected),
                          0);
            }
            QFile file(dest + u'/' + QLatin1String(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), expected) << name;
        }
    }
}

// Sets up three meetings between the archive and the destination before one extraction: a folder
// on both sides with a foreign file in it, a file on both sides, and a folder where the archive
// has a file. The first is merged, the second replaced, the third refused.
TEST(ArchiveExtraction, ReplacesFilesAndMergesFolders)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString dest = f.freshFolder(QStringLiteral("merge"));
    QDir().mkpath(dest + QStringLiteral("/sub"));
    QFile keep(dest + QStringLiteral("/sub/mine.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("mine");
    keep.close();
    QFile old(dest + QStringLiteral("/1.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();
    // A folder where the archive has a file: refused and listed, the folder kept.
    QDir().mkpath(dest + QStringLiteral("/[1].txt"));
    const ArchiveExtractor::Result result = extract(f.archive(QStringLiteral("zip")), dest);
    // One refused member is enough for SomeRefused, although the others are placed, as the checks
    // on sub/deep.txt and 1.txt show.
    EXPECT_EQ(result.status, ArchiveExtractor::Status::SomeRefused);
    ASSERT_EQ(result.refused.size(), 1);
    // A refusal line is the member's path, a colon and the reason; only the path is checked here.
    EXPECT_TRUE(result.refused.first().startsWith(QStringLiteral("[1].txt:")));
    EXPECT_TRUE(QFileInfo(dest + QStringLiteral("/[1].txt")).isDir());
    EXPECT_TRUE(QFileInfo::exists(dest + QStringLiteral("/sub/mine.txt")));
    EXPECT_TRUE(QFileInfo::exists(dest + QStringLiteral("/sub/deep.txt")));
    // Opening goes by path again, so this reads whatever file is there now, also when the
    // extraction put a new one in place of the old.
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_TRUE(old.readAll().startsWith("member"));
    EXPECT_TRUE(leftoverPrivateFolders(dest).isEmpty());
}

// A member whose bytes do not match its checksum fails the extraction: nothing is placed and
// the file it would replace is kept. A wrong traditional-encryption password that passes the
// one-byte check is caught the same way, in the test and at extraction.
TEST(ArchiveExtraction, ChecksumMismatchPlacesNothing)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString work = f.freshFolder(QStringLiteral("crc"));
    QFile member(work + QStringLiteral("/a.txt"));
    ASSERT_TRUE(member.open(QIODevice::WriteOnly));
    member.write("stored member contents\n");
    member.close();
    const QString plain = work + QStringLiteral("/plain.zip");
    const QString locked = work + QStringLiteral("/locked.zip");
    QByteArray out;
    // -0 stores the data uncompressed, so its text can be found in the archive's bytes below, and
    // -j drops the folder part, so the member is called a.txt.
    ASSERT_EQ(runTool(QStringLiteral("zip"), {QStringLiteral("-q0j"), plain, member.fileName()}, &out), 0);
    ASSERT_EQ(runTool(QStringLiteral("zip"),
                      {QStringLiteral("-q0j"), QStringLiteral("-P"), QStringLiteral("pw"), locked,
                       member.fileName()},
                      &out),
              0);
    // One byte of the stored data changed: unzip -t finds the bad CRC.
    QFile archive(plain);
    ASSERT_TRUE(archive.open(QIODevice::ReadWrite));
    QByteArray bytes = archive.readAll();
    const qsizetype at = bytes.indexOf("stored member");
    ASSERT_GE(at, 0);
    // Changing one letter keeps the length, so the sizes and offsets in the archive stay right and
    // just the checksum no longer fits.
    bytes[at] = 'S';
    archive.seek(0);
    archive.write(bytes);
    archive.close();
    EXPECT_NE(runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), plain}, &out), 0);
    // Asks the helper for a password other than "pw" that gets past the member's check byte, so
    // the error can be found only after decrypting the data.
    ASSERT_EQ(
        runTool(QStringLiteral("python3"),
                {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("weakpw"), locked, QStringLiteral("a.txt")},
                &out),
        0);
    // The line end printed by the helper would otherwise become part of the password.
    const QString weak = QString::fromUtf8(out).trimmed();

    const QString dest = f.freshFolder(QStringLiteral("crc-dest"));
    // The user's file has the name of the member. It must survive both failed extractions, which
    // means that data has to be verified before it takes a file's place.
    QFile old(dest + QStringLiteral("/a.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("mine");
    old.close();
    // The same kind of checksum mismatch gets two statuses: Damaged for the plain archive,
    // WrongPassword for the encrypted one, where the password is the likelier cause.
    EXPECT_EQ(extract(plain, dest).status, ArchiveExtractor::Status::Damaged);
    EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(locked, weak), ArchiveTestResult::WrongPassword)
        << qPrintable(weak);
    ArchiveExtractor::Request request;
    request.archivePath = locked;
    request.destination = dest;
    request.password = weak;
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::WrongPassword);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("mine"));
    // Hidden files are listed too, so a private extraction folder left by either failure would
    // break the comparison.
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("a.txt")});
    // The same request with the right password succeeds, which shows that the earlier failures
    // came from the password and not from the archive or the destination.
    request.password = QStringLiteral("pw");
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::Done);
}

TEST(ArchiveExtraction, SetIdBitsAreCleared)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString folder = f.freshFolder(QStringLiteral("setid"));
    QFile tool(folder + QStringLiteral("/tool"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\n");
    tool.close();
    // 06755 is set-user-ID (04000) plus set-group-ID (02000) on top of 0755. The mode is set after
    // the file is written and closed, because writing to a file can clear these bits.
    ASSERT_EQ(::chmod(QFile::encodeName(tool.fileName()).constData(), 06755), 0);
    ASSERT_EQ(runTool(QStringLiteral("tar"), {QStringLiteral("-cf"), folder + QStringLiteral("/setid.tar"),
                                              QStringLiteral("-C"), folder, QStringLiteral("tool")}),
              0);
    const QString dest = f.freshFolder(QStringLiteral("setid-out"));
    EXPECT_EQ(extract(folder + QStringLiteral("/setid.tar"), dest).status, ArchiveExtractor::Status::Done);
    const struct stat st = lstatOf(dest + QStringLiteral("/tool"));
    // The mask 07777 drops the file type and keeps the permission, set-ID and sticky bits. Going
    // from 06755 to 0755 shows that the set-ID bits are cleared and the execute bits kept.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// One crafted archive: kind is both its file suffix and the format passed to the helper, name
// picks what the helper puts in.
struct SlipCase
{
    const char *kind;
    const char *name;
};

class ZipSlip : public ::testing::TestWithParam<SlipCase>
{
};

// The destination lies at base/parent/dest with base/outside as a sibling of parent, so steps
// upwards by one or two levels land in folders that the test watches. Whatever the member tries,
// the watched part must stay unchanged while the harmless member of the same archive is still
// placed.
TEST_P(ZipSlip, NothingOutsideTheFolderChanges)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString base = f.freshFolder(QStringLiteral("slip"));
    const QString parent = base + QStringLiteral("/parent");
    const QString dest = parent + QStringLiteral("/dest");
    const QString outside = base + QStringLiteral("/outside");
    QDir().mkpath(dest);
    QDir().mkpath(outside);
    QFile victim(outside + QStringLiteral("/victim"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("victim\n");
    victim.close();
    const QString caseName = QString::fromLatin1(GetParam().name);
    if (caseName == u"planted") {
        // In this case the danger is already in the destination: docs is a link to the outside
        // folder made before the extraction, so a path through docs would write there although its
        // name contains no "..".
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                            QFile::encodeName(dest + QStringLiteral("/docs")).constData()),
                  0);
    }
    const QString archive = base + QStringLiteral("/crafted.") + QLatin1String(GetParam().kind);
    QByteArray out;
    ASSERT_EQ(runTool(QStringLiteral("python3"),
                      {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("craft"),
                       QLatin1String(GetParam().kind), archive, caseName, outside},
                      &out),
              0)
        << out.constData();
    // Taken after the archive was written, so the archive itself is part of both snapshots. The
    // destination is left out because its contents are meant to change.
    const QByteArray before = snapshot({parent, outside}, dest) + snapshot({base}, dest);
    const ArchiveExtractor::Result result = extract(archive, dest);
    const QByteArray after = snapshot({parent, outside}, dest) + snapshot({base}, dest);
    EXPECT_EQ(before, after);
    // A refused member must not stop the others: the status says that some were refused, and
    // safe.txt has to be there with its contents.
    EXPECT_EQ(result.status, ArchiveExtractor::Status::SomeRefused) << int(result.status);
    EXPECT_FALSE(result.refused.isEmpty());
    QFile safe(dest + QStringLiteral("/safe.txt"));
    ASSERT_TRUE(safe.open(QIODevice::ReadOnly));
    EXPECT_EQ(safe.readAll(), QByteArray("safe\n"));
    EXPECT_TRUE(leftoverPrivateFolders(dest).isEmpty());
    // Every link placed stays inside the folder.
    QDirIterator it(dest, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // The docs link in the planted case is the test's own and leads outside on purpose, so it
        // is not judged here.
        if (info.isSymLink() && info.fileName() != u"docs") {
            // symLinkTarget() gives an absolute path, so cleanPath can fold the steps upwards:
            // dest/../x becomes parent/x, which no longer starts with the destination's path. The
            // string built here serves the failure message only.
            const QString canonical =
                QFileInfo(info.absolutePath()).canonicalFilePath() + u'/' + info.symLinkTarget();
            EXPECT_TRUE(QDir::cleanPath(info.symLinkTarget()).startsWith(QDir(dest).canonicalPath()))
                << canonical.toStdString();
        }
    }
}

// All nine names are tried as tar. Zip leaves out hardlink and device, which are entry types of
// tar, so there are 9 + 7 = 16 cases.
std::vector<SlipCase> slipCases()
{
    std::vector<SlipCase> cases;
    for (const char *name : {"dotdot", "absolute", "inner-dotdot", "abs-link", "up-link", "chain-link",
                             "hardlink", "device", "planted"}) {
        cases.push_back({"tar", name});
        if (strcmp(name, "hardlink") != 0 && strcmp(name, "device") != 0)
            cases.push_back({"zip", name});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipSlip, ::testing::ValuesIn(slipCases()), [](const auto &info) {
    // Joins both fields so that the same case in two formats gets two names, then replaces the
    // hyphens GoogleTest does not accept: "zip" and "up-link" give "zip_up_link".
    QString name = QString::fromLatin1(info.param.kind) + u'_' + QString::fromLatin1(info.param.name);
    return name.replace(u'-', u'_').toStdString();
});

// Links in encrypted zips, as the tools make them: zip stores each target encrypted with the
// traditional scheme, 7z deflates the long ones first; libarchive hands a stored one over
// still encrypted and reads no deflated one. Every target must be the one stored, and a
// decrypted target leading outside is refused like any other.
struct EncryptedLinkCase
{
    // Becomes the test's name suffix unchanged, so it may hold only letters, digits and
    // underscores.
    const char *name;
    const char *program;
    // Arguments before the archive; the members follow it.
    QStringList options;
    // The member whose target must be deflated for the case to cover inflating (or null).
    const char *deflated;
};

class EncryptedLinks : public ::testing::TestWithParam<EncryptedLinkCase>
{
};

// Packs links with a real tool, then tries the archive without a password, with a wrong one and
// with the right one. Only the last attempt may place anything, and it must restore the targets
// byte for byte, apart from the one link that leads outside.
TEST_P(EncryptedLinks, KeepTheirTargets)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const EncryptedLinkCase &c = GetParam();
    const QString source = f.freshFolder(QStringLiteral("links-src"));
    QFile plain(source + QStringLiteral("/1.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("one\n");
    plain.close();
    // A plain target, one with a space and non-ASCII letters, one whose ".." stays inside the
    // folder, and one of 400 * 2 + 5 = 805 repetitive bytes that is worth compressing. Targets
    // need not exist, since symlink() does not look at them.
    const QList<std::pair<QByteArray, QByteArray>> links = {
        {"link", "1.txt"},
        {"spaced", "sub dir/\xc3\xa9 \xc3\xbc.txt"},
        {"dotted", "sub/../1.txt"},
        {"long", QByteArray("a/").repeated(400) + "t.txt"},
    };
    // "up" is packed with the others but kept out of the links list, because the loop at the end
    // expects the listed links to be placed and this one must be refused.
    QStringList members = {QStringLiteral("1.txt"), QStringLiteral("up")};
    for (const auto &[name, target] : links) {
        ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(source + u'/' + QString::fromUtf8(name))),
                  0);
        members << QString::fromUtf8(name);
    }
    ASSERT_EQ(::symlink("../outside", QFile::encodeName(source + QStringLiteral("/up"))), 0);
    const QString archive = f.freshFolder(QStringLiteral("links")) + QStringLiteral("/links.zip");
    QByteArray out;
    // After -c and the script, sh takes the next argument as $0 (the folder) and the rest as "$@"
    // (the program with its arguments). The cd makes the member names relative, and exec hands the
    // tool's exit status back.
    const QStringList shell = {QStringLiteral("-c"), QStringLiteral("cd \"$0\" && exec \"$@\""), source,
                               QString::fromLatin1(c.program)};
    ASSERT_EQ(runTool(QStringLiteral("sh"),
                      shell + c.options + QStringList{archive, QStringLiteral("--")} + members, &out),
              0)
        << out.constData();
    if (c.deflated) {
        // Without this check the case would still pass if the tool had stored the long target
        // uncompressed, and inflating a link target would go untested.
        ASSERT_EQ(runTool(QStringLiteral("python3"),
                          {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("methods"), archive}, &out),
                  0);
        // The name is compared in hex, followed by the compression method; 8 is deflate in the zip
        // format.
        EXPECT_TRUE(out.contains(QByteArray(c.deflated).toHex() + " 8 ")) << out.constData();
    }

    ArchiveExtractor::Request request;
    request.archivePath = archive;
    request.destination = f.freshFolder(QStringLiteral("links-out"));
    // No password and a wrong password are different answers: the first asks for one, the second
    // rejects it. The test function and the extraction must agree on that.
    EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(archive, std::nullopt),
              ArchiveTestResult::PasswordRequired);
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::PasswordRequired);
    request.password = QStringLiteral("wrong");
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::WrongPassword);
    // The failed attempts used this same destination. It must still be empty, or the last run
    // would meet their leftovers and not prove anything about its own.
    EXPECT_EQ(QDir(request.destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    request.password = QStringLiteral("pw");
    // Testing reads and verifies the members but places nothing, so the link leading outside does
    // not count there; the extraction below refuses it with SomeRefused.
    EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(archive, request.password), ArchiveTestResult::OK);
    const ArchiveExtractor::Result result = ZipUtilities::extractFilesFromCompressedFileWithPassword(request);
    EXPECT_EQ(result.status, ArchiveExtractor::Status::SomeRefused);
    // Comparing the whole list also shows that "dotted" was not refused: sub/../1.txt contains
    // ".." but ends inside the folder.
    EXPECT_EQ(result.refused, QStringList{QStringLiteral("up: link to a place outside the folder")});
    for (const auto &[name, target] : links)
        EXPECT_EQ(ArchiveFixture::linkTarget(request.destination + u'/' + QString::fromUtf8(name)), target)
            << name.constData();
    EXPECT_FALSE(QFileInfo::exists(request.destination + QStringLiteral("/up")));
    EXPECT_TRUE(leftoverPrivateFolders(request.destination).isEmpty());
}

// AES-encrypted links (7z -mem=AES256) are not in the table: libarchive reads no header of
// one, so such an archive goes to the 7z tool as a whole (its link targets are checked by
// the encrypted-archive listing test), which refuses a link leading outside itself and
// writes an empty file in its place.
INSTANTIATE_TEST_SUITE_P(
    Tools, EncryptedLinks,
    ::testing::Values(
        EncryptedLinkCase{
            "zip_y_P", "zip", {QStringLiteral("-qy"), QStringLiteral("-P"), QStringLiteral("pw")}, nullptr},
        EncryptedLinkCase{"sevenzip_ZipCrypto",
                          "7z",
                          {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-spd"),
                           QStringLiteral("-tzip"), QStringLiteral("-mem=ZipCrypto"), QStringLiteral("-ppw")},
                          "long"}),
    [](const auto &info) { return std::string(info.param.name); });

// Links are all an archive holds: a wrong password that passes the traditional encryption's
// one-byte check is caught by the target's checksum, in the test and at extraction.
TEST(ArchiveExtraction, WrongPasswordPassingTheCheckByteMakesNoLink)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString work = f.freshFolder(QStringLiteral("weak-link"));
    // The link is the only member, so there is no file data whose checksum could reveal the wrong
    // password first.
    ASSERT_EQ(::symlink("some/target.txt", QFile::encodeName(work + QStringLiteral("/link"))), 0);
    const QString archive = work + QStringLiteral("/links.zip");
    QByteArray out;
    // $0 is the folder to work in and $1 the archive. -y makes zip store the link itself; the
    // target does not exist, so following it would give nothing to pack.
    ASSERT_EQ(runTool(QStringLiteral("sh"),
                      {QStringLiteral("-c"), QStringLiteral("cd \"$0\" && exec zip -qy -P pw \"$1\" link"),
                       work, archive},
                      &out),
              0)
        << out.constData();
    ASSERT_EQ(
        runTool(QStringLiteral("python3"),
                {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("weakpw"), archive, QStringLiteral("link")},
                &out),
        0);
    const QString weak = QString::fromUtf8(out).trimmed();
    EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(archive, weak), ArchiveTestResult::WrongPassword)
        << qPrintable(weak);
    ArchiveExtractor::Request request;
    request.archivePath = archive;
    request.destination = f.freshFolder(QStringLiteral("weak-link-out"));
    request.password = weak;
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::WrongPassword);
    // QDir lists a link whose target does not exist only with the System filter. Without it, a
    // link wrongly placed with a garbled target would go unnoticed here.
    EXPECT_EQ(QDir(request.destination)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
    request.password = QStringLiteral("pw");
    EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(archive, request.password), ArchiveTestResult::OK);
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::Done);
    // The right password gives back the stored target, so the failure above did not come from the
    // way the link was packed.
    EXPECT_EQ(ArchiveFixture::linkTarget(request.destination + QStringLiteral("/link")),
              QByteArray("some/target.txt"));
}

TEST(ArchiveExtraction, CancelMidwayPlacesNothing)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString dest = f.freshFolder(QStringLiteral("cancel"));
    // The request holds only the address, so the flag has to live until the extraction has
    // returned.
    std::atomic<bool> cancel{false};
    int calls = 0;
    ArchiveExtractor::Request request;
    request.archivePath = f.archive(QStringLiteral("tar.xz"));
    request.destination = dest;
    request.cancel = &cancel;
    // Cancel is set from inside the first progress call, when the extraction is already at work.
    // That makes the moment repeatable, with no timer or second thread; if progress were never
    // reported, the test would fail for want of the Cancelled status.
    request.progress = [&](std::uint64_t, std::uint64_t) {
        if (++calls == 1)
            cancel = true;
    };
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::Cancelled);
    // Hidden entries count as well, so the private folder must be gone along with any members
    // already unpacked.
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
}

TEST(ArchiveExtraction, DiskFullIsReportedAndLeavesNothing)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    // Mounting needs root. Elsewhere that is a reason to skip, but in CI it is a failure, so that
    // the test cannot drop out there unseen.
    if (::geteuid() != 0) {
        if (inCI())
            FAIL() << "CI runs as root: the tmpfs mount is needed";
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const QString folder = f.freshFolder(QStringLiteral("full"));
    const QString mountPoint = folder + QStringLiteral("/small");
    QDir().mkpath(mountPoint);
    // A tmpfs limited to 4 MiB fills quickly and leaves the real disk alone.
    ASSERT_EQ(
        runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=4m"), QStringLiteral("tmpfs"), mountPoint}),
        0);
    // Six copies of 600 KiB of noise under different names: 3.6 MiB, then more.
    const QString src = folder + QStringLiteral("/big");
    QDir().mkpath(src);
    // Ten copies come to 6000 KiB against the 4096 KiB of the tmpfs. Seven would already need
    // 4200, so space runs out in the seventh at the latest, with earlier members unpacked and
    // waiting to be cleaned up.
    for (int i = 0; i < 10; ++i)
        QFile::copy(f.source() + QStringLiteral("/sub/noise.bin"), src + QStringLiteral("/n%1.bin").arg(i));
    ASSERT_EQ(runTool(QStringLiteral("tar"), {QStringLiteral("-cf"), folder + QStringLiteral("/big.tar"),
                                              QStringLiteral("-C"), src, QStringLiteral(".")}),
              0);
    const ArchiveExtractor::Result result = extract(folder + QStringLiteral("/big.tar"), mountPoint);
    // The status is the one for a disk that filled during writing, as opposed to NotEnoughSpace,
    // which is given before anything is written.
    EXPECT_EQ(result.status, ArchiveExtractor::Status::DiskFull);
    EXPECT_EQ(
        QDir(mountPoint).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList());
    // The checks on the result are EXPECTs, which let the test go on after a failure, so the
    // unmount is still reached.
    runTool(QStringLiteral("umount"), {mountPoint});
}

// Members refused for their names give the reason that fits the name.
TEST(ArchiveExtraction, RefusedNamesGiveTheirReason)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    // Each refusal is the full line expected, name first. For an empty name nothing stands before
    // the colon, and for a member called "/" the slash itself does.
    const struct
    {
        const char *kind;
        const char *name;
        QString refusal;
    } cases[] = {
        {"tar", "empty-name", QStringLiteral(": empty name")},
        {"zip", "empty-name", QStringLiteral(": empty name")},
        {"zip", "root-name", QStringLiteral("/: absolute path")},
        {"tar", "absolute", QStringLiteral("/abs/evil: absolute path")},
        {"tar", "dotdot", QStringLiteral("../evil: \"..\" in the path")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.name);
        const QString base = f.freshFolder(QStringLiteral("names"));
        const QString archive = base + QStringLiteral("/crafted.") + QLatin1String(c.kind);
        QByteArray out;
        ASSERT_EQ(runTool(QStringLiteral("python3"),
                          {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("craft"), QLatin1String(c.kind),
                           archive, QLatin1String(c.name), base},
                          &out),
                  0)
            << out.constData();
        const QString dest = base + QStringLiteral("/out");
        QDir().mkpath(dest);
        const ArchiveExtractor::Result result = extract(archive, dest);
        EXPECT_EQ(result.status, ArchiveExtractor::Status::SomeRefused) << int(result.status);
        // The whole list is compared, so the crafted member must be the only one refused, and for
        // the stated reason; safe.txt beside it is extracted.
        EXPECT_EQ(result.refused, QStringList{c.refusal});
        EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("safe.txt")});
    }
}

// A zip bomb whose declared size is beyond the free space of a small tmpfs is refused before
// anything is written (an archive that declares no sizes stops when the disk fills, see
// DiskFullIsReportedAndLeavesNothing); its small member alone fits.
TEST(ArchiveExtraction, ADeclaredSizeBeyondTheFreeSpaceIsRefusedBeforeWriting)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    if (::geteuid() != 0) {
        if (inCI())
            FAIL() << "CI runs as root: the tmpfs mount is needed";
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const QString folder = f.freshFolder(QStringLiteral("bomb"));
    const QString mountPoint = folder + QStringLiteral("/small");
    QDir().mkpath(mountPoint);
    ASSERT_EQ(
        runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=4m"), QStringLiteral("tmpfs"), mountPoint}),
        0);
    const QString bomb = folder + QStringLiteral("/bomb.zip");
    // 64 << 20 is 67108864 bytes, sixteen times the 4 MiB of the mounted file system. It is the
    // size given to the helper for the archive's large member.
    ASSERT_EQ(runTool(QStringLiteral("python3"), {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("zip64"),
                                                  bomb, QString::number(64 << 20)}),
              0);
    ArchiveExtractor::Result result = extract(bomb, mountPoint);
    EXPECT_EQ(result.status, ArchiveExtractor::Status::NotEnoughSpace);
    // The need is the sum over the selected members: 67108864 for the large one and 13 for
    // small.txt, together 67108877 bytes.
    EXPECT_EQ(result.neededBytes, std::uint64_t(64 << 20) + 13);
    EXPECT_LE(result.availableBytes, std::uint64_t(4 << 20));
    const QString message = ZipUtilities::notEnoughSpaceMessage(result);
    // The 13 extra bytes vanish in the rounding to 64 MB. The amount available depends on the
    // tmpfs, so the comparison stops before it.
    EXPECT_TRUE(
        message.startsWith(QStringLiteral("The files could not be extracted: they need 64 MB, but only ")))
        << message.toStdString();
    // Selecting only the small member fits.
    result = extract(bomb, mountPoint, {QByteArray("small.txt")});
    // The space check counts the selected members only: 13 bytes fit although the archive as a
    // whole does not.
    EXPECT_EQ(result.status, ArchiveExtractor::Status::Done);
    QByteArray du;
    // -mindepth 1 leaves out the mount point itself. A single line of output shows that the large
    // member was not written and that no private folder remains.
    ASSERT_EQ(
        runTool(QStringLiteral("find"), {mountPoint, QStringLiteral("-mindepth"), QStringLiteral("1")}, &du),
        0);
    EXPECT_EQ(du.trimmed(), QFile::encodeName(mountPoint + QStringLiteral("/small.txt")));
    runTool(QStringLiteral("umount"), {mountPoint});
}

} // namespace
} // namespace zembo::test

namespace zembo::test {
namespace {

// Decomposes accented letters: the single character U+00E9 becomes "e" followed by U+0301, in
// UTF-8 the bytes 65 CC 81 where it was C3 A9. Both look the same on screen but are different file
// names on Linux.
QString nfd(const QString &text)
{
    return text.normalized(QString::NormalizationForm_D);
}

// Paths below a folder, as bytes, sorted.
QList<QByteArray> treeOf(const QString &folder)
{
    QByteArray out;
    // %P prints the path without the starting folder. The bytes come from find as they are on
    // disk, so a test can tell which normalisation a name was written in.
    EXPECT_EQ(runTool(QStringLiteral("find"),
                      {folder, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-printf"),
                       QStringLiteral("%P\\n")},
                      &out),
              0);
    QList<QByteArray> paths = out.split('\n');
    // The output ends with a newline, so split() gives an empty piece at the end.
    paths.removeAll(QByteArray());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Members whose paths read the same (written twice, or in another Unicode normalisation) never
// replace one another: a later one goes to the next free name, and the result says so. The
// bytes of every member are checked with cmp against what Python's zipfile reads from the
// archive; the tree is checked with find.
TEST(ArchiveExtraction, MembersOfTheSameNameKeepTheirBytesUnderFreeNames)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString cafe = QStringLiteral("caf\u00e9.txt");
    const QString dir = QStringLiteral("d\u00e9");
    const struct Case
    {
        const char *what;
        // In the order they are written to the archive, which decides who keeps the name: the
        // first member stays, later ones move. The position also ties a member to its entry in
        // placedAt and to its reference file.
        QStringList members;
        // Where each member's bytes must be found (empty: refused).
        QStringList placedAt;
        // One line per moved member in the form "old: extracted as new", again in archive order.
        QStringList renamed;
        QStringList refused;
        // A file of the user's in the destination before the extraction.
        QString existing;
    } cases[] = {
        {"the same name twice",
         {QStringLiteral("same.txt"), QStringLiteral("same.txt")},
         {QStringLiteral("same.txt"), QStringLiteral("same (1).txt")},
         {QStringLiteral("same.txt: extracted as same (1).txt")},
         {},
         {}},
        // The reader reads stored names as NFC text.
        {"NFC then NFD",
         {cafe, nfd(cafe)},
         {cafe, QStringLiteral("caf\u00e9 (1).txt")},
         {cafe + QStringLiteral(": extracted as caf\u00e9 (1).txt")},
         {},
         {}},
        {"a free name taken by a later member",
         {QStringLiteral("x.txt"), QStringLiteral("x.txt"), QStringLiteral("x (1).txt")},
         {QStringLiteral("x.txt"), QStringLiteral("x (1).txt"), QStringLiteral("x (2).txt")},
         {QStringLiteral("x.txt: extracted as x (1).txt"),
          QStringLiteral("x (1).txt: extracted as x (2).txt")},
         {},
         {}},
        {"folders in two normalisations are one folder",
         {dir + QStringLiteral("/a.txt"), nfd(dir) + QStringLiteral("/a.txt"),
          nfd(dir) + QStringLiteral("/b.txt")},
         {dir + QStringLiteral("/a.txt"), dir + QStringLiteral("/a (1).txt"), dir + QStringLiteral("/b.txt")},
         {dir + QStringLiteral("/a.txt: extracted as ") + dir + QStringLiteral("/a (1).txt")},
         {},
         {}},
        {"a file where a member was written into a folder",
         {QStringLiteral("g/inner.txt"), QStringLiteral("g")},
         {QStringLiteral("g/inner.txt"), QStringLiteral("g (1)")},
         {QStringLiteral("g: extracted as g (1)")},
         {},
         {}},
        {"a member below a file of the archive",
         {QStringLiteral("f"), QStringLiteral("f/inner.txt")},
         {QStringLiteral("f"), QString()},
         {},
         {QStringLiteral("f/inner.txt: a member that is no folder is in the folder's place")},
         {}},
        {"a free name that the user's file has",
         {QStringLiteral("dup.txt"), QStringLiteral("dup.txt")},
         {QStringLiteral("dup.txt"), QStringLiteral("dup (2).txt")},
         {QStringLiteral("dup.txt: extracted as dup (2).txt")},
         {},
         QStringLiteral("dup (1).txt")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = f.freshFolder(QStringLiteral("same"));
        const QString archive = base + QStringLiteral("/same.zip");
        const QString expected = base + QStringLiteral("/expected");
        const QString dest = base + QStringLiteral("/out");
        QDir().mkpath(expected);
        QDir().mkpath(dest);
        QStringList args{QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("members"), archive, expected};
        // Hex carries the exact UTF-8 bytes through the command line, so the composed and the
        // decomposed spelling arrive as different names.
        for (const QString &m : c.members)
            args << QString::fromLatin1(m.toUtf8().toHex());
        QByteArray out;
        ASSERT_EQ(runTool(QStringLiteral("python3"), args, &out), 0) << out.constData();
        // The file sits on the name that a renamed member would take first. It must be left alone,
        // so "dup (1).txt" is skipped and the member goes to "dup (2).txt".
        if (!c.existing.isEmpty()) {
            QFile mine(dest + u'/' + c.existing);
            ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
            mine.write("the user's own file");
        }

        ArchiveExtractor::Request request;
        request.archivePath = archive;
        request.destination = dest;
        QStringList lines;
        // Collects what the extraction reports while it runs, to be compared below with the lists
        // in the result.
        request.report = [&lines](const QString &line) { lines << line; };
        const ArchiveExtractor::Result result =
            ZipUtilities::extractFilesFromCompressedFileWithPassword(request);
        // Moving a member to a free name still counts as Done, as its bytes were placed; only a
        // refusal changes the status.
        EXPECT_EQ(result.status, c.refused.isEmpty() ? ArchiveExtractor::Status::Done
                                                     : ArchiveExtractor::Status::SomeRefused);
        EXPECT_EQ(result.renamed, c.renamed);
        EXPECT_EQ(result.refused, c.refused);

        QList<QByteArray> expectedTree;
        for (int i = 0; i < c.members.size(); ++i) {
            // A refused member has no file to compare and adds nothing to the expected tree.
            if (c.placedAt[i].isEmpty())
                continue;
            const QByteArray placed = c.placedAt[i].toUtf8();
            expectedTree << placed;
            // Adding the direct parent is enough because no path in the table is more than one
            // folder deep.
            if (placed.contains('/'))
                expectedTree << placed.left(placed.lastIndexOf('/'));
            // The helper wrote the bytes of member i to a file named i. Comparing by position
            // catches two members of one name that were swapped, which a look at the tree alone
            // would miss.
            EXPECT_EQ(runTool(QStringLiteral("cmp"),
                              {expected + u'/' + QString::number(i), dest + u'/' + c.placedAt[i]}, &out),
                      0)
                << i << " " << out.constData();
            // The report line of a renamed member names both paths.
            const QString line = QStringLiteral("x ") + c.placedAt[i];
            // Only the start is compared, since the line of a moved member goes on after its path;
            // the loop below checks those lines in full.
            EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&line](const QString &l) {
                return l.startsWith(line);
            })) << line.toStdString();
        }
        for (const QString &r : c.renamed) {
            // Takes the line apart again: "x.txt: extracted as x (1).txt" gives "x.txt" and "x
            // (1).txt". The 15 is the length of ": extracted as " with its spaces.
            const QString from = r.left(r.indexOf(QStringLiteral(": extracted as ")));
            const QString to = r.mid(r.indexOf(QStringLiteral(": extracted as ")) + 15);
            // The report puts the new path first, for example "x same (1).txt (same.txt was
            // extracted before under that name)".
            EXPECT_TRUE(lines.contains(QStringLiteral("x ") + to + QStringLiteral(" (") + from +
                                       QStringLiteral(" was extracted before under that name)")))
                << lines.join(u'\n').toStdString();
        }
        // The user's file belongs to the expected tree and must still have its own contents, not
        // those of a member.
        if (!c.existing.isEmpty()) {
            expectedTree << c.existing.toUtf8();
            QFile mine(dest + u'/' + c.existing);
            ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
            EXPECT_EQ(mine.readAll(), QByteArray("the user's own file"));
        }
        std::sort(expectedTree.begin(), expectedTree.end());
        expectedTree.erase(std::unique(expectedTree.begin(), expectedTree.end()), expectedTree.end());
        EXPECT_EQ(treeOf(dest), expectedTree);
    }
}

} // namespace
} // namespace zembo::test

namespace zembo::test {
namespace {

// A member selected by its stored bytes (as the listing shows them) is extracted also when the
// reader reads its name in another normalisation: an NFD name stored in the zip.
TEST(ArchiveExtraction, AMemberSelectedByItsStoredNfdNameIsExtracted)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString base = f.freshFolder(QStringLiteral("nfd"));
    const QString archive = base + QStringLiteral("/nfd.zip");
    const QString expected = base + QStringLiteral("/expected");
    const QString dest = base + QStringLiteral("/out");
    QDir().mkpath(expected);
    QDir().mkpath(dest);
    // The selection uses these stored bytes, while the reader may hand the name over composed.
    // Comparing the two directly would find no match and extract nothing.
    const QByteArray stored = nfd(QStringLiteral("caf\u00e9.txt")).toUtf8();
    QByteArray out;
    // Two members are written and the second has the decomposed name. The first is there to show
    // that the selection leaves other members out.
    ASSERT_EQ(runTool(QStringLiteral("python3"),
                      {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("members"), archive, expected,
                       QStringLiteral("6f746865722e747874"), QString::fromLatin1(stored.toHex())},
                      &out),
              0)
        << out.constData();
    const ArchiveExtractor::Result result = extract(archive, dest, {stored});
    EXPECT_EQ(result.status, ArchiveExtractor::Status::Done);
    // The file is placed under the composed name although it was stored and selected decomposed.
    // As the whole tree is compared, the other member must be absent.
    EXPECT_EQ(treeOf(dest), QList<QByteArray>{QStringLiteral("caf\u00e9.txt").toUtf8()});
    // Reference files are numbered from 0, so 1 holds the bytes of the second member, the selected
    // one.
    EXPECT_EQ(runTool(QStringLiteral("cmp"),
                      {expected + QStringLiteral("/1"), dest + QStringLiteral("/caf\u00e9.txt")}),
              0);
}

// The space check counts what the folder's owner may use (the available blocks), not the
// blocks kept for root, also when root extracts: on an ext4 image that keeps 40 % for root, a
// zip declaring more than the available space is refused before anything is written, even when
// it would fit into the free blocks.
TEST(ArchiveExtraction, TheFreeSpaceIsWhatTheFolderOwnerMayUse)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    if (::geteuid() != 0) {
        if (inCI())
            FAIL() << "CI runs as root: the loop mount is needed";
        GTEST_SKIP() << "mounting an image needs root";
    }
    const QString folder = f.freshFolder(QStringLiteral("reserved"));
    const QString image = folder + QStringLiteral("/disk.img");
    const QString mountPoint = folder + QStringLiteral("/disk");
    QDir().mkpath(mountPoint);
    // Makes a 16 MiB file without writing its contents, to serve as the disk.
    ASSERT_EQ(runTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("16M"), image}), 0);
    // -F lets mkfs.ext4 work on a regular file that is no block device, and -m sets the percentage
    // of blocks kept for root.
    ASSERT_EQ(runTool(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"),
                                                    QStringLiteral("-m"), QStringLiteral("40"), image}),
              0);
    ASSERT_EQ(
        runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint}),
        0);
    // An ASSERT that fails later returns from the test at once; the guard unmounts in that case
    // too. It is created after the mount has succeeded, so there is something to unmount.
    const auto unmount = qScopeGuard([&] { runTool(QStringLiteral("umount"), {mountPoint}); });
    struct statvfs fs
    {
    };
    // f_bavail leaves out the blocks kept for root and f_bfree includes them; both count in units
    // of f_frsize.
    ASSERT_EQ(::statvfs(QFile::encodeName(mountPoint).constData(), &fs), 0);
    const std::uint64_t available = std::uint64_t(fs.f_bavail) * fs.f_frsize;
    const std::uint64_t free = std::uint64_t(fs.f_bfree) * fs.f_frsize;
    // The image keeps several MiB for root: the cases below fall on both sides of that.
    ASSERT_GT(free, available + (4 << 20));

    // With, say, 6 MiB available and 12 MiB free, the sizes are 13, 9 and 1.5 MiB. The middle case
    // is the one that matters: 9 would pass a check against the free blocks and must be refused
    // against the available ones.
    const struct
    {
        const char *what;
        std::uint64_t size;
        bool fits;
    } cases[] = {
        {"beyond the free blocks", free + (1 << 20), false},
        {"within the blocks kept for root", (available + free) / 2, false},
        {"within the available blocks", available / 4, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString bomb = folder + QStringLiteral("/declared.zip");
        ASSERT_EQ(runTool(QStringLiteral("python3"), {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("zip64"),
                                                      bomb, QString::number(c.size)}),
                  0);
        // Measured again just before each extraction, so that the bounds below do not depend on
        // what the earlier rounds did to the file system.
        ASSERT_EQ(::statvfs(QFile::encodeName(mountPoint).constData(), &fs), 0);
        const std::uint64_t availableNow = std::uint64_t(fs.f_bavail) * fs.f_frsize;
        const ArchiveExtractor::Result result = extract(bomb, mountPoint);
        // The case that fits is really unpacked, and the large member must have its full declared
        // size on disk.
        if (c.fits) {
            EXPECT_EQ(result.status, ArchiveExtractor::Status::Done);
            EXPECT_EQ(QFileInfo(mountPoint + QStringLiteral("/big")).size(), qint64(c.size));
            continue;
        }
        EXPECT_EQ(result.status, ArchiveExtractor::Status::NotEnoughSpace);
        // The 13 bytes are those of the small member that the helper adds beside the large one.
        EXPECT_EQ(result.neededBytes, c.size + 13);
        // What was free when the check ran, the extraction's private folder already made.
        EXPECT_LE(result.availableBytes, availableNow);
        // The extraction's own folder may take up some blocks before the check, so up to 64 KiB
        // less than measured here is accepted. That is far below the space kept for root, so a
        // mix-up with the free blocks would still show.
        EXPECT_GE(result.availableBytes + (64 << 10), availableNow);
        // Nothing of the archive was written (lost+found is the file system's own).
        EXPECT_EQ(
            QDir(mountPoint).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("lost+found")});
    }
}

} // namespace
} // namespace zembo::test

namespace zembo::test {
namespace {

// An encrypted 7z goes to the 7z tool, which alone would write a later member of the same
// path over the earlier one. Archives made by the real tool: a second member renamed onto the
// first one's path ("7z rn"), and one name stored in NFC and in NFD. Every member's bytes
// must be found, the first under its own name, the later one under the next free name.
TEST(ArchiveExtraction, EncryptedSevenZipMembersOfTheSameNameKeepTheirBytes)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString cafe = QStringLiteral("caf\u00e9.txt");
    const struct Case
    {
        const char *what;
        // Member names as added, with their contents; then renames of stored names.
        QStringList names;
        // Contents differ in length and text, so a member found under the wrong name cannot pass
        // for another one.
        QList<QByteArray> contents;
        // Pairs of stored name and new name, applied in order once all files have been added.
        QList<QPair<QString, QString>> renames;
        // Where each member's bytes must be found, in the archive's order.
        QStringList placedAt;
        // The lines expected in the result, in archive order and in the form "old: extracted as
        // new".
        QStringList renamed;
    } cases[] = {
        {"the same path twice",
         {QStringLiteral("d1/a.txt"), QStringLiteral("d2/a.txt"), QStringLiteral("d1/b.txt")},
         {"first\n", "second, longer\n", ""},
         {{QStringLiteral("d2/a.txt"), QStringLiteral("d1/a.txt")}},
         {QStringLiteral("d1/a.txt"), QStringLiteral("d1/a (1).txt"), QStringLiteral("d1/b.txt")},
         {QStringLiteral("d1/a.txt: extracted as d1/a (1).txt")}},
        // The tool stores empty files first.
        {"three times, one of them empty",
         {QStringLiteral("y/s.bin"), QStringLiteral("x/s.bin"), QStringLiteral("z/s.bin")},
         {"", QByteArray(70000, 'a'), QByteArray(5000, 'c')},
         {{QStringLiteral("y/s.bin"), QStringLiteral("x/s.bin")},
          {QStringLiteral("z/s.bin"), QStringLiteral("x/s.bin")}},
         {QStringLiteral("x/s.bin"), QStringLiteral("x/s (1).bin"), QStringLiteral("x/s (2).bin")},
         {QStringLiteral("x/s.bin: extracted as x/s (1).bin"),
          QStringLiteral("x/s.bin: extracted as x/s (2).bin")}},
        {"NFC then NFD",
         {cafe, nfd(cafe)},
         {"nfc\n", "nfd, longer\n"},
         {},
         {cafe, nfd(QStringLiteral("caf\u00e9 (1).txt"))},
         {nfd(cafe) + QStringLiteral(": extracted as ") + nfd(QStringLiteral("caf\u00e9 (1).txt"))}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = f.freshFolder(QStringLiteral("same7z"));
        const QString tree = base + QStringLiteral("/tree");
        const QString archive = base + QStringLiteral("/same.7z");
        const QString dest = base + QStringLiteral("/out");
        QDir().mkpath(dest);
        // The files are written under their first names, which all differ, because a folder cannot
        // hold two files of one path. The double names arise later, inside the archive.
        for (int i = 0; i < c.names.size(); ++i) {
            const QString path = tree + u'/' + c.names[i];
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.contents[i]);
        }
        // In the call below, -mhe=on encrypts the list of names along with the data, and -ms=off
        // packs each file on its own instead of as one solid block.
        QByteArray out;
        // Added in this order, one call each, so the archive keeps it.
        for (const QString &name : c.names)
            ASSERT_EQ(runTool(QStringLiteral("sh"),
                              {QStringLiteral("-c"),
                               QStringLiteral("cd \"$1\" && 7z a -ppw -mhe=on -ms=off \"$2\" \"$3\""),
                               QStringLiteral("sh"), tree, archive, name},
                              &out),
                      0)
                << out.constData();
        // Renaming comes after all the adding: "7z a" with a path that the archive already has
        // would update that member, not add a second one.
        for (const auto &[from, to] : c.renames)
            ASSERT_EQ(runTool(QStringLiteral("7z"),
                              {QStringLiteral("rn"), QStringLiteral("-ppw"), archive, from, to}, &out),
                      0)
                << out.constData();

        ArchiveExtractor::Request request;
        request.archivePath = archive;
        request.destination = dest;
        request.password = QStringLiteral("pw");
        QStringList lines;
        request.report = [&lines](const QString &line) { lines << line; };
        const ArchiveExtractor::Result result =
            ZipUtilities::extractFilesFromCompressedFileWithPassword(request);
        // Members moved to free names are no failure, so the status is Done, as for the zip
        // archives above.
        EXPECT_EQ(result.status, ArchiveExtractor::Status::Done) << result.refused.join(u'\n').toStdString();
        // Here the decomposed name stays decomposed, in this list and on disk, whereas the zip
        // cases above expect the composed form.
        EXPECT_EQ(result.renamed, c.renamed);
        QList<QByteArray> expectedTree;
        // Position i must mean the same member in placedAt and contents, so the table lists the
        // names in the order in which the tool keeps them in the archive.
        for (int i = 0; i < c.placedAt.size(); ++i) {
            const QByteArray placed = c.placedAt[i].toUtf8();
            expectedTree << placed;
            if (placed.contains('/'))
                expectedTree << placed.left(placed.lastIndexOf('/'));
            // Opening the exact path and comparing all the bytes shows that the later member did
            // not overwrite the earlier one.
            QFile file(dest + u'/' + c.placedAt[i]);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << placed.constData();
            EXPECT_EQ(file.readAll(), c.contents[i]) << placed.constData();
        }
        for (const QString &r : c.renamed) {
            const QString to = r.mid(r.indexOf(QStringLiteral(": extracted as ")) + 15);
            // The renamed member's report line must give its new path and then an opening bracket;
            // the wording inside the bracket is not compared here.
            EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&to](const QString &l) {
                return l.startsWith(QStringLiteral("x ") + to + QStringLiteral(" ("));
            })) << lines.join(u'\n').toStdString();
        }
        std::sort(expectedTree.begin(), expectedTree.end());
        // Folders shared by several members were added more than once; the sort before this brings
        // the repeats together so that unique() can drop them.
        expectedTree.erase(std::unique(expectedTree.begin(), expectedTree.end()), expectedTree.end());
        // Comparing the whole tree also catches extra entries, such as a private folder or a
        // second copy of a member.
        EXPECT_EQ(treeOf(dest), expectedTree);
    }
}

} // namespace
} // namespace zembo::test
