#pragma once

#include "media/tags/ByteSource.h"

#include <vector>

namespace zembo {

// Reads another ByteSource ahead in blocks, so that a walk over many small records (atom
// or frame headers) costs one read of the underlying source per block instead of one or
// more per record. Reads of a block or more go straight through. The other source must
// outlive this object; its bytes must not change meanwhile.
class BufferedByteSource : public ByteSource
{
public:
    static constexpr size_t defaultBlockSize = size_t(64) << 10;

    explicit BufferedByteSource(ByteSource &source, size_t blockSize = defaultBlockSize);

    uint64_t size() const override;
    bool readAt(uint64_t offset, void *buffer, size_t length) override;

private:
    ByteSource &m_source;
    size_t m_blockSize;
    std::vector<uint8_t> m_block;
    uint64_t m_blockOffset = 0;
};

} // namespace zembo
