// Run as root for a scratch account: the bookmark and shortcut files, and every folder made
// on the way to them, belong to the mobile user, never to root.
#include "places/BookmarkNode.h"
#include "places/BookmarkStore.h"
#include "places/ShortcutStore.h"

#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace zembo {
namespace {

using PlacesFilesAsScratchUser = test::ScratchUserTest;

TEST_F(PlacesFilesAsScratchUser, BookmarkAndShortcutFilesBelongToTheMobileUser)
{
    BookmarkStore &store = BookmarkStore::shared();
    store.reset();
    store.bookmarks()->addChild(BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("Mine")));
    ASSERT_TRUE(store.storeBookmarks());
    ASSERT_TRUE(ShortcutStore::writeShortcuts(ShortcutStore::defaultShortcuts()));
    store.reset();

    for (const QString &file : {BookmarkNode::ZemboBookmarksFilePath(), ShortcutStore::shortcutsFilePath()}) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(file.startsWith(account->home + u'/'));
        const struct stat st = test::lstatOf(file);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        for (QString path = file; path.startsWith(account->home + u'/'); path = QFileInfo(path).path()) {
            SCOPED_TRACE(path.toStdString());
            EXPECT_EQ(test::lstatOf(path).st_uid, account->uid);
            EXPECT_EQ(test::lstatOf(path).st_gid, account->gid);
        }
    }
    // Read back as written.
    EXPECT_EQ(BookmarkNode::ZemboBookmarks()->childAtIndex(0)->title(), QStringLiteral("Mine"));
}

} // namespace
} // namespace zembo
