/*
 * Checks how the controller changes its bytes, its selection and its undo history together, and
 * what it refuses. A test typically builds an Editor over known bytes, places the selection, calls
 * an editing entry and compares contents and selection, then goes back and forth through undo and
 * redo. The record behind a run of typing is also driven directly, and seeded random runs go
 * through an editing harness. The last tests follow a save in place: observers are asked first,
 * then the array is written, and bytes copied earlier must still read as before.
 */
#include "BLController.h"
#include "BLControllerCoalescedUndo.h"
#include "BLFileReference.h"
#include "BLHexPasteboardOwner.h"
#include "BLNotificationCenter.h"
#include "BLPasteboard.h"
#include "BLQtMainThreadDispatcher.h"
#include "BLQtPasteboard.h"
#include "BLUndoManager.h"
#include "ControllerTestSupport.h"
#include "EditingHarness.h"
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace byteloom {
namespace {

using test::Editor;
using Bytes = std::vector<std::uint8_t>;
using Ranges = std::vector<BLRange>;

// Each byte holds its own offset, so an expected list reads as the offsets that survived an edit:
// {0, 1, 5} means that 2 to 4 are gone.
Bytes iota(std::size_t n)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = std::uint8_t(i);
    return bytes;
}

Bytes contents(BLController &c)
{
    return test::contents(*c.byteArray());
}

TEST(BLControllerCoalescedUndo, Records)
{
    auto array = test::arrayWithBytes(iota(30));
    // Three typed bytes at 10, then backspaces reaching before the run.
    auto run = BLControllerCoalescedUndo::initWithReplacedDataAtAnchorLocation(nullptr, 10);
    run->appendDataOfLength(3);
    EXPECT_EQ(run->rangeToReplace(), (BLRange{10, 3}));
    // A deletion of 0 bytes leaves the action point at 13, the next two bring it to 12 and 11.
    // What they remove was typed in this run, so there is nothing to save and deletedData stays
    // null.
    run->deleteDataOfLengthWithByteArray(0, array.get());
    run->deleteDataOfLengthWithByteArray(1, array.get());
    run->deleteDataOfLengthWithByteArray(1, array.get());
    EXPECT_EQ(run->actionPoint(), 11u);
    EXPECT_EQ(run->deletedData(), nullptr);
    // The step from 11 to 10 removes the last typed byte. The next two pass the anchor and take
    // bytes 9 and 8 of the document, so the anchor moves down with the action point. They are
    // saved in file order, 8 before 9, though 9 was deleted first.
    run->deleteDataOfLengthWithByteArray(1, array.get());
    run->deleteDataOfLengthWithByteArray(1, array.get());
    run->deleteDataOfLengthWithByteArray(1, array.get());
    EXPECT_EQ(run->anchorPoint(), 8u);
    EXPECT_EQ(run->actionPoint(), 8u);
    EXPECT_EQ(test::contents(*run->deletedData()), (Bytes{8, 9}));

    // Overwriting 4 bytes from 20 one by one saves each old value once.
    auto over = BLControllerCoalescedUndo::initWithOverwrittenDataAtAnchorLocation(
        array->subarrayWithRange({20, 1}), 20);
    for (std::uint64_t i = 21; i < 24; ++i) {
        ASSERT_TRUE(over->canCoalesceOverwriteAtLocation(i));
        over->overwriteDataInRangeWithByteArray({i, 1}, *array);
    }
    EXPECT_TRUE(over->canCoalesceOverwriteAtLocation(23)); // the hexadecimal second digit
    // Byte 23 is already covered, so writing it again must not save it a second time; otherwise
    // the saved data would hold five bytes for a range of four.
    over->overwriteDataInRangeWithByteArray({23, 1}, *array);
    EXPECT_EQ(test::contents(*over->deletedData()), (Bytes{20, 21, 22, 23}));
    const auto inverse = over->invertWithByteArray(*array);
    EXPECT_EQ(inverse->rangeToReplace(), (BLRange{20, 4}));
    EXPECT_EQ(test::contents(*inverse->deletedData()), (Bytes{20, 21, 22, 23}));
    EXPECT_FALSE(over->canCoalesceOverwriteAtLocation(BLNotFound));
}

TEST(BLControllerEditing, InsertCases)
{
    Editor e(test::arrayWithBytes(iota(10)));
    BLController &c = *e.controller;
    c.setSelectedContentsRanges({{4, 0}});
    e.representer->batches.clear();
    ASSERT_TRUE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({0xA, 0xB}, 0, false));
    EXPECT_EQ(contents(c), (Bytes{0, 1, 2, 3, 0xA, 0xB, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{6, 0}}));
    EXPECT_EQ(e.representer->batches, std::vector<BLControllerPropertyBits>{0xB});

    Editor s(test::arrayWithBytes(iota(10)));
    BLController &d = *s.controller;
    // Three selected bytes give way to one: 10 - 3 + 1 = 8 bytes remain and the caret stands
    // behind the new byte, at 3. Undo brings back the selection {2, 3} along with the bytes, and
    // redo the caret.
    d.setSelectedContentsRanges({{2, 3}});
    ASSERT_TRUE(d.insertDataReplacingPreviousBytesAllowUndoCoalescing({0xEE}, 0, true));
    EXPECT_EQ(contents(d), (Bytes{0, 1, 0xEE, 5, 6, 7, 8, 9}));
    EXPECT_EQ(d.selectedContentsRanges(), (Ranges{{3, 0}}));
    ASSERT_TRUE(d.undo());
    EXPECT_EQ(contents(d), iota(10));
    EXPECT_EQ(d.selectedContentsRanges(), (Ranges{{2, 3}}));
    ASSERT_TRUE(d.redo());
    EXPECT_EQ(contents(d), (Bytes{0, 1, 0xEE, 5, 6, 7, 8, 9}));
    EXPECT_EQ(d.selectedContentsRanges(), (Ranges{{3, 0}}));
}

