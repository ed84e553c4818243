/*
 * Accounts for the memory of one chained write and frees the buffers still queued when it ends. A
 * caller asks for a suggested length, allocates it, and passes the same length back when freeing,
 * which keeps the total exact. The budget is soft: allocating does not check it.
 */
#include "BLByteSliceFileOperationContext.h"

#include "BLAllocation.h"
#include "BLRange.h"

#include <malloc.h>

#include <algorithm>

namespace byteloom {

BLByteSliceFileOperationContext::BLByteSliceFileOperationContext(
    std::uint32_t softMaxAllocatedMemory, BLFileReference &file, const BLProgressSink &sink,
    std::deque<BLByteSliceFileOperationQueueEntry> &queue)
    : m_softMax(softMaxAllocatedMemory), m_file(file), m_sink(sink), m_queue(queue)
{}

BLByteSliceFileOperationContext::~BLByteSliceFileOperationContext()
{
    // A write that stopped early leaves buffered chunks behind: they are dropped here.
    for (BLByteSliceFileOperationQueueEntry &entry : m_queue) {
        // A null buffer is accepted only with length 0, so the length is zeroed to match.
        freeMemoryOfLength(entry.bytes, entry.bytes ? entry.length : 0);
        entry.bytes = nullptr;
    }
    m_queue.clear();
}

std::uint8_t *BLByteSliceFileOperationContext::allocateMemoryOfLength(std::uint32_t length)
{
    BL_ASSERT(length > 0);
    auto *p = static_cast<std::uint8_t *>(BLAllocate(length));
    m_total = BLSumInt(m_total, length);
    m_peak = std::max(m_peak, m_total);
    return p;
}

void BLByteSliceFileOperationContext::freeMemoryOfLength(std::uint8_t *buffer, std::uint32_t length)
{
    if (buffer)
        BL_ASSERT(length > 0);
    if (!buffer && length == 0)
        return;
    REQUIRE_NOT_NULL(buffer);
    BL_ASSERT(length <= malloc_usable_size(buffer));
    BL_ASSERT(length <= m_total);
    m_total -= length;
    BLFree(buffer);
}

std::uint32_t
BLByteSliceFileOperationContext::suggestedAllocationLengthForMinimumMaximum(std::uint32_t minimum,
                                                                            std::uint32_t maximum) const
{
    BL_ASSERT(maximum >= minimum);
    // The inner min gives 0 instead of wrapping once the total exceeds the limit. With a limit of
    // 4194304 and 4000000 in use, 194304 is left. The minimum is applied last, so a minimum of
    // 300000 would still yield 300000.
    std::uint32_t result = m_softMax - std::min(m_softMax, m_total);
    result = std::min(result, maximum);
    result = std::min(result, kMaximumSuggestion);
    result = std::max(result, minimum);
    BL_ASSERT(minimum <= result && result <= maximum);
    return result;
}

} // namespace byteloom
