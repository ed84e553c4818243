/*
 * These tests save real files in temporary folders and then look at what is on disk: contents,
 * owner, mode, links and any stray files. In each test noteFile first fills an Identity from the
 * path and save then takes that Identity with the new bytes, so the order of the two calls
 * matters. The outcome carries a result and, on failure, an error text. Some cases need root or an
 * outside tool and are skipped without them. The temporary-name source is shared by the whole
 * process, so a test that sets it must also reset it.
 */
#include "core/helpers/SafeFileWriter.h"
#include "support/ScratchUser.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;

namespace {

// ASSERT_TRUE returns from this helper only: a failed open marks the test as failed, but the
// caller carries on. The bytes are on disk once f is destroyed at the end.
void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened reads as empty bytes, so the caller's comparison with its expected
// text is what fails.
QByteArray read(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The exit status is dropped, and the output keeps its final newline, which is why some callers
// trim it.
QString run(const QString &tool, const QStringList &args)
{
    QByteArray out;
    test::runTool(tool, args, &out);
    return QString::fromUtf8(out);
}

} // namespace

// Mode bits (set-ID included), owner and group survive a save; the file is replaced whole.
TEST(SafeFileWriter, KeepsModeOwnerAndGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "owner changes need root";
    struct Case
    {
        mode_t mode;
        uid_t uid;
        gid_t gid;
    };
    for (const Case &c : {Case{0640, 1234, 5678}, Case{04755, 1234, 0}, Case{02750, 0, 4321}}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("f.txt");
        write(path, "old\n");
        // The owner is set before the mode because chown clears the set-ID bits of an executable
        // file. In the other order 04755 would already be 0755 before the save, and the test would
        // prove nothing about those bits.
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        SafeFileWriter::Identity id;
        ASSERT_TRUE(SafeFileWriter::noteFile(path, &id));
        const auto outcome = SafeFileWriter::save(id, "new\n");
        ASSERT_EQ(outcome.result, SafeFileWriter::Result::Saved) << outcome.error.toStdString();
        EXPECT_EQ(read(path), "new\n");
        // As stat(1) reports them.
        EXPECT_EQ(run("stat", {"-c", "%a %u %g", path}).trimmed(),
                  QStringLiteral("%1 %2 %3").arg(c.mode, 0, 8).arg(c.uid).arg(c.gid));
        // Hidden files are listed too, so a leftover temporary with a leading dot would show up.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.txt"});
    }
}

TEST(SafeFileWriter, WritesThroughALinkAndKeepsIt)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("real"));
    const QString target = dir.filePath("real/data.txt");
    write(target, "old");
    const QString link = dir.filePath("link.txt");
    ASSERT_TRUE(QFile::link("real/data.txt", link));
    SafeFileWriter::Identity id;
    ASSERT_TRUE(SafeFileWriter::noteFile(link, &id));
    ASSERT_EQ(SafeFileWriter::save(id, "new").result, SafeFileWriter::Result::Saved);
    // The link's own text is compared, still relative. Had the save put a plain file in the link's
    // place, readlink would print nothing.
    EXPECT_EQ(run("readlink", {link}).trimmed(), QStringLiteral("real/data.txt"));
    EXPECT_EQ(read(target), "new");
}

TEST(SafeFileWriter, KeepsAnAccessControlList)
{
    if (!test::requireTool("setfacl") || !test::requireTool("getfacl"))
        return;
    QTemporaryDir dir;
    const QString path = dir.filePath("acl.txt");
    write(path, "old");
    if (test::runTool("setfacl", {"-m", "u:1234:r", path}) != 0)
        GTEST_SKIP() << "the file system here takes no ACLs";
    const QString before = run("getfacl", {"-c", path});
    SafeFileWriter::Identity id;
    ASSERT_TRUE(SafeFileWriter::noteFile(path, &id));
    ASSERT_EQ(SafeFileWriter::save(id, "new").result, SafeFileWriter::Result::Saved);
    EXPECT_EQ(run("getfacl", {"-c", path}), before);
    // Makes sure the entry was there to begin with; otherwise two equal listings without it would
    // also pass.
    EXPECT_TRUE(before.contains("user:1234:r--"));
}

TEST(SafeFileWriter, AsksWhenTheFileWasReplacedMeanwhile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt");
    write(path, "mine");
    SafeFileWriter::Identity id;
    ASSERT_TRUE(SafeFileWriter::noteFile(path, &id));
    write(dir.filePath("other"), "theirs");
    // The rename puts another file, with its own inode, at the noted path, while id still
    // describes the first one.
    ASSERT_EQ(
        ::rename(QFile::encodeName(dir.filePath("other")).constData(), QFile::encodeName(path).constData()),
        0);
    EXPECT_EQ(SafeFileWriter::save(id, "edited").result, SafeFileWriter::Result::ChangedMeanwhile);
    EXPECT_EQ(read(path), "theirs");
    // The same stale Identity is used again: only the third argument, true, lets the save replace
    // a file that is not the noted one.
    EXPECT_EQ(SafeFileWriter::save(id, "edited", true).result, SafeFileWriter::Result::Saved);
    EXPECT_EQ(read(path), "edited");
}

