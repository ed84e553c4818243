// Texts of values and the reading of typed numbers by the stored number's kind.
#include "viewers/plist/PlistValueFormatting.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zembo;

TEST(PlistValueFormatting, NumberTexts)
{
    const QLocale c(QLocale::C);
    const QLocale de(QLocale::German, QLocale::Germany);
    EXPECT_EQ(PlistValueFormatting::numberText(PlistValue(0.1 + 0.2), c), QStringLiteral("0.3"));
    EXPECT_EQ(PlistValueFormatting::numberText(PlistValue(3.5), de), QStringLiteral("3,5"));
    EXPECT_EQ(PlistValueFormatting::numberText(PlistValue(-2.0), c), QStringLiteral("-2"));
    EXPECT_EQ(PlistValueFormatting::numberText(PlistValue(std::nan("")), c), QStringLiteral("NaN"));
    EXPECT_EQ(PlistValueFormatting::numberText(PlistValue(-INFINITY), c), QStringLiteral("-\u221e"));
    // 2^64-1 fits neither a signed 64-bit integer nor a double exactly, so the full digits show
    // that it is kept and printed as unsigned.
    EXPECT_EQ(PlistValueFormatting::numberText(PlistValue(std::numeric_limits<quint64>::max()), c),
              QStringLiteral("18446744073709551615"));
    // Bytes are grouped by four, so the fifth stands alone after a space.
    EXPECT_EQ(PlistValueFormatting::dataText(QByteArray("\x01\x02\x03\x04\xab", 5)),
              QStringLiteral("<01020304 ab>"));
    // The second argument limits the bytes shown: two of the ten appear as 6161, followed by the
    // full length.
    EXPECT_EQ(PlistValueFormatting::dataText(QByteArray(10, 'a'), 2),
              QStringLiteral("<6161 \u2026 (10 bytes)>"));
}

// Reals show the shortest text that reads back as the stored number, written out in plain
// notation and rounded half to even to at most 15 fraction digits: no digits of the binary
// value show (19.99 is stored as 19.989999999999998...).
TEST(PlistValueFormatting, RealsShowTheShortestTextThatReadsBack)
{
    const QLocale c(QLocale::C);
    struct Case
    {
        double value;
        // Selects the stored number type, which decides whether the shortest text is sought for a
        // float or for a double.
        bool storedAsFloat;
        const char *text;
        bool readsBack; // the text is the number itself (not rounded at 15 fraction digits)
    };
    const Case cases[] = {
        {19.99, false, "19.99", true},
        {100.1, false, "100.1", true},
        {1234.56, false, "1234.56", true},
        {123.456, false, "123.456", true},
        {-19.99, false, "-19.99", true},
        {1e-7, false, "0.0000001", true},
        {1e21, false, "1000000000000000000000", true},
        {1e23, false, "100000000000000000000000", true}, // not its binary 99999999999999991611392
        {0.1 + 0.2, false, "0.3", false},                // 0.30000000000000004: 17 fraction digits
        {1.0000000000000002, false, "1", false},
        {1.5e-15, false, "0.000000000000002", false}, // half to even: up from an odd digit
        {2.5e-15, false, "0.000000000000002", false}, // and not up from an even one
        {1e-20, false, "0", false},
        {double(19.99f), true, "19.99", false}, // a float shows its own shortest text
        {double(0.1f), true, "0.1", false},
    };
    for (const Case &k : cases) {
        // The type matters for the same double: 19.99f widened is about 19.9899998, yet as a Float
        // it must show 19.99. That text read as a double is a different number, hence readsBack is
        // false for the float rows.
        const PlistValue value = PlistValue::real(k.value, k.storedAsFloat ? PlistValue::NumberType::Float
                                                                           : PlistValue::NumberType::Double);
        const QString text = PlistValueFormatting::numberText(value, c);
        EXPECT_EQ(text, QString::fromLatin1(k.text)) << k.value;
        // Rounded rows cannot pass this check: 1.0000000000000002 needs 16 fraction digits, so it
        // shows as 1 and reads back as 1.
        if (k.readsBack) {
            EXPECT_EQ(text.toDouble(), k.value) << k.text;
        }
    }
    const QLocale de(QLocale::German, QLocale::Germany);
    EXPECT_EQ(PlistValueFormatting::numberText(PlistValue(19.99), de), QStringLiteral("19,99"));
}

