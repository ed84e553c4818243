// The item editor: adding each type to arrays and dictionaries, duplicates, renaming and
// moving between every pair of parents, moves into the item itself refused, Replace asked.
#include "viewers/plist/PListKeyEditorViewController.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/Guard.h"
#include "viewers/plist/PListKeyEditorViewControllerDelegate.h"
#include "viewers/plist/PropertyListDocument.h"

#include <QLineEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// Both a QObject and a delegate, so one object fills both arguments of setDelegate. The tests ask
// for at least one update, not an exact count, so a repeated refresh does not fail them.
class CountingDelegate : public QObject, public PListKeyEditorViewControllerDelegate
{
public:
    void updateContents() override { ++updates; }
    int updates = 0;
};

// { list = ( a, b, { x = 1; } ); dict = { k = v; other = w; }; }
std::shared_ptr<PropertyListDocument> makeDocument()
{
    // The tree goes in through adopt(), so no file is read and the path need not exist.
    auto document = std::make_shared<PropertyListDocument>(QStringLiteral("/nonexistent.plist"));
    PropertyListDocument::ReadResult read;
    read.loaded = true;
    // Each call builds a separate but equal tree, which lets tests compare an edited document with
    // a fresh one to show that nothing changed. The list holds three elements, so an item appended
    // to it lands at index 3.
    read.root = PlistValue(PlistDictionary{
        {"list", PlistValue(PlistArray{PlistValue("a"), PlistValue("b"),
                                       PlistValue(PlistDictionary{{"x", PlistValue("1")}})})},
        {"dict", PlistValue(PlistDictionary{{"k", PlistValue("v")}, {"other", PlistValue("w")}})}});
    read.plistFormat = PropertyListDocument::kFormatXml;
    document->adopt(read);
    return document;
}

} // namespace

TEST(PListKeyEditorViewController, AddsEachTypeToArrayAndDictionary)
{
    ScriptedAlertPresenter alerts;
    for (const QString &type : PListKeyEditorViewController::typeNames()) {
        for (const QVariantList &folder : {QVariantList{"list"}, QVariantList{"dict"}}) {
            SCOPED_TRACE((type + u' ' + folder.first().toString()).toStdString());
            auto document = makeDocument();
            CountingDelegate delegate;
            // With true as the last argument and no old key or step, the form adds a new item to
            // the folder. The editing tests pass false together with the key and step of an
            // existing item.
            PListKeyEditorViewController form(document, {}, {}, folder, true);
            form.setDelegate(&delegate, &delegate);
            EXPECT_EQ(form.typeName(), QStringLiteral("String"));
            form.choiceSelected(type);
            const bool dictionary = folder.first() == "dict";
            if (dictionary) {
                // The refusal must leave the form usable: the same form creates the item below
                // once it has a name.
                form.createAction(); // no name yet
                ASSERT_EQ(alerts.presented().last().message,
                          QStringLiteral("Item name and type must not be empty."));
                form.setKeyName("new");
            }
            form.createAction();
            // A dictionary item is found by its name, while an array item needs none and is
            // appended after indices 0 to 2.
            const PlistValue *added =
                document->valueAtPath(folder + QVariantList{dictionary ? QVariant("new") : QVariant(3)});
            ASSERT_TRUE(added);
            EXPECT_EQ(form.typeName(), type);
            // A Date is checked by its kind alone, so the result does not hang on the moment at
            // which the default was made.
            if (type != "Date") {
                EXPECT_EQ(*added, PListKeyEditorViewController::itemForType(type));
            } else {
                EXPECT_TRUE(added->isDateObject());
            }
            EXPECT_TRUE(document->changed());
            EXPECT_GE(delegate.updates, 1);
        }
    }
    // The loop compares the added item with itemForType itself and would miss a wrong default;
    // these lines pin the two number kinds to fixed values.
    EXPECT_EQ(PListKeyEditorViewController::itemForType("Integer"), PlistValue::integer(0));
    EXPECT_EQ(PListKeyEditorViewController::itemForType("Float"), PlistValue(0.0));
}

TEST(PListKeyEditorViewController, DuplicateNameRefusedOnAdd)
{
    ScriptedAlertPresenter alerts;
    auto document = makeDocument();
    PListKeyEditorViewController form(document, {}, {}, {"dict"}, true);
    // "k" is already in dict with the value "v", which must still be there after the refusal.
    form.setKeyName("k");
    form.createAction();
    EXPECT_EQ(alerts.presented().last().message,
              QStringLiteral("An item with the same name already exists. Delete the existing item first."));
    EXPECT_EQ(*document->valueAtPath({"dict", "k"}), PlistValue("v"));
    EXPECT_EQ(form.folderName(), QStringLiteral("dict"));
    // An empty folder path means the root, which has no key to be named by.
    PListKeyEditorViewController atRoot(document, {}, {}, {}, true);
    EXPECT_EQ(atRoot.folderName(), QStringLiteral("Property List"));
}

