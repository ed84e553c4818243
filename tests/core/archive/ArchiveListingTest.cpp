// Listings and tests of archives made by the real tools, against Python's zipfile/tarfile,
// "7z l -slt" and "ar t".

#include "ArchiveFixture.h"
#include "support/TestSupport.h"

#include "core/archive/ArchiveReader.h"
#include "core/archive/SevenZipListing.h"
#include "core/archive/SevenZipTool.h"
#include "core/archive/ZipUtilities.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zembo::test {
namespace {

// The fixture's kind and the format the oracle reads it as. They differ where a container is
// wrapped: "tar.gz" is listed as "tar", and a deb as the "ar" archive it is.
struct ListingCase
{
    const char *kind;
    const char *oracle;
};

class ListingMatchesOracle : public ::testing::TestWithParam<ListingCase>
{
};

// Lists an unencrypted archive through ZipUtilities and demands the same names and sizes as the
// oracle's, then demands that the combined test-and-list call agrees with the plain listing.
TEST_P(ListingMatchesOracle, NamesAndSizes)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP() << "archive tools missing";
    const QString archive = f.archive(QString::fromLatin1(GetParam().kind));
    const auto entries = ZipUtilities::contentsOfCompressedFileWithPassword(archive, std::nullopt);
    ASSERT_TRUE(entries.has_value());
    QMap<QByteArray, qint64> ours = ArchiveFixture::listingOf(*entries);
    QMap<QByteArray, qint64> oracle =
        ArchiveFixture::oracleListing(QString::fromLatin1(GetParam().oracle), archive);
    // A link's size is the length of its target in one format and 0 in another.
    for (const QByteArray &link : {QByteArray("link"), QByteArray("./link")}) {
        // Done only when both sides list the link, so a link missing from one of them still fails
        // the comparison below.
        if (oracle.contains(link) && ours.contains(link))
            ours[link] = oracle[link];
    }
    EXPECT_EQ(ours, oracle);
    for (const archiveEntry &e : *entries) {
        // The source tree holds "sub" and "empty", so archives that store folders would show them
        // here if they were not left out.
        EXPECT_FALSE(e.rawPath.endsWith('/')) << "folders are no entries";
        EXPECT_TRUE(e.modificationDate.isValid()) << e.rawPath.constData();
    }
    // The archive browser's single pass answers the same.
    const ZipUtilities::Contents contents =
        ZipUtilities::testAndListCompressedFileWithPassword(archive, std::nullopt);
    EXPECT_EQ(contents.test, ArchiveTestResult::OK);
    ASSERT_TRUE(contents.entries.has_value());
    EXPECT_EQ(ArchiveFixture::listingOf(*contents.entries), ArchiveFixture::listingOf(*entries));
    // The flag from the single pass must agree with the separate check of the same file, whichever
    // answer that gives.
    EXPECT_EQ(contents.isZip, ZipUtilities::isZipArchive(archive));
    // None of these kinds is encrypted, and the plain 7z too must be readable without the external
    // tool.
    EXPECT_FALSE(contents.needs7zTool);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListingMatchesOracle,
                         ::testing::Values(ListingCase{"zip", "zip"}, ListingCase{"tar", "tar"},
                                           ListingCase{"tar.gz", "tar"}, ListingCase{"tar.bz2", "tar"},
                                           ListingCase{"tar.xz", "tar"}, ListingCase{"tar.zst", "tar"},
                                           ListingCase{"7z", "7z"}, ListingCase{"deb", "ar"}),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "tar.gz" becomes "tar_gz".
                             QString name = QString::fromLatin1(info.param.kind);
                             return name.replace(u'.', u'_').toStdString();
                         });

// Uses a tar because 7z cannot carry these names. The raw bytes must come through unchanged, while
// the name for display may lose what is no UTF-8.
TEST(ArchiveListing, HostileNamesKeepTheirBytes)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const auto entries =
        ZipUtilities::contentsOfCompressedFileWithPassword(f.archive(QStringLiteral("tar.gz")), std::nullopt);
    ASSERT_TRUE(entries.has_value());
    QSet<QByteArray> names;
    for (const archiveEntry &e : *entries)
        names.insert(e.rawPath);
    // tar packed ".", hence the "./" in front. The message prints hex, as a newline or a stray
    // byte would be unreadable in it.
    for (const QByteArray &name : ArchiveFixture::hostileNames())
        EXPECT_TRUE(names.contains("./" + name))
            << name.toHex().constData() << " in " << names.values().join('|').toHex().constData();
    for (const archiveEntry &e : *entries) {
        // rawPath keeps the byte E9, and filePath shows the replacement character U+FFFD for it.
        // Code that has to find the member again therefore needs rawPath. The loop above has
        // already made sure that this entry exists.
        if (e.rawPath == "./caf\xe9.txt") {
            EXPECT_TRUE(e.filePath.contains(QChar(0xFFFD)));
        }
    }
}

