/*
 * Moves one slice within a file by reading it piece by piece into queued buffers, which the
 * chained write stores later. The remaining target ranges record what has not been read yet, and
 * source positions follow from them by a fixed shift. One path takes the next piece from the front
 * of the first range; the other takes what a coming write would overwrite, which can split a range
 * in two. Both take budget from the context and queue the entry before reading it.
 */
#include "BLByteSliceFileOperationInternal.h"

#include "BLFileReference.h"

#include <unistd.h>

namespace byteloom {

namespace {

// A piece that ends inside a page of the target makes the file system read that page back
// before the next piece completes it (its partial-page path, slow when the page has left the
// cache). So a piece ends on a page boundary of its target whenever it can: cut back to the
// last boundary past its start that still covers atLeast bytes of the target; otherwise as it
// was. Pieces are only shortened, never lengthened, so the memory budget holds as before.
std::uint64_t pageAlignedTargetEnd(std::uint64_t targetStart, std::uint64_t targetEnd, std::uint64_t atLeast)
{
    // Asked of the system once; 4096 serves when it gives no size.
    static const std::uint64_t page = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::uint64_t>(size) : 4096u;
    }();
    // atLeast is a position in the target, not a count. With 4096-byte pages, a piece 1000..10000
    // ends at 8192, or stays at 10000 if atLeast is 9000. A piece 5000..8000 keeps its end, as
    // 4096 lies before its start.
    const std::uint64_t aligned = targetEnd / page * page;
    return aligned > targetStart && aligned >= atLeast ? aligned : targetEnd;
}

} // namespace

// The whole target starts as one remaining range. The equal lengths checked here are what make the
// mapping between source and target a plain shift.
BLByteSliceFileOperationInternal::BLByteSliceFileOperationInternal(const BLByteSliceRef &val,
                                                                   BLRange sourceRange, BLRange targetRange)
    : BLByteSliceFileOperation(targetRange), m_slice(val), m_remainingTargetRanges{targetRange},
      m_sourceRange(sourceRange)
{
    REQUIRE_NOT_NULL(val);
    BL_ASSERT(val->length() == sourceRange.length && val->length() == targetRange.length);
    BL_ASSERT(BLSumDoesNotOverflow(sourceRange.location, sourceRange.length));
    BL_ASSERT(BLSumDoesNotOverflow(targetRange.location, targetRange.length));
}

// Each byte counts once when read here and once when the chain writes it.
std::uint64_t BLByteSliceFileOperationInternal::costToWrite() const
{
    return BLProductULL(targetRange().length, 2);
}

std::string BLByteSliceFileOperationInternal::description() const
{
    return BLByteSliceFileOperation::description() + " (" + BLRangeDescription(m_sourceRange) + " -> " +
           BLRangeDescription(targetRange()) + ")";
}

// The exclusive end is accepted too. With source {100, 50} and target {400, 50}, 420 gives 120 and
// 450 gives 150.
std::uint64_t BLByteSliceFileOperationInternal::sourceLocationForTargetLocation(std::uint64_t location) const
{
    const BLRange target = targetRange();
    BL_ASSERT(m_sourceRange.length == target.length);
    BL_ASSERT(location >= target.location && location - target.location <= target.length);
    return m_sourceRange.location + (location - target.location);
}

std::uint64_t BLByteSliceFileOperationInternal::targetLocationForSourceLocation(std::uint64_t location) const
{
    const BLRange target = targetRange();
    BL_ASSERT(m_sourceRange.length == target.length);
    BL_ASSERT(location >= m_sourceRange.location &&
              location - m_sourceRange.location <= m_sourceRange.length);
    return target.location + (location - m_sourceRange.location);
}

void BLByteSliceFileOperationInternal::addQueueEntryWithContext(BLByteSliceFileOperationContext &context)
{
    BL_ASSERT(hasRemainingTargetRange());
    // A reference, so advancing it below updates the member; it is dead once the emptied range is
    // erased.
    BLRange &r = m_remainingTargetRanges.front();
    const std::uint64_t source = sourceLocationForTargetLocation(r.location);
    // The minimum of 1 guarantees progress even when the budget is used up; the maximum is capped
    // because entry lengths have 32 bits.
    std::uint32_t length =
        context.suggestedAllocationLengthForMinimumMaximum(1, ll2l(BLMin(r.length, BLUInt32Max)));
    // Only a piece that leaves some of the range behind is trimmed. A boundary must lie past the
    // start to be used, so the length stays above zero.
    if (length < r.length)
        length =
            static_cast<std::uint32_t>(pageAlignedTargetEnd(r.location, r.location + length, 0) - r.location);
    BL_ASSERT(length > 0 && length <= r.length);
    BLByteSliceFileOperationQueueEntry entry;
    entry.bytes = context.allocateMemoryOfLength(length);
    entry.offset = r.location;
    entry.source = source;
    entry.length = length;
    r.location += length;
    r.length -= length;
    if (r.length == 0)
        m_remainingTargetRanges.erase(m_remainingTargetRanges.begin());
    // Queued before reading, so a read that raises leaves the buffer with the context.
    context.queue().push_back(entry);
    context.file().readBytes(entry.bytes, length, source);
    context.sink().add(length);
}

