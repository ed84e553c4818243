#pragma once

#include "BLByteSlice.h"
#include "BLProgressTracker.h"

#include <memory>
#include <string>
#include <vector>

namespace byteloom {

class BLFileReference;
class BLByteSliceFileOperationInternal;

// One piece of an in-place save: the bytes of one slice, and where in the file they must
// end up. Subclasses say where the bytes come from and how they are written.
class BLByteSliceFileOperation
{
public:
    // Results of writeToFileTrackingProgress.
    static constexpr int kWritten = 0;
    static constexpr int kCancelled = 1;
    static constexpr int kFailed = -1;

    virtual ~BLByteSliceFileOperation();
    BLByteSliceFileOperation(const BLByteSliceFileOperation &) = delete;
    BLByteSliceFileOperation &operator=(const BLByteSliceFileOperation &) = delete;

    BLRange targetRange() const { return m_targetRange; }
    virtual BLRange sourceRange() const { return BLNoRange; }
    // Bytes read plus bytes written, for the save's total progress.
    virtual std::uint64_t costToWrite() const;
    // Writes the operation's bytes: kWritten, kCancelled or kFailed (*errorCode gets the
    // errno of a failed write).
    virtual int writeToFileTrackingProgress(BLFileReference &file, const BLProgressSink &sink,
                                            int *errorCode);
    virtual const char *className() const = 0;
    virtual std::string description() const;

    static std::shared_ptr<BLByteSliceFileOperation>
    identityOperationWithByteSliceTargetRange(const BLByteSliceRef &slice, BLRange targetRange);
    static std::shared_ptr<BLByteSliceFileOperation>
    externalOperationWithByteSliceTargetRange(const BLByteSliceRef &slice, BLRange targetRange);
    static std::shared_ptr<BLByteSliceFileOperationInternal>
    internalOperationWithByteSliceSourceRangeTargetRange(const BLByteSliceRef &slice, BLRange sourceRange,
                                                         BLRange targetRange);
    static std::shared_ptr<BLByteSliceFileOperation> chainedOperationWithInternalOperations(
        const std::vector<std::shared_ptr<BLByteSliceFileOperationInternal>> &operations);

protected:
    explicit BLByteSliceFileOperation(BLRange targetRange) : m_targetRange(targetRange) {}

private:
    BLRange m_targetRange;
};

} // namespace byteloom
