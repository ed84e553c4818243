// The level screens offscreen over fixtures made by plistlib: rows and labels, booleans,
// number fields, levels, Done saving (and staying open when the save fails).
#include "viewers/plist/PropertyListViewController.h"

#include "PlistFixtures.h"
#include "core/ui/TableTextCell.h"
#include "platform/foundation/PlistCodec.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/plist/PropertyListViewControllerDelegate.h"
#include "viewers/plist/StringViewController.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

class RecordingDelegate : public PropertyListViewControllerDelegate
{
public:
    void fileUpdated(const QString &path) override { updated << path; }
    QStringList updated;
};

struct Editor
{
    std::unique_ptr<NavigationController> navigation;
    PropertyListViewController *root = nullptr;

    PropertyListViewController *top() const
    {
        return qobject_cast<PropertyListViewController *>(navigation->topScreen());
    }
};

Editor openEditor(const QString &path, PropertyListViewControllerDelegate *delegate)
{
    Editor editor;
    editor.root = PropertyListViewController::initWithPListPath(path, delegate);
    QSignalSpy loaded(editor.root, &PropertyListViewController::loaded);
    editor.navigation = std::make_unique<NavigationController>(editor.root);
    editor.navigation->resize(700, 900);
    editor.navigation->show();
    EXPECT_TRUE(loaded.count() > 0 || loaded.wait(test::kGuardMs));
    return editor;
}

int rowOfKey(PropertyListViewController *screen, const QString &key)
{
    return int(screen->keys().indexOf(key));
}

QString detailText(PropertyListViewController *screen, int row)
{
    QWidget *view = screen->detailViewOfRow(row);
    if (auto *label = qobject_cast<QLabel *>(view))
        return label->text();
    if (auto *field = qobject_cast<QLineEdit *>(view))
        return field->text();
    return {};
}

} // namespace

// Keys that share long beginnings, differ only in case, hold characters that fold to ASCII
// letters (KELVIN SIGN, LONG S) or are empty sort as a case-insensitive comparison with ties by
// exact order says.
TEST(PropertyListViewController, KeysSortedWithoutRegardToCase)
{
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("keys.plist");
    const QStringList keys = {"b",
                              "B",
                              "a",
                              "",
                              "K",
                              QStringLiteral("\u212A"),
                              "k",
                              QStringLiteral("\u017F"),
                              "s",
                              "t",
                              "abcdefghX",
                              "ABCDEFGHy",
                              "abcdefgh",
                              "ABCDEFGH",
                              "abcdefg",
                              "abcdefghijklmnopQ",
                              "ABCDEFGHIJKLMNOPr",
                              "abcdefghijklmnop",
                              "abcdefghijklmno1",
                              QStringLiteral("ab\u00e9"),
                              "abz",
                              "a1",
                              "A_",
                              "a[",
                              "Zeta",
                              "zeta2",
                              "\t"};
    PlistDictionary dictionary;
    for (const QString &key : keys)
        dictionary.insert(key, PlistValue::integer(1));
    ASSERT_TRUE(PlistCodec::save(PlistValue(dictionary), path, PlistCodec::Format::Binary));
    QStringList expected = keys;
    std::stable_sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    RecordingDelegate delegate;
    Editor editor = openEditor(path, &delegate);
    EXPECT_EQ(editor.root->keys(), expected);

    // Stored in that order already, or in it but for one tie of case: the same order.
    for (const bool swapTie : {false, true}) {
        QStringList stored = expected;
        if (swapTie)
            stored.swapItemsAt(stored.indexOf("B"), stored.indexOf("b"));
        PlistDictionary ordered;
        for (const QString &key : stored)
            ordered.insert(key, PlistValue::integer(1));
        const QString orderedPath = dir.filePath(swapTie ? "tie.plist" : "sorted.plist");
        ASSERT_TRUE(PlistCodec::save(PlistValue(ordered), orderedPath, PlistCodec::Format::Binary));
        Editor again = openEditor(orderedPath, &delegate);
        EXPECT_EQ(again.root->keys(), expected) << swapTie;
    }
}