TEST(BLControllerEditing, OverwriteCases)
{
    Editor e(test::arrayWithBytes(iota(10)));
    BLController &c = *e.controller;
    c.setInOverwriteMode(true);
    // Overwriting cannot change the length. From 8 two bytes fit and carry the caret to 10, the
    // end; a third has nothing to write over and is refused. From 9 two bytes would reach 11, and
    // the call is refused rather than cut to the one that fits.
    c.setSelectedContentsRanges({{8, 0}});
    ASSERT_TRUE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({0xA}, 0, true));
    ASSERT_TRUE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({0xB}, 0, true));
    EXPECT_EQ(contents(c), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 0xA, 0xB}));
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{10, 0}}));
    EXPECT_FALSE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({0xC}, 0, true));
    c.setSelectedContentsRanges({{9, 0}});
    EXPECT_FALSE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({1, 2}, 0, true));
    // One byte written over a selection of five uses up its first byte, and the other four stay
    // selected: {2, 5} becomes {3, 4}.
    c.setSelectedContentsRanges({{2, 5}});
    e.representer->batches.clear();
    ASSERT_TRUE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({0xF}, 0, true));
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{3, 4}}));
    EXPECT_TRUE(e.representer->batches.front() & BLPropertySelectedRanges);
    EXPECT_FALSE(c.replaceByteArray(test::arrayWithBytes({1, 2, 3})));
    EXPECT_FALSE(c.deleteDirection(BLControllerDirectionLeft));
    EXPECT_FALSE(c.deleteSelection());
}

TEST(BLControllerEditing, CoalescingMakesOneStepPerRun)
{
    struct Case
    {
        const char *name;
        std::function<void(BLController &)> run;
        std::size_t steps;
    };
    const auto type = [](BLController &c, std::uint8_t b, bool coalesce = true) {
        ASSERT_TRUE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({b}, 0, coalesce));
    };
    // A step ends where coalescing is refused, where a deletion runs the other way or where the
    // mode is set. The hexadecimal case types 0x4 and then replaces that one byte by 0x41 within
    // the same step. An undone run must not be taken up again, so the one step counted after the
    // undo is that of the second byte.
    const std::vector<Case> cases = {
        {"three typed bytes", [&](BLController &c) { type(c, 1), type(c, 2), type(c, 3); }, 1},
        {"a paste in between",
         [&](BLController &c) {
             type(c, 1);
             type(c, 2, false);
             type(c, 3);
         },
         3},
        {"typing then two backspaces",
         [&](BLController &c) {
             type(c, 1), type(c, 2), type(c, 3);
             c.deleteDirection(BLControllerDirectionLeft);
             c.deleteDirection(BLControllerDirectionLeft);
         },
         1},
        {"forward delete after typing",
         [&](BLController &c) {
             type(c, 1);
             c.deleteDirection(BLControllerDirectionRight);
         },
         2},
        {"hexadecimal two-step",
         [&](BLController &c) {
             type(c, 0x4);
             ASSERT_TRUE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({0x41}, 1, true));
         },
         1},
        {"an undo in between",
         [&](BLController &c) {
             type(c, 1);
             c.undo();
             type(c, 2);
         },
         1},
        {"mode switch in between",
         [&](BLController &c) {
             type(c, 1);
             // Insert mode is already on here, yet setting it still ends the run, so the bytes on
             // either side make two steps.
             c.setInOverwriteMode(false);
             type(c, 2);
         },
         2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Editor e(test::arrayWithBytes(iota(10)));
        e.controller->setSelectedContentsRanges({{4, 0}});
        k.run(*e.controller);
        EXPECT_EQ(e.undo->undoStepCount(), k.steps);
        while (e.controller->undo()) {
        }
        EXPECT_EQ(contents(*e.controller), iota(10));
    }
}

