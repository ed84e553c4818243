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
// of the user's choosing. Now: a file of root is not the user's to move (refused, left in
// place); the user's own file is not moved into a folder of root through a link; without a
// link the user's file lands in a trash folder of the user.
TEST_F(TrashAsUser, PlantedTrashLinksNeverMoveAnItemForRoot)
{
    const ScratchUser *account = ScratchUser::shared();
    if (!account)
        return;
    clearHome(account->home);
    ScratchUserIdentity identity(*account);
    QTemporaryDir rootOnly, userElsewhere;
    ASSERT_EQ(::chmod(enc(rootOnly.path()).constData(), 0700), 0);
    ASSERT_EQ(::chown(enc(userElsewhere.path()).constData(), account->uid, account->gid), 0);
    const QString library = StandardFolders::libraryPath();
    ASSERT_TRUE(QDir().mkpath(library));
    for (QString dir = library; dir.startsWith(account->home + u'/'); dir = QFileInfo(dir).path())
        ASSERT_EQ(::chown(enc(dir).constData(), account->uid, account->gid), 0);
    const QString trash = StandardFolders::trashPath();
    // The listed folder holds a folder of root and one of the user.
    ASSERT_EQ(::chmod(enc(root()).constData(), 0755), 0);
    const QString rootsFolder = path(QStringLiteral("a/roots"));
    const QString userFolder = path(QStringLiteral("a/users"));
    ASSERT_TRUE(QDir().mkpath(rootsFolder) && QDir().mkpath(userFolder));
    ASSERT_EQ(::chmod(enc(path(QStringLiteral("a"))).constData(), 0755), 0);
    ASSERT_EQ(::chmod(enc(rootsFolder).constData(), 0755), 0);
    ASSERT_EQ(::chown(enc(userFolder).constData(), account->uid, account->gid), 0);

    struct Case
    {
        const char *name;
        QString trashTarget; // where the Trash link points (empty: no link)
        bool rootsFile;      // the deleted file is root's, in a folder of root
        bool moved;
    };
    const Case cases[] = {
        {"root's file, trash linked to the user's folder elsewhere", userElsewhere.path(), true, false},
        {"user's file, trash linked to a root-only folder", rootOnly.path(), false, false},
        {"user's file, plain trash", QString(), false, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(trash);
        QDir(trash).removeRecursively();
        if (!c.trashTarget.isEmpty()) {
            ASSERT_EQ(::symlink(enc(c.trashTarget).constData(), enc(trash).constData()), 0);
            ASSERT_EQ(::lchown(enc(trash).constData(), account->uid, account->gid), 0);
        }
        const QString victim = (c.rootsFile ? rootsFolder : userFolder) + QStringLiteral("/item%1").arg(++n);
        makeFile(victim, c.rootsFile ? 0 : account->uid, c.rootsFile ? 0 : account->gid);

        auto store = makeStore(QStringLiteral("a"));
        delegate.calls.clear();
        store->deleteURLs({QUrl::fromLocalFile(victim)});
        ASSERT_TRUE(settle(*store));
        EXPECT_EQ(exists(victim), !c.moved);
        // Folders the user may make in a folder of the user's are no harm; the item is.
        const QStringList files = findNames(c.trashTarget.isEmpty() ? trash : c.trashTarget,
                                            {QStringLiteral("-type"), QStringLiteral("f")});
        EXPECT_EQ(files.size(), c.moved ? 1 : 0) << files.join(u' ').toStdString();
        if (c.moved) {
            struct stat st
            {
            };
            ASSERT_EQ(::lstat(enc(trash + QFileInfo(victim).path()).constData(), &st), 0);
            EXPECT_EQ(st.st_uid, account->uid);
        }
    }
    clearHome(account->home);
}
