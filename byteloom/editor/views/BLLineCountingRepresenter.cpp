/*
 * Feeds the line-number gutter from the controller and works out how wide that gutter must be.
 * Controller changes arrive as property bits, and the matching update method reads the controller
 * again and passes the new value to the view. The width rests on two stored values: the digit
 * count the contents length needs and the widest digit advance of the font. A change to either
 * posts the minimum-width notification. The methods that pass on font, format, bytes per line and
 * line range use the view directly, so it has to exist before they run.
 */
#include "BLLineCountingRepresenter.h"

#include "BLAssert.h"
#include "BLCoder.h"
#include "BLController.h"
#include "BLLineCountingView.h"
#include "BLNotificationCenter.h"

#include <QFontMetricsF>
#include <QRawFont>

#include <algorithm>
#include <array>
#include <bit>

namespace byteloom {

BLLineCountingRepresenter::BLLineCountingRepresenter()
{
    setLayoutPosition(defaultLayoutPosition());
}

void BLLineCountingRepresenter::encodeWithCoder(BLCoder &coder) const
{
    BL_REQUIRE_KEYED_CODER(coder);
    BLRepresenter::encodeWithCoder(coder);
    coder.encodeDoubleForKey(m_lineHeight, "BLLineHeight");
    coder.encodeInt64ForKey(m_minimumDigitCount, "BLMinimumDigitCount");
    coder.encodeInt64ForKey(m_lineNumberFormat, "BLLineNumberFormat");
}

void BLLineCountingRepresenter::initWithCoder(BLCoder &coder)
{
    BL_REQUIRE_KEYED_CODER(coder);
    BLRepresenter::initWithCoder(coder);
    m_lineHeight = static_cast<float>(coder.decodeDoubleForKey("BLLineHeight"));
    m_minimumDigitCount = static_cast<std::uint32_t>(coder.decodeInt64ForKey("BLMinimumDigitCount"));
    // The range check runs on the unsigned value before the cast to the enum, so a stored -1
    // becomes 4294967295 and ends up as decimal.
    const auto format = static_cast<std::uint32_t>(coder.decodeInt64ForKey("BLLineNumberFormat"));
    m_lineNumberFormat =
        format < BLLineNumberFormatMAXIMUM ? BLLineNumberFormat(format) : BLLineNumberFormatDecimal;
}

std::unique_ptr<BLRepresenterViewHandle> BLLineCountingRepresenter::createView()
{
    auto *view = new BLLineCountingView(QRectF(0, 0, 60, 100));
    // The view needs this pointer for the hexadecimal digit count, and sends taps and drags back
    // through it.
    view->setRepresenter(this);
    view->setAutoresizingMask(BLRepresenterWidget::FlexibleHeight);
    return BLRepresenterWidget::handleFor(view);
}

BLLineCountingView *BLLineCountingRepresenter::lineCountingView()
{
    return static_cast<BLLineCountingView *>(BLRepresenterWidget::widgetOf(this));
}

void BLLineCountingRepresenter::postMinimumViewWidthChangedNotification()
{
    BLNotification notification;
    notification.name = BLLineCountingRepresenterMinimumViewWidthChanged;
    notification.object = this;
    BLNotificationCenter::defaultCenter().post(notification);
}

// Keeps the widest advance among all sixteen hexadecimal digits, even while the format is decimal,
// so a format switch changes the digit count but not the digit width. Setting a font with the same
// widest digit posts nothing.
void BLLineCountingRepresenter::updateDigitAdvanceWithFont(const QFont &font)
{
    const QRawFont raw = QRawFont::fromFont(font);
    const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("0123456789ABCDEF"));
    // Glyph index 0 means the font has no such character; only the first digit is tested.
    BL_ASSERT(!glyphs.isEmpty() && glyphs.front() != 0);
    float advance = 0;
    for (const QPointF &a : raw.advancesForGlyphIndexes(glyphs))
        advance = std::max(advance, static_cast<float>(a.x()));
    if (advance != m_digitAdvance) {
        m_digitAdvance = advance;
        postMinimumViewWidthChangedNotification();
    }
}

// Without a controller, a 12-point bold default font and its own line spacing are used. The digit
// advance is measured last from the same font the view received, which keeps the reserved width in
// step with the drawn text.
void BLLineCountingRepresenter::updateFontAndLineHeight()
{
    QFont font;
    if (controller()) {
        font = controller()->font();
    } else {
        font = QFont();
        font.setPointSize(12);
        font.setBold(true);
    }
    BLLineCountingView *view = lineCountingView();
    view->setFont(font);
    view->setLineHeight(controller() ? controller()->lineHeight()
                                     : static_cast<float>(QFontMetricsF(font).lineSpacing()));
    updateDigitAdvanceWithFont(font);
}

void BLLineCountingRepresenter::updateLineNumberFormat()
{
    lineCountingView()->setLineNumberFormat(m_lineNumberFormat);
}

