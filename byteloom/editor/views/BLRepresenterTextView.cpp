/*
 * Lays out a buffer of bytes as lines of glyphs and paints it with row colours, selection, guides
 * and caret. The geometry methods convert between byte indexes and points, using the line and
 * column sizes of the representer and the advances of the subclass; painting and hit testing rest
 * on the same numbers. paintEvent runs the draw methods from back to front, and the text step asks
 * extractGlyphsForBytes for the glyphs. setFrame works the other way and tells the representer
 * when a new size changes the layout. Without a representer that has a controller, the line size
 * is 0 and only the empty background is painted.
 */
#include "BLRepresenterTextView.h"

#include "BLAssert.h"
#include "BLCoder.h"
#include "BLController.h"
#include "BLScrollAnimation.h"
#include "BLTextRepresenter.h"
#include "SelectionMagnifyingGlass.h"

#include "platform/ui/EditMenu.h"

#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/MagnifierLoupe.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethod>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace byteloom {

BLRepresenterTextView::BLRepresenterTextView(BLTextRepresenter *representer) : m_representer(representer)
{
    // Qt does not erase an opaque widget before painting, so paintEvent has to fill the whole clip
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::ClickFocus);
    zembo::GestureClock *clock = &BLViewTimer::clock();
    m_tapRecognizer = new zembo::TapGestureRecognizer(this, 1, clock);
    m_doubleTapRecognizer = new zembo::TapGestureRecognizer(this, 2, clock);
    m_tripleTapRecognizer = new zembo::TapGestureRecognizer(this, 3, clock);
    m_longPressRecognizer = new zembo::LongPressGestureRecognizer(this, clock);
    m_longPressRecognizer->setMinimumPressDurationMs(500);
    m_panningRecognizer = new zembo::PanGestureRecognizer(this, clock);
    connect(m_tapRecognizer, &zembo::GestureRecognizer::recognized, this, [this] { handleTapGesture(); });
    connect(m_doubleTapRecognizer, &zembo::GestureRecognizer::recognized, this,
            [this] { handleDoubleTapGesture(); });
    connect(m_tripleTapRecognizer, &zembo::GestureRecognizer::recognized, this,
            [this] { handleTripleTapGesture(); });
    connect(m_longPressRecognizer, &zembo::GestureRecognizer::stateChanged, this,
            [this](zembo::GestureRecognizer::State state) {
                // Changes to Possible are dropped here, so the handler only sees the other states.
                if (state != zembo::GestureRecognizer::Possible)
                    handleLongPressGesture(state);
            });
    connect(m_panningRecognizer, &zembo::GestureRecognizer::stateChanged, this,
            [this](zembo::GestureRecognizer::State state) {
                if (state != zembo::GestureRecognizer::Possible)
                    handlePanningGesture(state);
            });
    setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // The connection is kept so that the destructor can cut it before the members are destroyed.
    if (QInputMethod *inputMethod = QGuiApplication::inputMethod())
        m_inputMethodConnection = connect(inputMethod, &QInputMethod::visibleChanged, this,
                                          &BLRepresenterTextView::inputMethodVisibilityChanged);
}

// The input method connection and the timers go first, so that they cannot call into a view that
// is half torn down. Deleting a null pointer does nothing, so overlays that do not exist need no
// check.
BLRepresenterTextView::~BLRepresenterTextView()
{
    disconnect(m_inputMethodConnection);
    m_caretTimer.reset();
    m_scrollTimer.stop();
    m_loupeTimer.stop();
    m_autoscrollTimers.clear();
    m_pulseFadeTimers.clear();
    delete m_magnifyingGlass.data();
    delete m_selectionMagnifyingGlass.data();
    delete m_pulseWindow.data();
    // The menu is shared between views, so it is released only while this view is still its
    // target.
    if (zembo::EditMenu *menu = zembo::EditMenu::sharedMenu(); menu->targetView() == this)
        menu->setTargetRectInView(QRectF(), nullptr, nullptr);
}

// Builds the hints from the base set each time instead of adding to the current ones, so going
// from NumbersAndPunctuation to ASCIICapable drops the preference for numbers.
void BLRepresenterTextView::setKeyboardType(KeyboardType type)
{
    m_keyboardType = type;
    Qt::InputMethodHints hints = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    if (type == KeyboardType::NumbersAndPunctuation)
        hints |= Qt::ImhPreferNumbers;
    else if (type == KeyboardType::ASCIICapable)
        hints |= Qt::ImhPreferLatin;
    setInputMethodHints(hints);
}

