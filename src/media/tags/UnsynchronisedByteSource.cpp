/*
 * Presents a stored byte range without its inserted zero bytes. The constructor scans the range
 * once to learn the decoded size; readAt() then moves a forward-only decoder to the wanted offset,
 * skipping or rewinding as needed.
 */
#include "media/tags/UnsynchronisedByteSource.h"

#include <algorithm>

namespace zembo {

namespace {

constexpr size_t kBlockSize = size_t(64) << 10;

} // namespace

UnsynchronisedByteSource::UnsynchronisedByteSource(ByteSource &source, uint64_t offset, uint64_t length)
    : m_source(source), m_offset(offset), m_length(length)
{
    // Compared by subtraction, since offset + length could overflow.
    if (offset > source.size() || length > source.size() - offset)
        return;
    // Count the bytes that decoding leaves out.
    std::vector<uint8_t> block(size_t(std::min<uint64_t>(kBlockSize, length)));
    uint64_t removed = 0;
    // Lives outside the block loop, because a 0xFF can end one block and its 0x00 start the next.
    uint8_t previous = 0;
    for (uint64_t at = 0; at < length; at += block.size()) {
        const size_t n = size_t(std::min<uint64_t>(block.size(), length - at));
        if (!source.readAt(offset + at, block.data(), n))
            return;
        for (size_t i = 0; i < n; ++i) {
            // For FF 00 00 E0 only the first zero counts, because the second follows a zero; the
            // decoded size is 3.
            if (block[i] == 0x00 && previous == 0xFF && at + i > 0)
                ++removed;
            previous = block[i];
        }
    }
    m_size = length - removed;
    m_valid = true;
}

uint64_t UnsynchronisedByteSource::size() const
{
    return m_size;
}

bool UnsynchronisedByteSource::readAt(uint64_t offset, void *buffer, size_t length)
{
    if (!m_valid || !holds(offset, length))
        return false;
    if (offset < m_decodedPosition)
        rewind();
    // The first call decodes without output up to the offset, the second fills the buffer.
    return decode(nullptr, offset - m_decodedPosition) && decode(static_cast<uint8_t *>(buffer), length);
}

void UnsynchronisedByteSource::rewind()
{
    m_storedPosition = 0;
    m_decodedPosition = 0;
    m_previous = 0;
    m_block.clear();
    m_blockIndex = 0;
}

bool UnsynchronisedByteSource::fillBlock()
{
    const uint64_t stored = m_storedPosition;
    // Zero once the stored range is used up, which makes decode() fail.
    const size_t n = size_t(std::min<uint64_t>(kBlockSize, m_length - stored));
    m_block.resize(n);
    m_blockIndex = 0;
    return n > 0 && m_source.readAt(m_offset + stored, m_block.data(), n);
}

bool UnsynchronisedByteSource::decode(uint8_t *out, uint64_t length)
{
    uint64_t produced = 0;
    while (produced < length) {
        if (m_blockIndex == m_block.size() && !fillBlock())
            return false;
        const uint8_t byte = m_block[m_blockIndex++];
        const bool leftOut = byte == 0x00 && m_previous == 0xFF && m_storedPosition > 0;
        // Records left-out bytes too, so the rule looks at stored neighbours, not decoded ones.
        m_previous = byte;
        ++m_storedPosition;
        if (leftOut)
            continue;
        if (out)
            out[produced] = byte;
        ++produced;
        ++m_decodedPosition;
    }
    return true;
}

} // namespace zembo