// A level of thousands of keys lets the table measure only the rows in view: a multi-line
// string far down gets its real height when scrolled to, and a small level measures every row.
TEST(PropertyListViewController, LargeLevelMeasuresRowsAsTheyComeIntoView)
{
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("large.plist");
    PlistDictionary dictionary;
    for (int i = 0; i < 3000; ++i)
        dictionary.insert(QStringLiteral("key %1").arg(i, 5, 10, QLatin1Char('0')), PlistValue::integer(i));
    dictionary.insert(QStringLiteral("key 02500"), PlistValue(QStringLiteral("one\ntwo\nthree\nfour")));
    PlistDictionary small;
    small.insert(QStringLiteral("a"), PlistValue::integer(1));
    dictionary.insert(QStringLiteral("small"), PlistValue(small));
    ASSERT_TRUE(PlistCodec::save(PlistValue(dictionary), path, PlistCodec::Format::Binary));
    RecordingDelegate delegate;
    Editor editor = openEditor(path, &delegate);
    TableView *table = editor.root->tableView();
    EXPECT_GT(table->estimatedRowHeight(), 0);
    const int row = rowOfKey(editor.root, "key 02500");
    const QRectF before = table->rectForRowAtIndexPath({0, row});
    table->scrollToRowAtIndexPath({0, row}, TableView::ScrollTop, false);
    const QRectF r = table->rectForRowAtIndexPath({0, row});
    EXPECT_DOUBLE_EQ(r.height(), table->delegate()->tableViewHeightForRowAtIndexPath(table, {0, row}));
    EXPECT_GT(r.height(), before.height()) << "the four lines were measured when the row came into view";
    EXPECT_NEAR(r.top(), table->contentOffset(), 1.0);
    ASSERT_TRUE(table->cellForRowAtIndexPath({0, row}));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, row})->geometry().height(), int(std::round(r.height())));

    table->delegate()->tableViewDidSelectRowAtIndexPath(table, {0, rowOfKey(editor.root, "small")});
    ASSERT_TRUE(waitFor([&] { return editor.top() != editor.root; }));
    EXPECT_EQ(editor.top()->tableView()->estimatedRowHeight(), 0);
}

// The Info.plist's root level: keys sorted without regard to case, each kind in its cell.
TEST(PropertyListViewController, InfoPlistRowsAndLabels)
{
    if (!requireTool("python3"))
        return;
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("Info.plist");
    writeFixture(path, "info");
    RecordingDelegate delegate;
    Editor editor = openEditor(path, &delegate);
    PropertyListViewController *root = editor.root;
    EXPECT_EQ(root->title(), QStringLiteral("Info.plist"));
    EXPECT_EQ(root->keys(), (QStringList{"Blob", "CFBundleDocumentTypes", "CFBundleIdentifier",
                                         "CFBundleURLTypes", "CFBundleVersion", "Created",
                                         "LSRequiresIPhoneOS", "notes", "Ratio", "UIDeviceFamily"}));
    struct Case
    {
        const char *key;
        const char *identifier;
        QString text;
    };
    const Case cases[] = {
        {"Blob", "PListDataCell", "<00010203 0405>"},
        {"CFBundleIdentifier", "StringCell", "eu.example.app"},
        {"CFBundleURLTypes", "PListArrayCell", "Array"},
        {"LSRequiresIPhoneOS", "BooleanCell", {}},
        {"Ratio", "NumberCell", QStringLiteral("0") + QLocale().decimalPoint() + QStringLiteral("5")},
        {"Created", "PListDateCell", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const int row = rowOfKey(root, c.key);
        root->tableView()->scrollToRowAtIndexPath({0, row}, TableView::ScrollTop, false);
        TableViewCell *cell = root->tableView()->cellForRowAtIndexPath({0, row});
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), QString::fromLatin1(c.identifier));
        EXPECT_EQ(static_cast<TableTextCell *>(cell)->label()->text(), QString::fromLatin1(c.key));
        if (!c.text.isEmpty()) {
            EXPECT_EQ(detailText(root, row), c.text);
        }
    }
    // The URL types level names its dictionaries after their CFBundleURLName.
    root->tableView()->scrollToRowAtIndexPath({0, rowOfKey(root, "CFBundleURLTypes")}, TableView::ScrollTop,
                                              false);
    root->tableView()->delegate()->tableViewDidSelectRowAtIndexPath(root->tableView(),
                                                                    {0, rowOfKey(root, "CFBundleURLTypes")});
    ASSERT_TRUE(waitFor([&] { return editor.top() != root; }));
    PropertyListViewController *level = editor.top();
    EXPECT_EQ(level->title(), QStringLiteral("Array"));
    EXPECT_EQ(detailText(level, 0), QStringLiteral("Dictionary (eu.example.url)"));
    EXPECT_EQ(detailText(level, 1), QStringLiteral("Dictionary"));
    EXPECT_EQ(
        static_cast<TableTextCell *>(level->tableView()->cellForRowAtIndexPath({0, 1}))->label()->text(),
        QStringLiteral("1:"));
}

