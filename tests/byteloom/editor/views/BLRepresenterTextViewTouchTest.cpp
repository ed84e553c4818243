// Touches through the real recognizers on a manual clock: caret, selections, handles,
// scrolling with momentum, loupes, the gutter and the scroller.
#include "BLScrollAnimation.h"
#include "SelectionMagnifyingGlass.h"
#include "ViewsTestSupport.h"

#include "platform/ui/EditMenu.h"
#include "platform/ui/PanGestureRecognizer.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// Values wrap at a byte, so index n holds n modulo 256: index 255 holds 255 and index 256 holds 0
// again.
std::vector<std::uint8_t> counting(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

// For tests that expect a single selected range. The count is checked with EXPECT because the
// fatal ASSERT form cannot be used in a function that returns a value.
BLRange selection(const HexViews &views)
{
    const auto ranges = views.controller->selectedContentsRanges();
    EXPECT_EQ(ranges.size(), 1u);
    return ranges.front();
}

// The middle of a byte's glyphs.
QPointF centreOf(BLRepresenterTextView *view, std::uint64_t index)
{
    // The advance covers a whole byte, which is two digits in the hexadecimal column, so half of
    // it falls between the digits. Half the line height keeps the point well inside the row.
    return view->originForCharacterAtByteIndex(index) +
           QPointF(view->advancePerByte() / 2, view->lineHeight() / 2);
}

// The parameter picks the input device: false drives Finger with the mouse, true with touch. Each
// TEST_P below therefore runs twice and must give the same result for both.
class Touches : public ::testing::TestWithParam<bool>
{
protected:
    bool touch() const { return GetParam(); }
};

} // namespace

TEST_P(Touches, TapPlacesTheCaretBeforeTheByteAndTakesTheKeyboard)
{
    HexViews views(counting(33));
    BLRepresenterHexTextView *hex = views.hexView();
    Finger finger(hex, views.clock, touch());
    finger.tap(centreOf(hex, 5));
    // The manual clock only moves when told to. These 400 ms separate this tap from the next one,
    // where the tests for double and triple taps leave just 100 ms between taps.
    views.clock.advance(400);
    EXPECT_EQ(selection(views), (BLRange{5, 0}));
    EXPECT_TRUE(hex->isFirstResponder());
    EXPECT_TRUE(hex->hasCaretTimer());
    // A tap on the second digit of byte 7 also lands before byte 7.
    finger.tap(hex->originForCharacterAtByteIndex(7) + QPointF(hex->advancePerByte() * 0.8, 3));
    views.clock.advance(400);
    EXPECT_EQ(selection(views), (BLRange{7, 0}));
}

TEST_P(Touches, DoubleTapAfterTheLastByteSelectsNothingButShowsTheMenu)
{
    HexViews views(counting(33));
    BLRepresenterHexTextView *hex = views.hexView();
    Finger finger(hex, views.clock, touch());
    // 33 bytes fill two lines of 16 and one byte of a third, so five line heights down is below
    // the text. Such a point counts as the position after the last byte, index 33.
    const QPointF below(20, hex->lineHeight() * 5);
    finger.tap(below);
    finger.wait(100);
    finger.tap(below);
    // Checked right after the second tap, with no further clock time: the selection stays empty at
    // 33, yet the menu is up.
    EXPECT_EQ(selection(views), (BLRange{33, 0}));
    EXPECT_TRUE(zembo::EditMenu::sharedMenu()->isMenuVisible());
    // The menu is shared by the whole process, so it is hidden here to keep it from staying up
    // into the next test.
    zembo::EditMenu::sharedMenu()->setMenuVisible(false);
}

TEST_P(Touches, TripleTapOnAPartialLastLineSelectsToTheEnd)
{
    HexViews views(counting(33));
    BLRepresenterHexTextView *hex = views.hexView();
    Finger finger(hex, views.clock, touch());
    // Byte 32 stands alone on the third line. A line selection from there would cover 16 bytes, 32
    // to 47, and has to be cut to the one that exists.
    const QPointF onLine2 = centreOf(hex, 32);
    for (int i = 0; i < 3; ++i) {
        // Three taps on the same point, 100 ms apart, count as one triple tap.
        finger.tap(onLine2);
        finger.wait(100);
    }
    EXPECT_EQ(selection(views), (BLRange{32, 1}));
    zembo::EditMenu::sharedMenu()->setMenuVisible(false);
}

