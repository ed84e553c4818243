#pragma once

#include "BLPasteboardOwner.h"

namespace byteloom {

// Copies as hexadecimal text: upper-case pairs separated by single spaces ("00 AB 7F").
class BLHexPasteboardOwner final : public BLPasteboardOwner
{
public:
    static std::shared_ptr<BLHexPasteboardOwner>
    ownPasteboardForByteArrayWithTypes(BLPasteboard &pasteboard, const std::shared_ptr<BLByteArray> &array,
                                       const std::vector<std::string> &types);

    std::uint64_t stringLengthForDataLength(std::uint64_t dataLength) const override;

    // The hexadecimal text of bytes (no trailing space).
    static std::string hexText(const std::uint8_t *bytes, std::size_t length);

protected:
    std::optional<std::string> textInBackground(std::uint64_t length,
                                                const BLProgressSink &sink) const override;

private:
    using BLPasteboardOwner::BLPasteboardOwner;
};

} // namespace byteloom
