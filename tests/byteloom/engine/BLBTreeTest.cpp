/*
 * Exercises a B-tree of byte slices in which entries are addressed by byte offset, not by index.
 * The tests follow its depth as it grows and shrinks, compare it with a plain list under random
 * edits, and check copies, enumeration and the stops on misuse. Edits are followed by the tree's
 * own integrity checks through check(). Slices are compared by pointer, so their bytes do not
 * matter, just their lengths and identity.
 */
#include "BLBTree.h"
#include "BLRandomDataByteSlice.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace byteloom;

namespace {

BLByteSliceRef sliceOfLength(std::uint64_t n)
{
    return BLRandomDataByteSlice::createWithRandomDataLength(n, 1);
}

void check(const BLBTree &tree)
{
    tree.checkIntegrityOfCachedLengths();
    tree.checkIntegrityOfBTreeStructure();
}

// Walks the enumerator until it answers null. The pointers own nothing and hold good only while
// the tree or another owner keeps the slices.
std::vector<BLByteSlice *> entries(const BLBTree &tree)
{
    std::vector<BLByteSlice *> out;
    BLBTree::Enumerator e = tree.entryEnumerator();
    while (BLByteSlice *s = e.nextObject())
        out.push_back(s);
    return out;
}

TEST(BLBTree, GrowsAndShrinksByLevels)
{
    BLBTree tree;
    EXPECT_EQ(tree.depth(), BLBTree::kEmptyDepth);
    // Lengths 1 to 11 are each appended at the current end, 66 bytes in all. Eleven entries are
    // enough to split the first leaf.
    for (int i = 0; i < 11; ++i)
        tree.insertEntryAtOffset(sliceOfLength(i + 1), tree.length());
    check(tree);
    EXPECT_EQ(tree.depth(), 1u);
    EXPECT_EQ(tree.length(), 66u);
    // Leaves of 5 and 6: one removal from the end leaves 5 entries, the next one merges the
    // two leaves and the root collapses back to a single leaf.
    tree.removeEntryAtOffset(tree.length() - 11);
    check(tree);
    EXPECT_EQ(tree.depth(), 1u);
    tree.removeEntryAtOffset(tree.length() - 10);
    check(tree);
    EXPECT_EQ(tree.depth(), 0u);
    EXPECT_EQ(tree.entryCount(), 9u);
    while (!tree.isEmpty())
        tree.removeEntryAtOffset(0);
    check(tree);
    EXPECT_EQ(tree.length(), 0u);
    // An empty tree has a depth of its own, distinct from the 0 of a single leaf.
    EXPECT_EQ(tree.depth(), BLBTree::kEmptyDepth);
    EXPECT_TRUE(tree.allEntries().empty());
    EXPECT_EQ(tree.entryEnumerator().nextObject(), nullptr);
}

// Random insertions and removals at slice boundaries against a list of the same slices.
TEST(BLBTree, MatchesAListModelUnderRandomEdits)
{
    // The fixed seed repeats the same edits on every run, so a failing step can be reached again.
    std::mt19937_64 rng(42);
    BLBTree tree;
    std::vector<BLByteSliceRef> model;
    // Sums the lengths before index. For index equal to the model's size this is the total length,
    // where an insertion appends.
    auto offsetOf = [&](std::size_t index) {
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < index; ++i)
            at += model[i]->length();
        return at;
    };
    for (int step = 0; step < 6000; ++step) {
        // An empty model has to insert. Otherwise 70 in 100 steps insert during the first half, a
        // gain of about 1200 entries, and 35 in 100 during the second, a loss of about 900, so
        // both splitting and merging get long runs.
        const bool insert = model.empty() || rng() % 100 < (step < 3000 ? 70 : 35);
        if (insert) {
            const std::size_t index = rng() % (model.size() + 1);
            // Lengths run from 1 to 50; the tree does not accept an entry of length 0.
            auto slice = sliceOfLength(1 + rng() % 50);
            tree.insertEntryAtOffset(slice, offsetOf(index));
            model.insert(model.begin() + static_cast<long>(index), slice);
        } else {
            const std::size_t index = rng() % model.size();
            tree.removeEntryAtOffset(offsetOf(index));
            model.erase(model.begin() + static_cast<long>(index));
        }
        check(tree);
        // The structure is checked at each step, but the full comparison just every 50 steps or
        // while the list is short.
        if (step % 50 == 0 || model.size() < 30) {
            const auto got = entries(tree);
            ASSERT_EQ(got.size(), model.size()) << step;
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], model[i].get()) << step;
        }
        if (!model.empty()) {
            // The first and the last byte of an entry must both lead to it and report its start:
            // for 10 bytes at 40, offsets 40 and 49 both give 40.
            const std::size_t index = rng() % model.size();
            const std::uint64_t start = offsetOf(index);
            std::uint64_t begin = 0;
            EXPECT_EQ(tree.entryContainingOffset(start, &begin), model[index].get());
            EXPECT_EQ(begin, start);
            EXPECT_EQ(tree.entryContainingOffset(start + model[index]->length() - 1, &begin),
                      model[index].get());
            EXPECT_EQ(begin, start);
        }
    }
}

