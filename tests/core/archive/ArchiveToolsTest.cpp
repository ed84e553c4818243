// Zip creation and deletion through the zip tool, checked with unzip -Z1.

#include "ArchiveFixture.h"
#include "support/ScratchUser.h"
#include "support/TestSupport.h"

#include "core/archive/ZipUtilities.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The names in a folder (bytes, hidden ones too), sorted.
QList<QByteArray> namesIn(const QByteArray &folder)
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir))
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                names << QByteArray(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray contentsOf(const QByteArray &path)
{
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

QList<QByteArray> storedMembers(const QByteArray &archive, const std::optional<QString> &password = {})
{
    const ZipUtilities::Contents contents =
        ZipUtilities::testAndListCompressedFileWithPassword(archive, password);
    QList<QByteArray> names;
    if (contents.entries)
        for (const archiveEntry &entry : *contents.entries)
            names << entry.rawPath;
    std::sort(names.begin(), names.end());
    return names;
}

// A folder and an archive whose names are not UTF-8 (zip takes paths as text), beside the
// archive's look-alike: the folder is made searchable by others.
struct NoTextNames
{
    QTemporaryDir dir{scratchTemplate()};
    QByteArray folder, archive, lookAlike;

    explicit NoTextNames(const QByteArray &suffix)
    {
        const QByteArray root = QFile::encodeName(dir.path());
        folder = root + "/odd\xff";
        archive = folder + "/a\xff" + suffix;
        lookAlike = folder + "/a\xEF\xBF\xBD" + suffix;
        EXPECT_EQ(::chmod(root.constData(), 0755), 0);
        EXPECT_EQ(::mkdir(folder.constData(), 0755), 0);
    }
    ~NoTextNames() { removeTree(dir.path()); }
    // Moves an archive made under a text name to `archive`, a copy of it to `lookAlike`.
    void place(const QString &made)
    {
        const QByteArray bytes = contentsOf(QFile::encodeName(made));
        const int fd = ::open(lookAlike.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
        EXPECT_EQ(::rename(QFile::encodeName(made).constData(), archive.constData()), 0);
    }
};

// Members of a zip archive whose name (and folder) are no text are deleted through a second
// name, of text, beside it: the archive keeps its name, the look-alike is untouched and no other
// name is left. A folder refusing that second name (not writable by the acting user) fails the
// deletion with a message and changes nothing.
TEST(ZipTool, DeletesFromAnArchiveNamedByNoTextThroughASecondName)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    NoTextNames names(".zip");
    const QString made = f.freshFolder(QStringLiteral("alias")) + QStringLiteral("/made.zip");
    ASSERT_TRUE(ZipUtilities::addFilesToCompressedFile({QStringLiteral("1.txt"), QStringLiteral("[1].txt")},
                                                       made, f.source())
                    .ok);
    names.place(made);
    ASSERT_EQ(::chmod(names.archive.constData(), 0640), 0);
    const QByteArray original = contentsOf(names.archive);
    const QList<QByteArray> before = namesIn(names.folder);
    ASSERT_EQ(before.size(), 2);

    // Acting as an account that may read the folder but not write it.
    ASSERT_EQ(::seteuid(65534), 0);
    const ZipUtilities::ToolResult refused =
        ZipUtilities::deleteFilesFromCompressedFile({QByteArray("1.txt")}, names.archive);
    ASSERT_EQ(::seteuid(0), 0);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.contains(QStringLiteral("second name"))) << refused.message.toStdString();
    EXPECT_EQ(namesIn(names.folder), before);
    EXPECT_EQ(contentsOf(names.archive), original);

    // The same as the folder's owner: done.
    const ZipUtilities::ToolResult done =
        ZipUtilities::deleteFilesFromCompressedFile({QByteArray("1.txt")}, names.archive);
    ASSERT_TRUE(done.ok) << done.message.toStdString();
    EXPECT_EQ(storedMembers(names.archive), QList<QByteArray>{"[1].txt"});
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(names.archive.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(storedMembers(names.lookAlike), (QList<QByteArray>{"1.txt", "[1].txt"}));
    EXPECT_EQ(namesIn(names.folder), before);

    // zip failing (a member that is not there): the archive as it was, no second name left.
    const QByteArray kept = contentsOf(names.archive);
    EXPECT_FALSE(ZipUtilities::deleteFilesFromCompressedFile({QByteArray("missing")}, names.archive).ok);
    EXPECT_EQ(contentsOf(names.archive), kept);
    EXPECT_EQ(namesIn(names.folder), before);
}

// Run as root for an account, deleting members of that account's archive left it root's (the
// rewritten archive was a new file of root's): its owner could no longer read a 0600 archive.
// Now the archive keeps its owner, group and mode, whatever its name, and no other name is
// left in the folder.
TEST(ZipTool, DeletingMembersAsRootKeepsTheArchiveOwnersGroupAndMode)
{
    ArchiveFixture &f = ArchiveFixture::shared();
    if (!f.ready())
        GTEST_SKIP();
    const ScratchUser *user = ScratchUser::shared();
    if (!user)
        return;
    QTemporaryDir dir{scratchTemplate()};
    const QByteArray folder = QFile::encodeName(dir.path()) + "/theirs";
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    ASSERT_EQ(::chown(folder.constData(), user->uid, user->gid), 0);
    struct Case
    {
        const char *name;
        QByteArray file;
        mode_t mode;
    };
    const Case cases[] = {
        {"a text name", "theirs.zip", 0600},
        {"a name that is not text", "th\xfeirs.zip", 0640},
        {"a name starting with a dash", "-theirs.zip", 0604},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString made = f.freshFolder(QStringLiteral("owned")) + QStringLiteral("/made.zip");
        ASSERT_TRUE(ZipUtilities::addFilesToCompressedFile(
                        {QStringLiteral("1.txt"), QStringLiteral("[1].txt")}, made, f.source())
                        .ok);
        const QByteArray archive = folder + '/' + c.file;
        ASSERT_EQ(::rename(QFile::encodeName(made).constData(), archive.constData()), 0);
        ASSERT_EQ(::chown(archive.constData(), user->uid, user->gid), 0);
        ASSERT_EQ(::chmod(archive.constData(), c.mode), 0);

        const ZipUtilities::ToolResult r =
            ZipUtilities::deleteFilesFromCompressedFile({QByteArray("1.txt")}, archive);
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        // What find sees in the folder: the archive alone, the account's, with its mode.
        QByteArray out;
        ASSERT_EQ(runTool(QStringLiteral("find"),
                          {QFile::decodeName(folder), QStringLiteral("-mindepth"), QStringLiteral("1"),
                           QStringLiteral("-printf"), QStringLiteral("%U %G %m %f\\n")},
                          &out),
                  0);
        EXPECT_EQ(out.toStdString(), (QByteArray::number(user->uid) + ' ' + QByteArray::number(user->gid) +
                                      ' ' + QByteArray::number(c.mode, 8) + ' ' + c.file + '\n')
                                         .toStdString());
        EXPECT_EQ(storedMembers(archive), QList<QByteArray>{"[1].txt"});
        // Its owner reads it.
        ASSERT_EQ(::setegid(user->gid), 0);
        ASSERT_EQ(::seteuid(user->uid), 0);
        const int fd = ::open(archive.constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            ::close(fd);
        ASSERT_EQ(::unlink(archive.constData()), 0);
    }
}

// An encrypted 7z archive (only the 7z tool reads it) whose name and folder are no text is
// listed and extracted into that folder, from itself and not its look-alike.
TEST(SevenZipTool, ReadsAndExtractsAnArchiveNamedByNoText)
{
    if (!requireTool(QStringLiteral("7z")))
        return;
    NoTextNames names(".7z");
    QTemporaryDir source(scratchTemplate());
    const QString made = source.path() + QStringLiteral("/made.7z");
    const QString other = source.path() + QStringLiteral("/other.7z");
    for (const QString &text : {QStringLiteral("m.txt"), QStringLiteral("o.txt")}) {
        QFile file(source.path() + u'/' + text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    for (const auto &[archive, member] :
         {std::pair(made, QStringLiteral("m.txt")), std::pair(other, QStringLiteral("o.txt"))}) {
        QByteArray out;
        ASSERT_EQ(runTool(QStringLiteral("7z"),
                          {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-psecret"), archive,
                           source.path() + u'/' + member},
                          &out),
                  0)
            << out.constData();
    }
    names.place(made);
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), names.lookAlike.constData()), 0);

    const ZipUtilities::Contents contents =
        ZipUtilities::testAndListCompressedFileWithPassword(names.archive, QStringLiteral("secret"));
    EXPECT_TRUE(contents.needs7zTool);
    EXPECT_EQ(contents.test, ArchiveTestResult::OK);
    EXPECT_EQ(storedMembers(names.archive, QStringLiteral("secret")), QList<QByteArray>{"m.txt"});

    ArchiveExtractor::Request request;
    request.archivePathBytes = names.archive;
    request.password = QStringLiteral("secret");
    const ArchiveExtractor::Result result = ZipUtilities::extractFilesFromCompressedFileWithPassword(request);
    EXPECT_EQ(result.status, ArchiveExtractor::Status::Done) << result.errorText.toStdString();
    EXPECT_EQ(contentsOf(names.folder + "/m.txt"), "m.txt");
    EXPECT_EQ(namesIn(names.folder), (QList<QByteArray>{"a\xEF\xBF\xBD.7z", "a\xff.7z", "m.txt"}));
    // The archive named relative to the working folder: the tool runs in another one.
    char cwd[PATH_MAX];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::unlink((names.folder + "/m.txt").constData()), 0);
    ASSERT_EQ(::chdir(names.folder.constData()), 0);
    request.archivePathBytes = "a\xff.7z";
    request.destinationBytes = names.folder;
    const ArchiveExtractor::Result relative =
        ZipUtilities::extractFilesFromCompressedFileWithPassword(request);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(relative.status, ArchiveExtractor::Status::Done) << relative.errorText.toStdString();
    EXPECT_EQ(contentsOf(names.folder + "/m.txt"), "m.txt");
    // A wrong password is told as such.
    request.archivePathBytes = names.archive;
    request.password = QStringLiteral("wrong");
    EXPECT_EQ(ZipUtilities::extractFilesFromCompressedFileWithPassword(request).status,
              ArchiveExtractor::Status::WrongPassword);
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
