// The shortcut store against plistlib fixtures, the visibility rounds on a worker, the
// filing of new shortcuts, the side-bar list's editing rules and the split view.
#include "places/EditableShortcutViewController.h"
#include "places/ShortcutStore.h"
#include "places/ShortcutsViewController.h"
#include "places/SideBarControllerDelegate.h"
#include "places/SplitViewController.h"
#include "places/SplitViewControllerDelegate.h"

#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PlistDictionary.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

namespace zembo {
namespace {

// Names come in stored order, so the tests can check places within a section as well as
// membership.
QStringList names(const PlistValue &store, const QString &section)
{
    QStringList out;
    for (const PlistValue &r : ShortcutStore::section(store, section))
        out << r.value(ShortcutStore::kNameKey).toString();
    return out;
}

// Gives the address of the first record with this name, or an empty string if there is none.
QString urlOf(const PlistValue &store, const QString &section, const QString &name)
{
    for (const PlistValue &r : ShortcutStore::section(store, section)) {
        if (r.value(ShortcutStore::kNameKey).toString() == name)
            return r.value(ShortcutStore::kURLKey).toString();
    }
    return {};
}

// Gives each test a scratch home and catches the alerts. With no visibility checker set, the list
// looks at the real folders under that home.
class ShortcutsTest : public testing::Test
{
protected:
    // The presenter that was in use is kept and put back afterwards, since m_alerts dies with the
    // test.
    void SetUp() override { m_previous = AlertPresenter::setShared(&m_alerts); }
    void TearDown() override
    {
        ShortcutsViewController::setVisibilityChecker({});
        AlertPresenter::setShared(m_previous);
    }
    // A stored file written by plistlib from a Python literal.
    void storeWithPlistlib(const QString &literal)
    {
        // The literal becomes part of the Python source, while the path is passed as an argument
        // and needs no quoting. Writing with plistlib checks the reader against an independent
        // encoder.
        const QString path = ShortcutStore::shortcutsFilePath();
        QByteArray err;
        ASSERT_EQ(test::runTool("python3",
                                {"-c",
                                 "import plistlib,sys; plistlib.dump(" + literal +
                                     ", open(sys.argv[1],'wb'), fmt=plistlib.FMT_BINARY)",
                                 path},
                                nullptr, {}, &err),
                  0)
            << err.constData();
    }
    test::ScratchHome m_home;
    ScriptedAlertPresenter m_alerts;
    AlertPresenter *m_previous = nullptr;
};

// Each case stores a file, reads it through the merge and checks the result. The merge must bring
// built-in records up to date without touching what the user added.
TEST_F(ShortcutsTest, MergeWithTheDefaults)
{
    if (!test::requireTool("python3"))
        return;
    // %1 is the name and %2 the address; the icon plays no part in these cases.
    const QString rec = "{'ShortcutNameKey': '%1', 'ShortcutURLKey': '%2', 'ShortcutIconNameKey': 'x.png'}";
    struct Case
    {
        const char *name;
        QString stored;
        std::function<void(const PlistValue &)> check;
    };
    // With a slash at the end, the form in which the built-in home shortcut gives its address.
    const QString home = QUrl::fromLocalFile(m_home.path()).toString() + "/";
    const QList<Case> cases = {
        {"built-in address reset",
         "{'SHORTCUT_SECTIONS': ['SHORTCUT_SECTION_PLACES'], 'SHORTCUT_SECTIONS_DATA': "
         "{'SHORTCUT_SECTION_PLACES': [" +
             rec.arg("SHORTCUT_HOME", "file:///elsewhere/") + "]}}",
         [&](const PlistValue &s) { EXPECT_EQ(urlOf(s, ShortcutStore::kPlaces, "SHORTCUT_HOME"), home); }},
        {"unknown built-in removed, user record kept in place",
         "{'SHORTCUT_SECTIONS': ['SHORTCUT_SECTION_PLACES'], 'SHORTCUT_SECTIONS_DATA': "
         "{'SHORTCUT_SECTION_PLACES': [" +
             rec.arg("Mine", "file:///srv/") + ", " + rec.arg("SHORTCUT_GONE", "file:///") + "]}}",
         [](const PlistValue &s) {
             // The file holds one user record and one unknown built-in. The nine default places
             // are added behind the user's and the unknown one goes: 1 + 9 = 10.
             const QStringList places = names(s, ShortcutStore::kPlaces);
             EXPECT_EQ(places.first(), "Mine");
             EXPECT_FALSE(places.contains("SHORTCUT_GONE"));
             EXPECT_EQ(places.size(), 10);
         }},
        {"missing shared section appended",
         "{'SHORTCUT_SECTIONS': ['SHORTCUT_SECTION_DEVICES'], 'SHORTCUT_SECTIONS_DATA': "
         "{'SHORTCUT_SECTION_DEVICES': "
         "[]}}",
         [](const PlistValue &s) {
             // Two sections are missing from the file, and both are added behind the one it has,
             // in the default order. The stored devices section is empty and gets its five records
             // back, the disk and four drive slots.
             EXPECT_EQ(
                 ShortcutStore::sectionKeys(s),
                 (QStringList{ShortcutStore::kDevices, ShortcutStore::kPlaces, ShortcutStore::kShared}));
             EXPECT_EQ(names(s, ShortcutStore::kShared), (QStringList{"SHORTCUT_DROPBOX", "SHORTCUT_BOX"}));
             EXPECT_EQ(names(s, ShortcutStore::kDevices).size(), 5);
         }},
        {"FTP shortcut in places moves to the front of shared",
         "{'SHORTCUT_SECTIONS': ['SHORTCUT_SECTION_PLACES', 'SHORTCUT_SECTION_SHARED'], "
         "'SHORTCUT_SECTIONS_DATA': "
         "{'SHORTCUT_SECTION_PLACES': [" +
             rec.arg("Server", "ftp://h.example/") + "], 'SHORTCUT_SECTION_SHARED': []}}",
         [](const PlistValue &s) {
             // The moved record goes before the built-in ones, which the merge adds to the empty
             // section.
             EXPECT_EQ(names(s, ShortcutStore::kShared),
                       (QStringList{"Server", "SHORTCUT_DROPBOX", "SHORTCUT_BOX"}));
             EXPECT_FALSE(names(s, ShortcutStore::kPlaces).contains("Server"));
         }},
        {"unknown section and keys kept",
         "{'Extra': 7, 'SHORTCUT_SECTIONS': ['MINE'], 'SHORTCUT_SECTIONS_DATA': {'MINE': [" +
             rec.arg("Odd", "gopher://x/") + "]}}",
         [](const PlistValue &s) {
             // Keys and sections the program does not know must survive, or saving would lose
             // them; the unknown section also keeps its place at the front.
             EXPECT_EQ(s.value("Extra").toInt64(), 7);
             EXPECT_EQ(ShortcutStore::sectionKeys(s).first(), "MINE");
             EXPECT_EQ(names(s, "MINE"), QStringList{"Odd"});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the file of the case before, so no case depends on another.
        storeWithPlistlib(c.stored);
        const PlistValue store = ShortcutStore::readShortcuts();
        c.check(store);
        // Written and read again, nothing changes.
        ASSERT_TRUE(ShortcutStore::writeShortcuts(store));
        // Merging a merged store must change nothing. Otherwise records could move or double each
        // time the file is read and saved.
        EXPECT_EQ(ShortcutStore::readShortcuts(), store);
    }
    // The merge corrects the file silently, without an alert.
    EXPECT_TRUE(m_alerts.presented().isEmpty());
}

TEST_F(ShortcutsTest, DamagedFileIsKeptAsideAndLinksAreNotFollowed)
{
    const QString path = ShortcutStore::shortcutsFilePath();
    {
        // The inner scope closes the file, so its content is on disk before it is read. The bytes
        // start with the mark of a binary property list, so it is the rest that fails to decode.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bplist00 broken");
    }
    EXPECT_EQ(ShortcutStore::readShortcuts(), ShortcutStore::defaultShortcuts());
    ASSERT_EQ(m_alerts.presented().size(), 1);
    // Just the start is compared, because the reason after the colon comes from the decoder.
    EXPECT_TRUE(m_alerts.presented().first().message.startsWith("Shortcuts file " + path + " invalid: "));
    // The damaged file is kept byte for byte under the new name, so nothing of the user's is lost
    // when the defaults are saved.
    QFile aside(path + ".invalid");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "bplist00 broken");

    const QString canary = m_home.path() + "/canary";
    // The temporary object creates an empty file and closes it at the end of the statement.
    QFile(canary).open(QIODevice::WriteOnly);
    // Making the link succeeds only if nothing exists at the path, so this also shows that the
    // damaged file was moved and not copied.
    ASSERT_TRUE(QFile::link(canary, path));
    ASSERT_TRUE(ShortcutStore::writeShortcuts(ShortcutStore::defaultShortcuts()));
    // Writing through the link would have filled the canary. Its size of 0 and the regular file at
    // the path show that the link itself was replaced.
    EXPECT_EQ(QFileInfo(canary).size(), 0);
    EXPECT_TRUE(S_ISREG(test::lstatOf(path).st_mode));
}

TEST_F(ShortcutsTest, AddEntryFilesByAddress)
{
    // An empty section name means the address must be refused.
    const QList<std::pair<QString, QString>> cases = {
        {"file:///srv/", ShortcutStore::kPlaces},
        {"ftp://h.example/", ShortcutStore::kShared},
        {"ftps://h.example/", ShortcutStore::kShared},
        {"http://h.example/dav/", ShortcutStore::kShared},
        {"https://h.example/dav/", ShortcutStore::kShared},
        {"dropbox:///", ShortcutStore::kShared},
        {"box:///", ShortcutStore::kShared},
        {"flashair://card/", ShortcutStore::kShared},
        {"mailto:x", QString()},
        {"::garbage", QString()},
    };
    for (const auto &[url, section] : cases) {
        SCOPED_TRACE(url.toStdString());
        // A fresh store for each address, so a "New" of one case is not taken for that of the
        // next.
        PlistValue store = ShortcutStore::defaultShortcuts();
        const bool filed = ShortcutStore::addEntry(store, ShortcutStore::record("New", url, "i.png"));
        EXPECT_EQ(filed, !section.isEmpty());
        // Looks at both sections: the record must be last in the right one and not last in the
        // other. For a refused address both comparisons are false on each side, so neither may end
        // in "New".
        for (const QString &key : {ShortcutStore::kPlaces, ShortcutStore::kShared})
            EXPECT_EQ(names(store, key).last() == "New", key == section);
    }
    EXPECT_EQ(ShortcutStore::iconForURL(QUrl("https://h/")), "Bookmarks-FileServer.png");
    EXPECT_EQ(ShortcutStore::iconForURL(QUrl("flashair://c/")), "Bookmarks-FlashAir.png");
    EXPECT_EQ(ShortcutStore::iconForURL(QUrl("file:///x/")), "Bookmarks-GenericFolderIcon.png");
}

// Notes the addresses the list reports as selected.
struct Recorder : SideBarControllerDelegate
{
    QList<QUrl> urls;
    void shortcutSelected(const QUrl &url) override { urls << url; }
};

TEST_F(ShortcutsTest, VisibilityFollowsTheFoldersOnAWorker)
{
    const QString books = m_home.path() + "/Books";
    auto *owned = new ShortcutsViewController;
    NavigationController nav(owned);
    ShortcutsViewController &list = *owned;
    nav.resize(320, 700);
    nav.show();
    // The first round starts without a tick; the lists below mean something only once it is done.
    ASSERT_TRUE(test::waitFor([&] { return !list.isCheckingVisibility(); }));
    // Reads the list anew at each call, so it can be used as a waiting condition.
    const auto placesShown = [&] { return names(list.availableShortcuts(), ShortcutStore::kPlaces); };
    EXPECT_FALSE(placesShown().contains("SHORTCUT_BOOKS"));
    EXPECT_TRUE(placesShown().contains("SHORTCUT_HOME"));
    EXPECT_FALSE(names(list.availableShortcuts(), ShortcutStore::kShared).contains("SHORTCUT_DROPBOX"));
    ASSERT_TRUE(QDir().mkpath(books));
    // A new folder is not noticed by itself; a tick starts the round that finds it.
    list.tick();
    ASSERT_TRUE(test::waitFor([&] { return placesShown().contains("SHORTCUT_BOOKS"); }));
    // Editing shows every record; a tick while editing changes nothing.
    list.setEditing(true, false);
    // Dropbox and Box get rows while editing although both are hidden otherwise.
    EXPECT_EQ(list.tableView()->numberOfRowsInSection(2), 2);
    QDir(books).removeRecursively();
    list.tick();
    // The tick during editing starts no round. Rows that came or went by themselves would shift
    // under the user's hand.
    EXPECT_FALSE(list.isCheckingVisibility());
    list.setEditing(false, false);
    // The folder is gone by now, but the list still goes by the last finished round until the next
    // tick.
    EXPECT_TRUE(placesShown().contains("SHORTCUT_BOOKS"));
    list.tick();
    ASSERT_TRUE(test::waitFor([&] { return !placesShown().contains("SHORTCUT_BOOKS"); }));

    // Built-in rows are neither deletable nor open a form while editing; a drag into
    // another section stays where it was.
    Recorder recorder;
    list.setSelectedDelegate(&recorder);
    list.setEditing(true, false);
    auto *source = list.tableView()->dataSource();
    // Section 1 is the places and its row 0 the home folder, a built-in record. The deletion is
    // asked for directly at the data source, past the table's own controls.
    source->tableViewCommitEditingStyleForRowAtIndexPath(list.tableView(), EditingStyle::Delete, {1, 0});
    EXPECT_EQ(names(list.shortcuts(), ShortcutStore::kPlaces).first(), "SHORTCUT_HOME");
    list.tableView()->delegate()->tableViewDidSelectRowAtIndexPath(list.tableView(), {1, 0});
    // No form was opened: the list is still the top screen.
    EXPECT_EQ(nav.topScreen(), &list);
    source->tableViewMoveRowAtIndexPathToIndexPath(list.tableView(), {1, 0}, {0, 0});
    EXPECT_EQ(names(list.shortcuts(), ShortcutStore::kPlaces).first(), "SHORTCUT_HOME");
    list.setEditing(false, false);
    list.tableView()->delegate()->tableViewDidSelectRowAtIndexPath(list.tableView(), {1, 0});
    // Exactly one address: the tap made while editing did not select anything, and this one
    // outside editing did.
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls.first().toLocalFile(), m_home.path() + "/");
}

TEST_F(ShortcutsTest, ABlockedCheckNeverHoldsTheMainThread)
{
    // The first check is stuck until the test lets it go (or the guard runs out, which fails
    // the test).
    test::CountWait release;
    // The checker runs on a worker thread, so what it shares with the test is atomic.
    std::atomic<bool> guardRanOut{false};
    std::atomic<int> rounds{0};
    ShortcutsViewController::setVisibilityChecker([&](const QUrl &) {
        // fetch_add gives the count before adding, so just the first call sees 0 and blocks.
        // waitUntil gives false when its time runs out, and guardRanOut records that.
        if (rounds.fetch_add(1) == 0)
            guardRanOut = !release.waitUntil(1);
        return true;
    });
    // Declared after the variables the checker refers to, so these outlive it.
    ShortcutsViewController list;
    // The first round is stuck; ticks start no second one, and the event loop stays free:
    // events posted now are handled while the check still hangs.
    list.tick();
    list.tick();
    // Twenty timers with no delay, each of which must fire. A main thread waiting for the check
    // would fire none of them.
    for (int i = 0; i < 20; ++i) {
        bool fired = false;
        QTimer::singleShot(0, [&] { fired = true; });
        ASSERT_TRUE(test::waitFor([&] { return fired; }));
    }
    EXPECT_FALSE(guardRanOut);
    EXPECT_TRUE(list.isCheckingVisibility());
    // Counts calls of the checker, one for each address looked at. With the first one stuck it
    // stays at 1; a second round started by a tick would have raised it.
    EXPECT_EQ(rounds.load(), 1);
    release.add();
    // The round must be over before the test returns, because the checker uses the test's local
    // variables.
    ASSERT_TRUE(test::waitFor([&] { return !list.isCheckingVisibility(); }));
    EXPECT_FALSE(guardRanOut);
}

TEST_F(ShortcutsTest, FormRefusesTitlesThatWouldMakeABuiltInShortcut)
{
    struct Case
    {
        QString title;
        QString alert; // empty: filed
    };
    const QList<Case> cases = {
        {"SHORTCUT_HOME", "Shortcut names must not begin with SHORTCUT_."},
        {"", "Bookmark name and address must not be empty."},
        {"Server", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        EditableShortcutViewController form(ShortcutStore::record("", "ftp://h.example/", "i.png"), true);
        QList<PlistValue> filed;
        // Stands in for the store, so the test sees exactly what the form would file.
        form.setAddEntry([&](const PlistValue &record) { filed << record; });
        form.setShortcutTitle(c.title);
        // The presenter collects alerts over all the cases, so each case compares with the count
        // before it.
        const qsizetype alerts = m_alerts.presented().size();
        form.createAction();
        if (c.alert.isEmpty()) {
            ASSERT_EQ(filed.size(), 1);
            EXPECT_EQ(filed.first().value(ShortcutStore::kNameKey).toString(), c.title);
            EXPECT_EQ(m_alerts.presented().size(), alerts);
        } else {
            // A refusal must do both: file nothing and say why, in exactly one alert.
            EXPECT_TRUE(filed.isEmpty());
            ASSERT_EQ(m_alerts.presented().size(), alerts + 1);
            EXPECT_EQ(m_alerts.presented().last().message, c.alert);
        }
    }
}

// Writes down the delegate calls in order, and keeps the bar button handed over when the side bar
// is hidden so the test can press it.
struct SplitRecorder : SplitViewControllerDelegate
{
    QStringList calls;
    BarItem *item = nullptr;
    void splitViewControllerWillHideViewControllerWithBarButtonItemForPopoverController(BarItem *i) override
    {
        calls << "hide";
        item = i;
    }
    void splitViewControllerWillShowViewControllerInvalidatingBarButtonItem(BarItem *) override
    {
        calls << "show";
    }
    void splitViewControllerPopoverControllerWillPresentViewController(Screen *) override
    {
        calls << "present";
    }
};

TEST_F(ShortcutsTest, SplitViewHidesTheSideBarInATallWindow)
{
    auto *side = new Screen;
    auto *main = new QWidget;
    SplitViewController split(side, main);
    SplitRecorder recorder;
    split.setDelegate(&recorder);
    // Wider than high, so the side bar stands beside the main view; 700 by 1024 below is the tall
    // case.
    split.resize(1024, 700);
    split.show();
    ASSERT_TRUE(test::waitFor([&] { return side->isVisible(); }));
    EXPECT_EQ(side->width(), SplitViewController::kSideBarWidth);
    // The main view starts at the side bar's right edge or beyond, so the two don't overlap.
    EXPECT_GT(main->x(), side->width() - 1);
    split.resize(700, 1024);
    ASSERT_TRUE(test::waitFor([&] { return !side->isVisible(); }));
    // A single call also means that the first, wide layout reported nothing.
    EXPECT_EQ(recorder.calls, QStringList{"hide"});
    ASSERT_TRUE(recorder.item);
    EXPECT_EQ(recorder.item->title(), "Sidebar");
    // The main view takes the whole width once the side bar is gone.
    EXPECT_EQ(main->width(), 700);
    // Pressing the button brings the side bar back as a popover, and the delegate hears of it.
    recorder.item->trigger();
    EXPECT_TRUE(side->isVisible());
    EXPECT_EQ(recorder.calls, (QStringList{"hide", "present"}));
    split.resize(1024, 700);
    // Waits for the third call and not for the side bar to be visible, which it already is as a
    // popover.
    ASSERT_TRUE(test::waitFor([&] { return recorder.calls.size() == 3; }));
    EXPECT_EQ(recorder.calls.last(), "show");
    EXPECT_TRUE(side->isVisible());
}

// A store whose shared section starts with two user shortcuts, the first hidden by the
// checker, the second shown; the home folder is shown, nothing else.
class ShortcutsListTest : public ShortcutsTest
{
protected:
    void SetUp() override
    {
        // Goes first, since it puts the alert presenter in place before the list is made.
        ShortcutsTest::SetUp();
        const QString home = QUrl::fromLocalFile(m_home.path()).toString() + "/";
        // Set before the list is made, so its first round already uses it. The home address is
        // captured by value because the checker lives on after SetUp.
        ShortcutsViewController::setVisibilityChecker([home](const QUrl &url) {
            const QString s = url.toString();
            return s == home || s == QLatin1String("ftp://shown.example/");
        });
        PlistValue store = ShortcutStore::defaultShortcuts();
        PlistArray shared = ShortcutStore::section(store, ShortcutStore::kShared);
        // Each prepend goes to the front, so the section reads Hidden, Shown, Dropbox, Box: a
        // hidden record comes before the shown one, and row numbers differ from record numbers.
        shared.prepend(ShortcutStore::record("Shown", "ftp://shown.example/", "Bookmarks-FileServer.png"));
        shared.prepend(ShortcutStore::record("Hidden", "ftp://hidden.example/", "Bookmarks-FileServer.png"));
        store.dictionary()[ShortcutStore::kSectionsData].dictionary().insert(ShortcutStore::kShared,
                                                                             PlistValue(shared));
        ASSERT_TRUE(ShortcutStore::writeShortcuts(store));
        list = new ShortcutsViewController;
        nav = std::make_unique<NavigationController>(list);
        nav->resize(320, 900);
        nav->show();
        // The tests start from a finished round, with the hidden records already out of the table.
        ASSERT_TRUE(test::waitFor([&] { return !list->isCheckingVisibility(); }));
    }
    void TearDown() override
    {
        // The screens go before the base class takes back the checker and the presenter they use.
        nav.reset();
        ShortcutsTest::TearDown();
    }
    // Counts the pictures of removed rows that are still sliding or fading out.
    int leavingRows() const
    {
        return int(list->tableView()->viewport()->findChildren<QLabel *>("leavingRow").size());
    }

    ShortcutsViewController *list = nullptr;
    std::unique_ptr<NavigationController> nav;
};

TEST_F(ShortcutsListTest, EditingSlidesTheHiddenRowsInAndOut)
{
    TableView *table = list->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(1), 1); // home only
    ASSERT_EQ(table->numberOfRowsInSection(2), 1); // "Shown"
    list->setEditing(true, true);
    // The disk; the drive slots without a drive get no rows.
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
    // All nine default places, eight of them hidden until now.
    EXPECT_EQ(table->numberOfRowsInSection(1), 9);
    // Hidden, Shown, Dropbox and Box.
    EXPECT_EQ(table->numberOfRowsInSection(2), 4);
    // A row that was hidden comes in from the right; one that was shown stays in place.
    TableViewCell *hidden = table->cellForRowAtIndexPath({2, 0});
    TableViewCell *shown = table->cellForRowAtIndexPath({2, 1});
    ASSERT_TRUE(hidden && shown);
    // Read straight after setEditing, before the event loop runs, so the rows are still at the
    // start of their slide.
    EXPECT_GT(table->runningRowAnimations(), 0);
    EXPECT_GT(hidden->x(), 0);
    EXPECT_EQ(shown->x(), 0);
    ASSERT_TRUE(test::waitFor([&] { return table->runningRowAnimations() == 0; }));
    EXPECT_EQ(hidden->x(), 0);

    // Leaving: the hidden rows slide out to the right as pictures while the table already
    // shows the visible store.
    list->setEditing(false, true);
    // The data source answers with the visible rows at once, without waiting for the animation.
    EXPECT_EQ(table->numberOfRowsInSection(1), 1);
    EXPECT_EQ(table->numberOfRowsInSection(2), 1);
    EXPECT_GT(leavingRows(), 0);
    // Both have to end: the pictures of the leaving rows and the movement of the rows that stay.
    ASSERT_TRUE(test::waitFor([&] { return leavingRows() == 0 && table->runningRowAnimations() == 0; }));
}

// While editing, a drive slot has a row only while its drive is there: one "Flash Drive" row
// per mounted drive, not four alike. Rows still move and delete the records they show.
TEST_F(ShortcutsListTest, EditingShowsOneRowPerDriveThere)
{
    const QString home = QUrl::fromLocalFile(m_home.path()).toString() + "/";
    // The slash at the end matters, because the checker compares whole addresses as text.
    const QString drive3 = QUrl::fromLocalFile(StandardFolders::mountPointPath(3) + "/").toString();
    ShortcutsViewController::setVisibilityChecker([home, drive3](const QUrl &url) {
        const QString s = url.toString();
        return s == home || s == drive3 || s == QLatin1String("ftp://shown.example/");
    });
    // The round in SetUp went by the old checker, so a new one is needed for drive 3 to show up.
    list->updateShortcuts();
    ASSERT_TRUE(test::waitFor([&] { return !list->isCheckingVisibility(); }));
    TableView *table = list->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 1) << "the drive of slot 3";
    // An empty title stands for a missing cell, so a wrong row count shows as a failed comparison
    // and not as a crash.
    const auto title = [&](IndexPath p) {
        TableViewCell *cell = table->cellForRowAtIndexPath(p);
        return cell ? cell->textLabel()->text() : QString();
    };
    EXPECT_EQ(title({0, 0}), "Flash Drive");

