#pragma once

#include <cstddef>
#include <cstdint>

namespace zembo {

// Random-access bytes of known size that the tag parsers read from: a file on disk or a
// buffer in memory. Every read names its offset and length, so a parser can check each
// length it takes from the data against size() before it allocates or reads.
class ByteSource
{
public:
    virtual ~ByteSource() = default;

    // Total number of bytes.
    virtual uint64_t size() const = 0;

    // Copies exactly length bytes starting at offset into buffer. False when the range
    // does not lie inside the source or the bytes cannot be read.
    virtual bool readAt(uint64_t offset, void *buffer, size_t length) = 0;

protected:
    // True when [offset, offset + length) lies inside [0, size()) without wrapping.
    bool holds(uint64_t offset, uint64_t length) const
    {
        const uint64_t total = size();
        return offset <= total && length <= total - offset;
    }
};

} // namespace zembo
