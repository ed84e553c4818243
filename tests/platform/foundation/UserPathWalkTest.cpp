// The walk that decides whose ids work on a path, as root acting for a scratch account: who
// controls each kind of path, what the walk hands back, and a racing process of the account
// exchanging its folder and its file with links to root's while the walk runs.
#include "platform/foundation/UserPathWalk.h"
#include "support/LinkRacer.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using zembo::test::lstatOf;

namespace {

QByteArray walkPath(const QString &path)
{
    return QFile::encodeName(path);
}

void writeWalkFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    file.close();
    ASSERT_EQ(::chmod(walkPath(path).constData(), mode), 0);
}

QByteArray readWalkFile(int fd)
{
    QByteArray bytes;
    char buffer[256];
    ssize_t got;
    while ((got = ::pread(fd, buffer, sizeof buffer, bytes.size())) > 0)
        bytes.append(buffer, got);
    return bytes;
}

// Root with nobody else to act for: the plain walk.
class PlainRootIdentity : public ProcessIdentity
{
public:
    User mobileUser() const override { return {}; }
};

class UserPathWalkAsRoot : public zembo::test::ScratchUserTest
{
protected:
    void SetUp() override
    {
        ScratchUserTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        writeWalkFile(rootOnly.filePath("secret"), "root only\n", 0600);
        writeWalkFile(systemLike.filePath("library"), "library\n", 0644);
    }
    void mine(const QString &path)
    {
        ASSERT_EQ(::lchown(walkPath(path).constData(), account->uid, account->gid), 0) << path.toStdString();
    }
    void rootLink(const QString &path, const QString &target)
    {
        ASSERT_EQ(::symlink(walkPath(target).constData(), walkPath(path).constData()), 0)
            << path.toStdString();
    }
};

} // namespace

