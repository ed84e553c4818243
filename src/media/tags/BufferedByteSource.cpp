/*
 * Answers small reads from one block kept in memory and refills that block from the wrapped source
 * when a request is not wholly inside it. A refill begins at the requested offset, so stepping
 * backwards usually costs another read.
 */
#include "media/tags/BufferedByteSource.h"

#include <algorithm>
#include <cstring>

namespace zembo {

BufferedByteSource::BufferedByteSource(ByteSource &source, size_t blockSize)
    : m_source(source), m_blockSize(std::max<size_t>(blockSize, 1))
{}

uint64_t BufferedByteSource::size() const
{
    return m_source.size();
}

bool BufferedByteSource::readAt(uint64_t offset, void *buffer, size_t length)
{
    if (!holds(offset, length))
        return false;
    if (length == 0)
        return true;
    // The differences are taken only after the order is known, so huge offsets cannot wrap.
    const bool cached = offset >= m_blockOffset && offset - m_blockOffset <= m_block.size() &&
                        length <= m_block.size() - (offset - m_blockOffset);
    if (!cached) {
        if (length >= m_blockSize)
            return m_source.readAt(offset, buffer, length);
        // The block starts at the wanted bytes: walks go forwards.
        const size_t fill = size_t(std::min<uint64_t>(m_blockSize, size() - offset));
        m_block.resize(fill);
        // A failed read may have overwritten the block, so it is emptied: m_blockOffset still
        // describes the old bytes.
        if (!m_source.readAt(offset, m_block.data(), fill)) {
            m_block.clear();
            return false;
        }
        m_blockOffset = offset;
    }
    std::memcpy(buffer, m_block.data() + (offset - m_blockOffset), length);
    return true;
}

} // namespace zembo
