// The main window's "+" list with the Bonjour screen made by the window's factory, over the
// shared (scripted) discovery: "Bonjour" pushes the browser, a tap on an announced WebDAV
// service opens a tab on its URL, and the tab is in the saved tab list.
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "core/local/FileHandlerLocal.h"
#include "core/ui/ChoiceListViewController.h"
#include "platform/net/ScriptedServiceDiscovery.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "remote/BonjourBrowserController.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// Runs the whole path once for each idiom, because the pad shows the "+" list in a popover and the
// phone as a presented screen. Every pass has its own home, discovery, saved tabs and window, and
// ends by putting back the shared discovery and the idiom for the next one.
TEST(BonjourWindow, PlusBonjourTapOpensATabOnTheServiceAndSavesIt)
{
    for (const Idiom::Kind kind : {Idiom::Pad, Idiom::Phone}) {
        SCOPED_TRACE(kind == Idiom::Pad ? "pad" : "phone");
        const Idiom::Kind before = Idiom::current();
        Idiom::setCurrent(kind);
        test::ScratchHome home;
        ScriptedServiceDiscovery discovery;
        ServiceDiscovery *previous = ServiceDiscovery::setShared(&discovery);
        FileHandlerLocal::registerForFileURLs();
        // Both store lambdas work on this one object by reference, so whatever the window saves
        // can be read here directly. It must outlive the window. The single file URL gives the
        // window one tab at the start, which is why the service's tab is later expected at index 1
        // of 2.
        SavedTabs saved;
        saved.restoreURLs << QUrl::fromLocalFile(home.path() + "/").toString();
        FileViewController::SavedTabStore store{[&] { return saved; },
                                                [&](const SavedTabs &s) { saved = s; }};
        FileViewController::Services services;
        services.bonjourBrowser = [](BonjourBrowserControllerDelegate *delegate) -> Screen * {
            auto *browser = new BonjourBrowserController();
            browser->setDelegate(delegate);
            return browser;
        };
        auto controller = std::make_unique<FileViewController>(store, services);
        controller->resize(1024, 700);
        controller->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, zembo::test::kGuardMs));

        controller->addBrowserAction();
        Screen *shown = kind == Idiom::Pad && controller->currentPopOverController()
                            ? controller->currentPopOverController()->contentScreen()
                            : controller->presentedScreen();
        auto *nav = qobject_cast<NavigationController *>(shown);
        ASSERT_TRUE(nav);
        // value() yields null for an index that is not there, so a missing screen fails the next
        // assertion instead of reading past the list.
        auto *list = qobject_cast<ChoiceListViewController *>(nav->screens().value(0));
        ASSERT_TRUE(list);
        ASSERT_TRUE(list->choices().contains("Bonjour"));
        list->delegate().choiceSelectedInController("Bonjour", list);
        auto *browser = qobject_cast<BonjourBrowserController *>(nav->screens().value(1));
        ASSERT_TRUE(browser);
        EXPECT_EQ(browser->title(), "Bonjour");
        EXPECT_EQ(discovery.browsedTypes().size(), 3);

        discovery.announce("_webdav._tcp", "Shared files");
        TableView *table = browser->tableView();
        ASSERT_EQ(table->numberOfRowsInSection(1), 1);
        // Tapped once the browser has slid in.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !nav->isAnimating() && table->viewport()->isVisible(); },
                                    zembo::test::kGuardMs));
        // The row's rectangle is in content coordinates while the click wants viewport ones, so
        // the scroll offset is taken off: a row centred at y 150 in a table scrolled by 40 is
        // clicked at y 110.
        const QPoint at =
            table->rectForRowAtIndexPath({1, 0}).center().toPoint() - QPoint(0, int(table->contentOffset()));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
        // The tap alone opens nothing: the tab needs the service's host, port and path. The saved
        // URL drops the final dot of "nas.local." and takes its path from the "path" entry.
        ServiceDiscovery::Resolution resolution;
        resolution.hostName = "nas.local.";
        resolution.port = 8080;
        resolution.txt.insert("path", "/dav/");
        ASSERT_TRUE(discovery.answerResolve("Shared files", resolution));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return controller->browserViews().size() == 2; }, zembo::test::kGuardMs));
        EXPECT_EQ(controller->currentIndex(), 1);
        // The screen went with its searches.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return discovery.browsedTypes().isEmpty(); }, zembo::test::kGuardMs));
        EXPECT_TRUE(saved.restoreURLs.contains("http://nas.local:8080/dav/"))
            << saved.restoreURLs.join(", ").toStdString();
        // The window goes first, while the scripted discovery and the saved tabs it uses are still
        // alive.
        controller.reset();
        ServiceDiscovery::setShared(previous);
        Idiom::setCurrent(before);
    }
}

} // namespace
