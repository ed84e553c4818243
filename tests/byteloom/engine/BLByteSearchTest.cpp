#include "BLByteSearch.h"
#include "BLException.h"
#include "BLFileByteSlice.h"
#include "BLMappedRead.h"
#include "BLSharedMemoryByteSlice.h"
#include "EngineTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// The oracle: memmem for the first match; for the last one, memmem on the reversed bytes.
std::uint64_t oracleFind(const std::vector<std::uint8_t> &hay, const std::vector<std::uint8_t> &needle,
                         BLRange r, bool forwards)
{
    if (needle.size() > r.length)
        return BLNotFound;
    if (forwards) {
        const std::uint8_t *base = hay.data() + r.location;
        const void *hit = memmem(base, r.length, needle.data(), needle.size());
        return hit ? r.location + std::uint64_t(static_cast<const std::uint8_t *>(hit) - base) : BLNotFound;
    }
    const std::vector<std::uint8_t> reversedHay(hay.rbegin() + static_cast<long>(hay.size() - BLMaxRange(r)),
                                                hay.rbegin() + static_cast<long>(hay.size() - r.location));
    const std::vector<std::uint8_t> reversedNeedle(needle.rbegin(), needle.rend());
    const void *hit =
        memmem(reversedHay.data(), reversedHay.size(), reversedNeedle.data(), reversedNeedle.size());
    if (!hit)
        return BLNotFound;
    const std::uint64_t k = std::uint64_t(static_cast<const std::uint8_t *>(hit) - reversedHay.data());
    return BLMaxRange(r) - k - needle.size();
}

// The last start in r whose bytes are needle's, stepping back from the range's end from one
// place holding the needle's first byte to the one before.
std::uint64_t reverseScanFind(const std::vector<std::uint8_t> &hay, const std::vector<std::uint8_t> &needle,
                              BLRange r)
{
    if (needle.size() > r.length)
        return BLNotFound;
    std::uint64_t end = BLMaxRange(r) - needle.size() + 1; // one past the last start left
    while (end > r.location) {
        const void *hit = memrchr(hay.data() + r.location, needle[0], end - r.location);
        if (!hit)
            return BLNotFound;
        end = std::uint64_t(static_cast<const std::uint8_t *>(hit) - hay.data());
        if (std::memcmp(hay.data() + end, needle.data(), needle.size()) == 0)
            return end;
    }
    return BLNotFound;
}

std::vector<std::uint8_t> thueMorse(std::size_t n, std::size_t offset = 0)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(__builtin_popcountll(i + offset) & 1);
    return v;
}

// An array over a real file, cut into several slices without changing its bytes.
std::shared_ptr<BLBTreeByteArray> layeredArray(const TempDir &dir, const std::vector<std::uint8_t> &bytes)
{
    writeFile(dir.file("hay"), bytes);
    auto array = arrayOverFile(BLFileReference::createWithPath(dir.file("hay")));
    if (bytes.size() > 1000) {
        const std::uint64_t at = bytes.size() / 3;
        const std::vector<std::uint8_t> piece(bytes.begin() + static_cast<long>(at),
                                              bytes.begin() + static_cast<long>(at + 700));
        array->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData(piece),
                                      BLRange{at, 700});
    }
    return array;
}

