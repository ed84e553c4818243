/*
 * Opens the preference pages as real widgets inside a small host window, works their switches,
 * fields and rows, and checks what gets stored, shown and reported. Settings, idiom and service
 * hooks are process-wide, so the fixture puts them back around each test; a test that needs the
 * pad or a hook sets it before the step that depends on it. The phone and pad paths differ
 * throughout: on the phone edits are held in the page until doneAction, while on the pad most are
 * stored at once. Notices are counted with a spy delegate, alerts with a scripted presenter, and
 * things that finish later are awaited with waitFor or a signal spy.
 */
#include "PagesTestSupport.h"
#include "WaitFor.h"
#include "support/TestSupport.h"

#include "core/store/CloudAccount.h"
#include "core/store/CloudAccountRegistry.h"
#include "core/types/MimeTypes.h"
#include "core/ui/ChoiceListViewController.h"
#include "core/ui/TableTextCell.h"
#include "places/FileManagerPreferencesViewController.h"
#include "places/PreferencesServices.h"
#include "places/PreferencesViewController.h"
#include "places/ServerPreferencesViewController.h"
#include "places/ViewerPreferencesViewController.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/KeyboardAvoidance.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "support/Guard.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// A host window that presents the preferences modally (the phone) or holds them as the
// popover's content does (the pad).
struct Host
{
    // Wraps the page in a navigation controller, so pages that push a list have somewhere to push
    // it. With presented false the controller becomes a plain Qt child of the window, which then
    // deletes it. Events are run once at the end so that showing and layout have taken effect
    // before a test touches the page.
    explicit Host(Screen *page, bool presented)
    {
        window.resize(480, 800);
        window.show();
        nav = new NavigationController(page);
        if (presented)
            window.presentScreen(nav, false);
        else {
            nav->setParent(&window);
            nav->resize(320, 700);
            nav->show();
        }
        QCoreApplication::processEvents();
    }
    // Turns false once the window no longer presents anything, which is how the tests see that
    // Done closed a page. It has no meaning for a Host built with presented false, since nothing
    // is presented there.
    bool isPresenting() const { return window.presentedScreen() != nullptr; }

    Screen window;
    // A QPointer, because closing a page may delete the controller while the Host lives on; it
    // then reads null instead of dangling.
    QPointer<NavigationController> nav;
};

// Gives the messages in the order they were presented. Comparing the whole list with an expected
// one also catches a second, unwanted alert.
QStringList messages(const ScriptedAlertPresenter &alerts)
{
    QStringList out;
    for (const AlertRequest &r : alerts.presented())
        out.append(r.message);
    return out;
}

// Shared ground for the page tests. The presenter and the spy are members, so a new pair exists
// for every test and their counts start from nothing.
class Pages : public ::testing::Test
{
protected:
    // Tests change the stored settings freely and count on defaults at the start, for instance the
    // tabulator width of 8, so the reset happens here and not in TearDown.
    void SetUp() override
    {
        Preferences::shared().resetToDefaults();
        Idiom::setCurrent(Idiom::Phone);
        PreferencesServices::shared() = PreferencesServices{};
    }
    void TearDown() override
    {
        // Hooks set by a test often capture its local variables by reference. Replacing the
        // services with an empty set drops them before another test could call into variables that
        // are gone.
        Idiom::setCurrent(Idiom::Phone);
        PreferencesServices::shared() = PreferencesServices{};
        StringTable::setTable({});
    }
    ScriptedAlertPresenter alerts;
    SpyPreferencesDelegate spy;
};

} // namespace

// ---- File Viewers ----

