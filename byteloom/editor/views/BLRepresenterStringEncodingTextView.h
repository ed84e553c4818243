#pragma once

#include "BLRepresenterTextView.h"
#include "BLStringEncodingPasteboardOwner.h"

#include <array>
#include <optional>

namespace byteloom {

// The glyph view of the text column: one glyph per byte from a table of the 256 byte
// values in the column's encoding; values without a visible glyph of the font show ".".
class BLRepresenterStringEncodingTextView : public BLRepresenterTextView
{
    Q_OBJECT
public:
    explicit BLRepresenterStringEncodingTextView(BLTextRepresenter *representer);

    void generateGlyphTable();
    const char *className() const override { return "BLRepresenterStringEncodingTextView"; }
    // The base keys, then "BLStringEncoding" (-1 without an encoding); decoding then
    // rebuilds the glyph table.
    void encodeWithCoder(BLCoder &coder) const override;
    void initWithCoder(BLCoder &coder) override;
    void setFont(const QFont &font) override;
    std::optional<BLStringEncoding> encoding() const { return m_encoding; }
    void setEncoding(BLStringEncoding encoding);
    std::uint32_t maximumGlyphCountForByteCount(std::uint32_t byteCount) const override { return byteCount; }
    void extractGlyphsForBytes(const std::uint8_t *bytes, std::uint32_t count, std::uint32_t offsetIntoLine,
                               quint32 *glyphs, float *advances,
                               std::uint32_t *resultGlyphCount) const override;
    float advancePerByte() const override { return m_glyphAdvancement; }
    float advanceBetweenColumns() const override { return 0; }
    const std::array<quint32, 256> &glyphTable() const { return m_glyphTable; }
    quint32 replacementGlyph() const { return m_replacementGlyph; }
    // The glyph of a one-character string when the font shows it with a visible extent.
    static std::optional<quint32> visibleGlyphForCharacter(const QRawFont &font, QChar c, float *advance);

private:
    std::array<quint32, 256> m_glyphTable{};
    quint32 m_replacementGlyph = 0;
    float m_glyphAdvancement = 0;
    std::optional<BLStringEncoding> m_encoding;
};

} // namespace byteloom