// A lone compressed file has no member list, so the listing has to make up one entry:
// "notes.txt.gz" gives "notes.txt". The test follows each of four formats through listing, testing
// and extraction.
TEST(ArchiveListing, SingleCompressedFileIsOneMemberNamedAfterIt)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString folder = f.freshFolder(QStringLiteral("single"));
    QFile::copy(f.source() + QStringLiteral("/sub/deep.txt"), folder + QStringLiteral("/notes.txt"));
    // Measured before compression, as the size that each extraction has to restore.
    const qint64 plainSize = QFileInfo(folder + QStringLiteral("/notes.txt")).size();
    for (const char *tool : {"gzip", "bzip2", "xz", "zstd"}) {
        const QString plain = folder + QStringLiteral("/notes.txt");
        QByteArray out;
        // -k keeps the plain file, which the next tool in the loop compresses again; -f overwrites
        // without asking.
        QStringList args = {QStringLiteral("-k"), QStringLiteral("-f"), plain};
        if (QLatin1String(tool) == QLatin1String("zstd"))
            args.prepend(QStringLiteral("-q"));
        ASSERT_EQ(runTool(QString::fromLatin1(tool), args, &out), 0) << tool << out.constData();
    }
    for (const char *suffix : {".gz", ".bz2", ".xz", ".zst"}) {
        const QString archive = folder + QStringLiteral("/notes.txt") + QLatin1String(suffix);
        const auto entries = ZipUtilities::contentsOfCompressedFileWithPassword(archive, std::nullopt);
        ASSERT_TRUE(entries.has_value()) << suffix;
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ(entries->front().rawPath, QByteArray("notes.txt"));
        // The uncompressed size is unknown: the compressed one stands for it.
        EXPECT_EQ(qint64(entries->front().fileSize), QFileInfo(archive).size());
        EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(archive, std::nullopt), ArchiveTestResult::OK);
        // A new folder for each format, so a file left by the previous one cannot satisfy the size
        // check.
        const QString dest = f.freshFolder(QStringLiteral("single-out"));
        ArchiveExtractor::Request request;
        request.archivePath = archive;
        request.destination = dest;
        EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
                  ArchiveExtractor::Status::Done);
        // Here the true size counts: the listing could only give the compressed one, but
        // extraction has to write the whole text.
        EXPECT_EQ(QFileInfo(dest + QStringLiteral("/notes.txt")).size(), plainSize) << suffix;
    }
}

// Contents decide, not the suffix: a text file called plain.zip is no archive, and its listing is
// no value rather than an empty list. No archive is made here, so ready() is not asked.
TEST(ArchiveListing, PlainFilesAndRandomBytesAreInvalid)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    const QString folder = f.freshFolder(QStringLiteral("invalid"));
    QFile text(folder + QStringLiteral("/plain.zip"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just some words, not an archive\n");
    text.close();
    EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(text.fileName(), std::nullopt),
              ArchiveTestResult::Invalid);
    EXPECT_FALSE(
        ZipUtilities::contentsOfCompressedFileWithPassword(text.fileName(), std::nullopt).has_value());
    // A file that does not exist gives the same result as one that is no archive, so callers
    // cannot tell the two apart by it.
    EXPECT_EQ(
        ZipUtilities::testCompressedFileWithPassword(folder + QStringLiteral("/missing.zip"), std::nullopt),
        ArchiveTestResult::Invalid);
}

