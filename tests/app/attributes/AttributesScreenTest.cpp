// The attributes screen and the new item creator on real files, offscreen, with scripted
// alerts; shown values against stat, md5sum and find.
#include "app/attributes/AttributesScreens.h"
#include "app/attributes/AttributesViewController.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/store/StoreServices.h"
#include "core/ui/ChoiceListViewController.h"
#include "core/ui/DateTimePickerViewController.h"
#include "core/ui/TableTextCell.h"
#include "peers/FakeCloudPeer.h"
#include "peers/PureFtpdPeer.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/prefs/ServiceSettings.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WaitFor.h"
#include "remote/DropboxAccount.h"
#include "remote/FileHandlerDropbox.h"
#include "remote/FileHandlerFTP.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using Row = AttributesLayout::Row;

namespace {

// A store delegate that ignores each report except fileCreated(), which it counts. The creation
// test compares the count before and after a case to see whether the store reported a new item.
class RecordingDelegate : public FileHandlerDelegate
{
public:
    int created = 0;
    void updateStatus(const QString &) override {}
    void updateBrowsersInBackground() override {}
    void updateBrowsers() override {}
    void updateThumbnailForFile(const QImage &, const QString &) override {}
    void removeFile(const QUrl &) override {}
    void failedRemoveFile() override {}
    void sortFilesAndUpdateTable() override {}
    void reloadSearchTable() override {}
    void setSearchIconImage(const QImage &) override {}
    void deselectAllAndUpdateBrowser() override {}
    void deselectAll() override {}
    void cutPerformedInURLs(const QList<QUrl> &) override {}
    void updateFileAction(quint32) override {}
    void fileCreated() override { ++created; }
};

// Tells when a store's listing is there.
class ListingDelegate : public RecordingDelegate
{
public:
    // Set by the first sort request and not cleared again, so a delegate object can be waited on
    // for one listing only.
    bool listed = false;
    void sortFilesAndUpdateTable() override { listed = true; }
};

// A remote store whose folder creation answers when the test says so.
class WaitingRemoteStore : public FileHandler
{
public:
    using FileHandler::FileHandler;
    // The URLs the screen asked for, so a test can check both that a request came and which path
    // it named.
    QList<QUrl> made;
    // Only records the request. Returning false without an alert leaves the screen waiting until
    // the test calls fail().
    bool createDirectoryAtURLAttributes(const QUrl &url, const QVariantMap &) override
    {
        made << url;
        return false;
    }
    // Delivers the failure the way a store does, through its own error alert, so the test sees the
    // screen react without calling into it.
    void fail() { presentErrorAlert(QStringLiteral("Unable to create x.")); }
    QList<std::pair<QUrl, QUrl>> renames;
    // Copied inside the rename call because the screen puts the earlier action back later. Reading
    // fileAction() after the test is done would not show what was in force at that moment.
    quint32 actionDuringRename = 0;
    void renameURLToURL(const QUrl &source, const QUrl &target) override
    {
        renames.append({source, target});
        actionDuringRename = fileAction();
    }
};

// Runs the real stat so that expected values do not come from the code under test. The trim drops
// the newline stat prints. A failed run is recorded with EXPECT, since ASSERT cannot be used in a
// function that returns a value.
QString statText(const QString &path, const char *format)
{
    QByteArray out;
    EXPECT_EQ(test::runTool(QStringLiteral("stat"), {QStringLiteral("-c"), QString::fromLatin1(format), path},
                            &out),
              0);
    return QString::fromUtf8(out).trimmed();
}

// Gives each test a scratch home, a temporary folder, a local store on that folder and a host
// window to present screens on. Members are destroyed in reverse order, so the host and the store
// go before the delegate, alerts and pasteboard declared above them.
class AttributesScreen : public ::testing::Test
{
protected:
    test::ScratchHome home;
    QTemporaryDir dir;
    MemoryPasteboard pasteboard;
    ScriptedAlertPresenter alerts;
    RecordingDelegate reports;
    std::unique_ptr<FileHandlerLocal> store;
    Screen host;

