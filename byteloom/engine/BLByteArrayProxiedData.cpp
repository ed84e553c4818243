/*
 * Serves a snapshot of a byte array from one of two backings: the copied array at first, a flat
 * buffer once bytes() has been called. The mutex guards the switch between them, which happens at
 * most once and in one direction.
 */
#include "BLByteArrayProxiedData.h"

#include "BLAllocation.h"
#include "BLAssert.h"

#include <cstring>
#include <limits>

namespace byteloom {

std::shared_ptr<BLByteArrayProxiedData> BLByteArrayProxiedData::create(const BLByteArray *array)
{
    REQUIRE_NOT_NULL(array);
    return std::shared_ptr<BLByteArrayProxiedData>(
        new BLByteArrayProxiedData(array->mutableCopy(), array->length()));
}

BLByteArrayProxiedData::BLByteArrayProxiedData(BLByteArrayRef array, std::uint64_t length)
    : m_byteArray(std::move(array)), m_length(length)
{}

const std::uint8_t *BLByteArrayProxiedData::bytes() const
{
    // Declared before the lock guard, so it is destroyed after it.
    BLByteArrayRef released;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_serializedData) {
        BL_ASSERT(m_byteArray != nullptr);
        BL_ASSERT(m_length <= std::numeric_limits<std::size_t>::max());
        auto *buffer = static_cast<std::uint8_t *>(BLAllocate(static_cast<std::size_t>(m_length)));
        // Owns the buffer before the copy starts: if the copy throws, the buffer is freed and the
        // array stays as the backing, so a later call can try again.
        std::shared_ptr<const std::uint8_t> flat(
            buffer, [](const std::uint8_t *p) { BLFree(const_cast<std::uint8_t *>(p)); });
        m_byteArray->copyBytesRange(buffer, BLRange{0, m_length});
        m_serializedData = std::move(flat);
        // The array goes after the lock is left.
        released = std::move(m_byteArray);
    }
    // The buffer is never replaced, so the pointer holds as long as this object lives.
    return m_serializedData.get();
}

bool BLByteArrayProxiedData::isFlattened() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serializedData != nullptr;
}

void BLByteArrayProxiedData::getBytesRange(void *dst, BLRange range) const
{
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, m_length}));
    // An empty range may come with a null destination.
    if (range.length == 0)
        return;
    REQUIRE_NOT_NULL(dst);
    // The backing with one more owner, so that a flattening meanwhile cannot pull it away.
    std::shared_ptr<const std::uint8_t> flat;
    BLByteArrayRef array;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        flat = m_serializedData;
        array = m_byteArray;
    }
    // Exactly one backing is set, and copying outside the lock lets other readers proceed.
    if (flat)
        std::memcpy(dst, flat.get() + range.location, static_cast<std::size_t>(range.length));
    else
        array->copyBytesRange(dst, range);
}

} // namespace byteloom
