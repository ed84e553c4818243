/*
 * Checks that byte slices of several kinds give back the bytes they were made from, however they
 * are appended to, cut up or split. Expected contents come from counting bytes, so a misplaced
 * offset shows up as a wrong value when a slice is copied out and compared. The shared-memory
 * tests look at how bytes divide between a buffer window and a short inline tail, and at older
 * slices staying unchanged while newer ones grow, also under a concurrent reader. The last test
 * runs calls that break preconditions in child processes, because those calls end the process.
 */
#include "BLFullMemoryByteSlice.h"
#include "BLRandomDataByteSlice.h"
#include "BLRepeatingDataByteSlice.h"
#include "BLSharedMemoryByteSlice.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// Sizes the vector from length() and copies the whole range, so a comparison with the result
// checks both length and contents.
std::vector<std::uint8_t> bytesOf(const BLByteSlice &slice)
{
    std::vector<std::uint8_t> out(slice.length());
    slice.copyBytesRange(out.data(), BLRange{0, out.size()});
    return out;
}

// Values wrap modulo 256 through the cast: iota(1, 300) holds the single byte 44. Callers use
// start to continue an earlier run, as in iota(3, 10), which follows iota(10).
std::vector<std::uint8_t> iota(std::size_t n, int start = 0)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(start + i);
    return v;
}

// Up to 15 bytes fit in the inline tail without a buffer. At 16 the last 15 stay inline and one
// byte moves to the window.
TEST(BLSharedMemoryByteSlice, InlineTailAndWindow)
{
    auto small = BLSharedMemoryByteSlice::createWithUnsharedData(iota(15));
    EXPECT_EQ(small->buffer(), nullptr);
    EXPECT_EQ(small->inlineTailLength(), 15u);
    auto sixteen = BLSharedMemoryByteSlice::createWithUnsharedData(iota(16));
    ASSERT_NE(sixteen->buffer(), nullptr);
    EXPECT_EQ(sixteen->windowLength(), 1u);
    EXPECT_EQ(sixteen->inlineTailLength(), 15u);
    EXPECT_EQ(bytesOf(*sixteen), iota(16));

    // 10 + 3 = 13 bytes still fit inline, so the joined slice needs no buffer and its pointer
    // stays equal to that of ten.
    auto ten = BLSharedMemoryByteSlice::createWithUnsharedData(iota(10));
    auto three = BLSharedMemoryByteSlice::createWithUnsharedData(iota(3, 10));
    auto joined = ten->byteSliceByAppendingSlice(*three);
    ASSERT_TRUE(joined);
    auto *shared = static_cast<BLSharedMemoryByteSlice *>(joined.get());
    EXPECT_EQ(shared->inlineTailLength(), 13u);
    EXPECT_EQ(shared->buffer(), ten->buffer());
    EXPECT_EQ(bytesOf(*joined), iota(13));
}

TEST(BLSharedMemoryByteSlice, TypingGrowsOneBufferAndNeverChangesOlderSlices)
{
    BLByteSliceRef current = BLSharedMemoryByteSlice::createWithUnsharedData(iota(1));
    std::vector<BLByteSliceRef> history;
    std::vector<std::uint8_t> expected = iota(1);
    for (int i = 1; i < 3000; ++i) {
        // Keeping a reference to each earlier slice lets the loop below check that later appends
        // left its bytes alone.
        history.push_back(current);
        auto typed = BLSharedMemoryByteSlice::createWithUnsharedData(iota(1, i));
        current = current->byteSliceByAppendingSlice(*typed);
        ASSERT_TRUE(current) << i;
        expected.push_back(static_cast<std::uint8_t>(i));
    }
    EXPECT_EQ(bytesOf(*current), expected);
    // history[i] was taken when i + 1 bytes had been appended, so it must equal the first i + 1
    // expected bytes. The stride of 97 samples the history to keep the check short.
    for (std::size_t i = 0; i < history.size(); i += 97)
        EXPECT_EQ(bytesOf(*history[i]),
                  std::vector<std::uint8_t>(expected.begin(), expected.begin() + i + 1));

    // An older slice whose window no longer ends at its buffer's end cannot grow in place.
    auto a = BLSharedMemoryByteSlice::createWithUnsharedData(iota(40));
    auto more = BLSharedMemoryByteSlice::createWithUnsharedData(iota(20, 40));
    auto grown = a->byteSliceByAppendingSlice(*more);
    ASSERT_TRUE(grown);
    // Covers only the first 20 of 40 bytes. Growing it would need the space that bytes 20 onward
    // already occupy, so the append returns null.
    auto older = a->subsliceWithRange(BLRange{0, 20});
    EXPECT_FALSE(older->byteSliceByAppendingSlice(*more));
    // The newest slice can still grow, in contrast to a, which it has left behind.
    auto b = grown->byteSliceByAppendingSlice(*more);
    ASSERT_TRUE(b);
    EXPECT_FALSE(a->byteSliceByAppendingSlice(*more)) << "a's window ends before the buffer's end now";

    // Appending up to 2^24 bytes or more is refused.
    auto huge = BLRepeatingDataByteSlice::createWithRepeatingDataLength((1u << 24) - 40);
    EXPECT_FALSE(a->byteSliceByAppendingSlice(*huge));
}

