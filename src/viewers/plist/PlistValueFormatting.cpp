/*
 * Turns property-list values into display text and edited text back into values. valueKind()
 * combines a value's kind with its number type code, and isLeaf() and typeName() build on its
 * answer. numberText() and parseNumber() form a pair for numbers, where the old value guides the
 * type of the new one; dataText() and parseHex() do the same for bytes. Text that cannot be read
 * comes back as std::nullopt.
 */
#include "viewers/plist/PlistValueFormatting.h"

#include "platform/foundation/StringTable.h"

#include <QRegularExpression>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zembo {

namespace {

constexpr int kFractionDigits = 15;

// The number as "###0.###############" shows it: the shortest decimal text that reads back as
// the stored number (as a float for a number stored as one), so that no digits of its binary
// form show, in plain notation, rounded half to even to at most 15 fraction digits, without
// trailing zeros.
QByteArray fixedText(double d, bool storedAsFloat)
{
    // The shortest digits in scientific notation ("d.ddde+XX"), then written out: 1e23 is
    // "100000000000000000000000", not its exact binary value 99999999999999991611392.
    char buffer[64];
    const std::to_chars_result written =
        storedAsFloat ? std::to_chars(buffer, buffer + sizeof buffer, float(d), std::chars_format::scientific)
                      : std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    const QByteArray scientific(buffer, written.ec == std::errc() ? written.ptr - buffer : 0);
    const bool negative = scientific.startsWith('-');
    const qsizetype e = scientific.indexOf('e');
    // Text without an exponent is no finite number; numberText() handles NaN and infinity before
    // calling, as they would end up as 0 here.
    if (e < 0)
        return "0";
    const QByteArray digits = scientific.mid(negative ? 1 : 0, e - (negative ? 1 : 0)).replace(".", "");
    const int exponent = scientific.mid(e + 1).toInt();
    QByteArray text;
    // The exponent places the point among the digits. 1234.5 is 1.2345e+03, so the digits 12345
    // split after four into 1234.5; 0.00025 is 2.5e-04, so three zeros precede 25. Padding with
    // zeros fills whole numbers longer than their digits.
    if (exponent >= 0) {
        const QByteArray padded = digits.leftJustified(exponent + 1, '0');
        text = padded.left(exponent + 1);
        if (padded.size() > exponent + 1)
            text += '.' + padded.mid(exponent + 1);
    } else {
        text = "0." + QByteArray(-exponent - 1, '0') + digits;
    }
    const qsizetype dot = text.indexOf('.');
    if (dot >= 0 && text.size() - dot - 1 > kFractionDigits) {
        QByteArray kept = text.left(dot) + text.mid(dot + 1, kFractionDigits);
        const QByteArray rest = text.mid(dot + 1 + kFractionDigits);
        bool beyondHalf = false;
        for (qsizetype i = 1; i < rest.size(); ++i)
            beyondHalf = beyondHalf || rest.at(i) != '0';
        const char next = rest.at(0);
        // Rounds up above half, or at exactly half when the last kept digit is odd.
        // 0.1234567890123455 has a 16th digit of 5 after an odd 5 and becomes 0.123456789012346.
        if (next > '5' || (next == '5' && (beyondHalf || (kept.back() - '0') % 2 == 1))) {
            // The carry turns trailing nines into zeros and raises the digit before them:
            // 0.9999999999999999 becomes 1.000000000000000, later trimmed to 1.
            qsizetype i = kept.size() - 1;
            while (i >= 0 && kept[i] == '9')
                kept[i--] = '0';
            if (i >= 0)
                ++kept[i];
            else
                kept.prepend('1');
        }
        const qsizetype integerDigits = kept.size() - kFractionDigits;
        text = kept.left(integerDigits) + '.' + kept.mid(integerDigits);
    }
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    return negative ? '-' + text : text;
}

} // namespace

// Integers are split by type code: c, C and B are shown as Boolean although their kind is Integer,
// the codes in the second group count as Integer, and a code outside both is OtherNumber. Kinds
// without a case become Other, which isLeaf() rejects along with the containers.
PlistValueFormatting::ValueKind PlistValueFormatting::valueKind(const PlistValue &value)
{
    switch (value.kind()) {
    case PlistValue::Kind::Dictionary:
        return ValueKind::Dictionary;
    case PlistValue::Kind::Array:
        return ValueKind::Array;
    case PlistValue::Kind::String:
        return ValueKind::String;
    case PlistValue::Kind::Boolean:
        return ValueKind::Boolean;
    case PlistValue::Kind::Date:
        return ValueKind::Date;
    case PlistValue::Kind::Data:
        return ValueKind::Data;
    case PlistValue::Kind::Real:
        return ValueKind::Real;
    case PlistValue::Kind::Integer:
        switch (value.typeCode()) {
        case 'c':
        case 'C':
        case 'B':
            return ValueKind::Boolean;
        case 's':
        case 'S':
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'q':
        case 'Q':
            return ValueKind::Integer;
        default:
            return ValueKind::OtherNumber;
        }
    default:
        return ValueKind::Other;
    }
}

