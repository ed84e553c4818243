// The bookmark file against plistlib and plistutil, links and damaged files in its place,
// and the browser's tree read from a file in Chromium's format.
#include "places/BookmarkNode.h"
#include "places/BookmarkStore.h"

#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace zembo {
namespace {

using test::runTool;

// Unknown keys of every kind at the root, in a folder and in a leaf.
const char *kFixture = R"PY(
import datetime, plistlib, sys
def unknown():
    return {"Date": datetime.datetime(2020, 1, 2, 3, 4, 5), "Data": b"\x00\x01\xff", "Real": 1.5,
            "Yes": True, "No": False, "Nested": {"k": [1, "two", {"x": 3}]}, "Uid": plistlib.UID(7)}
leaf = {"WebBookmarkType": "WebBookmarkTypeLeaf", "WebBookmarkUUID": "L1", "URLString": "https://x.example/",
        "URIDictionary": {"": "https://x.example/", "title": "Leaf"}, "Sync": unknown()}
other = {"WebBookmarkType": "WebBookmarkTypeLeaf", "WebBookmarkUUID": "L2", "URLString": "file:///tmp/",
         "URIDictionary": {"": "file:///tmp/", "title": "Tmp"}}
folder = {"WebBookmarkType": "WebBookmarkTypeList", "WebBookmarkUUID": "F1", "Title": "Folder",
          "Children": [leaf], "Extra": unknown()}
root = {"Children": [folder, other], "WebBookmarkFileVersion": 1, "WebBookmarkType": "WebBookmarkTypeList",
        "WebBookmarkUUID": "ZemboBookmarkRoot", "RootExtra": unknown()}
with open(sys.argv[1], "wb") as f:
    plistlib.dump(root, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
)PY";

// Compares two files as plistlib reads them; the leaf "L1" of the first takes a new title.
const char *kCompare = R"PY(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], "rb"))
b = plistlib.load(open(sys.argv[2], "rb"))
a["Children"][0]["Children"][0]["URIDictionary"]["title"] = sys.argv[3]
print("EQUAL" if a == b else "DIFFERENT\n%r\n%r" % (a, b))
)PY";

// Prints the whole file as a Python literal, so strings appear in single quotes and a test can
// search for them as text.
const char *kDump = R"PY(
import plistlib, sys
print(repr(plistlib.load(open(sys.argv[1], "rb"))))
)PY";

// Gives each test a scratch home, a recording alert presenter and a freshly reset store. The store
// and the shared presenter are global, so both are put back afterwards. Tests place files, let the
// store read them, and then check the tree, the bytes on disk and the alerts.
class BookmarkFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = AlertPresenter::setShared(&m_alerts);
        // Drops whatever an earlier test left in the shared store, so the first bookmarks() call
        // reads this test's files.
        BookmarkStore::shared().reset();
        m_path = BookmarkNode::ZemboBookmarksFilePath();
    }
    void TearDown() override
    {
        // The store is reset while the recording presenter is still installed; the old presenter
        // must be back before m_alerts is destroyed with the fixture.
        BookmarkStore::shared().reset();
        AlertPresenter::setShared(m_previous);
    }
    // With -c the script's own arguments start at sys.argv[1]. A failing script reports its error
    // output here, and the result lets the caller stop with ASSERT_TRUE.
    bool python(const char *script, const QStringList &args, QByteArray *out = nullptr)
    {
        QByteArray err;
        const int rc = runTool(QStringLiteral("python3"), QStringList{"-c", QString::fromUtf8(script)} + args,
                               out, {}, &err);
        EXPECT_EQ(rc, 0) << err.constData();
        return rc == 0;
    }
    // A missing or unreadable file gives empty bytes, so a comparison with expected content fails
    // instead of crashing.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Creates the parent folders too, as the browser's path lies several levels down. A failed
    // ASSERT leaves only this helper; the test itself carries on.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // Declared first, so it exists before the other members and is destroyed after them.
    test::ScratchHome m_home;
    ScriptedAlertPresenter m_alerts;
    AlertPresenter *m_previous = nullptr;
    QString m_path;
};

// Having no files yet is a normal first run: the store supplies a root with its fixed identifier,
// no browser folder and no alert.
TEST_F(BookmarkFileTest, MissingFilesGiveOneEmptyRoot)
{
    const auto root = BookmarkStore::shared().bookmarks();
    EXPECT_EQ(root->UUID(), QStringLiteral("ZemboBookmarkRoot"));
    EXPECT_TRUE(root->children().isEmpty());
    EXPECT_FALSE(BookmarkStore::shared().safariBookmarks());
    EXPECT_TRUE(m_alerts.presented().isEmpty());
}