TEST_P(Touches, LongPressOnTheCaretShowsTheLoupeHalfASecondAfterItBegan)
{
    HexViews views(counting(64));
    BLRepresenterHexTextView *hex = views.hexView();
    ASSERT_TRUE(hex->becomeFirstResponder());
    Finger finger(hex, views.clock, touch());
    finger.press(centreOf(hex, 20));
    // Recognition takes 500 ms and the loupe another 500. The waits of 499 and 1 ms then probe
    // both sides of the limit: hidden at 999 ms after the touch, visible at 1000.
    finger.wait(500); // the press is recognized
    // The view may not have created its loupe yet, so a null loupe counts as hidden. Once it has
    // been shown, the later checks dereference it directly.
    EXPECT_TRUE(!hex->magnifyingGlass() || !hex->magnifyingGlass()->isVisible());
    finger.wait(499);
    EXPECT_TRUE(!hex->magnifyingGlass() || !hex->magnifyingGlass()->isVisible());
    finger.wait(1);
    ASSERT_TRUE(hex->magnifyingGlass());
    EXPECT_TRUE(hex->magnifyingGlass()->isVisible());
    // The caret follows the finger under the loupe.
    finger.move(centreOf(hex, 22));
    EXPECT_EQ(selection(views), (BLRange{22, 0}));
    finger.release(centreOf(hex, 22));
    EXPECT_FALSE(hex->magnifyingGlass()->isVisible());
    zembo::EditMenu::sharedMenu()->setMenuVisible(false);

    // Lifting the finger before the delay cancels the loupe.
    finger.press(centreOf(hex, 3));
    // 700 ms is 200 ms past recognition, so the loupe is still pending when the finger lifts. The
    // following 1000 ms run well past the moment it would have appeared.
    finger.wait(700);
    finger.release(centreOf(hex, 3));
    finger.wait(1000);
    EXPECT_FALSE(hex->magnifyingGlass()->isVisible());
    zembo::EditMenu::sharedMenu()->setMenuVisible(false);
}

TEST_P(Touches, HandleDragFromTenPointsInsideTheSquareMovesThatEnd)
{
    HexViews views(counting(256));
    BLRepresenterHexTextView *hex = views.hexView();
    ASSERT_TRUE(hex->becomeFirstResponder());
    // Selects bytes 20 to 27. Byte 20 is the fifth byte of the second line, so there is room to
    // start the drag above and to the left of its origin.
    views.select(20, 8);
    Finger finger(hex, views.clock, touch());
    const QPointF start = hex->originForCharacterAtByteIndex(20) - QPointF(10, 10);
    finger.press(start);
    finger.wait(16);
    // A first step of 12 points is enough for the recognizer to begin. The 16 ms waits give
    // successive events different times on the manual clock.
    finger.move(start + QPointF(0, 12)); // begins the pan
    finger.wait(16);
    finger.move(centreOf(hex, 5));
    // These states hold only while the drag is under way, so they are checked before the release
    // and again, reversed, after it.
    EXPECT_TRUE(hex->isSelecting());
    ASSERT_TRUE(hex->selectionMagnifyingGlass());
    EXPECT_TRUE(hex->selectionMagnifyingGlass()->isVisible());
    // The hexadecimal column's loupe sits 4 points left of and 30 above the touch point.
    EXPECT_EQ(hex->selectionMagnifyingGlass()->touchPointOffset(), QPointF(-4, -30));
    finger.release(centreOf(hex, 5));
    EXPECT_FALSE(hex->isSelecting());
    EXPECT_FALSE(hex->withinMouseDown());
    EXPECT_FALSE(hex->selectionMagnifyingGlass()->isVisible());
    // The other end (after byte 27) stayed fixed.
    EXPECT_EQ(selection(views), (BLRange{5, 28 - 5}));
    zembo::EditMenu::sharedMenu()->setMenuVisible(false);
}

