// The search operations of BLByteArray.

#include "BLByteSearch.h"

#include "BLException.h"
#include "BLFileByteSlice.h"
#include "BLMappedRead.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace byteloom {

namespace {

constexpr std::uint64_t kChunk = 32768;
// New bytes copied per Boyer-Moore window where bytes are copied (each window also holds
// n - 1 bytes of the last) and per copied single-byte chunk. Reads from the page cache run
// about a quarter faster at 512 KiB than at 128 KiB; larger reads gain nothing more.
constexpr std::uint64_t kWindow = 512 * 1024;
// File pieces of at least kInPlaceMinimum bytes are searched in place, through the file
// reference's read-only mapping, kInPlaceChunk bytes at a time between checks of the file's
// length, of the cache, of cancellation and of progress. The mapping stays with the file, so
// a search after the first touches pages whose table entries are already filled: it runs at
// memchr's own speed, where copying out of the cache ran at about 0.6 of it. A search asked
// to release what it scanned lets go of each step's pages after it, so that the process never
// holds more than a step of the file however long the range. The two system calls of each
// step cost about 5 % of a scan at 4 MiB a step and about 1 % at 16 MiB, which still notices
// a cancellation within a millisecond or two of bytes in the cache.
//
// The first touch of each page costs more than its copy on some virtual machines, even
// where the file's table entries were filled beforehand (MADV_POPULATE_READ, MAP_POPULATE):
// the cost lies in the host's own tables, so the first search of a file pays it once.
// Filling the entries of each step before scanning it gained nothing there and cost a
// quarter of the speed of every later search.
constexpr std::uint64_t kInPlaceMinimum = 64 * 1024;
constexpr std::uint64_t kInPlaceChunk = 16 << 20;
constexpr std::uint64_t kSingleChunk = 512 * 1024;
constexpr std::uint64_t kBoyerMooreLimit = 1048576;
constexpr std::int64_t kMemchrNeedleLimit = 32;
// Lanes of the Boyer-Moore scan, and the fewest starts per lane, in needle lengths.
constexpr int kLanes = 4;
constexpr std::int64_t kLaneMinimumStarts = 16;
// Entries of the Boyer-Moore table of shifts for the needle's last two bytes: a 4096-entry
// hash for short needles (it stays in the first-level cache), every pair its own entry from
// kExactPairsFrom bytes on, where a hash would let the needle's many pairs share entries and
// cut the shifts short.
constexpr unsigned kPairTableSize = 4096;
constexpr std::uint64_t kExactPairsFrom = 256;

// The single-byte search reads the parts of file pieces of at least kThreadedMinimum bytes
// that are not in the system's cache in windows of kSingleChunk bytes that up to
// kSearchThreads threads read and scan, taking them in the search's order, so that several
// reads wait for the device at once.
constexpr std::uint64_t kThreadedMinimum = 16 << 20;
constexpr unsigned kSearchThreads = 4;

// What a threaded search of a file piece found: the match (relative to the piece's start), or
// how many bytes it searched in the search's order before it stopped: the whole piece, or
// less where a window could not be read (the file shrank, a read failed) or the search was
// cancelled. The caller reads the rest, and reports what failed.
struct PieceScan
{
    std::uint64_t hit = BLNotFound;
    std::uint64_t searched = 0;
};

PieceScan findByteInFilePiece(const BLFileReference &file, std::uint64_t offset, std::uint64_t length,
                              std::uint8_t byte, bool forwards, const BLProgressSink &sink)
{
    const std::uint64_t windows = (length + kSingleChunk - 1) / kSingleChunk;
    // Window i is the i-th in the search's order. Windows past a match or a window that could
    // not be read are not started; those before it all finish.
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> stopAt{windows};
    std::mutex lock;
    std::uint64_t hitWindow = windows;
    std::uint64_t hitOffset = 0;
    std::uint64_t unreadWindow = windows;
    auto work = [&] {
        std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kSingleChunk]);
        for (;;) {
            const std::uint64_t i = next.fetch_add(1);
            if (i >= stopAt.load() || sink.cancelled())
                return;
            const std::uint64_t end =
                forwards ? BLMin(length, (i + 1) * kSingleChunk) : length - i * kSingleChunk;
            const std::uint64_t start =
                forwards ? i * kSingleChunk : (end > kSingleChunk ? end - kSingleChunk : 0);
            const std::size_t count = static_cast<std::size_t>(end - start);
            bool read = buffer != nullptr;
            if (read) {
                try {
                    file.readBytes(buffer.get(), count, offset + start);
                } catch (const BLException &) {
                    read = false;
                }
            }
            const void *found = !read      ? nullptr
                                : forwards ? std::memchr(buffer.get(), byte, count)
                                           : memrchr(buffer.get(), byte, count);
            if (read && !found) {
                sink.add(count);
                continue;
            }
            const std::lock_guard<std::mutex> guard(lock);
            if (!read)
                unreadWindow = std::min(unreadWindow, i);
            else if (i < hitWindow) {
                hitWindow = i;
                hitOffset = start + static_cast<std::uint64_t>(static_cast<const std::uint8_t *>(found) -
                                                               buffer.get());
            }
            if (i < stopAt.load())
                stopAt.store(i);
        }
    };
    const unsigned threads = static_cast<unsigned>(BLMin(
        std::uint64_t(BLMin(kSearchThreads, std::max(1u, std::thread::hardware_concurrency()))), windows));
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break; // fewer threads then
        }
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
    PieceScan result;
    if (hitWindow < unreadWindow)
        result.hit = hitOffset;
    else if (unreadWindow < windows)
        result.searched = unreadWindow * kSingleChunk; // whole windows in the search's order
    else if (!sink.cancelled())
        result.searched = length;
    return result;
}

