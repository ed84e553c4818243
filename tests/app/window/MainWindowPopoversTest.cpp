/*
 * Drives the main window through the places where it shows a popover, a modal screen, an alert or
 * the tab overview, and checks what becomes of the tabs, the saved tab list and the shown screen
 * afterwards. A test builds a PopoverWindow, fills in its services and saved tabs, and then calls
 * start(), which makes the real controller on a scratch home folder and waits for the first
 * listing to settle. From there it triggers bar items or picks labels from the new-tab list, with
 * fakes answering in place of the screens and the Dropbox session. The idiom, account checks,
 * alert presenter and settings are process-wide, so tests set them through scopes or guards that
 * put them back or clear them.
 */
#include "WindowTestScopes.h"
#include "app/DropboxSession.h"
#include "app/attributes/AttributesScreens.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "app/window/TabrolaView.h"
#include "core/helpers/URLOperations.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/CloudAccountRegistry.h"
#include "core/ui/ChoiceListViewController.h"
#include "platform/prefs/ServiceSettings.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "platform/ui/PopoverContent.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/WaitFor.h"
#include "remote/DropboxAccount.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/web/DocuViewController.h"
#include "viewers/web/DocuViewPage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::IdiomScope;

namespace {

// A screen standing in for the screens other parts of the program make.
class FakeScreen : public Screen, public PopoverContent
{
public:
    // The default rule runs no done action and reloads nothing, so tests that only need some
    // screen to appear can make one without arguments.
    explicit FakeScreen(DismissalRule rule = DismissalRule::Nothing) : m_rule(rule) {}
    DismissalRule popoverDismissalRule() const override { return m_rule; }
    // Counts calls instead of applying anything. The dismissal test compares the count with what
    // the screen's rule calls for.
    void doneAction() override { ++done; }
    int done = 0;

private:
    DismissalRule m_rule;
};

// A session whose answers the test gives by hand. link() finishes only when the test calls the
// stored completion, so the time between asking and answering can be examined for as long as a
// test likes.
class FakeDropbox : public DropboxSession
{
public:
    bool handleOpenURL(const QUrl &) override { return false; }
    bool isLinked() const override { return linked; }
    void linkUserId(const QString &, QWidget *) override {}
    // Keeps the completion without calling it. A second call would replace the first completion,
    // which is why tests look at the links count as well as at the answer.
    void link(QWidget *, std::function<void(bool)> completion) override
    {
        ++links;
        pending = std::move(completion);
    }
    // Clears linked itself, so after an unlink the session reports an account that is no longer
    // there, and the next request finds it unlinked.
    void unlinkAll() override
    {
        ++unlinks;
        linked = false;
    }
    // Set by the test, not by link(): calling pending(true) reports success to the window but
    // leaves this false until the test changes it.
    bool linked = false;
    int links = 0;
    int unlinks = 0;
    std::function<void(bool)> pending;
};

// A window with its scratch home, its tab store and its services in one place. Use it in three
// steps: construct, adjust services and saved, then start(). The controller is null until start()
// has run.
struct PopoverWindow
{
    test::ScratchHome home;
    SavedTabs saved;
    FileViewController::Services services;
    // Declared after home, saved and services, and so destroyed before them: the store's lambdas
    // capture this object and can still reach saved while the controller is being torn down.
    std::unique_ptr<FileViewController> controller;
    QStringList made; // what the factories were asked for