// The keys and value types have to match those in initWithCoder. A view whose font was never set
// writes an empty optional, and the decoder then leaves its font alone.
void BLRepresenterTextView::encodeWithCoder(BLCoder &coder) const
{
    BL_REQUIRE_KEYED_CODER(coder);
    coder.encodeObjectForKey(m_representer, "BLRepresenter");
    coder.encodeFontForKey(m_hasFont ? std::optional<QFont>(m_font) : std::nullopt, "BLFont");
    coder.encodeDataForKey(m_data, "BLData");
    coder.encodeDoubleForKey(m_verticalOffset, "BLVerticalOffset");
    coder.encodeDoubleForKey(m_horizontalContainerInset, "BLHorizontalContainerOffset");
    coder.encodeDoubleForKey(m_defaultLineHeight, "BLDefaultLineHeight");
    coder.encodeInt64ForKey(m_bytesBetweenVerticalGuides, "BLBytesBetweenVerticalGuides");
    coder.encodeInt64ForKey(m_startingLineBackgroundColorIndex, "BLStartingLineBackgroundColorIndex");
    coder.encodeColorsForKey(m_rowBackgroundColors, "BLRowBackgroundColors");
    coder.encodeBoolForKey(m_antialias, "BLAntialias");
    coder.encodeBoolForKey(m_editable, "BLEditable");
}

void BLRepresenterTextView::initWithCoder(BLCoder &coder)
{
    BL_REQUIRE_KEYED_CODER(coder);
    m_representer = coder.decodeObjectOfClassForKey<BLTextRepresenter>("BLRepresenter");
    // The font has to come before the default line height: setFont derives a line height from the
    // font metrics, and the stored value read below must replace it. setFont is virtual, so a
    // subclass may already rebuild its glyph data here, before it has read its own keys.
    if (std::optional<QFont> font = coder.decodeFontForKey("BLFont"))
        setFont(*font);
    m_data = coder.decodeDataForKey("BLData").value_or(QByteArray());
    m_verticalOffset = static_cast<float>(coder.decodeDoubleForKey("BLVerticalOffset"));
    m_horizontalContainerInset = static_cast<float>(coder.decodeDoubleForKey("BLHorizontalContainerOffset"));
    m_defaultLineHeight = static_cast<float>(coder.decodeDoubleForKey("BLDefaultLineHeight"));
    m_bytesBetweenVerticalGuides =
        static_cast<std::uint32_t>(coder.decodeInt64ForKey("BLBytesBetweenVerticalGuides"));
    m_startingLineBackgroundColorIndex =
        static_cast<std::uint32_t>(coder.decodeInt64ForKey("BLStartingLineBackgroundColorIndex"));
    m_rowBackgroundColors = coder.decodeColorsForKey("BLRowBackgroundColors");
    m_antialias = coder.decodeBoolForKey("BLAntialias");
    m_editable = coder.decodeBoolForKey("BLEditable");
    // The cached ranges came from the representer held before decoding; dropping them makes the
    // next use ask the new one.
    m_cachedSelectedRanges.reset();
}

void BLRepresenterTextView::setFont(const QFont &font)
{
    // m_hasFont lets the first call through even when the font equals the default-constructed
    // m_font; otherwise the raw font and line height would not be derived.
    if (m_hasFont && font == m_font)
        return;
    m_font = font;
    m_hasFont = true;
    m_rawFont = QRawFont::fromFont(font);
    m_defaultLineHeight = static_cast<float>(QFontMetricsF(font).lineSpacing());
    markAllForRedisplay();
}

// The offset is measured in lines, not points: 1.5 with a line height of 20 moves the content up
// by 30. Fractions allow a partly visible first line.
void BLRepresenterTextView::setVerticalOffset(float offset)
{
    if (offset == m_verticalOffset)
        return;
    m_verticalOffset = offset;
    markAllForRedisplay();
}

void BLRepresenterTextView::setEditable(bool flag)
{
    if (flag == m_editable)
        return;
    m_editable = flag;
    // Whether the view can be edited bears on the caret, so its timer is brought up to date with
    // the flag.
    _updateCaretTimer();
}

void BLRepresenterTextView::setShouldAntialias(bool flag)
{
    m_antialias = flag;
    markAllForRedisplay();
}

