// Zip creation and deletion through the zip tool, checked with unzip -Z1.

#include "ArchiveFixture.h"
#include "support/TestSupport.h"

#include "core/archive/ZipUtilities.h"

#include <QFile>

#include <algorithm>

#include <thread>

#include <gtest/gtest.h>

namespace zembo::test {
namespace {

QStringList membersOf(const QString &archive)
{
    QByteArray out;
    EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive}, &out), 0);
    QStringList names = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
}

TEST(ZipTool, CreatesAddsAndDeletesLiterally)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString archive = f.freshFolder(QStringLiteral("zip")) + QStringLiteral("/New.zip");
    ZipUtilities::ToolResult r = ZipUtilities::addFilesToCompressedFile(
        {QStringLiteral("[1].txt"), QStringLiteral("1.txt"), QStringLiteral("-leading.txt"),
         QStringLiteral("sub/deep.txt")},
        archive, f.source());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(membersOf(archive), (QStringList{QStringLiteral("-leading.txt"), QStringLiteral("1.txt"),
                                               QStringLiteral("[1].txt"), QStringLiteral("sub/deep.txt")}));
    r = ZipUtilities::addFilesToCompressedFile({QStringLiteral("*.txt")}, archive, f.source());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(membersOf(archive).size(), 5);
    r = ZipUtilities::deleteFilesFromCompressedFile({QByteArray("[1].txt")}, archive);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(membersOf(archive), (QStringList{QStringLiteral("*.txt"), QStringLiteral("-leading.txt"),
                                               QStringLiteral("1.txt"), QStringLiteral("sub/deep.txt")}));
}

TEST(ZipTool, FailuresAreReportedAndLeaveNoNewArchive)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const QString folder = f.freshFolder(QStringLiteral("zipfail"));
    // A member that is not there: zip's status is not 0, its last line is the message.
    ZipUtilities::ToolResult r = ZipUtilities::addFilesToCompressedFile(
        {QStringLiteral("missing")}, folder + QStringLiteral("/a.zip"), f.source());
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/a.zip")));
    // Cancelled midway: a stand-in zip writes part of the archive, then waits.
    const QString slowZip = f.freshFolder(QStringLiteral("slowzip")) + QStringLiteral("/zip");
    QFile script(slowZip);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf 'PK' > \"$4\"\nexec sleep 100\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString saved = ZipUtilities::zipPath();
    ZipUtilities::zipPath() = slowZip;
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        while (!QFileInfo::exists(folder + QStringLiteral("/b.zip")))
            std::this_thread::yield();
        cancel = true;
    });
    r = ZipUtilities::addFilesToCompressedFile({QStringLiteral("sub")}, folder + QStringLiteral("/b.zip"),
                                               f.source(), &cancel);
    canceller.join();
    ZipUtilities::zipPath() = saved;
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    // Names that make no archive.
    for (const QString &name : {QStringLiteral(".zip"), QStringLiteral("..")})
        EXPECT_FALSE(ZipUtilities::addFilesToCompressedFile({QStringLiteral("1.txt")}, folder + u'/' + name,
                                                            f.source())
                         .ok);
    // The tool missing.
    ZipUtilities::zipPath() = folder + QStringLiteral("/no-zip");
    EXPECT_FALSE(ZipUtilities::addFilesToCompressedFile({QStringLiteral("1.txt")},
                                                        folder + QStringLiteral("/c.zip"), f.source())
                     .ok);
    EXPECT_FALSE(ZipUtilities::existsExecutable(ZipUtilities::zipPath()));
    ZipUtilities::zipPath() = saved;
}

TEST(ZipTool, DeletingMembersWithNamesThatAreNoUtf8KeepsTheirBytes)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    // Names stored as bytes without the UTF-8 flag, one of them Latin-1 (no UTF-8).
    const QString archive = f.freshFolder(QStringLiteral("latin1")) + QStringLiteral("/names.zip");
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "class Raw(zipfile.ZipInfo):\n"
        "    def _encodeFilenameFlags(self):\n"
        "        return self.filename.encode('latin-1'), self.flag_bits\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for name in ['caf\\xe9.txt', 'cafe.txt', 'caf\\xc3\\xa9.txt', '[1].txt', '1.txt']:\n"
        "        z.writestr(Raw(name), name.encode('latin-1'))\n");
    QByteArray out;
    ASSERT_EQ(runTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, archive}, &out), 0)
        << out.constData();
    const ZipUtilities::ToolResult r = ZipUtilities::deleteFilesFromCompressedFile(
        {QByteArray("caf\xe9.txt"), QByteArray("[1].txt")}, archive);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    ASSERT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive}, &out), 0);
    QList<QByteArray> names = out.trimmed().split('\n');
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (QList<QByteArray>{"1.txt", "cafe.txt", "caf\xc3\xa9.txt"}));
}

TEST(ZipTool, UnarchiverCommandIsAnArgumentVector)
{
    const QStringList command =
        ZipUtilities::extractCommandForCompressedFile(QStringLiteral("/data/x y/-a.zip"));
    ASSERT_EQ(command.size(), 5);
    EXPECT_TRUE(command[0].endsWith(QStringLiteral("/zembo-extract")));
    EXPECT_EQ(command.mid(1), (QStringList{QStringLiteral("--into"), QStringLiteral("/data/x y"),
                                           QStringLiteral("--"), QStringLiteral("/data/x y/-a.zip")}));
}

} // namespace
} // namespace zembo::test
