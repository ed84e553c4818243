// Zips listed from their central directory against libarchive's walk of the same archive:
// the same members, in the same order, with the same names, sizes and dates.

#include "support/TestSupport.h"

#include "core/archive/ArchiveReader.h"
#include "core/archive/ZipDirectory.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace zembo::test {
namespace {

// A tree of names, dates and kinds, zipped by the tools and crafted by Python's zipfile.
const char *const kTree = R"(set -e
cd "$1"
mkdir -p tree/sub/empty tree/caf
cd tree
printf 'hello\n' > 'a b.txt'
printf 'x%.0s' $(seq 1 3000) > '$HOME `q` [1].txt'
printf 'new\nline' > 'new
line.txt'
printf 'é' > 'caf/résumé.txt'
: > empty.txt
printf 'deep' > sub/deep.txt
ln -s sub/deep.txt link
touch -h -d '2001-02-03 04:05:06' 'a b.txt' sub/deep.txt link
touch -d '1985-07-01 23:59:58' empty.txt
touch -d '2024-01-15 12:00:01' 'caf/résumé.txt'
cd ..
(cd tree && zip -qry ../info.zip .)
(cd tree && zip -qry -X ../plain.zip .)
printf 'streamed data' | zip -q streamed.zip -
(cd tree && zip -qry -P pw ../encrypted.zip .)
(cd tree && 7z a -bd -tzip ../seven.zip . > /dev/null)
)";

// The last line calls the function named by the first argument with the output path as the second,
// so a crafted case must bear its function's name. zip64 writes 70000 members, more than a 16-bit
// count holds; member 13 is dated 2010-02-14 13:13 and has 6 bytes. reversed_directory reorders
// whole directory records, each 46 bytes plus name, extra field and comment; their total size and
// start stay the same, so the end record still fits. renamed_local replaces only the first
// abc.txt, the one in the local header, and leaves the directory's name alone.
const char *const kCrafted = R"(
import struct, sys, zipfile
def dos(path):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, attr, data in [('Folder/', 0x10, b''), ('Folder/File.TXT', 0x20, b'dos data'),
                                 ('read only.txt', 0x01, b'ro'), ('ünï.txt', 0x20, b'utf8 flag')]:
            info = zipfile.ZipInfo(name, (1999, 12, 31, 23, 59, 58))
            info.create_system = 0
            info.external_attr = attr
            z.writestr(info, data)
def zip64(path):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as z:
        for i in range(70000):
            z.writestr(zipfile.ZipInfo('m/%05d' % i, (2010, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0)),
                       b'y' * (i % 7))
def reversed_directory(path):
    with zipfile.ZipFile(path, 'w') as z:
        for name in ['one', 'two/', 'two/three', 'four']:
            z.writestr(name, name.encode() * 3)
    data = open(path, 'rb').read()
    end = data.rindex(b'PK\x05\x06')
    count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])
    records, at = [], offset
    for _ in range(count):
        n, e, c = struct.unpack('<HHH', data[at + 28:at + 34])
        records.append(data[at:at + 46 + n + e + c])
        at += 46 + n + e + c
    open(path, 'wb').write(data[:offset] + b''.join(reversed(records)) + data[end:])
def renamed_local(path):
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr('abc.txt', b'local name differs')
        z.writestr('other.txt', b'other')
    data = open(path, 'rb').read()
    open(path, 'wb').write(data.replace(b'abc.txt', b'xyz.txt', 1))
globals()[sys.argv[1]](sys.argv[2])
)";

struct ZipCase
{
    // Used as the zip's base name, as the test's name suffix and, for a crafted zip, as the Python
    // function to call. It may hold only letters, digits and underscores, as GoogleTest requires
    // of a suffix.
    const char *name;
    // Whether the central directory must answer (else libarchive may take over).
    bool direct;
};

// The cases share one temporary folder, filled once for the suite. Zips made by the shell script
// are there before the first case; the crafted ones are added by the case that needs them.
class ZipDirectoryMatchesLibarchive : public ::testing::TestWithParam<ZipCase>
{
protected:
    static void SetUpTestSuite()
    {
        // Returning before the folder is created leaves s_dir null, which is what each case tests
        // to skip itself.
        for (const char *tool : {"zip", "7z", "python3"})
            if (!requireTool(QString::fromLatin1(tool)))
                return;
        s_dir = new QTemporaryDir;
        QByteArray out, err;
        // The argument "sh" after the script becomes $0, so the folder's path arrives as $1, where
        // the script expects it.
        ASSERT_EQ(
            runTool(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QString::fromUtf8(kTree), QStringLiteral("sh"), s_dir->path()},
                    &out, {}, &err),
            0)
            << err.constData();
        Q_UNUSED(out);
    }
    static void TearDownTestSuite()
    {
        // Also runs when a tool was missing; deleting a null pointer does nothing.
        delete s_dir;
        s_dir = nullptr;
    }
    static QTemporaryDir *s_dir;
};

QTemporaryDir *ZipDirectoryMatchesLibarchive::s_dir = nullptr;

// The reference listing: folders are left out, since the listings compared with it hold only the
// other members. If the archive can't be opened the result is empty, which the calling test
// rejects.
std::vector<archiveEntry> libarchiveWalk(const QString &path)
{
    ArchiveReader reader(path, std::nullopt);
    std::vector<archiveEntry> entries;
    if (!reader.open())
        return entries;
    while (reader.nextEntry()) {
        if (!reader.currentIsFolder())
            entries.push_back(reader.currentEntry());
    }
    // The loop ends on a false return, whatever its cause, so a walk cut short by an error would
    // otherwise pass for a shorter archive.
    EXPECT_EQ(reader.failure(), ArchiveReader::Failure::None) << qPrintable(path);
    return entries;
}

