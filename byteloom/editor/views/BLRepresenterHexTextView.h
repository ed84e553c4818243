#pragma once

#include "BLRepresenterTextView.h"

#include <array>

namespace byteloom {

// The glyph view of the hexadecimal column: two digit glyphs per byte and a gap of three
// quarters of a digit after every column.
class BLRepresenterHexTextView : public BLRepresenterTextView
{
    Q_OBJECT
public:
    explicit BLRepresenterHexTextView(BLTextRepresenter *representer);

    void generateGlyphTable();
    const char *className() const override { return "BLRepresenterHexTextView"; }
    // The base decoding, then the glyph table.
    void initWithCoder(BLCoder &coder) override;
    void setFont(const QFont &font) override;
    std::uint32_t maximumGlyphCountForByteCount(std::uint32_t byteCount) const override
    {
        return 2 * byteCount;
    }
    void extractGlyphsForBytes(const std::uint8_t *bytes, std::uint32_t count, std::uint32_t offsetIntoLine,
                               quint32 *glyphs, float *advances,
                               std::uint32_t *resultGlyphCount) const override;
    float advancePerByte() const override { return 2 * m_glyphAdvancement; }
    float advanceBetweenColumns() const override { return static_cast<float>(0.75 * m_glyphAdvancement); }
    const std::array<quint32, 16> &glyphTable() const { return m_glyphTable; }

private:
    std::array<quint32, 16> m_glyphTable{};
    float m_glyphAdvancement = 0;
};

} // namespace byteloom