    void SetUp() override
    {
        // The general pasteboard is a process-wide pointer to a member of this fixture, which is
        // why TearDown must reset it before the fixture is destroyed.
        Pasteboard::setGeneral(&pasteboard);
        store = std::make_unique<FileHandlerLocal>(QUrl::fromLocalFile(dir.path() + "/"));
        store->setDelegate(&reports);
        host.resize(600, 800);
        host.show();
    }
    void TearDown() override
    {
        // Tests may end with their screen still up, also when an ASSERT returns early, so the
        // dismissal happens here if it is still needed.
        if (host.presentedScreen())
            host.dismissScreen(false);
        // What the dismissed screen left posted (its deletion among it) runs while the
        // pasteboard is still there.
        EXPECT_TRUE(test::queuedEventsHandled());
        // Must stay after the queued events have run and before the member pasteboard is
        // destroyed, or the global pointer would dangle.
        Pasteboard::setGeneral(nullptr);
    }
    QString path(const QString &name) const { return dir.path() + "/" + name; }
    void write(const QString &name, const QByteArray &data)
    {
        // Makes the parent folders too, so a test can write "tree/s/b" without creating "tree/s"
        // first.
        QDir().mkpath(QFileInfo(path(name)).path());
        QFile f(path(name));
        // ASSERT leaves only this helper, not the test that called it. The failure is still
        // recorded. The data reaches the disk when f is closed by its destructor, before the
        // helper returns.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // Makes the screen and shows it as the browser would (modal in a navigation controller).
    AttributesViewController *open(const QUrl &url, bool create = false)
    {
        // Gives null when the item cannot be shown, and open() hands that on, so callers assert on
        // the result before using it.
        auto screen = AttributesViewController::createWithFileURLFileHandlerCreate(url, store.get(), create);
        if (!screen)
            return nullptr;
        // The navigation controller takes a raw pointer, so the unique pointer has to let go.
        // Otherwise the screen would be deleted when this function returns.
        AttributesViewController *shown = screen.release();
        host.presentScreen(new NavigationController(shown), false);
        // The account lists arrive later than the screen does. Waiting here means the owner and
        // group rows can be used as soon as open() returns.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown->accountsLoaded(); }, test::kGuardMs));
        shown->viewWillAppear(false);
        return shown;
    }
    QString shownText(AttributesViewController *screen, Row row) const
    {
        // Fits only rows whose view is a QLabel. The name and link target rows hold a QLineEdit,
        // for which the cast gives null, so tests fetch those fields themselves.
        return qobject_cast<QLabel *>(screen->cellForRow(row)->view())->text();
    }
    // Alerts pile up over a whole test. A caller that wants only the new ones notes the count
    // beforehand and passes it as from.
    QStringList alertMessages(qsizetype from = 0) const
    {
        QStringList messages;
        for (qsizetype i = from; i < alerts.presented().size(); ++i)
            messages << alerts.presented().at(i).message;
        return messages;
    }
    // Taps a row of the list the screen pushed, as a finger would, and goes back.
    void tapListRowAndGoBack(AttributesViewController *screen, const QString &choice)
    {
        // Fetched before the list is popped, because the same controller is needed afterwards to
        // check that the attributes screen is on top again.
        NavigationController *nav = screen->navigationController();
        auto *list = qobject_cast<ChoiceListViewController *>(nav->topScreen());
        ASSERT_TRUE(list);
        // indexOf gives -1 for a choice that is not in the list. The assertion below stops there
        // instead of clicking at a meaningless place.
        const int row = int(list->choices().indexOf(choice));
        ASSERT_GE(row, 0) << qPrintable(choice);
        TableView *table = list->tableView();
        // Scrolls the row into view first, since a click outside the viewport would not reach it.
        // Owner and group lists can be longer than the window.
        table->setContentOffset(table->rectForRowAtIndexPath({0, row}).top());
        const QRectF r = table->rectForRowAtIndexPath({0, row});
        // Row rectangles are in content coordinates and the click is in viewport coordinates, so
        // the offset really reached is subtracted. If a row's centre is at 2020 and the table
        // stops scrolling at 1700, the click lands at 320.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          QPointF(r.center().x(), r.center().y() - table->contentOffset()).toPoint());
        // Popped without animation, so the check on the next line sees the new top screen at once.
        nav->popScreen(false);
        ASSERT_EQ(nav->topScreen(), screen);
    }
};

} // namespace

TEST_F(AttributesScreen, MissingLocalItemGivesNoScreen)
{
    EXPECT_FALSE(AttributesViewController::createWithFileURLFileHandlerCreate(
        QUrl::fromLocalFile(path("none")), store.get(), false));
}

// Owner, group, mode, date, size and type as stat shows them; the MD5 as md5sum computes it.
TEST_F(AttributesScreen, ShowsWhatStatAndMd5sumSay)
{
    write("f.txt", QByteArray(100000, 'z'));
    // Set explicitly because the mode of a newly written file depends on the umask of the process
    // running the tests.
    ASSERT_EQ(::chmod(QFile::encodeName(path("f.txt")).constData(), 0640), 0);
    AttributesViewController *screen = open(QUrl::fromLocalFile(path("f.txt")));
    ASSERT_TRUE(screen);
    // The screen holds three separate sets. For 0640 they are 6, 4 and 0, and they are joined here
    // so that one octal number can be compared with stat's.
    const mode_t mode = AttributesLayout::modeFromPermissions(
        screen->userPermissions(), screen->groupPermissions(), screen->worldPermissions());
    // The order of the five values matches the format given to stat below. The mode is printed in
    // octal without a leading zero, as %a prints it.
    EXPECT_EQ(QStringLiteral("%1 %2 %3 %4 %5")
                  .arg(screen->owner(), screen->group(), QString::number(mode, 8),
                       QString::number(screen->date().toSecsSinceEpoch()),
                       QString::number(screen->fileSize())),
              statText(path("f.txt"), "%U %G %a %Y %s"));
    EXPECT_EQ(screen->localizedFileType(), QStringLiteral("Regular File"));
    // The user digit of 0640 is 6, which is Read (4) plus Write (2).
    EXPECT_EQ(shownText(screen, Row::UserPermissions), QStringLiteral("Read, Write"));

    // Presenting the screen already started the sum, which may be done by now.
    const auto summedUp = [&] { return shownText(screen, Row::MD5) != QStringLiteral("Calculating..."); };
    screen->viewDidAppear(false);
    // The sum arrives asynchronously, so the test waits for the placeholder text to be replaced
    // before it compares anything.
    ASSERT_TRUE(QTest::qWaitFor(summedUp, test::kGuardMs));
    QByteArray out;
    ASSERT_EQ(test::runTool(QStringLiteral("md5sum"), {path("f.txt")}, &out), 0);
    // md5sum prints 32 hex digits followed by the file name, hence left(32). The row's text also
    // holds zero-width spaces (U+200B), which let the long sum wrap and must be taken out before
    // comparing.
    EXPECT_EQ(shownText(screen, Row::MD5).remove(QChar(0x200B)), QString::fromLatin1(out.left(32)))
        << "shown whole, with break opportunities only";
    screen->selectRow(Row::MD5);
    // No character is removed this time: the copied text must be the bare sum, or pasting it into
    // a comparison would fail on characters nobody can see.
    EXPECT_EQ(pasteboard.text(), QString::fromLatin1(out.left(32)));
}

// A folder's size and count match find's; leaving stops the walk and returning starts
// again from zero.
TEST_F(AttributesScreen, FolderTotalsMatchFindAndRestartFromZero)
{
    // Five bytes here and 4000 one level down make the expected total of 4005, which also proves
    // that the walk enters subfolders.
    write("tree/a", "12345");
    write("tree/s/b", QByteArray(4000, 'b'));
    // The link and the FIFO must not count. Following the link would add "a" a second time and
    // give 3 files and 4010 bytes.
    ASSERT_EQ(::symlink("../a", QFile::encodeName(path("tree/s/link")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("tree/s/fifo")).constData(), 0644), 0);
    AttributesViewController *screen = open(QUrl::fromLocalFile(path("tree")));
    ASSERT_TRUE(screen);
    screen->viewDidAppear(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->fileCount() == 2; }, test::kGuardMs));
    EXPECT_EQ(screen->fileSize(), 4005u);
    EXPECT_EQ(shownText(screen, Row::Files), QStringLiteral("2"));
    // The appearance methods are called by hand to play leaving and returning without taking the
    // screen down.
    screen->viewWillDisappear(false);
    screen->viewWillAppear(false);
    screen->viewDidAppear(false);
    // Read before the event loop runs again. Totals kept from the first walk would show 2 here and
    // grow to 4 files and 8010 bytes.
    EXPECT_EQ(screen->fileCount(), 0u) << "a new appearance walks from zero";
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->fileCount() == 2; }, test::kGuardMs));
    EXPECT_EQ(screen->fileSize(), 4005u);
}

