/*
 * Ties a slice to the place it will be written, requiring both to have the same length so the
 * bytes fill the target exactly.
 */
#include "BLByteSliceFileOperationSimple.h"

namespace byteloom {

BLByteSliceFileOperationSimple::BLByteSliceFileOperationSimple(const BLByteSliceRef &val, BLRange targetRange)
    : BLByteSliceFileOperation(targetRange), m_slice(val)
{
    REQUIRE_NOT_NULL(val);
    BL_ASSERT(val->length() == targetRange.length);
    BL_ASSERT(BLSumDoesNotOverflow(targetRange.location, targetRange.length));
}

} // namespace byteloom
