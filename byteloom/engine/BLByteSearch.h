#pragma once

#include "BLByteArray.h"

#include <cstddef>
#include <cstdint>

namespace byteloom {

// The first byte equal to value in the buffer, or null.
const std::uint8_t *BLFindByte(const std::uint8_t *buffer, std::uint8_t value, std::size_t length);

// Finds value in a read-only mapping of a file (forwards the first, else the last) into *hit
// (null when absent). A file that became shorter than the mapping makes touching its lost
// pages raise SIGBUS: that is caught here, and the result is false.
bool BLFindByteInMapping(const std::uint8_t *buffer, std::uint8_t value, std::size_t length, bool forwards,
                         const std::uint8_t **hit);

// True when the array's range holds exactly the needle's bytes (compared in 32 KiB pieces).
bool BLMatchOccursAtIndex(const BLByteArray *needle, const BLByteArray *array, BLRange range);

} // namespace byteloom
