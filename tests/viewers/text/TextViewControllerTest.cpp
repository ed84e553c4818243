#include "viewers/text/TextViewController.h"
#include "core/types/ViewerHost.h"
#include "core/ui/ChoiceListViewController.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/text/TextEncoding.h"
#include "viewers/text/TextFind.h"
#include "viewers/text/TouchTextView.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

class RecordingHost : public ViewerHost
{
public:
    void fileUpdated(const QString &path) override { updated << path; }
    void filesDeleted() override {}
    void directoryUpdated() override {}
    void filesExtracted() override {}
    QPProgressHUD *viewerOverlay() override { return nullptr; }
    void goToDirectoryURLAnimated(const QUrl &, bool) override {}
    void deselectViewedRow(bool) override {}
    void movieStateChangedAction(int) override {}
    void movieFinishedAction(const QString &) override {}
    QStringList updated;
};

QString makeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

QByteArray iconvOut(const QByteArray &utf8, const QString &encoding)
{
    QByteArray out;
    test::runTool("iconv", {"-f", "UTF-8", "-t", encoding}, &out, utf8);
    return out;
}

bool sameByCmp(const QString &a, const QString &b)
{
    return test::runTool("cmp", {a, b}) == 0;
}

std::unique_ptr<TextViewController> openViewer(const QString &path, ViewerHost *host)
{
    auto screen = std::make_unique<TextViewController>(path, host);
    screen->resize(600, 500);
    screen->show();
    QSignalSpy loaded(screen.get(), &TextViewController::loaded);
    EXPECT_TRUE(test::waitFor([&] { return screen->isLoaded() || loaded.size() > 0; }));
    return screen;
}

// Key by key, as a keyboard types them (any character, not only ASCII keys).
void typeInto(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}

void typeAtEnd(TextViewController *screen, const QString &text)
{
    TouchTextView *view = screen->editableTextView();
    view->moveCursor(QTextCursor::End);
    typeInto(view, text);
}

} // namespace

// Opened and saved unchanged: cmp-identical, for each kind of file that the editor keeps.
TEST(TextViewController, UnchangedSaveIsByteIdentical)
{
    if (!test::requireTool("iconv") || !test::requireTool("cmp"))
        return;
    QTemporaryDir dir;
    const QList<QPair<QString, QByteArray>> files = {
        {"utf16.txt", QByteArray("\xFF\xFE") + iconvOut("l\xc3\xadnea\r\n\tdos\r\n", "UTF-16LE")},
        {"latin1.txt", iconvOut("a\xc2\xa0"
                                "b caf\xc3\xa9 tr\xc3\xa8s \xc3\xa0 la\n",
                                "ISO-8859-1")},
        {"cr.txt", "one\rtwo"},
        {"bom.txt", "\xEF\xBB\xBFx\n"},
    };
    for (const auto &[name, bytes] : files) {
        SCOPED_TRACE(name.toStdString());
        const QString path = makeFile(dir, name, bytes);
        const QString copy = makeFile(dir, name + ".orig", bytes);
        RecordingHost host;
        auto screen = openViewer(path, &host);
        ASSERT_TRUE(screen->canEdit()) << screen->loadResult().readOnlyReason.toStdString();
        screen->setEditing(true);
        screen->saveAction();
        EXPECT_FALSE(screen->isEditing());
        EXPECT_TRUE(sameByCmp(path, copy));
        EXPECT_EQ(host.updated, QStringList{path});
    }
}

// Typed edits give exactly the file iconv makes of the edited text; U+00A0 and CR LF kept.
TEST(TextViewController, TypedEditsEqualTheIconvMadeFile)
{
    if (!test::requireTool("iconv") || !test::requireTool("cmp"))
        return;
    QTemporaryDir dir;
    const QString path =
        makeFile(dir, "w.txt", iconvOut("caf\xc3\xa9\xc2\xa0ol\xc3\xa9\r\n", "WINDOWS-1252"));
    const QString expected =
        makeFile(dir, "expected", iconvOut("caf\xc3\xa9\xc2\xa0ol\xc3\xa9\r\nna\xc3\xafve", "WINDOWS-1252"));
    RecordingHost host;
    auto screen = openViewer(path, &host);
    // Too short for a sure guess: the user picks the encoding.
    QSignalSpy loaded(screen.get(), &TextViewController::loaded);
    screen->reopenWithEncoding("WINDOWS-1252");
    ASSERT_TRUE(loaded.wait(test::kGuardMs));
    ASSERT_TRUE(screen->canEdit());
    screen->setEditing(true);
    typeAtEnd(screen.get(), QString::fromUtf8("na\xc3\xafve"));
    screen->saveAction();
    EXPECT_TRUE(sameByCmp(path, expected)) << screen->loadResult().encoding.toStdString();
}

