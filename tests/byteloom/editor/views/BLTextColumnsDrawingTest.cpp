// What the gutter and both byte columns draw, against hexdump, iconv and od of the same file.
#include "BLHexText.h"
#include "ViewsTestSupport.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRawFont>

#include <gtest/gtest.h>

#include <numeric>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// 256 bytes make 16 full lines, and each value equals its index, so a wrong glyph shows directly
// which byte was taken.
std::vector<std::uint8_t> allByteValues()
{
    std::vector<std::uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

// Dropping empty parts removes the piece after the final newline, so the list size is the number
// of printed lines. A failing tool is reported, but the caller still gets its output.
QStringList toolLines(const std::vector<std::string> &arguments)
{
    std::string out;
    EXPECT_EQ(runProgram(arguments, &out), 0);
    return QString::fromStdString(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The glyphs a view draws for one line.
std::vector<quint32> lineGlyphs(BLRepresenterTextView *view, std::uint64_t line)
{
    // Feeds one line of the view's own data through the extraction the view uses. The line is
    // counted from the start of that data and must begin inside it.
    const QByteArray &data = view->data();
    const std::uint32_t perLine = view->bytesPerLine();
    const auto start = static_cast<qsizetype>(line * perLine);
    const auto count = static_cast<std::uint32_t>(std::min<qsizetype>(perLine, data.size() - start));
    // The number of glyphs is known only after the extraction, so the buffers hold the maximum for
    // a full line and the result is cut to the reported count.
    std::vector<quint32> glyphs(view->maximumGlyphCountForByteCount(perLine));
    std::vector<float> advances(glyphs.size());
    std::uint32_t n = 0;
    view->extractGlyphsForBytes(reinterpret_cast<const std::uint8_t *>(data.constData()) + start, count, 0,
                                glyphs.data(), advances.data(), &n);
    glyphs.resize(n);
    return glyphs;
}

// Turns the expected text into glyph indexes of the same font, so rows are compared exactly and
// without regard to antialiasing.
std::vector<quint32> glyphsOf(const QRawFont &font, const QString &text)
{
    const QList<quint32> list = font.glyphIndexesForString(text);
    return std::vector<quint32>(list.begin(), list.end());
}

// A pixel counts once if at least one channel differs by more than the threshold; a difference
// equal to it is accepted. Both images must have the same size, since the loops follow the first.
int differingPixels(const QImage &a, const QImage &b, int threshold)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) > threshold || std::abs(p.green() - q.green()) > threshold ||
                std::abs(p.blue() - q.blue()) > threshold)
                ++count;
        }
    return count;
}

// The text column's character for a decoded byte: itself when the font shows it, else ".".
QChar shown(const QRawFont &font, QChar c)
{
    return BLRepresenterStringEncodingTextView::visibleGlyphForCharacter(font, c, nullptr) ? c
                                                                                           : QLatin1Char('.');
}

class TextColumnsDrawing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so the first missing tool ends the loop and the test body
        // does not run.
        for (const char *tool : {"hexdump", "iconv", "od"})
            if (!requireTool(tool))
                GTEST_SKIP() << tool << " missing";
    }
};

} // namespace

TEST_F(TextColumnsDrawing, HexRowsAreTheGlyphsHexdumpPrints)
{
    // Full lines, a short last line, exactly two lines, and a single byte on a third line: the
    // places where the line count or the last row could go wrong.
    for (std::size_t size : {256u, 30u, 32u, 33u}) {
        std::vector<std::uint8_t> bytes = allByteValues();
        bytes.resize(size);
        HexViews views(bytes);
        // The -v option keeps hexdump from replacing repeated lines with an asterisk, which would
        // break the match between output lines and rows.
        const QStringList lines =
            toolLines({"hexdump", "-v", "-e", "16/1 \"%02X \" \"\\n\"", views.dir.file("bytes")});
        const QRawFont &font = views.hexView()->rawFont();
        // Rounds up to whole lines: 30 and 32 bytes give 2, 33 bytes give 3.
        ASSERT_EQ(static_cast<std::size_t>(lines.size()), (size + 15) / 16);
        for (qsizetype k = 0; k < lines.size(); ++k) {
            // hexdump pads a short last line with blanks; the digits are what is drawn.
            const QString digits = QString(lines[k]).remove(QLatin1Char(' '));
            EXPECT_EQ(lineGlyphs(views.hexView(), static_cast<std::uint64_t>(k)), glyphsOf(font, digits))
                << "size " << size << " line " << k;
        }
    }
}

