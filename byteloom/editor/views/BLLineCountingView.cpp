/*
 * Paints the offset of each displayed line and turns taps and drags on the gutter into calls on
 * the representer and its controller. Setters store a value and ask for a repaint; painting then
 * picks one of two paths by the font. The glyph path keeps its text between paints in
 * m_currentString, described by a stored first line and line count. That text is measured again
 * with the current bytes per line, format and digit count when it is edited, so a change to one of
 * these must invalidate the cache first. Scrolling leaves the cache valid, and the next paint
 * edits it.
 */
#include "BLLineCountingView.h"

#include "BLAssert.h"
#include "BLCoder.h"
#include "BLController.h"
#include "BLLineCountingRepresenter.h"
#include "BLRange.h"
#include "BLViewTimer.h"

#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QLoggingCategory>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>

#include <cmath>

Q_LOGGING_CATEGORY(lcLineCounting, "byteloom.linecounting")

namespace byteloom {

BLLineCountingView::BLLineCountingView(const QRectF &frame)
{
    // Qt no longer clears the background with this attribute, so paintEvent has to fill the whole
    // clip itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    BLRepresenterWidget::setFrame(frame);
    zembo::GestureClock *clock = &BLViewTimer::clock();
    m_panningRecognizer = new zembo::PanGestureRecognizer(this, clock);
    m_tapRecognizer = new zembo::TapGestureRecognizer(this, 1, clock);
    connect(m_panningRecognizer, &zembo::GestureRecognizer::stateChanged, this,
            [this](zembo::GestureRecognizer::State state) {
                // The return to Possible is not part of a drag and is filtered out, so the handler
                // does not scroll on it.
                if (state != zembo::GestureRecognizer::Possible)
                    handlePanningGesture(state);
            });
    connect(m_tapRecognizer, &zembo::GestureRecognizer::recognized, this, [this] { handleTapGesture(); });
}

void BLLineCountingView::encodeWithCoder(BLCoder &coder) const
{
    BL_REQUIRE_KEYED_CODER(coder);
    // A font that was never set is written as absent, and decoding then leaves the font alone.
    coder.encodeFontForKey(m_hasFont ? std::optional<QFont>(m_font) : std::nullopt, "BLFont");
    coder.encodeDoubleForKey(m_lineHeight, "BLLineHeight");
    coder.encodeObjectForKey(m_representer, "BLRepresenter");
    coder.encodeInt64ForKey(m_bytesPerLine, "BLBytesPerLine");
    coder.encodeInt64ForKey(m_lineNumberFormat, "BLLineNumberFormat");
    coder.encodeBoolForKey(m_useStringDrawingPath, "BLUseStringDrawingPath");
}

void BLLineCountingView::initWithCoder(BLCoder &coder)
{
    BL_REQUIRE_KEYED_CODER(coder);
    m_currentString.clear();
    if (std::optional<QFont> font = coder.decodeFontForKey("BLFont"))
        setFont(*font);
    m_lineHeight = static_cast<float>(coder.decodeDoubleForKey("BLLineHeight"));
    m_representer = coder.decodeObjectOfClassForKey<BLLineCountingRepresenter>("BLRepresenter");
    m_bytesPerLine = static_cast<std::uint32_t>(coder.decodeInt64ForKey("BLBytesPerLine"));
    const auto format = static_cast<std::uint32_t>(coder.decodeInt64ForKey("BLLineNumberFormat"));
    m_lineNumberFormat = format < BLLineNumberFormatMAXIMUM ? format : BLLineNumberFormatDecimal;
    // Must come after setFont, which picks the drawing path from the font and would otherwise
    // overwrite the archived choice.
    m_useStringDrawingPath = coder.decodeBoolForKey("BLUseStringDrawingPath");
    // Bytes per line and format were assigned without their setters, so the cache is dropped here
    // instead.
    invalidateLineCache();
}

void BLLineCountingView::setLineRangeToDraw(BLLineRange range)
{
    if (range == m_lineRangeToDraw)
        return;
    // The cached text stays valid, because its stored index and count still describe it; the glyph
    // path compares them with the new range when it paints.
    m_lineRangeToDraw = range;
    update();
}

void BLLineCountingView::setBytesPerLine(std::uint32_t count)
{
    if (count == m_bytesPerLine)
        return;
    m_bytesPerLine = count;
    invalidateLineCache();
    update();
}

void BLLineCountingView::setLineNumberFormat(std::uint32_t format)
{
    BL_ASSERT(format < BLLineNumberFormatMAXIMUM);
    if (format == m_lineNumberFormat)
        return;
    m_lineNumberFormat = format;
    invalidateLineCache();
    update();
}

void BLLineCountingView::setFont(const QFont &font)
{
    // The flag lets the first font through even when it equals the default-constructed m_font.
    if (m_hasFont && font == m_font)
        return;
    m_font = font;
    m_hasFont = true;
    m_currentString.clear();
    invalidateLineCache();
    // This replaces an earlier setUsesStringDrawingPath, so a caller who wants to force a path
    // must do it after setting the font.
    m_useStringDrawingPath = canUseStringDrawingPathForFont(font);
    update();
}

void BLLineCountingView::setLineHeight(float height)
{
    if (height == m_lineHeight)
        return;
    m_lineHeight = height;
    update();
}

bool BLLineCountingView::canUseStringDrawingPathForFont(const QFont &font)
{
    // QFontInfo describes the font actually matched on the system, which can differ from the one
    // requested.
    return QFontInfo(font).fixedPitch();
}

QByteArray BLLineCountingView::getLineNumberFormatString() const
{
    if (m_lineNumberFormat == BLLineNumberFormatDecimal)
        return QByteArrayLiteral("%llu");
    // The digit count becomes the zero-padded width: a count of 5 gives "%05llX", which prints 255
    // as 000FF. Without a representer the width is 1, so there is no padding.
    if (m_lineNumberFormat == BLLineNumberFormatHexadecimal)
        return QByteArray("%0") + QByteArray::number(m_representer ? m_representer->digitCount() : 1) + "llX";
    return QByteArray();
}

QString BLLineCountingView::formatLineNumber(std::uint64_t value) const
{
    const QByteArray format = getLineNumberFormatString();
    char buffer[256];
    const int length =
        std::snprintf(buffer, sizeof buffer, format.constData(), static_cast<unsigned long long>(value));
    BL_ASSERT(length > 0);
    return QString::fromLatin1(buffer, length);
}

std::uint64_t BLLineCountingView::characterCountForLineRange(std::uint64_t location,
                                                             std::uint64_t length) const
{
    BL_ASSERT(length <= 0xffffffffUL);
    if (m_lineNumberFormat == BLLineNumberFormatHexadecimal)
        return length * ((m_representer ? m_representer->digitCount() : 1) + 1);
    std::uint64_t count = length;
    std::uint64_t value = BLProductULL(location, m_bytesPerLine);
    for (std::uint64_t i = 0; i < length; ++i) {
        count += BLLineCountingRepresenter::digitsRequiredToDisplayLineNumberInFormat(
            value, BLLineNumberFormatDecimal);
        value += m_bytesPerLine;
    }
    return count;
}

QString BLLineCountingView::createLineStringForRange(std::uint64_t location, std::uint64_t length) const
{
    BL_ASSERT(length <= 0xffffffffUL);
    const std::uint64_t characterCount = characterCountForLineRange(location, length);
    QString result;
    result.reserve(static_cast<qsizetype>(characterCount));
    std::uint64_t value = BLProductULL(location, m_bytesPerLine);
    for (std::uint64_t i = 0; i < length; ++i) {
        const QString number = formatLineNumber(value);
        BL_ASSERT(!number.isEmpty());
        result += number;
        // The last line gets its newline too, so pieces can be joined or cut at either end without
        // special cases.
        result += QLatin1Char('\n');
        value += m_bytesPerLine;
    }
    BL_ASSERT(static_cast<std::uint64_t>(result.size()) == characterCount);
    return result;
}

void BLLineCountingView::updateLayoutManagerWithLineIndexLineCount(std::uint64_t index, std::uint32_t count)
{
    // This count marks the text as stale, so its old contents cannot be measured and everything is
    // built anew.
    if (m_storedLineCount == 0xFFFFFFFF) {
        m_currentString = createLineStringForRange(index, count);
    } else {
        const BLRange oldRange{m_storedLineIndex, m_storedLineCount};
        const BLRange newRange{index, count};
        const std::uint64_t keepStart = std::max(oldRange.location, newRange.location);
        const std::uint64_t keepEnd = std::min(BLMaxRange(oldRange), BLMaxRange(newRange));
        BLRange leftRemove, leftAdd, rightRemove{0, 0}, rightAdd{0, 0};
        // The overlap starts at the later start and ends at the earlier end, so the subtractions
        // cannot go below zero, and at each side either the removal or the addition is empty.
        if (keepEnd > keepStart) {
            const BLRange keep{keepStart, keepEnd - keepStart};
            leftRemove = BLRange{oldRange.location, keep.location - oldRange.location};
            leftAdd = BLRange{newRange.location, keep.location - newRange.location};
            rightRemove = BLRange{BLMaxRange(keep), BLMaxRange(oldRange) - BLMaxRange(keep)};
            rightAdd = BLRange{BLMaxRange(keep), BLMaxRange(newRange) - BLMaxRange(keep)};
        } else {
            // With no shared line, the whole old text is replaced through the left pair, and the
            // right pair stays empty.
            leftRemove = oldRange;
            leftAdd = newRange;
        }
        if (leftRemove.length > 0 || leftAdd.length > 0) {
            const auto n =
                static_cast<qsizetype>(characterCountForLineRange(leftRemove.location, leftRemove.length));
            m_currentString.replace(0, n, createLineStringForRange(leftAdd.location, leftAdd.length));
        }
        if (rightRemove.length > 0 || rightAdd.length > 0) {
            const auto n =
                static_cast<qsizetype>(characterCountForLineRange(rightRemove.location, rightRemove.length));
            BL_ASSERT(n <= m_currentString.size());
            // Counting back from the end keeps this right after the front edit has changed the
            // string's length.
            m_currentString.replace(m_currentString.size() - n, n,
                                    createLineStringForRange(rightAdd.location, rightAdd.length));
        }
        // Builds the full text again to check the edit, and logs both versions before the
        // assertion below.
        const QString comparison = createLineStringForRange(index, count);
        if (comparison != m_currentString) {
            qCCritical(lcLineCounting, "Not equal!");
            qCCritical(lcLineCounting, "Expected:\n%s", qPrintable(comparison));
            qCCritical(lcLineCounting, "Actual:\n%s", qPrintable(m_currentString));
        }
        BL_ASSERT(comparison == m_currentString);
    }
    m_storedLineIndex = index;
    m_storedLineCount = count;
}

void BLLineCountingView::handleTapGesture()
{
    if (m_representer)
        m_representer->cycleLineNumberFormat();
}

void BLLineCountingView::handlePanningGesture(zembo::GestureRecognizer::State state)
{
    // Each drag is measured from its own start.
    if (state == zembo::GestureRecognizer::Began)
        m_previousPanPoint = QPointF();
    // The translation adds up over the drag, so the step is its difference from the last point.
    // Moving from 12 to 30 at a line height of 15 scrolls by -18 / 15 = -1.2 lines.
    const QPointF t = m_panningRecognizer->translation();
    double dy = t.y() - m_previousPanPoint.y();
    // A jump of more than 50 in one event scrolls nothing, but the point is still stored, so the
    // next step is measured from the new place.
    if (dy < -50 || dy > 50)
        dy = 0;
    m_previousPanPoint = t;
    if (m_representer && m_representer->controller() && m_lineHeight > 0)
        m_representer->controller()->scrollByLines(-dy / m_lineHeight);
}

void BLLineCountingView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRectF clip = event->rect();
    painter.fillRect(clip, QColor::fromRgbF(0.91f, 0.91f, 0.91f));
    const QRectF b(0, 0, m_frame.width(), m_frame.height());
    // The divider is a grey line with a white one to its right, in the last two units of the
    // width.
    painter.fillRect(QRectF(b.right() - 2, b.top(), 1, b.height()).intersected(clip), QColor(170, 170, 170));
    painter.fillRect(QRectF(b.right() - 1, b.top(), 1, b.height()).intersected(clip), Qt::white);
    // Until both values are set there is nothing to place, and only the background and divider
    // appear.
    if (m_bytesPerLine == 0 || m_lineHeight <= 0)
        return;
    if (m_useStringDrawingPath)
        drawLineNumbersWithClipStringDrawing(painter, clip);
    else
        drawLineNumbersWithClipFullLayoutManager(painter, clip);
}