// Guards against sizes cut to 32 bits. 5 GiB is 5368709120 bytes, above the 32-bit limit of
// 4294967295; a cut value would read 1073741824.
TEST(ArchiveListing, FiveGiBMemberHasItsSize)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    constexpr std::uint64_t kSize = 5ull << 30;
    const QString folder = f.freshFolder(QStringLiteral("big"));
    // A sparse file in a tar.
    const QString big = folder + QStringLiteral("/big");
    // truncate makes a file of one hole that takes up almost no disk space. Its "5G" counts in
    // powers of 1024 and so equals kSize.
    ASSERT_EQ(runTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("5G"), big}), 0);
    const QString tar = folder + QStringLiteral("/big.tar");
    // -S stores the holes as a map instead of zeros, so the archive stays small. The listing must
    // still give the full size, not the stored one.
    ASSERT_EQ(runTool(QStringLiteral("tar"),
                      {QStringLiteral("-cSf"), tar, QStringLiteral("-C"), folder, QStringLiteral("big")}),
              0);
    // A ZIP64 archive (sizes only in the ZIP64 fields), a small member after the big one.
    const QString zip = folder + QStringLiteral("/big.zip");
    QByteArray out;
    ASSERT_EQ(runTool(QStringLiteral("python3"),
                      {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("zip64"), zip, QString::number(kSize)},
                      &out),
              0)
        << out.constData();
    // The limit is 64 MiB, or 67108864 bytes, which shows that the big member was not stored at
    // its full length.
    EXPECT_LT(QFileInfo(zip).size(), 64 << 20);
    for (const QString &archive : {tar, zip}) {
        SCOPED_TRACE(archive.toStdString());
        const auto entries = ZipUtilities::contentsOfCompressedFileWithPassword(archive, std::nullopt);
        ASSERT_TRUE(entries.has_value());
        ASSERT_FALSE(entries->empty());
        // The big member comes first in both archives, so front() can be checked directly. The
        // comparison with the oracle then covers what follows it, such as the small member of the
        // zip.
        EXPECT_EQ(entries->front().rawPath, QByteArray("big"));
        EXPECT_EQ(entries->front().fileSize, kSize);
        EXPECT_EQ(ArchiveFixture::listingOf(*entries),
                  ArchiveFixture::oracleListing(
                      archive == zip ? QStringLiteral("zip") : QStringLiteral("tar"), archive));
    }
}

struct PasswordCase
{
    const char *kind;
};

class EncryptedArchive : public ::testing::TestWithParam<PasswordCase>
{
};