// Reads the controller without testing for one, so callers must know it is set, as initializeView
// does.
void BLLineCountingRepresenter::updateBytesPerLine()
{
    lineCountingView()->setBytesPerLine(controller()->bytesPerLine());
}

void BLLineCountingRepresenter::updateLineRangeToDraw()
{
    lineCountingView()->setLineRangeToDraw(controller() ? controller()->displayedLineRange()
                                                        : BLLineRange{0, 0});
}

float BLLineCountingRepresenter::preferredWidth() const
{
    // The 10 is padding around the digits: 8 digits at an advance of 7.5 give 70.
    return static_cast<float>(m_digitsToRepresentContentsLength) * m_digitAdvance + 10;
}

void BLLineCountingRepresenter::updateMinimumViewWidth()
{
    if (!controller())
        return;
    const std::uint64_t perLine = controller()->bytesPerLine();
    // Rounds the length down to a whole number of lines to get the largest offset to show: 1000
    // bytes at 16 per line give 62 * 16 = 992, so three decimal digits. The minimum digit count
    // then acts as a floor.
    const std::uint64_t largest = BLProductULL(controller()->contentsLength() / perLine, perLine);
    const std::uint32_t digits =
        std::max(digitsRequiredToDisplayLineNumberInFormat(largest, m_lineNumberFormat), m_minimumDigitCount);
    if (digits != m_digitsToRepresentContentsLength) {
        m_digitsToRepresentContentsLength = digits;
        // Zero-padded numbers change their text with the digit count.
        if (BLLineCountingView *view = lineCountingView())
            view->invalidateLineCache();
        postMinimumViewWidthChangedNotification();
    }
}

float BLLineCountingRepresenter::minimumViewWidthForBytesPerLine(std::uint64_t) const
{
    // The bytes-per-line argument plays no part, since the width follows from digit count and font
    // alone.
    return preferredWidth();
}

void BLLineCountingRepresenter::setLineNumberFormat(BLLineNumberFormat format)
{
    BL_ASSERT(format < BLLineNumberFormatMAXIMUM);
    m_lineNumberFormat = format;
    updateLineNumberFormat();
    updateMinimumViewWidth();
}

void BLLineCountingRepresenter::cycleLineNumberFormat()
{
    // Flips the lowest bit, which relies on the two formats being 0 and 1: ~0 & 1 is 1, and ~1 & 1
    // is 0.
    m_lineNumberFormat = static_cast<BLLineNumberFormat>(~m_lineNumberFormat & 1);
    updateLineNumberFormat();
    updateMinimumViewWidth();
}

void BLLineCountingRepresenter::initializeView()
{
    updateFontAndLineHeight();
    updateLineNumberFormat();
    if (controller())
        updateBytesPerLine();
    updateLineRangeToDraw();
    updateMinimumViewWidth();
}

void BLLineCountingRepresenter::controllerDidChange(BLControllerPropertyBits bits)
{
    // These are separate tests, not an else chain, because one call can carry several bits.
    if (bits & BLPropertyDisplayedLines)
        updateLineRangeToDraw();
    if (bits & BLPropertyBytesPerLine)
        updateBytesPerLine();
    if (bits & (BLPropertyFont | BLPropertyLineHeight))
        updateFontAndLineHeight();
    if (bits & BLPropertyContentLength)
        updateMinimumViewWidth();
}

void BLLineCountingRepresenter::setMinimumDigitCount(std::uint32_t count)
{
    m_minimumDigitCount = count;
    // Without a controller this returns early, and the new floor only counts the next time the
    // width is worked out.
    updateMinimumViewWidth();
}

std::uint32_t BLLineCountingRepresenter::digitsRequiredToDisplayLineNumberInFormat(std::uint64_t value,
                                                                                   std::uint32_t format)
{
    if (format == BLLineNumberFormatDecimal) {
        // Entry k holds 10^k - 1, the largest value with k digits: 0, 9, 99 and so on. The first
        // entry not below the value gives the digit count, so 99 finds index 2 and 100 finds index
        // 3.
        static const std::array<std::uint64_t, 20> limits = [] {
            std::array<std::uint64_t, 20> table{};
            std::uint64_t power = 1;
            for (std::size_t k = 0; k < table.size(); ++k) {
                table[k] = power - 1;
                // The last multiplication is left out because 10^20 does not fit in 64 bits.
                if (k + 1 < table.size())
                    power *= 10;
            }
            return table;
        }();
        const auto it = std::lower_bound(limits.begin(), limits.end(), value);
        if (it == limits.end())
            return 20;
        // Zero matches entry 0 but still takes one digit on screen.
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(it - limits.begin()));
    }
    if (format == BLLineNumberFormatHexadecimal) {
        if (value == 0)
            return 1;
        // The index of the highest set bit, divided by four, gives the top hexadecimal digit: 0xFF
        // has bit 7, so 7 / 4 + 1 = 2, and 0x100 has bit 8, so 3. Zero has no set bit and is
        // handled above.
        return static_cast<std::uint32_t>((63 - std::countl_zero(value)) / 4 + 1);
    }
    return 0;
}

} // namespace byteloom