// Shift+Return starts a new line with the file's own line end, as Return does: the saved
// bytes (xxd) hold no U+2028.
TEST(TextViewController, ShiftReturnInsertsTheFilesOwnLineEnd)
{
    if (!test::requireTool("xxd"))
        return;
    QTemporaryDir dir;
    const QList<QPair<QByteArray, QByteArray>> cases = {
        {"one\r\ntwo", "one\r\ntwo\r\nx\r\ny"},
        {"one\ntwo", "one\ntwo\nx\ny"},
        {"one\rtwo", "one\rtwo\rx\ry"},
    };
    for (const auto &[before, after] : cases) {
        SCOPED_TRACE(before.toStdString());
        const QString path = makeFile(dir, "t.txt", before);
        RecordingHost host;
        auto screen = openViewer(path, &host);
        ASSERT_TRUE(screen->canEdit());
        screen->setEditing(true);
        TouchTextView *view = screen->editableTextView();
        view->moveCursor(QTextCursor::End);
        QTest::keyClick(view, Qt::Key_Return, Qt::ShiftModifier);
        typeAtEnd(screen.get(), "x");
        QTest::keyClick(view, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
        typeAtEnd(screen.get(), "y");
        screen->saveAction();
        QByteArray saved, expected;
        test::runTool("xxd", {path}, &saved);
        test::runTool("xxd", {makeFile(dir, "expected", after)}, &expected);
        EXPECT_EQ(saved, expected);
    }
}

// A long text shows its first screen first, whole lines of it, read-only; the whole text
// follows. A search asked for meanwhile runs over the whole text once it is in, and the text
// saves byte-exact but for the edit.
TEST(TextViewController, LongTextShowsItsFirstScreenFirst)
{
    if (!test::requireTool("iconv") || !test::requireTool("cmp"))
        return;
    QTemporaryDir dir;
    QByteArray utf8;
    for (int i = 0; utf8.size() < 300 * 1024; ++i)
        utf8 += "l\xc3\xadnea " + QByteArray::number(i) + " \xe2\x82\xac\tfin\r\n";
    utf8 += "the needle\r\n";
    const QByteArray mark("\xFE\xFF");
    const QString path = makeFile(dir, "long.txt", mark + iconvOut(utf8, "UTF-16BE"));
    const QString expected = makeFile(dir, "expected", mark + iconvOut(utf8 + "!", "UTF-16BE"));
    const QString whole = QString::fromUtf8(utf8).replace(QLatin1String("\r\n"), QLatin1String("\n"));

    RecordingHost host;
    auto screen = std::make_unique<TextViewController>(path, &host);
    std::optional<QString> first;
    bool editableFirst = true;
    QObject::connect(screen.get(), &TextViewController::textShown, screen.get(), [&] {
        first = screen->editableTextView()->rawText();
        screen->setEditing(true);
        editableFirst = screen->isEditing() || screen->canEdit() || screen->isLoaded();
        screen->searchForText(QStringLiteral("NEEDLE"));
    });
    QSignalSpy finished(screen.get(), &TextViewController::searchFinished);
    screen->resize(600, 500);
    screen->show();
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(editableFirst);
    EXPECT_GT(first->size(), 1000);
    EXPECT_LE(first->size(), TextViewController::kFirstScreen);
    EXPECT_TRUE(first->endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(whole.startsWith(*first));
    EXPECT_EQ(screen->editableTextView()->rawText(), whole);
    EXPECT_EQ(finished.last().at(0).value<qsizetype>(), whole.indexOf(QLatin1String("needle")));

    ASSERT_TRUE(screen->canEdit()) << screen->loadResult().readOnlyReason.toStdString();
    screen->setEditing(true);
    typeAtEnd(screen.get(), QStringLiteral("!"));
    screen->saveAction();
    EXPECT_FALSE(screen->isEditing());
    EXPECT_TRUE(sameByCmp(path, expected));
}

// A character the file's encoding cannot hold is refused, named with its line; the file stays.
TEST(TextViewController, UnencodableCharacterIsRefused)
{
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QByteArray latin1 = "caf\xe9\nzwei\n";
    const QString path = makeFile(dir, "l.txt", latin1);
    RecordingHost host;
    auto screen = openViewer(path, &host);
    QSignalSpy loaded(screen.get(), &TextViewController::loaded);
    screen->reopenWithEncoding("ISO-8859-1");
    ASSERT_TRUE(loaded.wait(test::kGuardMs));
    ASSERT_EQ(screen->loadResult().encoding, QStringLiteral("ISO-8859-1"));
    screen->setEditing(true);
    typeAtEnd(screen.get(), QStringLiteral("\u20ac"));
    screen->saveAction();
    ASSERT_EQ(alerts.presented().size(), 1);
    EXPECT_EQ(alerts.presented().first().message,
              QStringLiteral(
                  "The character \u201c\u20ac\u201d (U+20AC) in line 3 cannot be written in ISO-8859-1."));
    EXPECT_TRUE(screen->isEditing());
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), latin1);
    EXPECT_TRUE(host.updated.isEmpty());
}

