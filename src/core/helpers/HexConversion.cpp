/*
 * Reads hexadecimal text digit by digit into 64 bits, stopping at the first foreign character or
 * overflow.
 */
#include "core/helpers/HexConversion.h"

namespace zembo {

std::optional<quint64> HexConversion::hexValue(const QString &text)
{
    quint64 value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else
            return std::nullopt;
        // Tested before multiplying, because a nonzero top digit would be pushed out of the 64
        // bits.
        if (value >> 60)
            return std::nullopt; // a 17th significant digit
        value = value * 16 + quint64(digit);
    }
    return value;
}

} // namespace zembo
