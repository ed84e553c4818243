#include "LocalStoreFixture.h"

#include "local/LocalFileOperations.h"
#include "local/LocalWorkers.h"
#include "platform/foundation/StandardFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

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

// Destroying a store while it moves big folders into the trash across file systems
// (/dev/shm to the disk) returns at once; the worker finishes the entry it is on and stops:
// the trash holds whole entries only and the rest stays where it was.
TEST_F(LocalDelete, DestroyedDuringCrossDeviceDeleteReturnsAtOnce)
{
    QTemporaryDir shm("/dev/shm/zembo-delete-XXXXXX");
    ASSERT_TRUE(shm.isValid());
    const auto shmId = LocalFileOperations::identity(QFile::encodeName(shm.path()));
    const auto trashId =
        LocalFileOperations::identity(QFile::encodeName(m_home->path())); // the trash lies below
    ASSERT_TRUE(shmId && trashId);
    ASSERT_NE(shmId->device, trashId->device) << "/dev/shm must be another file system";
    const QByteArray data(48 << 20, 'd');
    const QStringList entries{"e0", "e1", "e2"};
    QList<QUrl> urls;
    for (const QString &e : entries) {
        writeFile(shm.path() + "/" + e + "/data.bin", data);
        writeFile(shm.path() + "/" + e + "/deep/note", "note");
        urls << QUrl::fromLocalFile(shm.path() + "/" + e);
    }
    auto store = makeStore();
    store->deleteURLs(urls);
    // The first entry is on its way once its folders in the trash are there.
    const QString inTrash = trash() + shm.path();
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(inTrash); }));
    store.reset();
    // The witness: the worker is still under way once the store is gone.
    EXPECT_GE(LocalWorkers::runningCount(), 1) << "the main thread waited for the delete";
    LocalWorkers::waitForAll();
    settleEvents();

    QStringList whole; // what the trash must hold: the moved entries, each complete
    int moved = 0;
    for (const QString &e : entries) {
        SCOPED_TRACE(e.toStdString());
        const bool atSource = QFileInfo::exists(shm.path() + "/" + e);
        const QString place = (atSource ? shm.path() : inTrash) + "/" + e;
        EXPECT_EQ(readFile(place + "/data.bin"), data);
        EXPECT_EQ(readFile(place + "/deep/note"), "note");
        if (!atSource) {
            ++moved;
            whole << e << e + "/data.bin" << e + "/deep" << e + "/deep/note";
        }
    }
    whole.sort();
    EXPECT_EQ(findNames(inTrash, {"-mindepth", "1"}), whole) << "no part of an entry in the trash";
    EXPECT_GE(moved, 1) << "the entry under way is finished";
    EXPECT_LT(moved, int(entries.size())) << "the worker went on after its store was gone";
}