TEST(TextViewController, MixedLineEndsAskAtSave)
{
    ScriptedAlertPresenter alerts;
    alerts.answer(TextViewController::kLineEndsTag, 1);
    QTemporaryDir dir;
    const QString path = makeFile(dir, "m.txt", "a\r\nb\nc\r\n");
    RecordingHost host;
    auto screen = openViewer(path, &host);
    screen->setEditing(true);
    screen->saveAction();
    ASSERT_TRUE(test::waitFor([&] { return !host.updated.isEmpty(); }));
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), "a\r\nb\r\nc\r\n");
}

// A binary property list made by plistutil is shown as XML and saved back binary; a save
// that does not parse is refused and editing goes on.
TEST(TextViewController, BinaryPropertyListSavedBackBinary)
{
    if (!test::requireTool("plistutil"))
        return;
    ScriptedAlertPresenter alerts;
    QTemporaryDir dir;
    const QString xml =
        makeFile(dir, "in.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
                 "PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
                 "version=\"1.0\"><dict><key>Name</key><string>old</string></dict></plist>\n");
    const QString path = dir.filePath("Info.plist");
    ASSERT_EQ(test::runTool("plistutil", {"-i", xml, "-o", path, "-f", "bin"}), 0);
    RecordingHost host;
    auto screen = openViewer(path, &host);
    ASSERT_EQ(screen->loadResult().plist, TextFileLoader::PlistKind::Binary);
    EXPECT_TRUE(screen->editableTextView()->rawText().contains("<string>old</string>"));
    screen->setEditing(true);
    QString text = screen->editableTextView()->rawText();
    screen->editableTextView()->setPlainText(text.replace("old", "new"));
    screen->saveAction();
    EXPECT_EQ(host.updated, QStringList{path});
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    EXPECT_TRUE(f.readAll().startsWith("bplist00"));
    QByteArray out;
    test::runTool("plistutil", {"-i", path, "-f", "xml"}, &out);
    EXPECT_TRUE(out.contains("<string>new</string>"));

    screen->setEditing(true);
    screen->editableTextView()->setPlainText("<plist><dict><key>broken");
    screen->saveAction();
    EXPECT_TRUE(screen->isEditing());
    ASSERT_FALSE(alerts.presented().isEmpty());
    EXPECT_TRUE(alerts.presented().last().message.startsWith("Property list " + path + " invalid: "));
}

