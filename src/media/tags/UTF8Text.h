#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zembo {

// Strict UTF-8, the one reading both tag readers take: overlong forms, surrogates, code points
// above U+10FFFF and truncated sequences make the text invalid. The code points go to `out`
// when it is given (what is decoded before an invalid sequence stays there).
bool decodeUTF8(const uint8_t *data, size_t length, std::u32string *out = nullptr);

inline bool isValidUTF8(const uint8_t *data, size_t length)
{
    return decodeUTF8(data, length);
}

} // namespace zembo