bool PlistValueFormatting::isLeaf(const PlistValue &value)
{
    switch (valueKind(value)) {
    case ValueKind::String:
    case ValueKind::Integer:
    case ValueKind::Real:
    case ValueKind::Boolean:
    case ValueKind::OtherNumber:
    case ValueKind::Date:
    case ValueKind::Data:
        return true;
    default:
        return false;
    }
}

// The item editor looks this result up in its own typeNames() list, so both must use the same
// localized strings; changing a name here alone would make that lookup fail.
QString PlistValueFormatting::typeName(const PlistValue &value)
{
    switch (valueKind(value)) {
    case ValueKind::Dictionary:
        return localizedString("Dictionary");
    case ValueKind::Array:
        return localizedString("Array");
    case ValueKind::String:
        return localizedString("String");
    case ValueKind::Integer:
        return localizedString("Integer");
    case ValueKind::Real:
        return localizedString("Float");
    case ValueKind::Boolean:
        return localizedString("Boolean");
    case ValueKind::OtherNumber:
        return localizedString("Unkown Number Type");
    case ValueKind::Date:
        return localizedString("Date");
    case ValueKind::Data:
        return localizedString("Data");
    case ValueKind::Other:
        break;
    }
    return localizedString("Unkown Type");
}

QString PlistValueFormatting::numberText(const PlistValue &value, const QLocale &locale)
{
    // Unsigned codes are read through toUInt64(), since a value above 9223372036854775807 would
    // come out negative as a signed one.
    if (value.isIntegerObject() || value.isBooleanObject()) {
        if (value.typeCode() == 'Q' || value.typeCode() == 'L' || value.typeCode() == 'I' ||
            value.typeCode() == 'S')
            return QString::number(value.toUInt64());
        return QString::number(value.toInt64());
    }
    const double d = value.toDouble();
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("\u221e") : QStringLiteral("-\u221e");
    // The text has at most one point and no group separators, so parseNumber() can read it back in
    // the same locale.
    return QString::fromLatin1(fixedText(d, value.typeCode() == 'f')).replace(u'.', locale.decimalPoint());
}

QString PlistValueFormatting::dateText(const QDateTime &date, const QLocale &locale)
{
    // The medium styles: the locale's long date without its weekday and with abbreviated
    // month names ("Dec 15, 2026"), and its short time with seconds ("3:04:05 PM").
    static const QRegularExpression weekday(QStringLiteral("dddd[\\s,.]*|[\\s,]*dddd"));
    // The first alternative removes a weekday with the separators after it, the second a weekday
    // at the end with those before it. The format "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" and
    // then "MMM d, yyyy".
    QString dateFormat = locale.dateFormat(QLocale::LongFormat).remove(weekday);
    dateFormat.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    if (!timeFormat.contains(QLatin1String("ss")))
        timeFormat.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), dateFormat) + QStringLiteral(", ") +
           locale.toString(local.time(), timeFormat);
}

// Writes two hex digits per byte with a space between groups of four: the bytes 0 to 4 give
// <00010203 04>. A negative maxBytes shows everything.
QString PlistValueFormatting::dataText(const QByteArray &data, qsizetype maxBytes)
{
    const qsizetype shown = maxBytes >= 0 ? std::min(maxBytes, data.size()) : data.size();
    QString text;
    text.reserve(shown * 2 + shown / 4 + 24);
    text.append(u'<');
    static const char digits[] = "0123456789abcdef";
    for (qsizetype i = 0; i < shown; ++i) {
        if (i > 0 && i % 4 == 0)
            text.append(u' ');
        const auto byte = uchar(data.at(i));
        text.append(QLatin1Char(digits[byte >> 4]));
        text.append(QLatin1Char(digits[byte & 15]));
    }
    // The ellipsis is no hex digit, so parseHex() rejects a shortened text and cannot take it for
    // the complete data.
    if (shown < data.size())
        text.append(QStringLiteral(" \u2026 (%1 bytes)").arg(data.size()));
    text.append(u'>');
    return text;
}

// A string member appears as it is, a number through numberText(), and another kind only by its
// type name, as in "Dictionary (Array)". Without a naming key or a member under it, the plain name
// is returned.
QString PlistValueFormatting::dictionaryText(const PlistValue &dictionary, const QString &namingKey)
{
    const QString name = localizedString("Dictionary");
    if (namingKey.isEmpty())
        return name;
    const PlistValue member = dictionary.value(namingKey);
    if (!member.isValid())
        return name;
    const QString memberText = member.isStringObject()   ? member.toString()
                               : member.isNumberObject() ? numberText(member)
                                                         : typeName(member);
    // Both texts go in with one arg() call, so a %1 or %2 inside the member's text is not
    // replaced.
    return QStringLiteral("%1 (%2)").arg(name, memberText);
}

QString PlistValueFormatting::uidText(const PlistValue &value)
{
    return QStringLiteral("UID %1").arg(value.toUid());
}