// Done renames, never onto an existing name, and applies the mode; unsafe names are refused.
TEST_F(AttributesScreen, DoneRenamesWithoutReplacingAndAppliesMode)
{
    // The two files differ in content, so reading "b" afterwards shows whether the rename replaced
    // it.
    write("a", "A");
    write("b", "B");
    AttributesViewController *screen = open(QUrl::fromLocalFile(path("a")));
    ASSERT_TRUE(screen);
    screen->setFileName(QStringLiteral("b"));
    screen->doneAction();
    EXPECT_EQ(alertMessages(), QStringList{QStringLiteral("File could not be renamed.")});
    // cat succeeds only if "a" is still there and readable under its old name.
    EXPECT_EQ(test::runTool(QStringLiteral("cat"), {path("a")}), 0);
    QFile b(path("b"));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QByteArray("B"));

    // The first two name the folder itself and its parent, and the third would lead into another
    // folder. None is a plain name for a file beside "a".
    for (const char *unsafe : {".", "..", "x/y"}) {
        // Each try uses a fresh screen, so a refused name from one round cannot influence the
        // next.
        AttributesViewController *again = open(QUrl::fromLocalFile(path("a")));
        ASSERT_TRUE(again);
        again->setFileName(QString::fromLatin1(unsafe));
        again->doneAction();
        EXPECT_TRUE(QFile::exists(path("a"))) << unsafe;
    }

    AttributesViewController *last = open(QUrl::fromLocalFile(path("a")));
    QUrl changed;
    AttributesViewControllerDelegate d;
    d.attributesChanged = [&](const QUrl &url) { changed = url; };
    last->setDelegate(d);
    // A space and non-ASCII letters check that the name survives the conversion to a file system
    // path.
    last->setFileName(QStringLiteral("c ünï"));
    last->setPermissions(7, 5, 0);
    last->doneAction();
    // The callback is given the URL the item had when the screen opened, although the file is
    // called "c ünï" by now. A receiver can use it to find the entry it was showing.
    EXPECT_EQ(changed, QUrl::fromLocalFile(path("a")));
    // Reading the mode under the new name proves both changes at once. The sets 7, 5 and 0 make
    // 0750.
    EXPECT_EQ(statText(path("c ünï"), "%a"), QStringLiteral("750"));
}

// The name and the link target show their controls and direction marks written out; left as
// shown they stand for the name and target themselves (Done keeps them), while a typed name
// still renames.
TEST_F(AttributesScreen, NamesShowTheirControlsWrittenOutAndStayUnlessRetyped)
{
    // U+202E reverses the direction of the text after it, so drawn as it is, the name would appear
    // to end in something other than ".txt".
    const QString name = QStringLiteral("invoice-\u202Eexe.txt");
    // The folder name carries a direction mark as well (U+2067), so the Directory row is put to
    // the same test as the name.
    write("d\u2067ir/" + name, "I");
    const QString file = path("d\u2067ir/" + name);
    AttributesViewController *screen = open(QUrl::fromLocalFile(file));
    ASSERT_TRUE(screen);
    auto *field = qobject_cast<QLineEdit *>(screen->cellForRow(Row::Name)->view());
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("invoice-\\u202Eexe.txt"));
    EXPECT_EQ(shownText(screen, Row::Directory), path("d\\u2067ir"));
    // A change that has to be applied, so the test can tell a Done that kept the name from a Done
    // that did nothing.
    screen->setPermissions(6, 0, 0);
    screen->doneAction();
    EXPECT_TRUE(alertMessages().isEmpty()) << alertMessages().join(u'\n').toStdString();
    // Done ran (the mode is applied) and left the name as it was.
    EXPECT_EQ(statText(file, "%a"), QStringLiteral("600"));
    // If the shown text were taken for a typed name, the file would now be called by the
    // written-out form, with a real backslash in it.
    EXPECT_EQ(QDir(path("d\u2067ir")).entryList(QDir::Files), QStringList{name});

    // The target does not exist, which also shows that a dangling link can be opened and renamed.
    ASSERT_EQ(::symlink("t\u202Ex", QFile::encodeName(path("link")).constData()), 0);
    AttributesViewController *link = open(QUrl::fromLocalFile(path("link")));
    ASSERT_TRUE(link);
    auto *target = qobject_cast<QLineEdit *>(link->cellForRow(Row::LinkTarget)->view());
    ASSERT_TRUE(target);
    EXPECT_EQ(target->text(), QStringLiteral("t\\u202Ex"));
    auto *linkName = qobject_cast<QLineEdit *>(link->cellForRow(Row::Name)->view());
    // setText() does not emit editingFinished(), so the signal a user's typing would cause is sent
    // by hand on the next step.
    linkName->setText(QStringLiteral("renamed"));
    emit linkName->editingFinished();
    link->doneAction();
    EXPECT_TRUE(alertMessages().isEmpty()) << alertMessages().join(u'\n').toStdString();
    // symLinkTarget() resolves a relative target against the link's folder, so the expected value
    // is an absolute path even though the link was made with a bare name.
    EXPECT_EQ(QFile::symLinkTarget(path("renamed")), path("t\u202Ex"));
    // The old name must be gone, since a rename that left it behind would have made a second link.
    // isSymLink() is used because exists() follows links and would be false for a dangling one
    // anyway.
    EXPECT_FALSE(QFileInfo(path("link")).isSymLink());
}

// "Apply hierarchically" gives the folder's mode to everything below it on a worker behind
// the overlay; files keep their own execute bits.
TEST_F(AttributesScreen, DoneAppliesModeToTheWholeTree)
{
    // Spreads f0 to f19 over four subfolders, s0 to s3, with five files in each. Together with "t"
    // itself that makes five folders.
    for (int i = 0; i < 20; ++i)
        write(QStringLiteral("t/s%1/f").arg(i % 4) + QString::number(i), "x");
    AttributesViewController *screen = open(QUrl::fromLocalFile(path("t")));
    ASSERT_TRUE(screen);
    // Connected before Done is pressed, because the work runs on a worker and might finish before
    // the test starts to wait.
    QSignalSpy finished(screen, &AttributesViewController::applyFinished);
    screen->setApplyHierarchically(true);
    screen->setPermissions(7, 5, 0);
    screen->doneAction();
    // wait() reacts only to a further signal, so the count is looked at first. Without that, an
    // early finish would run into the timeout.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(test::kGuardMs));
    QByteArray files, folders;
    // The files were written without execute bits, so 0750 reaches them as 0640: 7 becomes 6, 5
    // becomes 4 and 0 stays. With a plain octal number, find matches the mode exactly.
    ASSERT_EQ(test::runTool(QStringLiteral("find"),
                            {path("t"), QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-perm"),
                             QStringLiteral("0640")},
                            &files),
              0);
    ASSERT_EQ(test::runTool(QStringLiteral("find"),
                            {path("t"), QStringLiteral("-type"), QStringLiteral("d"), QStringLiteral("-perm"),
                             QStringLiteral("0750")},
                            &folders),
              0);
    // find prints one path per line, so the newlines count the matches.
    EXPECT_EQ(files.count('\n'), 20);
    EXPECT_EQ(folders.count('\n'), 5);
}

