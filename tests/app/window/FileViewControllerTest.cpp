#include "app/window/FileViewController.h"
#include "app/AppComponents.h"
#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileCell.h"
#include "core/local/FileHandlerLocal.h"
#include "core/local/LocalWorkers.h"
#include "core/store/StoreServices.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "remote/FileHandlerFTP.h"
#include "remote/FileHandlerWebDAV.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

struct Window
{
    SavedTabs saved;
    std::unique_ptr<FileViewController> controller;

    void start()
    {
        FileHandlerLocal::registerForFileURLs();
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        controller = std::make_unique<FileViewController>(store);
        controller->resize(800, 600);
        controller->show();
        ASSERT_TRUE(controller->isViewLoaded());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, test::kGuardMs));
    }
    FileBrowserView *tab() const { return controller->browserView(); }
    bool listed() const
    {
        return QTest::qWaitFor([&] { return !controller->isUpdating(); }, test::kGuardMs);
    }
    QStringList tabFolders() const
    {
        QStringList folders;
        for (FileBrowserView *b : controller->browserViews())
            folders << b->currentDirectoryURL().toString();
        return folders;
    }
};

// The names a tab shows, and the one of its selected row (empty when none is selected).
QStringList shownNames(FileBrowserView *tab)
{
    QStringList names;
    TableView *table = tab->browserTableView();
    for (const IndexPath &p : table->indexPathsForVisibleRows())
        if (auto *cell = qobject_cast<FileCell *>(table->cellForRowAtIndexPath(p)))
            names << cell->fileView()->fileName();
    return names;
}

QString selectedName(FileBrowserView *tab)
{
    TableView *table = tab->browserTableView();
    const auto p = table->indexPathForSelectedRow();
    if (!p)
        return {};
    auto *cell = qobject_cast<FileCell *>(table->cellForRowAtIndexPath(*p));
    return cell ? cell->fileView()->fileName() : QString();
}

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

// A home folder holding the folders A and B, each with one file, and home.txt (beside the
// scratch home's runtime folder "run").
void makeHome(const QString &home)
{
    touch(home + "/A/a.txt");
    touch(home + "/B/b.txt");
    touch(home + "/home.txt");
}

const QStringList kHomeRows{"A", "B", "run", "home.txt"};

} // namespace

// Home tapped twice before the first listing is shown: the second store replaces the first
// with its listing, and the tab shows home without hanging.
TEST(FileViewController, HomeTwiceShowsHome)
{
    test::ScratchHome home;
    makeHome(home.path());
    Window w;
    w.saved = SavedTabs{{QUrl::fromLocalFile(home.path() + "/A/").toString()}, 0, true};
    w.start();
    ASSERT_EQ(shownNames(w.tab()), QStringList{"a.txt"});
    w.controller->goHome();
    w.controller->goHome();
    ASSERT_TRUE(w.listed()) << "the tab hangs in its listing";
    EXPECT_EQ(shownNames(w.tab()), kHomeRows);
    EXPECT_EQ(w.tab()->currentDirectoryURL(), QUrl::fromLocalFile(home.path() + "/"));
}

// Pull to refresh while a listing runs, then Home: home is shown.
TEST(FileViewController, HomeDuringPullToRefresh)
{
    test::ScratchHome home;
    makeHome(home.path());
    Window w;
    w.saved = SavedTabs{{QUrl::fromLocalFile(home.path() + "/A/").toString()}, 0, true};
    w.start();
    w.controller->goToDirectoryURLAnimated(QUrl::fromLocalFile(home.path() + "/B/"), false);
    TableView *table = w.tab()->browserTableView();
    table->setContentOffset(-60);
    w.tab()->scrollViewDidEndDragging(table);
    w.controller->goHome();
    ASSERT_TRUE(w.listed()) << "the tab hangs in its listing";
    EXPECT_EQ(shownNames(w.tab()), kHomeRows);

    // A refresh alone ends with the same rows.
    touch(home.path() + "/new.txt");
    table->setContentOffset(-60);
    w.tab()->scrollViewDidEndDragging(table);
    ASSERT_TRUE(w.listed());
    EXPECT_EQ(shownNames(w.tab()), QStringList(kHomeRows) << "new.txt");
}

