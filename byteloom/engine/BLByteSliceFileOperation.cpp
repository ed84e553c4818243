/*
 * Creates the kinds of save operation and holds the fallbacks of their base class. The kinds
 * differ in where a slice's bytes are before the save: in place already, elsewhere in the same
 * file, or outside it. Internal operations are made first and can then be handed together to a
 * chained one, which writes them as a unit.
 */
#include "BLByteSliceFileOperation.h"

#include "BLByteSliceFileOperationChained.h"
#include "BLByteSliceFileOperationExternal.h"
#include "BLByteSliceFileOperationIdentity.h"
#include "BLByteSliceFileOperationInternal.h"
#include "BLException.h"

namespace byteloom {

BLByteSliceFileOperation::~BLByteSliceFileOperation() = default;

// Raises rather than returning a number, so a kind without its own cost cannot quietly skew the
// save's total.
std::uint64_t BLByteSliceFileOperation::costToWrite() const
{
    BLException::raiseUnimplemented("costToWrite", className());
}

int BLByteSliceFileOperation::writeToFileTrackingProgress(BLFileReference &, const BLProgressSink &, int *)
{
    BLException::raiseUnimplemented("writeToFile:trackingProgress:error:", className());
}

std::string BLByteSliceFileOperation::description() const
{
    return BLFormat("<%s: %p>", className(), static_cast<const void *>(this));
}

std::shared_ptr<BLByteSliceFileOperation>
BLByteSliceFileOperation::identityOperationWithByteSliceTargetRange(const BLByteSliceRef &slice,
                                                                    BLRange targetRange)
{
    return std::make_shared<BLByteSliceFileOperationIdentity>(slice, targetRange);
}

std::shared_ptr<BLByteSliceFileOperation>
BLByteSliceFileOperation::externalOperationWithByteSliceTargetRange(const BLByteSliceRef &slice,
                                                                    BLRange targetRange)
{
    return std::make_shared<BLByteSliceFileOperationExternal>(slice, targetRange);
}

// Returns the concrete type, because the chained factory takes a vector of internal operations,
// not of base pointers.
std::shared_ptr<BLByteSliceFileOperationInternal>
BLByteSliceFileOperation::internalOperationWithByteSliceSourceRangeTargetRange(const BLByteSliceRef &slice,
                                                                               BLRange sourceRange,
                                                                               BLRange targetRange)
{
    return std::make_shared<BLByteSliceFileOperationInternal>(slice, sourceRange, targetRange);
}

// The vector is copied but the operations are shared: writing the chain uses up the remaining
// ranges of the caller's own objects.
std::shared_ptr<BLByteSliceFileOperation> BLByteSliceFileOperation::chainedOperationWithInternalOperations(
    const std::vector<std::shared_ptr<BLByteSliceFileOperationInternal>> &operations)
{
    return std::make_shared<BLByteSliceFileOperationChained>(operations);
}

} // namespace byteloom