// Creation: folder, file and link by name, with the four alerts and nothing replaced.
TEST_F(AttributesScreen, CreatesItemsAndRefusesWhatItMust)
{
    // Its content is checked after the loop, to show that creating something under a name in use
    // does not truncate or replace the file.
    write("taken", "keep");
    write("target", "t");
    struct Case
    {
        // As the expected results show, 0 makes a file, 1 a folder and 2 a link.
        quint32 type;
        const char *name;
        const char *target;
        const char *alert; // empty: made
        const char *statFormat;
        const char *expected;
    };
    // The link case has no expected stat text, because its target is checked with readlink after
    // the loop. The three dots in the last alert are the name ".." followed by the sentence's full
    // stop.
    const Case cases[] = {
        {1, "folder", "", "", "%a %F", "755 directory"},
        {0, "file", "", "", "%a %F", "755 regular empty file"},
        {2, "link", "target", "", "%N", ""},
        {2, "ünï", "/nonexistent-target", "The link target does not exist.", "", ""},
        {1, "", "", "The name has not been set. Please specify one.", "", ""},
        {1, "taken", "", "File already exists with name taken.", "", ""},
        {0, "a/b", "", "Unable to create a/b.", "", ""},
        {1, "..", "", "Unable to create ...", "", ""},
    };
    for (const Case &c : cases) {
        // Both counters run on through all cases, so each case compares with the values from just
        // before it.
        const qsizetype alertsBefore = alerts.presented().size();
        const int createdBefore = reports.created;
        // In creation mode the URL names the folder that will hold the new item, not an item of
        // its own.
        AttributesViewController *screen = open(QUrl::fromLocalFile(dir.path()), true);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->title(), QStringLiteral("New"));
        screen->setFileTypeIndex(c.type);
        // Run again after the type is chosen, because the rows depend on it: in creation mode a
        // link has two rows in its second section, where a folder has one.
        screen->viewWillAppear(false);
        screen->setFileName(QString::fromUtf8(c.name));
        screen->setLinkTarget(QString::fromUtf8(c.target));
        screen->createAction();
        // An empty alert text marks a case that must succeed. The other cases must show exactly
        // that one alert and report no new item.
        if (*c.alert) {
            EXPECT_EQ(alertMessages(alertsBefore), QStringList{QString::fromUtf8(c.alert)}) << c.name;
            EXPECT_EQ(reports.created, createdBefore) << c.name;
            host.dismissScreen(false);
            continue;
        }
        EXPECT_TRUE(alertMessages(alertsBefore).isEmpty()) << c.name;
        EXPECT_EQ(reports.created, createdBefore + 1) << c.name;
        // Skips the stat comparison where no text is given, which among the successful cases is
        // the link.
        if (*c.expected) {
            EXPECT_EQ(statText(path(QString::fromUtf8(c.name)), c.statFormat),
                      QString::fromLatin1(c.expected));
        }
        // Removes the screen before the next case presents its own. The refused cases do the same
        // before they continue.
        host.dismissScreen(false);
    }
    QByteArray out;
    // The target was typed as the bare name "target" but is stored in full, so the link does not
    // depend on the folder it lies in.
    ASSERT_EQ(test::runTool(QStringLiteral("readlink"), {path("link")}, &out), 0);
    EXPECT_EQ(out.trimmed(), QFile::encodeName(path("target"))) << "the link points at the absolute path";
    QFile taken(path("taken"));
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), QByteArray("keep"));
}

// A remote folder: the screen and its bar buttons are off until the store answers; a
// failure makes them usable again.
TEST_F(AttributesScreen, RemoteCreationWaitsForTheStore)
{
    // The name ends in .invalid, which is reserved and does not resolve. The overridden store
    // methods answer instead, so no server is needed.
    WaitingRemoteStore remote(QUrl(QStringLiteral("ftp://example.invalid/dir/")));
    auto made =
        AttributesViewController::createWithFileURLFileHandlerCreate(remote.directoryURL(), &remote, true);
    // Presented by hand here because open() passes the fixture's local store, and this screen has
    // to talk to the remote one.
    ASSERT_TRUE(made);
    AttributesViewController *screen = made.release();
    host.presentScreen(new NavigationController(screen), false);
    // The two sections of remote creation are name and type. The permission and owner sections are
    // for local items.
    EXPECT_EQ(screen->layoutSections().size(), 2);
    screen->setFileName(QStringLiteral("new"));
    screen->createAction();
    ASSERT_EQ(remote.made.size(), 1);
    // The typed name is joined to the store's folder, so "new" in "/dir/" becomes "/dir/new".
    EXPECT_EQ(remote.made.first().path(), QStringLiteral("/dir/new"));
    // The store has the request but has not answered. Were the screen still enabled, a second tap
    // could ask for the same folder again, and Cancel could close the screen with the answer
    // outstanding.
    EXPECT_FALSE(screen->isEnabled());
    EXPECT_FALSE(screen->doneItem()->isEnabled());
    EXPECT_FALSE(screen->cancelItem()->isEnabled());
    // The only signal of failure is the store's alert. The screen must pick it up and turn itself
    // and both buttons on again.
    remote.fail();
    EXPECT_TRUE(screen->isEnabled());
    EXPECT_TRUE(screen->doneItem()->isEnabled());
    EXPECT_TRUE(screen->cancelItem()->isEnabled());
}

