/*
 * Runs the progress overlay and its round progress view as real widgets in a Qt event loop and
 * checks what they draw, where they place their parts, and when they show, hide and report. The
 * round view is judged by its grabbed pixels or by counted paint events. The overlay tests that
 * need a parent share a fixture window. With animation off and no delay, results are read straight
 * after the call; where a timer, a worker thread or an animation takes part, the test turns the
 * event loop until the state or signal arrives. Baseline counts and signal spies must therefore be
 * in place before the step they measure.
 */
#include "core/ui/QPProgressHUD.h"
#include "core/ui/QPRoundProgressView.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/ActivityIndicatorView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/ui/WaitFor.h"
#include "support/Guard.h"

#include <future>
#include <thread>

using namespace zembo;
using zembo::test::waitFor;

namespace {

// Gives each test a shown white window with one button in it. The white ground is what lets the
// dimming test read darkness from pixels. An overlay made on the stack of a test body is destroyed
// before this window, so the window never outlives its use as the parent.
class Window : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(480, 640);
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, Qt::white);
        window.setPalette(pal);
        button = new QPushButton(QStringLiteral("Beneath"), &window);
        button->setGeometry(10, 10, 120, 44);
        window.show();
        // A fatal failure here makes GoogleTest skip the test body, so no test measures a window
        // that never came up.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    QPushButton *button = nullptr;
};

// Overrides both forms of the hidden callback and logs them in one list, so a test sees which form
// was called as well as the order of the calls.
struct RecordingDelegate : QPProgressHUDDelegate
{
    void hudWasHidden(QPProgressHUD *) override { calls << QStringLiteral("hudWasHidden:"); }
    void hudWasHidden() override { calls << QStringLiteral("hudWasHidden"); }
    void hudGotCancelled(QPProgressHUD *) override { calls << QStringLiteral("hudGotCancelled:"); }
    QStringList calls;
};

// Overrides only the form without an argument and leaves the other to the base class. The delegate
// test expects a hide to reach this one all the same.
struct ShortFormDelegate : QPProgressHUDDelegate
{
    void hudWasHidden() override { ++hidden; }
    int hidden = 0;
};

} // namespace

TEST(QPProgressHUD, NoViewThrowsTheNamedException)
{
    try {
        // Only the named exception type is caught. A different one would leave the test body and
        // be reported as a failure too.
        QPProgressHUD hud(nullptr);
        FAIL() << "no exception";
    } catch (const QPProgressHUDViewIsNillException &e) {
        EXPECT_STREQ(e.what(), "The view used in the QPProgressHUD initializer is nil.");
    }
}

TEST(QPRoundProgressView, PieFillsClockwiseFromTheTop)
{
    QWidget back;
    back.setStyleSheet(QStringLiteral("background: black;"));
    back.resize(37, 37);
    auto *round = new QPRoundProgressView(&back);
    // A quarter of the pie covers the top right quadrant. The centre is at 18.5, so the pixel (26,
    // 10), with its middle at 26.5 and 10.5, lies 8 right and 8 above it: at 45 degrees, the
    // middle of that quarter.
    round->setProgress(0.25f);
    const QImage shot = back.grab().toImage();
    // Sample points halfway out in each quadrant.
    const auto lit = [&shot](int x, int y) { return shot.pixelColor(x, y).lightness() > 200; };
    EXPECT_TRUE(lit(26, 10)) << "top right is filled";
    EXPECT_FALSE(lit(10, 10)) << "top left is empty";
    EXPECT_FALSE(lit(26, 26)) << "bottom right is empty";
    // Either of two rows may hold the ring's top, which leaves room for how its edge is rounded or
    // smoothed.
    EXPECT_TRUE(lit(18, 1) || lit(18, 2)) << "the ring is drawn";
    round->setProgress(1.0f);
    EXPECT_GT(back.grab().toImage().pixelColor(10, 26).lightness(), 200) << "a full pie fills every quadrant";
}

