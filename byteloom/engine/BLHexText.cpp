/*
 * Converts between bytes and hexadecimal text. Reading accepts both letter cases and drops other
 * characters, while writing takes each digit from hex2char and so gives upper case only.
 */
#include "BLHexText.h"

#include "BLAssert.h"

namespace byteloom {

namespace {
// Returns -1 for a character that is no digit, which the caller skips.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

std::vector<std::uint8_t> BLHexTextToData(std::string_view string, bool *isMissingLastNybble)
{
    std::vector<std::uint8_t> result;
    // Enough even when every character is a digit: 3 digits make 2 bytes.
    result.reserve((string.size() + 1) / 2);
    std::uint8_t accumulator = 0;
    std::size_t digits = 0;
    for (const char c : string) {
        const int value = digitValue(c);
        if (value < 0)
            continue;
        // The text "4g1 7" holds the digits 4, 1 and 7: 4 * 16 + 1 gives 0x41, and the lone 7
        // stays in the accumulator until the end, giving 0x07.
        accumulator = static_cast<std::uint8_t>(accumulator * 16 + value);
        if (++digits % 2 == 0) {
            result.push_back(accumulator);
            accumulator = 0;
        }
    }
    const bool odd = digits % 2 != 0;
    if (isMissingLastNybble)
        *isMissingLastNybble = odd;
    if (odd)
        result.push_back(accumulator);
    return result;
}

char hex2char(unsigned nybble)
{
    BL_ASSERT(nybble < 16);
    return "0123456789ABCDEF"[nybble];
}

std::string BLDataToHexText(const std::uint8_t *data, std::size_t length)
{
    if (length)
        REQUIRE_NOT_NULL(data);
    std::string text(length * 2, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = hex2char(data[i] >> 4);
        text[2 * i + 1] = hex2char(data[i] & 0xF);
    }
    return text;
}

} // namespace byteloom