// A link planted at the temporary's name is neither followed nor removed: another name is taken.
TEST(SafeFileWriter, NeverWritesThroughALinkAtTheTemporaryName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt");
    write(path, "old");
    const QString victim = dir.filePath("victim");
    write(victim, "precious");
    ASSERT_TRUE(QFile::link(victim, dir.filePath(".planted")));
    QStringList names{".planted", ".fresh"};
    // The first name is taken by the link, the second is free. takeFirst needs a non-empty list,
    // so the save may ask for two names at most.
    SafeFileWriter::setTemporaryNameSource([&](const QString &) { return names.takeFirst(); });
    SafeFileWriter::Identity id;
    ASSERT_TRUE(SafeFileWriter::noteFile(path, &id));
    const auto outcome = SafeFileWriter::save(id, "new");
    // The source refers to the local list, so it is reset before the first assertion that could
    // leave the test early.
    SafeFileWriter::setTemporaryNameSource(nullptr);
    ASSERT_EQ(outcome.result, SafeFileWriter::Result::Saved);
    EXPECT_EQ(read(path), "new");
    EXPECT_EQ(read(victim), "precious");
    EXPECT_TRUE(QFileInfo(dir.filePath(".planted")).isSymLink());
}

// A full disk fails the save with the reason, leaves the file as it was and no temporary.
TEST(SafeFileWriter, FullDiskFailsAndCleansUp)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    QTemporaryDir dir;
    if (::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    const QString path = dir.filePath("f.txt");
    write(path, "old");
    SafeFileWriter::Identity id;
    ASSERT_TRUE(SafeFileWriter::noteFile(path, &id));
    // 2 MiB cannot fit on the 1 MiB file system mounted above, so the write runs out of space
    // partway.
    const auto outcome = SafeFileWriter::save(id, QByteArray(2 * 1024 * 1024, 'x'));
    EXPECT_EQ(outcome.result, SafeFileWriter::Result::Failed);
    // Only the start is compared, since the reason in the brackets is left open here.
    EXPECT_TRUE(outcome.error.startsWith("The file " + path + " could not be saved ("))
        << outcome.error.toStdString();
    EXPECT_EQ(read(path), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.txt"});
    ::umount(QFile::encodeName(dir.path()).constData());
}

// Without root, a file of another owner is refused before anything is written. Run as root,
// the test saves as the scratch account (effective ids only, so root comes back) over a file
// of root's that the account may write.
TEST(SafeFileWriter, RefusesAnOwnerItCannotKeep)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt");
    write(path, "old");
    const bool asRoot = geteuid() == 0;
    const test::ScratchUser *account = asRoot ? test::ScratchUser::shared() : nullptr;
    if (asRoot) {
        ASSERT_TRUE(account);
        // With the folder and the file open to everyone, the account could create a temporary and
        // write the file. A refusal therefore comes from the owner that cannot be kept, not from
        // missing permissions.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
        // The group goes first: once the effective user is no longer root, the process may not
        // switch to an arbitrary group. Coming back, the user is restored first for the same
        // reason.
        ASSERT_EQ(::setegid(account->gid), 0);
        ASSERT_EQ(::seteuid(account->uid), 0);
    }
    SafeFileWriter::Identity id;
    const bool noted = SafeFileWriter::noteFile(path, &id);
    // A plain user cannot create a file of another owner, so the noted owner is changed to a
    // different id instead.
    if (!asRoot)
        id.uid = geteuid() + 1;
    // The result is only stored here and checked once root is back, because a failing assertion
    // would leave the test with the account's ids still in force.
    const SafeFileWriter::Result result = SafeFileWriter::save(id, "new").result;
    if (asRoot) {
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
    }
    ASSERT_TRUE(noted);
    EXPECT_EQ(result, SafeFileWriter::Result::Failed);
    EXPECT_EQ(read(path), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.txt"});
}

// Names up to the longest a file system takes save like any other: the temporary beside the
// file is named within NAME_MAX (cut between characters, never inside one), and none is left.
TEST(SafeFileWriter, SavesFilesWithTheLongestNames)
{
    struct Case
    {
        const char *what;
        QByteArray name;
    };
    const QByteArray e = "\xc3\xa9"; // é, two bytes
    // The sizes lie on both sides of a possible cut and at the 255-byte limit: 127 × 2 + 1 = 255.
    // In the last case 232 single bytes come first, so the first two-byte letter takes bytes 233
    // and 234, and a cut after 233 bytes would split it.
    const Case cases[] = {
        {"233 bytes", QByteArray(233, 'a')},
        {"234 bytes", QByteArray(234, 'b')},
        {"255 bytes", QByteArray(255, 'c')},
        {"255 bytes of two-byte letters and one more", e.repeated(127) + 'x'},
        {"254 bytes, a two-byte letter across the cut", QByteArray(232, 'd') + e.repeated(11)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.name.size(), 255);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + c.name;
        write(QFile::decodeName(path), "old\n");
        SafeFileWriter::Identity id;
        QString reason;
        ASSERT_TRUE(SafeFileWriter::noteFile(path, &id, &reason)) << reason.toStdString();
        const SafeFileWriter::Outcome outcome = SafeFileWriter::save(id, "new contents\n");
        EXPECT_EQ(outcome.result, SafeFileWriter::Result::Saved) << outcome.error.toStdString();
        EXPECT_EQ(read(QFile::decodeName(path)), QByteArray("new contents\n"));
        // Nothing else in the folder: the temporary is gone.
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QFile::decodeName(c.name)});
    }
}
