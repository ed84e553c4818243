// The preferences in the running program: from the toolbar's preferences item to the File
// Manager page, where Hidden Files turned on makes the listing show the dot file.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "app/window/PreferencesScreen.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "places/FileManagerPreferencesViewController.h"
#include "places/PreferencesViewController.h"
#include "platform/prefs/Preferences.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Switch.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

// Turns a point of a widget into one of its top-level window, the coordinates in which the test
// later taps the running program.
QPoint inWindow(const QWidget *widget, QPoint point)
{
    return widget->mapTo(widget->window(), point);
}

void settle()
{
    // Handling one event can post another, so a single pass may leave work queued; the further
    // rounds deliver what the earlier ones posted.
    for (int i = 0; i < 3; ++i) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

QPoint buttonWithText(QWidget *root, const QString &text)
{
    // Hidden buttons with the same text are passed over, as a tap at their place would hit
    // whatever is shown there instead.
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->text() == text)
            return inWindow(b, b->rect().center());
    // A helper that returns a value cannot use a fatal ASSERT, so the failure is recorded and the
    // caller goes on with a point outside the window.
    ADD_FAILURE() << "no button " << text.toStdString();
    return {-1, -1};
}

// Where the preference screens put what the test taps: found on the same screens opened
// offscreen over the replica's window.
struct PreferencePlaces
{
    QPoint fileManagerRow;
    QPoint hiddenFilesSwitch;
    QPoint done;
};

// Opens the preference screens in the test's own process and reads each place while its screen is
// on top: the File Manager row on the root list, then the switch and Done on the page behind that
// row. The replica's window has to match the program's in size and layout, or the points would
// miss their targets.
PreferencePlaces findPlaces(test::OffscreenReplica &replica)
{
    PreferencePlaces places;
    PreferencesScreen::show(replica.controller());
    NavigationController *nav = PreferencesScreen::navigationController();
    // A place read during the opening animation would be that of a screen still on its way.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return nav && nav->isVisible() && !nav->isAnimating(); }, test::kGuardMs));
    settle();
    auto *root = qobject_cast<PreferencesViewController *>(nav->topScreen());
    TableView *table = root->tableView();
    // The table gives the row in content coordinates; taking off the scroll offset makes them
    // viewport ones. A row at y 300 in a list scrolled by 40 lies at 260.
    const QRectF row = table->rectForRowAtIndexPath({1, 0}).translated(0, -table->contentOffset());
    places.fileManagerRow = inWindow(table->viewport(), row.center().toPoint());
    root->selectRow(PreferencesViewController::FileManager);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !nav->isAnimating(); }, test::kGuardMs));
    settle();
    auto *page = qobject_cast<FileManagerPreferencesViewController *>(nav->topScreen());
    Switch *sw = page->switchOf(FileManagerPreferencesViewController::HiddenFiles);
    places.hiddenFilesSwitch = inWindow(sw, sw->rect().center());
    // Done is looked up with the File Manager page still on top, since the program is on that page
    // when the test taps it.
    places.done = buttonWithText(nav, QStringLiteral("Done"));
    // Closing the page and the screens brings the listing back in the replica, whose picture the
    // test takes after this call.
    nav->popScreen(false);
    nav->dismissScreen(false);
    settle();
    return places;
}

// The program's screen has stopped moving: two screenshots in a row are the same.
bool stillScreen(test::ProgramUnderX &program)
{
    // The lambda holds this by reference and replaces it on each poll, so a shot is compared with
    // the one just before it, not with the first.
    QImage last = program.screenshot();
    return test::eventually([&] {
        QImage now = program.screenshot();
        const bool same = now == last;
        last = std::move(now);
        return same;
    });
}

} // namespace

TEST(PreferencesEndToEnd, HiddenFilesOnShowsTheDotFile)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString folder = home.path() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char *name : {"/a-visible.txt", "/.b-hidden.txt", "/c-visible.txt"}) {
        QFile f(folder + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("text\n");
    }
    // Off is stored explicitly, so the program starts without the dot file and the key found on at
    // the end shows a change.
    ASSERT_TRUE(test::writePreferences({folder}, QStringLiteral("<key>ShowHiddenFiles</key><false/>")));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Phone);
    Preferences::shared().setShowHiddenFiles(false);
    test::OffscreenReplica before({folder}, kPhoneWindow);
    const QPoint settingsItem = before.toolbarItem(QStringLiteral("Settings"));
    const PreferencePlaces places = findPlaces(before);
    const QRect visibleRow = before.rowRect(0, "a-visible.txt");
    ASSERT_FALSE(visibleRow.isEmpty());
    EXPECT_TRUE(before.rowRect(0, ".b-hidden.txt").isEmpty());
    const QImage listedBefore = before.picture();

    // A second replica, drawn with the setting on, gives the dot file's expected row and its place
    // before the program runs.
    Preferences::shared().setShowHiddenFiles(true);
    AppServices::install();
    test::OffscreenReplica after({folder}, kPhoneWindow);
    const QRect hiddenRow = after.rowRect(0, ".b-hidden.txt");
    ASSERT_FALSE(hiddenRow.isEmpty());
    Preferences::shared().setShowHiddenFiles(false);

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    // The row matching the replica's is the sign that the listing is drawn; a share of up to 0.02
    // may differ.
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), listedBefore, visibleRow) <= 0.02;
    })) << program.log().toStdString();

    const QImage listing = program.screenshot();
    program.tap(settingsItem);
    // More than a tenth of the window must change first. The still check alone would pass on the
    // old listing if the program had not yet reacted, and this check alone could pass in the
    // middle of an animation.
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), listing, QRect(QPoint(0, 0), kPhoneWindow)) > 0.1;
    })) << program.log().toStdString();
    ASSERT_TRUE(stillScreen(program)) << program.log().toStdString();
    // A fresh baseline is needed: compared with the listing, the root list would already count as
    // changed before the page opens.
    const QImage root = program.screenshot();
    program.tap(places.fileManagerRow);
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), root, QRect(QPoint(0, 0), kPhoneWindow)) > 0.1;
    })) << program.log().toStdString();
    ASSERT_TRUE(stillScreen(program)) << program.log().toStdString();
    program.tap(places.hiddenFilesSwitch);
    ASSERT_TRUE(stillScreen(program)) << program.log().toStdString();
    program.tap(places.done);

    // The listing shows the dot file's row as a tab drawn offscreen on the folder does.
    EXPECT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), after.picture(), hiddenRow) <= 0.02;
    })) << program.log().toStdString();
    // The program has to end before its preferences file is read, so that anything it writes on
    // the way out is included.
    program.stop();

    QByteArray xml;
    ASSERT_EQ(test::runTool("plistutil", {"-i", UserDefaults::standardPath(), "-f", "xml"}, &xml), 0);
    const qsizetype at = xml.indexOf("<key>ShowHiddenFiles</key>");
    ASSERT_GE(at, 0) << xml.toStdString();
    // The key element is 26 characters long, so the search starts right behind it; trimming drops
    // the line break and indent before the value.
    EXPECT_TRUE(xml.mid(at + 26, 20).trimmed().startsWith("<true/>")) << xml.mid(at, 60).toStdString();
    StoreServices::shared() = StoreServices{};
}