// A remote rename goes through the store as a move; once the screen is gone the store's
// pending action is what it was before, so copied files pasted later are not moved.
TEST_F(AttributesScreen, RemoteRenameRestoresThePendingAction)
{
    WaitingRemoteStore remote(QUrl(QStringLiteral("ftp://example.invalid/dir/")));
    // Stands for files the user copied earlier and has not pasted yet. This is the state the
    // rename must not lose.
    remote.setFileAction(FileHandler::CopyAction);
    // The record is filled in by hand, since the fake store has no listing to take one from.
    fileInfo info;
    info.fileName = QStringLiteral("a.txt");
    info.fileSize = 12;
    const QUrl url(QStringLiteral("ftp://example.invalid/dir/a.txt"));
    auto *screen = new AttributesViewController(url, &remote, info);
    host.presentScreen(new NavigationController(screen), false);
    // An existing remote item has the logical sections 0, 1 and 4, with no permissions or owner.
    EXPECT_EQ(screen->layoutSections().size(), 3);
    screen->setFileName(QStringLiteral("x/y"));
    screen->doneAction();
    EXPECT_TRUE(remote.renames.isEmpty()) << "an unsafe name never reaches the store";
    // The same screen is used again, so this also shows that a refused name leaves Done working.
    screen->setFileName(QStringLiteral("b.txt"));
    screen->doneAction();
    ASSERT_EQ(remote.renames.size(), 1);
    EXPECT_EQ(remote.renames.first().second, QUrl(QStringLiteral("ftp://example.invalid/dir/b.txt")));
    // The rename travels as a move, so while it is being made the store's action must be
    // MoveAction and not the pending copy.
    EXPECT_EQ(remote.actionDuringRename, quint32(FileHandler::MoveAction));
    host.dismissScreen(false);
    // The dismissed screen lets go of the store some time later, so the test waits for that before
    // it looks at the action.
    ASSERT_TRUE(QTest::qWaitFor([&] { return remote.currentController() == nullptr; }, test::kGuardMs));
    EXPECT_EQ(remote.fileAction(), quint32(FileHandler::CopyAction));
}

// A remote record's date comes in UTC (WebDAV, the cloud stores) or in local time: the screen
// shows the local date and time either way.
TEST_F(AttributesScreen, RemoteDateShowsInLocalTime)
{
    // In this notation the sign counts westward, so "JST-9" is nine hours ahead of UTC. The guard
    // covers the whole test.
    const test::ZoneGuard zone("JST-9");
    WaitingRemoteStore remote(QUrl(QStringLiteral("ftp://example.invalid/dir/")));
    // Chosen so that day, month and year all change on conversion: 23:30:15 on 31 December in UTC
    // is 08:30:15 on 1 January here. A missing conversion shows up in both rows.
    const QDateTime utc(QDate(2025, 12, 31), QTime(23, 30, 15), Qt::UTC);
    // Both values are the same instant and differ only in how they express it. The second one also
    // catches a screen that adds the offset twice.
    for (const QDateTime &date : {utc, utc.toLocalTime()}) {
        fileInfo info;
        info.fileName = QStringLiteral("a.txt");
        info.modificationDate = date;
        auto *screen = new AttributesViewController(QUrl(QStringLiteral("ftp://example.invalid/dir/a.txt")),
                                                    &remote, info);
        host.presentScreen(new NavigationController(screen), false);
        screen->viewWillAppear(false);
        // Nine hours east of UTC it is already the next morning.
        EXPECT_EQ(shownText(screen, Row::Date), QLocale().toString(QDate(2026, 1, 1), QLocale::LongFormat))
            << date.timeSpec();
        // Looks for a part of the text because the locale decides about a leading zero and any
        // additions. "08:30:15" and "8:30:15 AM" both match.
        EXPECT_TRUE(shownText(screen, Row::Time).contains(QStringLiteral("8:30:15")))
            << qPrintable(shownText(screen, Row::Time));
        host.dismissScreen(false);
    }
}

// The owner, group and permission lists and the date picker, used as a user would, change the
// item on Done as root: nobody/nogroup, set-user-ID kept after the owner change, the new date.
TEST_F(AttributesScreen, ListsAndPickersChangeOwnerGroupModeAndDate)
{
    // Only root may give a file to another user. Without root the test fails visibly instead of
    // passing with the owner unchecked.
    if (::geteuid() != 0) {
        ADD_FAILURE() << "owner changes need root";
        return;
    }
    write("tool", "#!/bin/sh\n");
    // The starting mode is fixed at 0755 so that the final 4751 can be worked out from the taps
    // below.
    ASSERT_EQ(::chmod(QFile::encodeName(path("tool")).constData(), 0755), 0);
    AttributesViewController *screen = open(QUrl::fromLocalFile(path("tool")));
    ASSERT_TRUE(screen);

    // Selecting the row pushes the list of accounts. The helper taps one and pops back, after
    // which the screen must hold the choice.
    screen->selectRow(Row::Owner);
    tapListRowAndGoBack(screen, QStringLiteral("nobody"));
    screen->selectRow(Row::Group);
    tapListRowAndGoBack(screen, QStringLiteral("nogroup"));
    // User permissions: add Sticky (set-user-ID); world: take Read away.
    screen->selectRow(Row::UserPermissions);
    // Tapping a permission switches it. Sticky is off, so the user set goes from 7 to 7 + 8 = 15.
    // Read is on for the world, so that set goes from 5 to 5 - 4 = 1.
    tapListRowAndGoBack(screen, QStringLiteral("Sticky"));
    screen->selectRow(Row::WorldPermissions);
    tapListRowAndGoBack(screen, QStringLiteral("Read"));
    EXPECT_EQ(shownText(screen, Row::Owner), QStringLiteral("nobody"));
    EXPECT_EQ(shownText(screen, Row::Group), QStringLiteral("nogroup"));

    screen->selectRow(Row::Date);
    auto *picker = qobject_cast<DateTimePickerViewController *>(screen->navigationController()->topScreen());
    ASSERT_TRUE(picker);
    // Kept so the test can show that choosing another day leaves the time of day alone.
    const QDateTime before = screen->date();
    picker->datePickerView()->setDate(QDate(2001, 2, 3));
    // The date is read from the screen only after the picker is gone, as it would be when a user
    // goes back.
    screen->navigationController()->popScreen(false);
    EXPECT_EQ(screen->date().date(), QDate(2001, 2, 3));
    EXPECT_EQ(screen->date().time().hour(), before.time().hour());

    screen->doneAction();
    EXPECT_EQ(alertMessages(), QStringList{});
    // On Linux a change of owner clears the set-user-ID bit of an executable. The mode therefore
    // has to be applied after the owner, or 751 would be left instead of 4751.
    EXPECT_EQ(statText(path("tool"), "%U %G %a"), QStringLiteral("nobody nogroup 4751"));
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(statText(path("tool"), "%Y").toLongLong()).date(),
              QDate(2001, 2, 3));
}

