#pragma once

#include <QJsonValue>

#include <optional>

namespace zembo {

// A JSON number read as a size or an id: a value from 0 up to below 2^63, its fraction dropped.
// Anything else (negative, too large, not a number, another type) is no count. JSON numbers are
// doubles, and converting one out of qint64's range is undefined, so every count read from a
// server's answer goes through here.
inline std::optional<qint64> jsonCount(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 2^63 exactly is the first double past qint64's range; NaN fails both tests.
    if (!(number >= 0 && number < 9223372036854775808.0))
        return std::nullopt;
    return qint64(number);
}

} // namespace zembo
