#pragma once

#include "BLByteSliceFileOperation.h"
#include "BLByteSliceFileOperationContext.h"

#include <vector>

namespace byteloom {

// Bytes moved within the file, from sourceRange to targetRange. The parts of the target
// whose bytes have not been read from the source yet shrink as the chained write reads them.
class BLByteSliceFileOperationInternal final : public BLByteSliceFileOperation
{
public:
    BLByteSliceFileOperationInternal(const BLByteSliceRef &slice, BLRange sourceRange, BLRange targetRange);

    BLRange sourceRange() const override { return m_sourceRange; }
    std::uint64_t costToWrite() const override;
    const char *className() const override { return "BLByteSliceFileOperationInternal"; }
    std::string description() const override;

    bool hasRemainingTargetRange() const { return !m_remainingTargetRanges.empty(); }
    const std::vector<BLRange> &remainingTargetRanges() const { return m_remainingTargetRanges; }
    std::uint64_t sourceLocationForTargetLocation(std::uint64_t location) const;
    std::uint64_t targetLocationForSourceLocation(std::uint64_t location) const;

    // Reads ahead: the next piece of the first remaining target range, into a new queue entry.
    void addQueueEntryWithContext(BLByteSliceFileOperationContext &context);
    // Before the entry is written: reads every source byte of this operation's remaining
    // ranges that the entry would overwrite (widened within the budget) into new entries.
    void addQueueEntriesOverlappedByEntryWithContext(const BLByteSliceFileOperationQueueEntry &overlap,
                                                     BLByteSliceFileOperationContext &context);

private:
    BLByteSliceRef m_slice;
    std::vector<BLRange> m_remainingTargetRanges;
    BLRange m_sourceRange;
};

} // namespace byteloom