    // The temporary QFile leaves an empty file behind and closes at once. It gives the first tab
    // at least one row, which the dismissal test needs for its selection.
    PopoverWindow()
    {
        QFile(home.path() + "/home.txt").open(QIODevice::WriteOnly);
        saved = SavedTabs{{QUrl::fromLocalFile(home.path() + "/").toString()}, 0, true};
    }
    // Must come before start(), which passes services to the constructor. Without it the server,
    // bonjour and bookmark rows are missing from the new-tab list. The factories note what was
    // asked in made, check that a delegate came along, and keep no pointer to the screen they
    // return.
    void withFactories()
    {
        services.serverForm = [this](const QString &type,
                                     ServerDetailsViewControllerDelegate *d) -> Screen * {
            made << "server " + type;
            EXPECT_TRUE(d);
            return new FakeScreen;
        };
        services.bonjourBrowser = [this](BonjourBrowserControllerDelegate *d) -> Screen * {
            made << "bonjour";
            EXPECT_TRUE(d);
            return new FakeScreen;
        };
        services.bookmarkList = [this](const FileViewController::BookmarkListRequest &r) -> Screen * {
            // The flag is printed as 0 or 1, so a request from the new-tab list reads "bookmarks
            // toolbar=0".
            made << QStringLiteral("bookmarks toolbar=%1").arg(r.showsToolbar);
            EXPECT_TRUE(r.delegate);
            return new FakeScreen;
        };
    }
    // Returns void because ASSERT_TRUE needs it. A failure there leaves start() but not the test
    // that called it.
    void start()
    {
        FileHandlerLocal::registerForFileURLs();
        // The store reads and writes the saved member, so a test can plant tabs before start() and
        // read back what the window saved, with no settings file between them.
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        controller = std::make_unique<FileViewController>(store, services);
        controller->resize(1024, 700);
        controller->show();
        // The glass pane covers the window while it is busy. Tests act only once it is gone, so
        // that the first listing does not mix with what they do.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, test::kGuardMs));
    }
    int tabs() const { return int(controller->browserViews().size()); }
    // The new-tab list on the phone (a modal screen) or on the pad (in the popover).
    ChoiceListViewController *list() const
    {
        // On the pad with a popover up the list is its content; otherwise the presented screen is
        // looked at. Both casts give null for null or for another type, and value(0) gives null
        // for an empty stack, so null means that no new-tab list is at the root of what is shown.
        Screen *shown = Idiom::isPad() && controller->currentPopOverController()
                            ? controller->currentPopOverController()->contentScreen()
                            : controller->presentedScreen();
        auto *nav = qobject_cast<NavigationController *>(shown);
        return nav ? qobject_cast<ChoiceListViewController *>(nav->screens().value(0)) : nullptr;
    }
    // Calls the list's delegate directly instead of tapping a row. A label that is not among the
    // rows can therefore be chosen too, which the Dropbox and "Gopher" checks rely on.
    void choose(const QString &label)
    {
        ChoiceListViewController *l = list();
        ASSERT_TRUE(l);
        l->delegate().choiceSelectedInController(label, l);
    }
};

// Fixes the answers of the two account checks for its lifetime and then leaves them empty. It does
// not bring back earlier checks, so an inner scope would also end the effect of an outer one.
struct AccountScope
{
    AccountScope(bool dropbox, bool box)
    {
        URLOperations::setDropboxAccountCheck([dropbox] { return dropbox; });
        URLOperations::setBoxAccountCheck([box] { return box; });
    }
    ~AccountScope()
    {
        URLOperations::setDropboxAccountCheck({});
        URLOperations::setBoxAccountCheck({});
    }
};

// Keeps the order of the rows, so comparing with an expected list checks their order as well as
// their presence.
QStringList labels(const QList<FileViewController::NewTabChoice> &rows)
{
    QStringList out;
    for (const auto &r : rows)
        out << r.label;
    return out;
}

} // namespace

// Runs the combinations through fresh windows. The accounts add the Dropbox and box.com rows after
// "Local Directory"; the factories add the server, bookmark and bonjour rows. With both accounts
// but no factories, four rows remain.
TEST(MainWindowPopovers, NewTabRowsFollowAccountsAndFactories)
{
    struct Row
    {
        bool dropbox, box, factories;
        QStringList expected;
    };
    const QList<Row> table{
        {false,
         false,
         true,
         {"Local Directory", "FTP Server", "FTPS Server", "WebDAV Server", "Secure WebDAV Server",
          "Toshiba FlashAir®", "Bookmark", "Bonjour"}},
        {true,
         false,
         true,
         {"Local Directory", "Dropbox", "FTP Server", "FTPS Server", "WebDAV Server", "Secure WebDAV Server",
          "Toshiba FlashAir®", "Bookmark", "Bonjour"}},
        {false,
         true,
         true,
         {"Local Directory", "box.com", "FTP Server", "FTPS Server", "WebDAV Server", "Secure WebDAV Server",
          "Toshiba FlashAir®", "Bookmark", "Bonjour"}},
        {true, true, false, {"Local Directory", "Dropbox", "box.com", "Toshiba FlashAir®"}},
        {false, false, false, {"Local Directory", "Toshiba FlashAir®"}},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(QStringLiteral("dropbox %1 box %2 factories %3")
                         .arg(row.dropbox)
                         .arg(row.box)
                         .arg(row.factories)
                         .toStdString());
        // Made before the window, so the checks are in place when it starts and are cleared only
        // after it has been destroyed.
        AccountScope accounts(row.dropbox, row.box);
        PopoverWindow w;
        if (row.factories)
            w.withFactories();
        w.start();
        const auto rows = w.controller->newTabChoices();
        EXPECT_EQ(labels(rows), row.expected);
        // A row leads on when choosing it opens a further screen instead of a tab: the four
        // servers, "Bookmark" and "Bonjour". Local, cloud and card rows open their tab directly.
        for (const auto &r : rows)
            EXPECT_EQ(r.leadsOn, r.label.endsWith("Server") || r.label == "Bookmark" || r.label == "Bonjour");
    }
}

// The same choice on both layouts: a modal screen on the phone, a popover 320 wide on the pad. In
// both, the new tab becomes current and the list goes away.
TEST(MainWindowPopovers, LocalDirectoryOpensAHomeTabOnBothLayouts)
{
    for (const Idiom::Kind kind : {Idiom::Phone, Idiom::Pad}) {
        SCOPED_TRACE(kind == Idiom::Pad ? "pad" : "phone");
        // Declared before the window, so the window is built, used and destroyed under the same
        // idiom.
        IdiomScope idiom(kind);
        PopoverWindow w;
        w.start();
        w.controller->addBrowserAction();
        ASSERT_TRUE(w.list());
        EXPECT_EQ(w.list()->title(), QStringLiteral("Open..."));
        EXPECT_EQ(w.controller->isPopOverVisible(), kind == Idiom::Pad);
        if (kind == Idiom::Pad) {
            EXPECT_EQ(w.controller->currentPopOverController()->popoverContentSize().width(), 320);
        }
        w.choose("Local Directory");
        EXPECT_EQ(w.tabs(), 2);
        EXPECT_EQ(w.controller->currentIndex(), 1);
        EXPECT_FALSE(w.controller->isPopOverVisible());
        // A modal screen may still be on its way out after the choice, so its end is waited for,
        // while the popover's end is checked at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.controller->presentedScreen(); }, test::kGuardMs));
        // Two saved URLs show that the new tab was written through the store and not just added on
        // screen.
        EXPECT_EQ(w.saved.restoreURLs.size(), 2);
    }
}

