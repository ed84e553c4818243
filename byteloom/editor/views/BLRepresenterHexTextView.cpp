/*
 * Turns bytes into pairs of hexadecimal digit glyphs with their advances. The sixteen glyphs are
 * looked up once per font and kept in a table, which is rebuilt after the base class has taken on
 * a new font, whether set or decoded. The extraction then needs only table lookups.
 */
#include "BLRepresenterHexTextView.h"

#include "BLAssert.h"
#include "BLCoder.h"

namespace byteloom {

BLRepresenterHexTextView::BLRepresenterHexTextView(BLTextRepresenter *representer)
    : BLRepresenterTextView(representer)
{
    setKeyboardType(KeyboardType::NumbersAndPunctuation);
}

void BLRepresenterHexTextView::initWithCoder(BLCoder &coder)
{
    BLRepresenterTextView::initWithCoder(coder);
    generateGlyphTable();
}

void BLRepresenterHexTextView::setFont(const QFont &font)
{
    BLRepresenterTextView::setFont(font);
    generateGlyphTable();
}

void BLRepresenterHexTextView::generateGlyphTable()
{
    // Starts again from zero so that a narrower font can lower the maximum. Each digit gets this
    // widest advance, which keeps bytes aligned in a proportional font.
    m_glyphAdvancement = 0;
    const QRawFont &raw = rawFont();
    const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("0123456789ABCDEF"));
    BL_ASSERT(glyphs.size() == 16);
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
    for (int v = 0; v < 16; ++v) {
        BL_ASSERT(glyphs[v] != 0);
        BL_ASSERT(advances[v].x() != 0);
        m_glyphTable[static_cast<std::size_t>(v)] = glyphs[v];
        m_glyphAdvancement = std::max(m_glyphAdvancement, static_cast<float>(advances[v].x()));
    }
}

// Both output arrays need room for two entries per byte.
void BLRepresenterHexTextView::extractGlyphsForBytes(const std::uint8_t *bytes, std::uint32_t count,
                                                     std::uint32_t offsetIntoLine, quint32 *glyphs,
                                                     float *advances, std::uint32_t *resultGlyphCount) const
{
    BL_ASSERT(bytes != nullptr);
    BL_ASSERT(glyphs != nullptr);
    BL_ASSERT(resultGlyphCount != nullptr);
    const std::uint32_t perColumn = bytesPerColumn();
    // Bytes left in the current column, this one included: with 4 per column and offset 6, it is 4
    // - 2 = 2. At 0 per column it stays 0, and no gap is added.
    std::uint32_t remaining = perColumn > 0 ? perColumn - offsetIntoLine % perColumn : 0;
    const float gap = advanceBetweenColumns();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        glyphs[2 * i] = m_glyphTable[byte >> 4];
        advances[2 * i] = m_glyphAdvancement;
        glyphs[2 * i + 1] = m_glyphTable[byte & 0xF];
        // The gap is added to the low digit of a column's last byte: a digit advance of 8 gives 8
        // + 6 = 14.
        advances[2 * i + 1] = m_glyphAdvancement + (remaining == 1 ? gap : 0);
        if (perColumn > 0)
            remaining = remaining == 1 ? perColumn : remaining - 1;
    }
    *resultGlyphCount = 2 * count;
}

} // namespace byteloom