TEST_F(Pages, ViewerNumbersAreCheckedAndDoneClosesOnlyWhenBothAreValid)
{
    // One round of typing: the two field texts, the alert expected from Done, and what the
    // settings must hold afterwards.
    struct Case
    {
        const char *tab;
        const char *font;
        const char *alert; // nullptr: none
        qint64 storedTab;
        double storedFont;
    };
    // The tabulator takes 1 to 100 and the font 8.0 to 18.0, ends included. A bad width stops Done
    // before the font is stored: "0" with the valid "12" leaves 12.5. A bad font comes after the
    // width was accepted: "4" with "7.9" stores 4 and leaves 12.5. "4000000000" does not fit a
    // signed 32-bit integer; wrapped it would be negative and be reported as too small, so the row
    // demands "too large".
    const Case cases[] = {
        {"0", "12", "The tabulator width is too small or empty.", 5, 12.5},
        {"", "12", "The tabulator width is too small or empty.", 5, 12.5},
        {"abc", "12", "The tabulator width is too small or empty.", 5, 12.5},
        {"101", "12", "The tabulator width is too large.", 5, 12.5},
        {"4000000000", "12", "The tabulator width is too large.", 5, 12.5},
        {"4", "7.9", "The text viewer font size should in the range of 8.0 and 18.0.", 4, 12.5},
        {"4", "18.1", "The text viewer font size should in the range of 8.0 and 18.0.", 4, 12.5},
        {"100", "8", nullptr, 100, 8.0},
        {"1", "18", nullptr, 1, 18.0},
        {"4", "11.5", nullptr, 4, 11.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tab) + " / " + c.font);
        Preferences &p = Preferences::shared();
        // The starting values 5 and 12.5 appear in none of the typed texts, so finding them
        // afterwards proves that nothing was stored over them.
        p.setTabulatorWidth(5);
        p.setTextViewerFontSize(12.5f);
        p.setExternalViewers(true);
        // Created inside the loop so that each case has its own list of alerts; the checks below
        // read this presenter and not the fixture's.
        ScriptedAlertPresenter local;
        auto *page = new ViewerPreferencesViewController;
        QPointer<ViewerPreferencesViewController> guard(page);
        Host host(page, true);
        EXPECT_EQ(page->textFontSizeField()->text(), QStringLiteral("12.5"));
        // Switched from the stored true to false in every case, to show that a bad number does not
        // hold back the switch.
        page->externalViewersField()->setOn(false);
        page->tabulatorField()->setText(QString::fromLatin1(c.tab));
        page->textFontSizeField()->setText(QString::fromLatin1(c.font));
        page->doneAction();
        QCoreApplication::processEvents();
        EXPECT_FALSE(p.externalViewers()); // always stored
        EXPECT_EQ(p.tabulatorWidth(), c.storedTab);
        EXPECT_DOUBLE_EQ(p.textViewerFontSize(), c.storedFont);
        if (c.alert) {
            EXPECT_EQ(messages(local), QStringList{QString::fromLatin1(c.alert)});
            EXPECT_TRUE(host.isPresenting()) << "Done closed the page with an invalid number";
        } else {
            EXPECT_TRUE(local.presented().isEmpty());
            // The page may take a few turns of the event loop to go away, so its closing is
            // awaited rather than read once.
            EXPECT_TRUE(waitFor([&] { return !host.isPresenting(); }));
        }
    }
}

// A whole number keeps its decimal, 8.0 and not 8, while the tabulator width is shown as a plain
// integer. The width here is the default left by the fixture's reset.
TEST_F(Pages, ViewerShowsTheFontWithOneDecimal)
{
    Preferences::shared().setTextViewerFontSize(8.0f);
    ViewerPreferencesViewController page;
    EXPECT_EQ(page.textFontSizeField()->text(), QStringLiteral("8.0"));
    EXPECT_EQ(page.tabulatorField()->text(), QStringLiteral("8"));
}

// ---- File Manager ----

TEST_F(Pages, FileManagerNotifiesOnlyForListingSettings)
{
    // Pairs a switch with the number of notices its change must cause at Done.
    struct Case
    {
        FileManagerPreferencesViewController::Row row;
        int notices;
    };
    using P = FileManagerPreferencesViewController;
    // Use Trash and Set On Exit do not alter how a folder listing looks, so they are stored
    // silently; the other six do and must send exactly one notice.
    const Case cases[] = {
        {P::UseTrash, 0},       {P::SetOnExit, 0},    {P::HiddenFiles, 1},  {P::ShowAppNames, 1},
        {P::ShowSongTitles, 1}, {P::FileGrouping, 1}, {P::FoldersOnTop, 1}, {P::ShowThumbnails, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.row));
        // Without this reset the setting flipped in the round before would still differ from its
        // default.
        Preferences::shared().resetToDefaults();
        SpyPreferencesDelegate local;
        auto *page = new P;
        page->setDelegate(&local);
        Host host(page, true);
        Switch *sw = page->switchOf(c.row);
        // The test flips whatever the switch shows, so it holds for defaults that are on as well
        // as for those that are off.
        const bool before = sw->isOn();
        sw->setOn(!before);
        EXPECT_EQ(local.changes, 0) << "the phone applies at Done";
        page->doneAction();
        EXPECT_EQ(local.changes, c.notices);
        // Looked up with the page's Row value as index, so the order must follow that enum; a row
        // inserted there needs its key at the same place here. SortCriteria, SortOrder, ThemeName,
        // SearchStringFormat and TintColor are not used by any case and merely keep the later
        // indexes right.
        const PreferenceKey keys[] = {PreferenceKey::OverwriteRestoreLocationOnExit,
                                      PreferenceKey::ShowHiddenFiles,
                                      PreferenceKey::UseTrash,
                                      PreferenceKey::ShowAppNames,
                                      PreferenceKey::ShowSongTitles,
                                      PreferenceKey::FileGrouping,
                                      PreferenceKey::SortCriteria,
                                      PreferenceKey::SortOrder,
                                      PreferenceKey::FoldersOnTop,
                                      PreferenceKey::ThemeName,
                                      PreferenceKey::SearchStringFormat,
                                      PreferenceKey::TintColor,
                                      PreferenceKey::ShowThumbnails};
        EXPECT_EQ(Preferences::shared().value(keys[c.row]).toBool(), !before);
    }
}

