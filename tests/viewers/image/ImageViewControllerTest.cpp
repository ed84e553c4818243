// The image viewer as the user meets it: real pictures, a real navigation controller,
// mouse and keys on the offscreen platform.
#include "viewers/image/ImageViewController.h"
#include "core/types/ScreenScale.h"
#include "core/types/ViewerHost.h"
#include "core/types/ViewerScreenRegistry.h"
#include "platform/ui/BarButton.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/image/ImageViewControllerDelegate.h"
#include "viewers/image/ImageViewerRegistration.h"
#include "viewers/image/ViewerBars.h"
#include "viewers/pages/ImageScrollView.h"
#include "viewers/pages/NoFadeTiledLayer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

struct CountingDelegate : ImageViewControllerDelegate
{
    void filesDeleted() override { ++count; }
    int count = 0;
};

// Each test runs against its own scratch home holding three flat pictures of different colours and
// one text file, so a colour at the page's centre tells which picture is on screen. Tests that
// need a visible viewer go through open(), which leaves the controller in m_navigation and hands
// back the viewer.
class ImageViewControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Pinned before any viewer exists, so sizes, offsets and zoom factors don't depend on the
        // display the tests run on.
        ScreenScale::setMainScreenScale(1.0);
        m_ok = requireTool("convert");
        // A plain return here doesn't keep the test body from running, which is why every test
        // repeats the check of m_ok before it touches a picture.
        if (!m_ok)
            return;
        picture("A.jpg", "red", "120x80");
        picture("B.PNG", "lime", "120x80");
        picture("C.gif", "blue", "60x40");
        QFile notes(path("notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("text");
    }
    // The scale is static and outlives the fixture, so the value pinned in SetUp must not stay
    // behind for later tests.
    void TearDown() override { ScreenScale::setMainScreenScale(0); }
    QString path(const QString &name) const { return m_home.path() + "/" + name; }
    // A failed assertion leaves only this helper, not its caller. Called from SetUp, the fatal
    // failure still makes gtest skip the test body.
    void picture(const QString &name, const QString &colour, const QString &size)
    {
        ASSERT_EQ(runTool("convert", {"-size", size, "xc:" + colour, path(name)}), 0);
    }
    // The text file stands before C.gif on purpose: C.gif is entry 3 here but picture 2 in the
    // viewer, so an index taken from the unfiltered listing would show up as wrong. The upper-case
    // extension of B.PNG has to be accepted as well.
    QStringList listing() const { return {path("A.jpg"), path("B.PNG"), path("notes.txt"), path("C.gif")}; }

    // The viewer in a navigation controller, shown and laid out.
    ImageViewController *open(const QString &chosen, const QStringList &paths)
    {
        auto *viewer = new ImageViewController(chosen, paths);
        // Replaces, and so destroys, the controller of an earlier open() in the same test. The
        // test itself never deletes the viewer.
        m_navigation = std::make_unique<NavigationController>(viewer);
        m_navigation->setToolbarHidden(false);
        m_navigation->resize(420, 320);
        m_navigation->show();
        // Nothing presents this controller, so the appearance steps are called by hand, in their
        // order. Tests that follow expect the bar timer to be running after them.
        viewer->viewWillAppear(false);
        viewer->viewDidAppear(false);
        return viewer;
    }
    // Returns an invalid colour when there is no current page, so a comparison fails instead of a
    // null page being used.
    QColor centreColour(ImageViewController *viewer)
    {
        ImageScrollView *page = viewer->currentImageView();
        if (!page)
            return {};
        // Tiles may still be missing after the first paint, so each round paints the page by
        // grabbing it and then asks whether its tiles are complete. The result of the wait is not
        // checked: after a timeout the colour comparison in the test fails.
        waitFor([&] {
            page->grab();
            return page->tiledLayer()->isComplete();
        });
        const QImage shown = page->grab().toImage();
        return shown.pixelColor(shown.width() / 2, shown.height() / 2);
    }

    // Declared before m_navigation and therefore destroyed after it: the files are still there
    // while the viewer is taken down.
    ScratchHome m_home;
    bool m_ok = false;
    std::unique_ptr<NavigationController> m_navigation;
};

} // namespace