// A transfer reports its progress far more often than the pie changes: the view is painted
// again only when it does (a step too small to show paints nothing, a visible one does).
TEST(QPRoundProgressView, PaintsAgainOnlyWhenThePieChanges)
{
    class PaintCounter : public QObject
    {
    public:
        int paints = 0;
        // Filters run before the view handles the event. Returning false passes the event on; true
        // would swallow the paint and the view would stay blank.
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    };
    QWidget back;
    back.resize(37, 37);
    auto *round = new QPRoundProgressView(&back);
    PaintCounter counter;
    round->installEventFilter(&counter);
    back.show();
    ASSERT_TRUE(waitFor([&] { return counter.paints > 0; }));
    round->setProgress(0.5f);
    ASSERT_TRUE(waitFor([&] { return counter.paints > 1; }));
    const int painted = counter.paints;
    // 1/5760 is one sixteenth of a degree: steps of a tenth of that stay within one span.
    for (int i = 1; i < 10; ++i) {
        // The largest step, i = 9, adds 0.00015625. That makes 2880.9 sixteenths of a degree
        // against 2880 at one half, so the whole number of sixteenths does not change.
        round->setProgress(0.5f + float(i) / 57600);
        // Events are delivered on each pass because Qt merges pending update requests. Handled
        // only after the loop, several unwanted repaints could hide in the one paint of the
        // visible step.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    round->setProgress(0.75f); // the witness: this one shows
    ASSERT_TRUE(waitFor([&] { return counter.paints > painted; }));
    EXPECT_EQ(counter.paints, painted + 1);
    EXPECT_FLOAT_EQ(round->progress(), 0.75f);
}

// A fast transfer changes the pie with every chunk, thousands of times a second: the view is
// painted at most once a frame, and the last step is painted all the same.
TEST(QPRoundProgressView, PaintsAtMostOnceAFrameAndThenTheLatestStep)
{
    class PaintRecorder : public QObject
    {
    public:
        QPRoundProgressView *round = nullptr;
        int paints = 0;
        // No progress has this value, so the checks on the painted value cannot pass before a
        // paint was recorded.
        float painted = -1;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                ++paints;
                // The filter sees the event before the view paints, and both run on the same
                // thread, so this is the progress that this paint is about to show.
                painted = round->progress();
            }
            return false;
        }
    };
    QWidget back;
    back.resize(37, 37);
    auto *round = new QPRoundProgressView(&back);
    PaintRecorder recorder;
    recorder.round = round;
    round->installEventFilter(&recorder);
    back.show();
    ASSERT_TRUE(waitFor([&] { return recorder.paints > 0; }));
    // Paints left over from showing the window must be counted before the baseline is taken, or
    // they would be charged to the steps below.
    ASSERT_TRUE(test::queuedEventsHandled());
    const int before = recorder.paints;
    // One step is 1/200 of the circle, 1.8 degrees or 28.8 sixteenths of a degree, well above the
    // smallest change that shows.
    constexpr int steps = 200; // each a visible step of the pie
    // Posted events (the repaints asked for) are handled after every step, timers are not: a
    // frame cannot end during the steps, however long they take.
    for (int i = 1; i <= steps; ++i) {
        round->setProgress(float(i) / steps);
        QCoreApplication::sendPostedEvents();
    }
    // The first step is painted at once, the others are held back to the end of its frame ...
    EXPECT_EQ(recorder.paints - before, 1);
    EXPECT_FLOAT_EQ(recorder.painted, 1.0f / steps);
    // ... where the latest step is painted, once.
    ASSERT_TRUE(waitFor([&] { return recorder.painted == 1.0f; }));
    // Leaves time for another frame to end, so that a needless third paint would be caught by the
    // count that follows.
    ASSERT_TRUE(test::timersShorterThanHandled(100));
    EXPECT_EQ(recorder.paints - before, 2);
}

// Checks the vertical stacking for four mixes of title, details and Cancel button. The gaps depend
// on which part comes directly above, so each part is measured from the last one shown instead of
// from fixed positions.
TEST_F(Window, LayoutPlacesDetailsAndCancelBelowTheIndicator)
{
    struct Case
    {
        bool title;
        bool details;
        bool cancel;
    };
    const Case cases[] = {
        {false, true, false}, {false, true, true}, {true, true, false}, {true, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.title << c.details << c.cancel);
        QPProgressHUD hud(&window);
        hud.setAllowsCancel(c.cancel);
        if (c.title)
            hud.setLabelText(QStringLiteral("Title"));
        if (c.details)
            hud.setDetailsLabelText(QStringLiteral("Copying file.txt"));
        hud.show(false);
        const QRect ind = hud.indicator()->geometry();
        EXPECT_EQ(ind.size(), QSize(37, 37));
        // At least 77 wide: the indicator's 37 with a margin of 20 on both sides.
        EXPECT_GE(hud.boxSize().width(), 37 + 2 * 20);
        // Moves down the stack as parts are found and holds the lowest one so far.
        QRect above = ind;
        if (c.title) {
            EXPECT_TRUE(hud.label()->isVisible());
            // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the gap.
            // An indicator with its top at 100 ends on row 136, and the title starts at 141.
            EXPECT_EQ(hud.label()->geometry().top(), ind.bottom() + 1 + 4);
            above = hud.label()->geometry();
        }
        if (c.details) {
            const QRect d = hud.detailsLabel()->geometry();
            // The gap is 4 under a title but 8 directly under the indicator. With the indicator
            // ending on row 136 and no title, the details start at 145.
            EXPECT_EQ(d.top(), above.bottom() + 1 + (c.title ? 4 : 8));
            EXPECT_EQ(hud.detailsLabel()->text(), QStringLiteral("Copying file.txt"));
            above = d;
        }
        EXPECT_EQ(hud.cancelButton()->isVisible(), c.cancel);
        if (c.cancel) {
            EXPECT_EQ(hud.cancelButton()->geometry().top(), above.bottom() + 1 + 8);
        }
        // Everything shown lies inside the box.
        const QRectF box = hud.boxRect();
        EXPECT_TRUE(box.contains(QRectF(ind)));
        EXPECT_TRUE(box.contains(QRectF(above)));
    }
}