// A stored colour outside the list must survive a visit to the page. It shows as "Custom", and
// Done writes back the original number and not that of a listed colour.
TEST_F(Pages, FileManagerKeepsAnUnlistedColour)
{
    using P = FileManagerPreferencesViewController;
    Preferences::shared().setTintColor(0x12345678);
    auto *page = new P;
    Host host(page, true);
    // Called by hand because this is where the page brings its choice labels up to date.
    page->viewWillAppear(false);
    EXPECT_EQ(page->choiceLabel(P::TintColor)->text(), QStringLiteral("Custom"));
    EXPECT_EQ(page->tintColor(), 0x12345678);

    page->selectRow(P::TintColor);
    auto *list = qobject_cast<ChoiceListViewController *>(host.nav->topScreen());
    ASSERT_TRUE(list);
    // The eleven listed colours plus a "Custom" entry that appears just because the current colour
    // is not among them. It sits last, at index 11, and is the chosen one.
    EXPECT_EQ(list->choices().size(), 12);
    EXPECT_EQ(list->choices().last(), QStringLiteral("Custom"));
    EXPECT_TRUE(list->isChosen(11));
    host.nav->popScreen(false);
    page->doneAction();
    EXPECT_EQ(Preferences::shared().tintColor(), 0x12345678) << "the custom colour was destroyed";
}

// With a listed colour there is no "Custom" entry, so the list stops at eleven. The test then
// picks another entry and follows it into the settings: index 4 is 0xFF8000FF at the start, index
// 6 gives 0xB31A1AFF at the end.
TEST_F(Pages, FileManagerColourListHasElevenEntriesForAListedColour)
{
    using P = FileManagerPreferencesViewController;
    Preferences::shared().setTintColor(0xFF8000FF);
    auto *page = new P;
    Host host(page, true);
    page->selectRow(P::TintColor);
    auto *list = qobject_cast<ChoiceListViewController *>(host.nav->topScreen());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->choices().size(), 11);
    EXPECT_TRUE(list->isChosen(4));
    // Picking Red: the page takes it when it shows again.
    *list->value() = 6;
    host.nav->popScreen(false);
    page->viewWillAppear(false);
    page->doneAction();
    EXPECT_EQ(Preferences::shared().tintColor(), 0xB31A1AFF);
}

// A colour is packed as red, green, blue and alpha from the high byte down: 0xFF8000FF gives 255,
// 128, 0, 255. Numbers above 32 bits cannot be colours, which leaves 0x100000000 free to mean
// "Default", for which colorOf returns nothing. Alpha counts in the match: 0x99999900 differs from
// Light Gray in that byte alone and is "Custom".
TEST_F(Pages, FileManagerColourNamesAndValues)
{
    using P = FileManagerPreferencesViewController;
    EXPECT_EQ(P::tintColorName(0x100000000LL), QStringLiteral("Default"));
    EXPECT_EQ(P::tintColorName(0x200000000LL), QStringLiteral("Custom"));
    EXPECT_EQ(P::tintColorName(0x999999FF), QStringLiteral("Light Gray"));
    EXPECT_EQ(P::tintColorName(0x99999900), QStringLiteral("Custom"));
    EXPECT_EQ(P::tintColorIndexForColor(0x520F00FF), 10u);
    // Listed colours end at index 10, so an unknown one gets 11, the place of the "Custom" entry
    // in the choice list.
    EXPECT_EQ(P::tintColorIndexForColor(0x1), 11u);
    EXPECT_EQ(P::colorOf(0xFF8000FF), QColor(255, 128, 0, 255));
    EXPECT_EQ(P::colorOf(0x100000000LL), std::nullopt);
}

// Unlike the tint colour, these four settings have no custom entry. A stored value that matches
// nothing is shown as the first entry, and Done replaces it with that entry, so a sort criterion
// of 5 becomes 0.
TEST_F(Pages, FileManagerOutOfListValuesShowAndStoreTheFirstEntry)
{
    using P = FileManagerPreferencesViewController;
    Preferences &p = Preferences::shared();
    p.setSortCriteria(5);
    p.setSortOrder(7);
    p.setSearchStringFormat("Regular Expression");
    p.setThemeName("NoSuchTheme");
    auto *page = new P;
    Host host(page, true);
    page->viewWillAppear(false);
    EXPECT_EQ(page->choiceLabel(P::SortCriteria)->text(), QStringLiteral("Sort by Name"));
    EXPECT_EQ(page->choiceLabel(P::SortOrder)->text(), QStringLiteral("Ascending"));
    EXPECT_EQ(page->choiceLabel(P::SearchTextFormat)->text(), QStringLiteral("Simple"));
    EXPECT_EQ(page->choiceLabel(P::ThemeName)->text(), P::themes().value(0));
    page->doneAction();
    EXPECT_EQ(p.sortCriteria(), 0);
    EXPECT_EQ(p.sortOrder(), 0);
    EXPECT_EQ(p.searchStringFormat(), QStringLiteral("Simple"));
    EXPECT_EQ(p.themeName(), P::themes().value(0));
}