// Edits one title through the store and lets plistlib judge the rest, so a key the program does
// not understand must survive with its type and value.
TEST_F(BookmarkFileTest, RoundTripKeepsEveryUnknownKeyAsPlistlibReadsIt)
{
    if (!test::requireTool("python3") || !test::requireTool("plistutil"))
        return;
    ASSERT_TRUE(python(kFixture, {m_path}));
    // Copied before the store writes, since storeBookmarks() replaces the file at m_path.
    const QString original = m_home.path() + "/original.plist";
    ASSERT_TRUE(QFile::copy(m_path, original));

    const auto root = BookmarkStore::shared().bookmarks();
    const auto stack = root->stackForUUID(QStringLiteral("L1"));
    // For a leaf the stack holds the folders leading to it without the leaf itself: here the root
    // and F1. The last entry is therefore the parent, and its child 0 is L1.
    ASSERT_EQ(stack.size(), 2);
    stack.last()->childAtIndex(0)->setTitle(QStringLiteral("Renamed é"));
    ASSERT_TRUE(BookmarkStore::shared().storeBookmarks());

    QByteArray out;
    // The script makes the same title change to the original, so EQUAL means that nothing but the
    // title differs.
    ASSERT_TRUE(python(kCompare, {original, m_path, QStringLiteral("Renamed é")}, &out));
    EXPECT_EQ(out.trimmed(), "EQUAL") << out.constData();
    EXPECT_TRUE(read(m_path).startsWith("bplist00"));
    // The mask keeps the permission bits and drops the file type; bookmarks must be readable by
    // their owner only.
    EXPECT_EQ(test::lstatOf(m_path).st_mode & 07777, 0600u);
    const QString xml = m_home.path() + "/out.xml";
    EXPECT_EQ(runTool("plistutil", {"-i", m_path, "-o", xml}), 0);
    // The two bytes are the UTF-8 form of é, which shows that the accent survived both formats.
    EXPECT_TRUE(read(xml).contains("Renamed \xc3\xa9"));
}

// The link points to a valid bookmark file, so an empty tree can only mean that the link was
// refused, not that its target could not be parsed.
TEST_F(BookmarkFileTest, LinkInTheFilesPlaceIsNeitherReadNorWrittenThrough)
{
    const QString canary = m_home.path() + "/canary.plist";
    auto tree = BookmarkNode::dictionaryForBookmarks();
    tree->addChild(BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("Canary")));
    ASSERT_TRUE(tree->writeToFilePath(canary));
    const QByteArray canaryBytes = read(canary);
    ASSERT_TRUE(QFile::link(canary, m_path));

    const auto root = BookmarkStore::shared().bookmarks();
    EXPECT_TRUE(root->children().isEmpty()); // the link was refused
    root->addChild(BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("Mine")));
    ASSERT_TRUE(BookmarkStore::shared().storeBookmarks());
    // Writing through the link would have changed the target. lstat looks at the entry itself, so
    // a regular file there proves that the link was replaced.
    EXPECT_EQ(read(canary), canaryBytes);
    EXPECT_TRUE(S_ISREG(test::lstatOf(m_path).st_mode));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
}

// A file that cannot be parsed may still hold something to rescue, so it must be moved aside
// before an empty tree is stored in its place.
TEST_F(BookmarkFileTest, DamagedFileIsKeptAsideBeforeTheNextWrite)
{
    auto tree = BookmarkNode::dictionaryForBookmarks();
    tree->addChild(BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("Precious")));
    ASSERT_TRUE(tree->writeToFilePath(m_path));
    // Thirty bytes keep the 8-byte bplist00 mark but lose the trailer at the end of the file,
    // without which a binary plist cannot be read.
    const QByteArray truncated = read(m_path).left(30);
    write(m_path, truncated);

    const auto root = BookmarkStore::shared().bookmarks();
    EXPECT_TRUE(root->children().isEmpty());
    ASSERT_EQ(m_alerts.presented().size(), 1);
    EXPECT_EQ(m_alerts.presented().first().title, QStringLiteral("Error"));
    EXPECT_TRUE(m_alerts.presented().first().message.startsWith(QStringLiteral("Bookmark file ") + m_path +
                                                                " invalid: "));
    // The file is moved at reading time, byte for byte, so its old place is empty before anything
    // is stored.
    EXPECT_EQ(read(m_path + ".invalid"), truncated);
    EXPECT_FALSE(QFileInfo::exists(m_path));

    ASSERT_TRUE(BookmarkStore::shared().storeBookmarks());
    EXPECT_TRUE(read(m_path).startsWith("bplist00"));
    EXPECT_EQ(read(m_path + ".invalid"), truncated);

    // A second damaged file does not replace the first one kept aside.
    write(m_path, "garbage");
    // Without the reset the store would go on with the tree it already holds and might not look at
    // the new file.
    BookmarkStore::shared().reset();
    BookmarkStore::shared().bookmarks();
    EXPECT_EQ(read(m_path + ".invalid"), truncated);
    EXPECT_EQ(read(m_path + ".invalid-2"), "garbage");
}

