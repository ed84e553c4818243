#pragma once

#include "BLByteArray.h"

#include <cstddef>
#include <cstdint>

namespace byteloom {

// The first byte equal to value in the buffer, or null.
const std::uint8_t *BLFindByte(const std::uint8_t *buffer, std::uint8_t value, std::size_t length);

// True when the array's range holds exactly the needle's bytes (compared in 32 KiB pieces).
bool BLMatchOccursAtIndex(const BLByteArray *needle, const BLByteArray *array, BLRange range);

} // namespace byteloom