// The limit has its own row, shown while thumbnails are on: 14 rows, then 13 after the switch goes
// off. Hiding the row must not lose what was typed, so Done still stores 777.
TEST_F(Pages, FileManagerThumbnailRowFollowsTheSwitchAndTheLimitIsStillStored)
{
    using P = FileManagerPreferencesViewController;
    Preferences::shared().setShowThumbnails(true);
    auto *page = new P;
    Host host(page, true);
    EXPECT_EQ(page->tableView()->numberOfRowsInSection(0), 14);
    // The field takes digits only.
    page->thumbnailLimitField()->clear();
    page->thumbnailLimitField()->setFocus();
    // Sent as single key presses because setText would bypass a validator. The letter and the
    // minus sign are dropped and the three sevens stay.
    QTest::keyClicks(page->thumbnailLimitField(), "7a7-7");
    EXPECT_EQ(page->thumbnailLimitField()->text(), QStringLiteral("777"));
    page->switchOf(P::ShowThumbnails)->setOn(false);
    EXPECT_EQ(page->tableView()->numberOfRowsInSection(0), 13);
    page->doneAction();
    EXPECT_FALSE(Preferences::shared().showThumbnails());
    EXPECT_EQ(Preferences::shared().maxImageSizeForThumbnailing(), 777);
}

// An emptied field is accepted as zero, neither refused nor left at the former limit.
TEST_F(Pages, FileManagerEmptyLimitStoresZero)
{
    using P = FileManagerPreferencesViewController;
    auto *page = new P;
    Host host(page, true);
    page->thumbnailLimitField()->clear();
    page->doneAction();
    EXPECT_EQ(Preferences::shared().maxImageSizeForThumbnailing(), 0);
}

// On the pad there is no Done button, so a picked choice is stored, applied and reported as soon
// as it is clicked. Use Trash is the exception and is stored by doneAction.
TEST_F(Pages, FileManagerOnThePadAppliesEachChoiceAtOnce)
{
    using P = FileManagerPreferencesViewController;
    Preferences &p = Preferences::shared();
    // A name outside the list makes picking the first theme a real change; were that theme already
    // stored, the test could pass without anything being written.
    p.setThemeName("NoSuchTheme");
    int updates = 0;
    PreferencesServices::shared().updateContents = [&] { ++updates; };
    int recolours = 0;
    PreferencesServices::shared().updateTintColor = [&] { ++recolours; };

    // Set before the page is created, so that the page is built for the pad from the start.
    Idiom::setCurrent(Idiom::Pad);
    auto *page = new P;
    page->setDelegate(&spy);
    Host host(page, false);
    EXPECT_TRUE(page->navigationItem()->rightBarButtonItems().isEmpty());
    page->selectRow(P::ThemeName);
    auto *list = qobject_cast<ChoiceListViewController *>(host.nav->topScreen());
    ASSERT_TRUE(list);
    list->tableView()->selectRowAtIndexPath({0, 0}, false, TableView::ScrollNone);
    QTest::mouseClick(list->tableView()->viewport(), Qt::LeftButton, {},
                      list->tableView()->rectForRowAtIndexPath({0, 0}).center().toPoint());
    EXPECT_TRUE(waitFor([&] { return p.themeName() == P::themes().value(0); }));
    // The icon theme in MimeTypes has to follow the setting, otherwise the two would disagree
    // until something else reloaded it.
    EXPECT_EQ(MimeTypes::sharedInstance()->themeName(), P::themes().value(0));
    // The refresh hooks may run more than once without harm, so a lower bound is enough; the
    // notice to the opener must be sent exactly once.
    EXPECT_GE(updates, 1);
    EXPECT_GE(recolours, 1);
    EXPECT_EQ(spy.changes, 1);

    // A switch is applied at once too, but Use Trash waits for the popover to close.
    page->switchOf(P::HiddenFiles)->setOn(true);
    EXPECT_TRUE(p.showHiddenFiles());
    EXPECT_EQ(spy.changes, 2);
    page->switchOf(P::UseTrash)->setOn(false);
    EXPECT_TRUE(p.useTrash());
    page->doneAction();
    EXPECT_FALSE(p.useTrash());
}

