// The tree operations of bookmark nodes, each with the cases that break them.
#include "places/BookmarkNode.h"

#include "platform/foundation/PlistDictionary.h"

#include <gtest/gtest.h>

namespace zembo {
namespace {

using Ptr = BookmarkNode::Ptr;

// root: [bar(folder): [sub(folder): [deep(leaf)]], a(leaf), b(leaf)]
struct Tree
{
    // Members are initialised in this order with no links between them; the constructor then joins
    // the nodes into the tree drawn above.
    Ptr root = BookmarkNode::dictionaryForBookmarks();
    Ptr bar = BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("BookmarksBar"));
    Ptr sub = BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("Sub"));
    Ptr deep =
        BookmarkNode::bookmarkWithURLTitle(QUrl(QStringLiteral("file:///tmp/")), QStringLiteral("Deep"));
    Ptr a =
        BookmarkNode::bookmarkWithURLTitle(QUrl(QStringLiteral("https://a.example/")), QStringLiteral("A"));
    Ptr b = BookmarkNode::bookmarkWithURLTitle(QUrl(QStringLiteral("ftp://b.example/")), QStringLiteral("B"));
    Tree()
    {
        // The order of these calls fixes the root's rows: 0 is the bar, 1 is A and 2 is B. The
        // index cases below count on those positions and on a size of 3.
        root->addChild(bar);
        bar->addChild(sub);
        sub->addChild(deep);
        root->addChild(a);
        root->addChild(b);
    }
};

QStringList titles(const QList<Ptr> &nodes)
{
    QStringList out;
    for (const Ptr &n : nodes)
        out << n->title();
    return out;
}

TEST(BookmarkNodeTest, StackForUUIDFollowsThePathAndNeverMatchesTheReceiver)
{
    Tree t;
    // An empty stack answers both the receiver's own id and an unknown id, so a caller looking for
    // the root itself has to treat it separately.
    EXPECT_TRUE(t.root->stackForUUID(QStringLiteral("ZemboBookmarkRoot")).isEmpty());
    const auto leafPath = t.root->stackForBookmark(t.deep);
    ASSERT_EQ(leafPath.size(), 3);
    // For a leaf the stack holds the folders from the receiver down to its parent and leaves the
    // leaf out: root, bar and sub give 3 entries.
    EXPECT_EQ(leafPath[0], t.root);
    EXPECT_EQ(leafPath[1], t.bar);
    EXPECT_EQ(leafPath[2], t.sub);
    // A folder that is looked up closes its own stack, unlike a leaf. The last entry is therefore
    // the folder to show in both cases.
    const auto folderPath = t.root->stackForBookmark(t.sub);
    EXPECT_EQ(folderPath, (BookmarkNode::Stack{t.root, t.bar, t.sub}));
    EXPECT_EQ(t.root->stackForBookmark(t.a), BookmarkNode::Stack{t.root});
    EXPECT_TRUE(t.root->stackForUUID(QStringLiteral("nope")).isEmpty());
    // The direct parent is returned, even when the node lies several folders below the receiver.
    EXPECT_EQ(t.root->folderForBookmark(t.deep), t.sub);
    EXPECT_EQ(t.root->folderForBookmark(t.b), t.root);
}

