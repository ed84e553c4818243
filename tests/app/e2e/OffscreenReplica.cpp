/*
 * Builds the program's window inside the test process, reads positions and pictures from it, and
 * waits until the running program's screen agrees with them. Construction restores the tabs, waits
 * for the window to be ready and shows tab 0; after that, position methods map a widget's point
 * into the coordinates of m_nav, the window itself. Methods that open a menu, a sheet or the
 * overview do so for real, measure it and put it away again. The free functions need no replica:
 * they poll screenshots through eventually() and judge them by differingShare().
 */
#include "OffscreenReplica.h"
#include "EndToEndFiles.h"
#include "ProgramUnderX.h"

#include "support/Guard.h"
#include "support/PictureCompare.h"

#include "app/SideBarBookmarkLists.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/NetworkReachability.h"
#include "app/window/TabrolaView.h"
#include "core/store/FileHandler.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace zembo::test {

OffscreenReplica::OffscreenReplica(const QStringList &tabFolders, QSize size, const QStringList &moreURLs,
                                   FileViewController::Services services)
{
    for (const QString &folder : tabFolders)
        m_saved.restoreURLs << QUrl::fromLocalFile(folder + "/").toString();
    m_saved.restoreURLs << moreURLs;
    // Both lambdas work on m_saved, so the tabs restored and saved stay in this object. The list
    // has to be complete before the controller gets the store.
    FileViewController::SavedTabStore store{[this] { return m_saved; },
                                            [this](const SavedTabs &s) { m_saved = s; }};
    // The program's bookmark lists, transfer and settings, so those items are drawn enabled as
    // there.
    if (!services.showPreferences)
        services.showPreferences = [](FileViewController *) {};
    if (!services.bookmarkList)
        services.bookmarkList = &SideBarBookmarkLists::make;
    if (!services.showTransferPicker)
        services.showTransferPicker = [](FileViewController *w) { w->presentTransferPicker(); };
    // The program offers its web server; whether the item is enabled depends on this machine's
    // network, which the replica asks as the program does.
    if (!services.startWebServer)
        services.startWebServer = [](FileViewController *) {};
    m_controller = new FileViewController(store, std::move(services));
    m_nav = new NavigationController(m_controller);
    m_nav->setNavigationBarHidden(true);
    m_nav->resize(size);
    // The offscreen pointer rests near the top left corner, where the back button is drawn
    // hovered once the window counts as under the pointer (when depends on timing): it is put
    // where the program's screen has it, off the window.
    QCursor::setPos(-1000, -1000);
    m_nav->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_controller->glassPane(); }, test::kGuardMs));
    const bool reachable = NetworkReachability::isAdhocReachable() ||
                           NetworkReachability::isHostReachable(QStringLiteral("www.debian.org"));
    // A time-out fails the test but does not stop the construction. The reachability is read once
    // above, while the item is refreshed and compared again at each poll.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            m_controller->updateWifiStatus();
            return m_controller->wifiItem()->isEnabled() == reachable;
        },
        test::kGuardMs));
    showTab(0);
}

OffscreenReplica::~OffscreenReplica()
{
    // Members outlive the destructor's body, so m_saved is still there if the window saves its
    // tabs while it goes.
    delete m_nav;
}

FileBrowserView *OffscreenReplica::tab(int index) const
{
    // An index out of range gives null. The methods below use the result unchecked, so they need
    // the index of an existing tab.
    return m_controller->browserViews().value(index);
}

void OffscreenReplica::showTab(int index)
{
    m_controller->selectTab(index);
    tab(index)->reloadKeepingScrollPosition();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tab(index)->isUpdating(); }, test::kGuardMs));
    QApplication::processEvents();
}