// The field that takes the keyboard scrolls its row to the top of a short screen.
TEST_F(AttributesScreen, FocusedFieldRowScrollsToTheTop)
{
    // A link is used because it has two text fields, the name near the top and the target in a
    // later section.
    ASSERT_EQ(::symlink("target", QFile::encodeName(path("link")).constData()), 0);
    // Less tall than the fixture's 800, so that the rows do not fit and the table has a distance
    // to scroll.
    host.resize(600, 420);
    AttributesViewController *screen = open(QUrl::fromLocalFile(path("link")));
    ASSERT_TRUE(screen);
    // Qt gives a widget keyboard focus only while its window is active, so setFocus() below would
    // have no effect before this.
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    TableView *table = screen->tableView();
    int section = 0;
    int row = 0;
    // Asks the layout where the row is, so the test does not break when rows are added above it.
    ASSERT_TRUE(AttributesLayout::positionOf(screen->layoutSections(), Row::LinkTarget, &section, &row));
    const qreal linkTop = table->rectForRowAtIndexPath({section, row}).top();
    // A row already at 0 would make the scroll check pass without any scrolling.
    ASSERT_GT(linkTop, 0);
    QLineEdit *link = qobject_cast<QLineEdit *>(screen->cellForRow(Row::LinkTarget)->view());
    ASSERT_TRUE(link);
    link->setFocus(Qt::MouseFocusReason);
    // At the top, or as far as the table scrolls.
    const qreal expected = qMin(linkTop, table->contentHeight() - table->viewport()->height());
    // The table cannot scroll past its end. With a row at 500, a content height of 700 and a
    // viewport of 380, the furthest offset is 320. A result of 0 or less would mean that nothing
    // needs scrolling.
    ASSERT_GT(expected, 0);
    // Waits because the scroll need not be finished when setFocus() returns, and allows less than
    // a pixel of difference for rounding.
    EXPECT_TRUE(QTest::qWaitFor([&] { return qAbs(table->contentOffset() - expected) < 1; }, test::kGuardMs))
        << table->contentOffset() << " " << expected;
    // Scrolled back to the start, the name field taken: its row goes to the top.
    table->setContentOffset(0);
    ASSERT_TRUE(AttributesLayout::positionOf(screen->layoutSections(), Row::Name, &section, &row));
    // The name row lies below a header, so its top is above zero and the offset must move to reach
    // it.
    const qreal nameTop = table->rectForRowAtIndexPath({section, row}).top();
    ASSERT_GT(nameTop, 0) << "the first section has a header";
    qobject_cast<QLineEdit *>(screen->cellForRow(Row::Name)->view())->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(QTest::qWaitFor([&] { return qAbs(table->contentOffset() - nameTop) < 1; }, test::kGuardMs))
        << table->contentOffset() << " " << nameTop;
}

// The Directory row closes the screen and shows the item's folder.
TEST_F(AttributesScreen, DirectoryRowShowsTheFolder)
{
    write("sub/f", "x");
    AttributesViewController *screen = open(QUrl::fromLocalFile(path("sub/f")));
    ASSERT_TRUE(screen);
    QUrl shown;
    AttributesViewControllerDelegate d;
    // Only this callback is filled in. The flag for animation is ignored, as the test cares just
    // about the folder.
    d.goToDirectoryURLAnimated = [&](const QUrl &folder, bool) { shown = folder; };
    screen->setDelegate(d);
    screen->selectRow(Row::Directory);
    // For a local item the folder's URL comes without a trailing slash. QUrl compares it as
    // written, so "sub/" would not be equal.
    EXPECT_EQ(shown, QUrl::fromLocalFile(path("sub")));
    // The screen closes a little after the row is chosen, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !host.presentedScreen(); }, test::kGuardMs));
}

// "Add to Camera Roll": a picture goes to the pictures folder and a video to the videos folder
// (files made by ffmpeg), byte for byte, with the success notice; a video that is not a
// readable regular file is refused.
TEST_F(AttributesScreen, CameraRollTakesPicturesAndVideosToTheirFolders)
{
    if (!test::requireTool("ffmpeg"))
        return;
    // The list ends with "-i", so whatever is appended first is taken as the input. The lavfi
    // sources generate the media and no sample files are needed.
    const QStringList quiet{"-v", "error", "-y", "-f", "lavfi", "-i"};
    ASSERT_EQ(test::runTool("ffmpeg",
                            quiet + QStringList{"color=c=red:s=32x32", "-frames:v", "1", path("shot.png")}),
              0);
    ASSERT_EQ(test::runTool("ffmpeg", quiet + QStringList{"testsrc=s=64x48:d=1", "-pix_fmt", "yuv420p",
                                                          path("clip.mp4")}),
              0);
    // Its name says video, so the row is offered, but it is not a regular file. Opening a FIFO for
    // reading blocks while nobody writes, so a copy that did not check first could hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.mp4")).constData(), 0644), 0);

    const struct
    {
        // The folder is null for the case that must be refused, and the comparison of bytes is
        // then left out.
        const char *name;
        const char *folder;
        const char *message;
    } cases[] = {
        {"shot.png", "Pictures", "The image got successfully added to the camera roll."},
        {"clip.mp4", "Videos", "The video got successfully added to the camera roll."},
        {"pipe.mp4", nullptr, "The video cannot be added to the camera roll."},
    };
    for (const auto &c : cases) {
        AttributesViewController *screen = open(QUrl::fromLocalFile(path(c.name)));
        ASSERT_TRUE(screen) << c.name;
        EXPECT_FALSE(screen->cellForRow(Row::CameraRoll)->label()->text().isEmpty()) << c.name;
        // Noted before the tap, so the wait below ends with this case's alert and not with one
        // from an earlier case.
        const qsizetype from = alerts.presented().size();
        screen->selectRow(Row::CameraRoll);
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.presented().size() > from; }, test::kGuardMs))
            << c.name;
        EXPECT_EQ(alertMessages(from), QStringList{QString::fromLatin1(c.message)}) << c.name;
        if (c.folder) {
            // cmp exits with 0 only when both files have the same bytes, so a picture that was
            // encoded again on the way would fail.
            EXPECT_EQ(test::runTool("cmp", {path(c.name), home.path() + "/" + c.folder + "/" + c.name}), 0)
                << c.name;
        }
        host.dismissScreen(false);
    }
    // The video must have gone to its own folder alone, not to both.
    EXPECT_FALSE(QFile::exists(home.path() + "/Pictures/clip.mp4"));
}