TEST_F(ImageViewControllerTest, OpensAtTheChosenPictureOfTheListing)
{
    if (!m_ok)
        return;
    ImageViewController *viewer = open(path("B.PNG"), listing());
    // The text file is dropped and the order of the rest kept. B.PNG is then the middle one of
    // three, with a neighbour on each side, so both paging items are enabled.
    EXPECT_EQ(viewer->imagePaths(), QStringList({path("A.jpg"), path("B.PNG"), path("C.gif")}));
    EXPECT_EQ(viewer->currentIndex(), 1);
    EXPECT_EQ(viewer->titleText(), "B");
    EXPECT_EQ(viewer->sizeText(), "120 x 80");
    EXPECT_TRUE(viewer->previousItem()->isEnabled());
    EXPECT_TRUE(viewer->nextItem()->isEnabled());
    EXPECT_TRUE(viewer->deleteItem()->isEnabled());
    EXPECT_FALSE(viewer->bookmarksItem()->isEnabled()) << "no bookmark editor is registered";
    // ImageMagick's lime is full green, the same value as Qt::green. An exact comparison works
    // because PNG stores the flat colour without loss; the JPEG's colour is never compared in this
    // way.
    EXPECT_EQ(centreColour(viewer), QColor(Qt::green));
    EXPECT_TRUE(viewer->isScreenTimerRunning());
}

TEST_F(ImageViewControllerTest, AFileOutsideTheListIsShownAlone)
{
    if (!m_ok)
        return;
    // The picture lies in the same folder as the others but is not in listing(). The list passed
    // in decides what can be paged to, not the folder's contents.
    picture("D.webp", "yellow", "40x40");
    ImageViewController *viewer = open(path("D.webp"), listing());
    EXPECT_EQ(viewer->imageCount(), 1);
    // With a single picture there is nothing to page to, yet it can still be deleted.
    EXPECT_FALSE(viewer->previousItem()->isEnabled());
    EXPECT_FALSE(viewer->nextItem()->isEnabled());
    EXPECT_TRUE(viewer->deleteItem()->isEnabled());
}

TEST_F(ImageViewControllerTest, KeysPageAndEscapeCloses)
{
    if (!m_ok)
        return;
    ImageViewController *viewer = open(path("A.jpg"), listing());
    QTest::keyClick(viewer, Qt::Key_Right);
    EXPECT_EQ(viewer->currentIndex(), 1);
    // Two more presses from index 1: the first reaches the last picture, index 2, and the second
    // has no picture to go to and leaves the index there instead of wrapping round to 0.
    QTest::keyClick(viewer, Qt::Key_Right);
    QTest::keyClick(viewer, Qt::Key_Right);
    EXPECT_EQ(viewer->currentIndex(), 2);
    EXPECT_EQ(centreColour(viewer), QColor(Qt::blue));
    EXPECT_FALSE(viewer->nextItem()->isEnabled());
    QTest::keyClick(viewer, Qt::Key_Left);
    EXPECT_EQ(viewer->currentIndex(), 1);
    // Pages out of sight wait recycled without their pictures.
    EXPECT_LE(viewer->visiblePageViews().size() + viewer->recycledPageCount(), 3);
}

TEST_F(ImageViewControllerTest, EscapeClosesThePresentedViewer)
{
    if (!m_ok)
        return;
    Screen host;
    host.resize(420, 320);
    host.show();
    auto *viewer = new ImageViewController(path("A.jpg"), listing());
    auto *navigation = new NavigationController(viewer);
    // The spy is attached before the screen is presented, so a dismissal can't slip by unseen.
    QSignalSpy closed(navigation, &Screen::dismissed);
    host.presentScreen(navigation, false);
    QTest::keyClick(viewer, Qt::Key_Escape);
    // The signal may already have come while the key was handled. Waiting alone would then look
    // for a second one and time out, so the count is asked first.
    EXPECT_TRUE(closed.count() == 1 || closed.wait(test::kGuardMs));
}

