/*
 * Serves ranges of bytes held in one shared, immutable vector. The bytes are copied in once at
 * creation; after that a subslice only takes another reference to the vector with its own offset
 * and length, so the memory lives until the last slice over it goes.
 */
#include "BLFullMemoryByteSlice.h"

#include <cstring>

namespace byteloom {

BLFullMemoryByteSlice::BLFullMemoryByteSlice(std::shared_ptr<const std::vector<std::uint8_t>> data,
                                             std::uint32_t offset, std::uint32_t length)
    : m_data(std::move(data)), m_offset(offset), m_length(length)
{}

BLRef<BLFullMemoryByteSlice> BLFullMemoryByteSlice::createWithData(const void *bytes, std::size_t length)
{
    if (length)
        REQUIRE_NOT_NULL(bytes);
    const std::uint32_t len = ll2l(length);
    const auto *b = static_cast<const std::uint8_t *>(bytes);
    auto data = std::make_shared<const std::vector<std::uint8_t>>(b, b + length);
    return BLRef<BLFullMemoryByteSlice>::adopt(new BLFullMemoryByteSlice(std::move(data), 0, len));
}

void BLFullMemoryByteSlice::copyBytesRange(void *dst, BLRange range) const
{
    BL_ASSERT(range.location <= BLUInt32Max && range.length <= BLUInt32Max);
    BL_ASSERT(BLSumDoesNotOverflow(range.location, range.length));
    BL_ASSERT(range.location + range.length <= m_length);
    // An empty range ends here, before the null check, so dst may be null for it.
    if (range.length == 0)
        return;
    REQUIRE_NOT_NULL(dst);
    std::memcpy(dst, m_data->data() + m_offset + range.location, range.length);
}

BLRef<BLByteSlice> BLFullMemoryByteSlice::subsliceWithRange(BLRange range) const
{
    BL_ASSERT(range.length > 0);
    BL_ASSERT(range.location < m_length);
    // Written as a subtraction so that no sum can overflow; the check above keeps it from going
    // below zero.
    BL_ASSERT(m_length - range.location >= range.length);
    BL_ASSERT(range.location <= BLUInt32Max && range.length <= BLUInt32Max);
    // Offsets add up from the vector's start: location 4 in a slice with m_offset 10 begins at 14.
    return BLRef<BLByteSlice>::adopt(
        new BLFullMemoryByteSlice(m_data, m_offset + static_cast<std::uint32_t>(range.location),
                                  static_cast<std::uint32_t>(range.length)));
}

} // namespace byteloom