    list->setEditing(true, false);
    // The disk and the drive of slot 3; slots 1, 2 and 4 have no drive and no row.
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(title({0, 0}), "Disk");
    EXPECT_EQ(title({0, 1}), "Flash Drive");
    // Moving the drive above the disk moves its record there; the empty slots keep their places.
    table->dataSource()->tableViewMoveRowAtIndexPathToIndexPath(table, {0, 1}, {0, 0});
    // The records were Disk, 1, 2, 3, 4, of which rows 0 and 1 show numbers 0 and 3. Those two
    // change places, giving 3, 1, 2, Disk, 4; using the row numbers on the records would have
    // moved the empty slot 1 instead.
    EXPECT_EQ(names(list->shortcuts(), ShortcutStore::kDevices),
              (QStringList{"SHORTCUT_FLASH_DRIVE_3", "SHORTCUT_FLASH_DRIVE_1", "SHORTCUT_FLASH_DRIVE_2",
                           "SHORTCUT_LOCAL_DISK", "SHORTCUT_FLASH_DRIVE_4"}));
    EXPECT_EQ(title({0, 0}), "Flash Drive");
    EXPECT_EQ(title({0, 1}), "Disk");

    // Leaving editing takes out the disk's row only (hidden here); the drive row stays.
    list->setEditing(false, false);
    // The checker refuses the disk's address, so its row is one of those shown just while editing.
    ASSERT_EQ(table->numberOfRowsInSection(0), 1);
    EXPECT_EQ(title({0, 0}), "Flash Drive");
}

// A swipe outside editing acts on the rows shown: the hidden shortcut before the swiped
// one used to be deleted in its place.
TEST_F(ShortcutsListTest, SwipeDeleteOutsideEditingRemovesTheShownShortcut)
{
    TableView *table = list->tableView();
    ASSERT_FALSE(list->isEditing());
    // Row 0 of the section shows "Shown", which is record 1 because "Hidden" comes before it. The
    // row has to be translated into the record before deleting.
    table->dataSource()->tableViewCommitEditingStyleForRowAtIndexPath(table, EditingStyle::Delete, {2, 0});
    EXPECT_EQ(names(list->shortcuts(), ShortcutStore::kShared),
              (QStringList{"Hidden", "SHORTCUT_DROPBOX", "SHORTCUT_BOX"}));
    // The three records left are all hidden, so the section has no rows although its records are
    // still stored.
    EXPECT_EQ(table->numberOfRowsInSection(2), 0);
    EXPECT_EQ(leavingRows(), 1); // the row fades out
    ASSERT_TRUE(test::waitFor([&] { return leavingRows() == 0; }));
}

TEST_F(ShortcutsListTest, HeadersAndRowsHaveTheSideBarLook)
{
    TableView *table = list->tableView();
    EXPECT_FALSE(table->bounces());
    EXPECT_EQ(table->rectForHeaderInSection(0).height(), 40);
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).height(), 40);
    QLabel *header = table->headerLabelForSection(0);
    ASSERT_TRUE(header);
    // A style is applied to a widget only when it is polished, so this comes before the font and
    // the colours are read.
    header->ensurePolished();
    EXPECT_EQ(header->text(), "Devices");
    EXPECT_TRUE(header->font().bold());
    EXPECT_EQ(header->font().pixelSize(), 16);
    EXPECT_EQ(header->contentsMargins().left(), 10);
    EXPECT_EQ(header->contentsMargins().top(), 3);
    EXPECT_EQ(header->palette().color(QPalette::WindowText), QColor(85, 85, 85));
    TableViewCell *cell = table->cellForRowAtIndexPath({1, 0}); // home
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "BookmarkCell");
    EXPECT_EQ(cell->cellStyle(), TableViewCell::StyleValue1);
    EXPECT_EQ(cell->indentationLevel(), 2);
    EXPECT_EQ(cell->textLabel()->font().pixelSize(), 16);
    // The text starts after a margin of 10 and two steps of indentation.
    EXPECT_EQ(cell->textLabel()->x(), 10 + 2 * TableViewCell::kIndentationWidth);
    // Header and rows lie on the side bar's grey, separators in the same grey.
    const QImage picture = table->viewport()->grab().toImage();
    // The picture is taken of the viewport, while the rectangles are in content coordinates. The
    // two agree because the table is not scrolled.
    const QColor grey(241, 241, 241);
    const QRect headerRect = table->rectForHeaderInSection(0).toRect();
    // Five pixels from the right edge and just under the top, clear of the header's text on the
    // left.
    EXPECT_EQ(picture.pixelColor(table->viewport()->width() - 5, headerRect.top() + 2), grey);
    const QRect rowRect = table->rectForRowAtIndexPath({1, 0}).toRect();
    // The bottom of a QRect is its last row of pixels, still inside the cell, which is where the
    // separator is looked for.
    EXPECT_EQ(picture.pixelColor(table->viewport()->width() - 5, rowRect.bottom()), grey);
}

} // namespace
} // namespace zembo
