/*
 * Checks the range arithmetic, the merging of ranges, the conversion of hexadecimal text and the
 * message of an unimplemented operation, mostly through tables of input and expected result. A
 * range is a location and a length with an exclusive end, and many rows sit at the top of the
 * 64-bit space, where a careless sum would wrap to a small number. The predicates answer false
 * there, while the arithmetic helpers stop the process, so the stops are checked in separate death
 * tests.
 */
#include "BLRange.h"
#include "BLAllocation.h"
#include "BLException.h"
#include "BLHexText.h"

#include <gtest/gtest.h>

#include <functional>

using namespace byteloom;

namespace {

// 2^64 - 1, the highest end a range can have: {kMax - 1, 1} still fits, {kMax, 1} would wrap to 0.
constexpr std::uint64_t kMax = ~std::uint64_t(0);

TEST(BLRange, PredicatesTable)
{
    struct Case
    {
        const char *what;
        bool actual;
        bool expected;
    };
    // The calls run while the table is built, so a stop inside one of them ends the test before a
    // label is printed. An empty range intersects nothing, yet it is a subrange up to and
    // including the end: {10, 0} lies in {0, 10}, {11, 0} does not.
    const Case cases[] = {
        {"intersects {0,0} {0,10}", BLIntersectsRange({0, 0}, {0, 10}), false},
        {"intersects {9,1} {0,10}", BLIntersectsRange({9, 1}, {0, 10}), true},
        {"intersects {10,1} {0,10}", BLIntersectsRange({10, 1}, {0, 10}), false},
        {"intersects near the top", BLIntersectsRange({kMax - 1, 1}, {kMax - 5, 5}), true},
        {"intersects at 2^64-1", BLIntersectsRange({kMax, 0}, {0, kMax}), false},
        {"subrange {10,0} of {0,10}", BLRangeIsSubrangeOfRange({10, 0}, {0, 10}), true},
        {"subrange {11,0} of {0,10}", BLRangeIsSubrangeOfRange({11, 0}, {0, 10}), false},
        {"subrange equal", BLRangeIsSubrangeOfRange({3, 4}, {3, 4}), true},
        {"subrange of the whole space", BLRangeIsSubrangeOfRange({kMax - 1, 1}, {0, kMax}), true},
        {"subrange past the top", BLRangeIsSubrangeOfRange({kMax, 1}, {0, kMax}), false},
        {"location in empty range", BLLocationInRange(5, {5, 0}), false},
        {"location at the last byte", BLLocationInRange(kMax - 1, {0, kMax}), true},
        {"sum at the top", BLSumDoesNotOverflow(kMax, 0), true},
        {"sum overflows", BLSumDoesNotOverflow(kMax, 1), false},
        {"product overflows", BLProductDoesNotOverflow(1ull << 32, 1ull << 32), false},
        {"product by zero", BLProductDoesNotOverflow(kMax, 0), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;

    // The result is strictly greater than the input: 8 by 4 gives 12, not 8, and 0 by 16 gives 16.
    EXPECT_EQ(BLRoundUpToNextMultiple(0, 16), 16u);
    EXPECT_EQ(BLRoundUpToNextMultiple(8, 4), 12u);
    EXPECT_EQ(BLRoundUpToNextMultiple(9, 4), 12u);
    EXPECT_EQ(BLMaxRange({kMax - 3, 3}), kMax);
    EXPECT_EQ(BLUnionRange({0, 5}, {5, 3}), (BLRange{0, 8}));
    EXPECT_EQ(BLUnionRange({2, 10}, {0, 4}), (BLRange{0, 12}));
    EXPECT_EQ(ll2l(0xFFFFFFFFull), 0xFFFFFFFFu);
    EXPECT_EQ(BLFPToUL(4294967296.0), 4294967296ull);
    // Up to 2^53 a double holds every integer exactly; the next one, 2^53 + 1, is among the stops
    // below.
    EXPECT_EQ(BLULToFP(1ull << 53), 9007199254740992.0);
    // The end of this range would overflow, but describing it must not compute that end.
    EXPECT_EQ(BLRangeDescription({3, 18446744073709551615ull}), "{3, 18446744073709551615}");
    // Pins the exact value, 65537, not just that equal ranges hash alike.
    EXPECT_EQ(BLRangeHash({1, 1}), 1u + (1u << 16));
    EXPECT_EQ(BLRangeHash({7, 9}), BLRangeHash({7, 9}));
}

TEST(BLRange, OrganizeAndMergeRangesTable)
{
    struct Case
    {
        std::vector<BLRange> in;
        std::vector<BLRange> out;
    };
    // Input may be unsorted, and touching ranges merge. In the third row {0, 5} and {3, 7} reach
    // 10, where {10, 5} begins, giving {0, 15}; with {3, 4} they reach only 7 and the gap stays.
    // An empty range that nothing absorbs is kept, as {20, 0} shows.
    const Case cases[] = {
        {{}, {}},
        {{{4, 2}}, {{4, 2}}},
        {{{10, 5}, {0, 5}, {3, 7}}, {{0, 15}}},
        {{{10, 5}, {0, 5}, {3, 4}}, {{0, 7}, {10, 5}}},
        {{{0, 5}, {7, 1}}, {{0, 5}, {7, 1}}},
        {{{0, 5}, {5, 3}}, {{0, 8}}},
        {{{0, 5}, {5, 0}}, {{0, 5}}},
        // Empty ranges strictly inside an earlier range are absorbed, never left overlapping.
        {{{0, 10}, {5, 0}, {6, 2}}, {{0, 10}}},
        {{{0, 10}, {3, 0}, {4, 0}, {12, 1}}, {{0, 10}, {12, 1}}},
        {{{0, 0}, {0, 5}}, {{0, 5}}},
        {{{20, 0}}, {{20, 0}}},
        {{{kMax - 10, 10}, {kMax - 5, 5}}, {{kMax - 10, 10}}},
    };
    for (const Case &c : cases) {
        const auto merged = BLOrganizeAndMergeRanges(c.in);
        EXPECT_EQ(merged, c.out);
        // The intersection test is false for an empty range, so the second condition is needed to
        // catch one left inside its predecessor.
        for (std::size_t i = 1; i < merged.size(); ++i)
            EXPECT_FALSE(BLIntersectsRange(merged[i - 1], merged[i]) ||
                         BLLocationInRange(merged[i].location, merged[i - 1]));
    }
}

TEST(BLRange, HexText)
{
    bool odd = false;
    // Digits pair up across the spaces; the fifth has no partner, becomes 0x0C and sets the flag.
    EXPECT_EQ(BLHexTextToData("0a 1B c", &odd), (std::vector<std::uint8_t>{0x0A, 0x1B, 0x0C}));
    EXPECT_TRUE(odd);
    // The flag is still true from the call before, so this also checks that it is written when
    // nothing is odd.
    EXPECT_EQ(BLHexTextToData("zz", &odd), std::vector<std::uint8_t>{});
    EXPECT_FALSE(odd);
    // The literal is split because a hexadecimal escape takes in every digit that follows, so "ff"
    // would become part of \xA9. Characters that are not digits are skipped, and the flag may be
    // null.
    EXPECT_EQ(BLHexTextToData("\xC3\xA9"
                              "ff\n00",
                              nullptr),
              (std::vector<std::uint8_t>{0xFF, 0x00}));
    EXPECT_EQ(BLDataToHexText(std::vector<std::uint8_t>{0x00, 0xAB}), "00AB");
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(BLHexTextToData(BLDataToHexText(all)), all);
}

TEST(BLRange, UnimplementedOperationMessage)
{
    try {
        // Must throw: a normal return would run into the failure on the next line.
        BLException::raiseUnimplemented("length", "BLByteSlice");
        FAIL();
    } catch (const BLException &e) {
        EXPECT_EQ(e.kind(), BLException::Kind::Generic);
        EXPECT_STREQ(
            e.what(),
            "Message length sent to instance of class BLByteSlice, which does not implement that method");
    }
}

// Every contract stop of the range layer, in one table.
TEST(BLRangeDeathTest, ContractStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char *what;
        // Held as a function so that the call runs only inside the death check, in the child
        // process.
        std::function<void()> call;
        const char *message;
    };
    // The operands lie just past what is allowed: 0x10000 squared is 2^32, one more than 32 bits
    // hold, and 2^32 squared is 2^64. The last message stops before the line number, since a match
    // on part of the output is enough.
    const Case cases[] = {
        {"BLMaxRange at the top",
         [] {
             BLMaxRange({kMax, 1});
         },
         "Assertion failed"},
        {"BLSum overflow", [] { BLSum(kMax, 1); }, "Assertion failed"},
        {"BLSumInt overflow", [] { BLSumInt(0xFFFFFFFFu, 1); }, "Assertion failed"},
        {"BLProductULL overflow", [] { BLProductULL(1ull << 32, 1ull << 32); }, "Assertion failed"},
        {"BLProductInt overflow", [] { BLProductInt(0x10000, 0x10000); }, "Assertion failed"},
        {"BLSubtract below zero", [] { BLSubtract(1, 2); }, "Assertion failed"},
        {"BLRoundUpToNextMultiple by 0", [] { BLRoundUpToNextMultiple(1, 0); }, "Assertion failed"},
        {"BLUnionRange of apart ranges",
         [] {
             BLUnionRange({0, 1}, {5, 1});
         },
         "Assertion failed"},
        {"ll2l above 32 bits", [] { ll2l(0x100000000ull); }, "Assertion failed"},
        {"BLFPToUL negative", [] { BLFPToUL(-1.0); }, "Assertion failed"},
        {"BLFPToUL fraction", [] { BLFPToUL(1.5); }, "Assertion failed"},
        {"BLULToFP inexact", [] { BLULToFP((1ull << 53) + 1); }, "Assertion failed"},
        {"hex2char 16", [] { hex2char(16); }, "Assertion failed"},
        {"hex text of null", [] { BLDataToHexText(nullptr, 1); },
         "REQUIRE_NOT_NULL failed: NULL value for parameter data on line"},
    };
    for (const Case &c : cases)
        EXPECT_DEATH(c.call(), c.message) << c.what;
}

TEST(BLRangeDeathTest, AllocationFailureExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Half of the largest size is 2^63 - 1 where std::size_t has 64 bits, the number in the
    // message. Running out of memory is an exit with code 1, not an abort like the stops above.
    EXPECT_EXIT(BLAllocate(~std::size_t(0) / 2), testing::ExitedWithCode(1),
                "Out of memory allocating 9223372036854775807 bytes\n");
}

} // namespace