// Takes an archive locked with "pw" through three attempts: no password, a wrong one and the right
// one. Testing, the single pass and extraction must each tell the three apart, since a caller has
// to know whether to ask for a password or to say that the given one failed.
TEST_P(EncryptedArchive, AsksChecksAndReadsWithThePassword)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString archive = f.archive(QString::fromLatin1(GetParam().kind));
    EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(archive, std::nullopt),
              ArchiveTestResult::PasswordRequired);
    EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(archive, QStringLiteral("wrong")),
              ArchiveTestResult::WrongPassword);
    EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(archive, QStringLiteral("pw")),
              ArchiveTestResult::OK);
    const auto entries = ZipUtilities::contentsOfCompressedFileWithPassword(archive, QStringLiteral("pw"));
    ASSERT_TRUE(entries.has_value());
    QSet<QByteArray> names;
    for (const archiveEntry &e : *entries)
        names.insert(e.rawPath);
    // No "./" in front here, unlike in the tar archives.
    EXPECT_TRUE(names.contains("[1].txt"));
    EXPECT_TRUE(names.contains("sub/noise.bin"));
    // The archive browser's single pass answers as the test and the listing do.
    for (const std::optional<QString> &password :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("wrong")),
          std::optional<QString>(QStringLiteral("pw"))}) {
        const ZipUtilities::Contents contents =
            ZipUtilities::testAndListCompressedFileWithPassword(archive, password);
        EXPECT_EQ(contents.test, ZipUtilities::testCompressedFileWithPassword(archive, password));
        // The single pass gives entries only when the test succeeds, even for a zip whose names
        // could be read without the password.
        EXPECT_EQ(contents.entries.has_value(), contents.test == ArchiveTestResult::OK);
        if (contents.entries) {
            EXPECT_EQ(ArchiveFixture::listingOf(*contents.entries), ArchiveFixture::listingOf(*entries));
        }
    }

    // One destination and one request serve all three attempts; only the password changes between
    // them. It is unset at first, which must be reported as required and not as wrong.
    const QString dest = f.freshFolder(QStringLiteral("encrypted"));
    ArchiveExtractor::Request request;
    request.archivePath = archive;
    request.destination = dest;
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::PasswordRequired);
    request.password = QStringLiteral("wrong");
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::WrongPassword);
    // Checked before the right password is tried: a failed attempt must leave nothing behind,
    // hidden files included. Otherwise leftovers could be mistaken for the result of the attempt
    // that follows.
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    request.password = QStringLiteral("pw");
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::Done);
    // A name with wildcard characters, one with a space, and a 600 KiB member in a subfolder that
    // takes several blocks.
    for (const char *name : {"[1].txt", "a b.txt", "sub/noise.bin"}) {
        QFile ours(dest + u'/' + QLatin1String(name));
        QFile theirs(f.source() + u'/' + QLatin1String(name));
        ASSERT_TRUE(ours.open(QIODevice::ReadOnly)) << name;
        ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
        // Compared as a plain truth value, so a mismatch does not print the whole contents of the
        // files.
        EXPECT_TRUE(ours.readAll() == theirs.readAll()) << name;
    }
    // The link's own target, not the encrypted bytes libarchive hands over for it.
    EXPECT_EQ(ArchiveFixture::linkTarget(dest + QStringLiteral("/link")), QByteArray("1.txt"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EncryptedArchive,
                         ::testing::Values(PasswordCase{"zip-P"}, PasswordCase{"zip-aes"},
                                           PasswordCase{"7z-p"}),
                         [](const auto &info) {
                             // A dash is not allowed in a test name either: "zip-P" becomes
                             // "zip_P".
                             QString name = QString::fromLatin1(info.param.kind);
                             return name.replace(u'-', u'_').toStdString();
                         });

// Encrypted RAR is read by nothing here. With no RAR maker in Debian main the archives are
// written by the oracle script, and the 7z tool confirms what each one is.
TEST(ArchiveListing, EncryptedRarIsRefusedAsEncrypted)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    // The flag is used twice: for what 7z must say about the made file, and for the result
    // expected from the program.
    const struct
    {
        const char *kind;
        bool encrypted;
    } cases[] = {{"rar4-plain", false},
                 {"rar4-encrypted", true},
                 {"rar5-plain", false},
                 {"rar5-encrypted", true},
                 {"rar5-encrypted-headers", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const QString archive =
            f.root() + QStringLiteral("/") + QLatin1String(c.kind) + QStringLiteral(".rar");
        ASSERT_EQ(runTool(QStringLiteral("python3"), {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("rar"),
                                                      QLatin1String(c.kind), archive}),
                  0);
        QByteArray out, err;
        // The exit code is not checked, since 7z may fail on encrypted headers, which is one of
        // the cases. A password is given up front so that the tool does not stop to ask for one.
        runTool(QStringLiteral("7z"),
                {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"), QStringLiteral("-p-"),
                 QStringLiteral("--"), archive},
                &out, {}, &err);
        // Encrypted members show as a field in the listing, while encrypted headers show as an
        // error message. Both streams are joined so that either sign is found.
        out += err;
        // Fatal on purpose: if the made archive is not what its name says, the checks after this
        // would prove nothing.
        ASSERT_EQ(out.contains("Encrypted = +") || out.contains("Cannot open encrypted archive"), c.encrypted)
            << out.constData();
        // Unsupported and not PasswordRequired, because no password would help. The answer must
        // therefore be the same with and without one. The plain archives show that the refusal
        // comes from the encryption and not from the RAR format.
        const ArchiveTestResult expected =
            c.encrypted ? ArchiveTestResult::Unsupported : ArchiveTestResult::OK;
        EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(archive, std::nullopt), expected);
        EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(archive, QStringLiteral("pw")), expected);
        EXPECT_EQ(ZipUtilities::testAndListCompressedFileWithPassword(archive, QStringLiteral("pw")).test,
                  expected);
        const QString dest = f.freshFolder(QStringLiteral("rar"));
        ArchiveExtractor::Request request;
        request.archivePath = archive;
        request.destination = dest;
        request.password = QStringLiteral("pw");
        EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
                  c.encrypted ? ArchiveExtractor::Status::EncryptedUnsupported
                              : ArchiveExtractor::Status::Done);
        // A refused archive leaves the destination empty; a plain one yields exactly its single
        // member.
        EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  c.encrypted ? QStringList() : QStringList{QStringLiteral("a.txt")});
    }
}

