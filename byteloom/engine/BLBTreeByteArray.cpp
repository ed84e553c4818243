/*
 * Edits and reads a byte array by replacing whole slices in its tree. A change inside a slice cuts
 * it into subslices, removes it and inserts the pieces. Replacement deletes the range first and
 * then inserts, and deletion puts the surviving ends back through the same insertion code. Public
 * edits call the generation and lock check before they touch the tree. Copying and subarrays walk
 * the slices from the one that holds the start of the range.
 */
#include "BLBTreeByteArray.h"

#include <cstring>

namespace byteloom {

std::shared_ptr<BLBTreeByteArray> BLBTreeByteArray::create()
{
    return std::shared_ptr<BLBTreeByteArray>(new BLBTreeByteArray);
}

void BLBTreeByteArray::enumerateByteSlices(const std::function<bool(BLByteSlice &)> &fn) const
{
    BLBTree::Enumerator e = m_btree.entryEnumerator();
    while (BLByteSlice *slice = e.nextObject()) {
        if (!fn(*slice))
            return;
    }
}

std::string BLBTreeByteArray::description() const
{
    if (m_btree.isEmpty())
        return "(empty tree)";
    return BLByteArray::description() + ": " + m_btree.description();
}

void BLBTreeByteArray::copyBytesRange(void *dst, BLRange range) const
{
    BL_ASSERT(BLMaxRange(range) <= length());
    // Must come before the walk: an empty range at the very end has no slice for findLeaf to find.
    // It also lets dst be null when nothing is copied.
    if (range.length == 0)
        return;
    REQUIRE_NOT_NULL(dst);
    auto *out = static_cast<std::uint8_t *>(dst);
    std::uint64_t position = range.location;
    std::uint64_t remaining = range.length;
    m_btree.applyFunctionToEntriesStartingAtOffset(
        [&](BLByteSlice &slice, std::uint64_t sliceStart) {
            BL_ASSERT(sliceStart <= position);
            // Only the first slice can start before position: with slices of 10 and 20 bytes,
            // range {8, 5} copies 2 bytes from offset 8 of the first, then 3 from offset 0 of the
            // second.
            const std::uint64_t into = position - sliceStart;
            BL_ASSERT(into < slice.length());
            const std::uint64_t n = BLMin(slice.length() - into, remaining);
            slice.copyBytesRange(out, BLRange{into, n});
            out += n;
            position += n;
            remaining -= n;
            return remaining > 0;
        },
        range.location);
    BL_ASSERT(remaining == 0);
}

// Tries to join the slice to the one that ends at offset, and returns false with the tree
// unchanged if they do not combine. offset must be a slice boundary above 0, so that offset - 1
// lies in the preceding slice.
bool BLBTreeByteArray::fastPathInsertByteSliceAtOffset(const BLByteSliceRef &slice, std::uint64_t offset)
{
    BL_ASSERT(offset > 0);
    std::uint64_t previousStart = 0;
    BLByteSlice *previous = m_btree.entryContainingOffset(offset - 1, &previousStart);
    BL_ASSERT(previousStart + previous->length() == offset);
    BLByteSliceRef combined = previous->byteSliceByAppendingSlice(*slice);
    if (!combined)
        return false;
    // previous may be destroyed by this removal; combined takes its place at the same start.
    m_btree.removeEntryAtOffset(previousStart);
    m_btree.insertEntryAtOffset(combined, previousStart);
    return true;
}

void BLBTreeByteArray::insertByteSliceAtOffset(const BLByteSliceRef &slice, std::uint64_t offset)
{
    REQUIRE_NOT_NULL(slice);
    const std::uint64_t sliceLength = slice->length();
    BL_ASSERT(sliceLength > 0);
    incrementGenerationOrRaiseIfLockedForSelector("insertByteSlice:atOffset:");
    const std::uint64_t before = length();
    BL_ASSERT(offset <= before);
    if (offset == 0) {
        m_btree.insertEntryAtOffset(slice, 0);
    } else {
        std::uint64_t start = offset;
        // At the end of the array no slice contains offset, so the lookup is skipped.
        BLByteSlice *containing = offset < before ? m_btree.entryContainingOffset(offset, &start) : nullptr;
        if (offset == before || start == offset) {
            if (!fastPathInsertByteSliceAtOffset(slice, offset))
                m_btree.insertEntryAtOffset(slice, offset);
        } else {
            const std::uint64_t into = offset - start;
            const std::uint64_t containingLength = containing->length();
            // Both parts are cut before the removal, which may destroy containing. The pieces then
            // go in at start from last to first: splitting 10 bytes at 3 for a slice of 4 inserts
            // 7, then 4, then 3, which reads 3, 4, 7.
            BLByteSliceRef first = containing->subsliceWithRange(BLRange{0, into});
            BLByteSliceRef second = containing->subsliceWithRange(BLRange{into, containingLength - into});
            m_btree.removeEntryAtOffset(start);
            m_btree.insertEntryAtOffset(second, start);
            BLByteSliceRef combined = first->byteSliceByAppendingSlice(*slice);
            if (combined) {
                m_btree.insertEntryAtOffset(combined, start);
            } else {
                m_btree.insertEntryAtOffset(slice, start);
                m_btree.insertEntryAtOffset(first, start);
            }
        }
    }
    BL_ASSERT(length() == before + sliceLength);
}

void BLBTreeByteArray::deleteBytesInRange(BLRange range)
{
    incrementGenerationOrRaiseIfLockedForSelector("deleteBytesInRange:");
    const std::uint64_t before = length();
    BL_ASSERT(BLMaxRange(range) <= before);
    if (range.length == 0)
        return;
    if (range.location == 0 && range.length == before) {
        m_btree.removeAllEntries();
        return;
    }
    std::uint64_t location = range.location;
    std::uint64_t remaining = range.length;
    std::uint64_t place = 0;
    bool first = true;
    BLByteSliceRef beforePiece;
    BLByteSliceRef afterPiece;
    // Each pass removes the slice holding location, and the next one moves up to the same start,
    // so place serves for all. With slices of 10 and 20 bytes, deleting {4, 16} takes 6 and then
    // 10 bytes and keeps pieces of 4 and 10.
    while (remaining > 0) {
        std::uint64_t sliceStart = 0;
        BLByteSlice *slice = m_btree.entryContainingOffset(location, &sliceStart);
        BL_ASSERT(sliceStart <= location);
        const std::uint64_t into = location - sliceStart;
        const std::uint64_t sliceLength = slice->length();
        BL_ASSERT(into < sliceLength);
        const std::uint64_t part = BLMin(sliceLength - into, remaining);
        if (into > 0)
            beforePiece = slice->subsliceWithRange(BLRange{0, into});
        if (into + part < sliceLength)
            afterPiece = slice->subsliceWithRange(BLRange{into + part, sliceLength - into - part});
        if (first) {
            place = sliceStart;
            first = false;
        }
        m_btree.removeEntryAtOffset(sliceStart);
        remaining -= part;
        location = sliceStart;
    }
    // Both pieces go in at place, so the later one is first. If it joins the slice before it,
    // place is no longer a boundary, and inserting beforePiece splits there again.
    if (afterPiece)
        insertByteSliceAtOffset(afterPiece, place);
    if (beforePiece)
        insertByteSliceAtOffset(beforePiece, place);
    BL_ASSERT(length() == before - range.length);
}

// An empty slice makes this a plain deletion. range.location stays valid after the deletion
// because the bytes before it are kept.
void BLBTreeByteArray::insertByteSliceInRange(const BLByteSliceRef &slice, BLRange range)
{
    REQUIRE_NOT_NULL(slice);
    incrementGenerationOrRaiseIfLockedForSelector("insertByteSlice:inRange:");
    if (range.length > 0)
        deleteBytesInRange(range);
    if (slice->length() > 0)
        insertByteSliceAtOffset(slice, range.location);
}

std::shared_ptr<BLByteArray> BLBTreeByteArray::subarrayWithRange(BLRange range) const
{
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, length()}));
    if (range.location == 0 && range.length == length())
        return mutableCopy();
    auto result = create();
    if (range.length == 0)
        return result;
    std::uint64_t position = range.location;
    std::uint64_t remaining = range.length;
    std::uint64_t end = 0;
    m_btree.applyFunctionToEntriesStartingAtOffset(
        [&](BLByteSlice &slice, std::uint64_t sliceStart) {
            const std::uint64_t into = position - sliceStart;
            const std::uint64_t n = BLMin(slice.length() - into, remaining);
            // Slices wholly inside the range are shared; only the first and last can be cut.
            // Pieces are appended directly to the new tree, without trying to join neighbours.
            BLByteSliceRef piece = (into == 0 && n == slice.length())
                                       ? BLByteSliceRef::share(&slice)
                                       : slice.subsliceWithRange(BLRange{into, n});
            result->m_btree.insertEntryAtOffset(piece, end);
            end += n;
            position += n;
            remaining -= n;
            return remaining > 0;
        },
        range.location);
    BL_ASSERT(result->length() == range.length);
    return result;
}

std::shared_ptr<BLByteArray> BLBTreeByteArray::mutableCopy() const
{
    // Same slices, new nodes.
    return std::shared_ptr<BLBTreeByteArray>(new BLBTreeByteArray(m_btree));
}

} // namespace byteloom
