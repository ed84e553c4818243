/*
 * Builds property list trees in memory and checks how a folder chooser flattens them into indented
 * rows, names those rows and finds a row from its path. A path lists the steps down from the root:
 * child positions for bookmark folders, keys and array positions for property lists. The helpers
 * nest values into a tree, and rows() turns the chooser's choices into strings, so that one
 * expectation covers order, depth and naming together. Where a row is clicked, the table is
 * loaded, sized and shown before its geometry is read.
 */
#include "core/helpers/BookmarkFields.h"
#include "core/ui/FolderChooserController.h"
#include "platform/foundation/PlistDictionary.h"
#include "platform/ui/TableView.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

PlistValue dict(std::initializer_list<std::pair<QString, PlistValue>> entries)
{
    PlistValue d = PlistValue::emptyDictionary();
    for (const auto &[key, value] : entries)
        d.dictionary().insert(key, value);
    return d;
}

PlistValue array(std::initializer_list<PlistValue> elements)
{
    PlistValue a = PlistValue::emptyArray();
    for (const PlistValue &e : elements)
        a.array().append(e);
    return a;
}

// Children is written even when the list is empty, so a folder without content still carries an
// array.
PlistValue folder(const QString &title, const QString &uuid, std::initializer_list<PlistValue> children)
{
    return dict({{"WebBookmarkType", PlistValue(QStringLiteral("WebBookmarkTypeList"))},
                 {"Title", PlistValue(title)},
                 {"WebBookmarkUUID", PlistValue(uuid)},
                 {"Children", array(children)}});
}

// A page keeps its title inside URIDictionary, not under Title as a folder does.
PlistValue leaf(const QString &title)
{
    return dict({{"WebBookmarkType", PlistValue(QStringLiteral("WebBookmarkTypeLeaf"))},
                 {"URIDictionary", dict({{"title", PlistValue(title)}})}});
}

// One leading space stands for one level of indent: "  Inner" is a row two steps below the root.
QStringList rows(const FolderChooserController &c)
{
    QStringList r;
    for (int i = 0; i < c.choices().size(); ++i)
        r << QString(c.choices().at(i).indent, u' ') + c.rowText(i);
    return r;
}

} // namespace

TEST(FolderChooser, BookmarkFolders)
{
    // The first child and the folder inside it give no rows, and neither do the two pages. The
    // root's own title is empty, so its row shows the one given to setTitle.
    const PlistValue tree = folder("", "ZemboBookmarkRoot",
                                   {folder("Safari Bookmarks", "Root", {folder("BookmarksBar", "b", {})}),
                                    folder("BookmarksBar", "u1", {leaf("a page"), folder("Inner", "u2", {})}),
                                    leaf("top page"), folder("Work", "u3", {})});
    FolderChooserController chooser(tree, FolderChooserController::BookmarkFolders);
    chooser.setTitle("Bookmarks");
    EXPECT_EQ(rows(chooser), (QStringList{"Bookmarks", " Bookmarks Bar", "  Inner", " Work"}));
    EXPECT_EQ(BookmarkFields::title(leaf("x")), QStringLiteral("x"));

    // Picking a row reports it and checks it; the chooser stays for its owner to close.
    QVariantList picked;
    chooser.setDelegate({[&](const FolderChoice &, const QVariantList &path) { picked = path; }});
    // Child 1 of the root, then child 1 of that folder. The page before Inner has no row but still
    // takes position 0.
    chooser.setSelectedItem({1, 1});
    EXPECT_EQ(chooser.selectedIndex(), 2);
    chooser.tableView()->reloadData();
    chooser.resize(320, 400);
    chooser.show();
    TableView *table = chooser.tableView();
    // The rectangle is in content coordinates, so the scroll offset is taken off below to get a
    // point in the viewport.
    const QRectF r = table->rectForRowAtIndexPath({0, 3});
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      QPointF(r.center().x(), r.center().y() - table->contentOffset()).toPoint());
    // Work is the root's fourth child, and the path counts the children that have no row, hence 3.
    EXPECT_EQ(picked, (QVariantList{3}));
    EXPECT_EQ(chooser.selectedIndex(), 3);
    // A folder no longer in the tree: the first row.
    chooser.setSelectedItem({9});
    EXPECT_EQ(chooser.selectedIndex(), 0);
}

