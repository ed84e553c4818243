#pragma once

#include "BLByteSlice.h"
#include "BLSharedBuffer.h"

#include <vector>

namespace byteloom {

// A slice over a window of a shared growable buffer followed by up to 15 bytes held in the
// slice itself. Typed and pasted bytes become these; appending at the end of the buffer
// lets a run of typing grow one slice instead of adding one slice per byte.
class BLSharedMemoryByteSlice final : public BLByteSlice
{
public:
    static constexpr std::uint32_t kMaximumTailLength = 15;
    static constexpr std::uint64_t kMaximumAppendedLength = 1u << 24;
    static constexpr std::uint64_t kMaximumAbsorbedLength = 64u << 10;

    // Copies the bytes: the last min(15, length) into the tail, the rest into a new buffer.
    static BLRef<BLSharedMemoryByteSlice> createWithUnsharedData(const void *bytes, std::size_t length);
    static BLRef<BLSharedMemoryByteSlice> createWithUnsharedData(const std::vector<std::uint8_t> &data)
    {
        return createWithUnsharedData(data.data(), data.size());
    }
    // Shares the whole buffer (no copy), empty tail.
    static BLRef<BLSharedMemoryByteSlice> createWithData(const BLRef<BLSharedBuffer> &buffer);
    // Shares a window of the buffer (no copy), empty tail.
    static BLRef<BLSharedMemoryByteSlice> createWithData(const BLRef<BLSharedBuffer> &buffer,
                                                         std::uint32_t offset, std::uint32_t length);
    // Shares a window (the buffer may be null only for an empty window) and copies the tail.
    static BLRef<BLSharedMemoryByteSlice> createWithSharedData(const BLRef<BLSharedBuffer> &buffer,
                                                               std::uint32_t offset, std::uint32_t length,
                                                               const void *tail, std::uint32_t tailLength);

    std::uint64_t length() const override { return std::uint64_t(m_length) + m_tailLength; }
    void copyBytesRange(void *dst, BLRange range) const override;
    BLRef<BLByteSlice> subsliceWithRange(BLRange range) const override;
    BLRef<BLByteSlice> byteSliceByAppendingSlice(const BLByteSlice &slice) const override;
    const char *className() const override { return "BLSharedMemoryByteSlice"; }

    const BLSharedBuffer *buffer() const { return m_buffer.get(); }
    std::uint32_t windowOffset() const { return m_offset; }
    std::uint32_t windowLength() const { return m_length; }
    std::uint32_t inlineTailLength() const { return m_tailLength; }

private:
    BLSharedMemoryByteSlice() = default;

    BLRef<BLSharedBuffer> m_buffer;
    std::uint32_t m_offset = 0;
    std::uint32_t m_length = 0;
    std::uint8_t m_tailLength = 0;
    std::uint8_t m_tail[kMaximumTailLength] = {};
};

} // namespace byteloom