TEST(BLSharedMemoryByteSlice, ReadersOfOlderSlicesSeeStableBytesWhileTypingGoesOn)
{
    BLByteSliceRef current = BLSharedMemoryByteSlice::createWithUnsharedData(iota(64));
    // A second reference keeps the first slice alive after current moves on to its successors.
    const BLByteSliceRef watched = current;
    const std::vector<std::uint8_t> expected = iota(64);
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    // The thread uses its own output vector and reports through atomics, so the slice's bytes are
    // the only data under test that both threads touch.
    std::thread reader([&] {
        std::vector<std::uint8_t> out(64);
        while (!stop.load()) {
            watched->copyBytesRange(out.data(), BLRange{0, 64});
            if (out != expected)
                ++mismatches;
        }
    });
    for (int i = 0; i < 200000; ++i) {
        auto typed = BLSharedMemoryByteSlice::createWithUnsharedData(iota(1, i));
        BLByteSliceRef next = current->byteSliceByAppendingSlice(*typed);
        // A refused append returns null. The loop then starts again from a one-byte slice with the
        // same value, so appending goes on while the reader runs.
        current = next ? next : BLByteSliceRef(BLSharedMemoryByteSlice::createWithUnsharedData(iota(1, i)));
    }
    // The flag must be set before join, or the reader would never leave its loop. The count is
    // read only once the thread has ended.
    stop = true;
    reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(BLByteSlice, SubslicesAndSplitting)
{
    auto file = BLSharedMemoryByteSlice::createWithUnsharedData(iota(100));
    // A shared slice asked for its full range returns itself, while a full-memory slice returns a
    // distinct object with equal bytes.
    EXPECT_EQ(file->subsliceWithRange(BLRange{0, 100}).get(), file.get());
    auto full = BLFullMemoryByteSlice::createWithData(iota(100));
    auto fullCopy = full->subsliceWithRange(BLRange{0, 100});
    EXPECT_NE(fullCopy.get(), full.get());
    EXPECT_EQ(bytesOf(*fullCopy), iota(100));
    EXPECT_EQ(bytesOf(*full->subsliceWithRange(BLRange{90, 10})), iota(10, 90));
    // Both ranges start before the last 15 bytes and end among them, so they exercise the area
    // where a shared slice can keep its inline tail.
    EXPECT_EQ(bytesOf(*file->subsliceWithRange(BLRange{80, 20})), iota(20, 80));
    EXPECT_EQ(bytesOf(*file->subsliceWithRange(BLRange{3, 90})), iota(90, 3));

    // fullCopy is still alive here, so a count of 1 shows that it holds no reference to full.
    EXPECT_EQ(full->retainCount(), 1u);
    full->retain();
    EXPECT_EQ(full->retainCount(), 2u);
    // Balances the manual retain above; without it the slice would never be freed.
    full->release();

    BLByteSliceRef first, second;
    // Produces what is left before and after the removed range. Removing everything leaves both
    // outputs null.
    full->constructNewByteSlicesAboutRange(BLRange{0, 100}, &first, &second);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    // A range starting past the end removes nothing: the first output holds all 100 bytes and the
    // second is null.
    full->constructNewByteSlicesAboutRange(BLRange{200, 5}, &first, &second);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->length(), 100u);
    EXPECT_FALSE(second);
    // Removing bytes 10 to 14 leaves 0 to 9 and 15 to 99, that is 10 and 85 bytes.
    full->constructNewByteSlicesAboutRange(BLRange{10, 5}, &first, &second);
    EXPECT_EQ(bytesOf(*first), iota(10));
    EXPECT_EQ(bytesOf(*second), iota(85, 15));
}

