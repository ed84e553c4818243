/*
 * Serves bytes computed on demand from a position and a one-byte randomizer, so a slice of any
 * length needs no buffer. Subslices keep the randomizer and shift the start.
 */
#include "BLRandomDataByteSlice.h"

#include <cstdlib>

namespace byteloom {

BLRef<BLRandomDataByteSlice> BLRandomDataByteSlice::createWithRandomDataLength(std::uint64_t length)
{
    return createWithRandomDataLength(length, static_cast<std::uint8_t>(random()));
}

BLRef<BLRandomDataByteSlice> BLRandomDataByteSlice::createWithRandomDataLength(std::uint64_t length,
                                                                               std::uint8_t randomizer)
{
    return BLRef<BLRandomDataByteSlice>::adopt(new BLRandomDataByteSlice(0, length, randomizer));
}

void BLRandomDataByteSlice::copyBytesRange(void *dst, BLRange range) const
{
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, m_length}));
    BL_ASSERT(range.length <= BLUInt32Max);
    // An empty range returns before the pointer check, so dst may be null then.
    if (range.length == 0)
        return;
    REQUIRE_NOT_NULL(dst);
    auto *out = static_cast<std::uint8_t *>(dst);
    const std::uint64_t base = m_start + range.location;
    for (std::uint64_t k = 0; k < range.length; ++k)
        out[k] = byteAt(base + k, m_randomizer);
}

BLRef<BLByteSlice> BLRandomDataByteSlice::subsliceWithRange(BLRange range) const
{
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, m_length}));
    // With start 100, the subslice {20, 10} starts at 120; its byte 5 is computed from position
    // 125, as is the parent's byte 25.
    return BLRef<BLByteSlice>::adopt(
        new BLRandomDataByteSlice(m_start + range.location, range.length, m_randomizer));
}

} // namespace byteloom
