/*
 * Checks where the selection ends up after moves by byte, line, page, line boundary or whole
 * document, with and without extending. One table runs each case on a fresh editor and also looks
 * whether the end of the selection has come into view. Other tests keep one controller over
 * several moves, because extending depends on the anchor that earlier moves left. Lines are 16
 * bytes long in the table, and a move that would leave the content stops at its edge.
 */
#include "BLController.h"
#include "BLException.h"
#include "BLFileReference.h"
#include "ControllerTestSupport.h"
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

namespace byteloom {
namespace {

using test::Editor;
using Ranges = std::vector<BLRange>;

TEST(BLControllerMovement, Moves)
{
    // Chooses the call the case makes. A boundary move right from 16 goes on to 32, because a
    // position on a boundary counts as the start of its line; left from 20 it goes back to 16, and
    // right from 35 in 40 bytes it stops at 40.
    enum Kind { Granular, Boundary, Shift };
    struct Case
    {
        const char *name;
        std::size_t length;
        // Lines the view shows, which sets the length of a page: 10.6 lines move by 10 whole ones,
        // 160 bytes, and 0.4 lines still move by one, 16 bytes.
        double lines;
        Ranges start;
        Kind kind;
        unsigned direction;
        std::uint64_t amount; // granularity, or byte count for a block move
        bool modify;
        // A plain move right from a range starts at its end: from {5, 3} one byte right gives the
        // caret 8 and nothing more, and one line gives 8 + 16 = 24. A block move shifts each range
        // and cuts off what leaves the content: {90, 8} moved right by 5 in 100 bytes would be 95
        // to 103 and becomes {95, 5}, and {2, 8} moved left by 5 becomes {0, 5}.
        Ranges expected;
    };
    const unsigned L = BLControllerDirectionLeft, R = BLControllerDirectionRight;
    const Case cases[] = {
        {"byte right from a caret",
         1000,
         10,
         {{5, 0}},
         Granular,
         R,
         BLControllerMovementByte,
         false,
         {{6, 0}}},
        {"byte right collapses only",
         1000,
         10,
         {{5, 3}},
         Granular,
         R,
         BLControllerMovementByte,
         false,
         {{8, 0}}},
        {"line right from a range",
         1000,
         10,
         {{5, 3}},
         Granular,
         R,
         BLControllerMovementLine,
         false,
         {{24, 0}}},
        {"line right at the end", 32, 10, {{30, 0}}, Granular, R, BLControllerMovementLine, false, {{32, 0}}},
        {"page of 10.6 lines",
         1000,
         10.6,
         {{0, 0}},
         Granular,
         R,
         BLControllerMovementPage,
         false,
         {{160, 0}}},
        {"page of 0.4 lines", 1000, 0.4, {{0, 0}}, Granular, R, BLControllerMovementPage, false, {{16, 0}}},
        {"document left", 1000, 10, {{500, 0}}, Granular, L, BLControllerMovementDocument, false, {{0, 0}}},
        {"extend left at 0", 1000, 10, {{0, 0}}, Granular, L, BLControllerMovementByte, true, {{0, 0}}},
        {"extend right at the end",
         40,
         10,
         {{40, 0}},
         Granular,
         R,
         BLControllerMovementLine,
         true,
         {{40, 0}}},
        {"extend left past the start",
         1000,
         10,
         {{4, 0}},
         Granular,
         L,
         BLControllerMovementLine,
         true,
         {{0, 4}}},
        {"boundary right from 20", 1000, 10, {{20, 0}}, Boundary, R, 0, false, {{32, 0}}},
        {"boundary right from 16", 1000, 10, {{16, 0}}, Boundary, R, 0, false, {{32, 0}}},
        {"boundary left from 20", 1000, 10, {{20, 0}}, Boundary, L, 0, false, {{16, 0}}},
        {"boundary right extending", 1000, 10, {{20, 0}}, Boundary, R, 0, true, {{20, 12}}},
        {"boundary right near the end", 40, 10, {{35, 0}}, Boundary, R, 0, false, {{40, 0}}},
        {"block right", 100, 10, {{10, 5}, {30, 5}}, Shift, R, 4, false, {{14, 5}, {34, 5}}},
        {"block right past the end", 100, 10, {{90, 8}}, Shift, R, 5, false, {{95, 5}}},
        {"block left past the start", 100, 10, {{2, 8}}, Shift, L, 5, false, {{0, 5}}},
        {"block right all the way", 100, 10, {{90, 8}}, Shift, R, 500, false, {{100, 0}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Editor e(test::arrayWithBytes(std::vector<std::uint8_t>(k.length)), k.lines);
        BLController &c = *e.controller;
        c.setSelectedContentsRanges(k.start);
        if (k.kind == Granular)
            c.moveInDirectionWithGranularityAndModifySelection(k.direction, unsigned(k.amount), k.modify);
        else if (k.kind == Boundary)
            c.moveToLineBoundaryInDirectionAndModifySelection(k.direction, k.modify);
        else
            c.moveInDirectionByByteCountWithSelectionTransformationUsingAnchor(k.direction, k.amount,
                                                                               BLMoveShiftsSelection, false);
        EXPECT_EQ(c.selectedContentsRanges(), k.expected);
        const BLRange last = k.expected.back();
        const double line = double(BLMaxRange(last) / 16);
        const BLLineRange shown = c.displayedLineRange();
        if (k.kind != Shift) {
            EXPECT_TRUE(line >= shown.location - 1 && line <= shown.location + std::max(1.0, shown.length));
        }
    }
}

TEST(BLControllerMovement, ExtendingPastTheAnchor)
{
    Editor e(test::arrayWithBytes(std::vector<std::uint8_t>(100)));
    BLController &c = *e.controller;
    c.setSelectedContentsRanges({{4, 0}});
    c.moveInDirectionByByteCountWithSelectionTransformationUsingAnchor(BLControllerDirectionRight, 3,
                                                                       BLMoveExtendsSelection, true);
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{4, 3}}));
    EXPECT_EQ(c.selectionAnchor(), 4u);
    // The end that moves is at 7, so 5 to the left takes it past the anchor to 2, and the
    // selection turns over to lie between 2 and 4.
    c.moveInDirectionByByteCountWithSelectionTransformationUsingAnchor(BLControllerDirectionLeft, 5,
                                                                       BLMoveExtendsSelection, true);
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{2, 2}}));
    // Past the start: the selection stops at byte 0 instead of leaving the content.
    c.moveInDirectionByByteCountWithSelectionTransformationUsingAnchor(BLControllerDirectionLeft, 50,
                                                                       BLMoveExtendsSelection, true);
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{0, 4}}));
    // Shrinking from the left and growing past the anchor stops at the end.
    c.setSelectedContentsRanges({{90, 5}});
    // After this move of 0 bytes the left edge is the one that moves and 95 is the anchor. The
    // next move takes that edge from 90 towards 140 and stops it at 100, which leaves 95 to 100.
    c.moveInDirectionByByteCountWithSelectionTransformationUsingAnchor(BLControllerDirectionLeft, 0,
                                                                       BLMoveExtendsSelection, true);
    c.moveInDirectionByByteCountWithSelectionTransformationUsingAnchor(BLControllerDirectionRight, 50,
                                                                       BLMoveExtendsSelection, true);
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{95, 5}}));
}