TEST(BLByteSlice, GeneratedDataSubslicesKeepTheirBytes)
{
    auto random = BLRandomDataByteSlice::createWithRandomDataLength(1 << 20, 0x5A);
    auto repeating = BLRepeatingDataByteSlice::createWithRepeatingDataLength(10ull << 20);
    for (const BLByteSliceRef &slice : {BLByteSliceRef(random), BLByteSliceRef(repeating)}) {
        // Starts 5000 bytes before the end and stops 1000 short of it, so a subslice that
        // restarted its data at offset zero could be noticed.
        const BLRange r{slice->length() - 5000, 4000};
        std::vector<std::uint8_t> direct(r.length);
        slice->copyBytesRange(direct.data(), r);
        EXPECT_EQ(bytesOf(*slice->subsliceWithRange(r)), direct) << slice->className();
    }
    std::vector<std::uint8_t> wrap(16);
    // The read begins 8 bytes before the pattern ends, so its second half must come from the
    // pattern's start.
    repeating->copyBytesRange(wrap.data(), BLRange{BLRepeatingDataByteSlice::kPatternLength - 8, 16});
    const std::uint8_t *pattern = BLRepeatingDataByteSlice::pattern();
    EXPECT_EQ(0, std::memcmp(wrap.data(), pattern + BLRepeatingDataByteSlice::kPatternLength - 8, 8));
    EXPECT_EQ(0, std::memcmp(wrap.data() + 8, pattern, 8));
}

TEST(BLByteSliceDeathTest, ContractStops)
{
    // The threadsafe style runs the test binary again for each death check instead of continuing
    // from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto shared = BLSharedMemoryByteSlice::createWithUnsharedData(iota(40));
    auto full = BLFullMemoryByteSlice::createWithData(iota(40));
    std::uint8_t buffer[64];
    struct Case
    {
        const char *what;
        std::function<void()> call;
        const char *message;
    };
    // The bounds cases miss by one byte: 30 + 11 and 1 + 40 both reach 41 in a 40-byte slice, a
    // 16-byte tail exceeds the limit of 15, and a window at 2 of length 2 ends at 4 in a 3-byte
    // buffer.
    const Case cases[] = {
        {"empty subslice",
         [&] {
             shared->subsliceWithRange(BLRange{3, 0});
         },
         "Assertion failed"},
        {"subslice past the end",
         [&] {
             full->subsliceWithRange(BLRange{30, 11});
         },
         "Assertion failed"},
        {"copy past the end",
         [&] {
             shared->copyBytesRange(buffer, BLRange{1, 40});
         },
         "Assertion failed"},
        {"copy to null",
         [&] {
             full->copyBytesRange(nullptr, BLRange{0, 1});
         },
         "NULL value for parameter dst"},
        {"tail over 15",
         [&] {
             std::uint8_t t[16] = {};
             BLSharedMemoryByteSlice::createWithSharedData(nullptr, 0, 0, t, 16);
         },
         "Assertion failed"},
        {"window without buffer",
         [&] { BLSharedMemoryByteSlice::createWithSharedData(nullptr, 0, 4, nullptr, 0); },
         "REQUIRE_NOT_NULL failed: NULL value for parameter dat"},
        {"unshared data null", [&] { BLSharedMemoryByteSlice::createWithUnsharedData(nullptr, 3); },
         "NULL value for parameter unsharedData"},
        {"window past the buffer",
         [&] { BLSharedMemoryByteSlice::createWithData(BLSharedBuffer::createWithBytes("abc", 3), 2, 2); },
         "Assertion failed"},
    };
    // Each call runs in a child process, whose error output must match the message as a regular
    // expression.
    for (const Case &c : cases)
        EXPECT_DEATH(c.call(), c.message) << c.what;
}

} // namespace