TEST_F(ImageViewControllerTest, DragLeftShowsTheNextPictureAndASmallDragSnapsBack)
{
    if (!m_ok)
        return;
    ImageViewController *viewer = open(path("A.jpg"), listing());
    QWidget *strip = viewer->pagingScrollView();
    // A slow drag: only the distance decides where it snaps.
    auto drag = [&](int from, int to) {
        QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(from, 150));
        // Ten moves 60 ms apart: the drag from 300 to 280 goes 2 pixels a step, the one from 350
        // to 60 goes 29. The last move already lands on the end point, so the release adds no
        // distance.
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(strip, QPoint(from + (to - from) * step / 10, 150), 60);
        QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(to, 150), 60);
    };
    drag(300, 280);
    // The index alone proves nothing here, as it was 0 before the drag. The offset being back at 0
    // shows that the strip has come to rest on the first page.
    EXPECT_TRUE(waitFor([&] { return viewer->currentIndex() == 0 && viewer->contentOffsetX() == 0; }))
        << viewer->currentIndex() << " at " << viewer->contentOffsetX();
    // 290 pixels in a controller 420 wide is well over half a page, so the strip settles on the
    // second page, whose offset is one strip width.
    drag(350, 60);
    EXPECT_TRUE(waitFor([&] {
        return viewer->currentIndex() == 1 && viewer->contentOffsetX() == strip->width();
    })) << viewer->currentIndex()
        << " at " << viewer->contentOffsetX();
    EXPECT_EQ(centreColour(viewer), QColor(Qt::green));
}

TEST_F(ImageViewControllerTest, DoubleTapZoomsInAndShiftZoomsOut)
{
    if (!m_ok)
        return;
    ImageViewController *viewer = open(path("A.jpg"), listing());
    ImageScrollView *page = viewer->currentImageView();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->zoomScale(), 1.0);
    const QPointF centre(viewer->pagingScrollView()->width() / 2.0, 150);
    // At the minimum, zooming out does nothing.
    viewer->handleDoubleTap(centre, true);
    EXPECT_EQ(page->zoomScale(), 1.0);
    // Each tap doubles the scale up to a limit of 5: 1 becomes 2, then 4, then 5 instead of 8, and
    // a further tap stays at 5.
    for (double expected : {2.0, 4.0, 5.0, 5.0}) {
        viewer->handleDoubleTap(centre, false);
        EXPECT_DOUBLE_EQ(page->zoomScale(), expected);
    }
    // Zooming out halves the present scale, 5 to 2.5; it doesn't step back through the earlier
    // values, which would give 4.
    viewer->handleDoubleTap(centre, true);
    EXPECT_DOUBLE_EQ(page->zoomScale(), 2.5);
    // A zoomed picture keeps its centre and zoom when the bounds change.
    const QPointF before = page->pointToCenterAfterRotation();
    // Width and height change places, as when a screen is turned. The centre may move by up to one
    // unit, but the zoom must not change and the page must stay the same.
    m_navigation->resize(320, 420);
    EXPECT_DOUBLE_EQ(page->zoomScale(), 2.5);
    EXPECT_NEAR(page->pointToCenterAfterRotation().x(), before.x(), 1.0);
    EXPECT_EQ(viewer->currentIndex(), 0);
}

TEST_F(ImageViewControllerTest, SingleTapTogglesTheBarsAndTheTimerHidesThem)
{
    if (!m_ok)
        return;
    ImageViewController *viewer = open(path("A.jpg"), listing());
    EXPECT_FALSE(viewer->barsHidden());
    // Only asks for the toggle. The delay leaves time for a second tap to turn it into a double
    // tap.
    viewer->handleSingleTap();
    EXPECT_FALSE(viewer->barsHidden()) << "half a second later, not at once";
    ASSERT_TRUE(waitFor([&] { return viewer->barsHidden(); }, test::kGuardMs));
    // Unlike the tap handler, this toggles without the delay, so the bars count as shown on return
    // and the timer has started anew.
    viewer->showHideBars();
    EXPECT_FALSE(viewer->barsHidden());
    EXPECT_TRUE(viewer->isScreenTimerRunning());
}

