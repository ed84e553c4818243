/*
 * Lets TagLib read through a ByteSource by keeping a position of its own: seek() sets it, and
 * readBlock() reads there and advances it. The calls that would change the file do nothing.
 */
#include "media/tags/TagLibByteStream.h"

#include "media/tags/ByteSource.h"

#include <algorithm>
#include <climits>

namespace zembo {

TagLibByteStream::TagLibByteStream(ByteSource &source, std::string name)
    : m_source(source), m_name(std::move(name))
{}

TagLib::FileName TagLibByteStream::name() const
{
    return m_name.c_str();
}

TagLib::ByteVector TagLibByteStream::readBlock(unsigned long length)
{
    const uint64_t size = m_source.size();
    const uint64_t at = uint64_t(m_position);
    // Seeking past the end is allowed, so the position may lie beyond the source; the check also
    // keeps size - at from wrapping.
    if (at >= size || length == 0)
        return {};
    // With 10 bytes, position 8 and a request for 100, this is 2. The UINT_MAX bound keeps the
    // cast below from cutting the count.
    const uint64_t count = std::min<uint64_t>({length, size - at, uint64_t(UINT_MAX)});
    TagLib::ByteVector bytes(static_cast<unsigned int>(count), '\0');
    if (!m_source.readAt(at, bytes.data(), bytes.size()))
        return {};
    m_position += long(count);
    return bytes;
}

void TagLibByteStream::writeBlock(const TagLib::ByteVector &) {}

void TagLibByteStream::insert(const TagLib::ByteVector &, unsigned long, unsigned long) {}

void TagLibByteStream::removeBlock(unsigned long, unsigned long) {}

bool TagLibByteStream::readOnly() const
{
    return true;
}

bool TagLibByteStream::isOpen() const
{
    return true;
}

void TagLibByteStream::seek(long offset, Position p)
{
    long base = 0;
    if (p == Current)
        base = m_position;
    else if (p == End)
        base = length();
    const long target = base + offset;
    m_position = target < 0 ? 0 : target;
}

long TagLibByteStream::tell() const
{
    return m_position;
}

long TagLibByteStream::length()
{
    return long(std::min<uint64_t>(m_source.size(), uint64_t(LONG_MAX)));
}

void TagLibByteStream::truncate(long) {}

} // namespace zembo
