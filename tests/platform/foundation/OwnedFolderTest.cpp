// Folders of the process's own reached only through folders nobody else may change: run as
// root with a scratch account planting links and folders of its own on the way.
#include "platform/foundation/OwnedFolder.h"
#include "support/ScratchUser.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using zembo::test::entryExists;
using zembo::test::lstatOf;
using zembo::test::ScratchUser;

namespace {

QByteArray encodedPath(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

TEST(OwnedFolder, OpensOnlyThroughFoldersOfRootOrItsOwn)
{
    const ScratchUser *account = ScratchUser::shared();
    if (!account)
        return;
    QTemporaryDir dir{test::scratchTemplate()};
    const QString base = dir.path();
    // The base stays writable by its owner alone, so a refusal comes from what a case plants and
    // not from the base.
    ASSERT_EQ(::chmod(encodedPath(base).constData(), 0755), 0);
    // lchown changes a link itself, not its target. A failed ASSERT leaves only this lambda, and
    // the case would carry on with the old owner.
    auto give = [&](const QString &path) {
        ASSERT_EQ(::lchown(encodedPath(path).constData(), account->uid, account->gid), 0);
    };
    struct Case
    {
        const char *name;
        std::function<void()> plant;
        QString path; // relative to base
        bool create;
        bool opens;
        QString mustNotExist; // relative to base: nothing made there
    };
    // Rows share one base and run in this order: "linked" points at the "real" folder an earlier
    // row made. The sticky bit separates the two folders writable by all: with it, other accounts
    // cannot rename or remove entries they do not own; without it, they could swap a folder on the
    // way.
    const Case cases[] = {
        {"made with the folders on the way", [] {}, "made/a/b", true, true, {}},
        {"missing, not made", [] {}, "missing/a", false, false, "missing"},
        {"a sticky folder writable by all on the way",
         [&] {
             // The mode is set afterwards because the umask cuts the one mkpath gives.
             QDir().mkpath(base + "/sticky");
             ::chmod(encodedPath(base + "/sticky").constData(), 01777);
         },
         "sticky/mine",
         true,
         true,
         {}},
        {"a folder writable by all, not sticky, on the way",
         [&] {
             QDir().mkpath(base + "/open");
             ::chmod(encodedPath(base + "/open").constData(), 0777);
         },
         "open/mine", true, false, "open/mine"},
        {"a folder of the user on the way",
         [&] {
             QDir().mkpath(base + "/users");
             give(base + "/users");
         },
         "users/mine", true, false, "users/mine"},
        {"a link on the way to a folder of root",
         [&] {
             QDir().mkpath(base + "/real");
             // A link that was followed would put the new folder inside its target, so the row
             // looks for real/mine afterwards.
             QFile::link(base + "/real", base + "/link");
         },
         "link/mine", true, false, "real/mine"},
        {"the folder itself is the user's",
         [&] {
             QDir().mkpath(base + "/theirs");
             give(base + "/theirs");
         },
         "theirs",
         false,
         false,
         {}},
        {"the folder itself is writable by its group",
         [&] {
             QDir().mkpath(base + "/group");
             ::chmod(encodedPath(base + "/group").constData(), 0775);
         },
         "group",
         false,
         false,
         {}},
        {"the folder itself is a link",
         [&] { QFile::link(base + "/real", base + "/linked"); },
         "linked",
         false,
         false,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        QString error;
        const OwnedFolder folder = OwnedFolder::open(encodedPath(base + "/" + c.path), c.create, &error);
        EXPECT_EQ(folder.isValid(), c.opens) << error.toStdString();
        EXPECT_EQ(error.isEmpty(), c.opens);
        if (c.opens) {
            const struct stat st = lstatOf(base + "/" + c.path);
            EXPECT_EQ(st.st_uid, ::geteuid());
            struct stat opened
            {
            };
            ASSERT_EQ(::fstat(folder.fd(), &opened), 0);
            // lstatOf looks at the entry itself, so equal inodes show that the descriptor is the
            // folder at that path and not the target of a link.
            EXPECT_EQ(opened.st_ino, st.st_ino);
        }
        if (!c.mustNotExist.isEmpty()) {
            EXPECT_FALSE(entryExists(base + "/" + c.mustNotExist));
        }
    }
    // Needs the first row to have run. A folder made on request is open to its owner only.
    EXPECT_EQ(lstatOf(base + "/made/a/b").st_mode & 0777, 0700u);
}

TEST(OwnedFolder, MakesAPrivateFolderInASharedOneAndRemovesIt)
{
    QTemporaryDir dir{test::scratchTemplate()};
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
    OwnedFolder made = OwnedFolder::makeUnique(QFile::encodeName(dir.path()), ".p-");
    ASSERT_TRUE(made.isValid());
    const QString path = QFile::decodeName(made.path());
    EXPECT_TRUE(path.startsWith(dir.path() + "/.p-"));
    // The wider mask takes in the set-id and sticky bits as well, so the parent's sticky bit must
    // not turn up on the new folder.
    EXPECT_EQ(lstatOf(path).st_mode & 07777, 0700u);
    EXPECT_EQ(lstatOf(path).st_uid, ::geteuid());
    EXPECT_TRUE(made.removeFromParent());
    EXPECT_FALSE(entryExists(path));
    // The made folder's name starts with a dot, so without Hidden a leftover would go unseen.
    EXPECT_TRUE(
        QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}