// The bytes [offset, offset + length) of the file in place, or null where they cannot be
// mapped (then they are copied).
const std::uint8_t *mappedPiece(const BLFileReference &file, std::uint64_t offset, std::uint64_t length)
{
    if (!file.readsThroughTheSystem())
        return nullptr;
    std::uint64_t mapped = 0;
    const std::uint8_t *bytes = file.mappedBytes(&mapped);
    return bytes && offset <= mapped && length <= mapped - offset ? bytes + offset : nullptr;
}

// Reads the file's bytes up to end in place, through read(): raises as a read of them would
// where the file no longer holds them (mapped bytes past its end are zeros or a bus error).
template <class F> void readInPlace(const BLFileReference &file, std::uint64_t end, F &&read)
{
    const std::uint64_t length = file.currentLength();
    if (length < end)
        throw BLException(BLException::Kind::Generic,
                          BLFormat("Read result: 0 expected: %" PRIu64 " error: end of file", end - length));
    if (!BLReadMappedBytes(read))
        throw BLException(BLException::Kind::Generic, "Read result: -1 error: the file could not be read");
}

// A single byte in a file piece, in place, kInPlaceChunk bytes at a time in the search's
// order. With stopWhereNotCached the scan stops before a chunk whose start is not in the
// system's cache (searched tells how far it came), for threads to read the rest. With
// release each chunk's pages are let go of once it is scanned.
PieceScan findByteInPlace(const BLFileReference &file, const std::uint8_t *piece, std::uint64_t offset,
                          std::uint64_t length, std::uint8_t byte, bool forwards, bool stopWhereNotCached,
                          bool release, const BLProgressSink &sink)
{
    PieceScan result;
    while (result.searched < length) {
        if (sink.cancelled())
            return result;
        const std::uint64_t k = BLMin(kInPlaceChunk, length - result.searched);
        const std::uint64_t start = forwards ? result.searched : length - result.searched - k;
        if (stopWhereNotCached && !file.isCachedAt(offset + (forwards ? start : start + k - 1)))
            return result;
        const void *found = nullptr;
        readInPlace(file, offset + start + k, [&] {
            found = forwards ? std::memchr(piece + start, byte, k) : memrchr(piece + start, byte, k);
        });
        if (release)
            file.releaseMappedRange(offset + start, k);
        if (found) {
            result.hit = static_cast<std::uint64_t>(static_cast<const std::uint8_t *>(found) - piece);
            return result;
        }
        result.searched += k;
        sink.add(k);
    }
    return result;
}

template <class T> std::unique_ptr<T[]> allocateOrLog(std::size_t count)
{
    std::unique_ptr<T[]> p(new (std::nothrow) T[count]);
    if (!p)
        std::fprintf(stderr, "Out of memory allocating %lu bytes\n",
                     static_cast<unsigned long>(count * sizeof(T)));
    return p;
}

// Translates a match start in the view to a position in the array.
std::uint64_t viewToArray(std::uint64_t viewOffset, std::uint64_t n, BLRange range, bool forwards)
{
    return forwards ? range.location + viewOffset : range.location + range.length - viewOffset - n;
}

// Bytes in memory read from the last towards the first, for the backward search of a file
// piece in place: view[i] is the byte i places before the view's first (highest) byte, so
// the forward scan below meets matches in the order a backward search wants them.
struct BackwardByteView
{
    const std::uint8_t *first; // the highest byte of the view