TEST_F(Window, ModeChangesRebuildTheIndicator)
{
    QPProgressHUD hud(&window);
    // A QPointer turns null when its widget is deleted. It is checked straight after the mode
    // change with no events handled between, so the old spinner has to be deleted within setMode
    // itself and not later.
    QPointer<QWidget> spinner = hud.indicator();
    ASSERT_TRUE(qobject_cast<ActivityIndicatorView *>(spinner));
    EXPECT_TRUE(static_cast<ActivityIndicatorView *>(spinner.data())->isAnimating());
    hud.setProgress(0.3f);
    EXPECT_EQ(hud.indicator(), spinner) << "progress in mode 0 is stored only";
    EXPECT_FLOAT_EQ(hud.progress(), 0.3f);

    hud.setMode(QPProgressHUD::ModeIndeterminate);
    EXPECT_TRUE(spinner.isNull()) << "mode 0 again makes a new spinner";
    EXPECT_TRUE(qobject_cast<ActivityIndicatorView *>(hud.indicator()));

    hud.setMode(QPProgressHUD::ModeDeterminate);
    auto *round = qobject_cast<QPRoundProgressView *>(hud.indicator());
    ASSERT_TRUE(round);
    EXPECT_FLOAT_EQ(round->progress(), 0.3f) << "a stored progress is applied to the new round view";
    hud.setProgress(0.6f);
    // Setting mode 0 again replaces its spinner, while setting mode 1 again must leave the view
    // alone. Code that holds the round view can therefore repeat the mode without losing it.
    hud.setMode(QPProgressHUD::ModeDeterminate);
    EXPECT_EQ(hud.indicator(), round) << "mode 1 again keeps the round view";
    EXPECT_FLOAT_EQ(round->progress(), 0.6f);

    auto *custom = new QLabel(QStringLiteral("done"));
    custom->resize(50, 20);
    hud.setCustomView(custom);
    hud.setMode(QPProgressHUD::ModeCustomView);
    EXPECT_EQ(hud.indicator(), custom);
    hud.setCustomView(nullptr);
    // Going through mode 0 leaves the custom view's mode first, so that mode 2 is entered anew
    // with no view stored.
    hud.setMode(QPProgressHUD::ModeIndeterminate);
    hud.setMode(QPProgressHUD::ModeCustomView);
    EXPECT_TRUE(qobject_cast<ActivityIndicatorView *>(hud.indicator())) << "mode 2 without a view spins";
}

