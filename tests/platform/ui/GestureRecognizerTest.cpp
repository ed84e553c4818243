/*
 * Feeds synthetic mouse, touch and wheel events to tap, long-press, pan and pinch recognizers and
 * checks the states and measurements they report. The parameterized tests run once by mouse and
 * once by touch through the same helper, on a freshly shown widget with a clock that moves only
 * when a test advances it, so holds and gaps are exact. Recognizers answer through signals, which
 * the tests collect in local strings, counters and lists. The final test passes no clock and
 * relies on the times carried by the events.
 */
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/ManualGestureClock.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

QPointingDevice *touchScreen()
{
    static QPointingDevice *device = QTest::createTouchDevice();
    return device;
}

// Drives a widget by mouse or by touch with the same calls.
class Finger
{
public:
    Finger(QWidget *w, bool touch) : m_w(w), m_touch(touch) {}
    void press(QPoint p)
    {
        // The temporary returned by touchEvent sends its event when destroyed, at the end of the
        // statement. Id 0 in press, move and release makes them one finger.
        if (m_touch)
            QTest::touchEvent(m_w, touchScreen()).press(0, p, m_w);
        else
            QTest::mousePress(m_w, Qt::LeftButton, {}, p);
    }
    void move(QPoint p)
    {
        if (m_touch)
            QTest::touchEvent(m_w, touchScreen()).move(0, p, m_w);
        else
            QTest::mouseMove(m_w, p);
    }
    void release(QPoint p)
    {
        if (m_touch)
            QTest::touchEvent(m_w, touchScreen()).release(0, p, m_w);
        else
            QTest::mouseRelease(m_w, Qt::LeftButton, {}, p);
    }

private:
    QWidget *m_w;
    bool m_touch;
};

