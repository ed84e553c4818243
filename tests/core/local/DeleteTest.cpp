#include "LocalStoreFixture.h"

#include "platform/foundation/StandardFolders.h"

#include <QDir>
#include <QFileInfo>

using namespace zembo;
using namespace zembo::test;

namespace {

class LocalDelete : public LocalStoreFixture
{
protected:
    void remove(FileHandlerLocal &store, const QList<QUrl> &urls)
    {
        delegate.calls.clear();
        store.deleteURLs(urls);
        settle(store);
    }
    QString trash() const { return StandardFolders::trashPath(); }
};

} // namespace

TEST_F(LocalDelete, IntoTheTrashKeepingFolders)
{
    writeFile(path("a/b.txt"), "first");
    writeFile(path("a/folder/inner"), "i");
    auto store = makeStore("a");
    remove(*store, {url("a/b.txt"), url("a/folder")});
    EXPECT_FALSE(QFileInfo::exists(path("a/b.txt")));
    EXPECT_EQ(readFile(trash() + path("a/b.txt")), "first");
    EXPECT_EQ(readFile(trash() + path("a/folder/inner")), "i");
    EXPECT_EQ(delegate.calls, QStringList({"removeFile " + url("a/b.txt").toString(),
                                           "removeFile " + url("a/folder").toString()}));
    EXPECT_TRUE(waitFor([&store] { return !store->hud()->isVisible(); })) << "the overlay goes at the end";

    // The same name again: the older trashed copy stays, the new one gets a free name.
    writeFile(path("a/b.txt"), "second");
    remove(*store, {url("a/b.txt")});
    EXPECT_EQ(readFile(trash() + path("a/b.txt")), "first");
    EXPECT_EQ(readFile(trash() + path("a/b (1).txt")), "second");

    // An item inside the trash goes for good.
    remove(*store, {QUrl::fromLocalFile(trash() + path("a/b.txt"))});
    EXPECT_FALSE(QFileInfo::exists(trash() + path("a/b.txt")));
    EXPECT_TRUE(QFileInfo::exists(trash() + path("a/b (1).txt")));
}

// "Inside the trash" compares whole path components: a sibling "Trash2" is not the trash.
TEST_F(LocalDelete, SiblingOfTheTrashIsNotTheTrash)
{
    const QString sibling = trash() + "2";
    writeFile(sibling + "/x.txt", "x");
    auto store = makeStore();
    remove(*store, {QUrl::fromLocalFile(sibling + "/x.txt")});
    EXPECT_FALSE(QFileInfo::exists(sibling + "/x.txt"));
    EXPECT_EQ(readFile(trash() + sibling + "/x.txt"), "x") << "moved into the trash, not deleted";
}

TEST_F(LocalDelete, ForGoodAndFailures)
{
    prefs().useTrash = false;
    writeFile(path("a.txt"), "a");
    writeFile(path("tree/deep/er/file"), "f");
    auto store = makeStore();
    remove(*store, {url("a.txt"), url("tree")});
    EXPECT_EQ(findNames(root(), {"-mindepth", "1"}), QStringList());
    EXPECT_FALSE(QFileInfo::exists(trash()));

    // A file the system refuses to delete: the error alert and failedRemoveFile, and the
    // next item is still deleted.
    writeFile(path("b.txt"), "b");
    remove(*store, {QUrl::fromLocalFile("/proc/version"), url("b.txt")});
    EXPECT_EQ(delegate.calls, QStringList({"failedRemoveFile", "removeFile " + url("b.txt").toString()}));
    ASSERT_EQ(alerts->presented().size(), 1);
    EXPECT_EQ(alerts->presented().first().message, "The file version could not be deleted.");
    EXPECT_EQ(alerts->presented().first().title, "Error");
}
