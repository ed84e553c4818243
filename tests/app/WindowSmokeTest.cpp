/*
 * Launches the application in a scratch home with its real services and window controller, then
 * checks the window from its structure down to its drawn pixels. Services and components are
 * registered before the delegate launches, because the launch builds the window from them. The
 * listing runs on after the launch returns, so the test waits for it before it looks at tabs and
 * rows. A second test runs the built executable by itself.
 */
#include "app/AppComponents.h"
#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileCell.h"
#include "app/window/FileViewController.h"
#include "platform/foundation/RecordingProcessIdentity.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QMainWindow>
#include <QProcess>

#include <gtest/gtest.h>

using namespace zembo;

// The launch as the program does it: the real main window controller in the window, one tab
// on the home folder that finishes its listing, the toolbar under it, and a window that draws.
TEST(WindowSmoke, MainWindowShowsAndGrabs)
{
    test::ScratchHome home;
    // Written before the launch, so that the first listing already finds it.
    QFile file(home.path() + "/notes.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    RecordingProcessIdentity identity;
    RecordingProcessIdentity::Installer installed(identity);
    AppServices::install();
    FileViewController::registerComponents();
    // The components are shared by the whole process. This object is declared before the delegate
    // and so destroyed after it, which clears them for later tests once the delegate is gone.
    struct Reset
    {
        ~Reset() { AppComponents::shared() = AppComponents(); }
    } reset;

    AppDelegate delegate;
    delegate.applicationDidFinishLaunchingWithOptions({});
    auto *window = qobject_cast<QMainWindow *>(delegate.window());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    auto *controller = dynamic_cast<FileViewController *>(delegate.fileViewController());
    ASSERT_TRUE(controller) << "the window holds the program's own main window controller";
    NavigationController *nav = delegate.navigationController();
    ASSERT_TRUE(nav);
    EXPECT_TRUE(window->isAncestorOf(nav));
    EXPECT_EQ(nav->topScreen(), controller);
    EXPECT_TRUE(nav->isNavigationBarHidden());

    ASSERT_TRUE(test::waitFor([&] { return controller->isViewLoaded() && !controller->isUpdating(); }));
    ASSERT_TRUE(test::waitFor([&] { return !controller->glassPane(); })) << "the start-up cover ends";
    ASSERT_EQ(controller->browserViews().size(), 1);
    FileBrowserView *tab = controller->browserViews().first();
    // The tab's URL ends in "/"; without it the two URLs would not be equal.
    EXPECT_EQ(tab->currentDirectoryURL(), QUrl::fromLocalFile(home.path() + "/"));
    EXPECT_TRUE(tab->isVisible());

    EXPECT_TRUE(nav->toolbar()->isVisible());
    EXPECT_TRUE(nav->toolbar()->items().contains(controller->tabItem()));

    // The file's row is on screen, and the window's picture shows its name there.
    TableView *table = tab->browserTableView();
    FileCell *row = nullptr;
    for (const IndexPath &p : table->indexPathsForVisibleRows()) {
        auto *cell = qobject_cast<FileCell *>(table->cellForRowAtIndexPath(p));
        if (cell && cell->fileView()->fileName() == QLatin1String("notes.txt"))
            row = cell;
    }
    ASSERT_TRUE(row);
    const QImage shot = window->grab().toImage();
    // Equal sizes mean one picture pixel for each window unit, so the widget coordinates below can
    // index the picture directly.
    EXPECT_EQ(shot.size(), window->size());
    // The cell's corner is mapped into the window, since the picture covers the whole window.
    const QRect rowRect(row->mapTo(window, QPoint(0, 0)), row->size());
    // Counts pixels with a gray value below 100 on a scale of 0 to 255; a row without its text
    // would have hardly any.
    int dark = 0;
    for (int y = rowRect.top(); y <= rowRect.bottom(); ++y)
        for (int x = rowRect.left(); x <= rowRect.right(); ++x)
            dark += qGray(shot.pixel(x, y)) < 100;
    EXPECT_GT(dark, 20) << "the row's text is drawn in the window";

    // The user's bar colour reaches the bottom toolbar.
    delegate.preferences().setTintColor(0xB31A1AFF);
    delegate.updateTintColor();
    EXPECT_EQ(nav->toolbar()->barTintColor(), QColor(0xB3, 0x1A, 0x1A));
}

TEST(WindowSmoke, ExecutablePrintsVersion)
{
    const QString exe = QStringLiteral(ZEMBO_BUILD_DIR "/src/app/zembo");
    QProcess p;
    p.start(exe, {"--version"});
    // Also false when the program could not be started, so a missing executable fails here.
    ASSERT_TRUE(p.waitForFinished(test::kGuardMs));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().startsWith("Zembo "));
}