namespace {

// Counts reports of deleted files and ignores the rest. It has no overlay to offer, so
// viewerOverlay returns null.
struct RecordingHost : ViewerHost
{
    void fileUpdated(const QString &) override {}
    void filesDeleted() override { ++deleted; }
    void directoryUpdated() override {}
    void filesExtracted() override {}
    QPProgressHUD *viewerOverlay() override { return nullptr; }
    void goToDirectoryURLAnimated(const QUrl &, bool) override {}
    void deselectViewedRow(bool) override {}
    void movieStateChangedAction(int) override {}
    void movieFinishedAction(const QString &) override {}
    int deleted = 0;
};

} // namespace

TEST_F(ImageViewControllerTest, RegisteredViewerPagesThroughTheSiblingsAndReportsDeletions)
{
    if (!m_ok)
        return;
    // The registry is shared by the whole process. It is emptied first so that the lookup finds
    // this registration, and again at the end so that later tests don't meet it.
    ViewerScreenRegistry::shared().clear();
    ImageViewerRegistration::registerImageViewer();
    const ViewerRegistration *registration =
        ViewerScreenRegistry::shared().registrationForViewerID("eu.brumvek.zembo.imageviewer");
    ASSERT_TRUE(registration);
    EXPECT_FALSE(registration->acts);
    RecordingHost host;
    const auto presentation =
        registration->factory({.path = path("C.gif"), .siblingPaths = listing(), .host = &host});
    ASSERT_TRUE(presentation);
    EXPECT_EQ(presentation->wrap, ViewerPresentation::Wrap::NavigationControllerWithToolbar);
    auto *viewer = qobject_cast<ImageViewController *>(presentation->screen);
    ASSERT_TRUE(viewer);
    // The factory returns only the bare screen and names the wrapping it wants; putting it into a
    // controller is up to the caller, here the test.
    m_navigation = std::make_unique<NavigationController>(viewer);
    m_navigation->resize(420, 320);
    m_navigation->show();
    EXPECT_EQ(viewer->imageCount(), 3);
    EXPECT_EQ(viewer->currentIndex(), 2);
    // Sets the flag that a deletion would leave, without removing a file. doneAction then has
    // something to report to the host.
    viewer->setFilesDeleted(true);
    viewer->doneAction();
    EXPECT_EQ(host.deleted, 1);
    ViewerScreenRegistry::shared().clear();
}