// Needle lengths around every threshold of the algorithms, matches at the start, across
// window edges and at the end, both directions, on zeros and Thue-Morse data.
TEST(BLByteSearch, DifferentialAgainstMemmem)
{
    const std::uint64_t lengths[] = {1, 2, 4095, 4096, 32767, 32768, 32769, 40000, 1048576, 1048577};
    std::mt19937_64 rng(11);
    for (const std::uint64_t n : lengths) {
        for (const bool zeros : {true, false}) {
            TempDir dir;
            const std::uint64_t newBytes = std::max<std::uint64_t>(524288, n); // bytes each window adds
            const std::uint64_t size = 2 * n + 3 * newBytes + 12345;
            std::vector<std::uint8_t> hay = zeros ? std::vector<std::uint8_t>(size, 0) : thueMorse(size);
            std::vector<std::uint8_t> needle = randomBytes(n, rng);
            needle[0] = 0xEE;                            // never part of the background
            const std::uint64_t edge = n - 1 + newBytes; // where the first window ends
            const std::uint64_t plants[] = {0, edge - n / 2 - 1, edge + newBytes - n / 2, size - n};
            for (const std::uint64_t at : plants)
                std::copy(needle.begin(), needle.end(), hay.begin() + static_cast<long>(at));
            auto array = layeredArray(dir, hay);
            auto needleArray = arrayWithBytes(needle);
            const std::vector<BLRange> ranges = {{0, size},
                                                 {1, size - 1},
                                                 {0, size - 1},
                                                 {plants[1], plants[2] + n - plants[1]},
                                                 {plants[1] + 1, plants[2] + n - plants[1] - 2},
                                                 {size - n, n}};
            for (const BLRange &r : ranges) {
                for (const bool forwards : {true, false}) {
                    const std::uint64_t expected = oracleFind(hay, needle, r, forwards);
                    const std::uint64_t got =
                        array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                            *needleArray, r, forwards, nullptr);
                    EXPECT_EQ(got, expected)
                        << "n " << n << (zeros ? " zeros" : " thue-morse") << " range "
                        << BLRangeDescription(r) << (forwards ? " forwards" : " backwards");
                }
            }
            // A needle of the background itself matches almost everywhere.
            if (n <= 40000) {
                const std::vector<std::uint8_t> background(hay.begin() + static_cast<long>(n + 10),
                                                           hay.begin() + static_cast<long>(2 * n + 10));
                auto bgArray = arrayWithBytes(background);
                for (const bool forwards : {true, false}) {
                    const BLRange r{3, size - 3};
                    EXPECT_EQ(array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                                  *bgArray, r, forwards, nullptr),
                              oracleFind(hay, background, r, forwards))
                        << "background needle n " << n << (forwards ? " forwards" : " backwards");
                }
            }
        }
    }
}

// Long needles on a small alphabet (the needle's last byte is frequent, so many candidates),
// planted on both sides of the points where the scan of one window splits its starts, in both
// directions' views; a walk from match to match must meet every match memmem meets.
TEST(BLByteSearch, WalkThroughMatchesAroundScanSplits)
{
    std::mt19937_64 rng(7);
    const std::uint64_t size = 600000;
    const std::uint64_t windowStarts = 524288; // starts scanned in the first window
    for (const std::uint64_t n : {33u, 64u, 300u}) {
        for (const std::int64_t shift :
             {-std::int64_t(n / 2), std::int64_t(-1), std::int64_t(0), std::int64_t(1)}) {
            TempDir dir;
            std::vector<std::uint8_t> hay = randomBytes(size, rng);
            for (auto &b : hay)
                b &= 7;
            std::vector<std::uint8_t> needle = randomBytes(n, rng);
            for (auto &b : needle)
                b &= 7;
            needle[n / 2] = 0xEE;
            for (std::uint64_t split = 1; split < 4; ++split) {
                const std::uint64_t viewStart = windowStarts * split / 4 + static_cast<std::uint64_t>(shift);
                std::copy(needle.begin(), needle.end(), hay.begin() + static_cast<long>(viewStart));
                std::copy(needle.begin(), needle.end(),
                          hay.begin() + static_cast<long>(size - viewStart - n));
            }
            auto array = layeredArray(dir, hay);
            auto needleArray = arrayWithBytes(needle);
            for (const bool forwards : {true, false}) {
                BLRange r{0, size};
                int matches = 0;
                for (;;) {
                    const std::uint64_t expected = oracleFind(hay, needle, r, forwards);
                    ASSERT_EQ(array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                                  *needleArray, r, forwards, nullptr),
                              expected)
                        << "n " << n << " shift " << shift << " range " << BLRangeDescription(r)
                        << (forwards ? " forwards" : " backwards");
                    if (expected == BLNotFound)
                        break;
                    ++matches;
                    r = forwards ? BLRange{expected + 1, size - expected - 1} : BLRange{0, expected + n - 1};
                }
                EXPECT_EQ(matches, 6) << "n " << n << " shift " << shift;
            }
        }
    }
}