// A file that shows nothing offers no Edit (a save would empty it).
TEST(TextViewController, NothingLoadedNothingToEdit)
{
    ScriptedAlertPresenter alerts;
    RecordingHost host;
    auto screen = std::make_unique<TextViewController>("/nonexistent/file.txt", &host);
    ASSERT_TRUE(test::waitFor([&] { return !alerts.presented().isEmpty(); }));
    EXPECT_FALSE(screen->canEdit());
    screen->setEditing(true);
    EXPECT_FALSE(screen->isEditing());
}

// A file larger than the editable limit is shown in parts; the title names the part shown
// and how many there are (both numbers were once the part's). The first screen of the first
// part is shown from its head, then the part as soon as its end is found; the rest of the
// file is looked through after that, and only then is the count shown.
TEST(TextViewController, FirstPartBeforeThePartsAreCounted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("large.txt");
    QByteArray out;
    ASSERT_EQ(
        test::runTool("sh", {"-c", "yes 'a line of text' | head -c 20971520 > \"$1\"", "sh", path}, &out), 0);
    RecordingHost host;
    auto screen = std::make_unique<TextViewController>(path, &host);
    struct Seen
    {
        QList<qint64> offsets;
        bool complete = true;
        QString title, text;
    };
    std::optional<Seen> atLoad;
    std::optional<QString> firstScreen;
    QObject::connect(screen.get(), &TextViewController::textShown, screen.get(),
                     [&] { firstScreen = screen->editableTextView()->rawText(); });
    QObject::connect(screen.get(), &TextViewController::loaded, screen.get(), [&] {
        atLoad = Seen{screen->loadResult().partOffsets, screen->loadResult().partsComplete,
                      screen->partTitle(), screen->editableTextView()->rawText()};
    });
    QSignalSpy counted(screen.get(), &TextViewController::partsCounted);
    screen->resize(600, 500);
    screen->show();
    ASSERT_TRUE(counted.wait(test::kGuardMs));
    ASSERT_TRUE(atLoad.has_value());
    EXPECT_FALSE(atLoad->complete);
    EXPECT_EQ(atLoad->offsets.size(), 2);
    EXPECT_EQ(atLoad->title, QString());
    EXPECT_TRUE(atLoad->text.startsWith(QStringLiteral("a line of text\na line")));
    EXPECT_EQ(atLoad->offsets.last(), atLoad->text.size()); // one byte a character
    // Before all of the part, whole lines of its head.
    ASSERT_TRUE(firstScreen.has_value());
    EXPECT_LE(firstScreen->size(), TextViewController::kFirstScreen);
    EXPECT_GT(firstScreen->size(), 1000);
    EXPECT_TRUE(firstScreen->endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(atLoad->text.startsWith(*firstScreen));
    EXPECT_EQ(screen->partTitle(), QStringLiteral("Part 1 of 20"));
    EXPECT_EQ(screen->loadResult().partOffsets.mid(0, 2), atLoad->offsets);

    // The last part, by the count.
    QSignalSpy loaded(screen.get(), &TextViewController::loaded);
    screen->showPart(19);
    ASSERT_TRUE(loaded.wait(test::kGuardMs));
    EXPECT_EQ(screen->partTitle(), QStringLiteral("Part 20 of 20"));
    // 20 MiB of 15-byte lines end in the first five bytes of one.
    EXPECT_TRUE(screen->editableTextView()->rawText().endsWith(QStringLiteral("a line of text\na lin")));
}

// Find in a file shown in parts goes on through the following parts and round again: the
// part holding the match is shown with the match at the cursor.
TEST(TextViewController, FindGoesOnThroughTheParts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("large.txt");
    QByteArray out;
    // 20 MiB of one line repeated, with a single "needle" in part 15 (about 14.5 MiB in) and
    // "the start" only on the first line.
    ASSERT_EQ(test::runTool("sh",
                            {"-c",
                             "{ echo 'the start'; yes 'a line of text' | head -c 15200000;"
                             " echo 'the needle is here';"
                             " yes 'a line of text' | head -c 5771520; } > \"$1\"",
                             "sh", path},
                            &out),
              0);
    RecordingHost host;
    // Searched from the first part on, whether or not the parts are counted by then.
    auto screen = openViewer(path, &host);
    QSignalSpy finished(screen.get(), &TextViewController::searchFinished);
    screen->searchForText(QStringLiteral("NEEDLE"));
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    EXPECT_EQ(screen->partTitle(), QStringLiteral("Part 15 of 20"));
    const qsizetype at = finished.last().at(0).value<qsizetype>();
    EXPECT_EQ(screen->editableTextView()->rawText().mid(at, 6), QStringLiteral("needle"));
    EXPECT_EQ(screen->editableTextView()->textCursor().selectionStart(), at);
    EXPECT_EQ(screen->editableTextView()->textCursor().selectedText(), QStringLiteral("needle"));

    // From there a text of the first line only: round through the last parts to part 1.
    screen->searchForText(QStringLiteral("the START"));
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    EXPECT_EQ(screen->partTitle(), QStringLiteral("Part 1 of 20"));
    EXPECT_EQ(finished.last().at(0).value<qsizetype>(), 0);

    screen->searchForText(QStringLiteral("nowhere in the file"));
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    EXPECT_EQ(finished.last().at(0).value<qsizetype>(), -1);
    EXPECT_EQ(screen->partTitle(), QStringLiteral("Part 1 of 20"));
}

// Tabs stay tabs in the text and line up column for column as expand(1) puts them.
TEST(TouchTextView, TabbedTextDrawsLikeItsExpandOutput)
{
    if (!test::requireTool("expand"))
        return;
    const QByteArray tabbed = "a\tb\tc\n\tx\t\ty\nabcdefg\th\n1234567890\t|\n  \t  z\n";
    QByteArray expanded;
    ASSERT_EQ(test::runTool("expand", {"-t", "8"}, &expanded, tabbed), 0);
    auto grab = [](const QByteArray &text) {
        TouchTextView view;
        view.setTabulatorWidth(8);
        view.resize(500, 200);
        view.setPlainText(QString::fromUtf8(text));
        view.show();
        return view.viewport()->grab().toImage();
    };
    const QImage withTabs = grab(tabbed);
    const QImage withSpaces = grab(expanded);
    ASSERT_FALSE(withTabs.isNull());
    EXPECT_EQ(withTabs, withSpaces);
    // The grab shows the text: one tab stop of 4 columns draws otherwise.
    TouchTextView narrow;
    narrow.setTabulatorWidth(4);
    narrow.resize(500, 200);
    narrow.setPlainText(QString::fromUtf8(tabbed));
    narrow.show();
    EXPECT_NE(narrow.viewport()->grab().toImage(), withTabs);
    TouchTextView view;
    view.setPlainText(QString::fromUtf8(tabbed));
    EXPECT_EQ(view.rawText(), QString::fromUtf8(tabbed));
}

// The encoding list pushed onto the viewer's navigation shows the file's encoding checked and
// has no Cancel button of its own (which would close the whole viewer); a file too large to
// edit is announced as a notice, not as an error.
TEST(TextViewController, EncodingListShowsTheCurrentChoiceAndLargeFilesAreANotice)
{
    QTemporaryDir dir;
    {
        RecordingHost host;
        const QString path = makeFile(dir, "utf8.txt", "caf\xc3\xa9\n");
        auto *screen = new TextViewController(path, &host);
        NavigationController nav(screen);
        nav.resize(600, 500);
        nav.show();
        QSignalSpy loaded(screen, &TextViewController::loaded);
        ASSERT_TRUE(test::waitFor([&] { return screen->isLoaded() || loaded.size() > 0; }));
        const QString encoding = screen->loadResult().encoding;
        screen->showEncodings();
        auto *list = qobject_cast<ChoiceListViewController *>(nav.topScreen());
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->navigationItem()->rightBarButtonItems().isEmpty())
            << "a Cancel that closes the viewer";
        const int row = int(TextEncoding::commonEncodings().indexOf(encoding, Qt::CaseInsensitive));
        ASSERT_GE(row, 0) << encoding.toStdString();
        auto *table = list->findChild<TableView *>();
        ASSERT_TRUE(table);
        ASSERT_TRUE(test::waitFor([&] { return !nav.isAnimating(); }));
        table->scrollToRowAtIndexPath({0, row}, TableView::ScrollMiddle, false);
        QCoreApplication::processEvents();
        int checked = 0;
        for (const IndexPath &p : table->indexPathsForVisibleRows()) {
            TableViewCell *cell = table->cellForRowAtIndexPath(p);
            ASSERT_TRUE(cell);
            const bool isChecked = cell->accessoryType() == TableViewCell::AccessoryCheckmark;
            EXPECT_EQ(isChecked, p.row == row) << p.row;
            checked += isChecked;
        }
        EXPECT_EQ(checked, 1);
    }
    {
        ScriptedAlertPresenter alerts;
        RecordingHost host;
        QByteArray big;
        for (int i = 0; big.size() <= 17 * 1024 * 1024; ++i)
            big += "a line of plain text, number " + QByteArray::number(i) + "\n";
        const QString path = makeFile(dir, "big.txt", big);
        auto screen = openViewer(path, &host);
        ASSERT_TRUE(test::waitFor([&] { return !alerts.presented().isEmpty(); }));
        EXPECT_NE(alerts.presented().first().title, QStringLiteral("Error"));
        EXPECT_TRUE(alerts.presented().first().message.contains("16 MB"));
    }
}

