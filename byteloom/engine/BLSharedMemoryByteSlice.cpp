/*
 * Holds a run of bytes as a window into a reference-counted buffer, followed by a short tail
 * stored in the slice itself. New slices are all made by createWithSharedData, which checks the
 * window and the tail. Appending yields a new slice that uses spare tail room first and otherwise
 * spills into the buffer, in place when this window ends where the buffer's bytes end. A null
 * result from appending means the bytes were not absorbed and nothing was changed.
 */
#include "BLSharedMemoryByteSlice.h"

#include <algorithm>
#include <cstring>

namespace byteloom {

// The last bytes go into the tail and the rest into a new buffer: with a tail limit of 15, 100
// bytes give a lead of 85, a tail of 15 and a capacity of 341. Input that fits in the tail gets no
// buffer at all.
BLRef<BLSharedMemoryByteSlice> BLSharedMemoryByteSlice::createWithUnsharedData(const void *unsharedData,
                                                                               std::size_t length)
{
    if (length)
        REQUIRE_NOT_NULL(unsharedData);
    const std::uint32_t len = ll2l(length);
    const auto *bytes = static_cast<const std::uint8_t *>(unsharedData);
    const std::uint32_t tail = len < kMaximumTailLength ? len : kMaximumTailLength;
    const std::uint32_t lead = len - tail;
    BLRef<BLSharedBuffer> buffer;
    if (lead > 0) {
        // Room to grow in place when typing continues after these bytes.
        const std::uint32_t room = lead <= (1u << 20) ? std::max<std::uint32_t>(lead, 256) : 0;
        buffer = BLSharedBuffer::create(lead + room);
        buffer->append(bytes, lead);
    }
    return createWithSharedData(buffer, 0, lead, bytes + lead, tail);
}

BLRef<BLSharedMemoryByteSlice> BLSharedMemoryByteSlice::createWithData(const BLRef<BLSharedBuffer> &dat)
{
    REQUIRE_NOT_NULL(dat);
    // The window is fixed at the length the buffer has now; bytes appended later stay outside it.
    return createWithData(dat, 0, dat->length());
}

BLRef<BLSharedMemoryByteSlice> BLSharedMemoryByteSlice::createWithData(const BLRef<BLSharedBuffer> &dat,
                                                                       std::uint32_t offset,
                                                                       std::uint32_t length)
{
    REQUIRE_NOT_NULL(dat);
    return createWithSharedData(dat, offset, length, nullptr, 0);
}

BLRef<BLSharedMemoryByteSlice> BLSharedMemoryByteSlice::createWithSharedData(const BLRef<BLSharedBuffer> &dat,
                                                                             std::uint32_t offset,
                                                                             std::uint32_t length,
                                                                             const void *tail,
                                                                             std::uint32_t tailLength)
{
    if (offset != 0 || length != 0)
        REQUIRE_NOT_NULL(dat);
    if (tailLength != 0)
        REQUIRE_NOT_NULL(tail);
    BL_ASSERT(tailLength <= kMaximumTailLength);
    // Catches a 32-bit wrap, which could otherwise slip past the bounds check that follows.
    BL_ASSERT(offset + length >= offset);
    BL_ASSERT(!dat || offset + length <= dat->length());
    auto slice = BLRef<BLSharedMemoryByteSlice>::adopt(new BLSharedMemoryByteSlice);
    slice->m_buffer = dat;
    slice->m_offset = offset;
    slice->m_length = length;
    slice->m_tailLength = static_cast<std::uint8_t>(tailLength);
    if (tailLength)
        std::memcpy(slice->m_tail, tail, tailLength);
    BL_ASSERT(slice->length() == std::uint64_t(length) + tailLength);
    return slice;
}

// The window is read first and the tail supplies what remains. With a window of 20 bytes, range
// {18, 5} takes 2 bytes from the window and 3 from the tail, starting at tail offset 0.
void BLSharedMemoryByteSlice::copyBytesRange(void *dst, BLRange range) const
{
    BL_ASSERT(BLSumDoesNotOverflow(range.location, range.length));
    BL_ASSERT(range.location + range.length <= length());
    if (range.length == 0)
        return;
    REQUIRE_NOT_NULL(dst);
    auto *out = static_cast<std::uint8_t *>(dst);
    std::uint64_t windowPart = 0;
    if (range.location < m_length) {
        windowPart = BLMin(range.length, m_length - range.location);
        BL_ASSERT(m_buffer && m_offset + range.location + windowPart <= m_buffer->length());
        std::memcpy(out, m_buffer->bytes() + m_offset + range.location, windowPart);
    }
    const std::uint64_t tailPart = range.length - windowPart;
    if (tailPart) {
        const std::uint64_t tailStart = range.location + windowPart - m_length;
        BL_ASSERT(tailStart + tailPart <= m_tailLength);
        std::memcpy(out + windowPart, m_tail + tailStart, tailPart);
    }
}

// The result shares the buffer instead of copying the window. An empty range is accepted only on
// an empty slice, where it is the whole range and returns self.
BLRef<BLByteSlice> BLSharedMemoryByteSlice::subsliceWithRange(BLRange range) const
{
    if (range.location == 0 && range.length == length())
        return self();
    BL_ASSERT(range.length > 0);
    BL_ASSERT(range.location < length() && length() - range.location >= range.length);
    std::uint32_t windowLocation = 0;
    std::uint32_t windowLength = 0;
    if (range.location < m_length) {
        windowLocation = static_cast<std::uint32_t>(range.location);
        windowLength = static_cast<std::uint32_t>(BLMin(range.length, m_length - range.location));
    }
    const std::uint64_t tailLength = range.length - windowLength;
    // Wraps around when the range ends inside the window, as in 5 - 20, so the value has meaning
    // only when tailLength is not zero; the check and the calls below depend on that.
    const std::uint64_t tailStart = range.location + windowLength - m_length;
    BL_ASSERT(tailStart + tailLength <= m_tailLength || tailLength == 0);
    BLRef<BLSharedMemoryByteSlice> result;
    if (windowLength > 0) {
        BL_ASSERT(m_buffer);
        result = createWithSharedData(m_buffer, m_offset + windowLocation, windowLength,
                                      tailLength ? m_tail + tailStart : nullptr,
                                      static_cast<std::uint32_t>(tailLength));
    } else {
        // A range wholly in the tail leaves the buffer out, so the result does not keep that
        // storage alive.
        result =
            createWithSharedData(nullptr, 0, 0, m_tail + tailStart, static_cast<std::uint32_t>(tailLength));
    }
    BL_ASSERT(result->length() == range.length);
    return result;
}

BLRef<BLByteSlice> BLSharedMemoryByteSlice::byteSliceByAppendingSlice(const BLByteSlice &slice) const
{
    const std::uint64_t n = slice.length();
    const std::uint64_t m = length();
    if (n == 0)
        return self();
    // Only small runs already in memory are absorbed: an edit must never read the file or
    // copy a large run of bytes around.
    if (slice.isSourcedFromFile() || n > kMaximumAbsorbedLength)
        return nullptr;
    if (n <= kMaximumTailLength - m_tailLength) {
        std::uint8_t tail[kMaximumTailLength];
        std::memcpy(tail, m_tail, m_tailLength);
        slice.copyBytesRange(tail + m_tailLength, BLRange{0, n});
        auto result = createWithSharedData(m_buffer, m_offset, m_length, tail,
                                           m_tailLength + static_cast<std::uint32_t>(n));
        BL_ASSERT(result->length() == m + n);
        return result;
    }
    const std::uint32_t bufferLength = m_buffer ? m_buffer->length() : 0;
    // The window can grow only if it ends at the buffer's end. Once another slice has appended in
    // place after this window, the bytes that follow belong to that slice.
    if (bufferLength != m_offset + m_length || m + n >= kMaximumAppendedLength)
        return nullptr;

    // All but the last 15 bytes of (tail + argument) move into the buffer; the last 15 become
    // the new tail. Nothing inside an existing window is ever written.
    const std::uint64_t combined = m_tailLength + n;
    // At least 1, because the new bytes did not fit in the spare tail. Tail 10 and n 20 give moved
    // 15, made of 10 bytes from the tail and 5 from the argument; tail 10 and n 8 give moved 3,
    // all from the tail.
    const std::uint64_t moved = combined - kMaximumTailLength;
    const std::uint32_t fromTail = static_cast<std::uint32_t>(BLMin(moved, m_tailLength));
    const std::uint32_t fromArgument = static_cast<std::uint32_t>(moved - fromTail);

    BLRef<BLSharedBuffer> buffer = m_buffer;
    std::uint32_t offset = m_offset;
    const std::uint32_t movedLength = static_cast<std::uint32_t>(moved);
    if (!buffer) {
        buffer = BLSharedBuffer::create(movedLength < 256 ? 256 : movedLength);
    } else if (!buffer->canAppendInPlace(movedLength)) {
        // Copy only this slice's window into the bigger buffer; older slices keep the old one.
        const std::uint64_t need = std::uint64_t(m_length) + movedLength;
        std::uint64_t capacity =
            BLMin(BLSharedBuffer::kMaximumCapacity, std::max<std::uint64_t>(need * 2, 256));
        // The cap must not leave less room than the window and the moved bytes need.
        if (capacity < need)
            capacity = need;
        BLRef<BLSharedBuffer> grown = BLSharedBuffer::create(static_cast<std::uint32_t>(capacity));
        grown->append(buffer->bytes() + m_offset, m_length);
        buffer = grown;
        offset = 0;
    }
    buffer->append(m_tail, fromTail);
    std::vector<std::uint8_t> argument(n);
    slice.copyBytesRange(argument.data(), BLRange{0, n});
    buffer->append(argument.data(), fromArgument);

    std::uint8_t tail[kMaximumTailLength];
    const std::uint32_t tailFromOld = m_tailLength - fromTail;
    // The two copies fill the tail exactly: with tail 10 and n 8, 7 old bytes are kept and the 8
    // new ones follow.
    std::memcpy(tail, m_tail + fromTail, tailFromOld);
    std::memcpy(tail + tailFromOld, argument.data() + fromArgument, kMaximumTailLength - tailFromOld);
    auto result = createWithSharedData(buffer, offset, m_length + movedLength, tail, kMaximumTailLength);
    BL_ASSERT(result->length() == m + n);
    return result;
}

} // namespace byteloom
