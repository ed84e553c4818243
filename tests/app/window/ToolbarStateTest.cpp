/*
 * Checks which toolbar items are enabled, first as a plain calculation and then on the buttons of
 * a running window. The table test feeds ToolbarInputs to ToolbarState::forInputs and needs no
 * window. The window tests start a MainWindow, whose tabs are kept in memory, and take it through
 * browsing, editing, selection, a filled trash and the tab overview, reading the buttons after
 * each change. Where the change happens outside the controller, updateToolbar() has to be called
 * before the buttons are read. Two smaller tests cover the reachability flags and the toolbar's
 * tint.
 */
#include "app/window/ToolbarState.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "app/window/NetworkReachability.h"
#include "core/local/FileHandlerLocal.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;

TEST(ToolbarState, EnablingTable)
{
    struct Case
    {
        const char *name;
        ToolbarInputs in;
        // There is no column for email, because it is expected to equal pack in each row.
        bool add, remove, pack, bluetooth, clipboard, addBrowser;
    };
    // The letters stand for the fields assigned below, in the same order. Thus in(true, false,
    // false, true, false, false, 1, true) is a selection in a local folder with one tab and
    // bluetooth available.
    auto in = [](bool S, bool T, bool C, bool L, bool F, bool A, int tabs = 1, bool bt = false) {
        ToolbarInputs i;
        i.hasSelections = S;
        i.hasTrashItems = T;
        i.clipboardHasFiles = C;
        i.localFolder = L;
        i.flashAirFolder = F;
        i.searchActive = A;
        i.tabCount = tabs;
        i.bluetoothAvailable = bt;
        return i;
    };
    // Rows are best read in pairs that differ in little. "local selection" and "remote selection"
    // differ only in localFolder, which turns pack off. "trash only" loses remove in the same way.
    // Clipboard contents alone enable the clipboard item in a local folder but not in a FlashAir
    // one, where a selection is needed. Seven tabs still allow another, eight do not.
    const Case cases[] = {
        {"nothing", in(false, false, false, true, false, false), true, false, false, false, false, true},
        {"local selection", in(true, false, false, true, false, false, 1, true), true, true, true, true, true,
         true},
        {"trash only", in(false, true, false, true, false, false), true, true, false, false, false, true},
        {"trash in remote folder", in(false, true, false, false, false, false), true, false, false, false,
         false, true},
        {"clipboard", in(false, false, true, true, false, false), true, false, false, false, true, true},
        {"flashair selection", in(true, false, true, false, true, false), false, false, false, false, true,
         true},
        {"flashair clipboard", in(false, false, true, false, true, false), false, false, false, false, false,
         true},
        {"search active", in(false, false, false, true, false, true), false, false, false, false, false,
         true},
        {"remote selection", in(true, false, false, false, false, false, 1, true), true, true, false, false,
         true, true},
        {"seven tabs", in(false, false, false, true, false, false, 7), true, false, false, false, false,
         true},
        {"eight tabs", in(false, false, false, true, false, false, 8), true, false, false, false, false,
         false},
    };
    for (const Case &c : cases) {
        const ToolbarState s = ToolbarState::forInputs(c.in);
        EXPECT_EQ(s.add, c.add) << c.name;
        EXPECT_EQ(s.remove, c.remove) << c.name;
        EXPECT_EQ(s.pack, c.pack) << c.name;
        // Email has the same rule as pack.
        EXPECT_EQ(s.email, c.pack) << c.name;
        EXPECT_EQ(s.bluetooth, c.bluetooth) << c.name;
        EXPECT_EQ(s.clipboard, c.clipboard) << c.name;
        EXPECT_EQ(s.addBrowser, c.addBrowser) << c.name;
    }
}

TEST(NetworkReachability, FlagsAndEmptyHost)
{
    using zembo::NetworkReachability;
    EXPECT_TRUE(NetworkReachability::isWifiReachableWithoutRequiringConnection(2));
    // 6 is 2 + 4, so adding 4 to the accepted value turns the answer to false. The next two lines
    // show that neither 0 nor 4 alone is accepted.
    EXPECT_FALSE(NetworkReachability::isWifiReachableWithoutRequiringConnection(6));
    EXPECT_FALSE(NetworkReachability::isWifiReachableWithoutRequiringConnection(0));
    EXPECT_FALSE(NetworkReachability::isWifiReachableWithoutRequiringConnection(4));
    EXPECT_FALSE(NetworkReachability::isHostReachable(QString()));
}

