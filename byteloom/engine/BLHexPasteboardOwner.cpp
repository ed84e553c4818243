/*
 * Turns bytes into spaced hexadecimal text, either at once from a buffer or chunk by chunk for the
 * pasteboard. Both ways size the text at three characters per byte, let appendHex fill it and then
 * drop the last space.
 */
#include "BLHexPasteboardOwner.h"

#include "BLHexText.h"

namespace byteloom {

namespace {

// Writes exactly 3 * length characters, the space after the last pair included, so out must have
// that much room.
void appendHex(char *out, const std::uint8_t *bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        out[3 * i] = hex2char(bytes[i] >> 4);
        out[3 * i + 1] = hex2char(bytes[i] & 0xF);
        out[3 * i + 2] = ' ';
    }
}
} // namespace

std::shared_ptr<BLHexPasteboardOwner> BLHexPasteboardOwner::ownPasteboardForByteArrayWithTypes(
    BLPasteboard &pboard, const std::shared_ptr<BLByteArray> &array, const std::vector<std::string> &types)
{
    std::shared_ptr<BLHexPasteboardOwner> owner(new BLHexPasteboardOwner(pboard, array));
    owner->ownPasteboardWithTypes(types);
    return owner;
}

std::uint64_t BLHexPasteboardOwner::stringLengthForDataLength(std::uint64_t dataLength) const
{
    return BLProductDoesNotOverflow(dataLength, 3) ? dataLength * 3 : BLNotFound;
}

std::string BLHexPasteboardOwner::hexText(const std::uint8_t *bytes, std::size_t length)
{
    // Also keeps pop_back from running on an empty string.
    if (length == 0)
        return {};
    std::string text(3 * length, ' ');
    appendHex(text.data(), bytes, length);
    text.pop_back();
    return text;
}

std::optional<std::string> BLHexPasteboardOwner::textInBackground(std::uint64_t length,
                                                                  const BLProgressSink &sink) const
{
    if (length == 0)
        return std::string();
    std::string text(BLProductULL(length, 3), ' ');
    const bool done =
        forEachChunk(length, sink, [&](std::uint64_t at, const std::uint8_t *bytes, std::uint64_t n) {
            // A chunk's place follows from its offset alone: the one at byte 4 starts at character
            // 12. Its closing space separates it from the next chunk.
            appendHex(text.data() + 3 * at, bytes, n);
        });
    if (!done)
        return std::nullopt;
    text.pop_back();
    return text;
}

} // namespace byteloom