// The tree is read before the folder is put in the way, so the single alert comes from the write.
// The added folder must stay in memory, or a failed save would lose the user's change.
TEST_F(BookmarkFileTest, FailedWriteShowsTheWriteAlertAndKeepsTheTree)
{
    const auto root = BookmarkStore::shared().bookmarks();
    root->addChild(BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("Kept")));
    QDir().mkpath(m_path); // a folder in the file's place cannot be renamed over
    EXPECT_FALSE(BookmarkStore::shared().storeBookmarks());
    ASSERT_EQ(m_alerts.presented().size(), 1);
    EXPECT_TRUE(
        m_alerts.presented().first().message.startsWith("Bookmarks " + m_path + " could not be written: "));
    EXPECT_EQ(root->children().size(), 1);
}

// Holds names outside ASCII, two nodes without a guid and one empty top folder, each checked
// below.
const char *kChromium = R"JSON({
  "checksum": "0", "version": 1,
  "roots": {
    "bookmark_bar": {"type": "folder", "name": "Bookmarks bar", "guid": "bar-guid", "id": "1", "children": [
      {"type": "url", "name": "Café ☕", "url": "https://cafe.example/", "guid": "u1", "id": "5"},
      {"type": "folder", "name": "Ünter", "id": "6", "children": [
        {"type": "url", "name": "Deep", "url": "file:///tmp/", "id": "7"}]}]},
    "other": {"type": "folder", "name": "Other bookmarks", "guid": "other-guid", "id": "2", "children": [
      {"type": "url", "name": "Other", "url": "ftp://o.example/", "guid": "u2", "id": "8"}]},
    "synced": {"type": "folder", "name": "Mobile bookmarks", "guid": "synced-guid", "id": "3", "children": []}
  }
})JSON";

// The browser's bookmarks hang under the root in memory for display, while the program's own file
// must not contain them.
TEST_F(BookmarkFileTest, BrowserTreeIsShownFirstAndNeverWritten)
{
    if (!test::requireTool("python3"))
        return;
    write(m_home.path() + "/.config/chromium/Default/Bookmarks", kChromium);
    auto &store = BookmarkStore::shared();
    const auto root = store.bookmarks();
    ASSERT_EQ(root->children().size(), 1);
    const auto browser = root->childAtIndex(0);
    // Both routes must lead to the same node, not to two trees with equal content.
    EXPECT_EQ(browser, store.safariBookmarks());
    EXPECT_EQ(browser->UUID(), QStringLiteral("Root"));
    EXPECT_EQ(browser->title(), QStringLiteral("Browser Bookmarks"));
    ASSERT_EQ(browser->children().size(), 2); // the empty synced folder is left out
    // The bar's title is compared after localizing, since the stored form need not be the one
    // shown to the user.
    EXPECT_EQ(BookmarkNode::localizeBookmark(browser->childAtIndex(0)->title()),
              QStringLiteral("Bookmarks Bar"));
    EXPECT_EQ(browser->childAtIndex(0)->UUID(), QStringLiteral("bar-guid"));
    EXPECT_EQ(browser->childAtIndex(1)->title(), QStringLiteral("Other Bookmarks"));
    const auto cafe = browser->childAtIndex(0)->childAtIndex(0);
    EXPECT_EQ(cafe->title(), QStringLiteral("Café ☕"));
    EXPECT_EQ(cafe->URL(), QUrl(QStringLiteral("https://cafe.example/")));
    const auto unter = browser->childAtIndex(0)->childAtIndex(1);
    // Ünter has no guid in the file, so its id, 6, serves as the identifier.
    EXPECT_EQ(unter->UUID(), QStringLiteral("6"));
    // Leaf 7 also lacks a guid and is found by its id; the stack runs from the root through the
    // browser folder and the bar to Ünter.
    EXPECT_EQ(root->stackForUUID(QStringLiteral("7")),
              (BookmarkNode::Stack{root, browser, browser->childAtIndex(0), unter}));

    root->addChild(BookmarkNode::bookmarkWithURLTitle(QUrl("file:///home/"), QStringLiteral("Mine")));
    ASSERT_TRUE(store.storeBookmarks());
    // Storing must leave the browser's folder in the tree on display, although it is kept out of
    // the file.
    EXPECT_EQ(root->childAtIndex(0), browser);
    QByteArray dump;
    ASSERT_TRUE(python(kDump, {m_path}, &dump));
    EXPECT_TRUE(dump.contains("'Mine'")) << dump.constData();
    // These cover the browser folder's identifier and title, the bar's name and guid, and a
    // bookmark's address, so a partial leak is noticed as well.
    for (const char *trace : {"'Root'", "Browser Bookmarks", "BookmarksBar", "cafe.example", "bar-guid"})
        EXPECT_FALSE(dump.contains(trace)) << trace << " in " << dump.constData();
}

