#include "BLRange.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace byteloom {

float ld2f(double value)
{
    if (std::isnan(value) || std::isinf(value))
        return static_cast<float>(value);
    BL_ASSERT(std::fabs(value) <= FLT_MAX);
    if (value != 0.0 && std::fabs(value) < FLT_MIN) {
        std::fprintf(
            stderr,
            "Warning - conversion of long double %Lf to CGFloat will result in the non-normal CGFloat %f\n",
            static_cast<long double>(value), static_cast<double>(static_cast<float>(value)));
    }
    return static_cast<float>(value);
}

std::string BLRangeDescription(BLRange r)
{
    char text[64];
    std::snprintf(text, sizeof text, "{%" PRIu64 ", %" PRIu64 "}", r.location, r.length);
    return text;
}

std::uint32_t BLRangeHash(BLRange r)
{
    return static_cast<std::uint32_t>(r.location) + (static_cast<std::uint32_t>(r.length) << 16);
}

std::vector<BLRange> BLOrganizeAndMergeRanges(std::vector<BLRange> ranges)
{
    if (ranges.size() <= 1)
        return ranges;
    std::sort(ranges.begin(), ranges.end(), [](const BLRange &a, const BLRange &b) {
        return a.location != b.location ? a.location < b.location : a.length < b.length;
    });
    // Every range is compared with the last range written; that one is kept as the union of
    // everything merged into it, so an empty range inside an earlier range is absorbed and
    // never left overlapping it.
    std::size_t j = 0;
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        const BLRange current = ranges[i];
        BLRange &last = ranges[j];
        const std::uint64_t lastEnd = BLMaxRange(last);
        const std::uint64_t currentEnd = BLMaxRange(current);
        const bool inside = current.location >= last.location && currentEnd <= lastEnd;
        if (inside || BLIntersectsRange(current, last) || currentEnd == last.location ||
            lastEnd == current.location) {
            last = inside ? last : BLUnionRange(current, last);
        } else {
            ranges[++j] = current;
        }
    }
    ranges.resize(j + 1);
    return ranges;
}

void BLSetFileDescriptorCaching(int fileDescriptor, bool shouldCache)
{
    // Linux has no per-descriptor switch to bypass the page cache; the closest hint is that
    // the data will not be reused (or normal use when caching is wanted).
    const int advice = shouldCache ? POSIX_FADV_NORMAL : POSIX_FADV_NOREUSE;
    const int err = posix_fadvise(fileDescriptor, 0, 0, advice);
    if (err != 0) {
        std::fprintf(stderr, "posix_fadvise(%d, %s) returned error %d: %s\n", fileDescriptor,
                     shouldCache ? "POSIX_FADV_NORMAL" : "POSIX_FADV_NOREUSE", err, std::strerror(err));
    }
}

} // namespace byteloom