TEST_P(Touches, PanTwentyPointsAboveBothHandlesScrolls)
{
    HexViews views(counting(4096), 0, 10);
    BLRepresenterHexTextView *hex = views.hexView();
    views.controller->scrollToLine(20);
    views.select(20 * 16 + 16, 4);
    const double before = views.controller->displayedLineRange().location;
    Finger finger(hex, views.clock, touch());
    // Character indexes count from the first displayed line (20).
    const QPointF start = hex->originForCharacterAtByteIndex(16) + QPointF(4, -20);
    finger.press(start);
    for (int i = 1; i <= 4; ++i) {
        // Four steps of 10 points add up to 40. The expected scroll counts the whole 40, so the
        // movement that begins the pan is not lost.
        finger.wait(16);
        finger.move(start + QPointF(0, 10.0 * i));
    }
    EXPECT_FALSE(hex->isSelecting());
    // The selection is given in absolute indexes, so scrolling must leave it exactly as it was.
    EXPECT_EQ(selection(views), (BLRange{20 * 16 + 16, 4}));
    // The content follows the finger down: towards the start.
    EXPECT_NEAR(views.controller->displayedLineRange().location, before - 40 / hex->lineHeight(), 1e-3);
    finger.release(start + QPointF(0, 40));
}

TEST_P(Touches, StepsAboveFiftyPointsAreIgnored)
{
    struct Case
    {
        double step;
        bool scrolls;
    };
    // 50 is the largest step that still scrolls, and 60 is dropped completely, not shortened to
    // 50.
    for (const Case c : {Case{50, true}, Case{60, false}}) {
        HexViews views(counting(16000), 0, 10);
        BLRepresenterHexTextView *hex = views.hexView();
        // 16000 bytes make 1000 lines. Starting at 500 leaves plenty of room upwards, so a step
        // that moves nothing was ignored and not stopped by the start of the content.
        views.controller->scrollToLine(500);
        Finger finger(hex, views.clock, touch());
        const QPointF start(100, 20);
        finger.press(start);
        finger.wait(16);
        finger.move(start + QPointF(0, 12)); // begins: moves 12 points
        // Read after the pan has begun, so the difference below measures the second step alone and
        // not the 12 points before it.
        const double before = views.controller->displayedLineRange().location;
        finger.wait(16);
        finger.move(start + QPointF(0, 12 + c.step));
        const double moved = before - views.controller->displayedLineRange().location;
        EXPECT_NEAR(moved, c.scrolls ? c.step / hex->lineHeight() : 0, 1e-3) << c.step;
        finger.release(start + QPointF(0, 12 + c.step));
    }
}