// Called by toolbarItem(), button() and picture(). rowRect() and belowRows() do not call it and
// measure the window as it stands.
void OffscreenReplica::settle() const
{
    // The window as it stands once the tab overview's transition is over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_controller->isTransitioning(); }, test::kGuardMs));
    // Layouts (bars after an item change) are redone through posted events.
    for (int i = 0; i < 3; ++i) {
        // Handling one event may post the next, as when a layout changes a child's size, hence
        // several rounds.
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

QPoint OffscreenReplica::toWindow(const QWidget *widget, QPoint point) const
{
    return widget->mapTo(m_nav, point);
}

QRect OffscreenReplica::rowRect(int index, const QString &name) const
{
    FileBrowserView *view = tab(index);
    const std::optional<IndexPath> p = view->fileHandler()->indexPathForFileName(name);
    if (!p)
        return {};
    TableView *table = view->browserTableView();
    // The table gives the row in content coordinates, so the scroll offset comes off before
    // mapping: a row at y 300 in a table scrolled by 120 is at 180 in the viewport. A row scrolled
    // out of sight still gets a rectangle, outside the viewport.
    const QRectF r = table->rectForRowAtIndexPath(*p).translated(0, -table->contentOffset());
    return QRect(toWindow(table->viewport(), r.topLeft().toPoint()), r.size().toSize());
}

QPoint OffscreenReplica::rowCenter(int index, const QString &name) const
{
    const QRect r = rowRect(index, name);
    // The centre of a null QRect computes to (0, 0), a real point of the window, so a missing row
    // is told apart first.
    return r.isNull() ? QPoint(-1, -1) : r.center();
}

QPoint OffscreenReplica::belowRows(int index) const
{
    TableView *table = tab(index)->browserTableView();
    const QWidget *viewport = table->viewport();
    // The rows are not looked at: the point is 60 above the viewport's bottom edge, at y 540 for a
    // height of 600. The listing must be short enough to end above it.
    return toWindow(viewport, QPoint(viewport->width() / 2, viewport->height() - 60));
}

QPoint OffscreenReplica::toolbarItem(const QString &title) const
{
    settle();
    Toolbar *bar = m_nav->toolbar();
    for (BarItem *item : bar->items())
        if (item->title() == title)
            if (QWidget *w = bar->widgetForItem(item))
                return toWindow(w, w->rect().center());
    ADD_FAILURE() << "no toolbar item " << title.toStdString();
    return {-1, -1};
}

QPoint OffscreenReplica::button(const QString &text) const
{
    settle();
    // The search goes through all descendants, so buttons of hidden screens turn up too and are
    // skipped. The first visible match wins.
    for (QAbstractButton *b : m_nav->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->text() == text)
            return toWindow(b, b->rect().center());
    ADD_FAILURE() << "no button " << text.toStdString();
    return {-1, -1};
}

QPoint OffscreenReplica::menuEntry(int index, QPoint at, const QString &title) const
{
    FileBrowserView *view = tab(index);
    const QWidget *viewport = view->browserTableView()->viewport();
    view->handleLongPress(viewport->mapFrom(m_nav, at));
    QMenu *menu = view->editMenu();
    QPoint centre(-1, -1);
    if (!menu) {
        ADD_FAILURE() << "no menu";
        return centre;
    }
    QApplication::processEvents();
    for (QAction *action : menu->actions())
        if (action->text() == title)
            centre =
                menu->mapToGlobal(menu->actionGeometry(action).center()) - m_nav->mapToGlobal(QPoint(0, 0));
    if (centre.x() < 0)
        ADD_FAILURE() << "no menu entry " << title.toStdString();
    menu->close();
    return centre;
}

QPoint OffscreenReplica::sheetButton(const std::function<void()> &open, int index) const
{
    // open() has to return with the sheet still up, since the sheet is looked for among the
    // top-level windows afterwards.
    open();
    QApplication::processEvents();
    QPoint centre(-1, -1);
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *sheet = qobject_cast<AlertView *>(w);
        if (!sheet || !sheet->isVisible())
            continue;
        if (QPushButton *b = sheet->buttons().value(index))
            centre = b->mapToGlobal(b->rect().center()) - m_nav->mapToGlobal(QPoint(0, 0));
        // Reached even when the sheet has no such button, so that no sheet stays over the window
        // for later calls.
        sheet->reject();
    }
    QApplication::processEvents();
    if (centre.x() < 0)
        ADD_FAILURE() << "no sheet button " << index;
    return centre;
}

QPoint OffscreenReplica::overviewCentre() const
{
    // An overview that was already open stays open; otherwise the second toggle closes it again.
    const bool shown = m_controller->isOverviewShown();
    if (!shown)
        m_controller->toggleTabOverview();
    QApplication::processEvents();
    TabrolaView *overview = m_controller->tabrolaView();
    const QPoint centre = overview ? toWindow(overview, overview->rect().center()) : QPoint(-1, -1);
    if (!shown)
        m_controller->toggleTabOverview();
    QApplication::processEvents();
    return centre;
}

QImage OffscreenReplica::picture() const
{
    settle();
    return m_nav->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QPoint alertButtonOver(const AlertRequest &request, int index, QSize window)
{
    QWidget owner;
    owner.resize(window);
    owner.show();
    auto *view = new AlertView(request, &owner);
    view->show();
    QPushButton *button = view->buttons().value(index);
    const QPoint centre = button
                              ? button->mapToGlobal(button->rect().center()) - owner.mapToGlobal(QPoint(0, 0))
                              : QPoint(-1, -1);
    view->reject();
    return centre;
}

double differingShare(const QImage &a, const QImage &b, const QRect &rect)
{
    return differingShare(a, b, rect, rect);
}

QRect OffscreenReplica::rectOf(const QWidget *widget) const
{
    return QRect(widget->mapTo(window(), QPoint(0, 0)), widget->size());
}

void OffscreenReplica::waitUntilStill() const
{
    QImage before = picture();
    // Two equal pictures 100 ms apart count as still. A time-out is not reported; the caller goes
    // on with the window as it is.
    eventually([&] {
        QTest::qWait(100);
        const QImage now = picture();
        const bool same = now == before;
        before = now;
        return same;
    });
}

bool OffscreenReplica::shownBy(ProgramUnderX &program, const QRect &rect, const QString &keepAs) const
{
    waitUntilStill();
    // The expected picture is drawn once, and only the program's screen is taken again while
    // waiting.
    return screenShows(program, picture(), rect, keepAs);
}

bool screenShows(ProgramUnderX &program, const QImage &expected, const QRect &rect, const QString &keepAs)
{
    // Kept outside the lambda so that the picture saved on failure is the last one compared.
    QImage last;
    const bool ok = eventually([&] {
        last = program.screenshot();
        return differingShare(last, expected, rect) <= 0.02;
    });
    if (!ok && !keepAs.isEmpty()) {
        const QString prefix = QDir::tempPath() + "/zembo-e2e-" + keepAs + "-";
        last.save(prefix + "screen.png");
        expected.save(prefix + "expected.png");
        ADD_FAILURE() << "the screen differs from " << prefix.toStdString() << "expected.png in (" << rect.x()
                      << ", " << rect.y() << ", " << rect.width() << "x" << rect.height() << ")";
    }
    return ok;
}

bool changesAndSettles(ProgramUnderX &program, const QImage &before, const QRect &rect, double share)
{
    QImage last = before;
    return eventually([&] {
        const QImage shot = program.screenshot();
        // Since last starts as before, the first changed screenshot can never count as settled.
        // With before A and screenshots B, C, C, the third one ends the wait. Movement outside
        // rect does not matter.
        const bool settled = differingShare(shot, before, rect) > share && shot.copy(rect) == last.copy(rect);
        last = shot;
        return settled;
    });
}

QRect around(QPoint centre)
{
    // For the centre (207, 589) the rectangle starts at (107, 577) and is 200 wide and 24 high.
    return QRect(centre - QPoint(100, 12), QSize(200, 24));
}

bool animationsEnded(int ms)
{
    const bool ended = QTest::qWaitFor(
        [] {
            // Only animations that are descendants of a top-level widget are found. An endless one
            // reports a total duration of -1 and would otherwise hold the wait until its time-out.
            for (QWidget *window : QApplication::topLevelWidgets())
                for (QAbstractAnimation *animation : window->findChildren<QAbstractAnimation *>())
                    if (animation->state() == QAbstractAnimation::Running && animation->totalDuration() >= 0)
                        return false; // (a spinner's endless one aside)
            return true;
        },
        ms);
    // Layouts (bars after an item change) are redone through posted events.
    for (int i = 0; i < 3; ++i) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
    return ended;
}

} // namespace zembo::test