    std::uint8_t operator[](std::int64_t i) const { return first[-i]; }
    BackwardByteView operator+(std::int64_t i) const { return {first - i}; }
};

// The first place in the view's [0, count) holding byte, or -1.
std::int64_t findByteInView(const std::uint8_t *view, std::uint8_t byte, std::int64_t count)
{
    const void *hit = std::memchr(view, byte, static_cast<std::size_t>(count));
    return hit ? static_cast<const std::uint8_t *>(hit) - view : -1;
}

std::int64_t findByteInView(BackwardByteView view, std::uint8_t byte, std::int64_t count)
{
    const void *hit = memrchr(view.first - (count - 1), byte, static_cast<std::size_t>(count));
    return hit ? view.first - static_cast<const std::uint8_t *>(hit) : -1;
}

// True when the view's first count bytes are pattern's.
bool viewStartsWith(const std::uint8_t *view, const std::uint8_t *pattern, std::int64_t count)
{
    return std::memcmp(view, pattern, static_cast<std::size_t>(count)) == 0;
}

bool viewStartsWith(BackwardByteView view, const std::uint8_t *pattern, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i) {
        if (view[i] != pattern[i])
            return false;
    }
    return true;
}

// Boyer-Moore tables and scan over one buffer, read forwards (a pointer) or backwards (a
// BackwardByteView).
class BoyerMoore
{
public:
    bool prepare(const std::uint8_t *needle, std::uint64_t n)
    {
        m_p = needle;
        m_n = static_cast<std::int64_t>(n);
        for (auto &b : m_bad)
            b = static_cast<std::uint32_t>(n);
        for (std::uint64_t i = 0; i < n; ++i)
            m_bad[needle[i]] = static_cast<std::uint32_t>(n - 1 - i);
        // Pair shifts: a pair of the text that is no pair of the needle (up to hash
        // collisions) can at most overlap the needle's first byte; capped, which only shortens.
        const bool exact = n >= kExactPairsFrom;
        m_pairShift = exact ? 8 : 4;
        m_pairMask = exact ? 0xFFFF : kPairTableSize - 1;
        m_pairTable.assign(std::size_t(m_pairMask) + 1, static_cast<std::uint16_t>(BLMin(n - 1, 65535u)));
        m_pair = m_pairTable.data();
        for (std::uint64_t i = 1; i < n; ++i)
            m_pairTable[pairHash(needle[i - 1], needle[i])] =
                static_cast<std::uint16_t>(BLMin(n - 1 - i, 65535u));
        m_gs = allocateOrLog<std::int32_t>(2 * (n + 1));
        if (!m_gs)
            return false;
        computeGoodSuffix();
        return true;
    }

    // The first match start in t[0, len), or -1.
    template <class Text> std::int64_t scan(Text t, std::uint64_t length) const
    {
        const std::int64_t n = m_n;
        const std::int64_t len = static_cast<std::int64_t>(length);
        if (len < n)
            return -1;
        if (n > kMemchrNeedleLimit && len - n + 1 >= kLanes * kLaneMinimumStarts * n)
            return scanLanes(t, len);
        return scanSingle(t, len);
    }

private:
    // Every skip waits for the bytes it lands on and their table entry, so one skip loop runs
    // at load latency. The starts are cut into kLanes consecutive
    // parts searched in lockstep, whose independent skips overlap; once a lane nears its end
    // or meets a match, each lane in turn is finished alone, so the lowest match still wins.
    template <class Text> std::int64_t scanLanes(Text t, std::int64_t len) const
    {
        const std::int64_t n = m_n;
        const std::int64_t last = n - 1;
        const std::int64_t starts = len - n + 1;
        std::int64_t s[kLanes];
        std::int64_t end[kLanes]; // one past the lane's last start
        for (int k = 0; k < kLanes; ++k) {
            s[k] = starts * k / kLanes;
            end[k] = starts * (k + 1) / kLanes;
        }
        // One lane's round: three skips, then the candidate's check and shift, at most 4 n.
        bool found = false;
        auto round = [&](std::int64_t at) {
            at += skip(t + at + last);
            at += skip(t + at + last);
            const std::uint32_t step = skip(t + at + last);
            at += step;
            if (step == 0) {
                std::int64_t j = last;
                while (j >= 0 && m_p[j] == t[at + j])
                    --j;
                if (j < 0)
                    found = true;
                else
                    at += std::max<std::int64_t>(m_gs[j], std::int64_t(m_bad[t[at + j]]) - (last - j));
            }
            return at;
        };
        // Named positions stay in registers; an array of them lands in memory and every skip
        // then waits on a store.
        static_assert(kLanes == 4);
        std::int64_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
        const std::int64_t e0 = end[0] - 4 * n, e1 = end[1] - 4 * n, e2 = end[2] - 4 * n, e3 = end[3] - 4 * n;
        while (!found && s0 <= e0 && s1 <= e1 && s2 <= e2 && s3 <= e3) {
            s0 = round(s0);
            s1 = round(s1);
            s2 = round(s2);
            s3 = round(s3);
        }
        s[0] = s0;
        s[1] = s1;
        s[2] = s2;
        s[3] = s3;
        for (int k = 0; k < kLanes; ++k) {
            if (s[k] >= end[k])
                continue;
            const std::int64_t hit = scanSingle(t + s[k], end[k] - s[k] + last);
            if (hit >= 0)
                return s[k] + hit;
        }
        return -1;
    }