TEST(BookmarkNodeTest, ChildChangesFollowTheIndexRules)
{
    // One row of the table: a change made to a fresh tree, the root's titles expected afterwards,
    // and the text expected on stderr. A null log means that stderr has to stay empty.
    struct Case
    {
        const char *name;
        std::function<void(Tree &)> change;
        QStringList rootTitles;
        const char *log;
    };
    const QList<Case> cases = {
        {"insert at count appends",
         [](Tree &t) { t.root->insertChildAtIndex(BookmarkNode::bookmarkFolderWithTitle("N"), 3); },
         {"BookmarksBar", "A", "B", "N"},
         nullptr},
        {"insert past count only logs",
         [](Tree &t) { t.root->insertChildAtIndex(BookmarkNode::bookmarkFolderWithTitle("N"), 4); },
         {"BookmarksBar", "A", "B"},
         "insertChild: childIndex 4 larger than array size 3"},
        {"move first to last",
         [](Tree &t) { t.root->moveChildFromIndexToIndex(0, 2); },
         {"A", "B", "BookmarksBar"},
         nullptr},
        {"move out of range only logs",
         [](Tree &t) { t.root->moveChildFromIndexToIndex(0, 3); },
         {"BookmarksBar", "A", "B"},
         "moveChildFromIndex: fromIndex 0 or toIndex 3 larger than or equal to array size 3"},
        {"remove past the end only logs",
         [](Tree &t) { t.root->removeChildAtIndex(3); },
         {"BookmarksBar", "A", "B"},
         "removeChildAtIndex: childIndex 3 larger than or equal to array size 3"},
        {"remove equal contents",
         [](Tree &t) { t.root->removeChild(BookmarkNode::fromPropertyList(t.a->propertyList())); },
         {"BookmarksBar", "B"},
         nullptr},
        {"move into the holding folder changes nothing",
         [](Tree &t) { EXPECT_TRUE(t.root->moveBookmarkToFolder(t.a, t.root)); },
         {"BookmarksBar", "A", "B"},
         nullptr},
        {"move into a subfolder appends there",
         [](Tree &t) {
             // The return value and the target's children are checked inside the change, as the
             // shared checks below look only at the root's titles.
             EXPECT_TRUE(t.root->moveBookmarkToFolder(t.a, t.sub));
             EXPECT_EQ(titles(t.sub->children()), (QStringList{"Deep", "A"}));
         },
         {"BookmarksBar", "B"},
         nullptr},
        {"move onto a leaf fails",
         [](Tree &t) { EXPECT_FALSE(t.root->moveBookmarkToFolder(t.a, t.b)); },
         {"BookmarksBar", "A", "B"},
         nullptr},
        {"changes on a leaf do nothing",
         [](Tree &t) {
             // The leaf drops the child without a log line. B stays in the root, so a refused add
             // does not take the node from its present folder.
             t.a->addChild(t.b);
             EXPECT_TRUE(t.a->children().isEmpty());
         },
         {"BookmarksBar", "A", "B"},
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case keeps one case's change from shifting the rows of the next.
        Tree t;
        testing::internal::CaptureStderr();
        c.change(t);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(titles(t.root->children()), c.rootTitles);
        // The message is searched for as a substring, so a prefix or line end added by the logger
        // does not matter.
        if (c.log)
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        else
            EXPECT_EQ(log, "");
    }
}

TEST(BookmarkNodeTest, FieldsOfNewNodes)
{
    const Ptr leaf = BookmarkNode::bookmarkWithURLTitle(QUrl(QStringLiteral("https://x.example/a b")), "X");
    EXPECT_TRUE(leaf->isLeaf());
    // The address lives in the nested URIDictionary, and URLString() has to agree with it. The
    // setter used below must update that entry too, or the saved node would keep the old address.
    EXPECT_EQ(leaf->URLString(), leaf->fields().value("URIDictionary").value(QString()).toString());
    EXPECT_EQ(leaf->URL(), QUrl(QStringLiteral("https://x.example/a b")));
    // 36 characters are 32 hex digits and 4 hyphens, so the id carries no braces. The next check
    // asks for upper case.
    EXPECT_EQ(leaf->UUID().size(), 36);
    EXPECT_EQ(leaf->UUID(), leaf->UUID().toUpper());
    leaf->setURLWithString(QStringLiteral("ftp://y/"));
    EXPECT_EQ(leaf->fields().value("URIDictionary").value(QString()).toString(), QStringLiteral("ftp://y/"));
    leaf->setTitle(QStringLiteral("Y"));
    EXPECT_EQ(leaf->title(), QStringLiteral("Y"));

    const Ptr folder = BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("BookmarksBar"));
    // A folder has no address: the setter is ignored and both getters stay empty.
    folder->setURLWithString(QStringLiteral("ftp://z/"));
    EXPECT_TRUE(folder->URLString().isEmpty());
    EXPECT_TRUE(folder->URL().isEmpty());
    EXPECT_TRUE(folder->isSystemFolder());
    // Known stored titles are turned into display text, and an unknown one such as "Mine" comes
    // back unchanged. The stored title itself is not touched.
    EXPECT_EQ(BookmarkNode::localizeBookmark(folder->title()), QStringLiteral("Bookmarks Bar"));
    EXPECT_EQ(BookmarkNode::localizeBookmark(QStringLiteral("BookmarksMenu")),
              QStringLiteral("Bookmarks Menu"));
    EXPECT_EQ(BookmarkNode::localizeBookmark(QStringLiteral("Mine")), QStringLiteral("Mine"));

    // A node of an unknown type is still read, but counts as neither folder nor leaf, so code must
    // not take "not a folder" to mean "leaf".
    const Ptr odd =
        BookmarkNode::fromPropertyList(PlistValue(PlistDictionary{{"WebBookmarkType", PlistValue("Other")}}));
    EXPECT_FALSE(odd->isFolder());
    EXPECT_FALSE(odd->isLeaf());
    EXPECT_TRUE(odd->title().isNull());
    EXPECT_TRUE(odd->children().isEmpty());
    // The node has no children, yet the answer is 0. An index of 0 alone does not prove that the
    // child is there.
    EXPECT_EQ(odd->indexOfChild(leaf), 0);
}

