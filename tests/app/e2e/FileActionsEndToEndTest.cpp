// Copy, cut and paste between two saved tabs in the running program: long presses, the
// clipboard sheet, the tab overview and the X clipboard, checked byte for byte with cmp.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileClipboard.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/FileHandler.h"
#include "core/store/StoreServices.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/SearchDisplayController.h"
#include "platform/ui/TableView.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

// Waits until the screen shows in rect what the replica drew there.
bool shows(test::ProgramUnderX &program, const QImage &picture, const QRect &rect)
{
    QImage last;
    const bool ok = test::eventually([&] {
        last = program.screenshot();
        return test::differingShare(last, picture, rect) <= 0.02;
    });
    if (!ok) {
        // Both pictures stay for a look at what differed.
        const QString prefix = QDir::tempPath() + "/zembo-e2e-";
        last.save(prefix + "screen.png");
        picture.save(prefix + "expected.png");
        ADD_FAILURE() << "screen differs from " << prefix.toStdString() << "expected.png in (" << rect.x()
                      << ", " << rect.y() << ", " << rect.width() << "x" << rect.height() << ")";
    }
    return ok;
}

} // namespace

TEST(FileActionsEndToEnd, CopyCutAndOutsidePasteBetweenSavedTabs)
{
    for (const char *tool : {"Xvfb", "xdotool", "xclip", "import", "plistutil", "cmp"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString a = home.path() + "/A", b = home.path() + "/B", c = home.path() + "/C";
    for (const QString &folder : {a, b, c})
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(test::randomFile(a + "/data.bin"));
    ASSERT_TRUE(test::randomFile(a + "/moved.bin"));
    ASSERT_TRUE(QFile::copy(a + "/moved.bin", home.path() + "/moved.expected"));
    ASSERT_TRUE(test::randomFile(c + "/outside.bin"));
    ASSERT_TRUE(test::writePreferences({a, b}, {}));

    // The window rebuilt here reads the same preferences; menus see what the program's
    // clipboard will hold at each step.
    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    MemoryPasteboard pasteboard;
    Pasteboard::setGeneral(&pasteboard);
    Idiom::setCurrent(Idiom::Phone);
    test::OffscreenReplica replica({a, b}, kPhoneWindow);
    FileViewController *controller = replica.controller();
    const auto select = [&](int tab, const QString &name) {
        controller->setEditing(true, false);
        const std::optional<IndexPath> p = replica.tab(tab)->fileHandler()->indexPathForFileName(name);
        ASSERT_TRUE(p);
        replica.tab(tab)->setSelectionAtIndexPath(true, *p);
        controller->updateToolbar();
    };
    const QRect navigationBar(0, 0, kPhoneWindow.width(), 44);
    const QRect toolbar(0, kPhoneWindow.height() - 44, kPhoneWindow.width(), 44);

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    const int windows = program.visibleWindows();
    const QImage tabA = replica.picture();
    ASSERT_TRUE(shows(program, tabA, replica.rowRect(0, "data.bin"))) << program.log().toStdString();

    // A: long press on the row, Select; the clipboard item's sheet, Copy.
    const QPoint dataRow = replica.rowCenter(0, "data.bin");
    program.longPress(dataRow);
    ASSERT_TRUE(program.waitForWindows(windows + 1));
    program.tap(replica.menuEntry(0, dataRow, "Select"));
    ASSERT_TRUE(program.waitForWindows(windows));
    select(0, "data.bin");
    ASSERT_TRUE(shows(program, replica.picture(), toolbar));
    program.tap(replica.toolbarItem("Clipboard"));
    ASSERT_TRUE(program.waitForWindows(windows + 1));
    program.tap(replica.sheetButton([&] { replica.tab(0)->copyCutPasteAction(); }, 0));
    ASSERT_TRUE(program.waitForWindows(windows));
    const QByteArray dataURL = QUrl::fromLocalFile(a + "/data.bin").toEncoded();
    ASSERT_TRUE(test::eventually([&] {
        QByteArray list;
        program.run("xclip", {"-o", "-selection", "clipboard", "-t", "text/uri-list"}, &list);
        return list.trimmed() == dataURL;
    }));

    // The Tabs item, the arrow keys to the tab's picture, then a tap on it.
    const auto pickTab = [&](int tab) {
        const QPoint tabs = replica.toolbarItem("Tabs");
        const QPoint card = replica.overviewCentre();
        const int steps = tab - replica.controller()->currentIndex();
        controller->toggleTabOverview();
        const QImage overview = replica.picture();
        controller->toggleTabOverview();
        // The bar keeps its buttons when a finished paste rebuilds it: one tap is enough.
        program.tap(tabs);
        ASSERT_TRUE(shows(program, overview, toolbar));
        for (int i = 0; i < std::abs(steps); ++i)
            ASSERT_EQ(program.run("xdotool", {"key", steps > 0 ? "Right" : "Left"}), 0);
        program.tap(card);
        replica.showTab(tab);
        ASSERT_TRUE(shows(program, replica.picture(), navigationBar));
    };
    // Done (leaving editing), then the other tab.
    const auto switchTo = [&](int tab) {
        program.tap(replica.button("Done"));
        controller->setEditing(false, false);
        replica.tab(0)->deselectAllCells();
        controller->updateToolbar();
        ASSERT_TRUE(shows(program, replica.picture(), toolbar));
        pickTab(tab);
    };
    switchTo(1);

    // B: a long press below the rows offers Paste.
    FileClipboard::writeFiles({QUrl::fromLocalFile(a + "/data.bin")}, 1);
    const auto pasteInB = [&] {
        const QPoint below = replica.belowRows(1);
        // The program takes up a clipboard another program has just filled a moment later
        // (the X server tells it of the new owner): until then a long press below the rows
        // offers nothing, and is made again, as a user would, until the menu comes or the
        // test's guard runs out.
        QDeadlineTimer guard(test::kGuardMs);
        bool menu = false;
        while (!menu && !guard.hasExpired())
            menu = program.longPress(below, 3000);
        ASSERT_TRUE(menu);
        program.tap(replica.menuEntry(1, below, "Paste"));
        ASSERT_TRUE(program.waitForWindows(windows));
    };
    pasteInB();
    ASSERT_TRUE(test::eventually([&] { return test::sameContent(a + "/data.bin", b + "/data.bin"); }));

    // Cut in A (the long-press menu in editing mode), paste in B: moved.
    replica.showTab(1);
    pickTab(0);
    const QPoint movedRow = replica.rowCenter(0, "moved.bin");
    program.longPress(movedRow);
    ASSERT_TRUE(program.waitForWindows(windows + 1));
    program.tap(replica.menuEntry(0, movedRow, "Select"));
    ASSERT_TRUE(program.waitForWindows(windows));
    select(0, "moved.bin");
    ASSERT_TRUE(shows(program, replica.picture(), toolbar));
    program.longPress(movedRow);
    ASSERT_TRUE(program.waitForWindows(windows + 1));
    program.tap(replica.menuEntry(0, movedRow, "Cut"));
    ASSERT_TRUE(program.waitForWindows(windows));
    switchTo(1);
    FileClipboard::writeFiles({QUrl::fromLocalFile(a + "/moved.bin")}, 2);
    pasteInB();
    ASSERT_TRUE(test::eventually([&] { return !QFile::exists(a + "/moved.bin"); }));
    EXPECT_TRUE(test::eventually(
        [&] { return test::sameContent(home.path() + "/moved.expected", b + "/moved.bin"); }));

    // A file URL another program put on the X clipboard pastes into B.
    const QString list = home.path() + "/list.txt";
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QUrl::fromLocalFile(c + "/outside.bin").toEncoded() + "\r\n");
    }
    QProcess xclip;
    xclip.setProcessEnvironment(program.environment());
    xclip.setStandardOutputFile(QProcess::nullDevice());
    xclip.setStandardErrorFile(QProcess::nullDevice());
    xclip.start("xclip", {"-i", "-selection", "clipboard", "-t", "text/uri-list", list});
    ASSERT_TRUE(xclip.waitForFinished(test::kGuardMs));
    // xclip serves the list (the program lost the clipboard it held before).
    const QByteArray outsideURL = QUrl::fromLocalFile(c + "/outside.bin").toEncoded();
    ASSERT_TRUE(test::eventually([&] {
        QByteArray read;
        program.run("xclip", {"-o", "-selection", "clipboard", "-t", "text/uri-list"}, &read);
        return read.trimmed() == outsideURL;
    }));
    pasteboard.setURLs({QUrl::fromLocalFile(c + "/outside.bin")});
    replica.showTab(1);
    pasteInB();
    EXPECT_TRUE(test::eventually([&] { return test::sameContent(c + "/outside.bin", b + "/outside.bin"); }));
    EXPECT_TRUE(QFile::exists(c + "/outside.bin"));

    program.stop();
    Pasteboard::setGeneral(nullptr);
    StoreServices::shared() = StoreServices{};
}

