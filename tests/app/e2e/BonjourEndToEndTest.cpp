// Bonjour in the running program: an FTP server announced by avahi-publish (avahi-daemon in a
// network namespace of the test's own), "+" in the tab overview, "Bonjour", a tap on the
// server's row; the new tab lists the server's files, and after quitting the program has
// saved the tab's URL (host and port as avahi-browse reports them).
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "core/store/StoreServices.h"
#include "core/ui/ChoiceListViewController.h"
#include "peers/AvahiPeer.h"
#include "peers/PyFtpdPeer.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "remote/BonjourBrowserController.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

// Before any thread: the program's system bus and daemon folders are its own, and so are
// those of the programs it starts.
[[maybe_unused]] const bool isolated = test::AvahiPeer::isolateProcess();

// A table row of a screen in the replica's window.
QRect rowIn(const test::OffscreenReplica &replica, TableView *table, IndexPath path)
{
    const QRectF r = table->rectForRowAtIndexPath(path).translated(0, -table->contentOffset());
    return QRect(table->viewport()->mapTo(replica.window(), r.topLeft().toPoint()), r.size().toSize());
}

} // namespace

TEST(BonjourEndToEnd, PlusBonjourTapOnAnFtpServerOpensATabOnIt)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil", "/usr/bin/python3"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::AvahiPeer avahi;
    if (!avahi.start()) {
        if (test::inCI())
            FAIL() << "avahi peer: " << avahi.error().toStdString();
        GTEST_SKIP() << "avahi peer missing: " << avahi.error().toStdString();
    }
    test::PyFtpdPeer::Options options;
    options.anonymous = true;
    test::PyFtpdPeer ftp;
    ASSERT_TRUE(ftp.start(options)) << ftp.error().toStdString();
    for (const char *name : {"alpha.txt", "beta.txt"}) {
        QFile f(ftp.root() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    ASSERT_TRUE(QDir().mkpath(ftp.root() + "/gamma"));
    ASSERT_GE(avahi.publish("Zembo files", "_ftp._tcp", ftp.port()), 0);
    const QList<test::AvahiPeer::Resolved> oracle = avahi.browse("_ftp._tcp");
    ASSERT_EQ(oracle.size(), 1);
    QUrl expected;
    expected.setScheme("ftp");
    expected.setHost(oracle[0].host);
    expected.setPort(oracle[0].port);
    expected.setPath("/");
    ASSERT_EQ(oracle[0].port, ftp.port());

    test::ScratchHome home;
    const QString folder = home.path() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile(folder + "/local.txt").open(QIODevice::WriteOnly);
    ASSERT_TRUE(test::writePreferences({folder}, QString()));

    AppServices::install();
    Idiom::setCurrent(Idiom::Phone);
    // The program's new-tab rows: the server forms and Bonjour.
    FileViewController::Services services;
    services.serverForm = AppServices::makeServerForm;
    services.bonjourBrowser = [](BonjourBrowserControllerDelegate *delegate) -> Screen * {
        auto *browser = new BonjourBrowserController();
        browser->setDelegate(delegate);
        return browser;
    };
    test::OffscreenReplica replica({folder}, kPhoneWindow, {}, services);
    FileViewController *controller = replica.controller();
    auto *window = qobject_cast<NavigationController *>(replica.window());
    ASSERT_TRUE(window);

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(replica.shownBy(program, replica.rowRect(0, "local.txt"), "bonjour"))
        << program.log().toStdString();

    // The tab overview, then its "+".
    const QPoint tabs = replica.toolbarItem("Tabs");
    controller->toggleTabOverview();
    replica.waitUntilStill();
    const QRect toolbar = replica.rectOf(window->toolbar());
    const QPoint plus = replica.rectOf(controller->toolbarWidget(controller->addBrowserItem())).center();
    program.tap(tabs);
    ASSERT_TRUE(replica.shownBy(program, toolbar, "bonjour")) << program.log().toStdString();
    program.tap(plus);

    // "Bonjour" in the new-tab list.
    controller->addBrowserAction();
    replica.waitUntilStill();
    auto *listNav = qobject_cast<NavigationController *>(controller->presentedScreen());
    ASSERT_TRUE(listNav);
    auto *list = qobject_cast<ChoiceListViewController *>(listNav->topScreen());
    ASSERT_TRUE(list);
    const int bonjourRow = int(list->choices().indexOf("Bonjour"));
    ASSERT_GE(bonjourRow, 0);
    const QRect bonjour = rowIn(replica, list->tableView(), {0, bonjourRow});
    ASSERT_TRUE(replica.shownBy(program, bonjour, "bonjour")) << program.log().toStdString();
    program.tap(bonjour.center());

    // The browser lists the announced server in "FTP Servers"; a tap on it.
    list->delegate().choiceSelectedInController("Bonjour", list);
    replica.waitUntilStill();
    auto *browser = qobject_cast<BonjourBrowserController *>(listNav->topScreen());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(test::eventually([&] { return browser->tableView()->numberOfRowsInSection(0) == 1; }));
    replica.waitUntilStill();
    const QRect server = rowIn(replica, browser->tableView(), {0, 0});
    ASSERT_TRUE(replica.shownBy(program, server, "bonjour")) << program.log().toStdString();
    program.tap(server.center());

    // The new tab, drawn here on the URL the service resolves to.
    controller->connectToURLWithPassword(expected, QString());
    ASSERT_EQ(controller->browserViews().size(), 2);
    ASSERT_TRUE(test::eventually([&] { return !replica.rowRect(1, "alpha.txt").isNull(); }));
    replica.waitUntilStill();
    ASSERT_TRUE(replica.shownBy(program, replica.rowRect(1, "alpha.txt"), "bonjour"))
        << program.log().toStdString();
    EXPECT_TRUE(replica.shownBy(program, replica.rowRect(1, "gamma"), "bonjour"));
    EXPECT_TRUE(replica.shownBy(program, replica.rectOf(window->navigationBar()), "bonjour"));

    // Quitting saves the tab with the server's URL.
    program.stop();
    QByteArray saved;
    ASSERT_EQ(
        test::runTool("plistutil", {"-i", UserDefaults::standardPath(), "-f", "xml", "-o", "-"}, &saved), 0);
    EXPECT_TRUE(saved.contains(expected.toString(QUrl::FullyEncoded).toUtf8()))
        << expected.toString().toStdString() << "\n"
        << saved.toStdString();
    StoreServices::shared() = StoreServices{};
}
