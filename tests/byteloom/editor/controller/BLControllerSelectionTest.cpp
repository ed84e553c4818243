/*
 * Drives a controller over blocks of zero bytes and checks how its displayed lines and its
 * selection respond to scrolling, touches, cutting and clipping, and how its selection pulse
 * follows the clock. Most tests build an Editor, whose recording representer gives the view a
 * fixed height at 16 bytes per line, call the controller, and compare ranges exactly. Several
 * tests depend on their order of calls: later steps start from the display or selection that
 * earlier ones left. The pulse test also swaps the shared main thread dispatcher and has to put it
 * back.
 */
#include "BLController.h"
#include "ControllerTestSupport.h"
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

namespace byteloom {
namespace {

using test::Editor;
using Ranges = std::vector<BLRange>;

// The byte values play no part in these tests; the length alone decides line counts and valid
// ranges.
BLByteArrayRef zeros(std::size_t n)
{
    return test::arrayWithBytes(std::vector<std::uint8_t>(n));
}

TEST(BLControllerSelection, LineCounts)
{
    // The count is length / 16 + 1, so a full last line is followed by an empty one: 15 bytes make
    // 1 line, 16 make 2.
    const std::pair<std::size_t, std::uint64_t> cases[] = {{0, 1}, {15, 1}, {16, 2}, {31, 2}, {32, 3}};
    for (const auto &[length, lines] : cases) {
        Editor editor(zeros(length));
        EXPECT_EQ(editor.controller->totalLineCount(), lines) << length;
    }
}

TEST(BLControllerSelection, DisplayedRangeFollowsTheSmallestView)
{
    Editor editor(zeros(16 * 100), 3.5);
    BLController &c = *editor.controller;
    EXPECT_EQ(c.displayedLineRange(), (BLLineRange{0, 3.5}));
    // The half line at the bottom counts as a whole one: 3.5 lines round up to 4, which is 64
    // bytes.
    EXPECT_EQ(c.displayedContentsRange(), (BLRange{0, 64}));

    BLController bare;
    bare.setByteArray(zeros(100));
    // With its line height left at zero this representer answers DBL_MAX lines, and the display is
    // expected to stay empty rather than take that as a length.
    auto unlimited = std::make_shared<test::RecordingRepresenter>();
    bare.addRepresenter(unlimited);
    bare._updateDisplayedRange();
    EXPECT_EQ(bare.displayedLineRange(), (BLLineRange{0, 0}));

    // A content that becomes shorter slides the display up so that it ends at the last line.
    c.scrollToLine(90);
    c._setSingleSelectedContentsRange({0, 0});
    // 80 bytes make 80 / 16 + 1 = 6 lines, so the last start that still shows 3.5 lines is 6 - 3.5
    // = 2.5.
    c.setByteArray(zeros(16 * 5));
    EXPECT_EQ(c.displayedLineRange(), (BLLineRange{2.5, 3.5}));
}

TEST(BLControllerSelection, SetDisplayedLineRangeIgnoresImpossibleRanges)
{
    Editor six(zeros(16 * 5), 2);
    six.controller->setDisplayedLineRange({2.5, 3});
    EXPECT_EQ(six.controller->displayedLineRange(), (BLLineRange{2.5, 3}));
    Editor five(zeros(16 * 4), 2);
    five.representer->batches.clear();
    five.controller->setDisplayedLineRange({2.5, 3});
    EXPECT_EQ(five.controller->displayedLineRange(), (BLLineRange{0, 2}));
    five.controller->setDisplayedLineRange({-1, 1});
    EXPECT_TRUE(five.representer->batches.empty());
}

TEST(BLControllerSelection, Scrolling)
{
    struct Case
    {
        bool byLines;
        double amount;
        double start;
        double expected;
    };
    const Case cases[] = {{false, 95, 0, 90},  {false, -3, 50, 0}, {true, 200, 0, 90},
                          {true, -200, 50, 0}, {true, 5, 3, 8},    {true, -2, 3, 1}};
    for (const Case &k : cases) {
        Editor editor(zeros(16 * 99), 10); // 100 lines with the extra one
        BLController &c = *editor.controller;
        c.setDisplayedLineRange({k.start, 10});
        if (k.byLines)
            c.scrollByLines(k.amount);
        else
            c.scrollToLine(k.amount);
        EXPECT_EQ(c.displayedLineRange().location, k.expected) << k.amount;
    }
}

TEST(BLControllerSelection, MaximizeVisibility)
{
    Editor editor(zeros(16 * 99), 10);
    BLController &c = *editor.controller;
    c.maximizeVisibilityOfContentsRange({640, 48});
    EXPECT_EQ(c.displayedLineRange().location, 34);
    c.setDisplayedLineRange({5, 10});
    // The range lies above the display, so its own first line, 32 / 16 = 2, becomes the top.
    c.maximizeVisibilityOfContentsRange({32, 16});
    EXPECT_EQ(c.displayedLineRange().location, 2);
    c.maximizeVisibilityOfContentsRange({40, 2}); // already shown: nothing moves
    EXPECT_EQ(c.displayedLineRange().location, 2);
}

TEST(BLControllerSelection, EnsureVisibilityWithLessThanOneLine)
{
    Editor editor(zeros(16 * 99), 0.5);
    BLController &c = *editor.controller;
    c._ensureVisibilityOfLocation(16 * 40 + 3);
    EXPECT_EQ(c.displayedLineRange(), (BLLineRange{40, 0.5}));
    c._ensureVisibilityOfLocation(16 * 99); // the extra line at the end
    EXPECT_EQ(c.displayedLineRange(), (BLLineRange{99, 0.5}));
    Editor tall(zeros(16 * 99), 10);
    tall.controller->_ensureVisibilityOfLocation(16 * 40);
    EXPECT_EQ(tall.controller->displayedLineRange().location, 31);
}

TEST(BLControllerSelection, TouchSelection)
{
    struct Step
    {
        char kind; // b begin, c continue, e end
        std::uint64_t index;
        BLRange expected;
        // The fixed end of the drag, which reads BLNotFound once the touch has ended.
        std::uint64_t anchor;
    };
    struct Case
    {
        const char *name;
        Ranges start;
        bool extend;
        std::vector<Step> steps;
    };
    const std::uint64_t none = BLNotFound;
    // A plain touch selects between anchor and index: anchor 5 and index 2 give {2, 3}. An
    // extending touch anchors at the end of the old selection that is farther from it. For {10,
    // 10}, index 12 is nearer to 10, so the anchor is 20 and the result {12, 8}; at 15 both ends
    // are equally far and the start is the anchor.
    const Case cases[] = {
        {"plain",
         {{0, 0}},
         false,
         {{'b', 5, {5, 0}, 5}, {'c', 2, {2, 3}, 5}, {'c', 9, {5, 4}, 5}, {'e', 9, {5, 4}, none}}},
        {"extend nearer start", {{10, 10}}, true, {{'b', 12, {12, 8}, 20}}},
        {"extend middle", {{10, 10}}, true, {{'b', 15, {10, 5}, 10}}},
        {"extend after", {{10, 10}}, true, {{'b', 30, {10, 20}, 10}}},
        {"extend before", {{10, 10}}, true, {{'b', 4, {4, 16}, 20}}},
        {"extend a caret",
         {{8, 0}},
         true,
         {{'b', 3, {3, 5}, 8}, {'c', 12, {3, 9}, 8}, {'c', 5, {5, 3}, 8}, {'e', 5, {5, 3}, none}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Editor editor(zeros(64));
        BLController &c = *editor.controller;
        c.setSelectedContentsRanges(k.start);
        c.setShouldExtendSelection(k.extend);
        for (const Step &s : k.steps) {
            if (s.kind == 'b')
                c.beginSelectionWithEventForByteIndex(nullptr, s.index);
            else if (s.kind == 'c')
                c.continueSelectionWithEventForByteIndex(nullptr, s.index);
            else
                c.endSelectionWithEventForByteIndex(nullptr, s.index);
            EXPECT_EQ(c.selectedContentsRanges(), Ranges{s.expected}) << s.kind << s.index;
            EXPECT_EQ(c.selectionAnchor(), s.anchor) << s.kind << s.index;
        }
    }
}

TEST(BLControllerSelection, TogglingTouchFlipsBytesInsideTheDraggedRange)
{
    Editor editor(zeros(64));
    BLController &c = *editor.controller;
    c.setSelectedContentsRanges({{0, 10}, {20, 10}});
    c.setCommandExtendSelectionForNextTouch(true);
    c.beginSelectionWithEventForByteIndex(nullptr, 5);
    // At the start of the touch the dragged range is still empty, so nothing flips yet.
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{0, 10}, {20, 10}}));
    c.continueSelectionWithEventForByteIndex(nullptr, 25);
    // The drag covers 5 to 25. Bytes 5 to 9 and 20 to 24 were selected and drop out, 10 to 19
    // join, and 25 to 29 lie outside and stay.
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{0, 5}, {10, 10}, {25, 5}}));
    c.endSelectionWithEventForByteIndex(nullptr, 25);
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{0, 5}, {10, 10}, {25, 5}}));

    // Toggling everything off leaves the caret at the anchor.
    c.setSelectedContentsRanges({{4, 4}});
    // The command setting made above has to hold for this touch too: a plain touch from 4 to 8
    // would select {4, 4}.
    c.beginSelectionWithEventForByteIndex(nullptr, 4);
    c.endSelectionWithEventForByteIndex(nullptr, 8);
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{4, 0}}));
}

