/*
 * Serves bytes from one block of pseudo-random data repeated end to end, so a slice needs only a
 * start and a length. A copy maps its range onto the block by remainder, and a subslice shifts the
 * start, so both see the same bytes for the same place.
 */
#include "BLRepeatingDataByteSlice.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace byteloom {

const std::uint8_t *BLRepeatingDataByteSlice::pattern()
{
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kPatternLength);
        for (std::size_t i = 0; i < kPatternLength / 4; ++i) {
            // random() yields 31 bits, so a second call decides the top bit.
            std::uint32_t word = static_cast<std::uint32_t>(random());
            if (random() & 1)
                word |= 0x80000000u;
            std::memcpy(b.data() + 4 * i, &word, 4);
        }
        return b;
    }();
    return bytes.data();
}

BLRef<BLRepeatingDataByteSlice> BLRepeatingDataByteSlice::createWithRepeatingDataLength(std::uint64_t length)
{
    return BLRef<BLRepeatingDataByteSlice>::adopt(new BLRepeatingDataByteSlice(0, length));
}

void BLRepeatingDataByteSlice::copyBytesRange(void *dst, BLRange range) const
{
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, m_length}));
    BL_ASSERT(range.length <= BLUInt32Max);
    if (range.length == 0)
        return;
    REQUIRE_NOT_NULL(dst);
    const std::uint8_t *p = pattern();
    auto *out = static_cast<std::uint8_t *>(dst);
    std::uint64_t position = (m_start + range.location) % kPatternLength;
    std::uint64_t remaining = range.length;
    // Each pass stops at the pattern's end and resumes at its beginning: 25 bytes wanted from 10
    // before the end are copied as 10, then 15.
    while (remaining) {
        const std::uint64_t run = BLMin(remaining, kPatternLength - position);
        std::memcpy(out, p + position, run);
        out += run;
        remaining -= run;
        position = 0;
    }
}

BLRef<BLByteSlice> BLRepeatingDataByteSlice::subsliceWithRange(BLRange range) const
{
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, m_length}));
    return BLRef<BLByteSlice>::adopt(new BLRepeatingDataByteSlice(m_start + range.location, range.length));
}

} // namespace byteloom