TEST(BLByteSearch, AlgorithmsAgreeWithEachOther)
{
    std::mt19937_64 rng(3);
    TempDir dir;
    std::vector<std::uint8_t> hay = randomBytes(300000, rng);
    for (auto &b : hay)
        b &= 3; // a small alphabet: many partial matches
    auto array = layeredArray(dir, hay);
    for (int trial = 0; trial < 40; ++trial) {
        const std::uint64_t n = 2 + rng() % 12;
        const std::uint64_t from = rng() % (hay.size() - n);
        const std::vector<std::uint8_t> needle(hay.begin() + static_cast<long>(from),
                                               hay.begin() + static_cast<long>(from + n));
        auto needleArray = arrayWithBytes(needle);
        const BLRange r{rng() % 1000, hay.size() - 2000};
        BLProgressSinkHolder holder(nullptr);
        for (const bool forwards : {true, false}) {
            const std::uint64_t expected = oracleFind(hay, needle, r, forwards);
            EXPECT_EQ(array->byteSearchBoyerMoore(*needleArray, r, forwards, holder.sink()), expected);
            EXPECT_EQ(array->byteSearchRollingHash(*needleArray, r, forwards, holder.sink()), expected);
            EXPECT_EQ(array->byteSearchNaive(*needleArray,
                                             BLRange{r.location, std::min<std::uint64_t>(r.length, 5000)},
                                             forwards),
                      oracleFind(hay, needle, BLRange{r.location, std::min<std::uint64_t>(r.length, 5000)},
                                 forwards));
        }
    }
}

TEST(BLByteSearch, DispatchEdgesProgressAndCancellation)
{
    auto array = arrayWithBytes({1, 2, 3, 1, 2, 3, 9, 9, 9, 9, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7});
    auto empty = arrayWithBytes({});
    auto one23 = arrayWithBytes({1, 2, 3});
    struct Case
    {
        const char *what;
        const BLByteArray *needle;
        BLRange range;
        bool forwards;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"empty needle", empty.get(), {5, 3}, true, 5},
        {"empty needle beyond the array", empty.get(), {500, 0}, false, 500},
        {"needle longer than the range", one23.get(), {0, 2}, true, BLNotFound},
        {"backwards in {10, 9} stays inside", one23.get(), {10, 9}, false, 16},
        {"forwards from 1", one23.get(), {1, 22}, true, 3},
        {"range exactly the needle", one23.get(), {13, 3}, false, 13},
        {"match ending at the range's end", one23.get(), {14, 5}, true, 16},
    };
    for (const Case &c : cases)
        EXPECT_EQ(array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                      *c.needle, c.range, c.forwards, nullptr),
                  c.expected)
            << c.what;

    // A single byte in the last positions of a range whose length is not a multiple of 4.
    std::vector<std::uint8_t> bytes(4099, 0);
    bytes[4098] = 7;
    auto tail = arrayWithBytes(bytes);
    auto seven = arrayWithBytes({7});
    EXPECT_EQ(tail->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(*seven, {1, 4098}, true,
                                                                                     nullptr),
              4098u);
    EXPECT_EQ(tail->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(*seven, {1, 4097}, true,
                                                                                     nullptr),
              BLNotFound);

    auto tracker = BLProgressTracker::create();
    tracker->requestCancel();
    EXPECT_EQ(array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(*one23, {0, 23}, true,
                                                                                      tracker.get()),
              BLNotFound);
    EXPECT_EQ(tracker->currentProgress.load(), 0u);

    auto counted = BLProgressTracker::create();
    EXPECT_EQ(tail->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                  *arrayWithBytes({5, 5}), {0, 4099}, true, counted.get()),
              BLNotFound);
    EXPECT_EQ(counted->currentProgress.load(), 4099u);
}

} // namespace

