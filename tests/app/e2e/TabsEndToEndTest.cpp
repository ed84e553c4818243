// The tab overview, new tabs and the search bar in the running program: the Tabs item, the
// row dragged one picture on and the picture tapped (that tab's rows show), "+" and "Local
// Directory" (a third tab on the home folder), then a search typed into that tab's bar,
// which leaves only the matching rows.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/TabrolaView.h"
#include "core/store/FileHandler.h"
#include "core/store/StoreServices.h"
#include "core/ui/ChoiceListViewController.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

void write(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(path.toUtf8());
}

// The names a table shows, read through the tab's data source.
// The names of the rows the table shows now (its own rows, reloaded, not only the store's).
QStringList shownNames(FileBrowserView *browser, TableView *table)
{
    QStringList names;
    for (const IndexPath &row : table->indexPathsForVisibleRows())
        if (const FileInfoPtr e = browser->fileHandler()->fileInfoForIndexPath(row))
            names << e->fileName;
    names.sort();
    return names;
}

} // namespace

TEST(TabsEndToEnd, OverviewDragAndTapNewLocalTabAndTypedSearch)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString a = home.path() + "/A", b = home.path() + "/B";
    for (const QString &folder : {a, b})
        ASSERT_TRUE(QDir().mkpath(folder));
    for (const char *name : {"alpha one.txt", "alpha two.txt", "alpha three.txt", "alpha four.txt"})
        write(a + "/" + QLatin1String(name));
    for (const char *name : {"bravo.pdf", "beta folder notes.md"})
        write(b + "/" + QLatin1String(name));
    for (const char *name : {"red apple.txt", "red cherry.txt", "green pear.txt", "yellow lemon.txt"})
        write(home.path() + "/" + QLatin1String(name));
    ASSERT_TRUE(test::writePreferences({a, b}, QString()));

    AppServices::install();
    Idiom::setCurrent(Idiom::Phone);
    test::OffscreenReplica replica({a, b}, kPhoneWindow);
    FileViewController *controller = replica.controller();
    auto *window = qobject_cast<NavigationController *>(replica.window());
    ASSERT_TRUE(window);
    const QRect toolbar = replica.rectOf(window->toolbar());

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(replica.shownBy(program, replica.rowRect(0, "alpha one.txt"), "tabs"))
        << program.log().toStdString();

    // The Tabs item: the overview with tab A in the middle.
    const QPoint tabs = replica.toolbarItem("Tabs");
    controller->toggleTabOverview();
    TabrolaView *overview = controller->tabrolaView();
    ASSERT_TRUE(controller->isOverviewShown());
    const QRect overviewRect = replica.rectOf(overview);
    const QPoint centre = overviewRect.center();
    // The middle picture (without the close button on its corner) and the labels above it.
    const QRect middle(centre.x() - overviewRect.width() / 4, centre.y() - overviewRect.height() / 6,
                       overviewRect.width() / 2, overviewRect.height() / 3);
    replica.waitUntilStill();
    const QImage pictureA = replica.picture();
    program.tap(tabs);
    ASSERT_TRUE(replica.shownBy(program, toolbar, "tabs")) << program.log().toStdString();
    ASSERT_TRUE(replica.shownBy(program, middle, "tabs")) << program.log().toStdString();

    // A drag to the left by a tenth of the width moves the row one picture on: tab B.
    program.drag(centre, centre - QPoint(overviewRect.width() / 10, 0));
    overview->setIndex(1);
    replica.waitUntilStill();
    ASSERT_GT(test::differingShare(pictureA, replica.picture(), middle), 0.1)
        << "the pictures of the two tabs must tell them apart";
    ASSERT_TRUE(replica.shownBy(program, middle, "tabs")) << program.log().toStdString();
    EXPECT_TRUE(replica.shownBy(program, QRect(0, 0, overviewRect.width(), 50), "tabs"));

    // A tap on the middle picture opens tab B.
    program.tap(centre);
    controller->tabrolaDidSelect(overview, 1);
    replica.waitUntilStill();
    ASSERT_FALSE(controller->isOverviewShown());
    ASSERT_TRUE(replica.shownBy(program, replica.rowRect(1, "bravo.pdf"), "tabs"))
        << program.log().toStdString();
    EXPECT_TRUE(replica.shownBy(program, replica.rowRect(1, "beta folder notes.md"), "tabs"));
    EXPECT_TRUE(replica.shownBy(program, replica.rectOf(window->navigationBar()), "tabs"));

    // "+" in the overview, then "Local Directory": a third tab on the home folder.
    controller->toggleTabOverview();
    replica.waitUntilStill();
    const QPoint plus = replica.rectOf(controller->toolbarWidget(controller->addBrowserItem())).center();
    program.tap(tabs);
    ASSERT_TRUE(replica.shownBy(program, toolbar, "tabs")) << program.log().toStdString();
    program.tap(plus);
    controller->addBrowserAction();
    replica.waitUntilStill();
    auto *listNav = qobject_cast<NavigationController *>(controller->presentedScreen());
    ASSERT_TRUE(listNav);
    auto *list = qobject_cast<ChoiceListViewController *>(listNav->topScreen());
    ASSERT_TRUE(list);
    const int localRow = int(list->choices().indexOf("Local Directory"));
    ASSERT_GE(localRow, 0);
    TableView *choices = list->tableView();
    const QRectF r = choices->rectForRowAtIndexPath({0, localRow}).translated(0, -choices->contentOffset());
    const QRect row(choices->viewport()->mapTo(window, r.topLeft().toPoint()), r.size().toSize());
    ASSERT_TRUE(replica.shownBy(program, row, "tabs")) << program.log().toStdString();
    program.tap(row.center());
    list->delegate().choiceSelectedInController("Local Directory", list);
    ASSERT_EQ(controller->browserViews().size(), 3);
    ASSERT_TRUE(test::eventually([&] { return !replica.rowRect(2, "red apple.txt").isNull(); }));
    replica.showTab(2);
    ASSERT_TRUE(replica.shownBy(program, replica.rowRect(2, "red apple.txt"), "tabs"))
        << program.log().toStdString();
    EXPECT_TRUE(replica.shownBy(program, replica.rowRect(2, "A"), "tabs"));
    // The Tabs item shows three tabs.
    EXPECT_TRUE(replica.shownBy(program, toolbar, "tabs"));

    // The wheel over the rows brings the search bar into view; a tap on its field, then "red".
    FileBrowserView *homeTab = replica.tab(2);
    TableView *listing = homeTab->browserTableView();
    const QPoint overRows = replica.rowCenter(2, "red apple.txt");
    ASSERT_EQ(program.run("xdotool", {"mousemove", QString::number(overRows.x()),
                                      QString::number(overRows.y()), "click", "--repeat", "3", "4"}),
              0);
    listing->setContentOffset(0);
    SearchBar *bar = homeTab->searchbar();
    ASSERT_TRUE(replica.shownBy(program, replica.rectOf(bar), "tabs")) << program.log().toStdString();
    program.tap(replica.rectOf(bar->textField()).center());
    bar->textField()->setFocus();
    homeTab->searchBarShouldBeginEditing(bar);
    ASSERT_EQ(program.run("xdotool", {"type", "--delay", "60", "red"}), 0);
    bar->setText("red");
    TableView *results = homeTab->searchController()->searchResultsTableView();
    ASSERT_TRUE(test::eventually([&] {
        return shownNames(homeTab, results) == QStringList{"red apple.txt", "red cherry.txt"};
    }));
    EXPECT_TRUE(replica.shownBy(program, replica.rectOf(bar), "tabs"));
    EXPECT_TRUE(replica.shownBy(program, replica.rectOf(results), "tabs")) << program.log().toStdString();

    program.stop();
    StoreServices::shared() = StoreServices{};
}
