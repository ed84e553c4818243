// Links made as root for an account: the link is the account's where the account's entries
// are, and what it names keeps its owner.

#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include "core/local/LocalEntryChanges.h"
#include "core/local/LocalFileOperations.h"

#include <QFile>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zembo::test {
namespace {

class LinksAsUser : public ScratchUserTest
{
};

QByteArray linkText(const QByteArray &path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    return n < 0 ? QByteArray() : QByteArray(buffer, n);
}

// A new link (attributes editor, Link from the clipboard) made while acting for the account
// was root's, while every other entry of the run was the account's. Now it is given to the
// account beneath its folder, the link itself: the root-only file it names stays root's.
TEST_F(LinksAsUser, ALinkInTheUsersFolderIsTheUsers)
{
    const QByteArray target = QFile::encodeName(rootOnly.path()) + "/secret.txt";
    {
        QFile file(QFile::decodeName(target));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QByteArray mine = QFile::encodeName(userFolder(QStringLiteral("links")));
    QFile taken(QFile::decodeName(mine + "/replaced"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    ASSERT_EQ(::chown(QFile::encodeName(taken.fileName()).constData(), account->uid, account->gid), 0);
    const QByteArray roots = QFile::encodeName(systemLike.path());

    LocalEntryChanges::Changes owners;
    owners.owner = account->uid;
    owners.group = account->gid;
    struct Case
    {
        const char *name;
        QByteArray link;
        std::function<bool(const QByteArray &link)> make;
        uid_t owner;
    };
    const Case cases[] = {
        {"Link from the clipboard", mine + "/pasted",
         [&](const QByteArray &l) { return LocalFileOperations::createLink(target, l, false); },
         account->uid},
        {"Link from the clipboard over an item", mine + "/replaced",
         [&](const QByteArray &l) { return LocalFileOperations::createLink(target, l, true); }, account->uid},
        {"the attributes editor's new link", mine + "/made",
         [&](const QByteArray &l) {
             return LocalEntryChanges::createLink(l, target, owners) == LocalEntryChanges::Outcome::Done;
         },
         account->uid},
        // A folder of root's is no folder of the account's: a link pasted there stays root's.
        {"Link from the clipboard into root's folder", roots + "/pasted",
         [&](const QByteArray &l) { return LocalFileOperations::createLink(target, l, false); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make(c.link));
        const struct stat link = lstatOf(QFile::decodeName(c.link));
        EXPECT_TRUE(S_ISLNK(link.st_mode));
        EXPECT_EQ(link.st_uid, c.owner);
        EXPECT_EQ(linkText(c.link), target);
        // What it names is untouched.
        const struct stat named = lstatOf(QFile::decodeName(target));
        EXPECT_EQ(named.st_uid, 0u);
        EXPECT_EQ(named.st_gid, 0u);
    }
}

} // namespace
} // namespace zembo::test
