// The trash is the mobile user's folder: run as root for a scratch account made by the test,
// moving into it is that user's operation, so a link planted in it never makes root move an
// item into a place of the user's choosing or into a place of root.
#include "LocalStoreFixture.h"

#include "platform/foundation/StandardFolders.h"
#include "support/ScratchUser.h"
#include "support/ScratchUserIdentity.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

bool exists(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(enc(path).constData(), &st) == 0;
}

void makeFile(const QString &path, uid_t uid, gid_t gid)
{
    writeFile(path, "data");
    ASSERT_EQ(::chown(enc(path).constData(), uid, gid), 0);
}

void clearHome(const QString &home)
{
    for (const QFileInfo &entry :
         QDir(home).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

class TrashAsUser : public LocalStoreFixture
{
};

} // namespace

// With the Trash linked elsewhere, root's deleted file was moved into a user-owned folder
// of the user's choosing; and a file of the system could not be trashed at all. Now: what the
// user may move goes into the user's trash, moved as the user (never through a link into a
// folder of root); an item on a path no other account may change goes into root's own trash,
// moved as root, and never into a folder of the user's: a root trash below a folder of the
// user is refused. An item the user could swap is never moved as root: when the user's own
// trash refuses it, it stays.
TEST_F(TrashAsUser, PlantedTrashLinksNeverMoveAnItemForRoot)
{
    const ScratchUser *account = ScratchUser::shared();
    if (!account)
        return;
    clearHome(account->home);
    ScratchUserIdentity identity(*account);
    QTemporaryDir rootOnly{scratchTemplate()}, userElsewhere{scratchTemplate()};
    ASSERT_EQ(::chmod(enc(rootOnly.path()).constData(), 0700), 0);
    ASSERT_EQ(::chown(enc(userElsewhere.path()).constData(), account->uid, account->gid), 0);
    const QString library = StandardFolders::libraryPath();
    ASSERT_TRUE(QDir().mkpath(library));
    for (QString dir = library; dir.startsWith(account->home + u'/'); dir = QFileInfo(dir).path())
        ASSERT_EQ(::chown(enc(dir).constData(), account->uid, account->gid), 0);
    const QString trash = StandardFolders::trashPath();
    const QString rootsTrash = StandardFolders::ownTrashPath();
    ASSERT_FALSE(rootsTrash.startsWith(account->home + u'/'));
    // The listed folder holds a folder of root and one of the user.
    ASSERT_EQ(::chmod(enc(root()).constData(), 0755), 0);
    const QString rootsFolder = path(QStringLiteral("a/roots"));
    const QString userFolder = path(QStringLiteral("a/users"));
    ASSERT_TRUE(QDir().mkpath(rootsFolder) && QDir().mkpath(userFolder));
    ASSERT_EQ(::chmod(enc(path(QStringLiteral("a"))).constData(), 0755), 0);
    ASSERT_EQ(::chmod(enc(rootsFolder).constData(), 0755), 0);
    ASSERT_EQ(::chown(enc(userFolder).constData(), account->uid, account->gid), 0);

    enum Place { Stays, UsersTrash, RootsTrash };
    struct Case
    {
        const char *name;
        QString trashTarget; // where the Trash link points (empty: no link)
        bool rootsFile;      // the deleted file is root's, in a folder of root
        bool rootsTrashInUsersFolder;
        Place lands;
    };
    const Case cases[] = {
        {"root's file, trash linked to the user's folder elsewhere", userElsewhere.path(), true, false,
         RootsTrash},
        {"user's file, trash linked to a root-only folder", rootOnly.path(), false, false, Stays},
        {"user's file, plain trash", QString(), false, false, UsersTrash},
        {"root's file, plain trash", QString(), true, false, RootsTrash},
        {"root's file, root's trash below a folder of the user", QString(), true, true, Stays},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(trash);
        QDir(trash).removeRecursively();
        QDir(rootsTrash).removeRecursively();
        if (!c.trashTarget.isEmpty()) {
            ASSERT_EQ(::symlink(enc(c.trashTarget).constData(), enc(trash).constData()), 0);
            ASSERT_EQ(::lchown(enc(trash).constData(), account->uid, account->gid), 0);
        }
        // Root's data folder handed to the user: nothing may be put below it as root.
        const QString rootsData = QFileInfo(QFileInfo(rootsTrash).path()).path();
        ASSERT_EQ(::chown(enc(rootsData).constData(), c.rootsTrashInUsersFolder ? account->uid : 0,
                          c.rootsTrashInUsersFolder ? account->gid : 0),
                  0);
        const QString victim = (c.rootsFile ? rootsFolder : userFolder) + QStringLiteral("/item%1").arg(++n);
        makeFile(victim, c.rootsFile ? 0 : account->uid, c.rootsFile ? 0 : account->gid);

        auto store = makeStore(QStringLiteral("a"));
        delegate.calls.clear();
        store->deleteURLs({QUrl::fromLocalFile(victim)});
        ASSERT_TRUE(settle(*store));
        EXPECT_EQ(exists(victim), c.lands == Stays);
        EXPECT_EQ(delegate.calls.contains(QStringLiteral("failedRemoveFile")), c.lands == Stays)
            << delegate.calls.join(u' ').toStdString();
        // Folders the user may make in a folder of the user's are no harm; the item is.
        auto filesIn = [](const QString &folder) {
            return exists(folder) ? findNames(folder, {QStringLiteral("-type"), QStringLiteral("f")})
                                  : QStringList();
        };
        const QStringList usersFiles = filesIn(c.trashTarget.isEmpty() ? trash : c.trashTarget);
        EXPECT_EQ(usersFiles.size(), c.lands == UsersTrash ? 1 : 0) << usersFiles.join(u' ').toStdString();
        const QStringList rootsFiles = filesIn(rootsTrash);
        EXPECT_EQ(rootsFiles.size(), c.lands == RootsTrash ? 1 : 0) << rootsFiles.join(u' ').toStdString();
        if (c.lands != Stays) {
            const QString placed = (c.lands == UsersTrash ? trash : rootsTrash) + victim;
            const uid_t owner = c.lands == UsersTrash ? account->uid : 0;
            EXPECT_EQ(lstatOf(placed).st_uid, c.rootsFile ? 0 : account->uid);
            EXPECT_EQ(lstatOf(QFileInfo(placed).path()).st_uid, owner);
            if (c.lands == RootsTrash) {
                EXPECT_EQ(lstatOf(rootsTrash).st_uid, 0u);
                EXPECT_EQ(lstatOf(rootsTrash).st_mode & 0777, 0700u);
            }
        }
        EXPECT_TRUE(findNames(rootOnly.path(), {}).isEmpty())
            << findNames(rootOnly.path(), {}).join(u' ').toStdString();
    }
    ASSERT_EQ(::chown(enc(QFileInfo(QFileInfo(rootsTrash).path()).path()).constData(), 0, 0), 0);
    clearHome(account->home);
}

// Emptying the trash removed, as root, whatever a link in the trash folder's place led to, and
// said it had emptied it. Now the folder itself is opened (no link followed) and must be the
// user's; entries go as the user, beneath it; root's own trash is emptied too; and the answer
// is true only when both are empty.
TEST_F(TrashAsUser, EmptyingRemovesOnlyBeneathTheUsersOwnTrash)
{
    const ScratchUser *account = ScratchUser::shared();
    if (!account)
        return;
    clearHome(account->home);
    ScratchUserIdentity identity(*account);
    const QString trash = StandardFolders::trashPath();
    const QString rootsTrash = StandardFolders::ownTrashPath();
    QTemporaryDir elsewhere{scratchTemplate()};
    const QString victims = elsewhere.path() + QStringLiteral("/victims");
    auto setUpVictims = [&] {
        ASSERT_TRUE(QDir().mkpath(victims + QStringLiteral("/sub")));
        writeFile(victims + QStringLiteral("/one"), "1");
        writeFile(victims + QStringLiteral("/sub/two"), "2");
    };
    const QStringList victimNames{QStringLiteral("one"), QStringLiteral("sub"), QStringLiteral("sub/two")};
    auto userOwned = [&](const QString &path) {
        ASSERT_EQ(::lchown(enc(path).constData(), account->uid, account->gid), 0);
    };
    auto makeUsersTrash = [&] {
        ASSERT_TRUE(QDir().mkpath(trash));
        for (QString dir = trash; dir.startsWith(account->home + u'/'); dir = QFileInfo(dir).path())
            userOwned(dir);
    };

    struct Case
    {
        const char *name;
        std::function<void()> plant;
        bool emptied;
        QStringList leftInTrash;
    };
    const Case cases[] = {
        {"a link in the trash folder's place",
         [&] {
             makeUsersTrash();
             ASSERT_TRUE(QDir(trash).removeRecursively());
             ASSERT_EQ(::symlink(enc(victims).constData(), enc(trash).constData()), 0);
             userOwned(trash);
         },
         false,
         {}},
        {"a trash folder of root's",
         [&] {
             makeUsersTrash();
             writeFile(trash + QStringLiteral("/kept"), "k");
             ASSERT_EQ(::chown(enc(trash).constData(), 0, 0), 0);
         },
         false,
         {QStringLiteral("kept")}},
        {"the user's trash with a link to the folder and the user's files",
         [&] {
             makeUsersTrash();
             ASSERT_EQ(::symlink(enc(victims).constData(), enc(trash + QStringLiteral("/link")).constData()),
                       0);
             ASSERT_TRUE(QDir().mkpath(trash + QStringLiteral("/home/x")));
             writeFile(trash + QStringLiteral("/home/x/f"), "f");
             for (const char *entry : {"/link", "/home", "/home/x", "/home/x/f"})
                 userOwned(trash + QLatin1String(entry));
             // What the user could not move, in root's own trash.
             ASSERT_TRUE(QDir().mkpath(rootsTrash + QStringLiteral("/etc")));
             writeFile(rootsTrash + QStringLiteral("/etc/system.conf"), "s");
         },
         true,
         {}},
        {"a folder of root's in the user's trash, which the user may not empty",
         [&] {
             makeUsersTrash();
             ASSERT_TRUE(QDir().mkpath(trash + QStringLiteral("/roots")));
             writeFile(trash + QStringLiteral("/roots/r"), "r");
             writeFile(trash + QStringLiteral("/mine"), "m");
             userOwned(trash + QStringLiteral("/mine"));
         },
         false,
         {QStringLiteral("roots"), QStringLiteral("roots/r")}},
        {"no trash yet", [] {}, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(trash);
        QDir(trash).removeRecursively();
        QDir(rootsTrash).removeRecursively();
        QDir(victims).removeRecursively();
        setUpVictims();
        c.plant();
        EXPECT_EQ(FileHandlerLocal::emptyTrash(trash), c.emptied);
        EXPECT_EQ(findNames(victims, {}), victimNames);
        if (exists(trash) && !QFileInfo(trash).isSymLink()) {
            EXPECT_EQ(findNames(trash, {}), c.leftInTrash);
        }
        if (exists(rootsTrash)) {
            EXPECT_EQ(findNames(rootsTrash, {}), QStringList());
        }
    }
    clearHome(account->home);
}