// Long file pieces are searched for one byte by several threads, a window each: an
// array of file pieces in another order than the file's (with a memory slice and a short
// file piece between them), matches at window and piece edges, the first and the last found
// as memchr and memrchr find them, and the progress counts every byte searched.
TEST(BLByteSearch, ThreadedSingleByteSearchOverSeveralSlices)
{
    TempDir dir;
    const std::uint64_t mib = 1 << 20;
    const std::uint64_t size = 56 * mib;
    std::mt19937_64 rng(77);
    std::vector<std::uint8_t> file(size);
    for (auto &b : file)
        b = static_cast<std::uint8_t>(rng() & 0x3F); // bytes 0x40 and up occur only where planted
    // Planted bytes: at the file's ends, around window edges and around the pieces' edges.
    const std::uint64_t planted[] = {0, 4 * mib - 1, 4 * mib, 20 * mib - 1, 20 * mib + 1, 33 * mib, size - 1};
    const std::uint8_t marks[] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46};
    for (std::size_t i = 0; i < std::size(planted); ++i)
        file[planted[i]] = marks[i];
    file[7 * mib + 3] = 0x41; // a second 0x41 in another window
    writeFile(dir.file("hay"), file);
    auto reference = BLFileReference::createWithPath(dir.file("hay"));
    // [20 MiB, 56 MiB) + 3 memory bytes + [0, 20 MiB) of the file, the first cut once more
    // 100 bytes short of its end.
    auto array = BLBTreeByteArray::create();
    array->insertByteSliceInRange(BLFileByteSlice::createWithFile(reference, 20 * mib, size - 20 * mib - 100),
                                  BLRange{0, 0});
    array->insertByteSliceInRange(BLFileByteSlice::createWithFile(reference, size - 100, 100),
                                  BLRange{array->length(), 0});
    const std::vector<std::uint8_t> middle{0x47, 0x00, 0x47};
    array->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData(middle),
                                  BLRange{array->length(), 0});
    array->insertByteSliceInRange(BLFileByteSlice::createWithFile(reference, 0, 20 * mib),
                                  BLRange{array->length(), 0});
    const std::vector<std::uint8_t> hay = contents(*array);
    ASSERT_EQ(hay.size(), size + 3);

    const std::uint64_t n = hay.size();
    const BLRange ranges[] = {
        {0, n}, {1, n - 1}, {3 * mib + 5, 30 * mib}, {n - 25 * mib, 25 * mib}, {0, 17 * mib}};
    for (const BLRange &r : ranges) {
        for (int byte = 0x3F; byte <= 0x48; ++byte) {
            const std::vector<std::uint8_t> needle{static_cast<std::uint8_t>(byte)};
            auto needleArray = arrayWithBytes(needle);
            for (const bool forwards : {true, false}) {
                auto tracker = BLProgressTracker::create();
                const std::uint64_t found =
                    array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                        *needleArray, r, forwards, tracker.get());
                const std::uint8_t *base = hay.data() + r.location;
                const void *hit =
                    forwards ? std::memchr(base, byte, r.length) : memrchr(base, byte, r.length);
                const std::uint64_t expected =
                    hit ? r.location + std::uint64_t(static_cast<const std::uint8_t *>(hit) - base)
                        : BLNotFound;
                EXPECT_EQ(found, expected) << "byte " << byte << " range " << BLRangeDescription(r)
                                           << (forwards ? " forwards" : " backwards");
                if (expected == BLNotFound) {
                    EXPECT_EQ(tracker->currentProgress.load(), r.length) << "byte " << byte;
                }
            }
        }
    }
}

// A file that became shorter than the document's slices: the threads' reads stop where the
// file ends and the search fails as a plain read does.
TEST(BLByteSearch, ThreadedSearchOfAShrunkFileFailsLikeReads)
{
    TempDir dir;
    const std::uint64_t mib = 1 << 20;
    const std::string path = dir.file("hay");
    writeFile(path, std::vector<std::uint8_t>(40 * mib, 0));
    auto reference = BLFileReference::createWithPath(path);
    auto array = arrayOverFile(reference);
    auto needle = arrayWithBytes({1});
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(20 * mib)), 0);
    for (const bool forwards : {true, false}) {
        EXPECT_THROW(array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                         *needle, BLRange{0, 40 * mib}, forwards, nullptr),
                     BLException)
            << (forwards ? "forwards" : "backwards");
    }
    // Still within what the file has: searched as before.
    EXPECT_EQ(array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                  *needle, BLRange{0, 20 * mib}, true, nullptr),
              BLNotFound);
}