TEST(BLControllerSelection, CutClipAndMarks)
{
    Editor editor(zeros(64));
    BLController &c = *editor.controller;
    c.setSelectedContentsRanges({{0, 10}});
    // Something is left on both sides of the cut, so the cursor location 33 goes unused. It counts
    // in the next two cases, where the whole selection or a lone caret is cut away.
    c._removeRangeFromSelectionWithCursorLocationIfAllSelectionRemoved({4, 2}, 33);
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{0, 4}, {6, 4}}));
    c.setSelectedContentsRanges({{0, 10}});
    c._removeRangeFromSelectionWithCursorLocationIfAllSelectionRemoved({0, 10}, 33);
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{33, 0}}));
    c.setSelectedContentsRanges({{7, 0}});
    c._removeRangeFromSelectionWithCursorLocationIfAllSelectionRemoved({0, 10}, 12);
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{12, 0}}));

    c.setSelectedContentsRanges({{2, 2}});
    editor.representer->batches.clear();
    c.setSelectedContentsRanges({{2, 2}}); // the same selection still marks
    EXPECT_EQ(editor.representer->batches, std::vector<BLControllerPropertyBits>{BLPropertySelectedRanges});
    editor.representer->batches.clear();
    c._setSingleSelectedContentsRange({2, 2}); // this one does not
    c._clipSelectedContentsRangesToLength(10);
    EXPECT_TRUE(editor.representer->batches.empty());
    c.setSelectedContentsRanges({{8, 8}});
    // Clipping changes the selection and not the content: {8, 8} lies wholly past 5 and shrinks to
    // a caret there, while the 64 bytes remain for selectAll below.
    c._clipSelectedContentsRangesToLength(5);
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{5, 0}}));

    c.setSelectable(false);
    c.selectAll();
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{5, 0}}));
    c.setSelectable(true);
    c.selectAll();
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{0, 64}}));
    // The range ends at 70, past the 64 bytes. The death test runs the call in a child process, so
    // this controller keeps its state.
    EXPECT_DEATH(c.setSelectedContentsRanges({{60, 10}}), "");
}