// A boolean toggled, Done: the file holds the change, the backup the old bytes, the host is
// told; an untouched number field keeps its exact value.
TEST(PropertyListViewController, ToggleBooleanAndDoneSaves)
{
    if (!requireTool("python3"))
        return;
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("Info.plist");
    writeFixture(path, "info");
    const QByteArray old = readFile(path);
    RecordingDelegate delegate;
    Editor editor = openEditor(path, &delegate);
    PropertyListViewController *root = editor.root;
    const int row = rowOfKey(root, "LSRequiresIPhoneOS");
    root->tableView()->scrollToRowAtIndexPath({0, row}, TableView::ScrollTop, false);
    auto *toggle = qobject_cast<Switch *>(root->detailViewOfRow(row));
    ASSERT_TRUE(toggle);
    toggle->click();
    EXPECT_TRUE(root->document().changed());
    QSignalSpy saved(root, &PropertyListViewController::saved);
    root->doneAction();
    ASSERT_TRUE(saved.wait(test::kGuardMs));
    EXPECT_TRUE(plistlibDump(path).contains("\"LSRequiresIPhoneOS\": \"bool:False\""));
    EXPECT_TRUE(plistlibDump(path).contains("\"Ratio\": \"real:0.5\""));
    EXPECT_EQ(readFile(path + "%"), old);
    EXPECT_EQ(delegate.updated, QStringList{path});
    EXPECT_TRUE(alerts.presented().isEmpty());
}

// A string with a no-break space, CR and CRLF line ends: looked at in the string editor and
// left, the file stays byte-equal (cmp); edited, it keeps those characters where they were.
TEST(PropertyListViewController, StringEditorLeavesStringsNotEditedByteEqual)
{
    if (!requireTool("python3") || !requireTool("cmp"))
        return;
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("s.plist");
    runPlistlib(
        "with open(sys.argv[1], 'wb') as f:\n"
        "    plistlib.dump({'s': 'a\\u00a0b\\rc\\r\\nd\\ne', 'flag': True}, f, fmt=plistlib.FMT_BINARY)\n",
        {path});
    ASSERT_TRUE(QFile::copy(path, dir.filePath("original.plist")));
    const auto stringInFile = [&] {
        return runPlistlib("with open(sys.argv[1], 'rb') as f:\n"
                           "    sys.stdout.write(ascii(plistlib.load(f)['s']))\n",
                           {path});
    };
    RecordingDelegate delegate;
    Editor editor = openEditor(path, &delegate);
    PropertyListViewController *root = editor.root;
    const auto openString = [&] {
        TableView *table = root->tableView();
        const QRectF r = table->rectForRowAtIndexPath({0, rowOfKey(root, "s")});
        // A tap on the row's left half, away from its text.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          QPointF(r.left() + 4, r.center().y() - table->contentOffset()).toPoint());
        auto *strings = qobject_cast<StringViewController *>(editor.navigation->topScreen());
        EXPECT_TRUE(strings);
        return strings;
    };

    ASSERT_TRUE(openString());
    editor.navigation->popScreen(false);
    EXPECT_EQ(editor.navigation->topScreen(), root);
    EXPECT_FALSE(root->document().changed());
    root->doneAction();
    EXPECT_TRUE(delegate.updated.isEmpty());
    EXPECT_EQ(test::runTool("cmp", {path, dir.filePath("original.plist")}), 0);

    StringViewController *strings = openString();
    ASSERT_TRUE(strings);
    strings->textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(strings->textView(), "!");
    editor.navigation->popScreen(false);
    EXPECT_TRUE(root->document().changed());
    QSignalSpy saved(root, &PropertyListViewController::saved);
    root->doneAction();
    ASSERT_TRUE(saved.wait(test::kGuardMs));
    EXPECT_EQ(stringInFile(), "'a\\xa0b\\rc\\r\\nd\\ne!'");
}

