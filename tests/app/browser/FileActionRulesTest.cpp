/*
 * Checks the rules that decide which actions the browser offers for files: the long-press menu,
 * the clipboard sheet, the delete sheet and the test for a path lying inside a folder. The first
 * three run through tables of cases, where plain inputs go into one rule and the resulting titles,
 * joined into one string, are compared with the expected text, so the order of the entries counts
 * as well as the choice. No browser is built and no file is touched.
 */
#include "app/browser/FileActionRules.h"

#include <gtest/gtest.h>

using namespace zembo;
using Item = FileActionRules::MenuItem;

namespace {

// An empty list gives an empty string, which is what a menu without entries has to match.
QString names(const QList<Item> &items)
{
    QStringList titles;
    for (Item item : items)
        titles << FileActionRules::menuItemTitle(item);
    return titles.join(u',');
}

} // namespace

// Link needs what Paste needs plus a linkable clipboard, a local folder and no pending cut: taking
// one of these from the second case leaves "Select,Select all,Paste". FlashAir takes away Cut,
// Paste and Link.
TEST(FileActionRules, LongPressMenuItems)
{
    struct Case
    {
        const char *what;
        FileActionRules::MenuInputs in;
        const char *items;
    };
    // onRow, editing, selected, pasteable, linkable, flashAir, local, cutPending
    const Case cases[] = {
        {"row, nothing to paste", {true, false, 0, false, true, false, true, false}, "Select,Select all"},
        {"row, local copy in a local folder",
         {true, false, 0, true, true, false, true, false},
         "Select,Select all,Paste,Link"},
        {"row, after a cut", {true, false, 0, true, true, false, true, true}, "Select,Select all,Paste"},
        {"row, remote URL on the clipboard in a local folder",
         {true, false, 0, true, false, false, true, false},
         "Select,Select all,Paste"},
        {"row, remote folder", {true, false, 0, true, true, false, false, false}, "Select,Select all,Paste"},
        {"row, FlashAir", {true, false, 0, true, true, true, false, false}, "Select,Select all"},
        {"outside rows, nothing to paste", {false, false, 0, false, true, false, true, false}, ""},
        {"outside rows, pasteable", {false, false, 0, true, true, false, true, false}, "Paste,Link"},
        {"editing with a selection",
         {true, true, 2, true, true, false, true, false},
         "Copy,Cut,Deselect all"},
        {"editing with a selection on FlashAir",
         {false, true, 1, true, true, true, false, false},
         "Copy,Deselect all"},
        {"editing, nothing selected, nothing to paste",
         {false, true, 0, false, true, false, true, false},
         "Select all"},
        {"editing, nothing selected, pasteable",
         {true, true, 0, true, true, false, true, false},
         "Paste,Link,Select all"},
        {"editing, nothing selected, after a cut",
         {true, true, 0, true, true, false, true, true},
         "Paste,Select all"},
        {"editing, nothing selected, FlashAir",
         {true, true, 0, true, true, true, false, false},
         "Select all"},
    };
    // EXPECT_EQ does not stop the loop, so one run reports every failing case, told apart by its
    // text.
    for (const Case &c : cases)
        EXPECT_EQ(names(FileActionRules::longPressMenuItems(c.in)), QString::fromUtf8(c.items)) << c.what;
}