// Eight tabs are the limit for the list. The window starts with one, the loop adds seven, and the
// action then shows neither a popover list nor a modal screen.
TEST(MainWindowPopovers, EightTabsRefuseTheList)
{
    PopoverWindow w;
    w.start();
    while (w.tabs() < 8)
        ASSERT_TRUE(w.controller->addBrowserWithURL(QUrl::fromLocalFile(w.home.path() + "/")));
    w.controller->addBrowserAction();
    EXPECT_FALSE(w.list());
    EXPECT_FALSE(w.controller->presentedScreen());
}

// On the pad, a row that leads on pushes its screen inside the popover, and the tab opens only
// when that screen delivers a location. The card row skips that step and opens its tab straight
// away.
TEST(MainWindowPopovers, EachLabelLeadsToItsScreen)
{
    IdiomScope idiom(Idiom::Pad);
    struct Case
    {
        QString label;
        QString made;
    };
    const QList<Case> cases{{"FTP Server", "server FTP"},     {"FTPS Server", "server FTPS"},
                            {"WebDAV Server", "server HTTP"}, {"Secure WebDAV Server", "server HTTPS"},
                            {"Bonjour", "bonjour"},           {"Bookmark", "bookmarks toolbar=0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        PopoverWindow w;
        w.withFactories();
        w.start();
        w.controller->addBrowserAction();
        // Taken before the choice, since its navigation controller is how the pushed screen is
        // reached afterwards.
        ChoiceListViewController *list = w.list();
        ASSERT_TRUE(list);
        w.choose(c.label);
        EXPECT_EQ(w.made, QStringList{c.made});
        // Pushed inside the same popover; no tab yet.
        EXPECT_TRUE(w.controller->isPopOverVisible());
        EXPECT_TRUE(dynamic_cast<FakeScreen *>(list->navigationController()->topScreen()));
        EXPECT_EQ(w.tabs(), 1);
        // The screen comes back with a location: the popover closes, the tab opens.
        w.controller->connectToURLWithPassword(QUrl("ftp://user@127.0.0.1:2121/pub/"), "secret");
        EXPECT_FALSE(w.controller->isPopOverVisible());
        EXPECT_EQ(w.tabs(), 2);
    }
    PopoverWindow w;
    w.start();
    w.controller->addBrowserAction();
    w.choose("Toshiba FlashAir®");
    ASSERT_EQ(w.tabs(), 2);
    EXPECT_EQ(w.controller->browserView()->currentDirectoryURL(), QUrl("flashair://flashair/"));
    // The card's host name is a setting: the row opens the card under the name set.
    ServiceSettings::shared().setValue(ServiceSetting::FlashAirHostName, "card.local");
    // Writing an empty value brings back the default host for later tests, even when an ASSERT
    // leaves this one early.
    const auto defaultHost =
        qScopeGuard([] { ServiceSettings::shared().setValue(ServiceSetting::FlashAirHostName, {}); });
    w.controller->addBrowserAction();
    w.choose("Toshiba FlashAir®");
    ASSERT_EQ(w.tabs(), 3);
    EXPECT_EQ(w.controller->browserView()->currentDirectoryURL(), QUrl("flashair://card.local/"));
    // An unknown label does nothing.
    w.controller->addBrowserAction();
    w.choose("Gopher");
    EXPECT_EQ(w.tabs(), 3);
    // The popover staying open shows that the unknown label was ignored and not treated as a
    // finished choice.
    EXPECT_TRUE(w.controller->isPopOverVisible());
}

// Locations from the network and from bookmark files open a tab only when a store can
// show them.
TEST(MainWindowPopovers, OnlyStoreURLsOpenTabs)
{
    PopoverWindow w;
    w.start();
    // One unknown scheme, two known schemes without a host, and a script URL. Both entrances must
    // refuse them, so the tab count stays at 1 throughout.
    for (const char *refused : {"gopher://host/", "ftp:///pub/", "http:///", "javascript:alert(1)"}) {
        w.controller->connectToURLWithPassword(QUrl(refused), "pw");
        w.controller->addBrowserWithBookmark(QUrl(refused));
        EXPECT_EQ(w.tabs(), 1) << refused;
    }
    w.controller->addBrowserWithBookmark(QUrl::fromLocalFile(w.home.path() + "/"));
    w.controller->connectToURLWithPassword(QUrl("https://127.0.0.1:8443/dav/"), {});
    // One tab from the start, one for the local bookmark and one for the https address make three.
    EXPECT_EQ(w.tabs(), 3);
}

// One link per request; a cancelled link lets the next request ask again.
TEST(MainWindowPopovers, DropboxLinkOncePerRequestAndAgainAfterCancel)
{
    ScriptedAlertPresenter alerts;
    AlertPresenter *before = AlertPresenter::setShared(&alerts);
    // Declared before the session and the window, so those are destroyed while the scripted
    // presenter is still the shared one. The real presenter comes back before alerts itself goes.
    const auto restore = qScopeGuard([before] { AlertPresenter::setShared(before); });
    FakeDropbox dropbox;
    PopoverWindow w;
    w.services.dropboxSession = [&dropbox] { return &dropbox; };
    w.start();
    w.controller->addBrowserAction();
    w.choose("Dropbox"); // not offered while unlinked, but chosen all the same: it links
    // A second request while the first is unanswered. The link count stays at 1, because the
    // window is still logging in.
    w.controller->dropboxLoginModalFromController();
    EXPECT_EQ(dropbox.links, 1);
    EXPECT_TRUE(w.controller->isLoggingInToDropbox());
    EXPECT_EQ(w.tabs(), 1);
    // The user's cancel. It ends the logging-in state, without which the next request would be
    // swallowed like the one above.
    dropbox.pending(false);
    EXPECT_FALSE(w.controller->isLoggingInToDropbox());
    w.controller->dropboxLoginModalFromController();
    EXPECT_EQ(dropbox.links, 2);
    dropbox.pending(true);
    // Linked: a request unlinks and says so.
    dropbox.linked = true;
    w.controller->dropboxLoginModalFromController();
    EXPECT_EQ(dropbox.unlinks, 1);
    ASSERT_EQ(alerts.presented().size(), 1);
    EXPECT_EQ(alerts.presented().first().title, QStringLiteral("Account Unlinked"));
    EXPECT_EQ(alerts.presented().first().message, QStringLiteral("Your dropbox account has been unlinked."));
}

// Runs one popover per rule and checks three effects: whether the top screen's done action ran,
// whether the tab was listed again, and whether the tab's row lost its selection.
TEST(MainWindowPopovers, DismissalFollowsTheTopScreensRule)
{
    using Rule = PopoverContent::DismissalRule;
    struct Case
    {
        Rule rule;
        int done;
        bool reloads;
    };
    const QList<Case> cases{{Rule::ApplyDoneAndReport, 1, false},
                            {Rule::ApplyDone, 1, false},
                            {Rule::ApplyDoneAndReload, 1, true},
                            {Rule::DeselectTabRow, 0, false},
                            {Rule::Nothing, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.rule));
        PopoverWindow w;
        w.start();
        FileBrowserView *tab = w.controller->browserView();
        tab->browserTableView()->selectRowAtIndexPath({0, 0}, false, TableView::ScrollNone);
        // Created after the first listing, so the tab's file handler knows this file only if the
        // dismissal caused a new listing.
        QFile(w.home.path() + "/new.txt").open(QIODevice::WriteOnly);
        auto *content = new FakeScreen(c.rule);
        int done = 0;
        w.controller->presentPopover(new NavigationController(content), QSize(320, 400), nullptr);
        ASSERT_TRUE(w.controller->isPopOverVisible());
        // Read before the popover goes away with its screen.
        QObject::connect(w.controller->currentPopOverController(), &Popover::dismissed,
                         [&] { done = content->done; });
        w.controller->dismissPopover();
        EXPECT_EQ(done, c.done);
        EXPECT_FALSE(w.controller->isPopOverVisible());
        EXPECT_FALSE(w.controller->currentPopOverController());
        // A reload runs on after the dismissal. Without this wait the ApplyDoneAndReload case
        // could be checked before new.txt has been read.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.controller->isUpdating(); }, test::kGuardMs));
        EXPECT_EQ(bool(tab->fileHandler()->fileInfoForFileName("new.txt")), c.reloads);
        // The selection must also survive the reload, since only DeselectTabRow may clear it.
        EXPECT_EQ(tab->browserTableView()->indexPathForSelectedRow().has_value(),
                  c.rule != Rule::DeselectTabRow);
    }
}