    template <class Text> std::int64_t scanSingle(Text t, std::int64_t len) const
    {
        const std::int64_t n = m_n;
        const std::int64_t last = n - 1;
        const std::int64_t limit = len - n;
        std::int64_t s = 0;
        // Short needles: the skip loop is bound by load latency, while memchr finds the next
        // candidate for the needle's last byte many bytes at a time. Used while candidates
        // stay rare; where the last byte is common the classic loop takes over.
        if (n <= kMemchrNeedleLimit) {
            std::int64_t falseCandidates = 0;
            const std::int64_t start = s;
            while (s <= limit) {
                const std::int64_t q = findByteInView(t + s + last, m_p[last], len - s - last);
                if (q < 0)
                    return -1;
                s += q;
                if (viewStartsWith(t + s, m_p, last))
                    return s;
                ++s;
                if (++falseCandidates > 16 && falseCandidates * 256 > s - start)
                    break;
            }
        }
        for (;;) {
            if (s > limit)
                return -1;
            // Fast skip on the pair under the needle's last two bytes, bound tested once per group.
            while (s + 3 * n <= limit) {
                std::uint32_t k = skip(t + s + last);
                s += k;
                k = skip(t + s + last);
                s += k;
                k = skip(t + s + last);
                s += k;
                if (k == 0)
                    break;
            }
            const std::uint32_t k = skip(t + s + last);
            if (k) {
                s += k;
                continue;
            }
            std::int64_t j = last;
            while (j >= 0 && m_p[j] == t[s + j])
                --j;
            if (j < 0)
                return s;
            const std::int64_t badShift = std::int64_t(m_bad[t[s + j]]) - (last - j);
            s += std::max<std::int64_t>(m_gs[j], badShift);
        }
    }

    // A safe shift for the text under the needle's last two bytes (at points at the text byte
    // under the last one), from the hash of the pair. Pairs keep shifts long where the needle's
    // last byte is frequent in the text but its last two bytes are not, and a pair hash costs
    // the skip loop no more latency than the bad-character table. 0 for every candidate (and
    // for pairs whose hash collides with the needle's last pair).
    template <class Text> std::uint32_t skip(Text at) const { return m_pair[pairHash(at[-1], at[0])]; }

    unsigned pairHash(std::uint8_t before, std::uint8_t last) const
    {
        return ((unsigned(before) << m_pairShift) ^ last) & m_pairMask;
    }

    void computeGoodSuffix()
    {
        const std::int64_t m = m_n;
        std::int32_t *gs = m_gs.get();
        std::int32_t *suff = m_gs.get() + m + 1;
        const std::uint8_t *x = m_p;
        suff[m - 1] = static_cast<std::int32_t>(m);
        std::int64_t g = m - 1;
        std::int64_t f = m - 1;
        for (std::int64_t i = m - 2; i >= 0; --i) {
            if (i > g && suff[i + m - 1 - f] < i - g) {
                suff[i] = suff[i + m - 1 - f];
            } else {
                if (i < g)
                    g = i;
                f = i;
                while (g >= 0 && x[g] == x[g + m - 1 - f])
                    --g;
                suff[i] = static_cast<std::int32_t>(f - g);
            }
        }
        for (std::int64_t i = 0; i < m; ++i)
            gs[i] = static_cast<std::int32_t>(m);
        std::int64_t j = 0;
        for (std::int64_t i = m - 1; i >= 0; --i) {
            if (suff[i] == i + 1) {
                for (; j < m - 1 - i; ++j) {
                    if (gs[j] == m)
                        gs[j] = static_cast<std::int32_t>(m - 1 - i);
                }
            }
        }
        for (std::int64_t i = 0; i + 1 < m; ++i)
            gs[m - 1 - suff[i]] = static_cast<std::int32_t>(m - 1 - i);
    }