// 0 stands for no layout yet, when the representer or its controller is absent. Code that divides
// by the result or steps by it has to rule out 0 first, as paintEvent does before it calls the
// draw methods.
std::uint32_t BLRepresenterTextView::bytesPerLine() const
{
    return m_representer && m_representer->controller() ? m_representer->bytesPerLine() : 0;
}

// 0 also means that bytes are not grouped; the geometry methods then use advancePerByte alone and
// add no gaps between columns.
std::uint32_t BLRepresenterTextView::bytesPerColumn() const
{
    return m_representer && m_representer->controller() ? m_representer->bytesPerColumn() : 0;
}

bool BLRepresenterTextView::behavesAsTextField() const
{
    return m_representer && m_representer->behavesAsTextField();
}

QColor BLRepresenterTextView::backgroundColorForEmptySpace() const
{
    if (!m_representer || m_representer->rowBackgroundColors().isEmpty())
        return Qt::transparent;
    return m_representer->rowBackgroundColors().front();
}

std::optional<QColor> BLRepresenterTextView::backgroundColorForLine(std::uint64_t line) const
{
    if (!m_representer || m_representer->rowBackgroundColors().isEmpty())
        return QColor(Qt::transparent);
    const auto &colors = m_representer->rowBackgroundColors();
    const std::uint64_t index =
        (line + m_startingLineBackgroundColorIndex) % static_cast<std::uint64_t>(colors.size());
    if (index == 0)
        return std::nullopt;
    return colors.at(static_cast<qsizetype>(index));
}

// Fetched from the representer on first use and then kept until m_cachedSelectedRanges is reset,
// so a change of selection shows only after a reset. The representer must not be null when the
// cache is empty.
const std::vector<BLRange> &BLRepresenterTextView::displayedSelectedContentsRanges()
{
    if (!m_cachedSelectedRanges)
        m_cachedSelectedRanges = m_representer->displayedSelectedContentsRanges();
    return *m_cachedSelectedRanges;
}

bool BLRepresenterTextView::hasVisibleDisplayedSelectedContentsRange()
{
    // A range of length 0 is an insertion point, which selects no bytes.
    for (const BLRange &range : displayedSelectedContentsRanges())
        if (range.length > 0)
            return true;
    return false;
}

// The distance from the start of one column to the start of the next, with the gap after it: 4
// bytes of 8 points and a gap of 6 give 38.
float BLRepresenterTextView::advancePerColumn() const
{
    const std::uint32_t perColumn = bytesPerColumn();
    if (perColumn == 0)
        return 0;
    return advancePerByte() * static_cast<float>(perColumn) + advanceBetweenColumns();
}

// Counts one gap for each column boundary the range reaches or crosses. With 4 bytes per column, a
// range at 3 of length 2 ends at 5, and 5 / 4 - 3 / 4 gives one gap. A range at 0 of length 4 also
// counts one, the gap that follows its full column.
float BLRepresenterTextView::totalAdvanceForBytesInRange(BLRange range) const
{
    if (range.length == 0)
        return 0;
    const std::uint32_t perColumn = bytesPerColumn();
    BL_ASSERT(perColumn == 0 || bytesPerLine() % perColumn == 0);
    if (perColumn == 0)
        return static_cast<float>(range.length) * advancePerByte();
    const std::uint64_t columns = BLMaxRange(range) / perColumn - range.location / perColumn;
    return static_cast<float>(range.length) * advancePerByte() +
           static_cast<float>(columns) * advanceBetweenColumns();
}

std::uint32_t BLRepresenterTextView::maximumBytesPerLineForViewWidth(float width) const
{
    const float available = width - 2 * m_horizontalContainerInset;
    const std::uint32_t perColumn = bytesPerColumn();
    if (perColumn == 0) {
        const float bytes = std::max(1.0f, available / advancePerByte());
        return static_cast<std::uint32_t>(std::min(bytes, 4294967295.0f));
    }
    // The last column needs no gap after it, so one gap is added to the width before dividing.
    // With 4 bytes of 10 points and a gap of 5, a column takes 45; 175 points then give 180 / 45 =
    // 4 columns, or 16 bytes. At least one column is returned, however narrow the view is.
    const double columns = std::floor((available + advanceBetweenColumns()) / advancePerColumn());
    return static_cast<std::uint32_t>(std::max(1.0, std::min(columns, 4294967295.0 / perColumn))) * perColumn;
}

