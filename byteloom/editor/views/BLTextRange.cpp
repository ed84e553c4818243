/*
 * Builds a range, refusing only the NSNotFound location; length goes unchecked.
 */
#include "BLTextRange.h"

namespace byteloom {

std::optional<BLTextRange> BLTextRange::rangeWithNSRange(Range range)
{
    if (range.location == NSNotFound)
        return std::nullopt;
    return BLTextRange(range);
}

} // namespace byteloom