TEST_F(TextColumnsDrawing, TextRowsAreTheLatin1CharactersWithDotsForInvisibleOnes)
{
    HexViews views(allByteValues());
    std::string decoded;
    ASSERT_EQ(runProgram({"iconv", "-f", "latin1", "-t", "utf-8", views.dir.file("bytes")}, &decoded), 0);
    const QString text = QString::fromStdString(decoded);
    // Each Latin-1 byte becomes one UTF-16 unit, so text position and byte index agree. The
    // leading zero byte survives because the conversion goes by length.
    ASSERT_EQ(text.size(), 256);
    const QRawFont &font = views.textView()->rawFont();
    for (int k = 0; k < 16; ++k) {
        QString expected;
        for (QChar c : text.mid(k * 16, 16))
            expected += shown(font, c);
        EXPECT_EQ(lineGlyphs(views.textView(), static_cast<std::uint64_t>(k)), glyphsOf(font, expected)) << k;
    }
    // The blank and the control characters show the full stop; letters show themselves.
    EXPECT_EQ(shown(font, QChar(0x20)), QLatin1Char('.'));
    EXPECT_EQ(shown(font, QChar(0x07)), QLatin1Char('.'));
    EXPECT_EQ(shown(font, QChar(0x41)), QLatin1Char('A'));
}

TEST_F(TextColumnsDrawing, GutterShowsTheOffsetsOdPrints)
{
    HexViews views(allByteValues());
    const QStringList decimal = toolLines({"od", "-A", "d", "-v", "-t", "x1", views.dir.file("bytes")});
    const QStringList hexadecimal = toolLines({"od", "-A", "x", "-v", "-t", "x1", views.dir.file("bytes")});
    BLLineCountingView *gutter = views.gutterView();
    // od ends with the offset after the last byte: the line of a caret at the end.
    ASSERT_EQ(decimal.size(), 17);
    for (qsizetype k = 0; k < decimal.size(); ++k) {
        const QString offset = decimal[k].section(QLatin1Char(' '), 0, 0);
        // od pads its offsets with zeros. Reading the text as a number and printing it again
        // removes them, so 0000016 becomes 16.
        EXPECT_EQ(gutter->formatLineNumber(static_cast<std::uint64_t>(k) * 16),
                  QString::number(offset.toULongLong()));
    }
    views.gutter->cycleLineNumberFormat();
    // 256 needs three hexadecimal digits.
    ASSERT_EQ(views.gutter->digitCount(), 3u);
    for (qsizetype k = 0; k < hexadecimal.size(); ++k) {
        // od prints more digits than the gutter and uses small letters. The last three in capitals
        // are what the gutter shows: 0000f0 becomes 0F0.
        const QString offset = hexadecimal[k].section(QLatin1Char(' '), 0, 0).toUpper().right(3);
        EXPECT_EQ(gutter->formatLineNumber(static_cast<std::uint64_t>(k) * 16), offset);
    }
    // The glyph path's text is the same lines, and stays right when the digit count changes.
    gutter->setUsesStringDrawingPath(false);
    // Grabbing the view makes it paint, which builds the text that is read next.
    gutter->grab();
    EXPECT_EQ(gutter->currentString().split(QLatin1Char('\n'), Qt::SkipEmptyParts).first(),
              QStringLiteral("000"));
}