// The browser's file belongs to another program, so unlike the program's own damaged file it is
// reported but stays where it is.
TEST_F(BookmarkFileTest, UnparsableBrowserFileIsLeftOutWithTheAlert)
{
    const QString path = m_home.path() + "/.config/chromium/Default/Bookmarks";
    write(path, "{\"roots\": ");
    const auto root = BookmarkStore::shared().bookmarks();
    EXPECT_TRUE(root->children().isEmpty());
    ASSERT_EQ(m_alerts.presented().size(), 1);
    EXPECT_TRUE(m_alerts.presented().first().message.startsWith("Bookmark file " + path + " invalid: "));
    EXPECT_EQ(read(path), "{\"roots\": "); // never set aside or written
}

// The browser's file comes from another program: folders nested past the limit are left
// out (a nesting the JSON reader refuses gives the read alert), values of the wrong type
// are skipped, and nothing of it crashes or loops.
TEST_F(BookmarkFileTest, HostileBrowserFileIsReadWithinLimits)
{
    const QString path = m_home.path() + "/.config/chromium/Default/Bookmarks";
    // Builds a chain of folders under the bar with one bookmark at the bottom: nested(2) gives
    // bar, f0, f1, bottom. Each folder is closed by one bracket and one brace, and the final part
    // closes the bar, the roots and the document.
    const auto nested = [](int levels) {
        QByteArray json = R"({"roots": {"bookmark_bar": {"type": "folder", "name": "Bar", "children": [)";
        for (int i = 0; i < levels; ++i)
            json += R"({"type": "folder", "name": "F)" + QByteArray::number(i) + R"(", "id": "f)" +
                    QByteArray::number(i) + R"(", "children": [)";
        json += R"({"type": "url", "name": "Bottom", "url": "https://b.example/", "id": "bottom"})";
        for (int i = 0; i < levels; ++i)
            json += "]}";
        return json + "]}}}";
    };
    auto &store = BookmarkStore::shared();

    // 400 folders under the bar: the browser's tree stops at the limit below its top.
    write(path, nested(400));
    store.reset();
    auto root = store.bookmarks();
    ASSERT_EQ(root->children().size(), 1);
    const auto top = store.safariBookmarks();
    ASSERT_TRUE(top);
    // The bottom bookmark lies below 400 folders, past the limit, so it must not be found.
    EXPECT_TRUE(root->stackForUUID(QStringLiteral("bottom")).isEmpty());
    // Folder f0 is on level 2, so level kMaxDepth is folder f(kMaxDepth - 2). With a limit of 10
    // the last one kept would be f8.
    const int lastKept = BookmarkNode::kMaxDepth - 2; // the bar is level 1, its first folder level 2
    const auto deepest = top->stackForUUID(QStringLiteral("f%1").arg(lastKept));
    // A folder's stack ends with the folder itself. With a limit of 10 it would be the top, the
    // bar and f0 to f8, which makes 11 entries, one more than the limit.
    ASSERT_EQ(deepest.size(), BookmarkNode::kMaxDepth + 1);
    EXPECT_TRUE(deepest.last()->children().isEmpty());
    EXPECT_TRUE(root->stackForUUID(QStringLiteral("f%1").arg(lastKept + 1)).isEmpty());
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    // The program's own file never takes any of it.
    ASSERT_TRUE(store.storeBookmarks());
    // F0 is the name of the first nested folder, so its absence shows that the chain was not
    // written.
    EXPECT_FALSE(read(m_path).contains("F0"));

    // Nesting the JSON reader refuses: the read alert, no browser folder.
    write(path, nested(5000));
    store.reset();
    root = store.bookmarks();
    EXPECT_FALSE(store.safariBookmarks());
    // The first pass raised no alert, so this one belongs to the refused nesting.
    ASSERT_EQ(m_alerts.presented().size(), 1);
    EXPECT_TRUE(m_alerts.presented().first().message.startsWith("Bookmark file " + path + " invalid: "));

    // Wrong types everywhere: what is well formed is kept, the rest skipped.
    write(path, R"({"roots": {
        "bookmark_bar": {"type": "folder", "name": 5, "guid": ["x"], "children": [
            7, "text", null, [], {"type": 3}, {"type": "url", "name": {"a": 1}, "url": 9},
            {"type": "folder", "name": "Odd", "children": "not a list"},
            {"type": "url", "name": "Good", "url": "https://good.example/", "guid": "good"}]},
        "other": [1, 2],
        "synced": "nothing"}})");
    store.reset();
    root = store.bookmarks();
    const auto browser = store.safariBookmarks();
    ASSERT_TRUE(browser);
    // The other two roots are a list and a string, not folders, so only the bar is left.
    ASSERT_EQ(browser->children().size(), 1);
    const auto bar = browser->childAtIndex(0);
    // The guid is a list and there is no id, yet the folder must still get an identifier to be
    // found by.
    EXPECT_FALSE(bar->UUID().isEmpty());
    // Of the eight entries the first five have no usable type and are dropped; the url with bad
    // values, Odd and Good remain.
    ASSERT_EQ(bar->children().size(), 3);
    // A url entry is kept even when its name and address have the wrong type; the address is then
    // empty.
    EXPECT_TRUE(bar->childAtIndex(0)->isLeaf());
    EXPECT_TRUE(bar->childAtIndex(0)->URLString().isEmpty());
    EXPECT_EQ(bar->childAtIndex(1)->title(), QStringLiteral("Odd"));
    EXPECT_TRUE(bar->childAtIndex(1)->children().isEmpty());
    EXPECT_EQ(bar->childAtIndex(2)->URL(), QUrl(QStringLiteral("https://good.example/")));
    // The alerts add up over the whole test: skipping single values must not raise one, so the
    // count is still 1.
    EXPECT_EQ(m_alerts.presented().size(), 1); // nothing new

    // Roots of the wrong type: no browser folder, the read alert.
    write(path, R"({"roots": [1, 2, 3]})");
    store.reset();
    store.bookmarks();
    EXPECT_FALSE(store.safariBookmarks());
    // The list in place of the roots makes the whole file invalid, which adds the second alert.
    EXPECT_EQ(m_alerts.presented().size(), 2);
}