void BLLineCountingView::drawLineNumbersWithClipStringDrawing(QPainter &painter, const QRectF &clip)
{
    const std::uint64_t first = BLFPToUL(std::floor(m_lineRangeToDraw.location));
    // Lines cut off at the top or bottom count as whole: a range starting at 10.5 with length 20
    // gives first 10 and count 31 - 10 = 21. The offset of 0.5 then moves the first line up by
    // half a line height.
    const std::uint32_t count =
        ll2l(BLFPToUL(std::ceil(m_lineRangeToDraw.location + m_lineRangeToDraw.length)) - first);
    const float offset = ld2f(m_lineRangeToDraw.location - static_cast<double>(first));
    QRectF lineRect(0, -offset * m_lineHeight, m_frame.width() - 5, m_lineHeight);
    std::uint64_t value = BLProductULL(first, m_bytesPerLine);
    painter.setFont(m_font);
    painter.setPen(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.8f));
    for (std::uint32_t i = 0; i < count; ++i) {
        // Lines outside the clip are not formatted, yet the rectangle and value still move on to
        // the next line.
        if (lineRect.intersects(clip))
            painter.drawText(lineRect, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                             formatLineNumber(value));
        lineRect.translate(0, m_lineHeight);
        value = BLSum(value, m_bytesPerLine);
    }
}