TEST_F(TextColumnsDrawing, GlyphPathCacheFollowsADigitCountChange)
{
    // 4095 bytes: the last line starts at 0xFF0 (three digits); one byte more makes it 0x1000.
    HexViews views(std::vector<std::uint8_t>(4095, 0x11));
    views.gutter->setLineNumberFormat(BLLineNumberFormatHexadecimal);
    BLLineCountingView *gutter = views.gutterView();
    gutter->setUsesStringDrawingPath(false);
    // This first painting fills the cache with three-digit numbers. Without it there would be
    // nothing outdated to find after the insertion.
    gutter->grab();
    EXPECT_EQ(views.gutter->digitCount(), 3u);
    // Puts the caret after the last byte, so the new byte is appended and the length becomes 4096,
    // a multiple of 16.
    views.controller->setSelectedContentsRanges({BLRange{4095, 0}});
    views.controller->insertDataReplacingPreviousBytesAllowUndoCoalescing({0x22}, 0, false);
    EXPECT_EQ(views.gutter->digitCount(), 4u);
    gutter->grab();
    // The insertion scrolled to the end; every cached number has the new four digits.
    const QStringList numbers = gutter->currentString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(numbers.isEmpty());
    for (const QString &number : numbers)
        EXPECT_EQ(number.size(), 4) << qPrintable(number);
    // The last number belongs to the caret's line at 4096, which holds no bytes yet but is still
    // numbered.
    EXPECT_EQ(numbers.last(), QStringLiteral("1000"));
}

TEST_F(TextColumnsDrawing, WholeImageMatchesHexdumpLinesDrawnAtTheSameOrigins)
{
    HexViews views(allByteValues());
    views.clock.advance(2000); // the scroller has faded out
    // The expected image has no guides, so they are switched off in the view as well.
    views.hexView()->setBytesBetweenVerticalGuides(0);
    const QStringList hexLines =
        toolLines({"hexdump", "-v", "-e", "16/1 \"%02X \" \"\\n\"", views.dir.file("bytes")});
    std::string decoded;
    ASSERT_EQ(runProgram({"iconv", "-f", "latin1", "-t", "utf-8", views.dir.file("bytes")}, &decoded), 0);
    const QString text = QString::fromStdString(decoded);
    const QImage actual = views.window->grab().toImage().convertToFormat(QImage::Format_RGB32);

    QImage expected(actual.size(), QImage::Format_RGB32);
    // The background that shows wherever neither the gutter nor a column paints over it.
    expected.fill(QColor::fromRgbF(0.91f, 0.91f, 0.91f));
    QPainter painter(&expected);
    const float lh = views.controller->lineHeight();
    const QFont font = testFont();
    painter.setFont(font);
    const QRawFont raw = QRawFont::fromFont(font);
    // Gutter: numbers right-aligned 5 points from the divider.
    const QRectF gutter = views.gutter->view()->frame();
    // The divider is two lines of one point each: grey, then white along the gutter's right edge.
    painter.fillRect(QRectF(gutter.right() - 2, 0, 1, gutter.height()), QColor(170, 170, 170));
    painter.fillRect(QRectF(gutter.right() - 1, 0, 1, gutter.height()), Qt::white);
    painter.setPen(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.8f));
    // Seventeen numbers, 0 to 256, the last for the caret's line. The loop stops early if the
    // gutter is not tall enough for them.
    for (int k = 0; k * lh < gutter.height() && k <= 16; ++k)
        painter.drawText(QRectF(gutter.x(), k * lh, gutter.width() - 5, lh), Qt::AlignRight | Qt::AlignTop,
                         QString::number(k * 16));
    // Columns: rows alternating from grey, then the characters at each byte's origin.
    auto column = [&](const QRectF &frame, float advancePerByte, float gap, auto characters) {
        // The frame is filled grey and then the odd rows white, cut to the frame, so the space
        // below the last row stays grey.
        painter.fillRect(frame, QColor(235, 235, 235));
        for (int k = 0; k < 17; ++k)
            if (k % 2 == 1)
                painter.fillRect(QRectF(frame.x(), k * lh, frame.width(), lh).intersected(frame), Qt::white);
        painter.setPen(Qt::black);
        // drawText with a point takes the baseline, so the font's ascent is added to the top of
        // the row. Byte c starts 4 points from the edge plus c times the advance and the gap.
        for (int k = 0; k < 16; ++k)
            for (int c = 0; c < 16; ++c)
                painter.drawText(QPointF(frame.x() + 4 + c * (advancePerByte + gap), raw.ascent() + k * lh),
                                 characters(k, c));
    };
    // The hexadecimal column has a gap after each byte, and section() picks the c-th pair of
    // digits from hexdump's line. The text column below passes a gap of 0.
    column(views.hex->view()->frame(), views.hexView()->advancePerByte(),
           views.hexView()->advanceBetweenColumns(),
           [&](int k, int c) { return hexLines[k].section(QLatin1Char(' '), c, c); });
    column(views.text->view()->frame(), views.textView()->advancePerByte(), 0,
           [&](int k, int c) { return QString(shown(raw, text.at(k * 16 + c))); });
    painter.end();
    const int total = actual.width() * actual.height();
    // The view and QPainter may smooth glyph edges differently. Channel differences up to 96 are
    // therefore ignored, and fewer than 0.5 % of the pixels may exceed that: 1600 in an image of
    // 800 by 400.
    EXPECT_LT(differingPixels(actual, expected, 96), total / 200) << "of " << total;
}