// The inverse of maximumBytesPerLineForViewWidth: the trailing gap is taken off again, so 16 bytes
// in columns of 4 at 45 points each, with a gap of 5, need 175 points plus both insets. With
// columns, count has to be a multiple of the column size.
float BLRepresenterTextView::minimumViewWidthForBytesPerLine(std::uint32_t count) const
{
    BL_ASSERT(count > 0);
    const std::uint32_t perColumn = bytesPerColumn();
    if (perColumn == 0)
        return 2 * m_horizontalContainerInset + static_cast<float>(count) * advancePerByte();
    BL_ASSERT(count % perColumn == 0);
    return 2 * m_horizontalContainerInset + advancePerColumn() * static_cast<float>(count / perColumn) -
           advanceBetweenColumns();
}

// Keeps the fraction, so setFrame also notices a height change that adds only part of a line.
double BLRepresenterTextView::maximumAvailableLinesForViewHeight(float height) const
{
    return static_cast<double>(height) / static_cast<double>(lineHeight());
}

std::uint32_t BLRepresenterTextView::availableLineCount() const
{
    // Rounds up so that a partly visible line counts: 105 points at a line height of 20 give 5.25
    // and so 6 lines.
    const double result = std::ceil(m_frame.height() / lineHeight());
    BL_ASSERT(result >= 0.);
    BL_ASSERT(result <= 0xffffffffUL);
    return static_cast<std::uint32_t>(result);
}

QPointF BLRepresenterTextView::originForCharacterAtByteIndex(std::uint64_t index) const
{
    const std::uint32_t perLine = bytesPerLine();
    const std::uint32_t perColumn = bytesPerColumn();
    const std::uint64_t line = perLine ? index / perLine : 0;
    const std::uint64_t c = perLine ? index % perLine : 0;
    const std::uint64_t column = perColumn ? c / perColumn : 0;
    const float x = m_horizontalContainerInset + static_cast<float>(c) * advancePerByte() +
                    static_cast<float>(column) * advanceBetweenColumns();
    const float y = (static_cast<float>(line) - m_verticalOffset) * lineHeight();
    return QPointF(x, y);
}

// The reverse of originForCharacterAtByteIndex. The row must not be negative, so a point that may
// lie above the view has to be clamped first, as characterAtPointForSelection does. The result is
// not limited to the length of m_data, so a point below the last line gives an index past the
// data.
std::uint64_t BLRepresenterTextView::indexOfCharacterAtPoint(QPointF point) const
{
    const std::uint32_t perLine = bytesPerLine();
    const std::uint32_t perColumn = bytesPerColumn();
    // With an offset of 2.5 lines, a y of 15 and a line height of 20, the sum is 3.25 and the row
    // is 3.
    const double floatRow = std::floor(m_verticalOffset + point.y() / lineHeight());
    const double insetX = point.x() - m_horizontalContainerInset;
    std::uint64_t byte = 0;
    if (insetX < 0) {
        byte = 0;
    } else if (perColumn > 0) {
        const double columnAdvance = advancePerColumn();
        BL_ASSERT(columnAdvance > 0);
        const double floatColumn = insetX / columnAdvance;
        BL_ASSERT(floatColumn >= 0 && floatColumn <= 0xffffffffUL);
        const double startOfColumn = columnAdvance * std::floor(floatColumn);
        BL_ASSERT(startOfColumn <= insetX);
        // A point in the gap after a column is measured in byte widths too. With 2 bytes of 10
        // points and a gap of 10, an x of 25 gives 2, which is the first byte of the next column.
        const double byteIndexWithinColumn = (insetX - startOfColumn) / advancePerByte();
        BL_ASSERT(byteIndexWithinColumn >= 0 && byteIndexWithinColumn <= 0xffffffffUL);
        byte = perColumn * static_cast<std::uint64_t>(floatColumn) +
               static_cast<std::uint64_t>(byteIndexWithinColumn);
        // A point right of the last byte gives the position after it, which is also the start of
        // the next line: 32 for row 1 with 16 bytes per line.
        if (byte >= perLine)
            byte = perLine;
    } else {
        byte = static_cast<std::uint64_t>(insetX / advancePerByte());
    }
    BL_ASSERT(floatRow >= 0 && floatRow <= 0xffffffffUL);
    return static_cast<std::uint64_t>(floatRow) * perLine + byte;
}

// Moves the point to the nearest spot within the bounds, so a drag that leaves the view still
// yields a byte at its edge.
std::uint32_t BLRepresenterTextView::characterAtPointForSelection(QPointF point) const
{
    const QRectF b = bounds();
    point.setX(std::clamp(point.x(), b.left(), b.right()));
    point.setY(std::clamp(point.y(), b.top(), b.bottom()));
    return static_cast<std::uint32_t>(indexOfCharacterAtPoint(point));
}