// A tapped folder of 100,000 entries is listed off the main thread: a timer keeps firing
// while the listing runs.
TEST(FileViewController, LargeFolderTapKeepsTheEventLoopResponsive)
{
    test::ScratchHome home;
    const QString big = home.path() + "/big";
    QDir().mkpath(big);
    const int dir = ::open(QFile::encodeName(big).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    for (int i = 0; i < 100000; ++i) {
        const int fd = ::openat(dir, QByteArray("f" + QByteArray::number(i)).constData(),
                                O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ::close(dir);
    Window w;
    w.start();
    ASSERT_EQ(shownNames(w.tab()), (QStringList{"big", "run"}));
    const auto p = w.tab()->browserTableView()->indexPathsForVisibleRows().value(0);

    // The witnesses: the tap returns with the listing still running, and the timer fires on
    // the main thread again and again while it runs.
    int ticksWhileListing = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (w.controller->isUpdating())
            ++ticksWhileListing;
    });
    timer.start();
    w.tab()->tableViewDidSelectRowAtIndexPath(w.tab()->browserTableView(), p);
    EXPECT_TRUE(w.controller->isUpdating()) << "the tap listed the folder before it returned";
    EXPECT_NE(w.tab()->fileHandler()->fileCount(), 100000);
    ASSERT_TRUE(w.listed());
    timer.stop();
    EXPECT_EQ(w.tab()->fileHandler()->fileCount(), 100000);
    EXPECT_EQ(w.tab()->currentDirectoryURL(), QUrl::fromLocalFile(big + "/"));
    EXPECT_GE(ticksWhileListing, 3) << "the event loop stood still while the folder was listed";
}

namespace {

// The application as main.cpp starts it: the real delegate, main window controller, tabs and
// local store, with the URLs handed over afterwards as a second start forwards them.
struct Application
{
    AppDelegate delegate;
    FileViewController *controller = nullptr;

    Application()
    {
        AppServices::install();
        FileViewController::registerComponents();
        delegate.applicationDidFinishLaunchingWithOptions({});
        controller = dynamic_cast<FileViewController *>(delegate.fileViewController());
    }
    ~Application()
    {
        AppComponents::shared() = AppComponents();
        StoreServices::shared() = StoreServices{};
    }
    // Waits until the current tab shows the folder and no tab lists any more.
    bool shows(const QString &folder) const
    {
        return QTest::qWaitFor(
            [&] {
                FileBrowserView *tab = controller->browserView();
                return tab && tab->currentDirectoryURL() == QUrl::fromLocalFile(folder + "/") &&
                       !controller->isUpdating();
            },
            test::kGuardMs);
    }
};

} // namespace

// A file handed over from outside: its folder is shown once, with the file's row selected.
TEST(FileViewController, OpenFileByURLShowsItsFolderWithTheFileSelected)
{
    test::ScratchHome home;
    makeHome(home.path());
    touch(home.path() + "/B/c.txt");
    Application app;
    ASSERT_TRUE(app.controller);
    EXPECT_TRUE(app.delegate.applicationHandleOpenURL(QUrl::fromLocalFile(home.path() + "/B/c.txt")));
    ASSERT_TRUE(app.shows(home.path() + "/B")) << "the tab hangs in its listing";
    FileBrowserView *tab = app.controller->browserView();
    EXPECT_EQ(shownNames(tab), (QStringList{"b.txt", "c.txt"}));
    EXPECT_EQ(selectedName(tab), "c.txt");

    // A folder forwarded while a listing runs is shown after it.
    app.controller->goToDirectoryURLAnimated(QUrl::fromLocalFile(home.path() + "/"), false);
    EXPECT_TRUE(app.delegate.applicationHandleOpenURL(QUrl::fromLocalFile(home.path() + "/A")));
    ASSERT_TRUE(app.shows(home.path() + "/A"));
    EXPECT_EQ(shownNames(tab), QStringList{"a.txt"});
}

TEST(FileViewController, RestartRestoresTabsAndTheActiveOne)
{
    test::ScratchHome home;
    const QString a = QUrl::fromLocalFile(home.path() + "/a/").toString();
    const QString b = QUrl::fromLocalFile(home.path() + "/b/").toString();
    QDir().mkpath(home.path() + "/a");
    QDir().mkpath(home.path() + "/b");
    Window w;
    const QString gone = QUrl::fromLocalFile(home.path() + "/gone/").toString();
    w.saved = SavedTabs{{a, gone, b}, 1, true};
    w.start();
    EXPECT_EQ(w.tabFolders(), (QStringList{a, b}));
    EXPECT_EQ(w.controller->currentIndex(), 1);
    // The folder out of reach keeps its entry, behind the tabs'.
    EXPECT_EQ(w.saved.restoreURLs, (QStringList{a, b, gone}));

    // Browse in the current tab, switch to the first, close nothing; a restart shows the same.
    w.controller->goToDirectoryURLAnimated(QUrl::fromLocalFile(home.path() + "/"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.controller->isUpdating(); }, test::kGuardMs));
    w.controller->selectTab(0);
    const SavedTabs kept = w.saved;
    EXPECT_EQ(kept.activeTab, 0);
    EXPECT_EQ(kept.restoreURLs[1], QUrl::fromLocalFile(home.path() + "/").toString());
    w.controller.reset();

    Window again;
    again.saved = kept;
    again.start();
    EXPECT_EQ(again.tabFolders(), kept.restoreURLs.mid(0, 2));
    EXPECT_EQ(again.controller->currentIndex(), 0);
    EXPECT_EQ(again.saved.restoreURLs, kept.restoreURLs);
    const SavedTabs secondStart = again.saved;
    again.controller.reset();

    // Back again (a drive mounted, an account linked): the third start opens it.
    QDir().mkpath(home.path() + "/gone");
    Window third;
    third.saved = secondStart;
    third.start();
    EXPECT_EQ(third.tabFolders(), secondStart.restoreURLs);
}

