// The primitives every write goes through: links planted where a name is expected, names
// swapped for links between opening a folder and working in it, files replaced behind a
// noted identity. Nothing outside the folder worked in may change: each case snapshots a
// folder the links lead to and compares it afterwards (with find as the witness).
#include "platform/foundation/SafeWrite.h"
#include "support/ScratchUser.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using zembo::test::entryExists;
using zembo::test::lstatOf;

namespace {

QByteArray pathBytes(const QString &path)
{
    return QFile::encodeName(path);
}

// An ASSERT here ends only this helper, not the test that called it; the failure is still
// recorded.
void writePlainly(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Makes missing folders on the way; the mode asked for is still narrowed by the umask.
SafeFolder::Walk creating(mode_t mode = 0700)
{
    SafeFolder::Walk how;
    how.create = true;
    how.mode = mode;
    return how;
}

QByteArray readPlainly(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every entry below folder with its kind, size, mode, owner and modification time, as find
// prints them.
QByteArray snapshot(const QString &folder)
{
    // The folder itself is listed too, with an empty relative name, so its own modification time
    // gives away an entry made in it and removed again. EXPECT is used because ASSERT cannot stand
    // in a function that returns a value.
    QByteArray out;
    EXPECT_EQ(test::runTool("find", {folder, "-printf", "%P %y %s %m %U %T@\\n"}, &out), 0);
    return out;
}

// Gives each test its own scratch folder with two sides: "work", where the test acts, and
// "outside", where planted links lead. A test needs no check of its own for "outside", since
// TearDown compares it with the snapshot from SetUp.
class SafeWriteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        base = m_dir.path();
        // Where planted links lead: nothing there may change.
        ASSERT_TRUE(QDir().mkpath(base + "/outside/sub"));
        writePlainly(base + "/outside/victim.txt", "victim");
        ASSERT_TRUE(QDir().mkpath(base + "/work"));
        // Taken last, once everything in "outside" exists; a later change made by a test itself
        // would fail TearDown.
        outsideBefore = snapshot(base + "/outside");
    }
    // Runs even when an ASSERT has ended the test body early.
    void TearDown() override { EXPECT_EQ(snapshot(base + "/outside"), outsideBefore); }

    SafeFolder work() const { return SafeFolder::open(pathBytes(base + "/work")); }
    // The name may contain folders, as in "tree/x/out", but those must already exist.
    void plantLink(const QString &name, const QString &to) const
    {
        ASSERT_EQ(::symlink(pathBytes(to).constData(), pathBytes(base + "/work/" + name).constData()), 0);
    }

    QTemporaryDir m_dir{test::scratchTemplate()};
    QString base;
    QByteArray outsideBefore;
};

TEST_F(SafeWriteTest, RefusesToGoThroughALinkAtAnyName)
{
    plantLink("dir", base + "/outside");
    plantLink("file", base + "/outside/victim.txt");
    plantLink("dangling", base + "/outside/new.txt");
    const SafeFolder folder = work();
    ASSERT_TRUE(folder.isValid());
    // One second after the epoch, a time no freshly made link would carry, so the check after the
    // loop can tell that setTimes reached the link.
    const timespec times[2] = {{1, 0}, {1, 0}};
    struct Case
    {
        const char *name;
        // Returns whether the operation succeeded and leaves errno for the loop to read.
        std::function<bool()> act;
        int code; // errno expected; 0: the call succeeds on the link itself
    };
    // The cases run in order on the same three links, so each must leave them in place for the
    // next. Results that are descriptors are wrapped in UniqueFd, which closes one that was opened
    // against expectation. The codes differ by operation: a link where a folder is needed gives
    // ENOTDIR, opening one as a file gives ELOOP, and creating over one gives EEXIST even when it
    // dangles.
    const Case cases[] = {
        {"open the folder at a link",
         [&] { return SafeFolder::open(pathBytes(base + "/work/dir")).isValid(); }, ENOTDIR},
        {"a folder beneath, at a link", [&] { return folder.folder("dir").isValid(); }, ENOTDIR},
        {"walk through a link", [&] { return folder.walk("dir/sub", creating()).isValid(); }, ENOTDIR},
        {"walk up", [&] { return folder.walk("../outside").isValid(); }, EINVAL},
        {"open a file at a link for writing",
         [&] { return UniqueFd(folder.openFile("file", O_WRONLY | O_TRUNC)).isValid(); }, ELOOP},
        {"create a file at a link", [&] { return UniqueFd(folder.createFile("file", 0644)).isValid(); },
         EEXIST},
        {"create a file at a dangling link",
         [&] { return UniqueFd(folder.createFile("dangling", 0644)).isValid(); }, EEXIST},
        {"make a folder at a link", [&] { return folder.makeFolder("dangling", 0755); }, EEXIST},
        {"a mode through a link", [&] { return folder.setMode("file", 0777); }, EOPNOTSUPP},
        {"an owner: the link's own", [&] { return folder.setOwner("file", ::geteuid(), ::getegid()); }, 0},
        {"dates: the link's own", [&] { return folder.setTimes("file", times); }, 0},
        {"rename over without replacing", [&] { return folder.rename("file", "dir"); }, EEXIST},
        {"a name that is a path", [&] { return folder.removeFile("dir/victim.txt"); }, EINVAL},
        {"a name that is the parent", [&] { return folder.removeTree(".."); }, EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that a code left by the previous case cannot pass for this one's.
        errno = 0;
        const bool done = c.act();
        EXPECT_EQ(done, c.code == 0);
        if (c.code != 0) {
            EXPECT_EQ(errno, c.code) << std::strerror(errno);
        }
    }
    EXPECT_EQ(lstatOf(base + "/work/file").st_mtim.tv_sec, 1);
    // The links themselves go when removed; what they lead to stays (checked in TearDown).
    EXPECT_TRUE(folder.removeTree("dir"));
    EXPECT_TRUE(folder.removeFile("file"));
    EXPECT_FALSE(entryExists(base + "/work/dir"));
    EXPECT_FALSE(entryExists(base + "/work/file"));
}

TEST_F(SafeWriteTest, WorksInTheFolderOpenedWhenItsNameIsSwappedForALink)
{
    ASSERT_TRUE(QDir().mkpath(base + "/work/a/b"));
    // The handle stays bound to the directory itself, not to its path, so the rename below does
    // not redirect it.
    const SafeFolder a = SafeFolder::open(pathBytes(base + "/work/a"));
    ASSERT_TRUE(a.isValid());
    // Between opening and writing, the folder is moved away and a link put in its place.
    ASSERT_EQ(::rename(pathBytes(base + "/work/a").constData(), pathBytes(base + "/work/moved").constData()),
              0);
    plantLink("a", base + "/outside");
    {
        // The block closes the file before it is renamed.
        const UniqueFd file(a.createFile("new.txt", 0644));
        ASSERT_TRUE(file.isValid());
        ASSERT_TRUE(SafeFolder::writeAll(file.get(), "new", 3));
    }
    // "b" is already there, so only "c" and "d" are made.
    ASSERT_TRUE(a.walk("b/c/d", creating()).isValid());
    // The target is merely stored as the link's text; nothing opens it.
    ASSERT_TRUE(a.makeLink("/etc/passwd", "link"));
    ASSERT_TRUE(a.rename("new.txt", "renamed.txt"));
    // Everything done through the handle shows up under "moved", although the path "work/a" now
    // leads to "outside".
    EXPECT_EQ(readPlainly(base + "/work/moved/renamed.txt"), "new");
    EXPECT_TRUE(QFileInfo(base + "/work/moved/b/c/d").isDir());
    EXPECT_TRUE(QFileInfo(base + "/work/moved/link").isSymLink());
    EXPECT_TRUE(a.removeTree("b"));
    EXPECT_FALSE(entryExists(base + "/work/moved/b"));
}

TEST_F(SafeWriteTest, RemovesATreeWithoutFollowingLinksInIt)
{
    ASSERT_TRUE(QDir().mkpath(base + "/work/tree/x/y"));
    writePlainly(base + "/work/tree/x/y/file", "f");
    // One link leads to a folder and one to a file, both below the top level, so the recursion has
    // to treat each as an entry to unlink rather than descend into or open.
    plantLink("tree/x/out", base + "/outside");
    plantLink("tree/x/y/victim", base + "/outside/victim.txt");
    // Neither file nor folder; a removal that opened it for reading in the ordinary way would
    // block waiting for a writer.
    ASSERT_EQ(::mkfifo(pathBytes(base + "/work/tree/fifo").constData(), 0600), 0);
    const SafeFolder folder = work();
    // A value that success must leave alone, which shows that the argument is written only for a
    // failure.
    QByteArray failed = "untouched";
    EXPECT_TRUE(folder.removeTree("tree", &failed));
    EXPECT_EQ(failed, "untouched");
    EXPECT_FALSE(entryExists(base + "/work/tree"));
    // A missing entry is already removed.
    EXPECT_TRUE(folder.removeTree("tree"));
}

TEST_F(SafeWriteTest, ReplacingRenamesANewFileOverTheNameAndNeverWritesThroughALink)
{
    plantLink("settings", base + "/outside/victim.txt");
    const SafeFolder folder = work();
    ASSERT_TRUE(folder.replaceFile("settings", "fresh", 0600));
    EXPECT_FALSE(QFileInfo(base + "/work/settings").isSymLink());
    EXPECT_EQ(readPlainly(base + "/work/settings"), "fresh");
    // The mask drops the file type and keeps the permission bits, including the set-id and sticky
    // ones.
    EXPECT_EQ(lstatOf(base + "/work/settings").st_mode & 07777, 0600u);

    // A refusal before the rename leaves the old file and no work file beside it.
    bool asked = false;
    // The callback receives the descriptor of the new file before it takes the name, and returning
    // false calls the replacement off. The errno it sets must reach the caller, so cleaning up the
    // work file may not disturb it.
    EXPECT_FALSE(folder.replaceFile("settings", "other", 0600, [&](int fd) {
        asked = fd >= 0;
        errno = EPERM;
        return false;
    }));
    EXPECT_TRUE(asked);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(readPlainly(base + "/work/settings"), "fresh");
    // Hidden entries are listed because a work file may start with a dot, as the names from
    // createTemporary do; without the flag a leftover would go unnoticed.
    EXPECT_EQ(QDir(base + "/work").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"settings"});
}

TEST_F(SafeWriteTest, TellsWhetherANameStillHoldsTheFileNoted)
{
    writePlainly(base + "/work/doc", "one");
    const SafeFolder folder = work();
    // The status is dereferenced without a check, which relies on "doc" having just been written.
    const auto noted = FileIdentity::of(*folder.status("doc"));
    EXPECT_TRUE(folder.stillNames("doc", noted));
    {
        const UniqueFd same(folder.openFileExpecting("doc", O_RDONLY, noted));
        EXPECT_TRUE(same.isValid());
    }
    // Another file renamed into its place, then a link to the old one.
    writePlainly(base + "/work/other", "two");
    ASSERT_TRUE(folder.rename("doc", "old"));
    ASSERT_TRUE(folder.rename("other", "doc"));
    EXPECT_FALSE(folder.stillNames("doc", noted));
    // The flags include O_TRUNC, so the identity has to be checked before anything is truncated:
    // "two" must still be readable below.
    EXPECT_FALSE(UniqueFd(folder.openFileExpecting("doc", O_WRONLY | O_TRUNC, noted)).isValid());
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(readPlainly(base + "/work/doc"), "two");
    ASSERT_TRUE(folder.removeFile("doc"));
    // Following this link would reach the very file that was noted. The name must still not match,
    // since the entry now holding it is the link.
    ASSERT_TRUE(folder.makeLink("old", "doc"));
    EXPECT_FALSE(folder.stillNames("doc", noted));
    EXPECT_EQ(readPlainly(base + "/work/old"), "one");
}

TEST_F(SafeWriteTest, RenamesWithoutReplacingExchangingOrReplacing)
{
    writePlainly(base + "/work/a", "a");
    writePlainly(base + "/work/b", "b");
    const SafeFolder folder = work();
    EXPECT_FALSE(folder.rename("a", "b", SafeFolder::Replace::No));
    EXPECT_EQ(errno, EEXIST);
    // Both names survive and swap contents: "a" now reads "b" and "b" reads "a". The replacing
    // rename that follows moves the former over the latter, so "b" reads "b" again and "a" is
    // gone.
    EXPECT_TRUE(folder.rename("a", "b", SafeFolder::Replace::Exchange));
    EXPECT_EQ(readPlainly(base + "/work/a"), "b");
    EXPECT_EQ(readPlainly(base + "/work/b"), "a");
    EXPECT_TRUE(folder.rename("a", "b", SafeFolder::Replace::Yes));
    EXPECT_EQ(readPlainly(base + "/work/b"), "b");
    EXPECT_FALSE(entryExists(base + "/work/a"));
    QByteArray name;
    const UniqueFd temporary(folder.createTemporary("b", ".part", 0600, &name));
    ASSERT_TRUE(temporary.isValid());
    // The name comes out as a dot, the base name, a dot, a varying part and the suffix, so it is
    // hidden from plain listings.
    EXPECT_TRUE(name.startsWith(".b.") && name.endsWith(".part")) << name.constData();
    // The temporary file still exists, so its name is not free.
    EXPECT_NE(folder.freeName("b", ".part"), name);
}

TEST_F(SafeWriteTest, MakesMissingFoldersBelowTheDeepestOneThere)
{
    ASSERT_TRUE(QDir().mkpath(base + "/work/real"));
    plantLink("alias", base + "/work/real");
    writePlainly(base + "/work/real/file", "f");
    // A folder that is there is taken as the path names it, a link included.
    const SafeFolder made = SafeFolder::makeFolders(pathBytes(base + "/work/alias/x/y"), creating());
    ASSERT_TRUE(made.isValid());
    // Made through the alias, yet identical to the folder under "real", which shows that the link
    // was followed and not replaced.
    EXPECT_EQ(made.identity(), FileIdentity::of(lstatOf(base + "/work/real/x/y")));
    const SafeFolder there = SafeFolder::makeFolders(pathBytes(base + "/work/real/x"), creating());
    EXPECT_EQ(there.identity(), FileIdentity::of(lstatOf(base + "/work/real/x")));
    struct Case
    {
        const char *path;
        int code;
    };
    // The first path runs into a plain file where a folder is needed. The second contains "..",
    // and must be refused before "new" is made, as the last check of the test confirms.
    const Case refused[] = {{"/work/real/file/z", ENOTDIR}, {"/work/real/new/../z", EINVAL}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(SafeFolder::makeFolders(pathBytes(base + c.path), creating()).isValid());
        EXPECT_EQ(errno, c.code);
    }
    EXPECT_FALSE(entryExists(base + "/work/real/new"));
}

TEST_F(SafeWriteTest, ChecksTheOwnerAndGivesMadeFoldersToTheAccountAsked)
{
    const test::ScratchUser *account = test::ScratchUser::shared();
    // Without a scratch account the test ends here and counts as passed, with nothing checked.
    if (!account)
        return;
    ASSERT_TRUE(QDir().mkpath(base + "/work/theirs"));
    ASSERT_EQ(::chown(pathBytes(base + "/work/theirs").constData(), account->uid, account->gid), 0);
    EXPECT_TRUE(SafeFolder::open(pathBytes(base + "/work/theirs"), account->uid).isValid());
    EXPECT_TRUE(SafeFolder::open(pathBytes(base + "/work"), account->uid).isValid())
        << "root's own passes too";
    // A uid that is neither the folder's owner nor root, so the owner check has to fail with
    // EPERM.
    EXPECT_FALSE(SafeFolder::open(pathBytes(base + "/work/theirs"), account->uid + 1).isValid());
    EXPECT_EQ(errno, EPERM);

    SafeFolder::Walk how = creating(0750);
    // Applies to the folders the walk makes, here "x" and "y"; "theirs" already exists.
    how.giveTo = std::make_pair(account->uid, account->gid);
    ASSERT_TRUE(work().walk("theirs/x/y", how).isValid());
    // The mask can only be read by setting it, so the second call puts the old one back at once. A
    // mask of 022 leaves 0750 as it is, while 077 would turn it into 0700.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const char *made : {"theirs/x", "theirs/x/y"}) {
        const struct stat st = lstatOf(base + "/work/" + QLatin1String(made));
        EXPECT_EQ(st.st_uid, account->uid) << made;
        EXPECT_EQ(st.st_mode & 07777, 0750u & ~mask);
    }
    // A folder that was there keeps its owner.
    EXPECT_EQ(lstatOf(base + "/work").st_uid, ::geteuid());
}

} // namespace
