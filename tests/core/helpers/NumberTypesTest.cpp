/*
 * Checks how NumberTypes writes byte sizes as text and how it classifies number values. Both tests
 * walk a table: the first compares each size's text in two locales, the second compares a value's
 * type code and the answers of eight predicates. PlistValue links the two, since sizes may be
 * passed as one and the type codes are read from one.
 */
#include "core/helpers/NumberTypes.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zembo;

TEST(NumberTypes, SizeTextInPinnedLocales)
{
    // Fixed locales keep the expected separators independent of the machine's settings.
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    const quint64 tb = 1024ull * 1024 * 1024 * 1024;
    const struct
    {
        // Units are divided by 1024, but the step up from Bytes comes at 1000: 1000 / 1024 is
        // 0.98, shown as 1 KB. TB is the largest unit here, so 2^63 / 2^40 = 2^23 gives 8,388,608
        // TB.
        quint64 bytes;
        const char *english, *german;
    } cases[] = {
        {0, "0 Bytes", "0 Bytes"},
        {999, "999 Bytes", "999 Bytes"},
        {1000, "1 KB", "1 KB"},
        {1536, "1.5 KB", "1,5 KB"},
        {1280, "1.2 KB", "1,2 KB"}, // 1.25: half to even
        {1331, "1.3 KB", "1,3 KB"},
        {1023000, "999 KB", "999 KB"},
        {1023999, "1,000 KB", "1.000 KB"}, // 999.999 KB rounds up but stays in KB
        {1048576, "1 MB", "1 MB"},
        {5ull * 1024 * 1024 * 1024 + 512ull * 1024 * 1024, "5.5 GB", "5,5 GB"},
        {1500 * tb, "1,500 TB", "1.500 TB"},
        {quint64(1) << 63, "8,388,608 TB", "8.388.608 TB"},
        {std::numeric_limits<quint64>::max(), "16,777,216 TB", "16.777.216 TB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(NumberTypes::asFormattedBytes(c.bytes, en), c.english);
        EXPECT_EQ(NumberTypes::asFormattedBytes(c.bytes, de), c.german);
    }
    // Negative sizes are not scaled: they stay in Bytes however large, with only the digits
    // grouped.
    EXPECT_EQ(NumberTypes::asFormattedBytes(qint64(-5), en), "-5 Bytes");
    EXPECT_EQ(NumberTypes::asFormattedBytes(-1234567, en), "-1,234,567 Bytes");
    // Qt's qint64 is long long, so a plain long is a distinct type that the call must accept as
    // well.
    EXPECT_EQ(NumberTypes::asFormattedBytes(long(1536), en), "1.5 KB");
    // An unsigned number value is read as unsigned.
    EXPECT_EQ(NumberTypes::asFormattedBytes(PlistValue(quint64(1) << 63), en), "8,388,608 TB");
    EXPECT_EQ(NumberTypes::asFormattedBytes(PlistValue::integer(2048), en), "2 KB");
}

TEST(NumberTypes, TypeCodeTests)
{
    using T = PlistValue::NumberType;
    const struct
    {
        PlistValue value;
        const char *type;
        // Each number row sets exactly one flag. Signed and unsigned share a predicate, so both
        // "q" and "Q" are isLongLong. A PlistValue built from a C++ bool has code "c" and counts
        // as a char; only T::Bool gives "B" and isBoolean. The string "1" is no number: its code
        // is empty and all flags are false.
        bool isShort, isInteger, isLong, isLongLong, isFloat, isDouble, isBoolean, isChar;
    } cases[] = {
        {PlistValue::integer(1, T::Short), "s", true, false, false, false, false, false, false, false},
        {PlistValue::integer(1, T::UnsignedShort), "S", true, false, false, false, false, false, false,
         false},
        {PlistValue(1), "i", false, true, false, false, false, false, false, false},
        {PlistValue::integer(1, T::Long), "l", false, false, true, false, false, false, false, false},
        {PlistValue(qint64(1)), "q", false, false, false, true, false, false, false, false},
        {PlistValue(quint64(1)), "Q", false, false, false, true, false, false, false, false},
        {PlistValue::real(1, T::Float), "f", false, false, false, false, true, false, false, false},
        {PlistValue(1.0), "d", false, false, false, false, false, true, false, false},
        {PlistValue::integer(1, T::Bool), "B", false, false, false, false, false, false, true, false},
        {PlistValue(true), "c", false, false, false, false, false, false, false, true},
        {PlistValue("1"), "", false, false, false, false, false, false, false, false},
    };
    // Every predicate is asked for every row, so one that also accepts a neighbouring type fails.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(NumberTypes::type(c.value), c.type);
        EXPECT_EQ(NumberTypes::isShort(c.value), c.isShort);
        EXPECT_EQ(NumberTypes::isInteger(c.value), c.isInteger);
        EXPECT_EQ(NumberTypes::isLong(c.value), c.isLong);
        EXPECT_EQ(NumberTypes::isLongLong(c.value), c.isLongLong);
        EXPECT_EQ(NumberTypes::isFloat(c.value), c.isFloat);
        EXPECT_EQ(NumberTypes::isDouble(c.value), c.isDouble);
        EXPECT_EQ(NumberTypes::isBoolean(c.value), c.isBoolean);
        EXPECT_EQ(NumberTypes::isChar(c.value), c.isChar);
    }
}
