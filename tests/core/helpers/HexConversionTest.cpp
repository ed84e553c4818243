/*
 * Runs a table of strings through HexConversion::hexValue and compares each result with the
 * expected 64-bit number, or with std::nullopt where the text must be refused.
 */
#include "core/helpers/HexConversion.h"

#include <gtest/gtest.h>

using namespace zembo;

TEST(HexConversion, Values)
{
    const struct
    {
        const char *text;
        // Sixteen f's just fit 64 bits; a 1 followed by sixteen zeros is 2^64 and must give
        // std::nullopt.
        std::optional<quint64> value;
    } cases[] = {
        {"1F", 31},
        {"1f", 31},
        {"", 0},
        {"0", 0},
        {"ffffffffffffffff", 0xffffffffffffffffull},
        {"FFFFFFFFFFFFFFFF", 0xffffffffffffffffull},
        {"0000000000000000000000001", 1}, // leading zeros are not significant
        {"00000000000000000ffffffffffffffff", 0xffffffffffffffffull},
        {"10000000000000000", std::nullopt}, // 17 significant digits: would wrap
        {"123456789abcdef01", std::nullopt},
        {"0x1F", std::nullopt},
        {" 1F", std::nullopt},
        {"1F ", std::nullopt},
        {"-1", std::nullopt},
        {"G", std::nullopt},
        {"\xef\xbc\x91", std::nullopt}, // fullwidth digit one
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexConversion::hexValue(QString::fromUtf8(c.text)), c.value);
    }
}
