#pragma once

#include "media/tags/ByteSource.h"

namespace zembo {

// A ByteSource over a caller-owned buffer, which must outlive this object.
class MemoryByteSource : public ByteSource
{
public:
    MemoryByteSource(const uint8_t *data, size_t length);

    uint64_t size() const override;
    bool readAt(uint64_t offset, void *buffer, size_t length) override;

private:
    const uint8_t *m_data;
    size_t m_length;
};

} // namespace zembo
