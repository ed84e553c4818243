#pragma once

#include <cstdint>

namespace byteloom {

// One buffered chunk of a chained write: bytes read from source, to be written at offset.
// The buffer belongs to the context that allocated it.
struct BLByteSliceFileOperationQueueEntry
{
    std::uint32_t length = 0;
    std::uint64_t offset = 0;
    std::uint8_t *bytes = nullptr;
    std::uint64_t source = 0;
};

} // namespace byteloom