// A worker switching to mode 1 and reporting progress right after must not lose the value
// or hand it to the spinner, and its updates arrive in order.
TEST_F(Window, WorkerUpdatesArriveInOrderOnTheMainThread)
{
    QPProgressHUD hud(&window);
    hud.show(false);
    QList<float> shown;
    std::thread worker([&hud] {
        hud.setMode(QPProgressHUD::ModeDeterminate);
        hud.setProgress(0.5f);
        for (int i = 1; i <= 20; ++i) {
            // The last pass gives 0.5 + 20 * 0.025 = 1.0, which comes out exact in float, so the
            // wait below can compare with ==.
            hud.setProgress(0.5f + i * 0.025f);
            hud.setDetailsLabelText(QStringLiteral("step %1").arg(i));
        }
    });
    // The main thread blocks here without handling events. A setter that waited for the main
    // thread would never return, and nothing the worker queued can have run when the indicator is
    // read next.
    worker.join();
    auto *round = qobject_cast<QPRoundProgressView *>(hud.indicator());
    EXPECT_FALSE(round) << "nothing is built on the worker";
    // Handled in call order, the last value set wins (out of order, an earlier one would).
    ASSERT_TRUE(waitFor([&] {
        auto *r = qobject_cast<QPRoundProgressView *>(hud.indicator());
        return r && r->progress() == 1.0f;
    }));
    EXPECT_EQ(hud.detailsLabel()->text(), QStringLiteral("step 20"));
    EXPECT_EQ(hud.detailsLabelText(), QStringLiteral("step 20"));

    // The fault case on its own: mode 1 then one progress value from a worker.
    QPProgressHUD second(&window);
    std::thread([&second] {
        second.setMode(QPProgressHUD::ModeDeterminate);
        second.setProgress(0.4f);
    }).join();
    ASSERT_TRUE(waitFor([&] { return qobject_cast<QPRoundProgressView *>(second.indicator()); }));
    // The round view appears as soon as the mode change is handled, when the progress value may
    // still be queued behind it. This lets that value arrive before it is read.
    QApplication::processEvents();
    EXPECT_FLOAT_EQ(static_cast<QPRoundProgressView *>(second.indicator())->progress(), 0.4f);
}

TEST_F(Window, GraceTimeShowsOnlyTasksTheOverlayRuns)
{
    QPProgressHUD hud(&window);
    // The time is in seconds, so this is 50 ms, and the wait of 100 ms below reaches past it.
    hud.setGraceTime(0.05f);
    hud.show(false);
    EXPECT_FALSE(hud.isVisible());
    // Past the grace time's timer.
    ASSERT_TRUE(test::timersShorterThanHandled(100));
    EXPECT_FALSE(hud.isVisible()) << "a plain show with a grace time never shows";

    // The task blocks on this gate until the overlay has been seen, so the test does not depend on
    // how fast a task runs. If an assertion returns early, the promise is destroyed before the
    // overlay, which makes the future ready and lets the task go.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::thread::id taskThread;
    QSignalSpy hidden(&hud, &QPProgressHUD::wasHidden);
    hud.showWhileExecuting(
        [gate, &taskThread] {
            // Written on the task's thread and read only after the hidden signal, by which time
            // the task has returned.
            taskThread = std::this_thread::get_id();
            gate.wait();
        },
        false);
    EXPECT_TRUE(hud.taskInProgress());
    EXPECT_FALSE(hud.isVisible());
    ASSERT_TRUE(waitFor([&] { return hud.isVisible(); }));
    release.set_value();
    ASSERT_TRUE(hidden.wait(zembo::test::kGuardMs));
    EXPECT_FALSE(hud.isVisible());
    EXPECT_FALSE(hud.taskInProgress());
    EXPECT_NE(taskThread, std::this_thread::get_id());
}

TEST_F(Window, MinimumShowTimeDelaysTheHide)
{
    QPProgressHUD hud(&window);
    QSignalSpy hidden(&hud, &QPProgressHUD::wasHidden);
    hud.show(false);
    hud.hide(false);
    EXPECT_EQ(hidden.count(), 1) << "without a minimum time the hide is immediate";

    hud.setMinShowTime(0.2f);
    // Started before show, so the measured time contains the whole minimum. The bound of 190
    // allows 10 ms below the 200, the 5 percent by which a coarse Qt timer may be early.
    QElapsedTimer clock;
    clock.start();
    hud.show(false);
    hud.hide(false);
    EXPECT_TRUE(hud.isVisible());
    ASSERT_TRUE(hidden.wait(zembo::test::kGuardMs));
    EXPECT_GE(clock.elapsed(), 190);
    EXPECT_FALSE(hud.isVisible());

    // Without a minimum time, only the delay handed to hideAfterDelay can hold this hide back.
    hud.setMinShowTime(0);
    hud.show(false);
    hud.hideAfterDelay(false, 0.05);
    EXPECT_TRUE(hud.isVisible());
    ASSERT_TRUE(hidden.wait(zembo::test::kGuardMs));
    // One signal for each show: the immediate hide, the one held by the minimum time and the
    // delayed one.
    EXPECT_EQ(hidden.count(), 3);
}