TEST_F(ImageViewControllerTest, TheStripTurnsBlackWhenTheBarsStartToFade)
{
    if (!m_ok)
        return;
    ImageViewController *viewer = open(path("A.jpg"), listing());
    EXPECT_EQ(viewer->pagingScrollView()->palette().color(QPalette::Window), QColor(Qt::white));
    // The strip and the bars change at different times: the strip is black when this call returns,
    // while barsHidden() stays false until the fade has ended.
    viewer->setBarsHiddenAnimated(true, true);
    EXPECT_EQ(viewer->pagingScrollView()->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_FALSE(viewer->barsHidden());
    ASSERT_TRUE(waitFor([&] { return viewer->barsHidden(); }));
    viewer->showHideBars();
    EXPECT_EQ(viewer->pagingScrollView()->palette().color(QPalette::Window), QColor(Qt::white));
}

// The five-second timer firing after a tap hid the bars changes nothing, so the next tap shows
// them at once. (A fade of the hidden bars counted as a change under way and swallowed that
// tap: the bars stayed hidden and the taps meant for Next and Done fell on the picture.)
TEST_F(ImageViewControllerTest, TheTimerFiringOverHiddenBarsDoesNotSwallowTheNextTap)
{
    if (!m_ok)
        return;
    ImageViewController *viewer = open(path("A.jpg"), listing());
    ASSERT_TRUE(viewer->isScreenTimerRunning());
    viewer->showHideBars(); // a tap's toggle
    // Both conditions are needed, since a change asked for while a hide is still under way is
    // ignored and the steps below would then test nothing.
    ASSERT_TRUE(waitFor([&] { return viewer->barsHidden() && !viewer->bars()->isHidingInProgress(); }));
    EXPECT_FALSE(viewer->isScreenTimerRunning()) << "hidden bars leave the timer nothing to hide";
    viewer->setBarsHiddenAnimated(true, true); // what the timer does when it fires
    EXPECT_FALSE(viewer->bars()->isHidingInProgress());
    viewer->showHideBars(); // the next tap's toggle
    EXPECT_FALSE(viewer->barsHidden());
    EXPECT_TRUE(viewer->isScreenTimerRunning());
}

namespace {

// The button a bar shows for an item.
QWidget *buttonFor(QWidget *bar, BarItem *item)
{
    // An item is not a widget, so its button is found by comparing item pointers. Hidden buttons
    // are passed over, as a click couldn't reach them. With no match the result is null, which
    // tap() reports as a failure.
    for (BarButton *button : bar->findChildren<BarButton *>())
        if (button->item() == item && button->isVisible())
            return button;
    return nullptr;
}

} // namespace

// Tap the picture (the bars go), tap again (they come back), Next, Done: the viewer closes, every
// time, in fresh viewers one after the other (the first one too), with the taps coming as the
// window system brings them and the viewer presented with its slide as the browser does.
TEST_F(ImageViewControllerTest, TapTapNextDoneClosesTheViewerEveryTime)
{
    if (!m_ok)
        return;
    Screen host;
    host.resize(420, 600);
    host.show();
    // The clicks below go to the native window, so it has to exist and be exposed before its
    // handle is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QWindow *window = host.windowHandle();
    // The click is sent to the window at the widget's position, not to the widget itself. Qt then
    // picks the receiver, so anything lying over the button would get the tap, as it would for a
    // user. A failed check leaves only this lambda.
    const auto tap = [&](QWidget *widget, QPoint at) {
        ASSERT_TRUE(widget);
        QTest::mouseClick(window, Qt::LeftButton, {}, widget->mapTo(&host, at));
    };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        auto *viewer = new ImageViewController(path("A.jpg"), listing());
        auto *navigation = new NavigationController(viewer);
        navigation->setToolbarHidden(false);
        QSignalSpy closed(navigation, &Screen::dismissed);
        host.presentScreen(navigation, true);
        // The first tap may come while the viewer still slides in.
        if (round % 2 == 0) {
            // Even rounds wait until the slide has ended at the top; odd rounds go on without this
            // wait, so six rounds of each kind are run.
            ASSERT_TRUE(waitFor([&] { return navigation->geometry().top() == 0; }));
        }
        ASSERT_TRUE(waitFor([&] { return viewer->currentImageView() != nullptr; }));
        QWidget *strip = viewer->currentImageView()->parentWidget();
        tap(strip, strip->rect().center());
        // The second tap must wait for the end of the hide, or its toggle would be ignored and the
        // bars would stay hidden.
        ASSERT_TRUE(waitFor([&] { return viewer->barsHidden() && !viewer->bars()->isHidingInProgress(); }));
        tap(strip, strip->rect().center());
        ASSERT_TRUE(waitFor([&] { return !viewer->barsHidden(); }));
        QWidget *next = buttonFor(navigation->toolbar(), viewer->nextItem());
        // A missing button gives an empty point, so that the null pointer reaches the check inside
        // tap() and is not used here.
        tap(next, next ? next->rect().center() : QPoint());
        ASSERT_TRUE(waitFor([&] { return viewer->currentIndex() == 1; }));
        QWidget *done = buttonFor(navigation->navigationBar(), viewer->doneItem());
        tap(done, done ? done->rect().center() : QPoint());
        ASSERT_TRUE(closed.count() == 1 || closed.wait(test::kGuardMs));
        // The host is used again in the next round, so the old controller has to be off screen
        // before another is presented over it.
        ASSERT_TRUE(waitFor([&] { return !navigation->isVisible(); }));
    }
}
