#pragma once

#include "media/tags/ByteSource.h"

#include <vector>

namespace zembo {

// The bytes of a range of another ByteSource with the ID3v2 unsynchronisation undone: every
// 0x00 that directly follows a 0xFF in the stored bytes is left out. The range is decoded
// as it is read, a block at a time, so a tag of any size is walked in bounded memory.
// Reads are cheapest in increasing order (a read behind the last one decodes again from
// the start). The size is counted once, when the object is made.
class UnsynchronisedByteSource : public ByteSource
{
public:
    UnsynchronisedByteSource(ByteSource &source, uint64_t offset, uint64_t length);

    // False when the range could not be read while counting.
    bool isValid() const { return m_valid; }

    uint64_t size() const override;
    bool readAt(uint64_t offset, void *buffer, size_t length) override;

private:
    void rewind();
    // Decodes into out (may be null to skip) until length decoded bytes were produced.
    bool decode(uint8_t *out, uint64_t length);
    bool fillBlock();

    ByteSource &m_source;
    uint64_t m_offset;
    uint64_t m_length;
    uint64_t m_size = 0;
    bool m_valid = false;
    // Decoding state: next stored byte, its decoded position, the stored byte before it.
    uint64_t m_storedPosition = 0;
    uint64_t m_decodedPosition = 0;
    uint8_t m_previous = 0;
    std::vector<uint8_t> m_block;
    size_t m_blockIndex = 0;
};

} // namespace zembo