// Over a 5 GiB sparse file (truncate), selecting to the end and to the start moves counts
// of more than 32 bits: each step selects exactly what it should, none stops the program.
TEST(BLControllerMovement, SelectingToEitherEndOfAFileOver4GiB)
{
    if (!test::requireTool("truncate"))
        return;
    test::TempDir dir;
    const std::string path = dir.file("big");
    ASSERT_EQ(test::runProgram({"truncate", "-s", "5G", path}), 0);
    // The suffix is needed: 5 << 30 does not fit a 32-bit int.
    constexpr std::uint64_t size = 5ull << 30;
    Editor e(test::arrayOverFile(BLFileReference::createWithPath(path)));
    BLController &c = *e.controller;
    ASSERT_EQ(c.contentsLength(), size);
    const unsigned L = BLControllerDirectionLeft, R = BLControllerDirectionRight;
    // Steps with no start keep the anchor of the step before. It is 10 for the first pair, so Home
    // after End gives {0, 10}, and size - 7 for the second, so End after Home gives the last 7
    // bytes.
    const struct
    {
        const char *name;
        Ranges start; // empty: go on from the step before
        unsigned direction;
        Ranges expected;
    } steps[] = {
        {"Ctrl+Shift+End from a caret", {{10, 0}}, R, {{10, size - 10}}},
        {"then Ctrl+Shift+Home", {}, L, {{0, 10}}},
        {"Ctrl+Shift+Home from a caret", {{size - 7, 0}}, L, {{0, size - 7}}},
        {"then Ctrl+Shift+End", {}, R, {{size - 7, 7}}},
        {"Ctrl+Shift+End at the end", {{size, 0}}, R, {{size, 0}}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.start.empty())
            c.setSelectedContentsRanges(step.start);
        c.moveInDirectionWithGranularityAndModifySelection(step.direction, BLControllerMovementDocument,
                                                           true);
        EXPECT_EQ(c.selectedContentsRanges(), step.expected);
    }
}

// The transformation has to be checked before the selection is touched, so the caret is still at 7
// after the exception.
TEST(BLControllerMovement, InvalidTransformationRaisesAndMovesNothing)
{
    Editor e(test::arrayWithBytes(std::vector<std::uint8_t>(100)));
    BLController &c = *e.controller;
    c.setSelectedContentsRanges({{7, 0}});
    try {
        c.moveInDirectionByByteCountWithSelectionTransformationUsingAnchor(BLControllerDirectionRight, 1, 3,
                                                                           true);
        ADD_FAILURE() << "no exception";
    } catch (const BLException &error) {
        EXPECT_STREQ(error.what(), "Invalid transformation 3");
        EXPECT_EQ(error.kind(), BLException::Kind::InvalidArgument);
    }
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{7, 0}}));
}

} // namespace
} // namespace byteloom
