/*
 * Provides the slice behaviour that does not depend on the kind of slice: cutting a range out, and
 * defaults for slices without cheap appending or a file behind them.
 */
#include "BLByteSlice.h"

namespace byteloom {

void BLByteSlice::constructNewByteSlicesAboutRange(BLRange range, BLRef<BLByteSlice> *first,
                                                   BLRef<BLByteSlice> *second) const
{
    const std::uint64_t total = length();
    const std::uint64_t a = BLMin(range.location, total);
    // With total 10 and range {8, 5}, a is 8 and e is 10; adding the raw length could wrap.
    const std::uint64_t e = a + BLMin(range.length, total - a);
    if (first)
        *first = a > 0 ? subsliceWithRange(BLRange{0, a}) : nullptr;
    if (second)
        *second = total - e > 0 ? subsliceWithRange(BLRange{e, total - e}) : nullptr;
}

BLRef<BLByteSlice> BLByteSlice::byteSliceByAppendingSlice(const BLByteSlice &) const
{
    return nullptr;
}

BLRange BLByteSlice::sourceRangeForFile(const BLFileReference &) const
{
    return BLNoRange;
}

} // namespace byteloom
