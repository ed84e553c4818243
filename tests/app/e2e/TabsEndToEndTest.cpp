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
using zembo::test::requireTool;

namespace {

constexpr QSize kPhoneWindow(414, 736);

QRect rectIn(const test::OffscreenReplica &replica, const QWidget *widget)
{
    return QRect(widget->mapTo(replica.window(), QPoint(0, 0)), widget->size());
}

QPoint centreIn(const test::OffscreenReplica &replica, const QWidget *widget)
{
    return rectIn(replica, widget).center();
}

// Waits until the replica's window has stopped moving (transitions, pushes, presentations).
void settled(const test::OffscreenReplica &replica)
{
    QImage before = replica.picture();
    test::eventually([&] {
        QTest::qWait(100);
        const QImage now = replica.picture();
        const bool same = now == before;
        before = now;
        return same;
    });
}

// Waits until the screen shows in rect what the replica draws there now; on time-out both
// pictures stay in the temporary folder for a look.
bool shows(test::ProgramUnderX &program, const test::OffscreenReplica &replica, const QRect &rect)
{
    settled(replica);
    const QImage expected = replica.picture();
    QImage last;
    const bool ok = test::eventually([&] {
        last = program.screenshot();
        return test::differingShare(last, expected, rect) <= 0.02;
    });
    if (!ok) {
        const QString prefix = QDir::tempPath() + "/zembo-tabs-e2e-";
        last.save(prefix + "screen.png");
        expected.save(prefix + "expected.png");
        ADD_FAILURE() << "screen differs from " << prefix.toStdString() << "expected.png in (" << rect.x()
                      << ", " << rect.y() << ", " << rect.width() << "x" << rect.height() << ")";
    }
    return ok;
}

void write(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(path.toUtf8());
}

// The names a table shows, read through the tab's data source.
QStringList shownNames(FileBrowserView *browser, TableView *table)
{
    QStringList names;
    for (int s = 0; s < browser->numberOfSectionsInTableView(table); ++s)
        for (int r = 0; r < browser->tableViewNumberOfRowsInSection(table, s); ++r)
            if (const FileInfoPtr e = browser->fileHandler()->fileInfoForIndexPath({s, r}))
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
    const QRect toolbar = rectIn(replica, window->toolbar());

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(shows(program, replica, replica.rowRect(0, "alpha one.txt"))) << program.log().toStdString();

    // The Tabs item: the overview with tab A in the middle.
    const QPoint tabs = replica.toolbarItem("Tabs");
    controller->toggleTabOverview();
    TabrolaView *overview = controller->tabrolaView();
    ASSERT_TRUE(controller->isOverviewShown());
    const QRect overviewRect = rectIn(replica, overview);
    const QPoint centre = overviewRect.center();
    // The middle picture (without the close button on its corner) and the labels above it.
    const QRect middle(centre.x() - overviewRect.width() / 4, centre.y() - overviewRect.height() / 6,
                       overviewRect.width() / 2, overviewRect.height() / 3);
    settled(replica);
    const QImage pictureA = replica.picture();
    program.tap(tabs);
    ASSERT_TRUE(shows(program, replica, toolbar)) << program.log().toStdString();
    ASSERT_TRUE(shows(program, replica, middle)) << program.log().toStdString();

    // A drag to the left by a tenth of the width moves the row one picture on: tab B.
    program.drag(centre, centre - QPoint(overviewRect.width() / 10, 0));
    overview->setIndex(1);
    settled(replica);
    ASSERT_GT(test::differingShare(pictureA, replica.picture(), middle), 0.1)
        << "the pictures of the two tabs must tell them apart";
    ASSERT_TRUE(shows(program, replica, middle)) << program.log().toStdString();
    EXPECT_TRUE(shows(program, replica, QRect(0, 0, overviewRect.width(), 50)));

    // A tap on the middle picture opens tab B.
    program.tap(centre);
    controller->tabrolaDidSelect(overview, 1);
    settled(replica);
    ASSERT_FALSE(controller->isOverviewShown());
    ASSERT_TRUE(shows(program, replica, replica.rowRect(1, "bravo.pdf"))) << program.log().toStdString();
    EXPECT_TRUE(shows(program, replica, replica.rowRect(1, "beta folder notes.md")));
    EXPECT_TRUE(shows(program, replica, rectIn(replica, window->navigationBar())));

    // "+" in the overview, then "Local Directory": a third tab on the home folder.
    controller->toggleTabOverview();
    settled(replica);
    const QPoint plus = centreIn(replica, controller->toolbarWidget(controller->addBrowserItem()));
    program.tap(tabs);
    ASSERT_TRUE(shows(program, replica, toolbar)) << program.log().toStdString();
    program.tap(plus);
    controller->addBrowserAction();
    settled(replica);
    auto *listNav = qobject_cast<NavigationController *>(controller->presentedScreen());
    ASSERT_TRUE(listNav);
    auto *list = qobject_cast<ChoiceListViewController *>(listNav->topScreen());
    ASSERT_TRUE(list);
    const int localRow = int(list->choices().indexOf("Local Directory"));
    ASSERT_GE(localRow, 0);
    TableView *choices = list->tableView();
    const QRectF r = choices->rectForRowAtIndexPath({0, localRow}).translated(0, -choices->contentOffset());
    const QRect row(choices->viewport()->mapTo(window, r.topLeft().toPoint()), r.size().toSize());
    ASSERT_TRUE(shows(program, replica, row)) << program.log().toStdString();
    program.tap(row.center());
    list->delegate().choiceSelectedInController("Local Directory", list);
    ASSERT_EQ(controller->browserViews().size(), 3);
    ASSERT_TRUE(test::eventually([&] { return !replica.rowRect(2, "red apple.txt").isNull(); }));
    replica.showTab(2);
    ASSERT_TRUE(shows(program, replica, replica.rowRect(2, "red apple.txt"))) << program.log().toStdString();
    EXPECT_TRUE(shows(program, replica, replica.rowRect(2, "A")));
    // The Tabs item shows three tabs.
    EXPECT_TRUE(shows(program, replica, toolbar));

    // The wheel over the rows brings the search bar into view; a tap on its field, then "red".
    FileBrowserView *homeTab = replica.tab(2);
    TableView *listing = homeTab->browserTableView();
    const QPoint overRows = replica.rowCenter(2, "red apple.txt");
    ASSERT_EQ(program.run("xdotool", {"mousemove", QString::number(overRows.x()),
                                      QString::number(overRows.y()), "click", "--repeat", "3", "4"}),
              0);
    listing->setContentOffset(0);
    SearchBar *bar = homeTab->searchbar();
    ASSERT_TRUE(shows(program, replica, rectIn(replica, bar))) << program.log().toStdString();
    program.tap(centreIn(replica, bar->textField()));
    bar->textField()->setFocus();
    homeTab->searchBarShouldBeginEditing(bar);
    ASSERT_EQ(program.run("xdotool", {"type", "--delay", "60", "red"}), 0);
    bar->setText("red");
    TableView *results = homeTab->searchController()->searchResultsTableView();
    ASSERT_TRUE(test::eventually([&] {
        return shownNames(homeTab, results) == QStringList{"red apple.txt", "red cherry.txt"};
    }));
    EXPECT_TRUE(shows(program, replica, rectIn(replica, bar)));
    EXPECT_TRUE(shows(program, replica, rectIn(replica, results))) << program.log().toStdString();

    program.stop();
    StoreServices::shared() = StoreServices{};
}