// Returns a full line's length even on a last line with fewer bytes, so the range can reach past
// the end of the data.
BLRange BLRepresenterTextView::rangeForLineAtPoint(QPointF point) const
{
    const std::uint32_t perLine = bytesPerLine();
    const double row = std::floor(m_verticalOffset + point.y() / lineHeight());
    BL_ASSERT(row >= 0 && row <= 0xffffffffUL);
    return BLRange{static_cast<std::uint64_t>(row) * perLine, perLine};
}

// Valid only while the selection is a single empty range. In overwrite mode the rectangle
// surrounds the byte, from 2 points before it to 1 point after it; otherwise it is a 2-point bar
// centred on the byte's left edge.
QRectF BLRepresenterTextView::caretRect()
{
    const std::vector<BLRange> &ranges = displayedSelectedContentsRanges();
    BL_ASSERT(ranges.size() == 1);
    BL_ASSERT(ranges.front().length == 0);
    const QPointF o = originForCharacterAtByteIndex(ranges.front().location);
    if (m_representer->controller()->inOverwriteMode())
        return QRectF(o.x() - 2, o.y(), advancePerByte() + 3, lineHeight());
    return QRectF(o.x() - 1, o.y(), 2, lineHeight());
}

BLRange BLRepresenterTextView::_lineRangeForContentsRanges(const std::vector<BLRange> &ranges) const
{
    const std::uint32_t perLine = bytesPerLine();
    std::uint64_t first = BLNotFound, last = 0;
    for (const BLRange &range : ranges) {
        if (range.length == 0)
            continue;
        const std::uint64_t start = range.location / perLine;
        const std::uint64_t end = BLMaxRange(range) / perLine;
        BL_ASSERT(start <= end);
        first = std::min(first, start);
        last = std::max(last, end);
    }
    if (first == BLNotFound)
        return BLRange{BLNotFound, 0};
    return BLRange{first, last - first + 1};
}

QRectF BLRepresenterTextView::_rectForLineRange(BLRange lines) const
{
    BL_ASSERT(lines.location != BLNotFound);
    const QRectF b = bounds();
    const float y = static_cast<float>(originForCharacterAtByteIndex(lines.location * bytesPerLine()).y());
    return QRectF(b.left(), y, b.width(), lineHeight() * static_cast<float>(lines.length));
}

QRectF BLRepresenterTextView::_rectForCharacterRange(BLRange range) const
{
    BL_ASSERT(range.location != BLNotFound);
    const QPointF s = originForCharacterAtByteIndex(range.location);
    const QPointF e = originForCharacterAtByteIndex(BLMaxRange(range));
    const QRectF b = bounds();
    QRectF rect;
    if (s.y() != e.y())
        rect = QRectF(b.left(), std::min(s.y(), e.y()), b.width(), std::abs(e.y() - s.y()));
    else
        rect = QRectF(s.x(), s.y(), std::abs(e.x() + 0.5 * advancePerByte() - s.x()), lineHeight());
    const QRectF clipped = rect.intersected(b);
    // A range scrolled out of view yields the whole bounds instead of an empty rectangle, which
    // markForRedisplay would ignore.
    return clipped.isEmpty() ? b : clipped;
}

// The old line size and line count have to be read before the base call takes over the new frame,
// because the comparison below needs both states. The representer is told only about values that
// differ; a new line size also changes which lines are displayed, so it sets both bits.
void BLRepresenterTextView::setFrame(const QRectF &frame)
{
    const bool hasController = m_representer && m_representer->controller();
    const std::uint32_t oldBytesPerLine = bytesPerLine();
    const double oldLines = maximumAvailableLinesForViewHeight(static_cast<float>(m_frame.height()));
    const bool resized = frame.size() != m_frame.size();
    BLRepresenterWidget::setFrame(frame);
    if (resized)
        markAllForRedisplay();
    // The line counts divide by the line height, so nothing is compared or reported until there is
    // one.
    if (!hasController || lineHeight() <= 0)
        return;
    const std::uint32_t newBytesPerLine = maximumBytesPerLineForViewWidth(static_cast<float>(frame.width()));
    const double newLines = maximumAvailableLinesForViewHeight(static_cast<float>(frame.height()));
    BLControllerPropertyBits bits = 0;
    if (newBytesPerLine != oldBytesPerLine)
        bits |= BLPropertyBytesPerLine | BLPropertyDisplayedLines;
    if (newLines != oldLines)
        bits |= BLPropertyDisplayedLines;
    if (bits)
        m_representer->representerChangedProperties(bits);
}

