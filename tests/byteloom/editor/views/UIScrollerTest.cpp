// The scroller's timed behaviour on a manual clock: flashes, always-visible and hold paging.
#include "UIScroller.h"
#include "BLViewTimer.h"
#include "UIScrollerDelegate.h"

#include "platform/ui/ManualGestureClock.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

using namespace byteloom;

namespace {

// Offsets are stored in the order reported, so a test can compare the whole path of a scroll and
// not just where it ended.
class ScrollRecorder : public UIScrollerDelegate
{
public:
    void UIScrollerDidBeginDraggingWithEvent(UIScroller *, QMouseEvent *) override { ++began; }
    void UIScrollerContentOffsetDidChange(UIScroller *, double offset) override { offsets.push_back(offset); }
    void UIScrollerDidEndDraggingWithEvent(UIScroller *, QMouseEvent *) override { ++ended; }
    int began = 0, ended = 0;
    std::vector<double> offsets;
};

// The clock is set before the scroller is built. TearDown deletes the scroller while its parent
// window still exists, which takes it out of the window's children, so the window does not delete
// it again.
class ScrollerTimers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BLViewTimer::setClock(&clock);
        scroller = new UIScroller(QRectF(0, 0, 8, 200));
        scroller->setParent(&window);
        // Content of 2000 in a scroller 200 high gives offsets from 0 to 1800.
        scroller->setContentSize(2000);
        scroller->setDelegate(&recorder);
        window.resize(100, 200);
        window.show();
    }
    void TearDown() override
    {
        delete scroller;
        BLViewTimer::setClock(nullptr);
    }
    void send(QEvent::Type type, QPointF at)
    {
        // On a release, Qt reports the button that changed but no longer lists it among those held
        // down.
        QMouseEvent event(type, at, scroller->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(scroller, &event);
    }

    zembo::ManualGestureClock clock;
    QWidget window;
    UIScroller *scroller = nullptr;
    ScrollRecorder recorder;
};

} // namespace

TEST_F(ScrollerTimers, FlashAndQuickFlashFadeAfterTheirDelays)
{
    struct Case
    {
        const char *name;
        void (UIScroller::*flash)();
        int shownMs; // fully shown until then
    };
    for (const Case &c :
         {Case{"flash", &UIScroller::flash, 1500}, Case{"quick flash", &UIScroller::quickFlash, 500}}) {
        SCOPED_TRACE(c.name);
        (scroller->*c.flash)();
        clock.advance(400); // the fade in (0.33 s) is over; a quick flash shows at once
        EXPECT_DOUBLE_EQ(scroller->scrollerAlpha(), 1);
        EXPECT_TRUE(scroller->isVisible());
        // Stops 10 ms short of the fade: at 1490 ms for a flash, at 490 ms for a quick one.
        clock.advance(c.shownMs - 400 - 10);
        EXPECT_DOUBLE_EQ(scroller->scrollerAlpha(), 1);
        // This lands 200 ms into the fade out, partly transparent. Another 200 ms ends it and
        // hides the widget, which is where the next case starts.
        clock.advance(10 + 200);
        EXPECT_GT(scroller->scrollerAlpha(), 0);
        EXPECT_LT(scroller->scrollerAlpha(), 1);
        clock.advance(200);
        EXPECT_DOUBLE_EQ(scroller->scrollerAlpha(), 0);
        EXPECT_FALSE(scroller->isVisible());
    }
}

TEST_F(ScrollerTimers, AlwaysVisibleOutlastsFlashesUntilSwitchedOff)
{
    scroller->setAlwaysVisible(true);
    clock.advance(400);
    EXPECT_DOUBLE_EQ(scroller->scrollerAlpha(), 1);
    // Both flashes would have faded well within the 5000 ms, so full alpha afterwards shows that
    // they did not end the permanent display.
    scroller->flash();
    scroller->quickFlash();
    clock.advance(5000);
    EXPECT_DOUBLE_EQ(scroller->scrollerAlpha(), 1);
    scroller->setAlwaysVisible(false);
    clock.advance(400);
    EXPECT_DOUBLE_EQ(scroller->scrollerAlpha(), 0);
}

TEST_F(ScrollerTimers, HoldPagingPagesTowardsTheTouchEvery50msAndStopsAtRelease)
{
    scroller->setAlwaysVisible(true);
    clock.advance(400);
    const QPointF below(4, 190); // under the knob, which starts at the top
    send(QEvent::MouseButtonPress, below);
    EXPECT_EQ(recorder.began, 0); // not on the knob: no drag
    scroller->startHoldPaging();
    // The first page comes after a full 50 ms and not at once: nothing at 49, one page at 50.
    clock.advance(49);
    EXPECT_TRUE(recorder.offsets.empty());
    clock.advance(1);
    EXPECT_EQ(recorder.offsets, std::vector<double>({200}));
    // A page (the scroller's height) each 50 ms, until the knob is under the touch.
    clock.advance(1000);
    // The second has room for 20 more pages but only eight come, ending at 2000 - 200 = 1800. The
    // idle ticks after that report no repeated offset.
    EXPECT_EQ(recorder.offsets, std::vector<double>({200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800}));
    EXPECT_TRUE(scroller->knobRect().contains(below));
    send(QEvent::MouseButtonRelease, below);
    // The end is reported although no drag ever began, so the two counts need not match.
    EXPECT_EQ(recorder.ended, 1);
    // Touching above the knob pages back up, and the release stops it on the spot.
    recorder.offsets.clear();
    const QPointF above(4, 20);
    send(QEvent::MouseButtonPress, above);
    scroller->startHoldPaging();
    // Two ticks page from 1800 to 1600 and 1400. The second of waiting after the release must add
    // nothing.
    clock.advance(100);
    send(QEvent::MouseButtonRelease, above);
    clock.advance(1000);
    EXPECT_EQ(recorder.offsets, std::vector<double>({1600, 1400}));
    EXPECT_EQ(recorder.ended, 2);
}