namespace {

// The main window controller inside its navigation controller, as the application shows it.
struct MainWindow
{
    // Both pointers are null until start() has run, and the other methods use them without a
    // check.
    std::unique_ptr<NavigationController> nav;
    FileViewController *controller = nullptr;

    // The ASSERT macro returns from the enclosing void function and cannot be used in a
    // constructor, so the start-up is a separate method that each test calls first.
    void start()
    {
        FileHandlerLocal::registerForFileURLs();
        // The two lambdas share ownership, so the stored tabs live on after start() returns.
        auto saved = std::make_shared<SavedTabs>();
        FileViewController::SavedTabStore tabs{[saved] { return *saved; },
                                               [saved](const SavedTabs &s) { *saved = s; }};
        FileViewController::Services services;
        // An empty action is enough here: the preferences item is only expected to be on, and is
        // not pressed.
        services.showPreferences = [](FileViewController *) {};
        controller = new FileViewController(tabs, services);
        nav = std::make_unique<NavigationController>(controller);
        nav->setNavigationBarHidden(true);
        nav->resize(414, 736);
        nav->show();
        ASSERT_TRUE(test::waitFor([&] { return controller->isViewLoaded() && !controller->glassPane(); }));
    }
    // The item's button on the real toolbar: absent, on or off.
    std::optional<bool> shown(BarItem *item) const
    {
        // A widget alone does not prove that the item is on the bar now, so the current item list
        // is checked too. No value means absent, while false means present but disabled.
        QWidget *button = nav->toolbar()->widgetForItem(item);
        if (!button || !nav->toolbar()->items().contains(item))
            return std::nullopt;
        return button->isEnabled();
    }
    FileBrowserView *tab() const { return controller->browserViews().at(controller->currentIndex()); }
    // Calls the table's selection handler directly instead of sending a mouse click. While
    // editing, a second call on the same row takes the selection back.
    void tapFirstRow() const { tab()->tableViewDidSelectRowAtIndexPath(tab()->browserTableView(), {0, 0}); }
};

} // namespace

