// The strict UTF-8 reading both tag readers share, on a table of valid and invalid sequences.
#include "media/tags/UTF8Text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using zembo::decodeUTF8;
using zembo::isValidUTF8;
using Bytes = std::vector<uint8_t>;

// Runs each row through both functions, so the check without output and the decoder must agree on
// what is valid. What the decoder leaves in its output after a refusal is not checked.
TEST(UTF8Text, DecodesStrictUTF8AndRefusesEveryMalformedSequence)
{
    const struct Case
    {
        const char *what;
        Bytes bytes;
        // The malformed rows sit just past a limit: E0 9F BF would give U+07FF, which fits in two
        // bytes, ED A0 80 gives U+D800 and F4 90 80 80 gives U+110000. The row with a NUL passes
        // its length, since the string would otherwise end after "a".
        std::optional<std::u32string> text; // none: invalid
    } cases[] = {
        {"empty", {}, U""},
        {"ASCII with NUL", {'a', 0, 'b'}, std::u32string(U"a\0b", 3)},
        {"two bytes", {0xC3, 0xA9}, U"\u00E9"},
        {"three bytes", {0xE2, 0x98, 0x83}, U"\u2603"},
        {"four bytes", {0xF0, 0x9F, 0x8E, 0xB5}, U"\U0001F3B5"},
        {"highest code point", {0xF4, 0x8F, 0xBF, 0xBF}, U"\U0010FFFF"},
        {"last before the surrogates", {0xED, 0x9F, 0xBF}, U"\uD7FF"},
        {"overlong two bytes", {0xC0, 0x80}, std::nullopt},
        {"overlong three bytes", {0xE0, 0x9F, 0xBF}, std::nullopt},
        {"overlong four bytes", {0xF0, 0x8F, 0xBF, 0xBF}, std::nullopt},
        {"surrogate", {0xED, 0xA0, 0x80}, std::nullopt},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, std::nullopt},
        {"five-byte lead", {0xF8, 0x88, 0x80, 0x80, 0x80}, std::nullopt},
        {"lone continuation", {0x80}, std::nullopt},
        {"truncated at the end", {'a', 0xE2, 0x98}, std::nullopt},
        {"continuation missing inside", {0xE2, 'x', 0x83}, std::nullopt},
    };
    for (const Case &c : cases) {
        std::u32string decoded;
        const bool ok = decodeUTF8(c.bytes.data(), c.bytes.size(), &decoded);
        EXPECT_EQ(ok, c.text.has_value()) << c.what;
        EXPECT_EQ(isValidUTF8(c.bytes.data(), c.bytes.size()), c.text.has_value()) << c.what;
        // The EXPECT lines above do not stop the test, so a wrongly accepted row gets here without
        // a text to compare.
        if (ok && c.text) {
            EXPECT_EQ(decoded, *c.text) << c.what;
        }
    }
}