    const std::uint8_t *m_p = nullptr;
    std::int64_t m_n = 0;
    std::uint32_t m_bad[256];
    std::vector<std::uint16_t> m_pairTable;
    const std::uint16_t *m_pair = nullptr;
    unsigned m_pairShift = 4;
    unsigned m_pairMask = kPairTableSize - 1;
    std::unique_ptr<std::int32_t[]> m_gs;
};

} // namespace

const std::uint8_t *BLFindByte(const std::uint8_t *buffer, std::uint8_t value, std::size_t length)
{
    if (length == 0)
        return nullptr;
    return static_cast<const std::uint8_t *>(std::memchr(buffer, value, length));
}

bool BLMatchOccursAtIndex(const BLByteArray *needle, const BLByteArray *array, BLRange range)
{
    REQUIRE_NOT_NULL(needle);
    REQUIRE_NOT_NULL(array);
    BL_ASSERT(range.length == needle->length());
    std::uint8_t a[kChunk];
    std::uint8_t b[kChunk];
    for (std::uint64_t at = 0; at < range.length;) {
        const std::uint64_t n = BLMin(kChunk, range.length - at);
        needle->copyBytesRange(a, BLRange{at, n});
        array->copyBytesRange(b, BLRange{range.location + at, n});
        if (std::memcmp(a, b, n) != 0)
            return false;
        at += n;
    }
    return true;
}

void BLByteArray::copyBytesRangeForwardsInEnclosingRange(void *dst, BLRange range, bool forwards,
                                                         BLRange enclosing) const
{
    if (forwards) {
        copyBytesRange(dst, range);
        return;
    }
    const std::uint64_t enclosingEnd = BLMaxRange(enclosing);
    const std::uint64_t rangeEnd = BLMaxRange(range);
    BL_ASSERT(rangeEnd <= enclosingEnd);
    BL_ASSERT(range.location >= enclosing.location);
    const BLRange mirrored{enclosing.location + (enclosingEnd - rangeEnd), range.length};
    copyBytesRange(dst, mirrored);
    auto *bytes = static_cast<std::uint8_t *>(dst);
    std::reverse(bytes, bytes + range.length);
}

std::uint64_t BLByteArray::indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
    const BLByteArray &needle, BLRange range, bool forwards, BLProgressTracker *tracker,
    ScannedPages scanned) const
{
    const std::uint64_t n = needle.length();
    if (n > length() || n > range.length)
        return BLNotFound;
    if (n == 0)
        return range.location;
    BLProgressSinkHolder holder(tracker);
    if (n == 1) {
        std::uint8_t byte = 0;
        needle.copyBytesRange(&byte, BLRange{0, 1});
        return byteSearchSingle(byte, range, forwards, holder.sink(), scanned);
    }
    if (n <= kBoyerMooreLimit)
        return byteSearchBoyerMoore(needle, range, forwards, holder.sink(), scanned);
    return byteSearchRollingHash(needle, range, forwards, holder.sink());
}

