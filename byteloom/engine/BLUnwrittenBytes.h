#pragma once

#include <cstdint>
#include <vector>

namespace byteloom {

// Bytes an in-place save had read but not yet written when a write failed, with the file
// position (the array position) they belong at.
struct BLUnwrittenBytes
{
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

} // namespace byteloom