// Reads ahead the unread source bytes that writing the given entry would destroy, comparing the
// entry's target with the source side of each remaining range. Cancellation can end it with
// overlaps still unread, so the caller must check the sink before writing the entry.
void BLByteSliceFileOperationInternal::addQueueEntriesOverlappedByEntryWithContext(
    const BLByteSliceFileOperationQueueEntry &overlap, BLByteSliceFileOperationContext &context)
{
    BL_ASSERT(hasRemainingTargetRange());
    BL_ASSERT(overlap.length > 0);
    const BLRange written{overlap.offset, overlap.length};
    for (std::size_t i = 0; i < m_remainingTargetRanges.size();) {
        if (context.sink().cancelled())
            return;
        const BLRange r = m_remainingTargetRanges[i];
        const BLRange p{sourceLocationForTargetLocation(r.location), r.length};
        BL_ASSERT(BLRangeIsSubrangeOfRange(p, m_sourceRange));
        if (!BLIntersectsRange(written, p)) {
            ++i;
            continue;
        }
        std::uint64_t left = std::max(written.location, p.location);
        std::uint64_t right = std::min(BLMaxRange(written), BLMaxRange(p));
        BL_ASSERT(right > left && right - left <= BLUInt32Max);
        // The overlap is the minimum, so it is read whole even past the budget; room to spare
        // widens the piece within p.
        const std::uint32_t amount = context.suggestedAllocationLengthForMinimumMaximum(
            static_cast<std::uint32_t>(right - left), ll2l(BLMin(p.length, BLUInt32Max)));
        const std::uint64_t extra = amount - (right - left);
        // Grows left first, then right with what remains. For p 100..200, an overlap of 130..150
        // and an amount of 60, extra is 40: 30 go left and 10 right, giving 100..160. Reaching the
        // start of p leaves no fragment on that side.
        const std::uint64_t leftExtension = BLMin(extra, left - p.location);
        const std::uint64_t rightExtension = BLMin(extra - leftExtension, BLMaxRange(p) - right);
        // Kept from before the widening: trimming to a page may give back the extension, but not
        // bytes the write is about to cover.
        const std::uint64_t endangeredRight = right;
        left -= leftExtension;
        right += rightExtension;
        BL_ASSERT(right <= BLMaxRange(p) && right - left == amount);
        if (right < BLMaxRange(p)) {
            // The rest of P stays for later pieces: end this one on a page of the target.
            const std::uint64_t targetEnd = pageAlignedTargetEnd(
                targetLocationForSourceLocation(left), targetLocationForSourceLocation(right),
                targetLocationForSourceLocation(endangeredRight));
            right = sourceLocationForTargetLocation(targetEnd);
        }
        BL_ASSERT(right > left && right - left <= amount);
        const std::uint32_t length = static_cast<std::uint32_t>(right - left);

        BLByteSliceFileOperationQueueEntry entry;
        entry.length = length;
        entry.offset = targetLocationForSourceLocation(left);
        entry.bytes = context.allocateMemoryOfLength(length);
        entry.source = left;
        // Goes behind the entry being examined; its own write is checked for overlaps in turn when
        // it reaches the head.
        context.queue().push_back(entry);
        context.file().readBytes(entry.bytes, length, left);
        context.sink().add(length);

        // What stays unread, as target ranges. If targets lie 1000 above sources, the piece
        // 100..160 of p 100..200 leaves {1160, 40}.
        std::vector<BLRange> fragments;
        if (left > p.location)
            fragments.push_back(BLRange{r.location, left - p.location});
        if (BLMaxRange(p) > right)
            fragments.push_back(BLRange{targetLocationForSourceLocation(right), BLMaxRange(p) - right});
        for (const BLRange &f : fragments)
            BL_ASSERT(BLRangeIsSubrangeOfRange(f, targetRange()));
        // The fragments take the old range's place, left before right, so the remaining ranges
        // stay in ascending order.
        m_remainingTargetRanges.erase(m_remainingTargetRanges.begin() + static_cast<long>(i));
        m_remainingTargetRanges.insert(m_remainingTargetRanges.begin() + static_cast<long>(i),
                                       fragments.begin(), fragments.end());
        // Steps past the fragments, which cannot meet the written range because the whole overlap
        // was taken. With no fragments, i already points at the next range.
        i += fragments.size();
    }
}

} // namespace byteloom
