/*
 * Draws the text column by turning bytes into glyphs through a lookup table. Encoding and font
 * both shape that table, so setFont, initWithCoder and setEncoding with a new value each end in
 * generateGlyphTable. extractGlyphsForBytes then only reads the table while the base class paints.
 */
#include "BLRepresenterStringEncodingTextView.h"

#include "BLAssert.h"
#include "BLCoder.h"

namespace byteloom {

BLRepresenterStringEncodingTextView::BLRepresenterStringEncodingTextView(BLTextRepresenter *representer)
    : BLRepresenterTextView(representer)
{
    setKeyboardType(KeyboardType::ASCIICapable);
}

void BLRepresenterStringEncodingTextView::encodeWithCoder(BLCoder &coder) const
{
    BL_REQUIRE_KEYED_CODER(coder);
    BLRepresenterTextView::encodeWithCoder(coder);
    coder.encodeInt64ForKey(m_encoding ? static_cast<std::int64_t>(*m_encoding) : -1, "BLStringEncoding");
}

void BLRepresenterStringEncodingTextView::initWithCoder(BLCoder &coder)
{
    BL_REQUIRE_KEYED_CODER(coder);
    BLRepresenterTextView::initWithCoder(coder);
    const std::int64_t number = coder.decodeInt64ForKey("BLStringEncoding");
    // Numbers outside 0 to WindowsCP1252, such as the -1 written for no encoding, are not cast and
    // leave m_encoding as it was.
    if (number >= 0 && number <= static_cast<std::int64_t>(BLStringEncoding::WindowsCP1252))
        m_encoding = static_cast<BLStringEncoding>(number);
    generateGlyphTable();
}

void BLRepresenterStringEncodingTextView::setFont(const QFont &font)
{
    // The base goes first because it replaces the raw font that the table is built from.
    BLRepresenterTextView::setFont(font);
    generateGlyphTable();
}

void BLRepresenterStringEncodingTextView::setEncoding(BLStringEncoding encoding)
{
    if (m_encoding == encoding)
        return;
    m_encoding = encoding;
    generateGlyphTable();
}

std::optional<quint32> BLRepresenterStringEncodingTextView::visibleGlyphForCharacter(const QRawFont &font,
                                                                                     QChar c, float *advance)
{
    if (!font.isValid() || !font.supportsCharacter(c))
        return std::nullopt;
    const QList<quint32> glyphs = font.glyphIndexesForString(QString(c));
    // Index 0 is the font's missing-glyph entry, so it counts as not shown.
    if (glyphs.size() != 1 || glyphs.front() == 0)
        return std::nullopt;
    // A space has an advance but no ink; its empty box makes it end up as the replacement glyph.
    if (font.boundingRect(glyphs.front()).width() <= 0)
        return std::nullopt;
    if (advance)
        *advance = static_cast<float>(font.advancesForGlyphIndexes(glyphs).front().x());
    return glyphs.front();
}

void BLRepresenterStringEncodingTextView::generateGlyphTable()
{
    // Cleared first, so that returning without a font or an encoding leaves no glyphs of an
    // earlier font behind.
    m_glyphTable.fill(0);
    m_replacementGlyph = 0;
    m_glyphAdvancement = 0;
    if (font().family().isEmpty() || !m_encoding)
        return;
    const QRawFont &raw = rawFont();
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        std::string utf8;
        BLStringEncodingPasteboardOwner::appendDecoded(utf8, &byte, 1, *m_encoding);
        const QString string = QString::fromStdString(utf8);
        // size() counts UTF-16 units: a byte that decodes to nothing or to several units keeps 0
        // in the table.
        if (string.size() != 1)
            continue;
        float advance = 0;
        if (const std::optional<quint32> glyph = visibleGlyphForCharacter(raw, string.front(), &advance)) {
            m_glyphTable[static_cast<std::size_t>(b)] = *glyph;
            // The widest glyph sets one advance for every byte: advances of 7, 9 and 8 give 9,
            // which keeps the grid even.
            m_glyphAdvancement = std::max(m_glyphAdvancement, advance);
        }
    }
    const QList<quint32> dot = raw.glyphIndexesForString(QStringLiteral("."));
    m_replacementGlyph = dot.isEmpty() ? 0 : dot.front();
}

void BLRepresenterStringEncodingTextView::extractGlyphsForBytes(const std::uint8_t *bytes,
                                                                std::uint32_t count, std::uint32_t,
                                                                quint32 *glyphs, float *advances,
                                                                std::uint32_t *resultGlyphCount) const
{
    BL_ASSERT(bytes != nullptr);
    BL_ASSERT(glyphs != nullptr);
    BL_ASSERT(resultGlyphCount != nullptr);
    BL_ASSERT(advances != nullptr);
    for (std::uint32_t i = 0; i < count; ++i) {
        const quint32 glyph = m_glyphTable[bytes[i]];
        glyphs[i] = glyph ? glyph : m_replacementGlyph;
        advances[i] = m_glyphAdvancement;
    }
    *resultGlyphCount = count;
}

} // namespace byteloom
