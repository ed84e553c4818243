/*
 * Answers bounds-checked reads by copying from memory it does not own; a range that does not fit
 * gives false and leaves the buffer untouched.
 */
#include "media/tags/MemoryByteSource.h"

#include <cstring>

namespace zembo {

MemoryByteSource::MemoryByteSource(const uint8_t *data, size_t length) : m_data(data), m_length(length) {}

uint64_t MemoryByteSource::size() const
{
    return m_length;
}

bool MemoryByteSource::readAt(uint64_t offset, void *buffer, size_t length)
{
    if (!holds(offset, length))
        return false;
    if (length > 0)
        std::memcpy(buffer, m_data + offset, length);
    return true;
}

} // namespace zembo