void BLLineCountingView::drawLineNumbersWithClipFullLayoutManager(QPainter &painter, const QRectF &)
{
    const std::uint64_t first = BLFPToUL(std::floor(m_lineRangeToDraw.location));
    const std::uint32_t count =
        ll2l(BLFPToUL(std::ceil(m_lineRangeToDraw.location + m_lineRangeToDraw.length)) - first);
    const float offset = ld2f(m_lineRangeToDraw.location - static_cast<double>(first));
    // Scrolling within a single line changes only the offset, so the text is edited just when the
    // first line or the count differs.
    if (m_storedLineCount == 0xFFFFFFFF || first != m_storedLineIndex || count != m_storedLineCount)
        updateLayoutManagerWithLineIndexLineCount(first, count);
    const float step = m_representer && m_representer->controller()
                           ? m_representer->controller()->lineHeight()
                           : m_lineHeight;
    const QRawFont raw = QRawFont::fromFont(m_font);
    // Glyph positions refer to the baseline, so the ascent is added to the top of the first line.
    qreal baseline = -offset * m_lineHeight + raw.ascent();
    painter.setPen(Qt::black);
    // Skipping empty parts drops the piece after the final newline.
    for (const QString &piece : m_currentString.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QList<quint32> glyphs = raw.glyphIndexesForString(piece);
        BL_ASSERT(!glyphs.isEmpty() && glyphs.front() != 0);
        const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
        qreal width = 0;
        for (const QPointF &a : advances)
            width += a.x();
        QList<QPointF> positions;
        // Starts far enough left that the number ends 5 units before the right edge: in a width of
        // 60, three digits of 7 start at 60 - 5 - 21 = 34.
        qreal x = -5 + m_frame.width() - width;
        for (const QPointF &a : advances) {
            positions << QPointF(x, baseline);
            x += a.x();
        }
        QGlyphRun run;
        run.setRawFont(raw);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        painter.drawGlyphRun(QPointF(0, 0), run);
        baseline += step;
    }
}

} // namespace byteloom
