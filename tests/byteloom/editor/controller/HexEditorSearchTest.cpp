/*
 * Exercises searching and go-to against live controllers, over in-memory arrays and over files on
 * disk. A search runs in the background and is applied through the main-thread dispatcher, so a
 * test starts one, lets waitForResult pump the loop until isSearching falls, and then reads the
 * selection and previousIndex from the controller and the search. Asking again with the same text
 * continues after the previous match. The go-to tests need no waiting, since their outcome is the
 * return value and the controller has already moved when it arrives.
 */
#include "HexEditorSearch.h"
#include "BLController.h"
#include "BLFileReference.h"
#include "BLHexText.h"
#include "BLQtMainThreadDispatcher.h"
#include "ControllerTestSupport.h"
#include "engine/EngineTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace byteloom {
namespace {

using test::Editor;
using Bytes = std::vector<std::uint8_t>;

class HexEditorSearchTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { BLQtMainThreadDispatcher::install(); }

    // Runs the event loop until the running search has applied its result.
    static void waitForResult(HexEditorSearch &search)
    {
        // The search object must stay alive for the whole wait, because the predicate refers to
        // it. If no search is running the condition already holds, so a test may call this after a
        // text that starts none.
        BLMainThreadDispatcher::shared()->runUntil([&] { return !search.isSearching(); });
    }
};