std::uint64_t BLByteArray::byteSearchSingle(std::uint8_t byte, BLRange range, bool forwards,
                                            const BLProgressSink &sink, ScannedPages scanned) const
{
    BL_ASSERT(BLMaxRange(range) <= length());
    std::vector<std::uint8_t> buffer;
    // Copies the part out in chunks and scans them. Backwards the chunks are taken from the
    // end and scanned from their last byte; this finds the same byte as a forward scan of the
    // reversed view.
    auto searchCopied = [&](BLRange part) {
        buffer.resize(BLMin(kSingleChunk, part.length));
        std::uint64_t remaining = part.length;
        while (remaining > 0) {
            if (sink.cancelled())
                return BLNotFound;
            const std::uint64_t k = BLMin(remaining, kSingleChunk);
            const std::uint64_t start =
                forwards ? part.location + (part.length - remaining) : part.location + remaining - k;
            copyBytesRange(buffer.data(), BLRange{start, k});
            if (sink.cancelled())
                return BLNotFound;
            const void *hit =
                forwards ? std::memchr(buffer.data(), byte, k) : memrchr(buffer.data(), byte, k);
            if (hit)
                return start +
                       static_cast<std::uint64_t>(static_cast<const std::uint8_t *>(hit) - buffer.data());
            remaining -= k;
            sink.add(k);
        }
        return BLNotFound;
    };
    if (range.length < kInPlaceMinimum)
        return searchCopied(range);

    // The range cut into file pieces, searched in place (and by several threads where long
    // and not in the cache), and the runs between them, copied.
    struct Part
    {
        BLRange inArray;
        const BLFileByteSlice *file; // null: copied
        std::uint64_t fileOffset;    // where a file part starts in its file
    };
    std::vector<Part> parts;
    const std::vector<BLByteSliceRef> slices = byteSlices();
    std::uint64_t position = 0;
    for (const BLByteSliceRef &slice : slices) {
        const BLRange here{position, slice->length()};
        position += slice->length();
        if (!BLIntersectsRange(here, range))
            continue;
        const std::uint64_t from = std::max(here.location, range.location);
        const BLRange r{from, BLMin(BLMaxRange(here), BLMaxRange(range)) - from};
        const auto *fileSlice = dynamic_cast<const BLFileByteSlice *>(slice.get());
        const bool inFile =
            fileSlice && r.length >= kInPlaceMinimum && fileSlice->fileReference()->readsThroughTheSystem();
        if (!inFile && !parts.empty() && !parts.back().file && BLMaxRange(parts.back().inArray) == r.location)
            parts.back().inArray.length += r.length;
        else
            parts.push_back(Part{r, inFile ? fileSlice : nullptr,
                                 inFile ? fileSlice->offset() + (r.location - here.location) : 0});
        if (position >= BLMaxRange(range))
            break;
    }
    if (!forwards)
        std::reverse(parts.begin(), parts.end());
    for (const Part &part : parts) {
        if (sink.cancelled())
            return BLNotFound;
        BLRange rest = part.inArray;
        std::uint64_t fileOffset = part.fileOffset;
        // Takes what a scan of the part's file searched off the part.
        auto searched = [&](std::uint64_t count) {
            rest.length -= count;
            if (forwards) {
                rest.location += count;
                fileOffset += count;
            }
        };
        if (part.file) {
            const BLFileReference &file = *part.file->fileReference();
            if (const std::uint8_t *bytes = mappedPiece(file, fileOffset, rest.length)) {
                const PieceScan scan =
                    findByteInPlace(file, bytes, fileOffset, rest.length, byte, forwards,
                                    rest.length >= kThreadedMinimum, scanned == ScannedPages::Release, sink);
                if (scan.hit != BLNotFound)
                    return rest.location + scan.hit;
                if (sink.cancelled())
                    return BLNotFound;
                searched(scan.searched);
            }
            if (rest.length >= kThreadedMinimum) {
                const PieceScan scan =
                    findByteInFilePiece(file, fileOffset, rest.length, byte, forwards, sink);
                if (scan.hit != BLNotFound)
                    return rest.location + scan.hit;
                if (sink.cancelled())
                    return BLNotFound;
                searched(scan.searched);
            }
        }
        if (rest.length > 0) {
            const std::uint64_t hit = searchCopied(rest);
            if (hit != BLNotFound)
                return hit;
        }
    }
    return BLNotFound;
}

