// Bookmarks in the running program: a bookmark of a folder, the list opened from the
// toolbar's bookmarks item, and a tap on it takes the tab to that folder.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/sidebar/PadSideBar.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "places/BookmarkNode.h"
#include "places/BookmarkStore.h"
#include "places/BookmarksViewController.h"
#include "places/ShortcutStore.h"
#include "places/ShortcutsViewController.h"
#include "places/SplitViewController.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PresentationLayer.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;
using zembo::test::runTool;

namespace {

// The screen shows the picture in rect; the picture lies at offset on the screen.
bool shows(test::ProgramUnderX &program, const QImage &picture, const QRect &rect, QPoint offset = {})
{
    // Declared outside the polling lambda so that the last screenshot compared is still there to
    // be saved when the wait fails.
    QImage last;
    const bool ok = test::eventually([&] {
        // The screenshot is cropped to the picture's own place and size, so rect stays in the
        // picture's coordinates for both images and is never shifted by offset.
        last = program.screenshot().copy(QRect(offset, picture.size()));
        return test::differingShare(last, picture, rect) <= 0.02;
    });
    if (!ok) {
        // The file names are fixed, so a later mismatch overwrites the two pictures of an earlier
        // one.
        const QString prefix = QDir::tempPath() + "/zembo-bookmarks-e2e-";
        last.save(prefix + "screen.png");
        picture.save(prefix + "expected.png");
        // ADD_FAILURE records the mismatch without ending the test; the caller decides whether to
        // go on by wrapping the result in ASSERT_TRUE or EXPECT_TRUE.
        ADD_FAILURE() << "screen differs from " << prefix.toStdString() << "expected.png";
    }
    return ok;
}

// The destructor of f closes the file, so its content is written out before the caller goes on to
// list the folder.
void touch(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("zembo");
}

} // namespace

TEST(BookmarksEndToEnd, BookmarkChosenFromTheToolbarTakesTheTabToItsFolder)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString start = home.path() + "/Start";
    const QString target = home.path() + "/Target";
    ASSERT_TRUE(QDir().mkpath(start));
    ASSERT_TRUE(QDir().mkpath(target));
    // Each folder gets a file of a different name, so the row on the screen tells which of the two
    // the tab is listing.
    touch(start + "/start.txt");
    touch(target + "/marker.txt");
    ASSERT_TRUE(test::writePreferences({start}, QString()));
    // The bookmark of the folder, as the list's add form files it.
    const auto root = BookmarkNode::dictionaryForBookmarks();
    root->addChild(
        BookmarkNode::bookmarkWithURLTitle(QUrl::fromLocalFile(target + "/"), QStringLiteral("Target")));
    ASSERT_TRUE(root->writeToFilePath(BookmarkNode::ZemboBookmarksFilePath()));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Phone);
    // Both expected states are drawn up front at the same window size: the tab on Start before the
    // tap, and on Target after it.
    test::OffscreenReplica before({start}, kPhoneWindow);
    test::OffscreenReplica after({target}, kPhoneWindow);
    // The list as the program shows it over the whole window.
    BookmarkStore::shared().reset();
    auto *list = BookmarksViewController::forStoreRoot();
    NavigationController listWindow(list);
    listWindow.resize(kPhoneWindow);
    listWindow.show();
    // Pending layout and show events have to run before the row's position is read and the window
    // is grabbed.
    QCoreApplication::processEvents();
    TableView *table = list->tableView();
    const QRectF row = table->rectForRowAtIndexPath({0, 0});
    // The row's rectangle is in the table's content coordinates: subtracting the scroll offset
    // gives its place in the viewport, which is then mapped to the window. A row at y 44 in a
    // table scrolled by 10 lies at 34 in the viewport.
    const QPoint rowTopLeft =
        table->viewport()->mapTo(&listWindow, QPointF(row.x(), row.y() - table->contentOffset()).toPoint());
    const QRect rowRect(rowTopLeft, row.size().toSize());
    const QImage listPicture = listWindow.grab().toImage();

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    // Waiting for the first listing keeps the tap below from reaching a window that is not drawn
    // yet.
    ASSERT_TRUE(shows(program, before.picture(), before.rowRect(0, "start.txt")))
        << program.log().toStdString();
    // The program is a separate process whose widgets can't be asked for their positions, so the
    // tap goes where the replica has the item.
    program.tap(before.toolbarItem(QStringLiteral("Bookmarks")));
    ASSERT_TRUE(shows(program, listPicture, rowRect)) << program.log().toStdString();
    program.tap(rowRect.center());
    // EXPECT rather than ASSERT, so the program is stopped and the shared stores are reset even
    // when the picture differs.
    EXPECT_TRUE(shows(program, after.picture(), after.rowRect(0, "marker.txt")))
        << program.log().toStdString();
    program.stop();
    BookmarkStore::shared().reset();
    StoreServices::shared() = StoreServices{};
}