// A failed save keeps the editor open with its changes; Done tries again.
TEST(PropertyListViewController, FailedSaveKeepsEditorOpen)
{
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("p.plist");
    writeFile(path, "{ n = 1; }");
    ASSERT_TRUE(QDir().mkdir(path + "%"));
    RecordingDelegate delegate;
    Editor editor = openEditor(path, &delegate);
    PropertyListViewController *root = editor.root;
    ASSERT_EQ(root->tableView()->numberOfRowsInSection(0), 1);
    // "1" in OpenStep text is a string; the string editor's report changes it.
    ASSERT_TRUE(root->document().replaceValue({}, QStringLiteral("n"), PlistValue::integer(7)));
    root->tableView()->reloadData();
    auto *field = qobject_cast<QLineEdit *>(root->detailViewOfRow(0));
    ASSERT_TRUE(field);
    field->setFocus();
    field->setText(QStringLiteral("42"));
    QSignalSpy presented(&alerts, &ScriptedAlertPresenter::alertPresented);
    root->doneAction(); // the field's text is stored first
    ASSERT_TRUE(presented.count() > 0 || presented.wait(test::kGuardMs));
    EXPECT_EQ(*root->document().valueAtPath({QStringLiteral("n")}), PlistValue::integer(42));
    EXPECT_TRUE(alerts.presented().last().message.startsWith(
        QStringLiteral("The file %1 could not be written.").arg(path)));
    EXPECT_EQ(readFile(path), QByteArray("{ n = 1; }"));
    EXPECT_TRUE(root->document().changed());
    EXPECT_TRUE(delegate.updated.isEmpty());
    ASSERT_TRUE(QDir().rmdir(path + "%"));
    QSignalSpy saved(root, &PropertyListViewController::saved);
    root->doneAction();
    ASSERT_TRUE(saved.wait(test::kGuardMs));
    EXPECT_TRUE(readFile(path).startsWith("<?xml"));
    EXPECT_EQ(readFile(path + "%"), QByteArray("{ n = 1; }"));
}