// The order of the steps is the stacking order: row colours, selection, text, guides, then the
// caret on top.
void BLRepresenterTextView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRectF clip = event->rect();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // White goes underneath because the colour for empty space can be transparent, and Qt has not
    // cleared the area.
    painter.fillRect(clip, Qt::white);
    painter.fillRect(clip, backgroundColorForEmptySpace());
    const std::uint32_t perLine = bytesPerLine();
    if (perLine == 0 || lineHeight() <= 0)
        return;
    // Rounds up so that a short last line gets its background: 33 bytes at 16 per line become 48 /
    // 16 = 3 lines.
    const std::uint64_t lineCount =
        BLRoundUpToNextMultiple(static_cast<std::uint64_t>(m_data.size()), perLine) / perLine;
    _drawLineBackgroundsWithLineHeightMaxLines(painter, clip, lineHeight(), lineCount);
    drawSelectionIfNecessaryWithClip(painter, clip);
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing, m_antialias);
    drawTextWithClipRestrictingToTextInRanges(painter, clip, nullptr);
    painter.restore();
    // The guide spacing counts one gap per byte, which fits only when each column holds a single
    // byte.
    if (bytesPerColumn() == 1)
        drawVerticalGuideLines(painter, clip);
    drawCaretIfNecessaryWithClip(painter, clip);
}

void BLRepresenterTextView::_drawLineBackgroundsWithLineHeightMaxLines(QPainter &painter, const QRectF &clip,
                                                                       float height, std::uint64_t maxLines)
{
    const QRectF b = bounds();
    QRectF lineRect(b.left(), b.top(), b.width(), height);
    // Leaves 2 points free on both sides so that the row colour does not cover the focus ring.
    if (showsFocusRing())
        lineRect.adjust(2, 0, -2, 0);
    lineRect.translate(0, -m_verticalOffset * lineHeight());
    for (std::uint64_t k = 0; k < maxLines; ++k) {
        // Rows run downwards, so once one starts below the clip the rest do too.
        if (lineRect.top() > clip.bottom())
            break;
        const QRectF part = lineRect.intersected(clip);
        if (!part.isEmpty())
            if (const std::optional<QColor> color = backgroundColorForLine(k))
                painter.fillRect(part, *color);
        lineRect.translate(0, height);
    }
}

// Splits each range at line ends and fills one rectangle per line. With 16 bytes per line, a range
// at 10 of length 10 covers bytes 10 to 19 and is filled as 10 to 15 and 16 to 19. The end l is
// inclusive, which is why empty ranges have to be skipped before the subtraction.
void BLRepresenterTextView::drawSelectionIfNecessaryWithClip(QPainter &painter, const QRectF &clip)
{
    const std::uint32_t perLine = bytesPerLine();
    const bool handles = !shouldHaveForegroundHighlightColor();
    const float dotSize = 9;
    for (const BLRange &range : displayedSelectedContentsRanges()) {
        if (range.length == 0)
            continue;
        const std::uint64_t f = range.location;
        const std::uint64_t l = BLMaxRange(range) - 1;
        for (std::uint64_t s = f; s <= l;) {
            const std::uint64_t e = std::min(l, (s / perLine + 1) * perLine - 1);
            const QPointF a = originForCharacterAtByteIndex(s);
            const QPointF b = originForCharacterAtByteIndex(e);
            // b is the left edge of the last byte, so one more advance takes the fill to its right
            // edge.
            const QRectF fill =
                QRectF(a.x(), a.y(), b.x() + advancePerByte() - a.x(), lineHeight()).intersected(clip);
            if (!fill.isEmpty())
                painter.fillRect(fill, selectionColor());
            if (handles) {
                // The bars are crisp 1-point lines; only the dots are smoothed.
                auto drawDot = [&](QPointF topLeft) {
                    painter.save();
                    painter.setRenderHint(QPainter::Antialiasing);
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(handleColor());
                    painter.drawEllipse(QRectF(topLeft, QSizeF(dotSize, dotSize)));
                    painter.restore();
                };
                // The first piece carries the start handle and the last piece the end handle; a
                // range within one line gets both.
                if (s == f) {
                    const QRectF bar = QRectF(a.x() - 1, a.y() - 1, 1, lineHeight() + 1).intersected(clip);
                    if (!bar.isEmpty()) {
                        painter.fillRect(bar, handleColor());
                        drawDot(QPointF(bar.x() + 0.5 - dotSize / 2, bar.y() - dotSize + 4));
                    }
                }
                if (e == l) {
                    const QRectF bar =
                        QRectF(b.x() + advancePerByte(), b.y(), 1, lineHeight() + 1).intersected(clip);
                    if (!bar.isEmpty()) {
                        painter.fillRect(bar, handleColor());
                        drawDot(QPointF(bar.x() + 0.5 - dotSize / 2, bar.y() + bar.height() - 1));
                    }
                }
            }
            s = e + 1;
        }
    }
}