// The toolbar's add item opens the creation screen over the main window.
TEST(AttributesFromToolbar, AddItemOpensTheCreationScreen)
{
    // Home and alerts are local here because this test has no fixture. Declared before the
    // controller, they outlive it.
    test::ScratchHome home;
    ScriptedAlertPresenter alerts;
    // Without this the controller would have no store class to open the tab's file URL with.
    FileHandlerLocal::registerForFileURLs();
    const QString folder = home.path() + "/work";
    QDir().mkpath(folder);
    SavedTabs saved{{QUrl::fromLocalFile(folder + "/").toString()}, 0, true};
    // Keeps the saved tabs in a local variable instead of the real settings. Both functions hold a
    // reference to it, so it has to outlive the controller.
    FileViewController::SavedTabStore tabs{[&] { return saved; }, [&](const SavedTabs &s) { saved = s; }};
    FileViewController controller(tabs);
    controller.resize(800, 600);
    controller.show();
    // The glass pane covers the window while it is busy. The toolbar is used only once it has
    // gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.glassPane(); }, test::kGuardMs));
    // The add item is looked for in editing mode, and the toolbar is then refreshed directly
    // instead of waiting for it to happen.
    controller.setEditing(true, false);
    controller.updateToolbar();
    ASSERT_TRUE(controller.addItem()->isEnabled());
    // Emitting the signal stands for a tap on the button, so the test does not depend on where the
    // toolbar draws it.
    emit controller.addItem()->triggered();
    auto *nav = qobject_cast<NavigationController *>(controller.presentedScreen());
    ASSERT_TRUE(nav);
    auto *screen = qobject_cast<AttributesViewController *>(nav->topScreen());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->shouldCreate());
    EXPECT_FALSE(controller.bluetoothItem()->isEnabled()) << "no transfer service registered";
}

// On the pad the accessory button opens an item's attributes in a popover at its row; closing
// the popover applies what was changed.
TEST(AttributesFromRow, PadPopoverAppliesChangesWhenClosed)
{
    test::ScratchHome home;
    ScriptedAlertPresenter alerts;
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Pad);
    // The idiom is global and would leak into later tests. The guard puts it back even if an
    // ASSERT returns early, and since it is declared before the controller it runs after the
    // controller is destroyed.
    const auto phoneAgain = qScopeGuard([] { Idiom::setCurrent(Idiom::Phone); });
    const QString folder = home.path() + "/work";
    QDir().mkpath(folder);
    QFile file(folder + "/a.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    SavedTabs saved{{QUrl::fromLocalFile(folder + "/").toString()}, 0, true};
    FileViewController::SavedTabStore tabs{[&] { return saved; }, [&](const SavedTabs &s) { saved = s; }};
    FileViewController::Services services;
    // The browser reaches the attributes screen through this service, so the test wires it up to
    // the same function that shows an entry's attributes.
    services.showAttributes = [](FileBrowserView *browser, const FileInfoPtr &entry) {
        AttributesScreens::showAttributesForEntry(browser, entry);
    };
    FileViewController controller(tabs, services);
    controller.resize(1024, 768);
    controller.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.glassPane(); }, test::kGuardMs));
    FileBrowserView *browser = controller.browserView();
    // The listing comes in asynchronously. Until it is there the lookup gives an empty optional,
    // which must not be dereferenced below.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return browser->fileHandler()->indexPathForFileName("a.txt").has_value(); }, test::kGuardMs));
    browser->tableViewAccessoryButtonTappedForRowWithIndexPath(
        browser->browserTableView(), *browser->fileHandler()->indexPathForFileName("a.txt"));
    ASSERT_TRUE(controller.isPopOverVisible());
    auto *nav = qobject_cast<NavigationController *>(controller.currentPopOverController()->contentScreen());
    ASSERT_TRUE(nav);
    auto *screen = qobject_cast<AttributesViewController *>(nav->topScreen());
    ASSERT_TRUE(screen);
    // Tells the popover form from the modal one, where the user presses Done to apply.
    EXPECT_TRUE(screen->isPopOver());
    screen->setFileName(QStringLiteral("b.txt"));
    // doneAction() is not called anywhere in this test, so the rename can only come from closing
    // the popover.
    controller.dismissPopover();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(folder + "/b.txt"); }, test::kGuardMs));
    EXPECT_FALSE(QFile::exists(folder + "/a.txt"));
}

// A folder listed by pure-ftpd: the screen names it, shows the folder holding it as its
// Directory, and that row leads to the holding folder (the URL's own "/" does not count).
TEST_F(AttributesScreen, RemoteFolderShowsItsNameAndHoldingFolder)
{
    if (!test::requireTool("pure-ftpd"))
        return;
    test::PureFtpdPeer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    QDir().mkpath(server.root() + "/dir/sub");
    server.handOver();
    MemorySecretStore secrets;
    SecretStore::setShared(&secrets);
    // The shared store is a pointer to the local above. Being declared later, the guard runs first
    // and clears the pointer before the object is destroyed.
    const auto noSecrets = qScopeGuard([] { SecretStore::setShared(nullptr); });
    FileHandlerFTP::registerForFTPURLs();
    const QUrl folderURL(server.url("ftp", "/dir/"));
    // The password is filed under the folder's URL before the store is created, so it is there
    // when the store logs in.
    KeychainItemWrapper(folderURL, QString::fromLatin1(FileHandler::KeychainAccessGroup))
        .setObjectForKey(test::PureFtpdPeer::password(), KeychainItemWrapper::ValueData);
    FileHandlerFTP ftp(folderURL);
    ListingDelegate listing;
    ftp.setDelegate(&listing);
    ftp.contentOfURL(folderURL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listing.listed; }, test::kGuardMs));
    // In the app the delegate sorts the files and updates the table. This delegate only sets its
    // flag, so the sections are built by hand before the entry is looked up by name.
    ftp.setupSectionsForFiles(ftp.files());
    const FileInfoPtr sub = ftp.fileInfoForFileName("sub");
    ASSERT_TRUE(sub);
    // This is the condition the test is about: the folder's URL ends in a slash, so the text after
    // the last slash is empty and cannot serve as the name.
    ASSERT_TRUE(sub->fileURL.path().endsWith("/dir/sub/")) << sub->fileURL.toString().toStdString();

    auto *screen = new AttributesViewController(sub->fileURL, &ftp, *sub);
    host.presentScreen(new NavigationController(screen), false);
    EXPECT_EQ(qobject_cast<QLineEdit *>(screen->cellForRow(Row::Name)->view())->text(), "sub");
    // The holding folder is shown without its final slash, although the URL handed to the delegate
    // below keeps it.
    EXPECT_EQ(shownText(screen, Row::Directory), "/dir");
    EXPECT_EQ(shownText(screen, Row::Type), "Directory");
    QUrl shown;
    AttributesViewControllerDelegate d;
    d.goToDirectoryURLAnimated = [&](const QUrl &folder, bool) { shown = folder; };
    screen->setDelegate(d);
    screen->selectRow(Row::Directory);
    // Must be the URL with the slash, "/dir/", as the store itself uses for that folder. Going up
    // from the entry's own trailing slash would lead back to "sub".
    EXPECT_EQ(shown, folderURL);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !host.presentedScreen(); }, test::kGuardMs));
}