TEST(FileViewController, NinthTabIsRefusedAndClosingKeepsTheList)
{
    test::ScratchHome home;
    Window w;
    w.start();
    ASSERT_EQ(w.controller->browserViews().size(), 1);
    for (int i = 2; i <= 8; ++i)
        ASSERT_TRUE(w.controller->addBrowserWithURL(QUrl::fromLocalFile(home.path() + "/")));
    EXPECT_EQ(w.controller->browserViews().size(), 8);
    EXPECT_EQ(w.controller->currentIndex(), 7);
    w.controller->updateToolbar();
    EXPECT_FALSE(w.controller->addBrowserItem()->isEnabled());
    EXPECT_FALSE(w.controller->addBrowserWithURL(QUrl::fromLocalFile(home.path() + "/")));
    EXPECT_EQ(w.controller->browserViews().size(), 8);
    EXPECT_EQ(w.saved.restoreURLs.size(), 8);

    w.controller->deleteBrowserAtIndex(7);
    EXPECT_EQ(w.controller->browserViews().size(), 7);
    EXPECT_EQ(w.controller->currentIndex(), 6);
    EXPECT_EQ(w.saved.restoreURLs.size(), 7);
    EXPECT_EQ(w.saved.activeTab, 6);
    EXPECT_TRUE(w.controller->addBrowserItem()->isEnabled());

    // Swipes: next on the last tab does nothing and neither changes ActiveTab.
    w.controller->showNextTab();
    EXPECT_EQ(w.controller->currentIndex(), 6);
    w.controller->showPreviousTab();
    EXPECT_EQ(w.controller->currentIndex(), 5);
    EXPECT_EQ(w.saved.activeTab, 6);
}

TEST(FileViewController, TabTitles)
{
    test::ScratchHome home;
    Window w;
    w.start();
    EXPECT_EQ(w.controller->tabTitle(0), QStringLiteral("Local Directory"));
    EXPECT_EQ(w.controller->tabSubtitle(0), home.path() + "/");
    EXPECT_EQ(w.controller->tabTitle(3), QString());
}