std::uint64_t BLByteArray::byteSearchBoyerMoore(const BLByteArray &needle, BLRange range, bool forwards,
                                                const BLProgressSink &sink, ScannedPages scanned) const
{
    const std::uint64_t n = needle.length();
    const std::uint64_t total = range.length;
    BL_ASSERT(n >= 1 && n <= total);
    if (sink.cancelled())
        return BLNotFound;
    auto pattern = allocateOrLog<std::uint8_t>(n);
    if (!pattern)
        return BLNotFound;
    needle.copyBytesRangeForwardsInEnclosingRange(pattern.get(), BLRange{0, n}, forwards, BLRange{0, n});
    if (sink.cancelled())
        return BLNotFound;
    BoyerMoore bm;
    if (!bm.prepare(pattern.get(), n))
        return BLNotFound;
    if (sink.cancelled())
        return BLNotFound;

    // Copies the bytes of the view's part [from, from + length) (from relative to the range's
    // start, in the search's order) in windows and scans them: the first match that lies whole
    // within the part. Every window holds the last n - 1 bytes of the one before it (so a
    // match across a window edge is found) plus at least max(n, 512 KiB) new bytes: no match
    // is missed, and the carried bytes never cost more than the new ones.
    std::unique_ptr<std::uint8_t[]> buffer;
    const std::uint64_t overlap = n - 1;
    const std::uint64_t newBytes = std::max(kWindow, n);
    const std::uint64_t base = (overlap + 4095) / 4096 * 4096;
    auto searchCopied = [&](std::uint64_t from, std::uint64_t length) -> std::uint64_t {
        if (length < n)
            return BLNotFound;
        if (!buffer && !(buffer = allocateOrLog<std::uint8_t>(base + newBytes)))
            return BLNotFound;
        std::uint8_t *windowStart = buffer.get() + base - overlap;
        auto copy = [&](std::uint8_t *to, std::uint64_t at, std::uint64_t count) {
            copyBytesRangeForwardsInEnclosingRange(to, BLRange{range.location + from + at, count}, forwards,
                                                   range);
        };
        std::uint64_t viewPosition = BLMin(length, overlap + newBytes);
        copy(windowStart, 0, viewPosition);
        std::uint64_t windowLength = viewPosition;
        std::int64_t hit = bm.scan(windowStart, windowLength);
        sink.add(viewPosition);
        if (hit >= 0)
            return viewToArray(from + static_cast<std::uint64_t>(hit), n, range, forwards);
        while (viewPosition < length) {
            if (sink.cancelled())
                return BLNotFound;
            std::memmove(windowStart, windowStart + windowLength - overlap, overlap);
            const std::uint64_t k = BLMin(length - viewPosition, newBytes);
            copy(buffer.get() + base, viewPosition, k);
            windowLength = overlap + k;
            hit = bm.scan(windowStart, windowLength);
            const std::uint64_t windowView = viewPosition - overlap;
            viewPosition += k;
            sink.add(k);
            if (hit >= 0)
                return viewToArray(from + windowView + static_cast<std::uint64_t>(hit), n, range, forwards);
        }
        return BLNotFound;
    };
    if (total < kInPlaceMinimum)
        return searchCopied(0, total);

    // The starts of matches that lie whole within a long file piece are scanned in place; the
    // others (between pieces, and across their edges) in copies. Both go in the view's order:
    // backwards the pieces are taken from the last, and each is read from its end through a
    // BackwardByteView.
    struct Piece
    {
        BLRange inArray; // within the range
        const BLFileReference *file;
        std::uint64_t fileOffset; // where inArray starts in the file
        const std::uint8_t *bytes;
    };
    std::vector<Piece> pieces;
    std::uint64_t position = 0;
    const std::uint64_t rangeEnd = BLMaxRange(range);
    for (const BLByteSliceRef &slice : byteSlices()) {
        const BLRange here{position, slice->length()};
        position += slice->length();
        if (here.location >= rangeEnd)
            break;
        const auto *fileSlice = dynamic_cast<const BLFileByteSlice *>(slice.get());
        if (!fileSlice || !BLIntersectsRange(here, range))
            continue;
        const std::uint64_t from = std::max(here.location, range.location);
        const std::uint64_t to = BLMin(BLMaxRange(here), rangeEnd);
        if (to - from < std::max(n, kInPlaceMinimum))
            continue;
        const BLFileReference &file = *fileSlice->fileReference();
        const std::uint64_t fileFrom = fileSlice->offset() + (from - here.location);
        if (const std::uint8_t *bytes = mappedPiece(file, fileFrom, to - from))
            pieces.push_back(Piece{BLRange{from, to - from}, &file, fileFrom, bytes});
    }
    if (!forwards)
        std::reverse(pieces.begin(), pieces.end());
    std::uint64_t next = 0; // the first start not yet searched, in the view
    for (const Piece &piece : pieces) {
        const BLFileReference &file = *piece.file;
        const std::uint64_t length = piece.inArray.length;
        // Where the piece starts in the view.
        const std::uint64_t pieceStart =
            forwards ? piece.inArray.location - range.location : rangeEnd - BLMaxRange(piece.inArray);
        // Starts before the piece, with the piece's first n - 1 bytes.
        const std::uint64_t before = searchCopied(next, pieceStart + n - 1 - next);
        if (before != BLNotFound || sink.cancelled())
            return before;
        // Starts whose match lies within the piece, kInPlaceChunk at a time in the view's order.
        const std::uint64_t starts = length - n + 1;
        for (std::uint64_t s = 0; s < starts;) {
            if (sink.cancelled())
                return BLNotFound;
            const std::uint64_t k = BLMin(kInPlaceChunk, starts - s);
            // The step reads the piece's bytes [low, high).
            const std::uint64_t low = forwards ? s : length - s - (k + n - 1);
            const std::uint64_t high = low + k + n - 1;
            if (!file.isCachedAt(piece.fileOffset + (forwards ? low : high - 1))) {
                // The system reads a copied window ahead faster than it fills mapped pages.
                const std::uint64_t copied = searchCopied(pieceStart + s, k + n - 1);
                if (copied != BLNotFound)
                    return copied;
                s += k;
                continue;
            }
            std::int64_t hit = -1;
            readInPlace(file, piece.fileOffset + high, [&] {
                hit = forwards ? bm.scan(piece.bytes + low, k + n - 1)
                               : bm.scan(BackwardByteView{piece.bytes + high - 1}, k + n - 1);
            });
            if (scanned == ScannedPages::Release)
                file.releaseMappedRange(piece.fileOffset + low, k + n - 1);
            if (hit >= 0) {
                const std::uint64_t at = s + static_cast<std::uint64_t>(hit); // in the piece's view
                return forwards ? piece.inArray.location + at : BLMaxRange(piece.inArray) - at - n;
            }
            s += k;
            sink.add(k);
        }
        next = pieceStart + starts;
    }
    return searchCopied(next, total - next);
}