// Reloading replaces the tree that views may hold, so it must happen for a change made elsewhere
// and not for the store's own write.
TEST_F(BookmarkFileTest, StoreReadsAgainOnlyWhenAFileChanged)
{
    auto &store = BookmarkStore::shared();
    const auto first = store.bookmarks();
    first->addChild(BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("A")));
    ASSERT_TRUE(store.storeBookmarks());
    EXPECT_FALSE(store.reloadIfChanged()); // our own write is no change
    // The same node must come back, not an equal copy, so references taken earlier stay part of
    // the current tree.
    EXPECT_EQ(store.bookmarks(), first);

    // Stands in for another program: a separate tree holding A gets B as well and is written to
    // the file without the store's knowledge.
    auto other = BookmarkNode::ZemboBookmarks();
    other->addChild(BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("B")));
    ASSERT_TRUE(other->writeToFilePath(m_path));
    int changes = 0;
    // Ties the connection to this test. The store outlives it, and since context is declared after
    // the counter it is destroyed first, so no later signal can reach a counter that is gone.
    QObject context;
    QObject::connect(&store, &BookmarkStore::changed, &context, [&] { ++changes; });
    EXPECT_TRUE(store.reloadIfChanged());
    // One reload must announce itself exactly once, or listeners would rebuild their view more
    // often than needed.
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(store.bookmarks()->children().size(), 2);
    EXPECT_EQ(store.bookmarks()->childAtIndex(1)->title(), QStringLiteral("B"));
}

} // namespace
} // namespace zembo