// A strings file with a byte that is no UTF-8 is shown with a message, offers no Edit or Add,
// and Done closes it without writing: the byte stays.
TEST(PropertyListViewController, InvalidUtf8StringsFileIsShownReadOnly)
{
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("Localizable.strings");
    const QByteArray bytes = "\"caf\xe9\" = \"Caf\xc3\xa9\";\n";
    writeFile(path, bytes);
    RecordingDelegate delegate;
    Editor editor = openEditor(path, &delegate);
    PropertyListViewController *root = editor.root;
    ASSERT_EQ(alerts.presented().size(), 1);
    EXPECT_TRUE(alerts.presented().first().message.contains(QStringLiteral("opened read-only")));
    EXPECT_EQ(root->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_FALSE(root->editItem()->isEnabled());
    EXPECT_FALSE(root->addItem()->isEnabled());
    root->doneAction();
    EXPECT_TRUE(delegate.updated.isEmpty());
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_FALSE(QFile::exists(path + "%"));
}

// Delete and move change the document; Done without changes writes nothing.
TEST(PropertyListViewController, DeleteMoveAndDoneWithoutChanges)
{
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("a.plist");
    writeFile(path, "( a, b, c )");
    RecordingDelegate delegate;
    Editor editor = openEditor(path, &delegate);
    PropertyListViewController *root = editor.root;
    root->doneAction();
    EXPECT_TRUE(delegate.updated.isEmpty());
    EXPECT_FALSE(QFile::exists(path + "%"));
    root->setEditing(true, false);
    EXPECT_EQ(root->tableView()->numberOfRowsInSection(0), 3);
    EXPECT_TRUE(root->document().moveInArray({}, 0, 2));
    EXPECT_TRUE(root->document().removeValue({}, 0));
    EXPECT_EQ(root->document().propertyList(), PlistValue(PlistArray{PlistValue("c"), PlistValue("a")}));
    EXPECT_TRUE(root->document().changed());
}

// The string editor gives back what the user sees: Shift+Return is a line end like Return (the
// string's own, never U+2028), a U+FDD0 or U+FDD1 the text view takes for a line break comes
// back as itself, and a U+2028 the string held stays.
TEST(PropertyListViewController, StringEditorKeepsLineBreaksAsTheUserSeesThem)
{
    if (!requireTool("python3"))
        return;
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("s.plist");
    runPlistlib("with open(sys.argv[1], 'wb') as f:\n"
                "    plistlib.dump({'s': 'a\\ufdd0b\\u2028c\\r\\nd\\ufdd1e'}, f, fmt=plistlib.FMT_BINARY)\n",
                {path});
    RecordingDelegate delegate;
    Editor editor = openEditor(path, &delegate);
    PropertyListViewController *root = editor.root;
    root->tableView()->delegate()->tableViewDidSelectRowAtIndexPath(root->tableView(),
                                                                    {0, rowOfKey(root, "s")});
    auto *strings = qobject_cast<StringViewController *>(editor.navigation->topScreen());
    ASSERT_TRUE(strings);
    QPlainTextEdit *view = strings->textView();
    view->moveCursor(QTextCursor::End);
    QTest::keyClick(view, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(view, "f");
    EXPECT_EQ(view->document()->blockCount(), 5) << "the typed line break is a line of its own";
    editor.navigation->popScreen(false);
    QSignalSpy saved(root, &PropertyListViewController::saved);
    root->doneAction();
    ASSERT_TRUE(saved.wait(test::kGuardMs));
    EXPECT_EQ(runPlistlib("with open(sys.argv[1], 'rb') as f:\n"
                          "    sys.stdout.write(ascii(plistlib.load(f)['s']))\n",
                          {path}),
              "'a\\ufdd0b\\u2028c\\r\\nd\\ufdd1e\\r\\nf'");
}

// Number fields show the value's digits as the value formatter makes them, at the row's size
// while they fit and smaller as they grow longer, never below 10 points.
TEST(PropertyListViewController, NumberFieldsShowTheirDigitsAndShrinkToFit)
{
    if (!requireTool("python3"))
        return;
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("n.plist");
    runPlistlib("with open(sys.argv[1], 'wb') as f:\n"
                "    plistlib.dump({'a': 41.25, 'b': 1234567890123.0625, 'c': 1e300, 'd': 7}, f)\n",
                {path});
    RecordingDelegate delegate;
    Editor editor = openEditor(path, &delegate);
    PropertyListViewController *root = editor.root;
    const QString point = QLocale().decimalPoint();
    const auto field = [&](const char *key) {
        return qobject_cast<QLineEdit *>(root->detailViewOfRow(rowOfKey(root, key)));
    };
    ASSERT_TRUE(field("a") && field("b") && field("c") && field("d"));
    EXPECT_EQ(field("a")->text(), QStringLiteral("41") + point + QStringLiteral("25"));
    EXPECT_EQ(field("b")->text(), QStringLiteral("1234567890123") + point + QStringLiteral("0625"));
    EXPECT_EQ(field("d")->text(), QStringLiteral("7"));
    const qreal full = field("d")->font().pointSizeF();
    EXPECT_GT(full, 10);
    ASSERT_TRUE(waitFor([&] { return field("c")->isVisible() && field("c")->width() > 0; }));
    EXPECT_EQ(field("a")->font().pointSizeF(), full);
    // The long number is smaller and fits; the longest stops at 10 points.
    const QLineEdit *b = field("b");
    EXPECT_LT(b->font().pointSizeF(), full);
    EXPECT_GE(b->font().pointSizeF(), 10);
    EXPECT_LE(QFontMetricsF(b->font()).horizontalAdvance(b->text()), b->width());
    EXPECT_EQ(field("c")->font().pointSizeF(), 10);
    // Too long even then, it shows its leading digits (the field shows where its cursor is:
    // at the end, the zeros, and not the 1 that says what they are worth).
    const QLineEdit *c = field("c");
    EXPECT_GT(QFontMetricsF(c->font()).horizontalAdvance(c->text()), c->width());
    EXPECT_EQ(c->cursorPosition(), 0);
    EXPECT_GE(c->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(), 0)
        << "the first digit lies inside the field";
}

// The clear button of a number clears the field and leaves it in editing, as a text field's
// clear button does: what is typed next goes into it and is stored on Return. While the rows
// are in editing mode (a number row then opens its editor) the field offers no clear button.
TEST(PropertyListViewController, NumberClearButtonLeavesTheFieldInEditing)
{
    if (!requireTool("python3"))
        return;
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("n.plist");
    runPlistlib("with open(sys.argv[1], 'wb') as f:\n"
                "    plistlib.dump({'count': 42, 'price': 19.99}, f)\n",
                {path});
    RecordingDelegate delegate;
    Editor editor = openEditor(path, &delegate);
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.navigation.get()));
    PropertyListViewController *root = editor.root;
    const auto field = [&](const char *key) {
        return qobject_cast<QLineEdit *>(root->detailViewOfRow(rowOfKey(root, key)));
    };
    const auto clearButton = [](QLineEdit *edit) -> QToolButton * {
        for (QToolButton *button : edit->findChildren<QToolButton *>())
            if (button->isVisible())
                return button;
        return nullptr;
    };
    const char *const keys[] = {"count", "price"};
    for (const char *key : keys) {
        SCOPED_TRACE(key);
        QLineEdit *edit = field(key);
        ASSERT_TRUE(edit);
        ASSERT_TRUE(waitFor([&] { return clearButton(edit) != nullptr; }));
        EXPECT_FALSE(edit->hasFocus());
        QTest::mouseClick(clearButton(edit), Qt::LeftButton);
        EXPECT_EQ(edit->text(), QString());
        EXPECT_TRUE(edit->hasFocus());
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keyClicks(QApplication::focusWidget(), "12");
        EXPECT_EQ(edit->text(), QStringLiteral("12"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    EXPECT_EQ(*root->document().valueAtPath({QStringLiteral("count")}), PlistValue::integer(12));
    EXPECT_EQ(*root->document().valueAtPath({QStringLiteral("price")}), PlistValue(12.0));

    root->setEditing(true, false);
    for (const char *key : keys) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(field(key));
        EXPECT_FALSE(field(key)->isClearButtonEnabled());
        EXPECT_EQ(clearButton(field(key)), nullptr);
    }
    root->setEditing(false, false);
    ASSERT_TRUE(field("count"));
    EXPECT_TRUE(field("count")->isClearButtonEnabled()) << "the witness: offered again";
    EXPECT_EQ(field("count")->text(), QStringLiteral("12"));
}

// A value the rows have no cell for (a keyed archive's UID) writes the log line that names it.
TEST(PropertyListViewController, LeafWithoutACellIsLogged)
{
    if (!requireTool("python3"))
        return;
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString path = dir.filePath("u.plist");
    runPlistlib("with open(sys.argv[1], 'wb') as f:\n"
                "    plistlib.dump({'u': plistlib.UID(3), 's': 'x'}, f, fmt=plistlib.FMT_BINARY)\n",
                {path});
    RecordingDelegate delegate;
    testing::internal::CaptureStderr();
    Editor editor = openEditor(path, &delegate);
    ASSERT_TRUE(editor.root->detailViewOfRow(rowOfKey(editor.root, "u")));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("tableView:cellForItem:withKey: unsupported leaf cell type: UID"), std::string::npos)
        << log;
}
