// The mobile user's file-system ids, for real: run as root for a scratch account made by
// the test, every planted link must end in a refusal or in an operation as that account.
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/ProcessRunner.h"
#include "platform/foundation/StandardFolders.h"
#include "support/ScratchUserIdentity.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace zembo;
using zembo::test::entryExists;
using zembo::test::lstatOf;
using zembo::test::ScratchUser;
using zembo::test::ScratchUserIdentity;

namespace {

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

// Creates a file; true when it could.
bool create(const QString &path)
{
    const int fd = ::open(enc(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

using AsScratchUser = zembo::test::ScratchUserTest;

} // namespace

// Inside the bracket the thread is the user (root's groups dropped too), while another
// thread stays root; afterwards the thread is root again.
TEST_F(AsScratchUser, ScopeActsForTheUserOnThisThreadOnly)
{
    // Group root may write here: root's supplementary group must not carry over.
    ASSERT_EQ(::chmod(enc(rootOnly.path()).constData(), 0770), 0);
    // A thread started before the bracket (a new thread takes its creator's ids).
    std::promise<void> go;
    auto other = std::async(std::launch::async, [&, ready = go.get_future()]() mutable {
        ready.wait();
        return create(rootOnly.filePath("by-root"));
    });
    {
        MobileUserScope asUser;
        ASSERT_TRUE(asUser.isActive());
        EXPECT_FALSE(create(rootOnly.filePath("by-user")));
        EXPECT_EQ(errno, EACCES);
        const QString mine = account->home + QStringLiteral("/mine");
        ASSERT_TRUE(create(mine));
        EXPECT_EQ(lstatOf(mine).st_uid, account->uid);
        EXPECT_EQ(lstatOf(mine).st_gid, account->gid);
        go.set_value();
        EXPECT_TRUE(other.get());
    }
    EXPECT_TRUE(create(rootOnly.filePath("after")));
}

// A switch of the real id on another thread (the main thread's lifecycle switches) used to
// reset every thread's file-system id to root, in the middle of a worker's bracket.
TEST_F(AsScratchUser, RealIdSwitchElsewhereKeepsAWorkersBracket)
{
    std::promise<void> entered, switched;
    std::shared_future<void> switchedDone = switched.get_future().share();
    auto worker = std::async(std::launch::async, [&] {
        MobileUserScope asUser;
        entered.set_value();
        switchedDone.wait();
        return create(rootOnly.filePath("worker"));
    });
    entered.get_future().wait();
    ASSERT_TRUE(ProcessIdentity::current().actForMobileUser());
    ASSERT_TRUE(ProcessIdentity::current().actAsRoot());
    switched.set_value();
    EXPECT_FALSE(worker.get());
    EXPECT_FALSE(entryExists(rootOnly.filePath("worker")));
    // The thread that switched keeps its own bracket as well.
    MobileUserScope asUser;
    ASSERT_TRUE(ProcessIdentity::current().actForMobileUser());
    EXPECT_FALSE(create(rootOnly.filePath("main")));
    ASSERT_TRUE(ProcessIdentity::current().actAsRoot());
}

// Folders made for the user: a plain home gets user-owned folders (never root:root); each
// planted link leads to a refusal and nothing is made in root's folders.
TEST_F(AsScratchUser, MakeFoldersFollowsLinksOnlyAsTheUser)
{
    ASSERT_TRUE(MobileUserScope::makeFolders(StandardFolders::preferencesPath(), 0700));
    for (const QString &relative : {QStringLiteral(".config"), QStringLiteral(".config/zembo")}) {
        const struct stat st = lstatOf(account->home + u'/' + relative);
        EXPECT_EQ(st.st_uid, account->uid) << relative.toStdString();
        EXPECT_EQ(st.st_gid, account->gid) << relative.toStdString();
    }
    EXPECT_EQ(lstatOf(StandardFolders::preferencesPath()).st_mode & 07777, 0700u);
    clearHome();

    struct Case
    {
        const char *name;
        QString link, target, folder, planted;
    };
    const Case cases[] = {
        {"config to a root-only folder", ".config", rootOnly.path(), StandardFolders::preferencesPath(),
         rootOnly.filePath("zembo")},
        {"share to a system folder", ".local/share", systemLike.path(), StandardFolders::inboxPath(),
         systemLike.filePath("zembo")},
        {"trash to a system folder", ".local/share/zembo/Trash", systemLike.path(),
         StandardFolders::trashPath() + QStringLiteral("/etc"), systemLike.filePath("etc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plantLink(c.link, c.target);
        EXPECT_FALSE(MobileUserScope::makeFolders(c.folder));
        EXPECT_FALSE(entryExists(c.planted));
        clearHome();
    }
}

// Ownership is given through a descriptor and only for an entry of a folder of the user
// that is not a hard link: a link in the user's folders never hands over a file of root.
TEST_F(AsScratchUser, GivingRefusesHardLinksAndForeignFolders)
{
    const QString rootFile = systemLike.filePath("secret");
    ASSERT_TRUE(create(rootFile));
    const QString hardLink = account->home + QStringLiteral("/hard");
    ASSERT_EQ(::link(enc(rootFile).constData(), enc(hardLink).constData()), 0);
    EXPECT_FALSE(identity->giveToMobileUser(hardLink));
    EXPECT_EQ(lstatOf(rootFile).st_uid, 0u);

    ASSERT_TRUE(QDir().mkdir(systemLike.filePath("zembo")));
    plantLink(QStringLiteral(".local/share"), systemLike.path());
    EXPECT_FALSE(identity->giveToMobileUser(StandardFolders::libraryPath()));
    EXPECT_EQ(lstatOf(systemLike.filePath("zembo")).st_uid, 0u);

    // A file an older run left as root's in the user's home goes back to the user.
    const QString leftover = account->home + QStringLiteral("/leftover");
    ASSERT_TRUE(create(leftover));
    EXPECT_TRUE(identity->giveToMobileUser(leftover));
    EXPECT_EQ(lstatOf(leftover).st_uid, account->uid);
}

// A program started inside the bracket runs as the user (a fork keeps the thread's
// file-system ids only until exec): it reads nothing of root's and what it makes is the
// user's; outside the bracket it runs as root. Whether the user may write a folder is
// answered as the kernel answers that user.
TEST_F(AsScratchUser, ProgramsStartedInsideTheScopeRunAsTheUser)
{
    if (!test::requireTool(QStringLiteral("id")) || !test::requireTool(QStringLiteral("cat")))
        return;
    {
        QFile secret(rootOnly.filePath(QStringLiteral("secret.txt")));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("root only\n");
    }
    const auto run = [](const QStringList &arguments) {
        ProcessRunner::Options options;
        options.arguments = arguments;
        return ProcessRunner::run(options);
    };
    {
        MobileUserScope asUser;
        ASSERT_TRUE(asUser.isActive());
        const ProcessRunner::Result ids = run({QStringLiteral("/usr/bin/id"), QStringLiteral("-u")});
        EXPECT_EQ(ids.output.trimmed(), QByteArray::number(account->uid));
        const ProcessRunner::Result read = run({QStringLiteral("/bin/cat"), QStringLiteral("--"),
                                                rootOnly.filePath(QStringLiteral("secret.txt"))});
        EXPECT_NE(read.resultCode, 0);
        EXPECT_FALSE(read.output.contains("root only"));
    }
    const ProcessRunner::Result ids = run({QStringLiteral("/usr/bin/id"), QStringLiteral("-u")});
    EXPECT_EQ(ids.output.trimmed(), QByteArray("0"));

    const QString mine = account->home;
    for (const auto &[folder, writable] :
         {std::pair{mine, true}, std::pair{rootOnly.path(), false}, std::pair{systemLike.path(), false}}) {
        const int fd = ::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(MobileUserScope::userMayWriteIn(fd), writable) << folder.toStdString();
        ::close(fd);
    }
}