TEST_F(TextColumnsDrawing, RowColoursAlternateAndThreeGuidesStandBetweenGroupsOfFour)
{
    HexViews views(allByteValues());
    const QImage image = views.hexView()->grab().toImage();
    const float lh = views.controller->lineHeight();
    const QColor grey(235, 235, 235), white(255, 255, 255);
    // Sample the right margin of each row, where no glyph is drawn.
    const int x = image.width() - 2;
    for (int k = 0; k < 17; ++k)
        EXPECT_EQ(image.pixelColor(x, int(k * lh + lh / 2)), k % 2 ? white : grey) << "row " << k;
    // Guides: 1-point lines of white 0.8 darkened into the rows, in the middle of the gaps
    // after bytes 4, 8 and 12.
    BLRepresenterHexTextView *hex = views.hexView();
    // Four bytes with their gaps. An advance of 16 and a gap of 8, for example, would give 96, so
    // the first guide would be expected at 4 + 96 - 4 - 1 = 95.
    const float spacing = (hex->advancePerByte() + hex->advanceBetweenColumns()) * 4;
    int guides = 0;
    for (int px = 0; px < image.width(); ++px) {
        // The scan runs through row 1, which is white, so a guide there is 0.8 × 255 = 204 in each
        // channel. On a grey row the value would be different.
        if (image.pixelColor(px, int(lh * 1.5) + 1) != QColor(204, 204, 204))
            continue;
        ++guides;
        const float expectedX = 4 + spacing * float(guides) - hex->advanceBetweenColumns() / 2 - 1;
        EXPECT_NEAR(px, expectedX, 1.0) << "guide " << guides;
    }
    // Sixteen bytes form four groups, and no guide follows the last one.
    EXPECT_EQ(guides, 3);
}