TEST_P(Touches, FlickAnimatesItsMomentumOverHalfASecond)
{
    // 10,000 lines; the last step of 20 points downwards moves the content towards the start.
    HexViews views(counting(160000), 0, 10);
    BLRepresenterHexTextView *hex = views.hexView();
    views.controller->scrollToLine(5000);
    Finger finger(hex, views.clock, touch());
    const QPointF start(100, 20);
    finger.press(start);
    finger.wait(16);
    finger.move(start + QPointF(0, 12));
    finger.wait(16);
    // The move from 12 to 32 makes the last step 20 points. The momentum is computed from this
    // step, not from the full 32.
    finger.move(start + QPointF(0, 32));
    const double location = views.controller->displayedLineRange().location;
    finger.wait(16);
    finger.release(start + QPointF(0, 32));
    ASSERT_TRUE(hex->scrollAnimation());
    const double a = 20 / hex->lineHeight();
    const double total = 10001; // the caret line after the last byte counts
    // The raw distance x = 5.5a lines is compressed to x·T/(x+T), which stays below both x and the
    // total T. If the line height were 20, a would be 1 and the result 5.5·10001/10006.5, about
    // 5.497 lines. The minus sign points towards the start.
    const double distance = -(float(a) * 5.5 * total) / (float(a) * 5.5 + total);
    EXPECT_NEAR(hex->scrollAnimation()->endOffset() - hex->scrollAnimation()->beginOffset(), distance, 1e-2);
    EXPECT_NEAR(hex->scrollAnimation()->beginOffset(), location, 1e-3);
    // Halfway the animation has covered three quarters of the distance (e = 2t - t²); the
    // last 1/60 s step before then is a little short of it.
    EXPECT_NEAR(hex->scrollAnimation()->lineAtFraction(0.5), float(location) + 0.75 * distance, 1e-3);
    views.clock.advance(250);
    const double covered = (views.controller->displayedLineRange().location - location) / distance;
    // The lower limit allows for the step before the halfway mark. A step at 233 ms, for example,
    // has t = 0.466 and covers 2t - t² = 0.715 of the distance.
    EXPECT_GT(covered, 0.70);
    EXPECT_LE(covered, 0.75);
    // Together 550 ms, past the end of the half second. The view then drops its animation object,
    // and the content rests at the computed end.
    views.clock.advance(300);
    EXPECT_FALSE(hex->scrollAnimation());
    EXPECT_NEAR(views.controller->displayedLineRange().location, float(location + distance), 1e-2);

    // A last step of 2 points starts no animation.
    finger.press(start);
    finger.wait(16);
    finger.move(start + QPointF(0, 12));
    finger.wait(16);
    // The finger travelled 14 points in all, but the last step is only 2. That step decides, so
    // the release leaves no animation behind.
    finger.move(start + QPointF(0, 14));
    finger.wait(16);
    finger.release(start + QPointF(0, 14));
    EXPECT_FALSE(hex->scrollAnimation());
}

TEST_P(Touches, EveryPanEventAtTheTopEdgeSchedulesItsOwnAutoscroll)
{
    HexViews views(counting(4096), 0, 10);
    BLRepresenterHexTextView *hex = views.hexView();
    views.controller->scrollToLine(40);
    ASSERT_TRUE(hex->becomeFirstResponder());
    const std::uint64_t first = 40 * 16 + 3 * 16;
    views.select(first, 4);
    Finger finger(hex, views.clock, touch());
    const QPointF start = hex->originForCharacterAtByteIndex(3 * 16) + QPointF(2, 2);
    finger.press(start);
    finger.wait(16);
    finger.move(start + QPointF(0, -12));
    finger.wait(16);
    finger.move(QPointF(start.x(), 1));
    finger.wait(16);
    // One point sideways is enough to produce a second pan event while the finger stays on the top
    // line.
    finger.move(QPointF(start.x() + 1, 1));
    ASSERT_TRUE(hex->isSelecting());
    // Two events at the top line: two timers, each scrolling 5 lines up.
    const double before = views.controller->displayedLineRange().location;
    // The finger does not move during these 520 ms, so the scrolling comes from the timers alone:
    // 2 × 5 = 10 lines up.
    views.clock.advance(520);
    EXPECT_NEAR(views.controller->displayedLineRange().location, before - 10, 1e-6);
    finger.release(QPointF(start.x() + 1, 1));
}

TEST_P(Touches, ACancelledHandleDragEndsItsSelection)
{
    HexViews views(counting(256));
    BLRepresenterHexTextView *hex = views.hexView();
    ASSERT_TRUE(hex->becomeFirstResponder());
    views.select(20, 8);
    Finger finger(hex, views.clock, touch());
    const QPointF start = hex->originForCharacterAtByteIndex(20) + QPointF(2, 2);
    finger.press(start);
    finger.wait(16);
    finger.move(start + QPointF(0, 14));
    finger.wait(16);
    finger.move(centreOf(hex, 60));
    // Makes sure a handle drag is really in progress; otherwise the checks after the cancellation
    // would pass without proving anything.
    ASSERT_TRUE(hex->withinMouseDown());
    hex->panningRecognizer()->setEnabled(false); // cancels the pan
    EXPECT_FALSE(hex->withinMouseDown());
    EXPECT_FALSE(hex->isSelecting());
    // The view and the controller each keep state about a running selection, and the cancellation
    // has to end it in both.
    EXPECT_FALSE(views.controller->shouldExtendSelection());
    // The range reached so far is kept, not restored to bytes 20 to 27. It serves as the reference
    // for the pan at the end.
    const BLRange afterCancel = selection(views);
    // The recognizer is enabled again before the finger lifts, so it is ready for the next press
    // below.
    hex->panningRecognizer()->setEnabled(true);
    finger.release(centreOf(hex, 60));
    // A later scroll pan does not continue the stale selection.
    finger.press(QPointF(300, 200));
    finger.wait(16);
    finger.move(QPointF(300, 150));
    finger.wait(16);
    finger.release(QPointF(300, 150));
    EXPECT_EQ(selection(views), afterCancel);
    zembo::EditMenu::sharedMenu()->setMenuVisible(false);
}

