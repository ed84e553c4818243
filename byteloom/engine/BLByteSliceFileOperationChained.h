#pragma once

#include "BLByteSliceFileOperationInternal.h"
#include "BLUnwrittenBytes.h"

#include <list>
#include <memory>
#include <vector>

namespace byteloom {

// The internal operations of one strongly connected component, written together through a
// queue of buffered chunks so that no byte is overwritten before every operation that still
// needs it has read it.
class BLByteSliceFileOperationChained final : public BLByteSliceFileOperation
{
public:
    static constexpr std::uint32_t kMaximumAllocatedMemory = 4194304;

    explicit BLByteSliceFileOperationChained(
        std::vector<std::shared_ptr<BLByteSliceFileOperationInternal>> operations);

    std::uint64_t costToWrite() const override;
    int writeToFileTrackingProgress(BLFileReference &file, const BLProgressSink &sink,
                                    int *errorCode) override;
    const char *className() const override { return "BLByteSliceFileOperationChained"; }

    const std::vector<std::shared_ptr<BLByteSliceFileOperationInternal>> &internalOperations() const
    {
        return m_operations;
    }
    std::uint32_t maximumAllocatedMemory() const { return m_maximumAllocatedMemory; }
    // The most memory the last write held at once (for tests and benchmarks).
    std::uint32_t peakAllocatedMemory() const { return m_peakAllocatedMemory; }
    // After a failed write: the chunks read but not written, the failed one included. Their
    // sources in the file may be overwritten already; nothing else of the chain's is lost.
    const std::vector<BLUnwrittenBytes> &unwrittenBytes() const { return m_unwritten; }

    // Writes one entry at its offset; 0 or the errno of the failed write.
    static int applyQueueEntryToFileTrackingProgress(const BLByteSliceFileOperationQueueEntry &entry,
                                                     BLFileReference &file, const BLProgressSink &sink);
    static void queueUpEntriesOverlappedByEntryWithIncompleteOperationsContext(
        const BLByteSliceFileOperationQueueEntry &entry,
        std::list<BLByteSliceFileOperationInternal *> &incomplete, BLByteSliceFileOperationContext &context);

private:
    std::vector<std::shared_ptr<BLByteSliceFileOperationInternal>> m_operations;
    std::uint32_t m_maximumAllocatedMemory = kMaximumAllocatedMemory;
    std::uint32_t m_peakAllocatedMemory = 0;
    std::vector<BLUnwrittenBytes> m_unwritten;
};

} // namespace byteloom