// The enabling table reaches the buttons on screen, for the items whose actions exist;
// the others stay off until their actions are connected.
TEST(ToolbarItems, ShowWhatTheEnablingTableSays)
{
    test::ScratchHome home;
    for (const char *name : {"/a.txt", "/b.txt"}) {
        QFile f(home.path() + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    MainWindow w;
    w.start();
    FileViewController *c = w.controller;

    EXPECT_EQ(w.shown(c->tabItem()), true);
    EXPECT_EQ(w.shown(c->preferencesItem()), true);
    // Being absent from the bar is accepted here; if the item is present, it must be on.
    if (w.shown(c->homeItem())) {
        EXPECT_EQ(w.shown(c->homeItem()), true);
    }
    if (w.shown(c->bookmarksItem())) {
        EXPECT_EQ(w.shown(c->bookmarksItem()), false) << "no bookmark list to show yet";
    }

    c->setEditing(true, false);
    BarItem *const fileItems[] = {c->addItem(),   c->deleteItem(),    c->packItem(),
                                  c->emailItem(), c->bluetoothItem(), c->clipboardItem()};
    // The add item acts without a selection; the others wait for one (or for their action).
    EXPECT_EQ(w.shown(c->addItem()), true);
    // At this point the file items other than add are expected on the bar but disabled.
    for (BarItem *item : fileItems) {
        if (item != c->addItem()) {
            EXPECT_EQ(w.shown(item), false) << item->title().toStdString() << ": nothing to act on yet";
        }
    }

    // Their actions as the file-action screens connect them.
    int presses = 0;
    // Serves as the context object of the connections. It is declared after the counter, so it is
    // destroyed first and takes the connections with it.
    QObject actions;
    for (BarItem *item : fileItems)
        QObject::connect(item, &BarItem::triggered, &actions, [&presses] { ++presses; });
    c->updateToolbar();
    struct Expect
    {
        bool add, remove, pack, email, bluetooth, clipboard;
    };
    // An optional without a value is not equal to false, so an item missing from the bar fails the
    // check and does not pass as disabled.
    const auto check = [&](const Expect &e, const char *when) {
        EXPECT_EQ(w.shown(c->addItem()), e.add) << when;
        EXPECT_EQ(w.shown(c->deleteItem()), e.remove) << when;
        EXPECT_EQ(w.shown(c->packItem()), e.pack) << when;
        EXPECT_EQ(w.shown(c->emailItem()), e.email) << when;
        EXPECT_EQ(w.shown(c->bluetoothItem()), e.bluetooth) << when;
        EXPECT_EQ(w.shown(c->clipboardItem()), e.clipboard) << when;
    };
    check({true, false, false, false, false, false}, "nothing selected");

    w.tapFirstRow();
    ASSERT_TRUE(w.tab()->hasSelections());
    // Bluetooth is the one item still off: a connected action and a selection are not enough for
    // it.
    check({true, true, true, true, false, true}, "one row selected");
    QTest::mouseClick(w.nav->toolbar()->widgetForItem(c->deleteItem()), Qt::LeftButton);
    // All six items share the counter, so 1 also shows that the click triggered no other file
    // item.
    EXPECT_EQ(presses, 1);

    w.tapFirstRow();
    ASSERT_FALSE(w.tab()->hasSelections());
    check({true, false, false, false, false, false}, "selection undone");

    // Something in the trash enables the delete item of a local folder without a selection.
    QDir().mkpath(StandardFolders::trashPath());
    QFile trashed(StandardFolders::trashPath() + "/old.txt");
    ASSERT_TRUE(trashed.open(QIODevice::WriteOnly));
    trashed.close();
    // The trash was filled behind the controller's back, so the toolbar is refreshed by hand.
    c->updateToolbar();
    check({true, true, false, false, false, false}, "trash holds an item");

    // Leaving editing shows the browsing items again.
    c->setEditing(false, false);
    // This tests for absence: an optional holding false would count as true here and fail.
    EXPECT_FALSE(w.shown(c->deleteItem()));
    EXPECT_EQ(w.shown(c->tabItem()), true);

    // The overview: its add item follows the tab limit.
    const auto showOverview = [&] {
        // Toggles the overview, then waits until its add item is on the bar. The result is false
        // if that does not happen in time.
        c->toggleTabOverview();
        return test::waitFor([&] { return w.shown(c->addBrowserItem()).has_value(); });
    };
    ASSERT_TRUE(showOverview());
    EXPECT_EQ(w.shown(c->addBrowserItem()), true);
    EXPECT_EQ(w.shown(c->cancelCoverFlowItem()), true);
    c->cancelCoverFlowAction();
    // The overview must be gone before tabs are added, otherwise the next toggle would not open it
    // anew.
    ASSERT_TRUE(test::waitFor([&] { return !w.shown(c->addBrowserItem()); }));
    // Fills up to the limit from however many tabs are open, so the loop does not depend on the
    // starting number.
    while (c->browserViews().size() < ToolbarState::kMaximumTabs)
        ASSERT_TRUE(c->addBrowserWithURL(QUrl::fromLocalFile(home.path() + "/")));
    ASSERT_TRUE(showOverview());
    // Off, yet still on the bar: showOverview() has just seen it there.
    EXPECT_EQ(w.shown(c->addBrowserItem()), false);
    EXPECT_EQ(w.shown(c->cancelCoverFlowItem()), true);
}

// The user's bar colour paints the bottom toolbar too, and no colour gives it back its own.
TEST(ToolbarItems, TintColoursTheToolbar)
{
    test::ScratchHome home;
    MainWindow w;
    w.start();
    Toolbar *bar = w.nav->toolbar();
    ASSERT_TRUE(bar->isVisible());
    // A point of the margin left of the first item.
    const QColor plain = bar->grab().toImage().pixelColor(2, bar->height() - 3);

    const QColor tint(0x20, 0x30, 0x80);
    w.controller->setTintColor(tint);
    EXPECT_EQ(bar->barTintColor(), tint);
    EXPECT_EQ(bar->grab().toImage().pixelColor(2, bar->height() - 3), tint);

    // No value means no tint, which differs from setting some default colour. The pixel must match
    // the one taken before tinting.
    w.controller->setTintColor(std::nullopt);
    EXPECT_FALSE(bar->barTintColor());
    EXPECT_EQ(bar->grab().toImage().pixelColor(2, bar->height() - 3), plain);
}
