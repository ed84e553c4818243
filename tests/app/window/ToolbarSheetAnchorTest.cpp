// The toolbar's file-action sheets on the pad layout: each opens as a popover at its item, and
// an item pressed while another item's sheet is open closes that sheet unanswered first.
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/FileHandler.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// Only visible alert views count, so a sheet that has closed but is not destroyed yet is left out.
QList<AlertView *> openSheets()
{
    QList<AlertView *> sheets;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *view = qobject_cast<AlertView *>(w); view && view->isVisible())
            sheets << view;
    return sheets;
}

// Finds the on-screen widget through the item's title. It returns null when no toolbar item has
// that title, so callers assert on the result before using it.
QWidget *itemWidget(NavigationController *nav, const QString &title)
{
    for (BarItem *item : nav->toolbar()->items())
        if (item->title() == title)
            return nav->toolbar()->widgetForItem(item);
    return nullptr;
}

} // namespace

TEST(ToolbarSheetAnchor, PadSheetsOpenAtTheirItemAndReplaceEachOther)
{
    test::ScratchHome home;
    MemoryPasteboard pasteboard;
    Pasteboard::setGeneral(&pasteboard);
    FileHandlerLocal::registerForFileURLs();
    const QString folder = home.path() + "/A";
    QDir().mkpath(folder);
    {
        QFile f(folder + "/kept.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    Idiom::setCurrent(Idiom::Pad);
    // Both store lambdas hold this by reference. Being declared before nav, it is destroyed after
    // it.
    SavedTabs saved{{QUrl::fromLocalFile(folder + "/").toString()}, 0, true};
    auto *controller =
        new FileViewController({[&] { return saved; }, [&](const SavedTabs &s) { saved = s; }});
    NavigationController nav(controller);
    nav.resize(1024, 768);
    nav.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, test::kGuardMs));
    FileBrowserView *tab = controller->browserViews().first();
    tab->reloadKeepingScrollPosition();
    // The row lookup by file name below needs the finished listing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->isUpdating(); }, test::kGuardMs));
    controller->setEditing(true, false);
    const std::optional<IndexPath> row = tab->fileHandler()->indexPathForFileName("kept.txt");
    ASSERT_TRUE(row);
    tab->setSelectionAtIndexPath(true, *row);
    controller->updateToolbar();
    QApplication::processEvents();

    // The order matters: the Delete sheet is left open at the end of the first round, so the
    // second press has a sheet to replace.
    for (const char *title : {"Delete", "Clipboard"}) {
        SCOPED_TRACE(title);
        QWidget *item = itemWidget(&nav, QLatin1String(title));
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->isEnabled());
        QTest::mouseClick(item, Qt::LeftButton);
        // One sheet open, the earlier one closed.
        ASSERT_TRUE(QTest::qWaitFor([] { return openSheets().size() == 1; }, test::kGuardMs));
        // Events still pending after the wait are run before the count is repeated and the
        // geometry is read.
        QApplication::processEvents();
        ASSERT_EQ(openSheets().size(), 1);
        const QRect sheet = openSheets().first()->geometry();
        const QRect anchor(item->mapToGlobal(QPoint(0, 0)), item->size());
        // Above the item (the bar is at the bottom), centred on it as far as the window allows.
        EXPECT_EQ(sheet.bottom() + 1, anchor.top());
        const QRect window = nav.window()->geometry();
        // With a window spanning x 0 to 1023 and a sheet 300 wide, the left edge may be at most
        // 723. An item centred at 990 asks for 840 and gets 723. The std::max keeps the upper
        // bound from falling below the lower one, which std::clamp requires.
        const int centred = std::clamp(anchor.center().x() - sheet.width() / 2, window.left(),
                                       std::max(window.left(), window.right() - sheet.width()));
        EXPECT_EQ(sheet.left(), centred);
        EXPECT_LT(sheet.width(), window.width() / 2);
    }
    // The delete sheet closed as cancelled: nothing was deleted.
    EXPECT_TRUE(QFile::exists(folder + "/kept.txt"));
    // The Clipboard sheet is still open after the loop. It is closed before the global pasteboard
    // pointer to the local object above is cleared.
    openSheets().first()->reject();
    Pasteboard::setGeneral(nullptr);
    Idiom::setCurrent(Idiom::Phone);
}