// A long press on a search result, "Select": the row shows its check mark, the toolbar comes
// back over the results and its clipboard sheet copies the selected result.
TEST(FileActionsEndToEnd, SelectingASearchResultShowsCheckMarkAndToolbar)
{
    for (const char *tool : {"Xvfb", "xdotool", "xclip", "import", "plistutil"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString a = home.path() + "/A";
    ASSERT_TRUE(QDir().mkpath(a));
    for (const char *name : {"summary.txt", "other.bin", "notes.bin"})
        ASSERT_TRUE(test::randomFile(a + "/" + name));
    ASSERT_TRUE(test::writePreferences({a}, {}));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    MemoryPasteboard pasteboard;
    Pasteboard::setGeneral(&pasteboard);
    Idiom::setCurrent(Idiom::Phone);
    test::OffscreenReplica replica({a}, kPhoneWindow);
    FileBrowserView *view = replica.tab(0);
    NavigationController *nav = replica.controller()->navigationController();
    ASSERT_TRUE(nav);
    const QRect toolbar(0, kPhoneWindow.height() - 44, kPhoneWindow.width(), 44);

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    const int windows = program.visibleWindows();
    ASSERT_TRUE(shows(program, replica.picture(), replica.rowRect(0, "summary.txt")))
        << program.log().toStdString();

    // The search field, then the text typed into it; the replica searches the same.
    program.tap(replica.rectOf(view->searchbar()->textField()).center());
    view->searchbar()->textField()->setFocus();
    view->searchBarShouldBeginEditing(view->searchbar());
    view->searchbar()->setText("summ");
    TableView *results = view->searchController()->searchResultsTableView();
    // The replica's search has ended and its table shows the result.
    ASSERT_TRUE(test::eventually([&] { return results->indexPathsForVisibleRows().size() == 1; }));
    replica.waitUntilStill();
    ASSERT_EQ(program.run("xdotool", {"type", "--delay", "50", "summ"}), 0);
    const std::optional<IndexPath> row =
        view->fileHandler()->indexPathForURL(QUrl::fromLocalFile(a + "/summary.txt"));
    ASSERT_TRUE(row);
    const QRectF r = results->rectForRowAtIndexPath(*row).translated(0, -results->contentOffset());
    const QRect rowRect(replica.rectOf(results->viewport()).topLeft() + r.topLeft().toPoint(),
                        r.size().toSize());
    ASSERT_TRUE(shows(program, replica.picture(), rowRect));
    EXPECT_TRUE(nav->isToolbarHidden());

    // The long press on the result and its "Select" entry, where the replica's menu has it.
    program.longPress(rowRect.center());
    ASSERT_TRUE(program.waitForWindows(windows + 1));
    view->handleLongPress(QPointF(r.center()));
    QMenu *menu = view->editMenu();
    ASSERT_TRUE(menu);
    QApplication::processEvents();
    QAction *select = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == "Select")
            select = action;
    ASSERT_TRUE(select);
    const QPoint entry = menu->mapToGlobal(menu->actionGeometry(select).center()) -
                         replica.window()->mapToGlobal(QPoint(0, 0));
    program.tap(entry);
    ASSERT_TRUE(program.waitForWindows(windows));
    select->trigger();
    replica.waitUntilStill();
    EXPECT_TRUE(results->isEditing());
    EXPECT_FALSE(nav->isToolbarHidden());
    EXPECT_EQ(view->selectionCount(), 1);
    // The check mark in the row and the toolbar, as drawn by the replica.
    ASSERT_TRUE(shows(program, replica.picture(), rowRect));
    ASSERT_TRUE(shows(program, replica.picture(), toolbar));

    // The toolbar's clipboard sheet copies the selected result.
    program.tap(replica.toolbarItem("Clipboard"));
    ASSERT_TRUE(program.waitForWindows(windows + 1));
    program.tap(replica.sheetButton([&] { view->copyCutPasteAction(); }, 0));
    ASSERT_TRUE(program.waitForWindows(windows));
    const QByteArray url = QUrl::fromLocalFile(a + "/summary.txt").toEncoded();
    EXPECT_TRUE(test::eventually([&] {
        QByteArray list;
        program.run("xclip", {"-o", "-selection", "clipboard", "-t", "text/uri-list"}, &list);
        return list.trimmed() == url;
    }));

    program.stop();
    Pasteboard::setGeneral(nullptr);
    StoreServices::shared() = StoreServices{};
}