// The find bar stands at the bottom in the toolbar's place while searching; it closes by its
// cancel button or when the user leaves it with no text, and the toolbar comes back.
TEST(TextViewController, FindBarTakesTheToolbarsPlaceAndClosesWhenLeftEmpty)
{
    QTemporaryDir dir;
    RecordingHost host;
    auto *screen = new TextViewController(makeFile(dir, "find.txt", "one two three\n"), &host);
    NavigationController nav(screen);
    nav.setToolbarHidden(false);
    nav.resize(600, 500);
    nav.show();
    nav.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&nav));
    ASSERT_TRUE(test::waitFor([&] { return screen->isLoaded(); }));
    SearchBar *bar = screen->searchBar();
    const int toolbarTop = nav.toolbar()->geometry().top();

    enum class Close { CancelButton, LeftEmpty };
    for (const Close close : {Close::CancelButton, Close::LeftEmpty}) {
        SCOPED_TRACE(int(close));
        screen->showSearchbar();
        EXPECT_TRUE(screen->isSearchActive());
        EXPECT_TRUE(nav.isToolbarHidden()) << "the find bar replaces the toolbar";
        ASSERT_TRUE(test::waitFor(
            [&] { return bar->isVisible() && screen->layout()->geometry() == screen->rect(); }));
        QCoreApplication::processEvents();
        // At the bottom edge where the toolbar stood, the text above it.
        const QRect inWindow(bar->mapTo(&nav, QPoint(0, 0)), bar->size());
        EXPECT_EQ(inWindow.bottom(), nav.height() - 1);
        EXPECT_GE(inWindow.top(), toolbarTop - bar->height());
        EXPECT_LE(screen->editableTextView()->geometry().bottom(), bar->geometry().top());
        ASSERT_TRUE(test::waitFor([&] { return bar->textField()->hasFocus(); }));

        // Leaving the bar with text keeps it open.
        QTest::keyClicks(bar->textField(), "two");
        screen->editableTextView()->setFocus();
        ASSERT_TRUE(test::waitFor([&] { return !bar->textField()->hasFocus(); }));
        EXPECT_TRUE(screen->isSearchActive());
        EXPECT_TRUE(bar->isVisible());

        bar->textField()->setFocus();
        ASSERT_TRUE(test::waitFor([&] { return bar->textField()->hasFocus(); }));
        bar->textField()->clear();
        if (close == Close::CancelButton) {
            QTest::mouseClick(bar->cancelButton(), Qt::LeftButton);
        } else {
            EXPECT_TRUE(screen->isSearchActive()) << "emptied but still being typed in";
            screen->editableTextView()->setFocus();
        }
        ASSERT_TRUE(test::waitFor([&] { return !screen->isSearchActive(); }));
        EXPECT_FALSE(bar->isVisible());
        EXPECT_FALSE(nav.isToolbarHidden()) << "the toolbar is back";
        EXPECT_EQ(nav.toolbar()->geometry().top(), toolbarTop);
    }
}