TEST_F(HexEditorSearchTest, HexValueFollowsTheSharedTable)
{
    // Leading zeros do not count towards the 64-bit limit: a long run of zeros before sixteen f
    // digits still fits, while 1 followed by sixteen zeros is 2^64 and gives no value. Prefixes,
    // signs, blanks and characters outside ASCII are refused rather than skipped.
    const struct
    {
        const char *text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"1F", 31},
        {"1f", 31},
        {"", 0},
        {"0", 0},
        {"ffffffffffffffff", 0xffffffffffffffffull},
        {"FFFFFFFFFFFFFFFF", 0xffffffffffffffffull},
        {"0000000000000000000000001", 1},
        {"00000000000000000ffffffffffffffff", 0xffffffffffffffffull},
        {"10000000000000000", std::nullopt},
        {"123456789abcdef01", std::nullopt},
        {"0x1F", std::nullopt},
        {" 1F", std::nullopt},
        {"1F ", std::nullopt},
        {"-1", std::nullopt},
        {"G", std::nullopt},
        {"\xef\xbc\x91", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexEditorSearch::hexValue(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST_F(HexEditorSearchTest, Patterns)
{
    EXPECT_EQ(HexEditorSearch::hexDigitsOnly(QStringLiteral("4g1 A")), QStringLiteral("41A"));
    // In scope 1 two digits make one byte and an odd last digit is left out, so 41A searches for
    // the single byte 0x41. One digit alone makes no byte and hence no pattern.
    EXPECT_EQ(HexEditorSearch::patternForText(QStringLiteral("41A"), 1), (Bytes{0x41}));
    EXPECT_EQ(HexEditorSearch::patternForText(QStringLiteral("0aFF"), 1), (Bytes{0x0A, 0xFF}));
    EXPECT_EQ(HexEditorSearch::patternForText(QStringLiteral("a"), 1), std::nullopt);
    // Scope 0 searches for the characters themselves, with case and blanks kept, and takes ASCII
    // text alone: one accented letter leaves the whole text without a pattern.
    EXPECT_EQ(HexEditorSearch::patternForText(QStringLiteral("Ab c"), 0), (Bytes{'A', 'b', ' ', 'c'}));
    EXPECT_EQ(HexEditorSearch::patternForText(QString::fromUtf8("caf\xc3\xa9"), 0), std::nullopt);
    EXPECT_EQ(HexEditorSearch::patternForText(QStringLiteral(""), 0), std::nullopt);
    EXPECT_EQ(HexEditorSearch::patternForText(QStringLiteral("41"), 2), std::nullopt);

    Editor e(test::arrayWithBytes({0, 0x41, 0}));
    HexEditorSearch search(*e.controller);
    search.setScope(1);
    // The returned text is what the field should show, so it keeps the odd digit A that the
    // pattern drops. The byte 0x41 sits at index 1, which is the selection expected below.
    EXPECT_EQ(search.searchBarTextDidChange(QStringLiteral("4g1 A")), QStringLiteral("41A"));
    waitForResult(search);
    EXPECT_EQ(e.controller->selectedContentsRanges(), (std::vector<BLRange>{{1, 1}}));
}

TEST_F(HexEditorSearchTest, FindNextAgreesWithMemmem)
{
    // The fixed seed gives the generator the same sequence in each run, so a failing round can be
    // repeated.
    std::mt19937_64 rng(7);
    test::TempDir dir;
    for (int round = 0; round < 6; ++round) {
        const std::string path = dir.file("f" + std::to_string(round));
        Bytes bytes = test::randomBytes(3000 + round * 500, rng);
        for (auto &b : bytes)
            b &= 3; // a small alphabet: many matches
        test::writeFile(path, bytes);
        Editor e(test::arrayOverFile(BLFileReference::createWithPath(path)));
        HexEditorSearch search(*e.controller);
        search.setScope(1);
        const std::size_t needleLength = 1 + rng() % 5;
        Bytes needle(needleLength);
        for (auto &b : needle)
            b = std::uint8_t(rng() % 4);
        const QString text = QString::fromStdString(BLDataToHexText(needle));
        // Three states: -1 while no result has come, 0 for no match, 1 for a match. A callback
        // that never fires thus differs from a search that finds nothing.
        int matched = -1;
        search.setResultCallback([&](bool m) { matched = m; });
        search.searchBarTextDidChange(text);
        const std::uint8_t *from = bytes.data();
        for (;;) {
            waitForResult(search);
            // memmem is the reference: it looks from the byte after the last match to the end of
            // the same data that the file holds.
            const void *hit = memmem(from, bytes.data() + bytes.size() - from, needle.data(), needle.size());
            if (!hit) {
                EXPECT_EQ(matched, 0);
                break;
            }
            // The hit is measured from the start of the file and not from the moving start
            // pointer, as the controller's selection is.
            const auto index = std::uint64_t(static_cast<const std::uint8_t *>(hit) - bytes.data());
            ASSERT_EQ(matched, 1);
            EXPECT_EQ(e.controller->selectedContentsRanges(), (std::vector<BLRange>{{index, needleLength}}));
            EXPECT_EQ(search.previousIndex(), std::int64_t(index));
            // Moves on by one byte and not by the needle's length, so overlapping matches count:
            // the needle 1 1 in 1 1 1 is found at 0 and then at 1.
            from = bytes.data() + index + 1;
            // Reset before the next search starts, or the old 1 would pass for its result.
            matched = -1;
            search.searchBarSearchButtonClicked(text);
        }
    }
}

TEST_F(HexEditorSearchTest, AnEditDuringASearchDropsTheResult)
{
    test::TempDir dir;
    const std::string path = dir.file("big");
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Extending the empty file gives 256 MiB of zeros without writing them. The needle goes
        // into the last six bytes, so the search has the whole file to read and is still under way
        // when the edit comes.
        ASSERT_EQ(::ftruncate(fd, 256ll << 20), 0);
        ASSERT_EQ(::pwrite(fd, "needle", 6, (256ll << 20) - 6), 6);
        ::close(fd);
    }
    Editor e(test::arrayOverFile(BLFileReference::createWithPath(path)));
    HexEditorSearch search(*e.controller);
    int results = 0;
    search.setResultCallback([&](bool) { ++results; });
    ASSERT_TRUE(search.searchForText(QStringLiteral("needle")));
    e.controller->setSelectedContentsRanges({{0, 0}});
    // The edit itself must end the search: isSearching is checked right after it, before the event
    // loop has run.
    ASSERT_TRUE(e.controller->insertDataReplacingPreviousBytesAllowUndoCoalescing({1}, 0, true));
    EXPECT_FALSE(search.isSearching());
    EXPECT_EQ(search.previousIndex(), -1);
    // Delivers whatever the dropped search may still have queued. A late result would raise the
    // count or replace the caret at 1 with a selection of the needle.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_EQ(results, 0);
    EXPECT_EQ(e.controller->selectedContentsRanges(), (std::vector<BLRange>{{1, 0}}));
}

TEST_F(HexEditorSearchTest, SearchAfterDeletingPastThePreviousMatchStartsAtZero)
{
    Bytes bytes(100, 0);
    bytes[10] = bytes[90] = 0x77;
    Editor e(test::arrayWithBytes(bytes));
    HexEditorSearch search(*e.controller);
    search.setScope(1);
    search.searchBarTextDidChange(QStringLiteral("77"));
    waitForResult(search);
    search.searchBarSearchButtonClicked(QStringLiteral("77"));
    waitForResult(search);
    ASSERT_EQ(search.previousIndex(), 90);
    // Removes bytes 20 to 99 and leaves 20, so the previous match at 90 now lies beyond the end.
    // Going on from 91 would find nothing; starting over finds the byte at 10.
    e.controller->setSelectedContentsRanges({{20, 80}});
    ASSERT_TRUE(e.controller->deleteSelection());
    search.searchBarSearchButtonClicked(QStringLiteral("77"));
    waitForResult(search);
    EXPECT_EQ(search.previousIndex(), 10);
}

TEST_F(HexEditorSearchTest, GotoTable)
{
    // 1000 bytes at 16 per line, 10 lines shown from line 0: the middle of the page is 80.
    struct Case
    {
        int format;
        const char *text;
        HexEditorSearch::GotoOutcome::Kind kind;
        const char *message;
        // The caret expected afterwards. Each case starts with the caret at 7, so 7 here means
        // that the answer moved nothing.
        std::uint64_t selected;
    };
    using K = HexEditorSearch::GotoOutcome;
    // The length itself, 1000 or 3E8, is a valid answer: the caret may stand after the last byte.
    // One more is a number that does not exist, while 2^63, written in either base, is already
    // refused as not valid. Messages state the limit in the current base, and blanks around a
    // number are ignored.
    const Case cases[] = {
        {1, "", K::Moved, "", 0},
        {0, "", K::Invalid, "Byte index '' is not valid. Please choose value between 0 and 1000.", 7},
        {0, "0", K::Moved, "", 0},
        {0, "00", K::Moved, "", 0},
        {0, " 12 ", K::Moved, "", 12},
        {0, "12abc", K::Invalid, "Byte index '12abc' is not valid. Please choose value between 0 and 1000.",
         7},
        {0, "-5", K::Invalid, "Byte index '-5' is not valid. Please choose value between 0 and 1000.", 7},
        {0, "9223372036854775808", K::Invalid,
         "Byte index '9223372036854775808' is not valid. Please choose value between 0 and 1000.", 7},
        {1, "8000000000000000", K::Invalid,
         "Byte index '8000000000000000' is not valid. Please choose value between 0 and 3E8.", 7},
        {0, "1000", K::Moved, "", 1000},
        {0, "1001", K::DoesNotExist,
         "Byte index 1001 does not exist. Please choose value between 0 and 1000.", 7},
        {1, "3E9", K::DoesNotExist, "Byte index 3E9 does not exist. Please choose value between 0 and 3E8.",
         7},
        {1, "1F", K::Moved, "", 31},
        {1, "g", K::Invalid, "Byte index 'g' is not valid. Please choose value between 0 and 3E8.", 7},
        {0, "80", K::Unchanged, "", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new editor for each case, because a successful move scrolls the page and would change
        // which index counts as its middle.
        Editor e(test::arrayWithBytes(Bytes(1000)));
        e.controller->setSelectedContentsRanges({{7, 0}});
        HexEditorSearch search(*e.controller);
        search.setLineNumberFormat(c.format);
        const auto outcome = search.gotoByteIndexAnswer(QString::fromUtf8(c.text));
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.message.toStdString(), c.message);
        EXPECT_EQ(e.controller->selectedContentsRanges(), (std::vector<BLRange>{{c.selected, 0}}));
    }
    Editor e(test::arrayWithBytes(Bytes(1000)));
    HexEditorSearch search(*e.controller);
    EXPECT_EQ(search.gotoPrompt().toStdString(), "Enter the decimal byte index to display (0-1000).");
    search.setLineNumberFormat(1);
    EXPECT_EQ(search.gotoPrompt().toStdString(), "Enter the hexadecimal byte index to display (0-3E8).");
    // The second argument cancels the prompt, and it wins over a text that would be a valid index.
    EXPECT_EQ(search.gotoByteIndexAnswer(QStringLiteral("5"), true).kind,
              HexEditorSearch::GotoOutcome::Cancelled);
}

TEST_F(HexEditorSearchTest, GotoKeepsTheLastPageFull)
{
    Editor e(test::arrayWithBytes(Bytes(16 * 99))); // 100 lines
    HexEditorSearch search(*e.controller);
    search.gotoCharacterIndex(16 * 95);
    EXPECT_EQ(e.controller->displayedLineRange(), (BLLineRange{90, 10}));
    search.gotoCharacterIndex(16 * 30 + 5);
    EXPECT_EQ(e.controller->displayedLineRange(), (BLLineRange{30, 10}));
    Editor small(test::arrayWithBytes(Bytes(40)));
    HexEditorSearch shortSearch(*small.controller);
    // 40 bytes fill three lines, fewer than a page, so the first line stays 0 instead of going
    // below it.
    shortSearch.gotoCharacterIndex(39);
    EXPECT_EQ(small.controller->displayedLineRange().location, 0);
}

} // namespace
} // namespace byteloom