class Gestures : public ::testing::TestWithParam<bool>
{
protected:
    // A failed ASSERT here keeps the test body from running on a window that never appeared.
    void SetUp() override
    {
        view.resize(300, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QWidget view;
    // Recognizers hold a pointer to this clock; the tests keep them as locals or delete their
    // parent, so none outlives it.
    ManualGestureClock clock;
};

} // namespace

// Each step: press and release at x (a tap), or advance the clock ('w' = wait ms).
TEST_P(Gestures, TapCountsAreToldApartByTheSequenceEnd)
{
    struct Case
    {
        const char *name;
        QList<QPair<char, int>> steps; // ('t', x) tap at (x, 100); ('h', ms) hold; ('w', ms) wait
        QString fired;
        int lastX; // where the last recognized sequence started; -1: none
    };
    // Taps 100 ms apart join into one sequence, while 350 ms splits them. Taps at 50 and 200 stay
    // separate despite the short gap. The closing 400 ms wait lets a pending count be settled.
    const QList<Case> cases = {
        {"single", {{'t', 100}, {'w', 400}}, "1", 100},
        {"double", {{'t', 100}, {'w', 100}, {'t', 102}, {'w', 400}}, "2", 100},
        {"triple", {{'t', 100}, {'w', 100}, {'t', 102}, {'w', 100}, {'t', 101}, {'w', 400}}, "3", 100},
        {"two singles, slow", {{'t', 100}, {'w', 350}, {'t', 100}, {'w', 400}}, "11", 100},
        {"far apart", {{'t', 50}, {'w', 100}, {'t', 200}, {'w', 400}}, "11", 200},
        {"held too long", {{'h', 600}, {'w', 400}}, "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own target, so no recognizer from an earlier row sees its taps.
        QWidget *target = new QWidget(&view);
        target->resize(view.size());
        target->show();
        // Owned by target, like every recognizer by its view.
        auto *single = new TapGestureRecognizer(target, 1, &clock);
        auto *twice = new TapGestureRecognizer(target, 2, &clock);
        auto *thrice = new TapGestureRecognizer(target, 3, &clock);
        // This chain delays the lower counts: after two taps, thrice must fail before twice may
        // fire, and twice firing keeps single silent. Without it a double tap could also report
        // "1".
        single->requireGestureRecognizerToFail(twice);
        twice->requireGestureRecognizerToFail(thrice);
        QString fired;
        QObject::connect(single, &GestureRecognizer::recognized, [&] { fired += '1'; });
        QObject::connect(twice, &GestureRecognizer::recognized, [&] { fired += '2'; });
        QObject::connect(thrice, &GestureRecognizer::recognized, [&] { fired += '3'; });
        Finger f(target, GetParam());
        for (const auto &[kind, value] : c.steps) {
            if (kind == 't') {
                f.press({value, 100});
                f.release({value, 100});
            } else if (kind == 'h') {
                f.press({100, 100});
                clock.advance(value);
                f.release({100, 100});
            } else {
                clock.advance(value);
            }
        }
        EXPECT_EQ(fired, c.fired);
        if (c.lastX >= 0) {
            // The location is where the sequence began, not its last tap: taps at 100 and 102 give
            // 100. Two distant taps are two sequences, so the later start, 200, stands.
            EXPECT_EQ(single->location(), QPointF(c.lastX, 100));
        }
        // Deleting the target removes its recognizers and their connections while the string
        // captured by reference is still alive.
        delete target;
    }
}

TEST_P(Gestures, ALoneSingleTapFiresOnEveryTap)
{
    TapGestureRecognizer tap(&view, 1, &clock);
    int fired = 0;
    QObject::connect(&tap, &GestureRecognizer::recognized, [&fired] { ++fired; });
    Finger f(&view, GetParam());
    for (int i = 0; i < 3; ++i) {
        // No recognizer has to fail first here, so taps only 50 ms apart fire separately instead
        // of joining.
        f.press({60, 60});
        f.release({60, 60});
        clock.advance(50);
    }
    EXPECT_EQ(fired, 3) << "quick taps on a list are each a tap";
}

TEST_P(Gestures, LongPressBeginsAfterHalfASecondUnlessMoved)
{
    LongPressGestureRecognizer press(&view, &clock);
    QList<GestureRecognizer::State> states;
    QObject::connect(&press, &GestureRecognizer::stateChanged, [&](auto s) { states << s; });
    Finger f(&view, GetParam());
    f.press({50, 50});
    // 499 ms and then 1 ms pin the threshold at exactly 500 ms.
    clock.advance(499);
    EXPECT_TRUE(states.isEmpty());
    clock.advance(1);
    // Once begun, the press follows the finger: this 30 px move is a change, not a failure.
    f.move({80, 60});
    f.release({80, 60});
    EXPECT_EQ(states, (QList<GestureRecognizer::State>{GestureRecognizer::Began, GestureRecognizer::Changed,
                                                       GestureRecognizer::Ended}));
    EXPECT_EQ(press.location(), QPointF(80, 60));

    states.clear();
    f.press({50, 50});
    clock.advance(200);
    f.move({70, 50});
    // This takes the hold to 700 ms, to show that a press failed by the 20 px move does not begin
    // late.
    clock.advance(500);
    f.release({70, 50});
    EXPECT_EQ(states, QList<GestureRecognizer::State>{GestureRecognizer::Failed}) << "moved before 0.5 s";
}

TEST_P(Gestures, PanReportsTranslationAfterTheHysteresis)
{
    PanGestureRecognizer pan(&view, &clock);
    QList<QPointF> translations;
    QObject::connect(&pan, &GestureRecognizer::stateChanged, [&](auto s) {
        // Translation is read inside the handler because the next move overwrites it.
        if (s == GestureRecognizer::Began || s == GestureRecognizer::Changed)
            translations << pan.translation();
    });
    Finger f(&view, GetParam());
    f.press({100, 100});
    // 5 px is within the hysteresis, so the pan stays Possible and reports nothing.
    f.move({105, 100});
    EXPECT_EQ(pan.state(), GestureRecognizer::Possible);
    clock.advance(100);
    f.move({130, 90});
    clock.advance(100);
    f.move({160, 80});
    f.release({160, 80});
    // Translation counts from the press point, hysteresis included: 130 - 100 = 30 and 90 - 100 =
    // -10.
    EXPECT_EQ(translations, (QList<QPointF>{{30, -10}, {60, -20}}));
    EXPECT_EQ(pan.state(), GestureRecognizer::Ended);
    // The last step covers 30 px and -10 px in 100 ms, so 300 and -100 px per second.
    EXPECT_EQ(pan.velocity(), QPointF(300, -100));
}

INSTANTIATE_TEST_SUITE_P(MouseAndTouch, Gestures, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "touch" : "mouse"; });

TEST(PinchGesture, TwoFingersAndCtrlWheelScale)
{
    QWidget view;
    view.resize(300, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ManualGestureClock clock;
    PinchGestureRecognizer pinch(&view, &clock);
    QList<qreal> scales;
    QObject::connect(&pinch, &GestureRecognizer::stateChanged, [&](auto s) {
        if (s != GestureRecognizer::Failed)
            scales << pinch.scale();
    });
    QTest::touchEvent(&view, touchScreen()).press(0, {100, 150}, &view).press(1, {200, 150}, &view);
    QTest::touchEvent(&view, touchScreen()).move(0, {50, 150}, &view).move(1, {250, 150}, &view);
    QTest::touchEvent(&view, touchScreen()).move(0, {75, 150}, &view).move(1, {225, 150}, &view);
    QTest::touchEvent(&view, touchScreen()).release(0, {75, 150}, &view).release(1, {225, 150}, &view);
    ASSERT_EQ(scales.size(), 3);
    // The fingers start 100 px apart; 200 px gives 2.0, and closing to 150 px gives 1.5, measured
    // from the start rather than the previous move.
    EXPECT_DOUBLE_EQ(scales[0], 2.0);
    EXPECT_DOUBLE_EQ(scales[1], 1.5);
    EXPECT_EQ(pinch.state(), GestureRecognizer::Ended);

    scales.clear();
    auto wheel = [&view](int delta, Qt::KeyboardModifiers mods) {
        QWheelEvent e(QPointF(150, 150), view.mapToGlobal(QPointF(150, 150)), {}, QPoint(0, delta),
                      Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &e);
        return e.isAccepted();
    };
    wheel(120, Qt::NoModifier);
    EXPECT_TRUE(scales.isEmpty()) << "a plain wheel scrolls, it does not pinch";
    wheel(120, Qt::ControlModifier);
    wheel(240, Qt::ControlModifier);
    EXPECT_EQ(pinch.state(), GestureRecognizer::Changed);
    // A wheel has no release event, so the pinch ends once this much time passes without another
    // step.
    clock.advance(PinchGestureRecognizer::wheelEndMs);
    EXPECT_EQ(pinch.state(), GestureRecognizer::Ended);
    // A delta of 120 scales by 1.1 and 240 by 1.1 squared, 1.21; the steps multiply to 1.331.
    EXPECT_NEAR(pinch.scale(), 1.1 * 1.21, 1e-9);
}

// Moves handled in a burst behind a busy main thread still give the speed the finger had:
// the events' own times count, not when they were handled.
TEST(PanGesture, SpeedComesFromWhenTheEventsHappened)
{
    QWidget view;
    view.resize(300, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PanGestureRecognizer pan(&view);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 100));
    // Each move covers 30 px with a 100 ms delay, which is 300 px per second. Judged by the 2 ms
    // sleep instead, the speed would come out near 15000.
    for (int x = 130; x <= 190; x += 30) {
        QTest::qSleep(2);
        QTest::mouseMove(&view, QPoint(x, 100), 100);
    }
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(190, 100), 100);
    EXPECT_EQ(pan.state(), GestureRecognizer::Ended);
    EXPECT_NEAR(pan.velocity().x(), 300, 1);
}