namespace {

// Log lines of a few words and numbers: a small alphabet, many partial matches.
std::vector<std::uint8_t> logText(std::size_t n, std::mt19937_64 &rng)
{
    static const char *const words[] = {"GET", "POST", "/api/items", "status", "200",  "404",  "took",
                                        "ms",  "user", "session",    "closed", "INFO", "WARN", "from"};
    std::vector<std::uint8_t> out;
    out.reserve(n);
    while (out.size() < n) {
        std::string line = "2026-12-16 10:" + std::to_string(rng() % 60) + ":" + std::to_string(rng() % 60);
        for (std::uint64_t w = 3 + rng() % 8; w > 0; --w)
            line += " " + std::string(words[rng() % std::size(words)]);
        line += " " + std::to_string(rng() % 100000) + "\n";
        out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(n);
    return out;
}

} // namespace

// Searches that read file pieces in place: an array of file pieces in another order than the
// file's, with a memory slice between them, on random bytes and on log text; needles drawn
// from the haystack across the pieces' edges, the in-place scan's 16 MiB steps (counted from
// the piece's start forwards and from its end backwards) and the copied windows' edges, at
// the ends, and walks from match to match in both directions; every answer as memmem's
// forwards and as a plain scan from the end's backwards.
TEST(BLByteSearch, InPlaceSearchAgreesWithMemmemAcrossPieceAndChunkEdges)
{
    const std::uint64_t mib = 1 << 20;
    const std::uint64_t step = 16 * mib; // of the in-place scan
    const std::uint64_t fileSize = 22 * mib;
    for (const bool log : {false, true}) {
        std::mt19937_64 rng(log ? 5 : 6);
        TempDir dir;
        const std::vector<std::uint8_t> file = log ? logText(fileSize, rng) : randomBytes(fileSize, rng);
        writeFile(dir.file("hay"), file);
        auto reference = BLFileReference::createWithPath(dir.file("hay"));
        // [3 MiB + 7, 22 MiB) + 3 memory bytes + [0, 3 MiB + 7) of the file.
        const std::uint64_t cut = 3 * mib + 7;
        auto array = BLBTreeByteArray::create();
        array->insertByteSliceInRange(BLFileByteSlice::createWithFile(reference, cut, fileSize - cut),
                                      BLRange{0, 0});
        array->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData({0x11, 0x22, 0x33}),
                                      BLRange{array->length(), 0});
        array->insertByteSliceInRange(BLFileByteSlice::createWithFile(reference, 0, cut),
                                      BLRange{array->length(), 0});
        const std::vector<std::uint8_t> hay = contents(*array);
        const std::uint64_t size = hay.size();
        const std::uint64_t firstEdge = fileSize - cut; // the memory slice starts here
        const std::uint64_t secondEdge = firstEdge + 3;
        // Where needles are drawn: around the pieces' edges, a step of the in-place scan into
        // the first piece from either end, half a MiB from either end (a copied window's edge),
        // and at the ends.
        const std::vector<std::uint64_t> around = {
            0, firstEdge, secondEdge, step, step + 1, firstEdge - step, mib / 2, size - mib / 2, size};
        for (const std::uint64_t n : {1u, 2u, 33u, 64u, 300u, 4096u}) {
            for (const std::uint64_t edge : around) {
                for (const std::int64_t shift :
                     {-std::int64_t(n), -std::int64_t(n / 2) - 1, std::int64_t(0)}) {
                    const std::int64_t at = std::int64_t(edge) + shift;
                    if (at < 0 || std::uint64_t(at) + n > size)
                        continue;
                    const std::vector<std::uint8_t> needle(hay.begin() + at,
                                                           hay.begin() + at + std::int64_t(n));
                    auto needleArray = arrayWithBytes(needle);
                    const BLRange ranges[] = {{0, size},
                                              {std::uint64_t(at), size - std::uint64_t(at)},
                                              {0, std::uint64_t(at) + n},
                                              {std::uint64_t(at) + 1, size - std::uint64_t(at) - 1}};
                    for (const BLRange &r : ranges) {
                        for (const bool forwards : {true, false}) {
                            EXPECT_EQ(array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                                          *needleArray, r, forwards, nullptr),
                                      forwards ? oracleFind(hay, needle, r, true)
                                               : reverseScanFind(hay, needle, r))
                                << (log ? "log" : "random") << " n " << n << " drawn at " << at << " range "
                                << BLRangeDescription(r) << (forwards ? " forwards" : " backwards");
                        }
                    }
                }
            }
        }
        // A frequent needle: every match in turn, across a step of the in-place scan (forwards
        // from the first piece's start, backwards from its end), as the oracles meet them.
        for (const bool forwards : {true, false}) {
            const std::uint64_t stepEdge = forwards ? step : firstEdge - step;
            const std::vector<std::uint8_t> common =
                log ? std::vector<std::uint8_t>{' ', '2', '0', '0', ' '}
                    : std::vector<std::uint8_t>{hay[stepEdge - 1], hay[stepEdge]};
            auto commonArray = arrayWithBytes(common);
            BLRange r{stepEdge - 64 * 1024, 128 * 1024};
            int matches = 0;
            for (; matches < 4000; ++matches) {
                const std::uint64_t expected =
                    forwards ? oracleFind(hay, common, r, true) : reverseScanFind(hay, common, r);
                ASSERT_EQ(array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                              *commonArray, r, forwards, nullptr),
                          expected)
                    << "walk at " << BLRangeDescription(r) << (forwards ? " forwards" : " backwards");
                if (expected == BLNotFound)
                    break;
                r = forwards ? BLRange{expected + 1, BLMaxRange(r) - expected - 1}
                             : BLRange{r.location, expected + common.size() - 1 - r.location};
            }
            // The walk went past the step's edge.
            EXPECT_TRUE(forwards ? r.location > stepEdge : BLMaxRange(r) < stepEdge)
                << matches << " matches" << (forwards ? " forwards" : " backwards");
        }
    }
}

