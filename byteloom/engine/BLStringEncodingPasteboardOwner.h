#pragma once

#include "BLPasteboardOwner.h"

namespace byteloom {

// The single-byte encodings the text column shows bytes in.
enum class BLStringEncoding {
    ISOLatin1, // every byte is the code point of the same value
    WindowsCP1252,
};

// Copies the bytes as text, each byte decoded with a single-byte encoding (the text
// column's), so every byte gives exactly one character and nothing fails.
class BLStringEncodingPasteboardOwner final : public BLPasteboardOwner
{
public:
    static std::shared_ptr<BLStringEncodingPasteboardOwner>
    ownPasteboardForByteArrayWithTypes(BLPasteboard &pasteboard, const std::shared_ptr<BLByteArray> &array,
                                       const std::vector<std::string> &types,
                                       BLStringEncoding encoding = BLStringEncoding::ISOLatin1);

    void setEncoding(BLStringEncoding encoding) { m_encoding = encoding; }
    BLStringEncoding encoding() const { return m_encoding; }
    std::uint64_t stringLengthForDataLength(std::uint64_t dataLength) const override { return dataLength; }

    // UTF-8 text of bytes in an encoding.
    static void appendDecoded(std::string &out, const std::uint8_t *bytes, std::size_t length,
                              BLStringEncoding encoding);

protected:
    std::optional<std::string> textInBackground(std::uint64_t length,
                                                const BLProgressSink &sink) const override;

private:
    BLStringEncodingPasteboardOwner(BLPasteboard &pasteboard, const std::shared_ptr<BLByteArray> &array,
                                    BLStringEncoding encoding)
        : BLPasteboardOwner(pasteboard, array), m_encoding(encoding)
    {}

    BLStringEncoding m_encoding;
};

} // namespace byteloom