void BLRepresenterTextView::drawGlyphs(QPainter &painter, const quint32 *glyphs, const float *advances,
                                       std::uint32_t count, QPointF origin)
{
    BL_ASSERT(glyphs != nullptr);
    BL_ASSERT(advances != nullptr);
    BL_ASSERT(count > 0);
    // Glyph runs take a position per glyph, so the advances are summed: from 10 with advances of
    // 8, the glyphs sit at 10, 18 and 26. These positions already contain the origin, and the run
    // is therefore drawn at (0, 0). The y of the origin is the text baseline, not the top of the
    // line.
    QVector<quint32> indexes(glyphs, glyphs + count);
    QVector<QPointF> positions(count);
    qreal x = origin.x();
    for (std::uint32_t i = 0; i < count; ++i) {
        positions[i] = QPointF(x, origin.y());
        x += advances[i];
    }
    QGlyphRun run;
    run.setRawFont(m_rawFont);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(0, 0), run);
}

// Draws the lines that meet the clip, either whole or, when ranges is given, just the bytes within
// them at their usual places. The ranges count from the start of m_data and must be sorted without
// overlap. bytesPerLine must not be 0, since it is the step of the loop.
void BLRepresenterTextView::drawTextWithClipRestrictingToTextInRanges(QPainter &painter, const QRectF &clip,
                                                                      const std::vector<BLRange> *ranges)
{
    const std::uint32_t perLine = bytesPerLine();
    const std::uint32_t maxGlyphCount = maximumGlyphCountForByteCount(perLine);
    std::vector<quint32> glyphs(maxGlyphCount);
    std::vector<float> advances(maxGlyphCount);
    const QRectF b = bounds();
    QRectF lineRect(b.left(), b.top() - m_verticalOffset * lineHeight(), b.width(), lineHeight());
    // The baseline lies one ascent below the top of the line, and it moves down together with
    // lineRect, also past lines above the clip that are not drawn.
    qreal baseline = m_rawFont.ascent() - lineHeight() * m_verticalOffset;
    painter.setPen(Qt::black);
    const auto length = static_cast<std::uint64_t>(m_data.size());
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(m_data.constData());
    for (std::uint64_t p = 0; p < length; p += perLine) {
        if (p > 0) {
            baseline += lineHeight();
            lineRect.translate(0, lineHeight());
        }
        if (lineRect.intersects(clip)) {
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(perLine, length - p));
            std::uint32_t glyphCount = 0;
            float initialTextOffset = 0;
            if (ranges) {
                const BLRange line{p, count};
                BLRange prior{p, 0};
                bool first = true;
                for (const BLRange &range : *ranges) {
                    if (!BLIntersectsRange(range, line))
                        continue;
                    const std::uint64_t start = std::max(range.location, line.location);
                    const BLRange piece{start, std::min(BLMaxRange(range), BLMaxRange(line)) - start};
                    BL_ASSERT(piece.location >= BLMaxRange(prior));
                    const BLRange gap{first ? p : BLMaxRange(prior),
                                      piece.location - (first ? p : BLMaxRange(prior))};
                    // Left-out bytes become empty space. On a line that starts at 16, ranges at 18
                    // and 24 of lengths 2 and 4 leave the gaps 16 to 17 and 20 to 23. The first
                    // shifts the start of the text, the second widens the advance of the last
                    // glyph before it.
                    if (gap.length > 0) {
                        const float width =
                            totalAdvanceForBytesInRange(BLRange{gap.location % perLine, gap.length});
                        if (glyphCount > 0)
                            advances[glyphCount - 1] += width;
                        else
                            initialTextOffset += width;
                    }
                    std::uint32_t n = 0;
                    // The offset within the line lets a subclass work out where column gaps fall
                    // when a piece starts in mid-line. Glyphs are appended after those of earlier
                    // pieces, so the whole line goes out as one run.
                    extractGlyphsForBytes(bytes + piece.location, static_cast<std::uint32_t>(piece.length),
                                          static_cast<std::uint32_t>(piece.location % perLine),
                                          glyphs.data() + glyphCount, advances.data() + glyphCount, &n);
                    glyphCount += n;
                    prior = piece;
                    first = false;
                }
            } else {
                extractGlyphsForBytes(bytes + p, count, 0, glyphs.data(), advances.data(), &glyphCount);
            }
            BL_ASSERT(glyphCount <= maxGlyphCount);
            if (glyphCount > 0)
                drawGlyphs(painter, glyphs.data(), advances.data(), glyphCount,
                           QPointF(m_horizontalContainerInset + initialTextOffset, baseline));
        } else if (lineRect.top() > clip.bottom()) {
            break;
        }
    }
}

