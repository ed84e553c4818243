/*
 * Builds SQLite values, turns them into cell or editor text, and reads typed text back. The type
 * field decides which of the other fields counts. Cell text can drop digits of a real, so an
 * editor starts from editText(), whose finite reals parseReal() reads back exactly; both parsers
 * yield nothing unless the whole trimmed text is a number.
 */
#include "viewers/sqlite/SQLiteValue.h"

#include <QStringConverter>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zembo {

SQLiteValue SQLiteValue::fromInteger(qint64 v)
{
    SQLiteValue value;
    value.type = Integer;
    value.integer = v;
    return value;
}

SQLiteValue SQLiteValue::fromReal(double v)
{
    SQLiteValue value;
    value.type = Real;
    value.real = v;
    return value;
}

SQLiteValue SQLiteValue::fromText(const QByteArray &utf8)
{
    SQLiteValue value;
    value.type = Text;
    value.bytes = utf8;
    return value;
}

SQLiteValue SQLiteValue::shownPart(int type, const char *data, qsizetype size)
{
    SQLiteValue value;
    value.type = type;
    qsizetype kept = std::min<qsizetype>(size, ShownLength);
    if (type == Text) {
        // Whole characters: ShownLength lead bytes and the continuation bytes after each.
        qsizetype characters = 0;
        kept = 0;
        // The limit counts characters, not bytes: 1500 two-byte characters (3000 bytes) stop at
        // 2048 kept bytes and are marked cut. Continuation bytes pass even at the limit, so the
        // last character stays whole.
        while (kept < size && (characters < ShownLength || (uchar(data[kept]) & 0xc0) == 0x80)) {
            if ((uchar(data[kept]) & 0xc0) != 0x80)
                ++characters;
            ++kept;
        }
    }
    value.bytes = QByteArray(data, kept);
    value.cut = kept < size;
    return value;
}

int SQLiteValue::kind() const
{
    if (type == Text && !cut && bytes == "NULL")
        return Null;
    return type;
}

bool SQLiteValue::isValidText() const
{
    if (type != Text)
        return false;
    // Stateless makes a sequence broken off at the end an error instead of state kept for more
    // input. The decoding runs when its result becomes a QString, so hasError() has to be asked
    // after that.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    return !decoder.hasError();
}

QString SQLiteValue::displayText() const
{
    switch (type) {
    case Integer:
        return QString::asprintf("%lld", static_cast<long long>(integer));
    case Real:
        return QString::asprintf("%1.1f", real);
    case Text:
        return QString::fromUtf8(bytes);
    case Blob: {
        if (bytes.isEmpty())
            return {};
        QString hex;
        for (int i = 0; i < bytes.size(); ++i) {
            // Five bytes 01 to 05 read "<01020304 05>".
            if (i > 0 && i % 4 == 0)
                hex += QLatin1Char(' ');
            // Without the cast, a byte from 0x80 up would be sign-extended where char is signed
            // and print eight digits.
            hex += QString::asprintf("%02x", static_cast<unsigned char>(bytes[i]));
        }
        return QLatin1Char('<') + hex + QLatin1Char('>');
    }
    default:
        return QStringLiteral("NULL");
    }
}

QString SQLiteValue::editText() const
{
    // 3.14159 shows as "3.1" in the cell; starting an editor from that would lose the other
    // digits.
    if (type == Real)
        return shortestRealText(real);
    return displayText();
}

bool SQLiteValue::operator==(const SQLiteValue &other) const
{
    if (type != other.type)
        return false;
    switch (type) {
    case Integer:
        return integer == other.integer;
    case Real:
        // NaN compares unequal to itself, so two NaNs are matched explicitly.
        return real == other.real || (std::isnan(real) && std::isnan(other.real));
    case Text:
    case Blob:
        return cut == other.cut && bytes == other.bytes;
    default:
        return true;
    }
}

std::optional<qint64> SQLiteValue::parseInteger(const QString &text)
{
    const QByteArray latin = text.trimmed().toLatin1();
    if (latin.isEmpty())
        return std::nullopt;
    const char *first = latin.constData();
    const char *last = first + latin.size();
    // from_chars accepts no leading plus, so it is stepped over.
    if (*first == '+')
        ++first;
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    // Stopping short of the end refuses "12a"; a number beyond 64 bits fails through ec.
    if (ec != std::errc() || ptr != last || first == last)
        return std::nullopt;
    return static_cast<qint64>(v);
}

std::optional<double> SQLiteValue::parseReal(const QString &text)
{
    const QByteArray latin = text.trimmed().toLatin1();
    if (latin.isEmpty())
        return std::nullopt;
    const char *first = latin.constData();
    const char *last = first + latin.size();
    if (*first == '+')
        ++first;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    // from_chars also reads "inf" and "nan"; isfinite() turns them away.
    if (ec != std::errc() || ptr != last || first == last || !std::isfinite(v))
        return std::nullopt;
    return v;
}

bool SQLiteValue::acceptsReplacement(int kind, const QString &replacement)
{
    // One fitting character is enough: "1x" passes for an integer here, and parseInteger() is what
    // refuses it.
    const auto containsOneOf = [&](QLatin1StringView chars) {
        for (const QChar c : replacement)
            if (chars.contains(c))
                return true;
        return false;
    };
    switch (kind) {
    case Integer:
        return containsOneOf(QLatin1StringView("0123456789+-"));
    case Real:
        return containsOneOf(QLatin1StringView("0123456789.eE+-"));
    case Text:
        return true;
    default:
        return false;
    }
}

QString SQLiteValue::shortestRealText(double v)
{
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    // 17 significant digits also read back as the same double, though not always in the shortest
    // form.
    if (ec != std::errc())
        return QString::number(v, 'g', 17);
    return QString::fromLatin1(buffer, int(ptr - buffer));
}

} // namespace zembo
