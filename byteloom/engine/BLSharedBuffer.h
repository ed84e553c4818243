#pragma once

#include "BLRefCounted.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace byteloom {

// A growable byte buffer shared by shared-memory slices. Its storage never moves: bytes are
// only ever added at the end within a fixed capacity, so a thread reading the bytes of an
// existing window is never disturbed by an edit that appends. Growing beyond the capacity
// makes a new, larger buffer (copy-on-grow); slices over the old one keep it alive.
class BLSharedBuffer final : public BLRefCounted
{
public:
    static constexpr std::uint32_t kMaximumCapacity = 1u << 24;

    static BLRef<BLSharedBuffer> create(std::uint32_t capacity);
    static BLRef<BLSharedBuffer> createWithBytes(const void *bytes, std::uint32_t length);

    std::uint32_t length() const { return m_length.load(std::memory_order_acquire); }
    std::uint32_t capacity() const { return m_capacity; }
    const std::uint8_t *bytes() const { return m_bytes.get(); }

    // Room for n more bytes without moving anything.
    bool canAppendInPlace(std::uint32_t n) const { return n <= m_capacity - length(); }
    // Adds bytes at the end; they must fit in the capacity.
    void append(const void *bytes, std::uint32_t n);
    // A new buffer holding a copy of this one's bytes, with room for at least minimumCapacity.
    BLRef<BLSharedBuffer> grownCopy(std::uint32_t minimumCapacity) const;

private:
    explicit BLSharedBuffer(std::uint32_t capacity);

    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::uint32_t m_capacity;
    std::atomic<std::uint32_t> m_length{0};
};

} // namespace byteloom