std::uint64_t BLByteArray::byteSearchRollingHash(const BLByteArray &needle, BLRange range, bool forwards,
                                                 const BLProgressSink &sink) const
{
    const std::uint64_t n = needle.length();
    const std::uint64_t total = range.length;
    BL_ASSERT(n >= 1 && n <= total);
    constexpr std::uint32_t kBase = 269;
    std::vector<std::uint8_t> incoming(kChunk);
    std::vector<std::uint8_t> outgoing(kChunk);

    // Hash of the first n bytes of a view; false when cancelled.
    auto hashView = [&](const BLByteArray &source, BLRange enclosing, std::uint32_t *hash) {
        std::uint32_t h = 0;
        for (std::uint64_t at = 0; at < n;) {
            if (sink.cancelled())
                return false;
            const std::uint64_t k = BLMin(kChunk, n - at);
            source.copyBytesRangeForwardsInEnclosingRange(
                incoming.data(), BLRange{enclosing.location + at, k}, forwards, enclosing);
            for (std::uint64_t i = 0; i < k; ++i)
                h = h * kBase + incoming[i];
            at += k;
        }
        *hash = h;
        return true;
    };
    std::uint32_t needleHash = 0;
    std::uint32_t hash = 0;
    if (!hashView(needle, BLRange{0, n}, &needleHash))
        return BLNotFound;
    std::uint32_t power = 1;
    for (std::uint64_t e = n, b = kBase; e; e >>= 1, b *= b) {
        if (e & 1)
            power *= static_cast<std::uint32_t>(b);
    }
    if (!hashView(*this, range, &hash))
        return BLNotFound;
    sink.add(n);

    auto confirm = [&](std::uint64_t viewStart) {
        return hash == needleHash &&
               BLMatchOccursAtIndex(&needle, this, BLRange{viewToArray(viewStart, n, range, forwards), n});
    };
    // The window starting at view offset s is compared, then rolled to s + 1.
    for (std::uint64_t s = 0; s < total - n;) {
        const std::uint64_t k = BLMin(kChunk, total - n - s);
        copyBytesRangeForwardsInEnclosingRange(incoming.data(), BLRange{range.location + s + n, k}, forwards,
                                               range);
        if (sink.cancelled())
            return BLNotFound;
        copyBytesRangeForwardsInEnclosingRange(outgoing.data(), BLRange{range.location + s, k}, forwards,
                                               range);
        if (sink.cancelled())
            return BLNotFound;
        for (std::uint64_t i = 0; i < k; ++i) {
            if (confirm(s + i))
                return viewToArray(s + i, n, range, forwards);
            hash = hash * kBase + incoming[i] - outgoing[i] * power;
        }
        s += k;
        sink.add(k);
        if (sink.cancelled())
            return BLNotFound;
    }
    return confirm(total - n) ? viewToArray(total - n, n, range, forwards) : BLNotFound;
}

std::uint64_t BLByteArray::byteSearchNaive(const BLByteArray &needle, BLRange range, bool forwards) const
{
    const std::uint64_t n = needle.length();
    if (n > range.length)
        return BLNotFound;
    const std::uint64_t count = range.length - n + 1;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = forwards ? range.location + i : range.location + count - 1 - i;
        if (BLMatchOccursAtIndex(&needle, this, BLRange{at, n}))
            return at;
    }
    return BLNotFound;
}

} // namespace byteloom
