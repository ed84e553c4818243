#pragma once

#include "BLStringEncodingPasteboardOwner.h"
#include "BLTextRepresenter.h"

namespace byteloom {

class BLRepresenterStringEncodingTextView;

// The text column: every byte is one character of a single-byte encoding (ISO Latin-1 by
// default, as the engine's text copies); typed and pasted text is stored in it when every
// character fits, else nothing is inserted.
class BLStringEncodingTextRepresenter : public BLTextRepresenter
{
public:
    BLStringEncodingTextRepresenter();

    BLStringEncoding encoding() const { return m_stringEncoding; }
    void setEncoding(BLStringEncoding encoding);
    void initializeView() override;
    void insertText(const QString &text) override;
    std::optional<std::vector<std::uint8_t>> dataFromPasteboardString(const QString &string) override;
    void copySelectedBytesToPasteboard(BLPasteboard *pb) override;
    QString textInRange(const BLTextRange &range) override;
    void replaceRangeWithText(const BLTextRange &range, const QString &text) override;
    static QPointF defaultLayoutPosition() { return QPointF(1, 0); }
    const char *className() const override { return "BLStringEncodingTextRepresenter"; }
    // Keyed coding: the base keys, then "BLStringEncoding" (the encoding's number; an unknown
    // number keeps the default).
    void encodeWithCoder(BLCoder &coder) const override;
    void initWithCoder(BLCoder &coder) override;

    // The bytes of text in an encoding; no value when a character has no byte in it.
    static std::optional<std::vector<std::uint8_t>> encode(const QString &text, BLStringEncoding encoding);

protected:
    BLRepresenterTextView *_textViewClass() override;
    std::uint64_t textLengthForByteCount(std::uint64_t count) const override { return count; }

private:
    BLRepresenterStringEncodingTextView *encodingView();

    BLStringEncoding m_stringEncoding = BLStringEncoding::ISOLatin1;
};

} // namespace byteloom
