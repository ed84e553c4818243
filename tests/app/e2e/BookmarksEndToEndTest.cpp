// Bookmarks in the running program: a bookmark of a folder, the list opened from the
// toolbar's bookmarks item, and a tap on it takes the tab to that folder.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "places/BookmarkNode.h"
#include "places/BookmarkStore.h"
#include "places/BookmarksViewController.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::requireTool;

namespace {

constexpr QSize kPhoneWindow(414, 736);

bool shows(test::ProgramUnderX &program, const QImage &picture, const QRect &rect)
{
    QImage last;
    const bool ok = test::eventually([&] {
        last = program.screenshot();
        return test::differingShare(last, picture, rect) <= 0.02;
    });
    if (!ok) {
        const QString prefix = QDir::tempPath() + "/zembo-bookmarks-e2e-";
        last.save(prefix + "screen.png");
        picture.save(prefix + "expected.png");
        ADD_FAILURE() << "screen differs from " << prefix.toStdString() << "expected.png";
    }
    return ok;
}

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
    test::OffscreenReplica before({start}, kPhoneWindow);
    test::OffscreenReplica after({target}, kPhoneWindow);
    // The list as the program shows it over the whole window.
    BookmarkStore::shared().reset();
    auto *list = BookmarksViewController::forStoreRoot();
    NavigationController listWindow(list);
    listWindow.resize(kPhoneWindow);
    listWindow.show();
    QCoreApplication::processEvents();
    TableView *table = list->tableView();
    const QRectF row = table->rectForRowAtIndexPath({0, 0});
    const QPoint rowTopLeft =
        table->viewport()->mapTo(&listWindow, QPointF(row.x(), row.y() - table->contentOffset()).toPoint());
    const QRect rowRect(rowTopLeft, row.size().toSize());
    const QImage listPicture = listWindow.grab().toImage();

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(shows(program, before.picture(), before.rowRect(0, "start.txt")))
        << program.log().toStdString();
    program.tap(before.toolbarItem(QStringLiteral("Bookmarks")));
    ASSERT_TRUE(shows(program, listPicture, rowRect)) << program.log().toStdString();
    program.tap(rowRect.center());
    EXPECT_TRUE(shows(program, after.picture(), after.rowRect(0, "marker.txt")))
        << program.log().toStdString();
    program.stop();
    BookmarkStore::shared().reset();
    StoreServices::shared() = StoreServices{};
}
