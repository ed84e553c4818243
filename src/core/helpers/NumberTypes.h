#pragma once

#include "platform/foundation/PlistValue.h"

#include <QLocale>
#include <QString>

#include <concepts>

namespace zembo {

// Number storage types and the size text.
class NumberTypes
{
public:
    // The one-letter type code of a number value ("q", "d", "c" for booleans, ...); empty
    // for values that are no number.
    static QString type(const PlistValue &number);
    static bool isShort(const PlistValue &number);    // "s", "S"
    static bool isInteger(const PlistValue &number);  // "i", "I"
    static bool isLong(const PlistValue &number);     // "l", "L"
    static bool isLongLong(const PlistValue &number); // "q", "Q"
    static bool isFloat(const PlistValue &number);    // "f"
    static bool isDouble(const PlistValue &number);   // "d"
    static bool isBoolean(const PlistValue &number);  // "B"
    static bool isChar(const PlistValue &number);     // "c", "C"

    // The size text of a byte count: "999 Bytes" below 1000; otherwise the count divided by
    // 1024 while the quotient is 1000 or more, as "1.5 KB", "1 MB", "999 KB", "GB", "TB",
    // with digit grouping and at most one decimal (rounded half to even) in the separators
    // of the given locale. Unsigned counts of 2^63 and above stay positive; negative signed
    // counts show as "-5 Bytes".
    template <std::integral T> static QString asFormattedBytes(T bytes, const QLocale &locale = QLocale())
    {
        if constexpr (std::is_signed_v<T>) {
            if (bytes < 0)
                return formattedBytes(true, quint64(0) - quint64(qint64(bytes)), locale);
        }
        return formattedBytes(false, quint64(bytes), locale);
    }
    // The size text of an integer value (unsigned type codes read as unsigned).
    static QString asFormattedBytes(const PlistValue &number, const QLocale &locale = QLocale());

private:
    static QString formattedBytes(bool negative, quint64 magnitude, const QLocale &locale);
};

} // namespace zembo