// Find typed into the find bar in view mode ignores case and accents (also where the text holds
// a letter and its combining mark apart), selects the match as the file holds it, scrolls it
// into view, and turns the bar red while the text is found nowhere.
TEST(TextViewController, FindIgnoresCaseAndAccentsAndShowsTheMatch)
{
    QTemporaryDir dir;
    QByteArray bytes;
    for (int i = 0; i < 400; ++i)
        bytes += "filler line " + QByteArray::number(i) + "\n";
    const QString words = QStringLiteral("Caf\u00e9 na\u00efve \u00c5ngstr\u00f6m / ") +
                          QStringLiteral("Cafe\u0301 nai\u0308ve A\u030angstro\u0308m STRASSE\n");
    bytes += words.toUtf8();
    RecordingHost host;
    auto *screen = new TextViewController(makeFile(dir, "accents.txt", bytes), &host);
    NavigationController nav(screen);
    nav.resize(600, 500);
    nav.show();
    nav.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&nav));
    ASSERT_TRUE(test::waitFor([&] { return screen->isLoaded(); }));
    ASSERT_FALSE(screen->isEditing());
    TouchTextView *view = screen->editableTextView();
    SearchBar *bar = screen->searchBar();
    const qsizetype lineStart = view->rawText().indexOf(words);
    ASSERT_GT(lineStart, 0);
    QSignalSpy finished(screen, &TextViewController::searchFinished);

    struct Case
    {
        const char *needle;
        QString expected; // the match as the file holds it
        bool decomposed;  // the second (decomposed) spelling is found after the first
    };
    const Case cases[] = {
        {"cafe", QStringLiteral("Caf\u00e9"), false},
        {"CAFE", QStringLiteral("Cafe\u0301"), true},
        {"naive", QStringLiteral("na\u00efve"), false},
        {"NA\u00cfVE", QStringLiteral("nai\u0308ve"), true},
        {"angstrom", QStringLiteral("\u00c5ngstr\u00f6m"), false},
        {"\u00e5ngstr\u00f6m", QStringLiteral("A\u030angstro\u0308m"), true},
        {"ngstr", QStringLiteral("ngstr"), false},
        {"strasse", QStringLiteral("STRASSE"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.needle);
        screen->showSearchbar();
        view->verticalScrollBar()->setValue(0);
        QTextCursor top(view->document());
        view->setTextCursor(top); // the search starts at the top
        bar->textField()->clear();
        finished.clear();
        typeInto(bar->textField(), QString::fromUtf8(c.needle));
        ASSERT_TRUE(test::waitFor([&] {
            return !finished.isEmpty() && finished.last().at(0).value<qsizetype>() >= 0 &&
                   TextFind::fold(view->textCursor().selectedText()) ==
                       TextFind::fold(QString::fromUtf8(c.needle));
        }));
        if (c.decomposed) {
            // The Search key goes on to the next occurrence: the decomposed spelling.
            finished.clear();
            QTest::keyClick(bar->textField(), Qt::Key_Return);
            ASSERT_TRUE(finished.wait(test::kGuardMs));
        }
        const QTextCursor cursor = view->textCursor();
        EXPECT_EQ(cursor.selectedText(), c.expected);
        EXPECT_EQ(view->rawText().mid(cursor.selectionStart(), c.expected.size()), c.expected);
        EXPECT_GE(cursor.selectionStart(), lineStart);
        // Scrolled to: the selection lies inside the text area's visible part.
        EXPECT_GT(view->verticalScrollBar()->value(), 0);
        EXPECT_TRUE(view->viewport()->rect().contains(view->cursorRect(cursor)));
        EXPECT_FALSE(bar->barTintColor() == TextViewController::notFoundTint());
    }

    // Found nowhere: red; a text found again takes the red away, and so does an empty bar.
    bar->textField()->clear();
    finished.clear();
    QTest::keyClicks(bar->textField(), QStringLiteral("cafx"));
    ASSERT_TRUE(
        test::waitFor([&] { return !finished.isEmpty() && finished.last().at(0).value<qsizetype>() == -1; }));
    EXPECT_EQ(bar->barTintColor(), TextViewController::notFoundTint());
    QTest::keyClick(bar->textField(), Qt::Key_Backspace);
    ASSERT_TRUE(test::waitFor([&] { return finished.last().at(0).value<qsizetype>() >= 0; }));
    EXPECT_NE(bar->barTintColor(), TextViewController::notFoundTint());
    QTest::keyClicks(bar->textField(), QStringLiteral("x"));
    ASSERT_TRUE(test::waitFor([&] { return bar->barTintColor() == TextViewController::notFoundTint(); }));
    bar->textField()->clear();
    EXPECT_NE(bar->barTintColor(), TextViewController::notFoundTint());
}