// A searching tab is not listed again when a settings popover closes.
TEST(MainWindowPopovers, SettingsPopoverDoesNotReloadASearchingTab)
{
    PopoverWindow w;
    w.start();
    FileBrowserView *tab = w.controller->browserView();
    // Puts the tab into searching through the search bar's own callback. The rule used below would
    // otherwise reload the tab and replace its rows.
    tab->searchBarShouldBeginEditing(tab->searchbar());
    QFile(w.home.path() + "/new.txt").open(QIODevice::WriteOnly);
    w.controller->presentPopover(
        new NavigationController(new FakeScreen(PopoverContent::DismissalRule::ApplyDoneAndReload)),
        QSize(320, 400), nullptr);
    w.controller->dismissPopover();
    // No listing started by the dismissal, nor by anything it left queued.
    EXPECT_FALSE(tab->isUpdating());
    // The first check would miss a reload that was merely queued, so the queued events are run
    // before looking again.
    ASSERT_TRUE(test::queuedEventsHandled());
    EXPECT_FALSE(tab->isUpdating());
    EXPECT_TRUE(tab->isSearching());
    EXPECT_FALSE(tab->fileHandler()->fileInfoForFileName("new.txt"));
}

// The overview over three real tabs: closing the middle picture, cancelling, and a new tab
// from its Add item.
TEST(MainWindowPopovers, OverviewClosesCancelsAndAddsTabs)
{
    PopoverWindow w;
    for (const char *dir : {"A", "B"})
        QDir().mkpath(w.home.path() + "/" + dir);
    // Replaces the single saved tab before start(), so the window restores three tabs with the
    // middle one, A, current.
    w.saved = SavedTabs{{QUrl::fromLocalFile(w.home.path() + "/").toString(),
                         QUrl::fromLocalFile(w.home.path() + "/A/").toString(),
                         QUrl::fromLocalFile(w.home.path() + "/B/").toString()},
                        1,
                        true};
    w.start();
    ASSERT_EQ(w.tabs(), 3);
    ASSERT_EQ(w.controller->currentIndex(), 1);
    TabrolaView *overview = w.controller->tabrolaView();
    // The 0.1 s transitions between the pages and the overview have ended.
    const auto settled = [&] {
        return QTest::qWaitFor([&] { return !w.controller->isTransitioning(); }, test::kGuardMs);
    };
    w.controller->toggleTabOverview();
    ASSERT_TRUE(w.controller->isOverviewShown());
    EXPECT_EQ(overview->currentIndex(), 1);
    EXPECT_TRUE(overview->closeButton()->isVisible());
    EXPECT_EQ(overview->title()->text(), QStringLiteral("Local Directory"));

    // Escape is Cancel: back to the same tab.
    QTest::keyClick(overview, Qt::Key_Right);
    QTest::keyClick(overview, Qt::Key_Escape);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(w.controller->isOverviewShown());
    EXPECT_EQ(w.controller->currentIndex(), 1);

    // Closing the middle picture (tab A) updates the saved tabs.
    w.controller->toggleTabOverview();
    overview->closeButton()->click();
    EXPECT_EQ(w.tabs(), 2);
    // The saved list loses A and keeps the order of the others, while the overview stays open for
    // further closing.
    EXPECT_EQ(w.saved.restoreURLs, (QStringList{QUrl::fromLocalFile(w.home.path() + "/").toString(),
                                                QUrl::fromLocalFile(w.home.path() + "/B/").toString()}));
    EXPECT_TRUE(w.controller->isOverviewShown());

    // A tap in the middle chooses the picture there.
    QTest::keyClick(overview, Qt::Key_Left);
    QTest::mouseClick(overview, Qt::LeftButton, {}, overview->rect().center());
    ASSERT_TRUE(settled());
    EXPECT_FALSE(w.controller->isOverviewShown());
    EXPECT_EQ(w.controller->currentIndex(), 0);
    EXPECT_EQ(w.saved.activeTab, 0);

    // "+" and "Local Directory": a third tab, shown.
    w.controller->toggleTabOverview();
    w.controller->addBrowserItem()->trigger();
    w.choose("Local Directory");
    EXPECT_EQ(w.tabs(), 3);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(w.controller->isOverviewShown());
    // New tabs go to the end: with two left, the added one gets index 2.
    EXPECT_EQ(w.controller->currentIndex(), 2);
}