TEST(BLBTree, CopyIsIndependentAndApplyWalksAcrossLeaves)
{
    BLBTree tree;
    for (int i = 0; i < 500; ++i)
        tree.insertEntryAtOffset(sliceOfLength(3), 0);
    BLBTree copy(tree);
    check(copy);
    EXPECT_EQ(copy.length(), tree.length());
    EXPECT_EQ(entries(copy), entries(tree));
    EXPECT_EQ(tree.allEntries()[0]->retainCount(), 3u); // the list, the tree and its copy
    // The copy drops to 300 entries of 3 bytes, 900 in all, while the tree keeps its 1500. They
    // share slices but not structure.
    for (int i = 0; i < 200; ++i)
        copy.removeEntryAtOffset(0);
    check(copy);
    check(tree);
    EXPECT_EQ(tree.length(), 1500u);
    EXPECT_EQ(copy.length(), 900u);

    std::vector<std::uint64_t> starts;
    // Offset 1000 falls inside the entry covering 999 to 1001, so the walk begins with that
    // entry's start. Returning false ends it: the hundredth call does so, at 999 + 297 = 1296.
    tree.applyFunctionToEntriesStartingAtOffset(
        [&](BLByteSlice &, std::uint64_t start) {
            starts.push_back(start);
            return starts.size() < 100;
        },
        1000);
    ASSERT_EQ(starts.size(), 100u);
    EXPECT_EQ(starts.front(), 999u);
    EXPECT_EQ(starts.back(), 999u + 99 * 3);
}

TEST(BLBTreeDeathTest, ContractStops)
{
    // In this style the test program is started anew for each death check. The calls die in a
    // child process, so the tree here keeps its single entry of 10 bytes for all cases.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BLBTree tree;
    tree.insertEntryAtOffset(sliceOfLength(10), 0);
    struct Case
    {
        const char *what;
        std::function<void()> call;
    };
    // Offset 10 is the end: inserting there would append, so the insertion has to use 11 to be out
    // of range. A search already fails at 10, because the last byte is at 9.
    const Case cases[] = {
        {"insert inside an entry", [&] { tree.insertEntryAtOffset(sliceOfLength(1), 5); }},
        {"insert past the end", [&] { tree.insertEntryAtOffset(sliceOfLength(1), 11); }},
        {"zero-length entry", [&] { tree.insertEntryAtOffset(sliceOfLength(0), 0); }},
        {"remove at a non-start", [&] { tree.removeEntryAtOffset(3); }},
        {"find past the end", [&] { tree.entryContainingOffset(10, nullptr); }},
        {"remove from an empty tree",
         [] {
             BLBTree empty;
             empty.removeEntryAtOffset(0);
         }},
    };
    for (const Case &c : cases)
        EXPECT_DEATH(c.call(), "Assertion failed") << c.what;
    // Kept out of the table because a null entry stops with a message of its own.
    EXPECT_DEATH(tree.insertEntryAtOffset(nullptr, 0), "NULL value for parameter entry");
}

} // namespace