TEST_P(Touches, GutterTapCyclesTheFormatAndDragScrolls)
{
    HexViews views(counting(4096), 0, 10);
    BLLineCountingView *gutter = views.gutterView();
    Finger finger(gutter, views.clock, touch());
    finger.tap(QPointF(10, 10));
    views.clock.advance(400);
    // The gutter starts in decimal. One tap moves to hexadecimal and a second returns to decimal,
    // so the cycle has two formats.
    EXPECT_EQ(views.gutter->lineNumberFormat(), BLLineNumberFormatHexadecimal);
    finger.tap(QPointF(10, 10));
    views.clock.advance(400);
    EXPECT_EQ(views.gutter->lineNumberFormat(), BLLineNumberFormatDecimal);
    views.controller->scrollToLine(100);
    finger.press(QPointF(10, 100));
    finger.wait(16);
    finger.move(QPointF(10, 88)); // begins
    // Taken once the pan has begun, so only the 30 points from 88 to 58 count. An upward drag
    // moves towards later lines, hence the plus sign.
    const double before = views.controller->displayedLineRange().location;
    finger.wait(16);
    finger.move(QPointF(10, 58));
    EXPECT_NEAR(views.controller->displayedLineRange().location, before + 30 / views.controller->lineHeight(),
                1e-3);
    finger.release(QPointF(10, 58));
}

TEST_P(Touches, ScrollerDragToTheBottomShowsTheLastLineAtTheBottom)
{
    HexViews views(counting(4096), 0, 10);
    UIScroller *scroller = views.scroller();
    views.controller->scrollByLines(1); // flashes the scroller
    ASSERT_TRUE(scroller->isVisible());
    const QRectF knob = scroller->knobRect();
    // The scroller is driven with the mouse in both instances, so the device parameter does not
    // matter here.
    Finger finger(scroller, views.clock, false);
    finger.press(knob.center());
    finger.move(knob.center() + QPointF(0, 40));
    // The pointer ends 50 points below the scroller. The position has to stop at the end of the
    // content: the first displayed line plus the visible count equals the total, which includes
    // the caret's line.
    finger.move(QPointF(knob.center().x(), scroller->height() + 50));
    const BLLineRange lines = views.controller->displayedLineRange();
    EXPECT_NEAR(lines.location + lines.length, double(views.controller->totalLineCount()), 1e-6);
    finger.release(QPointF(knob.center().x(), scroller->height() + 50));
    // 1.5 s after the last movement the scroller fades out.
    views.clock.advance(1500 + 400);
    EXPECT_FALSE(scroller->isVisible());
}

