#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace byteloom {

// Hexadecimal digits of a text to bytes: pairs of digits make a byte (high half first),
// every other character is skipped; a lone last digit becomes the low half of a final byte.
// isMissingLastNybble (optional) receives whether the digit count was odd.
std::vector<std::uint8_t> BLHexTextToData(std::string_view string, bool *isMissingLastNybble = nullptr);

// Bytes to upper-case hexadecimal pairs, no separators.
std::string BLDataToHexText(const std::uint8_t *data, std::size_t length);
inline std::string BLDataToHexText(const std::vector<std::uint8_t> &data)
{
    return BLDataToHexText(data.data(), data.size());
}

// The digit for a value 0 to 15 from "0123456789ABCDEF"; 16 or more stops the program.
char hex2char(unsigned nybble);

} // namespace byteloom
