#pragma once

#include "BLByteSliceFileOperationQueueEntry.h"
#include "BLProgressTracker.h"

#include <cstdint>
#include <deque>

namespace byteloom {

class BLFileReference;

// The state of one chained write: the memory budget and what is allocated against it, the
// file, the progress sink and the queue of buffered chunks.
class BLByteSliceFileOperationContext
{
public:
    static constexpr std::uint32_t kMaximumSuggestion = 524288;

    BLByteSliceFileOperationContext(std::uint32_t softMaxAllocatedMemory, BLFileReference &file,
                                    const BLProgressSink &sink,
                                    std::deque<BLByteSliceFileOperationQueueEntry> &queue);
    ~BLByteSliceFileOperationContext();

    std::uint8_t *allocateMemoryOfLength(std::uint32_t length);
    void freeMemoryOfLength(std::uint8_t *buffer, std::uint32_t length);
    // What to allocate for a read of at least minimum and at most maximum bytes: what is
    // left of the budget, at most 512 KiB, but never less than minimum.
    std::uint32_t suggestedAllocationLengthForMinimumMaximum(std::uint32_t minimum,
                                                             std::uint32_t maximum) const;

    std::uint32_t softMaxAllocatedMemory() const { return m_softMax; }
    std::uint32_t totalAllocatedMemory() const { return m_total; }
    std::uint32_t peakAllocatedMemory() const { return m_peak; }
    BLFileReference &file() const { return m_file; }
    const BLProgressSink &sink() const { return m_sink; }
    std::deque<BLByteSliceFileOperationQueueEntry> &queue() const { return m_queue; }

private:
    std::uint32_t m_softMax;
    std::uint32_t m_total = 0;
    std::uint32_t m_peak = 0;
    BLFileReference &m_file;
    const BLProgressSink &m_sink;
    std::deque<BLByteSliceFileOperationQueueEntry> &m_queue;
};

} // namespace byteloom