void expectSame(const std::vector<archiveEntry> &ours, const std::vector<archiveEntry> &theirs,
                const char *what)
{
    // Sizes come first because the loop indexes both lists by the same i. A failed ASSERT leaves
    // only this function; the calling test goes on to its next check.
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(testing::Message() << what << " #" << i << " " << theirs[i].rawPath.constData());
        EXPECT_EQ(ours[i].rawPath, theirs[i].rawPath);
        EXPECT_EQ(ours[i].filePath, theirs[i].filePath);
        EXPECT_EQ(ours[i].fileSize, theirs[i].fileSize);
        EXPECT_EQ(ours[i].modificationDate, theirs[i].modificationDate);
    }
}

TEST_P(ZipDirectoryMatchesLibarchive, SameMembersNamesSizesDatesAndOrder)
{
    if (!s_dir)
        GTEST_SKIP() << "archive tools missing";
    // DOS times are local times: compared in a zone that is not UTC.
    const ZoneGuard zone("America/St_Johns");
    const QString name = QString::fromLatin1(GetParam().name);
    const QString path = s_dir->path() + u'/' + name + QStringLiteral(".zip");
    // True for dos, zip64, reversed_directory and renamed_local, which the shell script does not
    // make.
    if (!QFileInfo::exists(path)) {
        QByteArray err;
        ASSERT_EQ(runTool(QStringLiteral("python3"),
                          {QStringLiteral("-c"), QString::fromUtf8(kCrafted), name, path}, nullptr, {}, &err),
                  0)
            << err.constData();
    }
    const std::vector<archiveEntry> theirs = libarchiveWalk(path);
    // Without this, two empty lists would compare equal and the case would pass having checked
    // nothing.
    ASSERT_FALSE(theirs.empty());

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto direct = listZipDirectory(fd);
    ::close(fd);
    // Checked both ways: a case marked false fails if the directory reader answers after all,
    // rather than leaving the archive to libarchive.
    EXPECT_EQ(direct.has_value(), GetParam().direct);
    if (direct)
        expectSame(*direct, theirs, "central directory");

    // The records read to decrypt a link's target, against Python's zipfile; the walk takes
    // them in the same order (where the local headers agree with the directory).
    QByteArray oracle;
    ASSERT_EQ(runTool(QStringLiteral("python3"),
                      {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("records"), path}, &oracle),
              0);
    const int recordsFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(recordsFd, 0);
    const auto records = readZipMemberRecords(recordsFd);
    ::close(recordsFd);
    // Required of every case, even those whose listing from the directory is declined: the records
    // must still be readable there.
    ASSERT_TRUE(records.has_value());
    QByteArray ours;
    // One line per member in the oracle's format: the name in hex, then six decimal numbers
    // separated by spaces. Hex keeps a name with a space or a line break, both present in the
    // tree, from breaking up the line.
    for (const ZipMemberRecord &r : *records)
        ours += r.name.toHex() + ' ' + QByteArray::number(r.localHeaderOffset) + ' ' +
                QByteArray::number(r.flags) + ' ' + QByteArray::number(r.method) + ' ' +
                QByteArray::number(r.crc) + ' ' + QByteArray::number(r.compressedSize) + ' ' +
                QByteArray::number(r.uncompressedSize) + '\n';
    EXPECT_EQ(ours, oracle);
    // In renamed_local the directory says abc.txt and the local header xyz.txt, so the two sources
    // can't be expected to agree on names.
    if (QByteArray(GetParam().name) != "renamed_local") {
        ArchiveReader walker(path, std::nullopt);
        ASSERT_TRUE(walker.open());
        QList<QByteArray> walked;
        // Folders are kept here, unlike in libarchiveWalk, because the records include them and
        // the two lists must pair up one to one.
        while (walker.nextEntry())
            walked << walker.rawPath();
        QList<QByteArray> recorded;
        for (const ZipMemberRecord &r : *records)
            recorded << r.name;
        EXPECT_EQ(walked, recorded);
    }

    ArchiveReader lister(path, std::nullopt);
    // list() has to give the walk's result in every case, whether or not the directory could
    // answer.
    const auto listed = lister.list();
    ASSERT_TRUE(listed.has_value());
    expectSame(*listed, theirs, "list");
    EXPECT_TRUE(lister.isZip());

    ArchiveReader tester(path, std::nullopt);
    std::vector<archiveEntry> tested;
    const ArchiveTestResult result = tester.test(&tested);
    // No password was given, so the encrypted zip must report that one is needed; its members are
    // then not compared.
    if (QByteArray(GetParam().name) == "encrypted") {
        EXPECT_EQ(result, ArchiveTestResult::PasswordRequired);
    } else {
        EXPECT_EQ(result, ArchiveTestResult::OK);
        expectSame(tested, theirs, "test");
    }
}

INSTANTIATE_TEST_SUITE_P(Zips, ZipDirectoryMatchesLibarchive,
                         ::testing::Values(ZipCase{"info", true}, ZipCase{"plain", true},
                                           ZipCase{"streamed", true}, ZipCase{"dos", true},
                                           ZipCase{"zip64", true}, ZipCase{"reversed_directory", true},
                                           // Encrypted members, NTFS times, a local header
                                           // that disagrees: libarchive's.
                                           ZipCase{"encrypted", false}, ZipCase{"seven", false},
                                           ZipCase{"renamed_local", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zembo::test
