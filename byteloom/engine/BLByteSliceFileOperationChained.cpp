/*
 * Moves pieces of a file to new places in the same file, even where they overwrite one another's
 * sources. Chunks are read into a queue, and before the head is written, each incomplete operation
 * reads whatever unread source bytes lie under it. Handling one entry can therefore lengthen the
 * queue. An operation leaves the incomplete list once its last bytes are queued, not when they are
 * written.
 */
#include "BLByteSliceFileOperationChained.h"

#include "BLFileReference.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace byteloom {

// The chain has no single target, so the base gets BLNoRange and each operation keeps its own
// range.
BLByteSliceFileOperationChained::BLByteSliceFileOperationChained(
    std::vector<std::shared_ptr<BLByteSliceFileOperationInternal>> operations)
    : BLByteSliceFileOperation(BLNoRange), m_operations(std::move(operations))
{
    for (const auto &op : m_operations)
        REQUIRE_NOT_NULL(op);
}

std::uint64_t BLByteSliceFileOperationChained::costToWrite() const
{
    std::uint64_t cost = 0;
    for (const auto &op : m_operations)
        cost = BLSum(cost, op->costToWrite());
    return cost;
}

int BLByteSliceFileOperationChained::applyQueueEntryToFileTrackingProgress(
    const BLByteSliceFileOperationQueueEntry &entry, BLFileReference &file, const BLProgressSink &sink)
{
    const int err = file.writeBytes(entry.bytes, entry.length, entry.offset);
    if (err == 0)
        sink.add(entry.length);
    return err;
}

// The entry's own operation is checked too while it has ranges left. Moving {0, 100} to {10, 100}
// with a first chunk of 40 writes 10..50, which covers its own unread source bytes 40..50.
void BLByteSliceFileOperationChained::queueUpEntriesOverlappedByEntryWithIncompleteOperationsContext(
    const BLByteSliceFileOperationQueueEntry &entry,
    std::list<BLByteSliceFileOperationInternal *> &incomplete, BLByteSliceFileOperationContext &context)
{
    for (auto it = incomplete.begin(); it != incomplete.end();) {
        if (context.sink().cancelled())
            return;
        (*it)->addQueueEntriesOverlappedByEntryWithContext(entry, context);
        if (!(*it)->hasRemainingTargetRange())
            it = incomplete.erase(it);
        else
            ++it;
    }
}

int BLByteSliceFileOperationChained::writeToFileTrackingProgress(BLFileReference &file,
                                                                 const BLProgressSink &sink, int *errorCode)
{
    std::deque<BLByteSliceFileOperationQueueEntry> queue;
    std::list<BLByteSliceFileOperationInternal *> incomplete;
    std::unordered_set<const void *> seen;
    for (const auto &op : m_operations) {
        // A duplicate would stay listed after its twin had used up the shared ranges, breaking the
        // rule that listed operations have some left.
        BL_ASSERT(seen.insert(op.get()).second);
        if (op->hasRemainingTargetRange())
            incomplete.push_back(op.get());
    }
    // Declared after the queue, so it is destroyed first and can still free the buffers left
    // there.
    BLByteSliceFileOperationContext context(m_maximumAllocatedMemory, file, sink, queue);
    int writeError = 0;
    m_unwritten.clear();
    // The span written since the device was last asked to start writing. A large move hands
    // its bytes to the device as it goes: the flush that ends the save then waits only for
    // the last of them, not for the whole file.
    constexpr std::uint64_t kWriteBackSpan = 8 << 20;
    std::uint64_t unflushedStart = UINT64_MAX;
    std::uint64_t unflushedEnd = 0;
    std::uint64_t unflushedBytes = 0;
    while (!incomplete.empty() && writeError == 0) {
        BLByteSliceFileOperationInternal *op = incomplete.front();
        BL_ASSERT(op->hasRemainingTargetRange());
        if (sink.cancelled())
            break;
        op->addQueueEntryWithContext(context);
        if (!op->hasRemainingTargetRange())
            incomplete.pop_front();
        while (!queue.empty()) {
            if (sink.cancelled())
                break;
            // A copy, since it is used after pop_front. The original stays queued meanwhile, so
            // the context still owns its buffer if a read raises.
            const BLByteSliceFileOperationQueueEntry entry = queue.front();
            queueUpEntriesOverlappedByEntryWithIncompleteOperationsContext(entry, incomplete, context);
            // A cancelled gathering may have skipped sources under this entry; writing it now
            // would destroy bytes nobody has read.
            if (sink.cancelled())
                break;
            writeError = applyQueueEntryToFileTrackingProgress(entry, file, sink);
            if (writeError == 0) {
                // The span covers gaps as well: chunks at 0..100 and 300..400 count as 200 bytes
                // but give the span 0..400.
                unflushedStart = BLMin(unflushedStart, entry.offset);
                unflushedEnd = std::max(unflushedEnd, entry.offset + entry.length);
                unflushedBytes += entry.length;
                if (unflushedBytes >= kWriteBackSpan) {
                    file.startWriteBack(unflushedStart, unflushedEnd - unflushedStart);
                    unflushedStart = UINT64_MAX;
                    unflushedEnd = 0;
                    unflushedBytes = 0;
                }
            }
            if (writeError != 0) {
                // The failed entry is still at the head, so it is saved with those behind it. The
                // bytes are copied because the buffers are freed before this method returns.
                for (const BLByteSliceFileOperationQueueEntry &held : queue)
                    m_unwritten.push_back(
                        BLUnwrittenBytes{held.offset, {held.bytes, held.bytes + held.length}});
            }
            // Removed before its buffer is freed, so the context's destructor cannot free it a
            // second time.
            queue.pop_front();
            context.freeMemoryOfLength(entry.bytes, entry.length);
            if (writeError != 0) {
                std::fprintf(stderr, "Got err %d (%s)\n", writeError, std::strerror(writeError));
                break;
            }
        }
        if (sink.cancelled())
            break;
    }
    // Taken before the returns below, so failed and cancelled writes report their peak too.
    m_peakAllocatedMemory = context.peakAllocatedMemory();
    // A write error is reported as a failure even when cancellation came at the same time.
    if (writeError != 0) {
        if (errorCode)
            *errorCode = writeError;
        return kFailed;
    }
    if (sink.cancelled())
        return kCancelled;
    BL_ASSERT(queue.empty());
    return kWritten;
}

} // namespace byteloom