// The parameter names appear in the test names, so a failure shows which device was used.
INSTANTIATE_TEST_SUITE_P(MouseAndTouch, Touches, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Touch" : "Mouse"; });

// In these rows the knob is height²/content, at least 50 and at most the height. Its top runs from
// 0 to height - knob: a height of 300 and content of 600 give a knob of 150 that stops at 150.
TEST(Scroller, KnobSizeAndOffsetTable)
{
    struct Case
    {
        double height, contentSize, offset, knob, knobY;
    };
    const std::vector<Case> cases = {
        {300, 3000, 0, 50, 0},                        // 300 × 0.1 = 30, raised to 50
        {300, 600, 0, 150, 0},                        // half the content visible
        {300, 600, 300, 150, 150},                    // at the end
        {300, 600, 9000, 150, 150},                   // clamped to the content size
        {300, 0, 0, 300, 0},                          // empty content: the whole length
        {300, 200, 0, 300, 0},                        // content no longer than the scroller
        {300, 6.7e9 * 19, 6.7e9 * 19 - 300, 50, 250}, // 100 GiB of lines reaches the end
    };
    for (const Case &c : cases) {
        UIScroller scroller(QRectF(0, 0, 8, c.height));
        scroller.setContentSize(c.contentSize);
        scroller.setContentOffset(c.offset);
        EXPECT_DOUBLE_EQ(scroller.knobSize(), c.knob) << c.contentSize;
        EXPECT_NEAR(scroller.knobRect().y(), c.knobY, 1e-6) << c.contentSize << " " << c.offset;
        // Whatever was set, the offset read back lies between 0 and the content size; the row with
        // 9000 depends on this.
        EXPECT_LE(scroller.contentOffset(), c.contentSize);
        EXPECT_GE(scroller.contentOffset(), 0);
    }
}

TEST(Scroller, FollowsTheControllerAndATouchBesideTheKnobReachesTheByteView)
{
    HexViews views(counting(4096), 0, 10);
    UIScroller *scroller = views.scroller();
    views.controller->scrollToLine(100);
    const double lh = views.controller->lineHeight();
    // 4096 bytes make 256 lines, plus one for a caret after the last byte. The scroller works in
    // points, so both its size and its offset are lines times the line height.
    EXPECT_DOUBLE_EQ(scroller->contentSize(), 257 * lh);
    EXPECT_DOUBLE_EQ(scroller->contentOffset(), 100 * lh);
    ASSERT_TRUE(scroller->isVisible());
    // A press on the scroller's column away from the knob goes to the text column below.
    const QRectF knob = scroller->knobRect();
    // Picks a point clear of the knob wherever it stands: 10 points from the top if there is room
    // above it, otherwise 20 points below it.
    const double y = knob.top() > 40 ? 10 : knob.bottom() + 20;
    const QPoint inWindow = scroller->mapTo(views.window.get(), QPointF(4, y).toPoint());
    // childAt() uses Qt's own hit test. It must find the text column beside the knob and the
    // scroller on the knob, although the scroller's rectangle covers both points.
    EXPECT_EQ(views.window->childAt(inWindow), views.textView());
    EXPECT_EQ(views.window->childAt(scroller->mapTo(views.window.get(), knob.center().toPoint())), scroller);
}

TEST(SelectionLoupe, FollowsTheTouchPointAndMagnifiesWhatLiesUnderIt)
{
    QWidget window;
    window.resize(400, 300);
    QWidget content(&window);
    content.setGeometry(0, 0, 400, 300);
    SelectionMagnifyingGlass loupe(&window);
    EXPECT_EQ(loupe.size(), QSize(145, 59));
    EXPECT_FLOAT_EQ(loupe.scale(), 1.25f);
    loupe.setViewToMagnify(&content);
    loupe.setTouchPoint(QPointF(200, 150));
    const QPointF centre = QRectF(loupe.geometry()).center();
    // The centre belongs 1 point right of and 30 above the touch, at (201, 120). The glass is 145
    // by 59 and sits at whole pixels, so its centre falls on halves and can be off by 0.5.
    EXPECT_LE(std::abs(centre.x() - 201), 0.5);
    EXPECT_LE(std::abs(centre.y() - 120), 0.5);
    const QPoint before = loupe.pos();
    loupe.setTouchPoint(QPointF(210, 150));
    // A move of 10 points shifts the glass by exactly 10, so rounding does not build up between
    // positions.
    EXPECT_EQ(loupe.pos() - before, QPoint(10, 0));
    // The touch point is drawn at the glass's centre less the offset, 17 points up.
    const QPointF mapped = loupe.contentTransform().map(QPointF(210, 150));
    EXPECT_EQ(mapped, QPointF(145 / 2.0 - 1, 59 / 2.0 - 17));
    // Scaled by 1.25 around it.
    EXPECT_EQ(loupe.contentTransform().map(QPointF(214, 150)) - mapped, QPointF(5, 0));
}
