#pragma once

#include "BLAssert.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace byteloom {

// A run of bytes: every position and length in the package is unsigned 64-bit.
struct BLRange
{
    std::uint64_t location = 0;
    std::uint64_t length = 0;

    friend bool operator==(const BLRange &, const BLRange &) = default;
};

// All ones: the answer for "no range" / "no position".
inline constexpr std::uint64_t BLNotFound = ~std::uint64_t(0);
inline constexpr BLRange BLNoRange{BLNotFound, BLNotFound};
inline constexpr std::uint64_t BLUInt32Max = 0xFFFFFFFFull;

inline BLRange BLRangeMake(std::uint64_t location, std::uint64_t length)
{
    return BLRange{location, length};
}

inline bool BLRangeEqualsRange(BLRange a, BLRange b)
{
    return a.location == b.location && a.length == b.length;
}

inline bool BLSumDoesNotOverflow(std::uint64_t a, std::uint64_t b)
{
    return a + b >= a;
}

inline std::uint64_t BLSum(std::uint64_t a, std::uint64_t b)
{
    BL_ASSERT(BLSumDoesNotOverflow(a, b));
    return a + b;
}

inline std::uint32_t BLSumInt(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t result = a + b;
    BL_ASSERT(result >= a);
    return result;
}

inline bool BLProductDoesNotOverflow(std::uint64_t a, std::uint64_t b)
{
    return b == 0 || (a * b) / b == a;
}

inline std::uint64_t BLProductULL(std::uint64_t a, std::uint64_t b)
{
    BL_ASSERT(BLProductDoesNotOverflow(a, b));
    return a * b;
}

inline std::uint32_t BLProductInt(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t result = a * b;
    BL_ASSERT(a == 0 || result / a == b);
    return result;
}

inline std::uint64_t BLSubtract(std::uint64_t a, std::uint64_t b)
{
    BL_ASSERT(a >= b);
    return a - b;
}

// The next multiple of b above a; an exact multiple still moves up by a whole b.
inline std::uint64_t BLRoundUpToNextMultiple(std::uint64_t a, std::uint64_t b)
{
    BL_ASSERT(b != 0);
    return BLSum(a, b - (a % b));
}

inline std::uint64_t BLMaxRange(BLRange r)
{
    BL_ASSERT(BLSumDoesNotOverflow(r.location, r.length));
    return r.location + r.length;
}

inline bool BLLocationInRange(std::uint64_t location, BLRange r)
{
    return location >= r.location && location - r.location < r.length;
}

// Written with differences: never forms a sum that could overflow.
inline bool BLIntersectsRange(BLRange a, BLRange b)
{
    if (a.length == 0 || b.length == 0)
        return false;
    if (a.location >= b.location && a.location - b.location < b.length)
        return true;
    return b.location >= a.location && b.location - a.location < a.length;
}

inline bool BLRangeIsSubrangeOfRange(BLRange inner, BLRange outer)
{
    if (inner.location < outer.location || inner.length > outer.length)
        return false;
    if (BLRangeEqualsRange(inner, outer))
        return true;
    return inner.location - outer.location <= outer.length - inner.length;
}

inline BLRange BLUnionRange(BLRange a, BLRange b)
{
    const std::uint64_t endA = BLMaxRange(a);
    const std::uint64_t endB = BLMaxRange(b);
    BL_ASSERT(BLIntersectsRange(a, b) || endA == b.location || endB == a.location);
    const std::uint64_t start = a.location < b.location ? a.location : b.location;
    const std::uint64_t end = endA > endB ? endA : endB;
    return BLRange{start, end - start};
}

inline std::uint64_t BLMin(std::uint64_t a, std::uint64_t b)
{
    return a < b ? a : b;
}

// Narrowing to a 32-bit word is checked against 0xFFFFFFFF explicitly (size_t is 64-bit).
inline std::uint32_t ll2l(std::uint64_t value)
{
    BL_ASSERT(value <= BLUInt32Max);
    return static_cast<std::uint32_t>(value);
}

inline std::uint64_t BLFPToUL(double value)
{
    BL_ASSERT(value >= 0.0);
    BL_ASSERT(value < 18446744073709551616.0);
    BL_ASSERT(std::floor(value) == value);
    return static_cast<std::uint64_t>(value);
}

inline double BLULToFP(std::uint64_t value)
{
    const double result = static_cast<double>(value);
    BL_ASSERT(result < 18446744073709551616.0 && BLFPToUL(result) == value);
    return result;
}

// Double to single precision; NaN and infinities pass through.
float ld2f(double value);

// "{%llu, %llu}"
std::string BLRangeDescription(BLRange r);

// Sorts by location (ties by length) and merges intersecting and touching ranges.
std::vector<BLRange> BLOrganizeAndMergeRanges(std::vector<BLRange> ranges);

// Hash of a range: low 32 bits of the location plus the low 32 bits of the length << 16.
std::uint32_t BLRangeHash(BLRange r);

// Hints the kernel whether the bytes read through a descriptor are worth keeping cached.
// Failures are logged and otherwise ignored.
void BLSetFileDescriptorCaching(int fileDescriptor, bool shouldCache);

} // namespace byteloom

template <> struct std::hash<byteloom::BLRange>
{
    std::size_t operator()(const byteloom::BLRange &r) const noexcept { return byteloom::BLRangeHash(r); }
};