TEST(FolderChooser, PropertyListContainers)
{
    const PlistValue docType = dict({{"CFBundleTypeName", PlistValue(QStringLiteral("Text"))}});
    // Only arrays and dictionaries become rows, so both strings are left out. Keys come out sorted
    // without regard to case: A, b, CFBundleDocumentTypes, Other, though b was inserted first.
    // Other holds the same named dictionary as CFBundleDocumentTypes, yet its row reads plain
    // Dictionary, because the name depends on the key of the enclosing array.
    const PlistValue root = dict({{"b", array({PlistValue(QStringLiteral("s")), array({}), dict({})})},
                                  {"A", dict({})},
                                  {"c", PlistValue(QStringLiteral("string"))},
                                  {"CFBundleDocumentTypes", array({docType, dict({})})},
                                  {"Other", array({docType})}});
    FolderChooserController chooser(root, FolderChooserController::PropertyListContainers);
    chooser.setTitle("Property List");
    EXPECT_EQ(rows(chooser),
              (QStringList{"Property List", " A", " b", "  Array", "  Dictionary", " CFBundleDocumentTypes",
                           "  Dictionary (Text)", "  Dictionary", " Other", "  Dictionary"}));
    EXPECT_FALSE(chooser.choices().first().hasName);

    // Two equal empty dictionaries stay two rows with their own places.
    chooser.setSelectedItem({QStringLiteral("b"), 2});
    EXPECT_EQ(chooser.selectedIndex(), 4);
    chooser.setSelectedItem({QStringLiteral("A")});
    EXPECT_EQ(chooser.selectedIndex(), 1);
    EXPECT_EQ(chooser.nameOfItem({QStringLiteral("CFBundleDocumentTypes"), 0}),
              QStringLiteral("Dictionary (Text)"));
    // A path that leads nowhere gets the root row's name.
    EXPECT_EQ(chooser.nameOfItem({QStringLiteral("gone")}), QStringLiteral("Property List"));

    FolderChooserController other(root, 1);
    EXPECT_TRUE(other.choices().isEmpty());
}

TEST(FolderChooser, DeepNestingDoesNotExhaustTheStack)
{
    // Each pass wraps the value in one more array, so there are depth + 1 arrays in all: 100001
    // rows, the last of them 100000 steps below the root.
    constexpr int depth = 100000;
    PlistValue value = PlistValue::emptyArray();
    for (int i = 0; i < depth; ++i) {
        PlistValue outer = PlistValue::emptyArray();
        outer.array().append(std::move(value));
        value = std::move(outer);
    }
    {
        // The enclosing block ends the chooser's life before the tree is taken apart.
        FolderChooserController chooser(value, FolderChooserController::PropertyListContainers);
        EXPECT_EQ(chooser.choices().size(), depth + 1);
        EXPECT_EQ(chooser.choices().last().indent, depth);
        EXPECT_EQ(chooser.pathOfRow(depth).size(), depth);
    }
    // Taken apart from the inside out, so that the value's own destruction stays shallow.
    while (value.isArray() && !value.toArray().isEmpty()) {
        // The child is held in its own variable before the assignment replaces the array it came
        // from.
        PlistValue inner = value.toArray().first();
        value = std::move(inner);
    }
}

TEST(FolderChooser, NamingKeys)
{
    // On the left the key of an array, on the right the entry that names the dictionaries in it.
    // CFBundleTypeName is how the row "Dictionary (Text)" came about above.
    const std::pair<const char *, const char *> table[] = {{"CFBundleDocumentTypes", "CFBundleTypeName"},
                                                           {"UTExportedTypeDeclarations", "UTTypeIdentifier"},
                                                           {"UTImportedTypeDeclarations", "UTTypeIdentifier"},
                                                           {"CFBundleURLTypes", "CFBundleURLName"},
                                                           {"PayloadContent", "PayloadDisplayName"},
                                                           {"Services", "ServiceName"},
                                                           {"Mappings", "ABProperty"},
                                                           {"StatusBarImages", "CarrierName"},
                                                           {"apns", "apn"},
                                                           {"Other", ""},
                                                           {"", ""}};
    // Here array is the table's key and hides the helper of that name. It is printed on failure,
    // as the rows share one expectation.
    for (const auto &[array, key] : table)
        EXPECT_EQ(keyForDictionaryName(array), QString::fromLatin1(key)) << array;
}