// The tag follows from two inputs: 4 with files selected and something pasteable, 5 with no
// selection but something pasteable, 6 with nothing pasteable, whether files are selected or not.
TEST(FileActionRules, ClipboardSheetRows)
{
    struct Case
    {
        FileActionRules::ClipboardInputs in; // selected, pasteable, remote, local, flashAir, cut
        int tag;
        const char *buttons;
    };
    const Case cases[] = {
        {{2, 1, false, true, false, false}, 4, "Copy/Link|Cut|Paste|Create Link|Cancel"},
        {{2, 1, false, false, true, false}, 4, "Copy/Link|Cancel"},
        {{2, 1, false, true, false, true}, 4, "Copy/Link|Cut|Paste|Cancel"},   // cut pending: no link
        {{1, 1, true, true, false, false}, 4, "Copy/Link|Cut|Paste|Cancel"},   // remote URL
        {{1, 3, false, false, false, false}, 4, "Copy/Link|Cut|Paste|Cancel"}, // remote folder
        {{0, 1, false, true, false, false}, 5, "Paste|Create Link|Cancel"},
        {{0, 1, false, true, false, true}, 5, "Paste|Cancel"},
        {{0, 2, true, false, false, false}, 5, "Paste|Cancel"},
        {{0, 0, false, false, true, false}, 6, "Copy/Link|Cancel"},
        {{3, 0, false, true, false, false}, 6, "Copy/Link|Cut|Cancel"}, // files gone: nothing pasteable
    };
    for (const Case &c : cases) {
        const FileActionRules::Sheet sheet = FileActionRules::clipboardSheet(c.in);
        EXPECT_EQ(sheet.tag, c.tag);
        EXPECT_EQ(sheet.buttons.join(u'|'), QString::fromUtf8(c.buttons));
        // Cancel stays last whatever was left out before it: index 1 for "Paste|Cancel", 4 for the
        // five-button sheet.
        EXPECT_EQ(sheet.cancelIndex(), sheet.buttons.size() - 1);
    }
}

// In these cases the tag is 1 for files to delete plus 2 for a local folder with items in the
// trash, so 3 offers both groups. Turning useTrash off rewords the first button but keeps the
// trash buttons.
TEST(FileActionRules, DeleteTextsAndTags)
{
    struct Case
    {
        FileActionRules::DeleteInputs in; // selected, local, useTrash, trashHasItems
        int tag;
        const char *buttons;
    };
    const Case cases[] = {
        {{1, true, true, true}, 3, "Move File to Trash|Go to Trash|Empty Trash|Cancel"},
        {{3, true, true, true}, 3, "Move 3 Files to Trash|Go to Trash|Empty Trash|Cancel"},
        {{0, true, true, true}, 2, "Go to Trash|Empty Trash|Cancel"},
        {{1, true, true, false}, 1, "Move File to Trash|Cancel"},
        {{2, true, false, false}, 1, "Delete 2 Files|Cancel"},
        {{1, true, false, true}, 3, "Delete File|Go to Trash|Empty Trash|Cancel"},
        {{1, false, true, true}, 1, "Delete File|Cancel"}, // remote: never the trash
        {{4, false, true, false}, 1, "Delete 4 Files|Cancel"},
    };
    for (const Case &c : cases) {
        const FileActionRules::Sheet sheet = FileActionRules::deleteSheet(c.in);
        EXPECT_EQ(sheet.tag, c.tag);
        EXPECT_EQ(sheet.buttons.join(u'|'), QString::fromUtf8(c.buttons));
        // With tag 2 nothing is selected, so there is no delete button to mark.
        EXPECT_EQ(sheet.destructiveIndex, c.tag == 2 ? -1 : 0);
    }
}

TEST(FileActionRules, InsideAFolderComparesWholeComponents)
{
    EXPECT_TRUE(FileActionRules::isAtOrBelow("/h/Trash", "/h/Trash"));
    EXPECT_TRUE(FileActionRules::isAtOrBelow("/h/Trash/a/b", "/h/Trash/"));
    // A plain prefix test would accept this sibling folder.
    EXPECT_FALSE(FileActionRules::isAtOrBelow("/h/Trash2", "/h/Trash"));
    EXPECT_FALSE(FileActionRules::isAtOrBelow("/h", "/h/Trash"));
    // The root already ends in a slash, so appending another before comparing would miss "/x".
    EXPECT_TRUE(FileActionRules::isAtOrBelow("/x", "/"));
    EXPECT_FALSE(FileActionRules::isAtOrBelow("", "/h"));
}