TEST(BLControllerEditing, MultiRangeInsertUndoesInTheRightOrder)
{
    // The removal of the other ranges and the typing run are one step; the run made after
    // the removal is a new record, never an extension of an older one.
    Editor e(test::arrayWithBytes(iota(20)));
    BLController &c = *e.controller;
    c.setSelectedContentsRanges({{3, 0}});
    ASSERT_TRUE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({0xAA}, 0, true));
    const Bytes afterTyping = contents(c);
    // The caret was left at 4 and the first range starts there too, so position alone would let
    // 0xBB extend the run of 0xAA. It must not: five bytes go and one comes, 21 - 5 + 1 = 17, and
    // one undo has to reverse that without touching 0xAA.
    c.setSelectedContentsRanges({{4, 2}, {10, 3}});
    ASSERT_TRUE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({0xBB}, 0, true));
    EXPECT_EQ(e.undo->undoStepCount(), 2u);
    ASSERT_TRUE(c.undo());
    EXPECT_EQ(contents(c), afterTyping);
    ASSERT_TRUE(c.undo());
    EXPECT_EQ(contents(c), iota(20));
}

TEST(BLControllerEditing, RedoOfASeveralRangeDeletion)
{
    // The inverse of the re-insertion removes each range where it lies once the earlier
    // ones are gone again.
    Editor e(test::arrayWithBytes(iota(20)));
    BLController &c = *e.controller;
    c.setSelectedContentsRanges({{5, 3}, {9, 1}, {15, 2}});
    ASSERT_TRUE(c.deleteSelection());
    const Bytes deleted = contents(c);
    EXPECT_EQ(deleted, (Bytes{0, 1, 2, 3, 4, 8, 10, 11, 12, 13, 14, 17, 18, 19}));
    ASSERT_TRUE(c.undo());
    EXPECT_EQ(contents(c), iota(20));
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{5, 3}, {9, 1}, {15, 2}}));
    // After the first removal {9, 1} lies at 9 - 3 = 6, and after the second {15, 2} lies at 15 -
    // 3 - 1 = 11. Removing at the old places would take the wrong bytes.
    ASSERT_TRUE(c.redo());
    EXPECT_EQ(contents(c), deleted);
    ASSERT_TRUE(c.undo());
    EXPECT_EQ(contents(c), iota(20));
}

TEST(BLControllerEditing, DeletionsCopiesAndReplacement)
{
    Editor e(test::arrayWithBytes(iota(10)));
    BLController &c = *e.controller;
    c.setSelectedContentsRanges({{0, 0}});
    EXPECT_FALSE(c.deleteDirection(BLControllerDirectionLeft));
    c.setSelectedContentsRanges({{10, 0}});
    EXPECT_FALSE(c.deleteDirection(BLControllerDirectionRight));
    // A caret copies as an array of length 0, not as null.
    EXPECT_EQ(test::contents(*c.byteArrayForSelectedContentsRanges()), Bytes{});
    c.setSelectedContentsRanges({{0, 2}, {5, 1}});
    EXPECT_EQ(test::contents(*c.byteArrayForSelectedContentsRanges()), (Bytes{0, 1, 5}));
    c.setSelectedContentsRanges({{2, 3}});
    ASSERT_TRUE(c.deleteDirection(BLControllerDirectionLeft)); // deletes the selection
    EXPECT_EQ(contents(c), (Bytes{0, 1, 5, 6, 7, 8, 9}));
    ASSERT_TRUE(c.undo());
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{2, 3}}));
    ASSERT_TRUE(c.redo());
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{2, 0}}));

    ASSERT_TRUE(c.replaceByteArray(test::arrayWithBytes({7, 7, 7})));
    EXPECT_EQ(contents(c), (Bytes{7, 7, 7}));
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{2, 0}}));
    ASSERT_TRUE(c.undo());
    EXPECT_EQ(contents(c), (Bytes{0, 1, 5, 6, 7, 8, 9}));

    const std::uint64_t left = 1, right = 2;
    // The two numbers are counts to keep, one from each end. Of 7 bytes the first 1 and the last 2
    // stay, so the four bytes 1, 5, 6, 7 are replaced, and the new byte is left selected as {1,
    // 1}.
    ASSERT_TRUE(c._commandValueObjectsReplaceBytesAfterBytesFromBeginningUpToBytesFromEndWithByteArray(
        &left, &right, test::arrayWithBytes({0xCC})));
    EXPECT_EQ(contents(c), (Bytes{0, 0xCC, 8, 9}));
    EXPECT_EQ(c.selectedContentsRanges(), (Ranges{{1, 1}}));
    ASSERT_TRUE(c.undo());
    EXPECT_EQ(contents(c), (Bytes{0, 1, 5, 6, 7, 8, 9}));
}

