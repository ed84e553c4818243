#pragma once

#include <QString>

#include <optional>

namespace zembo {

// Hexadecimal text to number, for chunk sizes and offsets read from outside.
class HexConversion
{
public:
    // The value of a text of hexadecimal digits (0-9, A-F, a-f, no prefix, no blanks); the
    // empty text is 0. Nothing for any other character, or for a value that needs more than
    // 64 bits (leading zeros do not count).
    static std::optional<quint64> hexValue(const QString &text);
};

} // namespace zembo