// The current tab's snapshot shrinks into the middle picture in 0.1 s and grows back from
// it; the side bar is off meanwhile; a new tab ends with the grow into it.
TEST(MainWindowPopovers, OverviewTransitionsShrinkAndGrowTheSnapshot)
{
    IdiomScope pad(Idiom::Pad);
    PopoverWindow w;
    QList<bool> sideBar;
    // Records the order of the calls, so the test sees when the side bar is switched as well as to
    // what.
    w.services.setSidebarInteractionEnabled = [&](bool on) { sideBar << on; };
    w.start();
    FileViewController *c = w.controller.get();
    TabrolaView *overview = c->tabrolaView();
    // Looked up afresh each time, because the label exists only during a transition and a kept
    // pointer would dangle.
    const auto imageView = [&] { return overview->findChild<QLabel *>("imageView"); };
    const auto animation = [&](const char *name) { return c->findChild<QPropertyAnimation *>(name); };
    const QRect full(0, 0, 1024, 700);
    // Wide: the longer side half the width, centred.
    const QRect small(256, 175, 512, 350);

    c->toggleTabOverview();
    ASSERT_TRUE(c->isTransitioning());
    EXPECT_TRUE(c->isOverviewShown());
    EXPECT_EQ(sideBar, QList<bool>{false});
    QPropertyAnimation *shrink = animation("image view shrink");
    ASSERT_TRUE(shrink);
    EXPECT_EQ(shrink->duration(), 100);
    EXPECT_EQ(shrink->startValue().toRect(), full);
    EXPECT_EQ(shrink->endValue().toRect(), small);
    ASSERT_TRUE(imageView());
    EXPECT_EQ(imageView()->pixmap().size(), full.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->isTransitioning(); }, test::kGuardMs));
    EXPECT_FALSE(imageView());
    EXPECT_FALSE(c->scrollView()->isVisible());

    c->cancelCoverFlowAction();
    QPropertyAnimation *grow = animation("image view grow");
    ASSERT_TRUE(grow);
    EXPECT_EQ(grow->startValue().toRect(), small);
    EXPECT_EQ(grow->endValue().toRect(), full);
    // The side bar is switched on as the grow begins, not when it ends; this is read before the
    // wait.
    EXPECT_EQ(sideBar, (QList<bool>{false, true}));
    // The pages come back only when the grow has ended.
    EXPECT_TRUE(c->isOverviewShown());
    EXPECT_FALSE(c->scrollView()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->isTransitioning(); }, test::kGuardMs));
    EXPECT_FALSE(c->isOverviewShown());
    EXPECT_TRUE(c->scrollView()->isVisible());
    EXPECT_FALSE(imageView());

    // A second tap before the shrink is over: the shrink ends at once, the grow follows.
    c->toggleTabOverview();
    c->toggleTabOverview();
    ASSERT_TRUE(animation("image view grow"));
    // Exactly one label: the interrupted shrink must take its own away before the grow adds
    // another.
    EXPECT_EQ(overview->findChildren<QLabel *>("imageView").size(), 1);
    // And one before the grow is over: the pages come back at once, then the shrink.
    c->toggleTabOverview();
    ASSERT_TRUE(animation("image view shrink"));
    EXPECT_EQ(overview->findChildren<QLabel *>("imageView").size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->isTransitioning(); }, test::kGuardMs));
    EXPECT_TRUE(c->isOverviewShown());
    EXPECT_FALSE(c->scrollView()->isVisible());
    c->toggleTabOverview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->isTransitioning(); }, test::kGuardMs));
    EXPECT_FALSE(c->isOverviewShown());
    EXPECT_TRUE(c->scrollView()->isVisible());

    // A new tab from the pages: the grow into it.
    sideBar.clear();
    ASSERT_TRUE(c->addBrowserWithURL(QUrl::fromLocalFile(w.home.path() + "/")));
    EXPECT_TRUE(animation("image view grow"));
    EXPECT_EQ(sideBar, QList<bool>{true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->isTransitioning(); }, test::kGuardMs));
    EXPECT_FALSE(c->isOverviewShown());
    EXPECT_EQ(c->currentIndex(), 1);
}