namespace {

// QWidget::mapTo needs window to be an ancestor of widget; the same holds for rectIn.
QPoint centreIn(const QWidget *widget, const QWidget *window)
{
    return widget->mapTo(window, widget->rect().center());
}

QRect rectIn(const QWidget *widget, const QWidget *window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

} // namespace

// The pad layout: the side bar's Documents shortcut takes the tab there; a bookmark added
// in the side bar's list reaches the file; after a restart the shortcut is still there and
// still opens Documents.
TEST(BookmarksEndToEnd, PadSideBarShortcutAndNewBookmarkSurviveARestart)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString start = home.path() + "/Start";
    const QString documents = home.path() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(start));
    ASSERT_TRUE(QDir().mkpath(documents));
    touch(start + "/start.txt");
    touch(documents + "/document.txt");
    ASSERT_TRUE(test::writePreferences({start}, QString()));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Pad);
    const QSize window(1024, 768);
    // The main view starts one pixel past the side bar and takes the remaining width: were the bar
    // 320 wide, x would be 321 and the width 703. The two replicas draw only this part, so their
    // pictures are compared with mainAt as the offset.
    const QPoint mainAt(SplitViewController::kSideBarWidth + 1, 0);
    const QSize mainSize(window.width() - mainAt.x(), window.height());
    test::OffscreenReplica before({start}, mainSize);
    test::OffscreenReplica after({documents}, mainSize);

    // The side bar as the program lays it out, beside an empty main view.
    BookmarkStore::shared().reset();
    // Declared before the side bar that is given it, and therefore destroyed after it.
    AppDelegate replicaApp;
    PadSideBar side(replicaApp, new QWidget);
    QWidget *split = side.splitView();
    split->resize(window);
    side.setBarColors(QColor(Qt::white), std::nullopt); // as the program without a tint preference
    split->show();
    // Delivers queued layout requests and other events, then draws the split view. It is also
    // called just for the event handling, with the picture dropped.
    const auto settled = [&] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return split->grab().toImage();
    };
    TableView *shortcutRows = side.shortcuts()->tableView();
    TableViewCell *documentsRow = nullptr;
    // The row must exist and the visibility check must be over before anything is measured, since
    // rows could still come or go while it runs.
    ASSERT_TRUE(test::eventually([&] {
        for (TableViewCell *cell : shortcutRows->visibleCells())
            if (cell->textLabel()->text() == QLatin1String("Documents"))
                documentsRow = cell;
        return documentsRow && !side.shortcuts()->isCheckingVisibility();
    }));
    const QPoint documentsAt = centreIn(documentsRow, split);
    const QRect shortcutRowsRect = rectIn(shortcutRows, split);
    const QImage shortcutsPicture = settled();
    // The two tap points are the middles of the left and right halves: with a control 200 wide, x
    // is 50 for the shortcuts and 150 for the bookmarks.
    SegmentedControl *segments = side.segmentedControl();
    const QPoint shortcutsSegment =
        segments->mapTo(split, QPoint(segments->width() / 4, segments->height() / 2));
    const QPoint bookmarksSegment =
        segments->mapTo(split, QPoint(segments->width() * 3 / 4, segments->height() / 2));
    side.showBookmarksAtFolderUUID(QString());
    settled();
    BookmarksViewController *list = side.bookmarks();
    QWidget *add = side.bookmarksNavigation()->toolbar()->widgetForItem(list->addItem());
    ASSERT_TRUE(add);
    const QPoint addAt = centreIn(add, split);
    // The compared area is the whole toolbar, not the list above it. That lets the picture taken
    // here of the list serve again after "Create", when the program's list has gained a row.
    const QRect addRect = rectIn(side.bookmarksNavigation()->toolbar(), split);
    const QImage listPicture = settled();
    list->addAction();
    auto *form = qobject_cast<NavigationController *>(list->presentedScreen());
    ASSERT_TRUE(form);
    auto *layer = qobject_cast<PresentationLayer *>(form->parentWidget());
    ASSERT_TRUE(layer);
    // The form's final place is reached only when it fills the panel's rectangle; a button
    // position read earlier could be off.
    ASSERT_TRUE(test::eventually([&] { return form->geometry() == layer->panelRect(); }));
    QAbstractButton *create = nullptr;
    for (QAbstractButton *b : form->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->text() == QLatin1String("Create"))
            create = b;
    ASSERT_TRUE(create);
    const QPoint createAt = centreIn(create, split);
    // Only the bar holding "Create" is compared, so the form's fields may differ between the
    // replica and the program.
    const QRect formBarRect = rectIn(create->parentWidget(), split);
    const QImage formPicture = settled();
    list->dismissScreen(false);
    // The replica wrote both files when its lists left the screen: the program starts without.
    QFile::remove(BookmarkNode::ZemboBookmarksFilePath());
    QFile::remove(ShortcutStore::shortcutsFilePath());

    // The pad window fills the screen: a screen of the size drawn here.
    test::ProgramUnderX program("1024x768x24");
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=pad"})) << program.log().toStdString();
    ASSERT_TRUE(shows(program, before.picture(), before.rowRect(0, "start.txt"), mainAt))
        << program.log().toStdString();
    // No offset here: the side bar begins at the left edge of the screen, as it does in the split
    // view's picture.
    ASSERT_TRUE(shows(program, shortcutsPicture, shortcutRowsRect));
    program.tap(documentsAt);
    // The new bookmark takes the folder the tab shows, so Documents has to be listed before
    // "Create" is tapped.
    ASSERT_TRUE(shows(program, after.picture(), after.rowRect(0, "document.txt"), mainAt))
        << program.log().toStdString();

    // "Bookmarks", "+", "Create": the new leaf names the folder shown; leaving the list
    // (back to the shortcuts) writes it.
    program.tap(bookmarksSegment);
    ASSERT_TRUE(shows(program, listPicture, addRect));
    program.tap(addAt);
    ASSERT_TRUE(shows(program, formPicture, formBarRect));
    program.tap(createAt);
    // The toolbar showing again means the form is gone; until then the tap on the segment could
    // land on the form.
    ASSERT_TRUE(shows(program, listPicture, addRect));
    program.tap(shortcutsSegment);
    const QString file = BookmarkNode::ZemboBookmarksFilePath();
    // The trailing slash belongs to the folder's URL, so the text looked for ends in
    // "/Documents/".
    const QByteArray documentsURL = QUrl::fromLocalFile(documents + "/").toEncoded();
    QByteArray xml;
    // The program writes the file in its own time. While it is missing plistutil fails and the
    // wait goes on; clearing xml each round leaves only the last attempt for the failure message.
    EXPECT_TRUE(test::eventually([&] {
        xml.clear();
        return runTool("plistutil", {"-i", file, "-o", "-"}, &xml) == 0 && xml.contains(documentsURL);
    })) << xml.constData();
    EXPECT_TRUE(xml.contains("<string>Documents</string>")) << xml.constData();
    program.stop();
    QByteArray shortcutsXml;
    EXPECT_EQ(runTool("plistutil", {"-i", ShortcutStore::shortcutsFilePath(), "-o", "-"}, &shortcutsXml), 0);
    EXPECT_TRUE(shortcutsXml.contains("SHORTCUT_DOCUMENTS"));

    // Restarted on the first folder: the shortcut is still there and opens Documents.
    ASSERT_TRUE(test::writePreferences({start}, QString()));
    ASSERT_TRUE(program.start({"--idiom=pad"})) << program.log().toStdString();
    ASSERT_TRUE(shows(program, before.picture(), before.rowRect(0, "start.txt"), mainAt))
        << program.log().toStdString();
    // The picture from before the first start must match again, so the shortcut rows have kept
    // their places and documentsAt still hits the right one.
    ASSERT_TRUE(shows(program, shortcutsPicture, shortcutRowsRect));
    program.tap(documentsAt);
    EXPECT_TRUE(shows(program, after.picture(), after.rowRect(0, "document.txt"), mainAt))
        << program.log().toStdString();
    program.stop();
    // These objects are shared by the whole test process, so they are put back for whichever test
    // runs next, once the program has stopped.
    BookmarkStore::shared().reset();
    StoreServices::shared() = StoreServices{};
}