// Command lines can be read by other processes through /proc, so the password has to reach the
// tool another way. The test puts a recording script in the tool's place, runs a test, a listing
// and an extraction, and searches what was recorded.
TEST(SevenZipTool, PasswordNeverOnACommandLine)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    // A wrapper records every command line the program gives the tool, then runs it.
    const QString folder = f.freshFolder(QStringLiteral("wrapper"));
    const QString log = folder + QStringLiteral("/cmdlines");
    const QString wrapper = folder + QStringLiteral("/7z");
    QFile script(wrapper);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script logs its own command line, which carries the arguments it was given, and echo
    // ends the record with a newline. exec then replaces the shell with the real 7z found on the
    // PATH, which inherits the open streams and so whatever is sent through them.
    script.write(QStringLiteral("#!/bin/sh\ncat /proc/$$/cmdline >> '%1'; echo >> '%1'\nexec 7z \"$@\"\n")
                     .arg(log)
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString saved = SevenZipTool::executablePath();
    // executablePath() hands out a reference to a setting shared by the whole program, so this
    // affects each later use until the old value is put back.
    SevenZipTool::executablePath() = wrapper;
    // The fixture starts 7z by name and not through the replaced path, so its own -ppw does not
    // get into the log.
    const QString archive = f.archive(QStringLiteral("7z-p"));
    EXPECT_EQ(ZipUtilities::testCompressedFileWithPassword(archive, QStringLiteral("pw")),
              ArchiveTestResult::OK);
    EXPECT_TRUE(
        ZipUtilities::contentsOfCompressedFileWithPassword(archive, QStringLiteral("pw")).has_value());
    ArchiveExtractor::Request request;
    request.archivePath = archive;
    request.destination = f.freshFolder(QStringLiteral("wrapper-out"));
    request.password = QStringLiteral("pw");
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::Done);
    // Must be reached even when a check fails, or later tests would run the wrapper. The checks
    // since the replacement are therefore EXPECTs, which do not leave the test.
    SevenZipTool::executablePath() = saved;
    QFile recorded(log);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QByteArray lines = recorded.readAll();
    // Test, listing, and for the extraction a listing (members of one path) and the extraction.
    EXPECT_EQ(lines.count('\n'), 4);
    // Arguments are NUL-separated; a temporary folder's random name may hold "pw" by chance,
    // so look for the password as an argument of its own or glued to a switch.
    for (const QByteArray &line : lines.split('\n')) {
        for (const QByteArray &argument : line.split('\0'))
            EXPECT_FALSE(argument == "pw" || argument.endsWith("-ppw")) << argument.constData();
    }
    // Wildcard matching has to be off, or a member called "*.txt" would select others as well.
    EXPECT_TRUE(lines.contains("-spd"));
}

// Feeds the parser fixed text in the form of "7z l -slt" output, so no tool is needed. Four blocks
// go in and three entries come out, as the folder is dropped.
TEST(SevenZipListing, ParsesBlocksSkipsFoldersAndTakesPackedSizeForZero)
{
    // The last block follows without a blank line, so a new Path has to start an entry by itself.
    // The third has an empty Modified, which must not cost the entry.
    const QByteArray output =
        "Path = a b.txt\nSize = 12\nPacked Size = 20\nModified = 2024-03-05 10:11:12.1234567\n"
        "Attributes = A -rw-r--r--\n\n"
        "Path = dir\nSize = 0\nFolder = +\nAttributes = D drwxr-xr-x\n\n"
        "Path = zero\nSize = 0\nPacked Size = 12\nModified = \nAttributes = A\n"
        "Path = = odd = name\nSize = 3\n";
    const auto entries = SevenZipListing::parse(output);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].filePath, QStringLiteral("a b.txt"));
    EXPECT_EQ(entries[0].fileSize, 12u);
    // The fraction of a second is dropped: 10:11:12.1234567 becomes 10:11:12.
    EXPECT_EQ(entries[0].modificationDate, QDateTime(QDate(2024, 3, 5), QTime(10, 11, 12)));
    // Size 0 with a packed size of 12 gives 12. The first entry has a size of its own and keeps 12
    // rather than its packed 20.
    EXPECT_EQ(entries[1].fileSize, 12u);
    // Only the first " = " separates key from value; the rest of the line belongs to the name,
    // equals signs included.
    EXPECT_EQ(entries[2].rawPath, QByteArray("= odd = name"));
    // Lines without a field create no entry, so text that is no listing gives an empty result.
    EXPECT_TRUE(SevenZipListing::parse("garbage\nno fields").empty());
}

} // namespace
} // namespace zembo::test