// The counterpart for the phone: the click changes the index shared by list and page, and nothing
// else. The page picks it up when it appears again, and the setting changes at Done. Row 3 is
// "Sort by Date", so the stored criterion goes from 0 to 3.
TEST_F(Pages, FileManagerOnThePhoneAppliesChoicesWhenThePageCloses)
{
    using P = FileManagerPreferencesViewController;
    Preferences &p = Preferences::shared();
    int updates = 0;
    PreferencesServices::shared().updateContents = [&] { ++updates; };
    auto *page = new P;
    Host host(page, true);
    page->selectRow(P::SortCriteria);
    auto *list = qobject_cast<ChoiceListViewController *>(host.nav->topScreen());
    ASSERT_TRUE(list);
    // On the phone the list gets no change callback, which is what keeps a click from being
    // applied at once.
    EXPECT_TRUE(list->delegate().choiceChanged == nullptr);
    QTest::mouseClick(list->tableView()->viewport(), Qt::LeftButton, {},
                      list->tableView()->rectForRowAtIndexPath({0, 3}).center().toPoint());
    QCoreApplication::processEvents();
    EXPECT_EQ(p.sortCriteria(), 0);
    EXPECT_EQ(updates, 0);
    host.nav->popScreen(false);
    page->viewWillAppear(false);
    EXPECT_EQ(page->choiceLabel(P::SortCriteria)->text(), QStringLiteral("Sort by Date"));
    page->doneAction();
    EXPECT_EQ(p.sortCriteria(), 3);
}

// ---- Remote Servers ----

namespace {

// An account whose state the test sets directly. It is linked or not, available or not, and
// linking is left half done so that the test decides when and how it ends.
class FakeAccount : public CloudAccount
{
public:
    explicit FakeAccount(QString scheme) : m_scheme(std::move(scheme)) {}
    QString scheme() const override { return m_scheme; }
    bool isAvailable() const override { return available; }
    QString setUpText() const override { return available ? QString() : QStringLiteral("set a key"); }
    bool isLinked() const override { return linked; }
    QString accountName() const override { return linked ? QStringLiteral("someone") : QString(); }
    // Keeps the completion instead of running it and leaves linked untouched. To finish a login
    // the test sets linked and then calls pending itself.
    void link(QWidget *, Completion completion) override
    {
        ++links;
        pending = std::move(completion);
    }
    void unlink() override { linked = false; }

    bool linked = false;
    bool available = true;
    int links = 0;
    Completion pending;

private:
    QString m_scheme;
};

// The cast is unchecked, so pass just rows whose cell is a TableTextCell.
QString rowText(ServerPreferencesViewController &page, ServerPreferencesViewController::Row row)
{
    return static_cast<TableTextCell *>(page.cell(row))->label()->text();
}

} // namespace

// First looks at the rows with no account registered, then with one linked and one unlinked
// account. Tapping a linked row unlinks it and says so in an alert; tapping an unlinked one starts
// linking. The row text must follow every change of state.
TEST_F(Pages, RemoteServersRowsFollowTheAccounts)
{
    using P = ServerPreferencesViewController;
    {
        P page;
        EXPECT_EQ(rowText(page, P::LinkDropbox), QStringLiteral("Link Dropbox"));
        EXPECT_FALSE(page.cell(P::LinkDropbox)->isEnabled()) << "no account is registered";
        EXPECT_FALSE(page.cell(P::LinkBox)->isEnabled());
    }
    // These live on the stack while the registry is given their addresses, so they are
    // unregistered before the function ends.
    FakeAccount dropbox("dropbox"), box("box");
    dropbox.linked = true;
    CloudAccountRegistry::registerAccount(&dropbox);
    CloudAccountRegistry::registerAccount(&box);
    {
        auto *page = new P;
        Host host(page, true);
        page->tableView()->reloadData();
        EXPECT_EQ(rowText(*page, P::LinkDropbox), QStringLiteral("Unlink Dropbox"));
        EXPECT_EQ(rowText(*page, P::LinkBox), QStringLiteral("Login Box"));
        page->selectRow(P::LinkDropbox);
        EXPECT_FALSE(dropbox.linked);
        ASSERT_EQ(alerts.presented().size(), 1);
        EXPECT_EQ(alerts.presented()[0].title, QStringLiteral("Account Unlinked"));
        EXPECT_EQ(alerts.presented()[0].message, QStringLiteral("Your dropbox account has been unlinked."));
        EXPECT_EQ(rowText(*page, P::LinkDropbox), QStringLiteral("Link Dropbox"));

        page->selectRow(P::LinkBox);
        ASSERT_EQ(box.links, 1);
        // State first, completion second: the page reads the account again when the completion
        // runs, and in the other order the row would still say "Login Box".
        box.linked = true;
        box.pending(true);
        EXPECT_EQ(rowText(*page, P::LinkBox), QStringLiteral("Logout Box"));
        page->selectRow(P::LinkBox);
        EXPECT_FALSE(box.linked);
        EXPECT_EQ(alerts.presented().last().title, QStringLiteral("Logged out"));
        EXPECT_EQ(rowText(*page, P::LinkBox), QStringLiteral("Login Box"));
    }
    CloudAccountRegistry::unregisterAccount(&dropbox);
    CloudAccountRegistry::unregisterAccount(&box);
}