// A file cut short after a search mapped it: later searches fail as reads of the lost bytes
// do (mapped bytes past the end would read as zeros, or end the process with a bus error).
TEST(BLByteSearch, InPlaceSearchOfAFileCutShortAfterMappingFailsLikeReads)
{
    TempDir dir;
    const std::uint64_t mib = 1 << 20;
    const std::string path = dir.file("hay");
    writeFile(path, std::vector<std::uint8_t>(8 * mib, 0x61));
    auto array = arrayOverFile(BLFileReference::createWithPath(path));
    auto one = arrayWithBytes({0});
    auto zeros = arrayWithBytes(std::vector<std::uint8_t>(64, 0));
    EXPECT_EQ(array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                  *one, BLRange{0, 8 * mib}, true, nullptr),
              BLNotFound);
    EXPECT_EQ(array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                  *zeros, BLRange{0, 8 * mib}, true, nullptr),
              BLNotFound);
    // Not on a page's edge: the rest of the last page reads as zeros through the mapping.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(3 * mib + 100)), 0);
    for (const BLByteArray *needle : std::vector<const BLByteArray *>{one.get(), zeros.get()}) {
        for (const bool forwards : {true, false}) {
            EXPECT_THROW(array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                             *needle, BLRange{0, 8 * mib}, forwards, nullptr),
                         BLException)
                << needle->length() << (forwards ? " forwards" : " backwards");
        }
    }
    // Within what the file still has: searched as before.
    EXPECT_EQ(array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                  *zeros, BLRange{0, 3 * mib}, true, nullptr),
              BLNotFound);
}

// A read of mapped bytes the file no longer holds ends in a failed read, not in the end of
// the process; the guard stays in place for later reads, and reads of bytes still held pass.
TEST(BLByteSearch, MappedReadsOfLostPagesFail)
{
    TempDir dir;
    const std::string path = dir.file("f");
    writeFile(path, std::vector<std::uint8_t>(1 << 20, 0x61));
    auto reference = BLFileReference::createWithPath(path);
    std::uint64_t mapped = 0;
    const std::uint8_t *bytes = reference->mappedBytes(&mapped);
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(mapped, 1u << 20);
    ASSERT_EQ(truncate(path.c_str(), 4096), 0);
    volatile std::uint8_t seen = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(BLReadMappedBytes([&] { seen = bytes[(1 << 20) - 1]; })) << "attempt " << attempt;
        EXPECT_TRUE(BLReadMappedBytes([&] { seen = bytes[100]; }));
        EXPECT_EQ(seen, 0x61);
    }
}