TEST(FileViewController, LoadingUnderAShownNavigationBarDoesNotCrash)
{
    test::ScratchHome home;
    SavedTabs saved{{QUrl::fromLocalFile(home.path() + "/").toString()}, 0, true};
    auto *controller =
        new FileViewController({[&] { return saved; }, [&](const SavedTabs &s) { saved = s; }});
    // The controller hides the bar when it loads, which lays it out before its views exist.
    NavigationController nav(controller);
    nav.resize(800, 600);
    nav.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, test::kGuardMs));
    EXPECT_EQ(controller->browserViews().size(), 1);
    EXPECT_EQ(controller->size(), nav.size() - QSize(0, nav.toolbar()->height()));
}

// Back from a screen presented over the window (as a viewer is): the opened row is no longer
// selected and shows the size the screen left behind.
TEST(FileViewController, ClosingAScreenShowsTheFileAsItLeftIt)
{
    test::ScratchHome home;
    makeHome(home.path());
    Window w;
    w.saved = SavedTabs{{QUrl::fromLocalFile(home.path() + "/A/").toString()}, 0, true};
    w.start();
    ASSERT_EQ(shownNames(w.tab()), QStringList{"a.txt"});
    TableView *table = w.tab()->browserTableView();
    table->selectRowAtIndexPath({0, 0}, false, TableView::ScrollNone);
    ASSERT_EQ(selectedName(w.tab()), "a.txt");
    ASSERT_EQ(w.tab()->fileHandler()->fileInfoForFileName("a.txt")->fileSize, 0u);

    auto *viewer = new Screen;
    w.controller->presentScreen(viewer, false);
    QFile f(home.path() + "/A/a.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(93, 'x'));
    f.close();
    viewer->dismissScreen(false);

    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const FileInfoPtr entry = w.tab()->fileHandler()->fileInfoForFileName("a.txt");
            return !w.controller->isUpdating() && entry && entry->fileSize == 93;
        },
        test::kGuardMs))
        << "the row keeps the size it had before the screen";
    EXPECT_EQ(selectedName(w.tab()), QString()) << "the opened row stays selected";
    EXPECT_EQ(shownNames(w.tab()), QStringList{"a.txt"});
}

// Tabs of servers restored at start whose servers are gone: each failure report names the
// server of its tab in its title and keeps the store's own message, so that the reports,
// shown one over the other, tell which tab each is about.
TEST(FileViewController, RestoredServerTabsSayWhichServerTheirFailureIsAbout)
{
    test::ScratchHome home;
    ScriptedAlertPresenter alerts;
    AlertPresenter *before = AlertPresenter::setShared(&alerts);
    const auto restore = qScopeGuard([before] { AlertPresenter::setShared(before); });
    FileHandlerFTP::registerForFTPURLs();
    FileHandlerWebDAV::registerForWebDAVURLs();
    // Two ports of the loopback address on which nobody listens any more.
    const auto deadPort = [] {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
        return probe.serverPort();
    };
    const quint16 ftpPort = deadPort();
    const quint16 davPort = deadPort();
    Window w;
    w.saved = SavedTabs{{QStringLiteral("ftp://127.0.0.1:%1/pub/").arg(ftpPort),
                         QStringLiteral("http://127.0.0.1:%1/dav/").arg(davPort)},
                        0,
                        true};
    w.start();
    ASSERT_EQ(w.controller->browserViews().size(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.presented().size() >= 2; }, test::kGuardMs));
    ASSERT_TRUE(w.listed());
    QStringList titles;
    QStringList messages;
    for (const AlertRequest &alert : alerts.presented()) {
        titles << alert.title;
        messages << alert.message;
        EXPECT_EQ(alert.cancelButtonTitle, QStringLiteral("Close"));
    }
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("FTP Server 127.0.0.1:%1").arg(ftpPort),
                                   QStringLiteral("WebDAV Server 127.0.0.1:%1").arg(davPort)}));
    EXPECT_TRUE(messages.contains(QStringLiteral("Could not open connection to 127.0.0.1.")))
        << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(alerts.presented().size(), 2) << messages.join(QLatin1Char('\n')).toStdString();
}