// The result is centred in the snapshot and keeps its proportions, with the longer side at f times
// the snapshot's width. For 700 x 1000 at 0.75 the height is 525 and the width 367.5, leaving (700
// - 367.5) / 2 = 166.25 and (1000 - 525) / 2 = 237.5 as the corner. A snapshot without width gives
// an empty rectangle.
TEST(MainWindowPopovers, SmallRectangleKeepsTheLongerSideAtTheScaleOfTheWidth)
{
    struct Case
    {
        QSizeF snapshot;
        double f;
        QRectF expected;
    };
    const QList<Case> cases{
        {{1024, 700}, 0.5, {256, 175, 512, 350}},
        {{800, 800}, 0.75, {100, 100, 600, 600}},
        // Tall: width 0.75 x 700 x 700 / 1000, height 0.75 x 700.
        {{700, 1000}, 0.75, {166.25, 237.5, 367.5, 525}},
        {{0, 100}, 0.5, {}},
    };
    for (const Case &c : cases) {
        const QRectF r = FileViewController::smallRectangle(c.snapshot, c.f);
        EXPECT_NEAR(r.x(), c.expected.x(), 1e-9);
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-9);
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-9);
    }
}

// The bar item asks for the list with a toolbar and its own navigation, unlike the "Bookmark" row
// of the new-tab list, which pushes into navigation already there. The request also carries the
// current folder's URL and its last path component, ready for a new bookmark.
TEST(MainWindowPopovers, BookmarksItemOpensTheListForTheCurrentFolder)
{
    for (const Idiom::Kind kind : {Idiom::Pad, Idiom::Phone}) {
        IdiomScope idiom(kind);
        PopoverWindow w;
        FileViewController::BookmarkListRequest asked;
        w.services.bookmarkList = [&asked](const FileViewController::BookmarkListRequest &r) -> Screen * {
            asked = r;
            return new FakeScreen;
        };
        w.start();
        ASSERT_TRUE(w.controller->bookmarksItem()->isEnabled());
        w.controller->bookmarksItem()->trigger();
        EXPECT_EQ(asked.delegate, w.controller.get());
        EXPECT_TRUE(asked.showsToolbar);
        EXPECT_TRUE(asked.ownNavigation);
        EXPECT_EQ(asked.inPopover, kind == Idiom::Pad);
        EXPECT_EQ(asked.newBookmarkURL, w.controller->browserView()->currentDirectoryURL());
        EXPECT_EQ(asked.newBookmarkName, QFileInfo(w.home.path()).fileName());
        if (kind == Idiom::Pad)
            EXPECT_TRUE(w.controller->isPopOverVisible());
        else
            EXPECT_TRUE(w.controller->presentedScreen());
    }
}