TEST(BookmarkNodeTest, NodesReadWithoutUUIDGetOne)
{
    const Ptr read = BookmarkNode::fromPropertyList(
        PlistValue(PlistDictionary{{"WebBookmarkType", PlistValue("WebBookmarkTypeList")},
                                   {"Title", PlistValue("T")},
                                   {"Children", PlistValue(PlistArray{})}}));
    EXPECT_EQ(read->UUID().size(), 36);
    // The lists are compared in order: the keys that were read keep their places and the new id is
    // added last.
    EXPECT_EQ(read->propertyList().toDictionary().keys(),
              (QStringList{"WebBookmarkType", "Title", "Children", "WebBookmarkUUID"}));
}

TEST(BookmarkNodeTest, HostileNestingIsCutAtTheDepthLimit)
{
    // 2000 folders, one in another, then a leaf at the bottom.
    PlistValue node(PlistDictionary{{"WebBookmarkType", PlistValue("WebBookmarkTypeLeaf")},
                                    {"WebBookmarkUUID", PlistValue("leaf")}});
    // The tree is built from the inside out, each pass wrapping the previous node, so folder 1999
    // ends up outermost and folder 0 holds the leaf.
    for (int i = 0; i < 2000; ++i) {
        node = PlistValue(PlistDictionary{{"WebBookmarkType", PlistValue("WebBookmarkTypeList")},
                                          {"WebBookmarkUUID", PlistValue(QString::number(i))},
                                          {"Children", PlistValue(PlistArray{node})}});
    }
    testing::internal::CaptureStderr();
    const Ptr root = BookmarkNode::fromPropertyList(node);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("nested deeper than 256 levels"), std::string::npos);
    // Counts steps down from the root, not nodes. The loop ends because childAtIndex(0) gives null
    // on a folder without children.
    int depth = 0;
    for (Ptr n = root; n->childAtIndex(0); n = n->childAtIndex(0))
        ++depth;
    EXPECT_EQ(depth, BookmarkNode::kMaxDepth);
    // Walks of a deep tree built in memory stay iterative.
    Ptr bottom = root;
    while (bottom->childAtIndex(0))
        bottom = bottom->childAtIndex(0);
    Ptr chain = bottom;
    // The depth limit applies to reading only; addChild() accepts a folder at any of these depths.
    for (int i = 0; i < 5000; ++i) {
        auto next = BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("f"));
        chain->addChild(next);
        chain = next;
    }
    // The stack holds the root, kMaxDepth folders that survived reading and 5000 added ones. With
    // the limit of 256 named in the log that is 1 + 256 + 5000 = 5257.
    EXPECT_EQ(root->stackForBookmark(chain).size(), BookmarkNode::kMaxDepth + 5000 + 1);
    EXPECT_EQ(root->folderForBookmark(chain)->children().first(), chain);
    // The tree is now deeper than a read would allow, and writing it still has to return a
    // dictionary. How much of the depth is kept is not checked.
    EXPECT_TRUE(root->propertyList().isDictionary());
}

} // namespace
} // namespace zembo
