// Touches, selection handles, loupes and scrolling of BLRepresenterTextView.
#include "BLRepresenterTextView.h"

#include "BLController.h"
#include "BLScrollAnimation.h"
#include "BLTextRepresenter.h"
#include "SelectionMagnifyingGlass.h"

#include "platform/ui/EditMenu.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/MagnifierLoupe.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcTextView, "byteloom.textview")

namespace byteloom {

using zembo::GestureRecognizer;

namespace {

// Checks visibility first, so the menu is only told to hide when it is showing.
void hideMenu()
{
    zembo::EditMenu *menu = zembo::EditMenu::sharedMenu();
    if (menu->isMenuVisible())
        menu->setMenuVisible(false, true);
}

} // namespace

void BLRepresenterTextView::handleTapGesture()
{
    // The tapped index is read before the view becomes first responder, and the old caret position
    // before the caret moves, so the two can be compared at the end.
    std::uint64_t index = characterAtPointForSelection(m_tapRecognizer->location());
    bool becameFirstResponder = false;
    if (!isFirstResponder()) {
        becomeFirstResponder();
        becameFirstResponder = true;
    }
    _forceCaretOnIfHasCaretTimer();
    std::uint64_t previous = _caretCharacterIndex();
    // A tap that only brings focus back to an existing selection keeps that selection. Setting
    // index equal to previous makes the test below show the menu for it.
    if (becameFirstResponder && _selectionIsNonEmpty()) {
        index = previous = m_representer->controller()->selectedContentsRanges().front().location;
    } else {
        _setCaretAtIndex(index);
    }
    hideMenu();
    // Tapping where the caret already was opens the menu, while tapping elsewhere just moves the
    // caret.
    if (index == previous || _selectionIsNonEmpty())
        showMenuForSelection();
    m_receivedMouseUp = true;
}

void BLRepresenterTextView::handleDoubleTapGesture()
{
    // Selects the single byte under the finger. At the end of the data both bounds are clamped to
    // the length, so the selection stays as it was and only the menu appears.
    const std::uint64_t index = characterAtPointForSelection(m_doubleTapRecognizer->location());
    _selectCharacterFromIndexToIndex(index, index + 1);
    showMenuForSelection();
}

void BLRepresenterTextView::handleTripleTapGesture()
{
    const BLRange line = rangeForLineAtPoint(m_tripleTapRecognizer->location());
    _selectCharacterFromIndexToIndex(line.location, BLMaxRange(line));
    showMenuForSelection();
}

void BLRepresenterTextView::handleLongPressGesture(GestureRecognizer::State state)
{
    if (!isFirstResponder())
        return;
    BLController *ctl = m_representer->controller();
    // Limited to the data size, so that a press beyond the last byte counts as the position just
    // after it.
    const std::uint64_t index =
        std::min<std::uint64_t>(characterAtPointForSelection(m_longPressRecognizer->location()),
                                static_cast<std::uint64_t>(m_data.size()));
    const QPointF o = originForCharacterAtByteIndex(index);
    switch (state) {
    case GestureRecognizer::Began:
        hideMenu();
        if (_selectionIsNonEmpty()) {
            const std::vector<BLRange> &ranges = displayedSelectedContentsRanges();
            if (ranges.size() == 1) {
                const BLRange range = ranges.front();
                // Only a press on the first or last selected byte starts extending the selection.
                // For range {10,5} those are the indexes 10 and 14.
                if (range.location == index || BLMaxRange(range) - 1 == index) {
                    m_selecting = true;
                    m_withinMouseDown = true;
                    // Extension is switched on before the selection begins, and both paths that
                    // close the gesture switch it off again.
                    ctl->setShouldExtendSelection(true);
                    m_representer->beginSelectionWithEventForCharacterIndex(nullptr, index);
                } else {
                    m_selecting = false;
                }
            }
        } else {
            // The loupe waits half a second. The end or cancellation of the press stops this
            // timer, so a shorter press does not bring the loupe up.
            m_loupeTimer.startOnce(0.5, [this, o] { addMagnifyingGlassAtPoint(o); });
        }
        break;
    case GestureRecognizer::Changed:
        // Without an open selection the press drags the caret. This also happens when it began
        // inside a selection but not on its edge, and the first move then replaces that selection.
        if (m_withinMouseDown) {
            m_representer->continueSelectionWithEventForCharacterIndex(nullptr, index);
        } else {
            _setCaretAtIndex(index);
            updateMagnifyingGlassAtPoint(o);
        }
        break;
    case GestureRecognizer::Ended:
        if (m_withinMouseDown) {
            // The flag is lowered before the selection is ended, the order used wherever this code
            // closes a selection.
            m_withinMouseDown = false;
            m_representer->endSelectionWithEventForCharacterIndex(nullptr, index);
            m_selecting = false;
        }
        m_loupeTimer.stop();
        removeMagnifyingGlass();
        ctl->setShouldExtendSelection(false);
        showMenuForSelection();
        break;
    default:
        qCDebug(lcTextView, "UIGestureRecognizerState: %d", int(state));
        m_selecting = false;
        m_loupeTimer.stop();
        removeMagnifyingGlass();
        // A cancelled press must not leave a touch selection open at the controller.
        if (m_withinMouseDown) {
            m_withinMouseDown = false;
            m_representer->endSelectionWithEventForCharacterIndex(nullptr, index);
            ctl->setShouldExtendSelection(false);
        }
        break;
    }
}

void BLRepresenterTextView::handlePanningGesture(GestureRecognizer::State state)
{
    BLController *ctl = m_representer->controller();
    bool handleDragEnded = false;
    // The gesture may be reported some way from where the finger landed, so the handles are tested
    // against the start location.
    if (state == GestureRecognizer::Began)
        m_touchStartPoint = m_panningRecognizer->startLocation();
    // A pan does one of two jobs. With a selection it may drag one of its ends; if m_selecting is
    // false after this block, it scrolls the view instead.
    if (_selectionIsNonEmpty() || m_selecting) {
        const auto dataLength = static_cast<std::uint64_t>(m_data.size());
        std::uint64_t start = characterAtPointForSelection(m_touchStartPoint);
        std::uint64_t index = characterAtPointForSelection(m_panningRecognizer->location());
        const QPointF o = originForCharacterAtByteIndex(index);
        const QRectF f = bounds();
        // While selecting, an event in the top or bottom row schedules one scroll half a second
        // later. Every such event adds its own timer, so holding a moving finger at the edge keeps
        // the lines coming.
        if (m_selecting) {
            QString direction;
            if (o.y() <= f.top())
                direction = QStringLiteral("up");
            else if (o.y() + lineHeight() >= f.top() + f.height())
                direction = QStringLiteral("down");
            if (!direction.isEmpty()) {
                auto timer = std::make_unique<BLViewTimer>();
                BLViewTimer *raw = timer.get();
                raw->startOnce(0.5, [this, direction, raw] {
                    _autoscrollSelect(direction);
                    auto it = std::find_if(m_autoscrollTimers.begin(), m_autoscrollTimers.end(),
                                           [raw](const auto &t) { return t.get() == raw; });
                    if (it != m_autoscrollTimers.end()) {
                        auto keep = std::move(*it);
                        m_autoscrollTimers.erase(it);
                    }
                });
                m_autoscrollTimers.push_back(std::move(timer));
            }
        }
        // Clamped before the switch, so the controller is not given an index beyond the end of the
        // data.
        start = std::min(start, dataLength);
        index = std::min(index, dataLength);
        switch (state) {
        case GestureRecognizer::Began: {
            hideMenu();
            const std::vector<BLRange> ranges = displayedSelectedContentsRanges();
            if (ranges.size() == 1) {
                const std::uint64_t a = ranges.front().location;
                // The second handle sits on the last selected byte, not after it: range {10,5}
                // gives a = 10 and b = 14. For an empty range both are the same.
                const std::uint64_t b = BLMaxRange(ranges.front()) - (ranges.front().length > 0 ? 1 : 0);
                // Each touch area is a square of one line height with a margin of 15 on all sides.
                // A line height of 20 gives a side of 50, from origin - 15 to origin + 35.
                const float side = lineHeight() + 30;
                const QPointF oa = originForCharacterAtByteIndex(a);
                const QPointF ob = originForCharacterAtByteIndex(b);
                const QRectF startSquare(oa.x() - 15, oa.y() - 15, side, side);
                const QRectF endSquare(ob.x() - 15, ob.y() - 15, side, side);
                // Extension must be on before the selection begins at the anchor. The continue
                // call then applies the distance the finger has already covered, without waiting
                // for the next event.
                auto beginDrag = [&](std::uint64_t anchor) {
                    m_withinMouseDown = true;
                    m_selecting = true;
                    ctl->setShouldExtendSelection(true);
                    m_representer->beginSelectionWithEventForCharacterIndex(nullptr, anchor);
                    m_representer->continueSelectionWithEventForCharacterIndex(nullptr, index);
                    addSelectionMagnifyingGlassAtPoint(o);
                };
                // The start square is tested first, so it wins where the two overlap on a short
                // selection.
                if (startSquare.contains(m_touchStartPoint)) {
                    beginDrag(a);
                } else if (endSquare.contains(m_touchStartPoint)) {
                    beginDrag(std::min(b, dataLength));
                } else {
                    // The touch missed both handles. Clearing m_selecting lets this pan go on to
                    // the scrolling code below.
                    m_selecting = false;
                    ctl->setShouldExtendSelection(false);
                }
            } else {
                qCDebug(lcTextView, "More than one selection range.");
            }
            break;
        }
        case GestureRecognizer::Changed:
            if (m_withinMouseDown) {
                m_representer->continueSelectionWithEventForCharacterIndex(nullptr, index);
                updateSelectionMagnifyingGlassAtPoint(o);
                m_selecting = true;
            }
            break;
        case GestureRecognizer::Ended:
            if (m_withinMouseDown) {
                m_withinMouseDown = false;
                m_representer->endSelectionWithEventForCharacterIndex(nullptr, index);
                m_loupeTimer.stop();
                removeSelectionMagnifyingGlass();
                m_selecting = false;
                // Ending the drag clears m_selecting, so control reaches the scrolling code below.
                // This flag keeps the release from starting a fling there.
                handleDragEnded = true;
            }
            ctl->setShouldExtendSelection(false);
            showMenuForSelection();
            break;
        default:
            qCDebug(lcTextView, "UIGestureRecognizerState: %d", int(state));
            m_selecting = false;
            m_loupeTimer.stop();
            removeSelectionMagnifyingGlass();
            // A cancelled drag ends its selection where it was, so no later gesture
            // continues a stale one.
            if (m_withinMouseDown) {
                m_withinMouseDown = false;
                m_representer->endSelectionWithEventForCharacterIndex(nullptr, index);
                ctl->setShouldExtendSelection(false);
            }
            break;
        }
    }
    // A pan that is dragging a selection must not scroll the lines as well.
    if (m_selecting)
        return;
    ctl->setShouldExtendSelection(false);
    // Each pan is measured from its own start.
    if (state == GestureRecognizer::Began)
        m_previousPanPoint = QPointF();
    const QPointF t = m_panningRecognizer->translation();
    // The translation counts from the start of the pan, so the step is its difference from the
    // previous one: 10 followed by 25 is a step of 15.
    double d = t.y() - m_previousPanPoint.y();
    m_previousPanPoint = t;
    // Only moves are recorded, because the event that ends the pan may bring no further movement
    // and would leave the fling without speed. The value is stored before large steps are dropped.
    if (state == GestureRecognizer::Changed)
        m_lastPanDistance = d;
    // Steps of more than 50 are dropped, not shortened: 60 scrolls by nothing.
    if (d < -50 || d > 50)
        d = 0;
    // A finger moving down shows earlier lines, hence the minus sign. A step of 20 at a line
    // height of 10 scrolls by -2 lines.
    if (lineHeight() > 0)
        ctl->scrollByLines(-d / lineHeight());
    if (state == GestureRecognizer::Ended && !handleDragEnded && lineHeight() > 0) {
        const double location = ctl->displayedLineRange().location;
        const double v = -m_lastPanDistance / lineHeight();
        const double sign = v > 0 ? 1 : -1;
        const float a = static_cast<float>(std::abs(v));
        const double total = BLULToFP(ctl->totalLineCount());
        // The distance grows with speed but stays below the total line count. With a = 4 and 100
        // lines it is 22 * 100 / 122, about 18 lines. If a and total are both zero the result is
        // NaN, which fails the test below, so no animation starts.
        const double distance = sign * (a * 5.5 * total) / (a * 5.5 + total);
        if (std::abs(distance) > 1)
            _setScrollAnimation(std::make_unique<BLScrollAnimation>(
                this, static_cast<float>(location), static_cast<float>(location + distance), 0.5));
    }
}

// Beginning and ending a selection at the same index leaves just a caret. An index past the data
// becomes the length, which puts the caret after the last byte.
void BLRepresenterTextView::_setCaretAtIndex(std::uint64_t index)
{
    const auto length = static_cast<std::uint64_t>(m_data.size());
    if (index >= length || index > 0xFFFFFFFFull)
        index = length;
    m_withinMouseDown = true;
    m_representer->beginSelectionWithEventForCharacterIndex(nullptr, index);
    m_withinMouseDown = false;
    m_representer->endSelectionWithEventForCharacterIndex(nullptr, index);
}

// Both ends are clamped before they are compared. With 10 bytes, 10 to 11 becomes 10 to 10, and
// the method returns false without touching the selection.
bool BLRepresenterTextView::_selectCharacterFromIndexToIndex(std::uint64_t from, std::uint64_t to)
{
    const auto length = static_cast<std::uint64_t>(m_data.size());
    if (from >= length || from > 0xFFFFFFFFull)
        from = length;
    if (to >= length || to > 0xFFFFFFFFull)
        to = length;
    if (from == to)
        return false;
    m_withinMouseDown = true;
    m_representer->beginSelectionWithEventForCharacterIndex(nullptr, from);
    m_withinMouseDown = false;
    m_representer->endSelectionWithEventForCharacterIndex(nullptr, to);
    m_receivedMouseUp = true;
    return true;
}

// Gives the start of the only range, even when that range is not empty. With no range or several
// it returns the all-ones value, which handleTapGesture compares with the tapped index.
std::uint64_t BLRepresenterTextView::_caretCharacterIndex()
{
    const std::vector<BLRange> &ranges = displayedSelectedContentsRanges();
    return ranges.size() == 1 ? ranges.front().location : ~std::uint64_t(0);
}

// Asks the controller for its ranges and does not use the displayed ones. A lone caret is a range
// of length zero and counts as empty.
bool BLRepresenterTextView::_selectionIsNonEmpty() const
{
    for (const BLRange &range : m_representer->controller()->selectedContentsRanges())
        if (range.length > 0)
            return true;
    return false;
}

void BLRepresenterTextView::scrollToLine(double line)
{
    m_representer->controller()->scrollToLine(line);
}

void BLRepresenterTextView::_setScrollAnimation(std::unique_ptr<BLScrollAnimation> animation)
{
    // Has to come first: cancelling clears m_scrollAnimation, so doing it later would throw away
    // the new animation. It also stops the timer, which is then started afresh.
    _cancelScrollAnimation();
    m_scrollAnimation = std::move(animation);
    if (!m_scrollTimer.isActive())
        m_scrollTimer.startRepeating(1.0 / 60, [this] { _updateScrollAnimation(); });
}

void BLRepresenterTextView::_updateScrollAnimation()
{
    // animate() returns true on its last step, and only after it has returned is the animation
    // destroyed.
    if (m_scrollAnimation && m_scrollAnimation->animate())
        _cancelScrollAnimation();
}

void BLRepresenterTextView::_cancelScrollAnimation()
{
    m_scrollTimer.stop();
    m_scrollAnimation.reset();
}

void BLRepresenterTextView::_autoscrollSelect(const QString &direction)
{
    // The timer fires half a second after it was set, and the drag may have ended by then.
    if (!m_selecting)
        return;
    if (direction == QLatin1String("up"))
        m_representer->controller()->scrollByLines(-5);
    else if (direction == QLatin1String("down"))
        m_representer->controller()->scrollByLines(5);
}

void BLRepresenterTextView::addMagnifyingGlassAtPoint(QPointF point)
{
    QWidget *top = overlayParent();
    if (!m_magnifyingGlass)
        m_magnifyingGlass = new zembo::MagnifierLoupe(top);
    // The parent is magnified when there is one, so the loupe can also show what lies beside this
    // view.
    if (!m_magnifyingGlass->viewToMagnify())
        m_magnifyingGlass->setViewToMagnify(parentWidget() ? parentWidget() : this);
    // Qt hides a widget when its parent changes, so this must happen before show().
    if (m_magnifyingGlass->parentWidget() != top)
        m_magnifyingGlass->setParent(top);
    m_magnifyingGlass->setTouchPoint(mapTo(top, point.toPoint()));
    m_magnifyingGlass->show();
    m_magnifyingGlass->raise();
}

void BLRepresenterTextView::updateMagnifyingGlassAtPoint(QPointF point)
{
    if (m_magnifyingGlass && m_magnifyingGlass->parentWidget())
        m_magnifyingGlass->setTouchPoint(mapTo(m_magnifyingGlass->parentWidget(), point.toPoint()));
}

void BLRepresenterTextView::removeMagnifyingGlass()
{
    // Hidden, not deleted, so the next press can use the same loupe again.
    if (m_magnifyingGlass)
        m_magnifyingGlass->hide();
}

void BLRepresenterTextView::addSelectionMagnifyingGlassAtPoint(QPointF point)
{
    QWidget *top = overlayParent();
    if (!m_selectionMagnifyingGlass)
        m_selectionMagnifyingGlass = new SelectionMagnifyingGlass(top);
    if (!m_selectionMagnifyingGlass->viewToMagnify())
        m_selectionMagnifyingGlass->setViewToMagnify(parentWidget() ? parentWidget() : this);
    if (m_selectionMagnifyingGlass->parentWidget() != top)
        m_selectionMagnifyingGlass->setParent(top);
    const std::uint32_t glyphsPerByte = maximumGlyphCountForByteCount(1);
    // The horizontal offset depends on how many glyphs one byte takes. Any other count is logged
    // and leaves the previous offset in place.
    if (glyphsPerByte == 2)
        m_selectionMagnifyingGlass->setTouchPointOffset(QPointF(-4, -30));
    else if (glyphsPerByte == 1)
        m_selectionMagnifyingGlass->setTouchPointOffset(QPointF(1, -30));
    else
        qCWarning(lcTextView, "unexpected maximumGlyphCountForByteCount result");
    m_selectionMagnifyingGlass->setTouchPoint(QPointF(mapTo(top, point.toPoint())));
    m_selectionMagnifyingGlass->show();
    m_selectionMagnifyingGlass->raise();
}

void BLRepresenterTextView::updateSelectionMagnifyingGlassAtPoint(QPointF point)
{
    // Mapped through the loupe's own parent, since its touch point is given in that widget's
    // coordinates.
    if (m_selectionMagnifyingGlass && m_selectionMagnifyingGlass->parentWidget())
        m_selectionMagnifyingGlass->setTouchPoint(
            QPointF(mapTo(m_selectionMagnifyingGlass->parentWidget(), point.toPoint())));
}

void BLRepresenterTextView::removeSelectionMagnifyingGlass()
{
    if (m_selectionMagnifyingGlass)
        m_selectionMagnifyingGlass->hide();
}

} // namespace byteloom