TEST_F(TextColumnsDrawing, SelectionColourAndBothHandleDots)
{
    struct Case
    {
        std::uint64_t location, length;
        int startLine, endLine;
    };
    for (const Case c : {Case{0, 16, 0, 0}, Case{14, 4, 0, 1}}) {
        HexViews views(allByteValues());
        BLRepresenterHexTextView *hex = views.hexView();
        ASSERT_TRUE(hex->becomeFirstResponder());
        views.select(c.location, c.length);
        const QImage image = hex->grab().toImage();
        const float lh = views.controller->lineHeight();
        const QPointF a = hex->originForCharacterAtByteIndex(c.location);
        // The last selected byte, not the one after it: 14 + 4 - 1 = 17. The index after a full
        // line would have its origin on the next line.
        const QPointF b = hex->originForCharacterAtByteIndex(c.location + c.length - 1);
        // The selection colour fills the selected bytes' lines.
        EXPECT_GT(
            countColor(image, QRectF(a.x(), a.y(), 4, lh).toRect(), BLRepresenterTextView::selectionColor()),
            0)
            << c.location;
        EXPECT_GT(
            countColor(image, QRectF(b.x(), b.y(), 4, lh).toRect(), BLRepresenterTextView::selectionColor()),
            0)
            << c.location;
        // Start bar before the first byte with its dot above; end bar after the last byte with
        // its dot below.
        const QColor handle = BLRepresenterTextView::handleColor();
        // Two points are left out at the top and bottom, so the bar is found by itself and not
        // through the dots at its ends.
        EXPECT_GT(countColor(image, QRectF(a.x() - 2, a.y() + 2, 3, lh - 4).toAlignedRect(), handle), 0);
        // For a selection on the first line, a.y() - 5 is negative, so the search starts at the
        // image's top edge. The tolerance of 40 accepts the smoothed edges of the round dot.
        EXPECT_GT(countColor(image, QRectF(a.x() - 5, std::max(0.0, a.y() - 5), 10, 4).toRect(), handle, 40),
                  0);
        // The end bar stands one advance after the last byte's origin, on that byte's own line and
        // not at the start of the next.
        const double endX = b.x() + hex->advancePerByte();
        EXPECT_GT(countColor(image, QRectF(endX - 1, b.y() + 2, 3, lh - 4).toAlignedRect(), handle), 0);
        EXPECT_GT(countColor(image, QRectF(endX - 4, b.y() + lh + 1, 9, 8).toRect(), handle, 40), 0);
        EXPECT_EQ(a.y(), c.startLine * lh);
        EXPECT_EQ(b.y(), c.endLine * lh);
    }
}

TEST_F(TextColumnsDrawing, InsertBarAndOverwriteBoxCaret)
{
    for (bool overwrite : {false, true}) {
        HexViews views(allByteValues());
        views.controller->setInOverwriteMode(overwrite);
        BLRepresenterHexTextView *hex = views.hexView();
        ASSERT_TRUE(hex->becomeFirstResponder());
        views.select(5, 0);
        const QRectF caret = hex->caretRectToDraw();
        const QPointF o = hex->originForCharacterAtByteIndex(5);
        // The bar is 2 points wide and centred on the boundary before byte 5. The box begins 2
        // points before the byte and ends 1 point after its advance, so it surrounds the glyphs.
        const QRectF expected = overwrite
                                    ? QRectF(o.x() - 2, o.y(), hex->advancePerByte() + 3, hex->lineHeight())
                                    : QRectF(o.x() - 1, o.y(), 2, hex->lineHeight());
        EXPECT_EQ(caret, expected);
        const QImage image = hex->grab().toImage();
        const QColor handle = BLRepresenterTextView::handleColor();
        // Takes 2 points off each side to leave out the outline. Only the box has an interior left
        // after that; the bar is just 2 points wide, so this rectangle is used in overwrite mode
        // alone.
        const QRect inside = caret.adjusted(2, 2, -2, -2).toAlignedRect();
        // A bar is filled; a box is only outlined, its inside shows the byte's glyphs.
        EXPECT_GT(countColor(image, caret.toAlignedRect(), handle), 0);
        if (overwrite) {
            EXPECT_EQ(countColor(image, inside, handle), 0);
        }
        // The caret blinks off after 0.56 s and on again after another 0.56 s.
        views.clock.advance(560);
        // In the dark phase the rectangle to draw is empty. After the second interval it must be
        // the same rectangle as before, so blinking does not move the caret.
        EXPECT_TRUE(hex->caretRectToDraw().isEmpty());
        views.clock.advance(560);
        EXPECT_EQ(hex->caretRectToDraw(), caret);
    }
}
