/*
 * Turns the bytes of an array into UTF-8 text for a pasteboard, one character per byte. The
 * factory creates an owner and has it claim the given types. When the text is wanted, the bytes
 * are walked chunk by chunk, each byte is mapped to a code point, and that code point is appended
 * as one to three UTF-8 bytes.
 */
#include "BLStringEncodingPasteboardOwner.h"

namespace byteloom {

namespace {

// Code points of 0x80 to 0x9F in Windows-1252; the five unassigned bytes keep their value.
constexpr char16_t kCP1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Has no four-byte form, so c must stay below 0x10000; the callers here pass at most 0x2122.
// Example: 0x20AC becomes E2 82 AC.
void appendUTF8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::shared_ptr<BLStringEncodingPasteboardOwner>
BLStringEncodingPasteboardOwner::ownPasteboardForByteArrayWithTypes(BLPasteboard &pboard,
                                                                    const std::shared_ptr<BLByteArray> &array,
                                                                    const std::vector<std::string> &types,
                                                                    BLStringEncoding encoding)
{
    std::shared_ptr<BLStringEncodingPasteboardOwner> owner(
        new BLStringEncodingPasteboardOwner(pboard, array, encoding));
    owner->ownPasteboardWithTypes(types);
    return owner;
}

void BLStringEncodingPasteboardOwner::appendDecoded(std::string &out, const std::uint8_t *bytes,
                                                    std::size_t length, BLStringEncoding encoding)
{
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = bytes[i];
        // The two encodings differ only in this range. In Windows-1252, 0x80 takes table entry 0
        // (0x20AC), while 0xE9 keeps its own value in both.
        if (encoding == BLStringEncoding::WindowsCP1252 && b >= 0x80 && b < 0xA0)
            appendUTF8(out, kCP1252High[b - 0x80]);
        else
            appendUTF8(out, b);
    }
}

std::optional<std::string> BLStringEncodingPasteboardOwner::textInBackground(std::uint64_t length,
                                                                             const BLProgressSink &sink) const
{
    std::string text;
    // A lower bound only: bytes from 0x80 up take two or three bytes of UTF-8, so the string may
    // still grow.
    text.reserve(length);
    const bool done =
        forEachChunk(length, sink, [&](std::uint64_t, const std::uint8_t *bytes, std::uint64_t n) {
            // No state is carried between calls, so a chunk may end at any byte.
            appendDecoded(text, bytes, n, m_encoding);
        });
    // A walk that stopped early yields no text at all, never a truncated one.
    if (!done)
        return std::nullopt;
    return text;
}

} // namespace byteloom