// A bookmark of a web page opens the page in the web document viewer; the tab stays where it
// was. A bookmark of a WebDAV folder still opens the folder in the tab.
TEST(MainWindowPopovers, WebPageBookmarkOpensInTheWebViewer)
{
    QTcpServer server;
    // No port is given, so the system picks a free one; the URLs below read it from serverPort().
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QStringList asked;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&asked, socket] {
                // The request line is "GET /docs/page.html HTTP/...", so the first two words are
                // the method and the path. The check further down uses contains() because the
                // viewer may ask for other things as well.
                const QList<QByteArray> words = socket->readAll().split(' ');
                asked << QString::fromLatin1(words.value(0) + " " + words.value(1));
                socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                              "<html><head><title>Served page</title></head><body>served</body></html>");
                // The reply has no Content-Length, so closing the connection is what tells the
                // client that the body is complete.
                socket->disconnectFromHost();
            });
        }
    });
    PopoverWindow w;
    w.start();
    const QUrl home = w.controller->browserView()->currentDirectoryURL();
    const QUrl page(QStringLiteral("http://127.0.0.1:%1/docs/page.html").arg(server.serverPort()));
    w.controller->bookmarkSelected(page);
    // The viewer appears only after the address has been looked at, so it is waited for and not
    // expected as soon as the call returns.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return qobject_cast<DocuViewController *>(w.controller->presentedScreen()); }, test::kGuardMs));
    auto *viewer = qobject_cast<DocuViewController *>(w.controller->presentedScreen());
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer->page()->title() == "Served page"; }, test::kGuardMs))
        << viewer->page()->title().toStdString();
    EXPECT_TRUE(asked.contains("GET /docs/page.html")) << asked.join(", ").toStdString();
    EXPECT_EQ(w.controller->browserView()->currentDirectoryURL(), home);
    EXPECT_EQ(w.tabs(), 1);
    // Closes the viewer, so that the later check for no presented screen speaks about the folder
    // and not about this page.
    viewer->doneAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.controller->presentedScreen(); }, test::kGuardMs));

    // A folder of a WebDAV server: the tab goes there, no viewer.
    const QUrl folder(QStringLiteral("http://127.0.0.1:%1/dav/").arg(server.serverPort()));
    w.controller->openBookmarkURL(folder, UrlOrigin::User);
    EXPECT_EQ(w.controller->browserView()->currentDirectoryURL(), folder);
    EXPECT_FALSE(w.controller->presentedScreen());
}

// The web-server item closes the popover shown before its screen comes.
TEST(MainWindowPopovers, WebServerItemClosesTheVisiblePopoverFirst)
{
    IdiomScope idiom(Idiom::Pad);
    PopoverWindow w;
    w.withFactories();
    // Starts as true so that only the callback can make it false; a callback that did not run
    // would fail the check.
    bool popoverWhenStarted = true;
    int started = 0;
    w.services.startWebServer = [&](FileViewController *window) {
        popoverWhenStarted = window->isPopOverVisible();
        ++started;
    };
    w.start();
    w.controller->bookmarksItem()->trigger();
    ASSERT_TRUE(w.controller->isPopOverVisible());
    // Enabled by hand, so the trigger does not depend on the state in which the window left the
    // item.
    w.controller->wifiItem()->setEnabled(true);
    w.controller->wifiItem()->trigger();
    ASSERT_EQ(started, 1);
    EXPECT_FALSE(popoverWhenStarted);
    EXPECT_FALSE(w.controller->isPopOverVisible());
}

// A Dropbox tab while the account is not linked offers the link screen and shows the empty
// listing; without an app key there is no session, and the request says what is missing.
TEST(MainWindowPopovers, UnlinkedDropboxOffersTheLinkOrSaysWhatIsMissing)
{
    ScriptedAlertPresenter alerts;
    AlertPresenter *before = AlertPresenter::setShared(&alerts);
    const auto restore = qScopeGuard([before] { AlertPresenter::setShared(before); });
    AccountScope accounts(false, false);
    {
        FakeDropbox dropbox;
        PopoverWindow w;
        w.services.dropboxSession = [&dropbox] { return &dropbox; };
        w.start();
        ASSERT_TRUE(w.controller->addBrowserWithURL(QUrl("dropbox:///")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return dropbox.links == 1; }, test::kGuardMs));
        EXPECT_EQ(w.tabs(), 2);
        EXPECT_FALSE(w.controller->browserView()->isUpdating());
        EXPECT_TRUE(alerts.presented().isEmpty());
        // Answers the outstanding link while the window still exists, so nothing is left pending
        // when the block ends.
        dropbox.pending(false);
    }
    {
        const QString savedKey = ServiceSettings::shared().value(ServiceSetting::DropboxAppKey);
        ServiceSettings::shared().setValue(ServiceSetting::DropboxAppKey, QString());
        CloudAccountRegistry::registerAccount(&DropboxAccount::shared());
        // Made before the window, so the window goes first and the account is unregistered and the
        // key restored afterwards.
        const auto back = qScopeGuard([savedKey] {
            CloudAccountRegistry::unregisterAccount(&DropboxAccount::shared());
            ServiceSettings::shared().setValue(ServiceSetting::DropboxAppKey, savedKey);
        });
        PopoverWindow w;
        w.start();
        w.controller->addBrowserAction();
        w.choose("Dropbox");
        ASSERT_EQ(alerts.presented().size(), 1);
        EXPECT_EQ(alerts.presented()[0].title, "Dropbox");
        EXPECT_TRUE(alerts.presented()[0].message.contains("\"DropboxAppKey\""))
            << alerts.presented()[0].message.toStdString();
        EXPECT_TRUE(alerts.presented()[0].message.contains(UserDefaults::standardPath()));
        EXPECT_EQ(w.tabs(), 1);
    }
}