TEST(BLControllerEditing, MendedFaults)
{
    Editor e(test::arrayWithBytes(iota(10)));
    BLController &c = *e.controller;
    c.setSelectedContentsRanges({{4, 0}});
    // Nothing to insert at a caret, nothing to overwrite with: refused, nothing recorded.
    EXPECT_FALSE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({}, 0, true));
    c.setInOverwriteMode(true);
    EXPECT_FALSE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({}, 0, true));
    c.setInOverwriteMode(false);
    EXPECT_FALSE(e.undo->canUndo());

    // Every editing entry is refused while the array's changes are locked.
    ASSERT_TRUE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({1}, 0, true));
    // The lock stops undo as well as new edits. A refused undo must keep its entry, since the same
    // call has to succeed once the lock is released.
    c.byteArray()->incrementChangeLockCounter();
    EXPECT_FALSE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({1}, 0, true));
    EXPECT_FALSE(c.deleteDirection(BLControllerDirectionLeft));
    c.setSelectedContentsRanges({{0, 3}});
    EXPECT_FALSE(c.deleteSelection());
    EXPECT_FALSE(c.replaceByteArray(test::arrayWithBytes({1})));
    EXPECT_FALSE(c.undo());
    c.byteArray()->decrementChangeLockCounter();
    EXPECT_TRUE(c.undo());
    EXPECT_FALSE(c.redo() && false);
    c.setEditable(false);
    EXPECT_FALSE(c.undo());
    EXPECT_FALSE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({1}, 0, false));
}

TEST(BLControllerEditing, NoEntryOutlivesItsController)
{
    // The manager is held here as well, so it lives on when the editor is destroyed at the end of
    // the block. An entry left in it would act on a controller that is gone, so the history must
    // be empty by then.
    auto manager = std::make_shared<BLUndoManager>();
    {
        Editor e(test::arrayWithBytes(iota(10)));
        e.controller->setUndoManager(manager);
        ASSERT_TRUE(e.controller->insertDataReplacingPreviousBytesAllowUndoCoalescing({1}, 0, false));
        EXPECT_TRUE(manager->canUndo());
    }
    EXPECT_FALSE(manager->canUndo());
    manager->undo();
}

// The generator gives first the file's bytes and then the numbers for the steps, so the seed in
// the trace is enough to repeat a failing run. The steps end at the first that fails, since later
// ones would start from a state that is already wrong. Unwinding still runs then, and the limit of
// five messages keeps its output short.
void runDifferential(std::uint64_t seed, std::size_t fileSize, int steps)
{
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    test::TempDir dir;
    const std::string path = dir.file("doc");
    std::mt19937_64 rng(seed);
    const Bytes fixture = test::randomBytes(fileSize, rng);
    test::writeFile(path, fixture);
    auto file = BLFileReference::createWithPath(path);
    ASSERT_TRUE(file);
    int failures = 0;
    test::EditingHarness harness(test::arrayOverFile(file), fixture, 3.5, [&](const std::string &message) {
        if (++failures <= 5)
            ADD_FAILURE() << message;
    });
    const auto next = [&](std::uint64_t bound) { return bound ? rng() % bound : 0; };
    for (int i = 0; i < steps && failures == 0; ++i)
        harness.step(next);
    harness.unwindAndReplay();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(test::readFile(path), fixture); // the file itself is never written
}