// Reads the number at the start of the text and uses the old value's type code to choose the new
// type. Text after the number is ignored: 12abc gives 12, and 3.7 gives 3 when the old value is
// not real. No leading number gives std::nullopt.
std::optional<PlistValue> PlistValueFormatting::parseNumber(const QString &text, const PlistValue &old,
                                                            const QLocale &locale)
{
    const QString word = text.trimmed().toLower();
    // The words for NaN and infinity are accepted whatever the old type is and give a double, even
    // where an integer stood before.
    if (word == QLatin1String("nan"))
        return PlistValue(std::numeric_limits<double>::quiet_NaN());
    if (word == QLatin1String("inf") || word == QLatin1String("+inf") || word == QLatin1String("infinity") ||
        word == QLatin1String("+infinity") || word == QStringLiteral("\u221e") ||
        word == QStringLiteral("+\u221e"))
        return PlistValue(std::numeric_limits<double>::infinity());
    if (word == QLatin1String("-inf") || word == QLatin1String("-infinity") ||
        word == QStringLiteral("-\u221e"))
        return PlistValue(-std::numeric_limits<double>::infinity());

    const char code = old.typeCode();
    const bool real = old.isRealObject();
    // The leading number, with the locale's decimal separator read as a point.
    QString normalized = word;
    const QString point = locale.decimalPoint();
    if (point != QLatin1String("."))
        normalized.replace(point, QStringLiteral("."));
    static const QRegularExpression realPrefix(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)(e[+-]?\\d+)?"));
    static const QRegularExpression integerPrefix(QStringLiteral("^[+-]?\\d+"));
    const QRegularExpressionMatch match = (real ? realPrefix : integerPrefix).match(normalized);
    if (!match.hasMatch())
        return std::nullopt;
    const QByteArray number = match.captured(0).toLatin1();
    if (real) {
        const double d = std::strtod(number.constData(), nullptr);
        if (code == 'f')
            return PlistValue::real(double(float(d)), PlistValue::NumberType::Float);
        return PlistValue::real(d, PlistValue::NumberType::Double);
    }
    const bool negative = number.startsWith('-');
    // strtoll() sets errno only on failure, so it is cleared first; the default case reads it to
    // tell overflow from a typed 9223372036854775807.
    errno = 0;
    switch (code) {
    case 's':
    case 'i': {
        const long long v = std::strtoll(number.constData(), nullptr, 10);
        const qint64 clamped =
            std::clamp<long long>(v, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
        return PlistValue::integer(clamped, PlistValue::NumberType(code));
    }
    case 'S':
    case 'I': {
        // strtoull() would wrap -5 round to a huge number, so negative text becomes 0; values
        // above 4294967295 are held at that limit.
        const unsigned long long v = negative ? 0 : std::strtoull(number.constData(), nullptr, 10);
        return PlistValue::integer(
            qint64(std::min<unsigned long long>(v, std::numeric_limits<quint32>::max())),
            PlistValue::NumberType(code));
    }
    case 'L':
    case 'Q': {
        if (negative) {
            // A negative value leaves the unsigned kind; it is kept as a signed number.
            const long long v = std::strtoll(number.constData(), nullptr, 10);
            return PlistValue::integer(v, PlistValue::NumberType::LongLong);
        }
        const unsigned long long v = std::strtoull(number.constData(), nullptr, 10); // ERANGE gives the max
        // Up to 9223372036854775807 the value fits the signed argument and keeps its code; from
        // 9223372036854775808 on it is passed as quint64, because a cast to qint64 would make it
        // negative.
        if (v <= quint64(std::numeric_limits<qint64>::max()))
            return PlistValue::integer(qint64(v), PlistValue::NumberType(code));
        return PlistValue(quint64(v));
    }
    default: {
        const long long v = std::strtoll(number.constData(), nullptr, 10); // ERANGE gives the bound
        if (!negative && v == std::numeric_limits<long long>::max() && errno == ERANGE) {
            // Beyond the signed range: a positive value up to 2^64-1 is kept unsigned.
            errno = 0;
            const unsigned long long u = std::strtoull(number.constData(), nullptr, 10);
            return PlistValue(quint64(u));
        }
        return PlistValue::integer(v, code == 'l' ? PlistValue::NumberType::Long
                                                  : PlistValue::NumberType::LongLong);
    }
    }
}

// high holds the first digit of a byte until the second arrives, with -1 meaning none: 4a6F gives
// the bytes 4a and 6f. Whitespace and angle brackets are skipped anywhere, even between two
// digits, so uncut dataText() output reads back. Empty text gives an empty array, not a failure.
std::optional<QByteArray> PlistValueFormatting::parseHex(const QString &text)
{
    QByteArray bytes;
    int high = -1;
    for (const QChar c : text) {
        if (c.isSpace() || c == u'<' || c == u'>')
            continue;
        int digit = -1;
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            bytes.append(char(high << 4 | digit));
            high = -1;
        }
    }
    // A digit without its partner is refused rather than padded, so abc fails.
    if (high >= 0)
        return std::nullopt;
    return bytes;
}

} // namespace zembo