TEST(BLControllerSelection, PulseAmountsWithAManualClock)
{
    // Declared before the editor so that it outlives it: a timer's destructor removes itself from
    // the dispatcher's list.
    auto dispatcher = std::make_shared<test::ManualDispatcher>();
    BLMainThreadDispatcher::setShared(dispatcher);
    Editor editor(zeros(64));
    BLController &c = *editor.controller;
    double now = 1000;
    c.setClock([&] { return now; });
    EXPECT_EQ(c.selectionPulseAmount(), 0);
    c.pulseSelection();
    ASSERT_EQ(dispatcher->timers.size(), 1u);
    // The amount climbs to 1 over the first 0.1 s and falls back to 0 over the next: at 0.18 s it
    // is (0.2 - 0.18) / 0.1 = 0.2. The tolerance absorbs the rounding of 1000 + dt.
    const std::pair<double, double> steps[] = {{0.05, 0.5}, {0.1, 1.0}, {0.15, 0.5}, {0.18, 0.2}};
    for (const auto &[dt, amount] : steps) {
        now = 1000 + dt;
        dispatcher->fireTimers();
        EXPECT_NEAR(c.selectionPulseAmount(), amount, 1e-9) << dt;
    }
    EXPECT_EQ(dispatcher->timers.size(), 1u);
    now = 1000.25;
    dispatcher->fireTimers();
    EXPECT_TRUE(dispatcher->timers.empty()); // the timer stops after 0.2 s
    EXPECT_EQ(c.selectionPulseAmount(), 0);
    // The shared dispatcher is global state, and later tests must not post to this one.
    BLMainThreadDispatcher::setShared(nullptr);
}

} // namespace
} // namespace byteloom