// On the pad a row's attributes (from its accessory button) and the "Open with..." list of a
// selected row open in popovers that point at that row: the arrow's tip on the row's middle
// line, beside the button or at the row's middle; the panel inside the window and clear of the
// button; for rows at the top, the middle and the bottom of the table.
TEST(MainWindowPopovers, RowPopoversPointAtTheTappedRow)
{
    IdiomScope pad(Idiom::Pad);
    PopoverWindow w;
    // Padding to two digits makes 7 into "07", so sorting by name gives the numeric order, and the
    // names tested lie near the top, in between and near the bottom of a list that is longer than
    // a few rows.
    for (int i = 0; i < 30; ++i)
        QFile(w.home.path() + QStringLiteral("/file%1.dat").arg(i, 2, 10, QLatin1Char('0')))
            .open(QIODevice::WriteOnly);
    w.services.showAttributes = [](FileBrowserView *browser, const FileInfoPtr &entry) {
        AttributesScreens::showAttributesForEntry(browser, entry);
    };
    w.start();
    FileBrowserView *browser = w.controller->browserView();
    ASSERT_TRUE(browser);
    TableView *table = browser->browserTableView();
    QWidget *window = w.controller->window();
    // Row rectangles are in content coordinates. Taking off the scroll offset gives the place in
    // the viewport, which is then mapped to the window, where the popover's tip and panel are
    // compared.
    const auto rowInWindow = [&](IndexPath p) {
        const QRectF r = table->rectForRowAtIndexPath(p).translated(0, -table->contentOffset());
        return QRect(table->viewport()->mapTo(window, r.topLeft().toPoint()), r.size().toSize());
    };
    // Uses EXPECT because a lambda returning a value cannot hold an ASSERT. The caller must check
    // the result, which may be null after a timeout.
    const auto shownPopover = [&]() -> Popover * {
        Popover *popover = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                popover = w.controller->currentPopOverController();
                return popover && popover->isPopoverVisible();
            },
            test::kGuardMs));
        return popover;
    };
    const auto closed = [&] {
        w.controller->dismissPopover();
        return QTest::qWaitFor([&] { return !w.controller->isPopOverVisible(); }, test::kGuardMs);
    };
    for (const char *name : {"file00.dat", "file07.dat", "file29.dat"}) {
        const QUrl url = QUrl::fromLocalFile(w.home.path() + QLatin1Char('/') + QLatin1String(name));
        // The row is brought into view and selected, as a tap on it leaves it.
        browser->selectFileURL(url);
        std::optional<IndexPath> row;
        // Scrolling may take a while. The row must have a cell and lie wholly inside the viewport
        // before its rectangle and button are measured, or the positions would be out of date when
        // the popover opens.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                row = table->indexPathForSelectedRow();
                return row && table->cellForRowAtIndexPath(*row) &&
                       table->viewport()->rect().contains(table->rectForRowAtIndexPath(*row)
                                                              .translated(0, -table->contentOffset())
                                                              .toRect());
            },
            test::kGuardMs))
            << name;
        ASSERT_EQ(browser->fileHandler()->indexPathForURL(url), row) << name;
        const QRect rowRect = rowInWindow(*row);

        // The accessory button: the arrow at the button's left edge.
        TableViewCell *cell = table->cellForRowAtIndexPath(*row);
        const QRect button(cell->mapTo(window, cell->accessoryRect().topLeft()),
                           cell->accessoryRect().size());
        ASSERT_FALSE(button.isEmpty()) << name;
        browser->tableViewAccessoryButtonTappedForRowWithIndexPath(table, *row);
        Popover *attributes = shownPopover();
        ASSERT_TRUE(attributes) << name;
        EXPECT_EQ(attributes->arrowDirection(), Popover::ArrowRight) << name;
        // The tip is the pixel just left of the button, at its middle height. One pixel further
        // right is the button's own edge, which the next check uses to place the tip in the tapped
        // row.
        EXPECT_EQ(attributes->arrowTip(), QPoint(button.left() - 1, button.center().y())) << name;
        EXPECT_TRUE(rowRect.contains(attributes->arrowTip() + QPoint(1, 0))) << name;
        EXPECT_FALSE(attributes->panelGeometry().intersects(button)) << name;
        // Grows the panel by 6 on all sides, so it must keep at least that distance from the
        // window's edges.
        EXPECT_TRUE(window->rect().contains(attributes->panelGeometry().adjusted(-6, -6, 6, 6))) << name;
        ASSERT_TRUE(closed()) << name;

        // "Open with...": the arrow at the row's middle.
        browser->selectFileURL(url);
        ASSERT_TRUE(QTest::qWaitFor([&] { return table->indexPathForSelectedRow() == row; }, test::kGuardMs))
            << name;
        browser->chooseViewer();
        Popover *viewers = shownPopover();
        ASSERT_TRUE(viewers) << name;
        const QPoint tip = viewers->arrowTip();
        EXPECT_EQ(tip.y(), rowRect.center().y()) << name;
        // The tip may lie up to 11 pixels to either side of the row's middle, since the popover
        // opens to the left or the right of that point.
        EXPECT_LE(std::abs(tip.x() - rowRect.center().x()), 11) << name;
        EXPECT_TRUE(viewers->arrowDirection() == Popover::ArrowLeft ||
                    viewers->arrowDirection() == Popover::ArrowRight)
            << name;
        EXPECT_TRUE(window->rect().contains(viewers->panelGeometry().adjusted(-6, -6, 6, 6))) << name;
        ASSERT_TRUE(closed()) << name;
    }
}