// Renames and moves between every pair of parents; the Replace question guards names taken.
TEST(PListKeyEditorViewController, MovesBetweenEveryParentPair)
{
    ScriptedAlertPresenter alerts;
    struct Case
    {
        const char *name;
        // Empty for an array element, which has an index but no key.
        QString oldKey;
        // The item's last path step inside from: a key for a dictionary, an index for an array.
        QVariant step;
        QVariantList from;
        // The target's path as it is before the move, while the item is still in its old place.
        QVariantList to;
        QString newKey;
        QVariantList expectAt; // where the moved item is afterwards
        PlistValue expected;
    };
    // Taking an element out of an array shifts those after it. In the last case "a" leaves index
    // 0, so the target dictionary slides from index 2 to 1 and the item ends up at list/1/y, not
    // list/2/y. In "dictionary to array" the name "k" plays no part, and the value is appended at
    // index 3.
    const Case cases[] = {
        {"rename in dictionary",
         "k",
         "k",
         {"dict"},
         {"dict"},
         "renamed",
         {"dict", "renamed"},
         PlistValue("v")},
        {"array to array", {}, 0, {"list"}, {"list", 2, "x"}, {}, {}, {}},
        {"array to dictionary", {}, 1, {"list"}, {"dict"}, "fromList", {"dict", "fromList"}, PlistValue("b")},
        {"dictionary to array", "k", "k", {"dict"}, {"list"}, "k", {"list", 3}, PlistValue("v")},
        {"dictionary to dictionary", "k", "k", {"dict"}, {}, "top", {"top"}, PlistValue("v")},
        {"array element into a later dictionary of its array",
         {},
         0,
         {"list"},
         {"list", 2},
         "y",
         {"list", 1, "y"},
         PlistValue("a")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh document for each case, as the paths above hold only for the unedited tree.
        auto document = makeDocument();
        CountingDelegate delegate;
        PListKeyEditorViewController form(document, c.oldKey, c.step, c.from, false);
        form.setDelegate(&delegate, &delegate);
        form.folderSelected(c.to);
        if (!c.newKey.isEmpty()) {
            form.setKeyName(c.newKey);
        }
        form.applyEdit();
        if (c.expectAt.isEmpty()) {
            // "x" holds a string: no container, nothing happens.
            EXPECT_EQ(document->propertyList(), makeDocument()->propertyList());
            continue;
        }
        const PlistValue *moved = document->valueAtPath(c.expectAt);
        ASSERT_TRUE(moved);
        EXPECT_EQ(*moved, c.expected);
        EXPECT_GE(delegate.updates, 1);
        // The item has left its old place by now, so a second apply must neither move something
        // else nor take the item away from its new place.
        form.applyEdit(); // once only
        EXPECT_TRUE(document->valueAtPath(c.expectAt));
    }
}

TEST(PListKeyEditorViewController, MoveIntoItselfRefused)
{
    ScriptedAlertPresenter alerts;
    auto document = makeDocument();
    // The item edited is the whole list, and the target is the dictionary at its index 2. Taking
    // the list out would take the target with it, so the move is refused and the tree stays equal
    // to a fresh one.
    PListKeyEditorViewController form(document, "list", "list", {}, false);
    form.folderSelected({"list", 2});
    form.applyEdit();
    EXPECT_EQ(alerts.presented().last().message,
              QStringLiteral("An item cannot be moved into itself or into one of its own items."));
    EXPECT_EQ(document->propertyList(), makeDocument()->propertyList());
}

TEST(PListKeyEditorViewController, RenameOntoExistingNameAsks)
{
    for (int answer : {0, 1}) {
        ScriptedAlertPresenter alerts;
        // Set before applyEdit, so that the answer is ready when the question is asked.
        alerts.answer(PListKeyEditorViewController::kReplaceTag, answer);
        auto document = makeDocument();
        PListKeyEditorViewController form(document, "k", "k", {"dict"}, false);
        form.setKeyName("other");
        // The spy must be connected before applyEdit. Its wait() counts only signals that arrive
        // while it runs the event loop, so the answer is expected after applyEdit has returned.
        QSignalSpy answered(&alerts, &ScriptedAlertPresenter::alertAnswered);
        form.applyEdit();
        ASSERT_TRUE(answered.wait(test::kGuardMs));
        EXPECT_EQ(alerts.presented().last().message,
                  QStringLiteral("An item named other already exists. Replace it?"));
        if (answer == 0) {
            EXPECT_EQ(document->propertyList(), makeDocument()->propertyList());
        } else {
            // Replacing drops the old "w" and removes "k", so a single entry is left, holding the
            // moved "v".
            EXPECT_EQ(*document->valueAtPath({"dict"}),
                      PlistValue(PlistDictionary{{"other", PlistValue("v")}}));
        }
    }
}