TEST(PlistValueFormatting, ParsesNumbersByKind)
{
    const QLocale c(QLocale::C);
    const QLocale de(QLocale::German, QLocale::Germany);
    // The stored kind sets the range: Int is held to 32 bits, while integer() without a type takes
    // 64-bit values.
    const PlistValue int32 = PlistValue::integer(5, PlistValue::NumberType::Int);
    const PlistValue int64 = PlistValue::integer(5);
    const PlistValue uint64 = PlistValue(quint64(5));
    const PlistValue real = PlistValue(1.0);
    struct Case
    {
        const char *name;
        QString text;
        // The value being edited; its number kind steers how the text is read.
        PlistValue old;
        QLocale locale;
        // Empty when the text holds no number, in which case the old value stays.
        std::optional<PlistValue> expected;
    };
    // The same 99999999999 is cut to 2147483647 in a 32-bit row but kept whole in a 64-bit one.
    // 2^64-1 is above the signed maximum of 2^63-1, so a signed row turns unsigned instead of
    // clamping. Words for NaN and infinity give a real even in an integer row, and "12abc" is read
    // up to its first letter, giving 12.
    const Case cases[] = {
        {"nan word in an integer row", "NaN", int64, c, PlistValue(std::numeric_limits<double>::quiet_NaN())},
        {"INF", "INF", int32, c, PlistValue(INFINITY)},
        {"Infinity", "+Infinity", real, c, PlistValue(INFINITY)},
        {"infinity sign", "\u221e", real, c, PlistValue(INFINITY)},
        {"negative words", "-inf", real, c, PlistValue(-INFINITY)},
        {"32-bit clamp high", "99999999999", int32, c,
         PlistValue::integer(2147483647, PlistValue::NumberType::Int)},
        {"32-bit clamp low", "-99999999999", int32, c,
         PlistValue::integer(-2147483648LL, PlistValue::NumberType::Int)},
        {"64-bit taken whole", "99999999999", int64, c, PlistValue::integer(99999999999LL)},
        {"2^64-1 in a signed row", "18446744073709551615", int64, c,
         PlistValue(std::numeric_limits<quint64>::max())},
        {"2^64-1 unsigned", "18446744073709551615", uint64, c,
         PlistValue(std::numeric_limits<quint64>::max())},
        {"leading number", "12abc", int64, c, PlistValue::integer(12)},
        {"German decimal comma", "3,5", real, de, PlistValue(3.5)},
        {"point in C locale", "3.25e2", real, c, PlistValue(325.0)},
        {"no number keeps the value", "", int64, c, std::nullopt},
        {"letters keep the value", "abc", real, c, std::nullopt},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const std::optional<PlistValue> got = PlistValueFormatting::parseNumber(k.text, k.old, k.locale);
        // Must come before the values are read: after it both are present or both are empty, so
        // testing got alone is enough to skip the rows without a number.
        ASSERT_EQ(got.has_value(), k.expected.has_value());
        if (!got)
            continue;
        // NaN is unequal even to itself, so it is checked by kind and with isnan instead of by
        // comparison.
        if (std::isnan(k.expected->toDouble())) {
            EXPECT_TRUE(got->isRealObject() && std::isnan(got->toDouble()));
        } else {
            EXPECT_EQ(*got, *k.expected);
        }
    }
}

TEST(PlistValueFormatting, ParsesHex)
{
    // Angle brackets, spaces, line breaks and either letter case are accepted around and between
    // the digits.
    EXPECT_EQ(PlistValueFormatting::parseHex("<0a1b 2c3d>"), QByteArray("\x0a\x1b\x2c\x3d"));
    EXPECT_EQ(PlistValueFormatting::parseHex(" 0A\n1b "), QByteArray("\x0a\x1b"));
    // Three digits leave half a byte over, so the whole text is refused rather than cut to 0a.
    EXPECT_FALSE(PlistValueFormatting::parseHex("0a1"));
    // No 0x prefix is understood: the x counts as a wrong character.
    EXPECT_FALSE(PlistValueFormatting::parseHex("0x1b"));
}

// Dates in the medium styles: the long date without its weekday, months by their short
// names, and the short time with seconds.
TEST(PlistValueFormatting, DatesInTheMediumStyle)
{
    // Without a zone the time is local. The afternoon hour tells 12-hour from 24-hour clocks (3 PM
    // against 15), and the one-digit minute and second show the padding to 04 and 05.
    const QDateTime date(QDate(2026, 12, 15), QTime(15, 4, 5));
    const struct
    {
        QLocale locale;
        const char *expected;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Dec 15, 2026, 3:04:05 PM"},
        {QLocale(QLocale::German, QLocale::Germany), "15. Dez. 2026, 15:04:05"},
        {QLocale(QLocale::French, QLocale::France), "15 déc. 2026, 15:04:05"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "15 Dec 2026, 15:04:05"},
        {QLocale(QLocale::Japanese, QLocale::Japan), "2026年12月15日, 15:04:05"},
        {QLocale(QLocale::C), "15 Dec 2026, 15:04:05"},
    };
    // The expected texts hold characters outside ASCII, such as the é of "déc.", so they are
    // decoded as UTF-8; the locale's name tells which row failed.
    for (const auto &c : cases)
        EXPECT_EQ(PlistValueFormatting::dateText(date, c.locale), QString::fromUtf8(c.expected))
            << c.locale.name().toStdString();
}
