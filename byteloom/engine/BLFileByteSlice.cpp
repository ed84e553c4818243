/*
 * Serves bytes of an open file through a window given by offset and length. Callers use positions
 * relative to the window, which are shifted by the offset just before the file is read.
 */
#include "BLFileByteSlice.h"

namespace byteloom {

BLRef<BLFileByteSlice> BLFileByteSlice::createWithFile(const BLRef<BLFileReference> &file)
{
    REQUIRE_NOT_NULL(file);
    return createWithFile(file, 0, file->length());
}

BLRef<BLFileByteSlice> BLFileByteSlice::createWithFile(const BLRef<BLFileReference> &file,
                                                       std::uint64_t offset, std::uint64_t length)
{
    REQUIRE_NOT_NULL(file);
    BL_ASSERT(BLSum(offset, length) <= file->length());
    return BLRef<BLFileByteSlice>::adopt(new BLFileByteSlice(file, offset, length));
}

void BLFileByteSlice::copyBytesRange(void *dst, BLRange range) const
{
    // A null destination is allowed only for an empty range.
    if (range.length)
        REQUIRE_NOT_NULL(dst);
    // The whole range must lie in this slice's window, not only its length.
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, m_length}));
    // With m_offset 100, a range at location 5 is read from file position 105.
    m_file->readBytes(dst, range.length, BLSum(range.location, m_offset));
}

BLRef<BLByteSlice> BLFileByteSlice::subsliceWithRange(BLRange range) const
{
    BL_ASSERT(BLSumDoesNotOverflow(m_offset, m_length));
    BL_ASSERT(range.length > 0);
    BL_ASSERT(range.location < m_length);
    // The check above ensures location is below m_length, so this subtraction cannot wrap.
    BL_ASSERT(m_length - range.location >= range.length);
    if (range.location == 0 && range.length == m_length)
        return self();
    // The new slice shares the file reference and adds the offsets: location 5 in a window at 100
    // starts at 105.
    return BLRef<BLByteSlice>::adopt(new BLFileByteSlice(m_file, m_offset + range.location, range.length));
}

BLRange BLFileByteSlice::sourceRangeForFile(const BLFileReference &reference) const
{
    return m_file->isEqual(reference) ? BLRange{m_offset, m_length} : BLNoRange;
}

} // namespace byteloom