// A file listed by the Dropbox store over fake_dropbox.py: the screen offers "Copy Public
// Link", and tapping it puts the shared link the service made on the clipboard; a second tap
// copies the same link without asking again.
TEST_F(AttributesScreen, DropboxFileOffersItsPublicLinkAndCopiesIt)
{
    if (!test::requireTool("/usr/bin/python3"))
        return;
    MemorySecretStore secrets;
    SecretStore::setShared(&secrets);
    const auto noSecrets = qScopeGuard([] { SecretStore::setShared(nullptr); });
    test::FakeCloudPeer fake("fake_dropbox.py");
    // The key given here is the one the settings and the sign-in request below must carry too.
    ASSERT_TRUE(fake.start("testkey")) << fake.error().toStdString();
    ServiceSettings &settings = ServiceSettings::shared();
    // These settings point the store's API, content and sign-in addresses at the local fake, so
    // the test needs no account and no network service.
    settings.setValue(ServiceSetting::DropboxAppKey, "testkey");
    settings.setValue(ServiceSetting::DropboxAPIURL, fake.url("/"));
    settings.setValue(ServiceSetting::DropboxContentURL, fake.url("/"));
    settings.setValue(ServiceSetting::DropboxAuthorizeURL, fake.url("/oauth2/authorize"));
    // The sign-in as the account link does it (PKCE).
    const QString verifier(64, u'v');
    // In PKCE's S256 method the challenge is the SHA-256 of the verifier in URL-safe base64
    // without padding, here 43 characters for the 32 bytes. The service checks it against the
    // verifier sent at the exchange.
    const QByteArray challenge =
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Used for the code request and again for the exchange, since OAuth requires both to name the
    // same redirect. Nobody has to listen there because the code is returned directly.
    const QString redirect = "http://127.0.0.1:9/dropbox";
    QString error;
    const QString code = fake.authorizationCode(
        "testkey", redirect,
        {{"code_challenge", QString::fromLatin1(challenge)}, {"code_challenge_method", "S256"}}, &error);
    ASSERT_FALSE(code.isEmpty()) << error.toStdString();
    // Empty means that no answer has come yet, which a plain bool could not tell apart from a
    // refused sign-in.
    std::optional<bool> linked;
    DropboxAccount::shared().exchangeCode(code, verifier, QUrl(redirect), [&](bool ok) { linked = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return linked.has_value(); }, test::kGuardMs));
    ASSERT_TRUE(*linked);
    // The account object is shared by the whole process. This guard is the last one declared so
    // far, so it unlinks while the secret store is still set.
    const auto unlinked = qScopeGuard([] { DropboxAccount::shared().unlink(); });
    QDir().mkpath(fake.root() + "/docs");
    QFile file(fake.root() + "/docs/report.pdf");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4");
    file.close();

    const QUrl folderURL = FileHandlerDropbox::urlForPath("/docs", true);
    FileHandlerDropbox dropbox(folderURL);
    ListingDelegate listing;
    dropbox.setDelegate(&listing);
    dropbox.contentOfURL(folderURL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listing.listed; }, test::kGuardMs));
    dropbox.setupSectionsForFiles(dropbox.files());
    const FileInfoPtr entry = dropbox.fileInfoForFileName("report.pdf");
    ASSERT_TRUE(entry);

    auto *screen = new AttributesViewController(entry->fileURL, &dropbox, *entry);
    host.presentScreen(new NavigationController(screen), false);
    int section = -1, row = -1;
    ASSERT_TRUE(AttributesLayout::positionOf(screen->layoutSections(), Row::PublicLink, &section, &row))
        << "the screen offers Copy Public Link";
    EXPECT_EQ(screen->cellForRow(Row::PublicLink)->label()->text(), "Copy Public Link");
    // Drops the requests made by sign-in and listing, so that what is counted below comes from the
    // taps alone.
    fake.clearJournal();
    // A known text makes the arrival of the link visible as a change of the pasteboard.
    pasteboard.setText("before");
    screen->selectRow(Row::PublicLink);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasteboard.text() != "before"; }, test::kGuardMs));
    const QString link = pasteboard.text();
    EXPECT_TRUE(link.startsWith("https://www.dropbox.com/scl/fi/")) << link.toStdString();
    EXPECT_TRUE(link.contains("/report.pdf")) << link.toStdString();
    const QList<QJsonObject> made = fake.journalFor("/2/sharing/create_shared_link_with_settings");
    ASSERT_EQ(made.size(), 1);
    // The request must name the file by its path in the account, not by the local path below the
    // fake's root.
    EXPECT_EQ(made.first().value("arg").toObject().value("path").toString(), "/docs/report.pdf");
    EXPECT_TRUE(alerts.presented().isEmpty());

    // Overwrites the link, so that finding it again proves the second tap copied it.
    pasteboard.setText("again");
    screen->selectRow(Row::PublicLink);
    // Checked without waiting: the kept link has to be on the pasteboard by the time selectRow()
    // returns.
    EXPECT_EQ(pasteboard.text(), link);
    // Counts the whole journal and not just the sharing call, so a second request of another kind
    // would be noticed too.
    EXPECT_EQ(fake.journal().size(), 1) << "the link is kept, not asked for again";
}