// Without an app key "Link Dropbox" stays enabled and says what is missing; nothing is linked.
TEST_F(Pages, LinkDropboxWithoutAKeySaysWhatIsMissing)
{
    using P = ServerPreferencesViewController;
    FakeAccount dropbox("dropbox");
    dropbox.available = false;
    CloudAccountRegistry::registerAccount(&dropbox);
    // Runs even when an ASSERT leaves the test early. It is declared after the account and so runs
    // before the account is destroyed, which keeps the registry from holding a dead address.
    const auto unregister = qScopeGuard([&] { CloudAccountRegistry::unregisterAccount(&dropbox); });
    auto *page = new P;
    Host host(page, true);
    page->tableView()->reloadData();
    EXPECT_EQ(rowText(*page, P::LinkDropbox), QStringLiteral("Link Dropbox"));
    EXPECT_TRUE(page->cell(P::LinkDropbox)->isEnabled());
    page->selectRow(P::LinkDropbox);
    EXPECT_EQ(dropbox.links, 0);
    ASSERT_EQ(alerts.presented().size(), 1);
    EXPECT_EQ(alerts.presented()[0].title, QStringLiteral("Dropbox"));
    EXPECT_EQ(alerts.presented()[0].message, QStringLiteral("set a key"));
}

// Clears three caches in different states: a folder with content, a path that does not exist, and
// a symbolic link. A missing cache counts as cleared. For the link just the link may go; its
// target has to stay, which the canary file shows.
TEST_F(Pages, RemoteServersCacheClearing)
{
    using P = ServerPreferencesViewController;
    QTemporaryDir dir;
    const QString root = dir.path();
    // Dropbox: a full cache; Box: none at all; FTP: a link to a folder with a canary.
    QDir().mkpath(root + "/dropbox/sub");
    QFile(root + "/dropbox/sub/f").open(QIODevice::WriteOnly);
    QDir().mkpath(root + "/outside");
    {
        QFile canary(root + "/outside/canary");
        ASSERT_TRUE(canary.open(QIODevice::WriteOnly));
        canary.write("keep me");
    }
    ASSERT_TRUE(QFile::link(root + "/outside", root + "/ftp"));
    PreferencesServices &s = PreferencesServices::shared();
    s.dropboxCachePath = [root] { return root + "/dropbox"; };
    s.boxCachePath = [root] { return root + "/box"; };
    s.ftpCachePath = [root] { return root + "/ftp"; };

    struct Case
    {
        P::Row row;
        P::Cache cache;
    };
    for (const Case &c : {Case{P::ClearDropboxCache, P::DropboxCache}, Case{P::ClearBoxCache, P::BoxCache},
                          Case{P::ClearFTPCache, P::FTPCache}}) {
        SpyPreferencesDelegate local;
        auto *page = new P;
        page->setDelegate(&local);
        Host host(page, true);
        // A first page is closed without clearing anything, to show that the later notice comes
        // from the clearing and not from Done itself.
        page->doneAction();
        EXPECT_EQ(local.changes, 0) << "Done without clearing sends nothing";
        auto *again = new P;
        again->setDelegate(&local);
        Host second(again, true);
        // Connected before the row is tapped, so the signal cannot slip by unnoticed. The clearing
        // ends after selectRow has returned, hence the wait; the signal's second argument tells
        // whether it succeeded.
        QSignalSpy finished(again, &P::cacheClearingFinished);
        again->selectRow(c.row);
        ASSERT_TRUE(finished.wait(zembo::test::kGuardMs));
        EXPECT_TRUE(finished[0][1].toBool());
        EXPECT_TRUE(again->cacheCleared(c.cache));
        again->doneAction();
        EXPECT_EQ(local.changes, 1) << int(c.row);
    }
    EXPECT_FALSE(entryExists(root + "/dropbox"));
    EXPECT_FALSE(entryExists(root + "/ftp")) << "the link itself goes";
    EXPECT_TRUE(QFile::exists(root + "/outside/canary")) << "the link was followed";
    EXPECT_TRUE(alerts.presented().isEmpty());
}

// The list is made by a service hook, once per tap, and pushed on the same navigation controller.
// It takes over the page's preferred size of 320 by 600, so the popover does not change size when
// the list comes in.
TEST_F(Pages, RemoteServersOpensThePasswordList)
{
    using P = ServerPreferencesViewController;
    int made = 0;
    PreferencesServices::shared().passwordList = [&]() -> Screen * {
        ++made;
        auto *list = new Screen;
        list->setObjectName("passwords");
        return list;
    };
    Idiom::setCurrent(Idiom::Pad);
    auto *page = new P;
    page->setPreferredContentSize(QSize(320, 600));
    Host host(page, false);
    page->selectRow(P::ShowPasswords);
    ASSERT_EQ(made, 1);
    EXPECT_EQ(host.nav->topScreen()->objectName(), QStringLiteral("passwords"));
    EXPECT_EQ(host.nav->topScreen()->preferredContentSize(), QSize(320, 600));
}