// The folding search on its own: positions in the text searched, marks after the last letter
// taken in, a mark-only needle finds nothing.
TEST(TextFind, PositionsAreThoseOfTheTextSearched)
{
    struct Case
    {
        QString text, needle;
        qsizetype from, position, length;
    };
    const Case cases[] = {
        {QStringLiteral("xx Cafe\u0301!"), QStringLiteral("caf\u00e9"), 0, 3, 5},
        {QStringLiteral("xx Cafe\u0301!"), QStringLiteral("caf"), 0, 3, 3},
        {QStringLiteral("\U0001F600 na\u00efve"), QStringLiteral("naive"), 0, 3, 5},
        {QStringLiteral("abc abc"), QStringLiteral("ABC"), 1, 4, 3},
        {QStringLiteral("\u212Bngstr\u00f6m"), QStringLiteral("angstrom"), 0, 0, 8},
        {QStringLiteral("abc"), QStringLiteral("\u0301"), 0, -1, 0},
        {QStringLiteral("abc"), QStringLiteral("abcd"), 0, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + c.needle.toStdString());
        const TextFind::Match m = TextFind::find(c.text, c.needle, c.from);
        EXPECT_EQ(m.position, c.position);
        if (c.position >= 0) {
            EXPECT_EQ(m.length, c.length);
        }
    }
}

