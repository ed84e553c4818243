/*
 * Allocates fixed-capacity byte storage, appends to it, and copies its contents into a separate
 * buffer when more room is needed.
 */
#include "BLSharedBuffer.h"

#include "BLAllocation.h"

#include <cstring>
#include <new>

namespace byteloom {

BLSharedBuffer::BLSharedBuffer(std::uint32_t capacity)
    : m_bytes(new (std::nothrow) std::uint8_t[capacity ? capacity : 1]), m_capacity(capacity)
{
    if (!m_bytes)
        BLOutOfMemory(capacity);
}

BLRef<BLSharedBuffer> BLSharedBuffer::create(std::uint32_t capacity)
{
    return BLRef<BLSharedBuffer>::adopt(new BLSharedBuffer(capacity));
}

BLRef<BLSharedBuffer> BLSharedBuffer::createWithBytes(const void *bytes, std::uint32_t length)
{
    auto buffer = create(length);
    buffer->append(bytes, length);
    return buffer;
}

void BLSharedBuffer::append(const void *bytes, std::uint32_t n)
{
    BL_ASSERT(canAppendInPlace(n));
    if (n == 0)
        return;
    REQUIRE_NOT_NULL(bytes);
    const std::uint32_t at = length();
    std::memcpy(m_bytes.get() + at, bytes, n);
    // Stored after the copy, so a thread that loads the new length with acquire also sees the
    // bytes below it.
    m_length.store(at + n, std::memory_order_release);
}

BLRef<BLSharedBuffer> BLSharedBuffer::grownCopy(std::uint32_t minimumCapacity) const
{
    // Doubled in 64 bits so it cannot wrap. The floor of 256 and the cap follow, but a
    // minimumCapacity above the cap wins; capacity 100 with minimum 50 gives 256.
    std::uint64_t capacity = std::uint64_t(m_capacity) * 2;
    if (capacity < 256)
        capacity = 256;
    if (capacity < minimumCapacity)
        capacity = minimumCapacity;
    if (capacity > kMaximumCapacity)
        capacity = minimumCapacity > kMaximumCapacity ? minimumCapacity : kMaximumCapacity;
    auto copy = create(static_cast<std::uint32_t>(capacity));
    copy->append(bytes(), length());
    return copy;
}

} // namespace byteloom