TEST_F(Window, DelegateHearsTheLongFormOnlyAndCancelKeepsTheOverlay)
{
    QPProgressHUD hud(&window);
    RecordingDelegate both;
    hud.setDelegate(&both);
    hud.setAllowsCancel(true);
    hud.setDetailsLabelText(QStringLiteral("Downloading"));
    hud.show(false);
    ASSERT_TRUE(hud.cancelButton()->isVisible());
    // Cancelling only tells the delegate. The overlay stays up until its owner calls hide.
    QTest::mouseClick(hud.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(both.calls, QStringList{QStringLiteral("hudGotCancelled:")});
    EXPECT_TRUE(hud.isVisible());
    hud.hide(true);
    // The hide is animated and reports later. If both forms were called together, the list would
    // go from one entry to three and this wait would fail.
    ASSERT_TRUE(waitFor([&] { return both.calls.size() == 2; }));
    EXPECT_EQ(both.calls.last(), QStringLiteral("hudWasHidden:"));

    ShortFormDelegate shortForm;
    hud.setDelegate(&shortForm);
    hud.setAllowsCancel(false);
    hud.show(false);
    EXPECT_FALSE(hud.cancelButton()->isVisible()) << "an earlier Cancel button leaves the overlay";
    hud.hide(false);
    EXPECT_EQ(shortForm.hidden, 1);
}

TEST_F(Window, VisibleOverlayBlocksClicksAndDimsTheWindow)
{
    QSignalSpy clicks(button, &QPushButton::clicked);
    auto *hud = new QPProgressHUD(&window);
    hud->setDimBackground(true);
    hud->setDetailsLabelText(QStringLiteral("Working"));
    hud->show(false);
    QTest::mouseClick(&window, Qt::LeftButton, {}, button->geometry().center());
    EXPECT_EQ(clicks.count(), 0);

    const QImage shot = window.grab().toImage();
    // Two pixels in from the bottom right corner, where the white window must have lost at least
    // half its lightness.
    const QColor corner = shot.pixelColor(window.width() - 2, window.height() - 2);
    EXPECT_LT(corner.lightness(), 128) << "the window is dimmed towards the edges";
    const QPoint inBox = hud->boxRect().toRect().topLeft() + QPoint(12, 3);
    EXPECT_LT(shot.pixelColor(inBox).lightness(), 70) << "the box is dark";
    const QRect details = hud->detailsLabel()->geometry();
    // Counts light pixels in the details rectangle. The box behind is dark, so they can only come
    // from the text.
    int white = 0;
    for (int y = details.top(); y <= details.bottom(); ++y)
        for (int x = details.left(); x <= details.right(); ++x)
            if (shot.pixelColor(x, y).lightness() > 200)
                ++white;
    EXPECT_GT(white, 10) << "the details line is drawn in white";

    window.resize(600, 700);
    QApplication::processEvents();
    EXPECT_EQ(hud->geometry(), window.rect()) << "the overlay follows its view";

    hud->hide(false);
    QTest::mouseClick(&window, Qt::LeftButton, {}, button->geometry().center());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1) << "a hidden overlay lets clicks through";
    delete hud;
}

// Of two overlays on one window, the one added last goes first and the other stays visible. An
// overlay made by showHUDAddedToAnimated is also deleted after its hide, so a plain pointer to it
// must not be kept, whereas the overlays constructed directly in the other tests are shown again
// after hiding.
TEST_F(Window, HideForViewHidesAndRemovesTheLastOverlay)
{
    QWidget empty;
    EXPECT_FALSE(QPProgressHUD::hideHUDForViewAnimated(&empty, false));
    QPointer<QPProgressHUD> first = QPProgressHUD::showHUDAddedToAnimated(&window, false);
    QPointer<QPProgressHUD> second = QPProgressHUD::showHUDAddedToAnimated(&window, false);
    EXPECT_TRUE(QPProgressHUD::hideHUDForViewAnimated(&window, false));
    ASSERT_TRUE(waitFor([&] { return !second; }));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(QPProgressHUD::hideHUDForViewAnimated(&window, true));
    ASSERT_TRUE(waitFor([&] { return !first; }));
}

TEST_F(Window, CancelTextComesFromTheStringTable)
{
    StringTable::setTable({{QStringLiteral("Cancel"), QStringLiteral("Abbrechen")}});
    QPProgressHUD hud(&window);
    // The table holds the translation only while the overlay is constructed, so the button's text
    // must be looked up there and not when Cancel is allowed. Emptying it here, ahead of the
    // check, also keeps the German text out of later tests.
    StringTable::setTable({});
    hud.setAllowsCancel(true);
    hud.show(false);
    EXPECT_EQ(hud.cancelButton()->text(), QStringLiteral("Abbrechen"));
}