// Who controls a path, where the walk ends, and what it opens, for every kind of folder and
// entry on the way.
TEST_F(UserPathWalkAsRoot, DecidesWhoControlsThePath)
{
    const QString home = userFolder(QStringLiteral("docs"));
    writeWalkFile(home + QStringLiteral("/note"), "note\n", 0644);
    mine(home + QStringLiteral("/note"));
    // Root's file in the user's folder: the user may rename it away.
    writeWalkFile(home + QStringLiteral("/roots"), "root's\n", 0600);
    // The user's file in root's folder.
    writeWalkFile(systemLike.filePath("users"), "user's\n", 0644);
    mine(systemLike.filePath("users"));
    writeWalkFile(systemLike.filePath("everyones"), "anyone\n", 0666);
    // A group-writable folder of root's, and a sticky one everybody may write.
    const QString shared = systemLike.filePath("shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(walkPath(shared).constData(), 0775), 0);
    writeWalkFile(shared + QStringLiteral("/file"), "shared\n", 0644);
    const QString sticky = systemLike.filePath("sticky");
    ASSERT_TRUE(QDir().mkpath(sticky));
    ASSERT_EQ(::chmod(walkPath(sticky).constData(), 01777), 0);
    writeWalkFile(sticky + QStringLiteral("/roots"), "root's\n", 0644);
    writeWalkFile(sticky + QStringLiteral("/users"), "user's\n", 0644);
    mine(sticky + QStringLiteral("/users"));
    // Root's links: to root's file (relative, with ".."), and into the user's folder.
    rootLink(systemLike.filePath("to-secret"),
             QStringLiteral("../") + QFileInfo(rootOnly.path()).fileName() + QStringLiteral("/secret"));
    rootLink(systemLike.filePath("to-home"), home);
    // The user's links: to root's folders.
    plantLink(QStringLiteral("docs/to-root"), rootOnly.path());
    plantLink(QStringLiteral("docs/to-system"), systemLike.path());

    struct Case
    {
        const char *what;
        QString path;
        bool follow;
        bool users;
        int error;          // 0: the walk succeeds
        QString folder;     // where the entry is found
        QByteArray content; // read through the opened entry ("" : not opened)
    };
    const QString rootOnlyPath = rootOnly.path();
    const QString system = systemLike.path();
    const Case cases[] = {
        {"root's file in root's folder", rootOnly.filePath("secret"), false, false, 0, rootOnlyPath,
         "root only\n"},
        {"a missing name in root's folder", rootOnly.filePath("new"), false, false, 0, rootOnlyPath, {}},
        {"the user's file", home + QStringLiteral("/note"), false, true, 0, home, "note\n"},
        {"root's file in the user's folder", home + QStringLiteral("/roots"), false, true, EACCES, home, {}},
        {"the user's file in root's folder", systemLike.filePath("users"), false, true, 0, system,
         "user's\n"},
        {"a file everybody may write", systemLike.filePath("everyones"), false, true, 0, system, "anyone\n"},
        {"root's file in a group-writable folder", shared + QStringLiteral("/file"), false, true, 0, shared,
         "shared\n"},
        {"root's file in a sticky folder", sticky + QStringLiteral("/roots"), false, false, 0, sticky,
         "root's\n"},
        {"the user's file in a sticky folder", sticky + QStringLiteral("/users"), false, true, 0, sticky,
         "user's\n"},
        {"a missing name in a sticky folder", sticky + QStringLiteral("/new"), false, true, 0, sticky, {}},
        {"root's link to root's file", systemLike.filePath("to-secret"), true, false, 0, rootOnlyPath,
         "root only\n"},
        {"root's link into the user's folder", systemLike.filePath("to-home") + QStringLiteral("/note"),
         false, true, 0, home, "note\n"},
        {"the user's link to root's file, followed",
         home + QStringLiteral("/to-root/secret"),
         false,
         true,
         EACCES,
         {},
         {}},
        {"the user's link to a library folder", home + QStringLiteral("/to-system/library"), false, true, 0,
         system, "library\n"},
        {"the user's link itself", home + QStringLiteral("/to-root"), false, true, 0, home, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UserPathWalk::Options options;
        options.followEntryLink = c.follow;
        const bool opens = !c.content.isEmpty() || (c.error && !c.folder.isEmpty());
        if (opens)
            options.openEntry = O_RDONLY;
        UserPathWalk walk = UserPathWalk::walk(walkPath(c.path), options);
        EXPECT_EQ(walk.isValid(), c.error == 0);
        EXPECT_EQ(walk.error(), c.error);
        if (!walk.isValid())
            continue;
        EXPECT_EQ(walk.userControls(), c.users);
        EXPECT_EQ(walk.folder().identity(), FileIdentity::of(lstatOf(c.folder)));
        if (opens)
            EXPECT_EQ(readWalkFile(walk.entryFd()), c.content);
        else
            EXPECT_EQ(walk.entryFd(), -1);
    }

    // The plain walk follows every link as the process does, and leaves the ids alone.
    PlainRootIdentity plain;
    UserPathWalk::Options open;
    open.openEntry = O_RDONLY;
    UserPathWalk walk = UserPathWalk::walk(walkPath(home + QStringLiteral("/to-root/secret")), open, plain);
    ASSERT_TRUE(walk.isValid());
    EXPECT_FALSE(walk.userControls());
    EXPECT_EQ(readWalkFile(walk.entryFd()), "root only\n");

    // Refused names and relative paths for another account.
    for (const QByteArray &bad :
         {QByteArray("/"), walkPath(home + QStringLiteral("/..")), QByteArray("docs/note")})
        EXPECT_EQ(UserPathWalk::walk(bad).error(), EINVAL) << bad.constData();
}

// run() works with the user's ids on the user's path, as root on root's.
TEST_F(UserPathWalkAsRoot, RunsWithTheIdsThatControlThePath)
{
    const QString home = userFolder(QStringLiteral("out"));
    struct Case
    {
        QString folder;
        uid_t owner;
    };
    for (const Case &c : {Case{home, account->uid}, Case{rootOnly.path(), 0}}) {
        const UserPathWalk walk = UserPathWalk::walk(walkPath(c.folder + QStringLiteral("/made")));
        ASSERT_TRUE(walk.isValid());
        EXPECT_TRUE(walk.run([&] {
            const UniqueFd fd(walk.folder().createFile(walk.name(), 0600));
            return fd.isValid();
        }));
        EXPECT_EQ(lstatOf(c.folder + QStringLiteral("/made")).st_uid, c.owner);
    }
}

// A process of the user exchanges its folder on the way, and the file in it, with links to
// root's folder and root's file while the walk runs over and over: no walk reaches root's
// folder or file, nothing is made there, and the walks that succeed end in the user's folder
// with the user's file, as the user.
TEST_F(UserPathWalkAsRoot, RacingLinksNeverLeadRootIntoRootsFolder)
{
    const QString base = userFolder(QStringLiteral("race"));
    const QString folder = userFolder(QStringLiteral("race/dir"));
    writeWalkFile(folder + QStringLiteral("/file"), "user's\n", 0644);
    mine(folder + QStringLiteral("/file"));
    // Root's folder holds a file of the same name, as the user's.
    writeWalkFile(rootOnly.filePath("file"), "root's\n", 0600);
    const auto secret = FileIdentity::of(lstatOf(rootOnly.filePath("secret")));
    const auto rootsFile = FileIdentity::of(lstatOf(rootOnly.filePath("file")));
    const auto rootsFolder = FileIdentity::of(lstatOf(rootOnly.path()));
    const QByteArray path = walkPath(folder + QStringLiteral("/file"));

    struct Tally
    {
        int reached = 0;
        // Walks that ended at root's folder or file, read anything but the user's file, or
        // made a file that is not the user's.
        int wrong = 0;
    };
    const auto walkMany = [&](int runs) {
        Tally tally;
        for (int run = 0; run < runs; ++run) {
            UserPathWalk::Options options;
            options.openEntry = O_RDONLY;
            options.followEntryLink = run % 2;
            UserPathWalk walk = UserPathWalk::walk(path, options);
            if (!walk.isValid())
                continue;
            ++tally.reached;
            const auto entry = FileIdentity::ofDescriptor(walk.entryFd());
            bool right = walk.userControls() && walk.folder().identity() != rootsFolder && entry != secret &&
                         entry != rootsFile && readWalkFile(walk.entryFd()) == "user's\n";
            // Work through the walk's folder lands where the user may write, as the user.
            right = walk.run([&] {
                const UniqueFd made(walk.folder().createFile("made", 0600));
                struct stat st
                {
                };
                const bool users =
                    made.isValid() && ::fstat(made.get(), &st) == 0 && st.st_uid == account->uid;
                return walk.folder().removeFile("made") && users;
            }) && right;
            tally.wrong += right ? 0 : 1;
        }
        return tally;
    };

    // Without the racer every walk succeeds.
    const Tally control = walkMany(50);
    EXPECT_EQ(control.reached, 50);
    EXPECT_EQ(control.wrong, 0);
    long exchanges = 0;
    {
        // The folder's racer opens it by path: started before the other exchanges it.
        test::LinkRacer files(*account, walkPath(folder), "file", walkPath(rootOnly.filePath("secret")));
        test::LinkRacer folders(*account, walkPath(base), "dir", walkPath(rootOnly.path()));
        ASSERT_TRUE(folders.isRunning() && files.isRunning());
        const Tally raced = walkMany(3000);
        EXPECT_EQ(raced.wrong, 0) << "of " << raced.reached << " walks that succeeded";
        exchanges = folders.exchanges() + files.exchanges();
    }
    EXPECT_GT(exchanges, 0) << "the racing process exchanged nothing";
    EXPECT_EQ(QDir(rootOnly.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("file"), QStringLiteral("secret")}));
}
