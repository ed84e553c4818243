/*
 * Gives controller changes a bit apiece, so that one 32-bit value can carry a whole batch: the
 * sender joins bits with | and a receiver picks out the ones it cares about with &.
 */
#pragma once

#include <cstdint>

namespace byteloom {

// The set of controller properties that changed in one delivered batch.
using BLControllerPropertyBits = std::uint32_t;

inline constexpr BLControllerPropertyBits BLPropertyContentBytes = 0x1;
inline constexpr BLControllerPropertyBits BLPropertyContentLength = 0x2;
inline constexpr BLControllerPropertyBits BLPropertyDisplayedLines = 0x4;
inline constexpr BLControllerPropertyBits BLPropertySelectedRanges = 0x8;
inline constexpr BLControllerPropertyBits BLPropertySelectionPulse = 0x10;
inline constexpr BLControllerPropertyBits BLPropertyBytesPerLine = 0x20;
inline constexpr BLControllerPropertyBits BLPropertyBytesPerColumn = 0x40;
inline constexpr BLControllerPropertyBits BLPropertyEditable = 0x80;
inline constexpr BLControllerPropertyBits BLPropertyFont = 0x100;
inline constexpr BLControllerPropertyBits BLPropertyAntialias = 0x200;
inline constexpr BLControllerPropertyBits BLPropertyLineHeight = 0x400;
inline constexpr BLControllerPropertyBits BLPropertyLayoutMetrics = 0x800;
// Sets all 32 bits, so a receiver that tests for a single property sees it as changed.
inline constexpr BLControllerPropertyBits BLPropertyAll = 0xFFFFFFFF;

} // namespace byteloom
