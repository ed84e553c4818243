/*
 * Classifies number values by their one-letter type code and turns byte counts into short size
 * texts. The predicates share hasCode. The value overload picks a signed or unsigned reading, and
 * it and the header's template both end in formattedBytes, which takes sign and magnitude apart so
 * that the full signed and unsigned 64-bit ranges fit.
 */
#include "core/helpers/NumberTypes.h"

namespace zembo {

namespace {

bool hasCode(const PlistValue &v, std::initializer_list<char> codes)
{
    const char code = v.typeCode();
    // A zero code, which type() turns into an empty text, matches nothing.
    if (code == 0)
        return false;
    for (char c : codes)
        if (c == code)
            return true;
    return false;
}

// Integer digits with the locale's group separator every three digits ("#,##0").
QString grouped(quint64 value, const QLocale &locale)
{
    const QString digits = QString::number(value);
    const QString separator = locale.groupSeparator();
    QString out;
    out.reserve(digits.size() + digits.size() / 3 * separator.size());
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A separator goes wherever a multiple of three digits is left: in 1234567 before index 1
        // (six left) and index 4 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += separator;
        out += digits[i];
    }
    return out;
}

} // namespace

QString NumberTypes::type(const PlistValue &number)
{
    const char code = number.typeCode();
    return code ? QString(QChar::fromLatin1(code)) : QString();
}

bool NumberTypes::isShort(const PlistValue &n)
{
    return hasCode(n, {'s', 'S'});
}
bool NumberTypes::isInteger(const PlistValue &n)
{
    return hasCode(n, {'i', 'I'});
}
bool NumberTypes::isLong(const PlistValue &n)
{
    return hasCode(n, {'l', 'L'});
}
bool NumberTypes::isLongLong(const PlistValue &n)
{
    return hasCode(n, {'q', 'Q'});
}
bool NumberTypes::isFloat(const PlistValue &n)
{
    return hasCode(n, {'f'});
}
bool NumberTypes::isDouble(const PlistValue &n)
{
    return hasCode(n, {'d'});
}
bool NumberTypes::isBoolean(const PlistValue &n)
{
    return hasCode(n, {'B'});
}
bool NumberTypes::isChar(const PlistValue &n)
{
    return hasCode(n, {'c', 'C'});
}

QString NumberTypes::asFormattedBytes(const PlistValue &number, const QLocale &locale)
{
    const char code = number.typeCode();
    const bool isUnsigned = code == 'C' || code == 'S' || code == 'I' || code == 'L' || code == 'Q';
    // Counts of 2^63 and above do not fit the signed path below.
    if (number.isIntegerObject() && isUnsigned)
        return asFormattedBytes(number.toUInt64(), locale);
    return asFormattedBytes(number.toInt64(), locale);
}

QString NumberTypes::formattedBytes(bool negative, quint64 magnitude, const QLocale &locale)
{
    const QString sign = negative ? locale.negativeSign() : QString();
    // Negative counts stay in bytes whatever their size: -5000 gives "-5,000 Bytes" with English
    // separators.
    if (negative || magnitude < 1000)
        return sign + grouped(magnitude, locale) + QStringLiteral(" Bytes");

    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    int unit = 0;
    unsigned __int128 divisor = 1024;
    // Steps are 1024 but the limit is 1000: 1024000 / 1024 is 1000, so it moves on to MB and shows
    // as "1 MB". TB is the last unit, so larger counts just grow in digits.
    while (unit < 3 && magnitude / divisor >= 1000) {
        divisor *= 1024;
        ++unit;
    }
    // Tenths of the quotient, rounded half to even, in exact integer arithmetic.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(magnitude) * 10;
    // Ten times a large count can exceed 64 bits, hence the 128-bit types.
    unsigned __int128 tenths = scaled / divisor;
    const unsigned __int128 remainder = scaled % divisor;
    // A tie goes to the even tenth: 1280 is 12.5 tenths of a KB and gives "1.2 KB", 1792 is 17.5
    // and gives "1.8 KB".
    if (remainder * 2 > divisor || (remainder * 2 == divisor && (tenths & 1)))
        ++tenths;
    const quint64 whole = quint64(tenths / 10);
    const int fraction = int(tenths % 10);
    QString text = grouped(whole, locale);
    if (fraction != 0)
        text += locale.decimalPoint() + QString::number(fraction);
    return text + u' ' + QLatin1String(units[unit]);
}

} // namespace zembo