// ---- Root ----

TEST_F(Pages, RootRowsOpenThePagesAndPassNoticesOn)
{
    // Only the root has the spy as delegate. A notice from a page opened through it can therefore
    // reach the spy just by way of the root, which is what the final count of 1 checks.
    auto *root = new PreferencesViewController;
    root->setDelegate(&spy);
    Host host(root, true);
    EXPECT_EQ(root->title(), QStringLiteral("Preferences"));
    EXPECT_EQ(root->tableView()->numberOfSections(), 2);
    EXPECT_EQ(root->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(root->tableView()->numberOfRowsInSection(1), 4);
    // What each row must show, and the object name of the screen it must push. The names are
    // compared as text, so renaming a page's object name breaks this table.
    const struct
    {
        PreferencesViewController::Row row;
        const char *identifier;
        const char *label;
        const char *page;
    } rows[] = {
        {PreferencesViewController::FileManager, "fileManagerCell_ID", "File Manager",
         "FileManagerPreferencesViewController"},
        {PreferencesViewController::Viewers, "viewerCell_ID", "File Viewers",
         "ViewerPreferencesViewController"},
        {PreferencesViewController::RemoteServers, "remoteServerCell_ID", "Remote Servers",
         "ServerPreferencesViewController"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(root->cell(r.row)->reuseIdentifier(), QString::fromLatin1(r.identifier));
        EXPECT_EQ(root->cell(r.row)->label()->text(), QString::fromLatin1(r.label));
        root->selectRow(r.row);
        ASSERT_EQ(host.nav->topScreen()->objectName(), QString::fromLatin1(r.page));
        host.nav->popScreen(false);
        QCoreApplication::processEvents();
    }
    root->selectRow(PreferencesViewController::FileManager);
    auto *page = qobject_cast<FileManagerPreferencesViewController *>(host.nav->topScreen());
    ASSERT_TRUE(page);
    page->switchOf(FileManagerPreferencesViewController::HiddenFiles)->setOn(true);
    page->updatePreferences();
    EXPECT_EQ(spy.changes, 1);
}

TEST_F(Pages, RootAboutOpensTheBundlePage)
{
    // The built bundle holds the page.
    EXPECT_TRUE(QFile::exists(QStringLiteral(ZEMBO_BUILD_DIR "/src/app/html/about.html")));
    // Collects the requested paths over both idioms, so the checks look at the last one.
    QStringList opened;
    PreferencesServices::shared().webDocument = [&](const QString &path) -> Screen * {
        opened.append(path);
        auto *page = new Screen;
        page->setObjectName("about");
        return page;
    };
    for (const Idiom::Kind kind : {Idiom::Phone, Idiom::Pad}) {
        SCOPED_TRACE(int(kind));
        Idiom::setCurrent(kind);
        SpyPreferencesDelegate local;
        Screen mainWindow;
        mainWindow.resize(600, 800);
        mainWindow.show();
        // On the pad the about page is presented by this window, which the spy hands out as
        // parent, after the popover has been dismissed once. On the phone the navigation
        // controller presents it and nothing is dismissed.
        local.parent = &mainWindow;
        auto *root = new PreferencesViewController;
        root->setDelegate(&local);
        Host host(root, true);
        root->selectRow(PreferencesViewController::About);
        ASSERT_FALSE(opened.isEmpty());
        EXPECT_TRUE(opened.last().endsWith(QStringLiteral("/html/about.html")))
            << opened.last().toStdString();
        if (kind == Idiom::Pad) {
            EXPECT_EQ(local.dismissals, 1) << "the popover goes first";
            ASSERT_TRUE(mainWindow.presentedScreen());
            EXPECT_EQ(mainWindow.presentedScreen()->objectName(), QStringLiteral("about"));
        } else {
            EXPECT_EQ(local.dismissals, 0);
            ASSERT_TRUE(host.nav->presentedScreen());
            EXPECT_EQ(host.nav->presentedScreen()->objectName(), QStringLiteral("about"));
        }
    }
}

// Checks by pixel that both bars of the about page take the tint of the root's navigation bar, in
// either idiom. Green is none of the expected colours, so a bar that was never recoloured fails.
TEST_F(Pages, AboutPageBarsTakeTheRootsBarColours)
{
    // The page as the web-document screen brings it: its own navigation bar and toolbar,
    // drawn green before the root colours them.
    QPointer<Screen> page;
    PreferencesServices::shared().webDocument = [&](const QString &) -> Screen * {
        page = new Screen;
        page->resize(320, 480);
        auto *bar = new NavigationBar(page);
        bar->setGeometry(0, 0, 320, 44);
        bar->setBarTintColor(QColor(Qt::green));
        auto *tools = new Toolbar(page);
        tools->setGeometry(0, 436, 320, 44);
        tools->setBarTintColor(QColor(Qt::green));
        return page;
    };
    // The colour a bar has without a tint. Having no tint must be passed on as well, so the green
    // has to give way to this grey.
    const QColor plain(247, 247, 247);
    const std::optional<QColor> tints[] = {QColor(200, 30, 40), QColor(20, 40, 120), std::nullopt};
    for (const Idiom::Kind kind : {Idiom::Phone, Idiom::Pad}) {
        for (const std::optional<QColor> &tint : tints) {
            SCOPED_TRACE(QStringLiteral("idiom %1, tint %2")
                             .arg(int(kind))
                             .arg(tint ? tint->name() : QStringLiteral("none"))
                             .toStdString());
            Idiom::setCurrent(kind);
            SpyPreferencesDelegate local;
            Screen mainWindow;
            mainWindow.resize(600, 800);
            mainWindow.show();
            local.parent = &mainWindow;
            auto *root = new PreferencesViewController;
            root->setDelegate(&local);
            Host host(root, true);
            // Set before the About row is tapped, as the colours are taken over when the page is
            // opened.
            host.nav->navigationBar()->setBarTintColor(tint);
            root->selectRow(PreferencesViewController::About);
            ASSERT_TRUE(page);
            // Presenting may have resized the page. The sample points count on 320 by 480: y 20
            // lies in the navigation bar, which covers 0 to 43, and y 460 in the toolbar, which
            // covers 436 to 479.
            page->resize(320, 480);
            const QImage image = page->grab().toImage();
            const QColor expected = tint.value_or(plain);
            EXPECT_EQ(image.pixelColor(160, 20), expected) << "navigation bar";
            EXPECT_EQ(image.pixelColor(160, 460), expected) << "toolbar";
        }
    }
}

// ---- The on-screen keyboard ----

// When the keyboard comes up over a page, the row being typed in ends inside the part of the
// table still seen above it; when it goes, the table takes its whole height again.
TEST_F(Pages, TheEditedRowStaysAboveTheKeyboard)
{
    // Without thumbnails the limit row is not in the table, and its field could not be scrolled
    // into view.
    Preferences::shared().setShowThumbnails(true);
    struct Case
    {
        const char *name;
        // Builds the page when its round starts, so no page exists before there is a Host to take
        // it.
        std::function<std::pair<Screen *, QLineEdit *>()> make;
    };
    const Case cases[] = {
        {"thumbnail limit",
         [] {
             auto *page = new FileManagerPreferencesViewController;
             return std::pair<Screen *, QLineEdit *>(page, page->thumbnailLimitField());
         }},
        {"tabulator width",
         [] {
             auto *page = new ViewerPreferencesViewController;
             return std::pair<Screen *, QLineEdit *>(page, page->tabulatorField());
         }},
        {"font size",
         [] {
             auto *page = new ViewerPreferencesViewController;
             return std::pair<Screen *, QLineEdit *>(page, page->textFontSizeField());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto [page, field] = c.make();
        Host host(page, true);
        host.window.activateWindow();
        // A field gets keyboard focus just in an active window, so the focus step below depends on
        // this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
        auto *table = page->findChild<TableView *>();
        auto *keyboard = table->findChild<KeyboardAvoidance *>();
        ASSERT_TRUE(keyboard);
        // A keyboard over the lower five eighths of the window.
        const QRect frame(0, host.window.height() * 3 / 8, host.window.width(), host.window.height() * 5 / 8);
        // Field, viewport and keyboard have different parents, so they are compared in window
        // coordinates.
        const auto inWindow = [&](QWidget *w) {
            return QRect(w->mapTo(&host.window, QPoint(0, 0)), w->size());
        };
        field->setFocus();
        ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
        keyboard->keyboardFrameChanged(frame);
        // QRect::bottom is the last row inside the rectangle, hence the + 1. For a viewport
        // reaching y 799 and a keyboard from 300 the inset is 799 + 1 - 300 = 500.
        EXPECT_EQ(table->bottomInset(), inWindow(table->viewport()).bottom() + 1 - frame.top())
            << "the table may scroll as far as the keyboard covers it";
        const auto seenAboveKeyboard = [&] {
            // The field must lie wholly in the viewport and end before the keyboard's first row,
            // so at 299 at the latest when that row is 300.
            const QRect row = inWindow(field);
            return inWindow(table->viewport()).contains(row) && row.bottom() < frame.top();
        };
        ASSERT_TRUE(waitFor(seenAboveKeyboard)) << inWindow(field).y();
        EXPECT_TRUE(field->hasFocus()) << "the field is still being typed in";

        // An empty rectangle means the keyboard has gone, and the inset must return to zero or
        // blank space would stay below the last row.
        keyboard->keyboardFrameChanged({});
        EXPECT_EQ(table->bottomInset(), 0);
        field->clearFocus();
    }
}