// While editing, the keyboard's Done item shows whenever the text area has the focus, also
// when it takes it again after the find bar had it.
TEST(TextViewController, DoneEditingItemFollowsTheTextAreasFocus)
{
    QTemporaryDir dir;
    RecordingHost host;
    auto *screen = new TextViewController(makeFile(dir, "focus.txt", "one two\n"), &host);
    NavigationController nav(screen);
    nav.resize(600, 500);
    nav.show();
    nav.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&nav));
    ASSERT_TRUE(test::waitFor([&] { return screen->isLoaded(); }));
    const auto doneItems = [&] {
        int n = 0;
        for (BarItem *item : screen->toolbarItems())
            n += item->style() == BarItem::Done; // the keyboard's Done item
        return n;
    };
    EXPECT_EQ(doneItems(), 0);
    screen->setEditing(true);
    ASSERT_TRUE(test::waitFor([&] { return doneItems() == 1; }));
    screen->hideKeyboard();
    ASSERT_TRUE(test::waitFor([&] { return doneItems() == 0; }));
    // Tapped back into the text: the item returns without another setEditing.
    screen->editableTextView()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(test::waitFor([&] { return doneItems() == 1; }));
    screen->showSearchbar();
    ASSERT_TRUE(test::waitFor([&] { return doneItems() == 0; }));
    QTest::mouseClick(screen->editableTextView()->viewport(), Qt::LeftButton);
    ASSERT_TRUE(test::waitFor([&] { return doneItems() == 1; }));
    EXPECT_TRUE(screen->isEditing());
}

// A file whose name takes all 255 bytes a name may have is edited and saved like any other.
TEST(TextViewController, SavesAFileWithA255ByteName)
{
    QTemporaryDir dir;
    const QString name = QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
    ASSERT_EQ(QFile::encodeName(name).size(), 255);
    const QString path = makeFile(dir, name, "first line\n");
    RecordingHost host;
    auto screen = openViewer(path, &host);
    ASSERT_TRUE(screen->canEdit());
    screen->setEditing(true);
    typeAtEnd(screen.get(), QStringLiteral("added"));
    QSignalSpy saved(screen.get(), &TextViewController::saved);
    screen->saveAction();
    EXPECT_EQ(saved.size(), 1);
    EXPECT_FALSE(screen->isEditing());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("first line\nadded"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}