void BLRepresenterTextView::drawVerticalGuideLines(QPainter &painter, const QRectF &clip)
{
    const std::uint32_t g = m_bytesBetweenVerticalGuides;
    if (g == 0)
        return;
    const QRectF b = bounds();
    const float spacing = (advancePerByte() + advanceBetweenColumns()) * static_cast<float>(g);
    // Puts the guide in the middle of the gap after each group of g bytes.
    float x =
        static_cast<float>(b.left()) + m_horizontalContainerInset + spacing - advanceBetweenColumns() / 2;
    const float limit = static_cast<float>(b.right()) - m_horizontalContainerInset;
    // Subtracting 1 leaves out a guide after the last byte: 16 bytes in groups of 4 give 15 / 4 =
    // 3 guides, after bytes 4, 8 and 12.
    const std::uint32_t count = (bytesPerLine() - 1) / g;
    painter.save();
    // Darken keeps the darker colour of each channel, so the light grey does not wash out text or
    // selection below it.
    painter.setCompositionMode(QPainter::CompositionMode_Darken);
    for (std::uint32_t i = 0; x < limit && i < count; ++i) {
        const QRectF guide = QRectF(x - 1, b.top(), 1, b.height()).intersected(clip);
        if (!guide.isEmpty())
            painter.fillRect(guide, QColor::fromRgbF(0.8f, 0.8f, 0.8f));
        x += spacing;
    }
    painter.restore();
}

// Draws the rectangle prepared in m_caretRectToDraw and remembers the part that was painted. A
// paint whose clip misses the caret keeps the earlier record; an empty rectangle clears it.
void BLRepresenterTextView::drawCaretIfNecessaryWithClip(QPainter &painter, const QRectF &clip)
{
    const QRectF part = m_caretRectToDraw.intersected(clip);
    if (!part.isEmpty()) {
        if (m_representer->controller()->inOverwriteMode()) {
            painter.save();
            painter.setPen(QPen(handleColor(), 1));
            painter.setBrush(Qt::NoBrush);
            // Moved in by half the pen width, so the 1-point outline stays inside the caret
            // rectangle.
            painter.drawRect(part.adjusted(0.5, 0.5, -0.5, -0.5));
            painter.restore();
        } else {
            painter.fillRect(part, handleColor());
        }
        m_lastDrawnCaretRect = part;
    }
    if (m_caretRectToDraw.isEmpty())
        m_lastDrawnCaretRect = QRectF();
}

// Decides about the selection handles: drawSelectionIfNecessaryWithClip draws them only when this
// is false. A view without a window or one that is hidden returns true before the window is asked
// for its state.
bool BLRepresenterTextView::shouldHaveForegroundHighlightColor() const
{
    if (!window() || !isVisible())
        return true;
    return window()->isActiveWindow() && !isFirstResponder();
}

void BLRepresenterTextView::markForRedisplay(const QRectF &rect)
{
    if (rect.isEmpty())
        return;
    // While recording is on, the exact rectangle is kept as well; the update itself goes out in
    // either case.
    if (m_recordUpdates)
        m_recordedUpdates.push_back(rect);
    // Rounds outwards to whole pixels: a caret from 10.4 to 12.4 updates 10 to 13, so no partly
    // covered edge is left stale.
    update(rect.toAlignedRect());
}

void BLRepresenterTextView::markAllForRedisplay()
{
    if (m_recordUpdates)
        m_recordedUpdates.push_back(bounds());
    update();
}

// Qt clips a child widget to its parent, so an overlay placed in the window can reach beyond the
// edges of this view.
QWidget *BLRepresenterTextView::overlayParent() const
{
    return window();
}

} // namespace byteloom