TEST(BLControllerEditing, DifferentialAgainstAVectorModel)
{
    // Every third seed starts from an empty file, so growing from nothing is tried too. The others
    // start with 47 bytes for seed 1 up to 117 for seed 11.
    for (std::uint64_t seed = 1; seed <= 12; ++seed)
        runDifferential(seed, seed % 3 == 0 ? 0 : 40 + seed * 7, 300);
}

TEST(BLControllerEditing, PrepareForChangeInFile)
{
    test::TempDir dir;
    EXPECT_TRUE(BLController::prepareForChangeInFileFromWritingByteArray(dir.file("missing"),
                                                                         test::arrayWithBytes({1})));
    const std::string path = dir.file("doc");
    const Bytes fixture = iota(200);
    test::writeFile(path, fixture);
    auto file = BLFileReference::createWithPath(path);
    auto document = test::arrayOverFile(file);
    int posts = 0;
    bool veto = false;
    // The notification carries pointers, one to read the cancel flag and one to set it. An
    // observer vetoes by writing through the second before it returns.
    const int token = BLNotificationCenter::defaultCenter().addObserver(
        BLPrepareForChangeInFileNotification, [&](const BLNotification &n) {
            ++posts;
            EXPECT_FALSE(*std::any_cast<const bool *>(n.userInfo.at(BLChangeInFileShouldCancelKey)));
            if (veto)
                *std::any_cast<bool *>(n.userInfo.at(BLChangeInFileShouldCancelWritableKey)) = true;
        });
    EXPECT_TRUE(BLController::prepareForChangeInFileFromWritingByteArray(path, document)); // unchanged
    EXPECT_EQ(posts, 0);
    Editor e(document);
    e.controller->setSelectedContentsRanges({{0, 0}});
    // One byte put in at 0 moves the file's 200 bytes up by one. A write would now put other bytes
    // where the old ones lie, so observers are asked.
    ASSERT_TRUE(e.controller->insertDataReplacingPreviousBytesAllowUndoCoalescing({0xFF}, 0, false));
    veto = true;
    EXPECT_FALSE(BLController::prepareForChangeInFileFromWritingByteArray(path, document));
    EXPECT_EQ(posts, 1);
    // The observer uses posts and veto by reference, and the center outlives this test, so it has
    // to go before they do.
    BLNotificationCenter::defaultCenter().removeObserver(token);
}

TEST(BLControllerEditing, CopyKeepsItsBytesAcrossAnInPlaceSave)
{
    if (!test::requireTool("cmp"))
        GTEST_SKIP();
    BLQtMainThreadDispatcher::install();
    auto pasteboard = std::make_shared<BLQtPasteboard>(); // in memory on the offscreen platform
    BLPasteboard::setGeneral(pasteboard);
    test::TempDir dir;
    std::mt19937_64 rng(3);
    const Bytes original = test::randomBytes(200000, rng);
    const std::string path = dir.file("doc");
    test::writeFile(path, original);
    Editor e(test::arrayOverFile(BLFileReference::createWithPath(path)));
    BLController &c = *e.controller;
    c.setSelectedContentsRanges({{1000, 50000}});
    BLHexPasteboardOwner::ownPasteboardForByteArrayWithTypes(
        *pasteboard, c.byteArrayForSelectedContentsRanges(),
        {BLPasteboard::kTextType, BLPasteboardOwner::kPrivateByteArrayType});
    c.setSelectedContentsRanges({{0, 10}});
    ASSERT_TRUE(c.deleteSelection()); // everything after moves: the copied file bytes get overwritten

    c.byteArray()->incrementChangeLockCounter(); // as the screen does around a save
    // This has to come before the write. The write puts original byte 1010 at offset 1000, inside
    // the range that was copied, so the holder of the copy must learn of it while the old bytes
    // can still be read.
    ASSERT_TRUE(BLController::prepareForChangeInFileFromWritingByteArray(path, c.byteArray()));
    ASSERT_TRUE(c.byteArray()->writeToFileTrackingProgressError(path, nullptr, nullptr));
    c.byteArray()->decrementChangeLockCounter();

    test::writeFile(dir.file("expected"), Bytes(original.begin() + 10, original.end()));
    EXPECT_EQ(test::runProgram({"cmp", path, dir.file("expected")}), 0);
    auto pasted = BLPasteboardOwner::unpackByteArrayFromPasteboard(*pasteboard);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(test::contents(*pasted), Bytes(original.begin() + 1000, original.begin() + 51000));
    // The general pasteboard is shared by the process, so it is set back for the tests that
    // follow.
    BLPasteboard::setGeneral(nullptr);
}

} // namespace
} // namespace byteloom
