// Redisplay, caret blinking and the selection pulse of BLRepresenterTextView.
#include "BLRepresenterTextView.h"

#include "BLAssert.h"
#include "BLController.h"
#include "BLTextRepresenter.h"
#include "BLTextSelectionPulseView.h"

#include <algorithm>
#include <cmath>

namespace byteloom {

namespace {

// The zero case stands apart because x - 1 would wrap, and this form cannot overflow the way x + b
// - 1 could near the top of the range. With b = 16, an x of 16 gives 1 and 17 gives 2. A zero b
// would divide by zero, so callers rule it out first.
std::uint64_t divideRoundingUp(std::uint64_t x, std::uint64_t b)
{
    return x == 0 ? 0 : (x - 1) / b + 1;
}

std::vector<BLRange> nonEmpty(const std::vector<BLRange> &ranges)
{
    std::vector<BLRange> result;
    for (const BLRange &range : ranges)
        if (range.length > 0)
            result.push_back(range);
    return result;
}

// Ranges that merely touch are rejected along with overlapping ones. The sweep below needs every
// boundary to lie beyond the previous one: with {0,4} and {4,4} it would leave the first range at
// 4 and find the next boundary at 4 again, failing its assertion.
void checkDisjoint(const std::vector<BLRange> &ranges)
{
    for (std::size_t i = 0; i < ranges.size(); ++i)
        for (std::size_t j = i + 1; j < ranges.size(); ++j) {
            BL_ASSERT(!BLIntersectsRange(ranges[i], ranges[j]));
            BL_ASSERT(BLMaxRange(ranges[i]) != ranges[j].location &&
                      BLMaxRange(ranges[j]) != ranges[i].location);
        }
}

} // namespace

void BLRepresenterTextView::setData(const QByteArray &newData)
{
    const QByteArray &old = m_data;
    const std::uint32_t perLine = bytesPerLine();
    // Without a byte count per line or a line height no byte can be mapped to a row, and arrays
    // that share one buffer hold equal bytes, so the comparison is skipped. The data is still
    // stored and the caret timer still updated.
    if (perLine > 0 && lineHeight() > 0 && !(old.isSharedWith(newData))) {
        const auto oldLength = static_cast<std::uint64_t>(old.size());
        const auto newLength = static_cast<std::uint64_t>(newData.size());
        const std::uint64_t common = std::min(oldLength, newLength);
        std::uint64_t first = 0;
        while (first < common && old[static_cast<qsizetype>(first)] == newData[static_cast<qsizetype>(first)])
            ++first;
        bool differs = first < common || oldLength != newLength;
        std::uint64_t last = 0;
        // A length change marks everything through the end of the longer array, so rows that
        // vanish are erased as well as rows that appear. With equal lengths the backward scan
        // stops at first at the latest, a byte already known to differ.
        if (oldLength != newLength) {
            last = std::max(oldLength, newLength);
        } else if (differs) {
            last = common - 1;
            while (last > first && old[static_cast<qsizetype>(last)] == newData[static_cast<qsizetype>(last)])
                --last;
        }
        if (differs) {
            // With 16 bytes per line, first 20 and last 40, the rows run from 20 / 16 = 1 to 41 /
            // 16 rounded up = 3. At a vertical offset of 0.5 and a line height of 10 that is y 5
            // to 25.
            const float startY = (static_cast<float>(first / perLine) - m_verticalOffset) * lineHeight();
            const float endY =
                (static_cast<float>(divideRoundingUp(last + 1, perLine)) - m_verticalOffset) * lineHeight();
            markForRedisplay(QRectF(0, startY, m_frame.width(), endY - startY));
        }
    }
    // old refers to m_data itself, so the new bytes may be stored only after the comparison.
    m_data = newData;
    _updateCaretTimer();
}

void BLRepresenterTextView::updateSelectedRanges()
{
    // Copied before the cache is overwritten. If nothing was cached yet, the old selection counts
    // as empty and all of the new one is redrawn.
    const std::vector<BLRange> old = m_cachedSelectedRanges.value_or(std::vector<BLRange>());
    m_cachedSelectedRanges = m_representer->displayedSelectedContentsRanges();
    const std::set<std::uint64_t> lines =
        _indexSetOfLinesNeedingRedrawWhenChangingSelectionFromRangesToRanges(old, *m_cachedSelectedRanges);
    // Empty ranges add no lines to the set, so a caret that moves or disappears has to be erased
    // separately. Its last drawn rectangle stays pending until one marked rectangle contains it
    // completely.
    bool caretPending = !m_lastDrawnCaretRect.isEmpty();
    for (auto it = lines.begin(); it != lines.end();) {
        const std::uint64_t start = *it;
        std::uint64_t count = 1;
        auto next = std::next(it);
        while (next != lines.end() && *next == start + count) {
            ++count;
            ++next;
        }
        QRectF rect = _rectForLineRange(BLRange{start, count});
        rect.adjust(0, -18, 0, 18);
        markForRedisplay(rect);
        if (caretPending)
            caretPending = !rect.contains(m_lastDrawnCaretRect);
        it = next;
    }
    if (caretPending)
        markForRedisplay(m_lastDrawnCaretRect);
    // The timer is brought up to date first, because forcing the caret on does nothing unless a
    // timer exists.
    _updateCaretTimer();
    _forceCaretOnIfHasCaretTimer();
}

std::set<std::uint64_t>
BLRepresenterTextView::_indexSetOfLinesNeedingRedrawWhenChangingSelectionFromRangesToRanges(
    const std::vector<BLRange> &oldList, const std::vector<BLRange> &newList) const
{
    std::set<std::uint64_t> lines;
    const std::uint64_t perLine = bytesPerLine();
    if (perLine == 0)
        return lines;
    std::vector<BLRange> oldRanges = nonEmpty(oldList);
    std::vector<BLRange> newRanges = nonEmpty(newList);
    checkDisjoint(oldRanges);
    checkDisjoint(newRanges);
    auto addLines = [&](std::uint64_t from, std::uint64_t to) {
        const std::uint64_t startLine = from / perLine;
        const std::uint64_t endLine = divideRoundingUp(to, perLine);
        BL_ASSERT(endLine >= startLine + 1 || to == from);
        for (std::uint64_t line = startLine; line < endLine; ++line)
            lines.insert(line);
    };
    // With one side empty the difference is simply the other side. Returning here also guarantees
    // that front() below is called on lists that have an element.
    if (newRanges.empty()) {
        for (const BLRange &range : oldRanges)
            addLines(range.location, BLMaxRange(range));
        return lines;
    }
    if (oldRanges.empty()) {
        for (const BLRange &range : newRanges)
            addLines(range.location, BLMaxRange(range));
        return lines;
    }
    auto byLocation = [](const BLRange &a, const BLRange &b) {
        return a.location != b.location ? a.location < b.location : a.length < b.length;
    };
    // The sweep visits boundaries from left to right and takes front() as the lowest start, so
    // both lists must be in order.
    std::sort(oldRanges.begin(), oldRanges.end(), byLocation);
    std::sort(newRanges.begin(), newRanges.end(), byLocation);
    // Sweep both lists; lines where exactly one selection covers a character are redrawn.
    std::uint64_t pos = std::min(oldRanges.front().location, newRanges.front().location);
    // pos is the lower of the two first starts, so a flag begins true only for a list whose first
    // range starts right there.
    bool oldIn = pos >= oldRanges.front().location;
    bool newIn = pos >= newRanges.front().location;
    std::size_t oldIndex = 0, newIndex = 0;
    constexpr std::uint64_t kEnd = 0xFFFFFFFF;
    for (;;) {
        // The next boundary is the end of the current range when inside it, or its start when
        // still before it. A list that has run out reports kEnd, and the loop stops once both do.
        const std::uint64_t oldDivision =
            oldIndex < oldRanges.size()
                ? oldRanges[oldIndex].location + (oldIn ? oldRanges[oldIndex].length : 0)
                : kEnd;
        const std::uint64_t newDivision =
            newIndex < newRanges.size()
                ? newRanges[newIndex].location + (newIn ? newRanges[newIndex].length : 0)
                : kEnd;
        const std::uint64_t division = std::min(oldDivision, newDivision);
        if (division == kEnd)
            break;
        BL_ASSERT(division > pos);
        if (oldIn != newIn)
            addLines(pos, division);
        // Both lists are tested because their boundaries can coincide. The index moves on only
        // when a range is left; on entry it stays, so that the range's own end becomes the next
        // boundary.
        if (division == oldDivision) {
            if (oldIn)
                ++oldIndex;
            oldIn = !oldIn;
        }
        if (division == newDivision) {
            if (newIn)
                ++newIndex;
            newIn = !newIn;
        }
        pos = division;
    }
    return lines;
}

// A caret blinks only for exactly one range of length zero, in an editable first responder whose
// window is active.
bool BLRepresenterTextView::_shouldHaveCaretTimer()
{
    if (!window() || !window()->isActiveWindow() || !isFirstResponder() || !m_editable)
        return false;
    const std::vector<BLRange> &ranges = displayedSelectedContentsRanges();
    return ranges.size() == 1 && ranges.front().length == 0;
}

void BLRepresenterTextView::_updateCaretTimerWithFirstResponderStatus(bool flag)
{
    // A false flag stops the timer whatever the selection is; a true one still needs the other
    // conditions to hold.
    const bool should = flag && _shouldHaveCaretTimer();
    if (should && !m_caretTimer) {
        m_caretTimer = std::make_unique<BLViewTimer>();
        m_caretTimer->startRepeating(0.56, [this] { _blinkCaret(); });
    } else if (!should && m_caretTimer) {
        m_caretTimer.reset();
        // Clearing the rectangle keeps the caret from being drawn again, and marking its last
        // place removes the one already on screen.
        m_caretRectToDraw = QRectF();
        if (!m_lastDrawnCaretRect.isEmpty())
            markForRedisplay(m_lastDrawnCaretRect);
    }
    BL_ASSERT(should == !!m_caretTimer);
}

void BLRepresenterTextView::_updateCaretTimer()
{
    _updateCaretTimerWithFirstResponderStatus(isFirstResponder());
}

void BLRepresenterTextView::_forceCaretOnIfHasCaretTimer()
{
    if (!m_caretTimer)
        return;
    // Dropping the timer and letting _updateCaretTimer make a new one restarts the 0.56 s
    // interval, so a caret that has just moved stays visible for a full phase.
    m_caretTimer.reset();
    _updateCaretTimer();
    if (!m_caretTimer)
        return;
    m_caretVisible = true;
    m_caretRectToDraw = caretRect();
    markForRedisplay(m_caretRectToDraw);
}

void BLRepresenterTextView::_blinkCaret()
{
    BL_ASSERT(m_caretTimer != nullptr);
    // Going dark repaints the place where the caret was last drawn; lighting up repaints the place
    // it has now.
    if (m_caretVisible) {
        m_caretVisible = false;
        markForRedisplay(m_lastDrawnCaretRect);
        m_caretRectToDraw = QRectF();
    } else {
        m_caretVisible = true;
        m_caretRectToDraw = caretRect();
        markForRedisplay(m_caretRectToDraw);
    }
}

void BLRepresenterTextView::updateSelectionPulse()
{
    // A nonzero amount creates the overlay if needed and scales it. Zero hands an existing overlay
    // to a fade timer, and does nothing if there is none.
    const double amount = m_representer->selectionPulseAmount();
    QWidget *top = window();
    if (amount != 0) {
        if (!m_pulseWindow && !displayedSelectedContentsRanges().empty()) {
            const std::vector<BLRange> &ranges = displayedSelectedContentsRanges();
            const BLRange first = ranges.front();
            const BLRange last = ranges.back();
            const QPointF start = originForCharacterAtByteIndex(first.location);
            QPointF end = (first.location == last.location && first.length == last.length)
                              ? start
                              : originForCharacterAtByteIndex(BLMaxRange(last) - (last.length > 0 ? 1 : 0));
            end.setX(end.x() + advancePerByte());
            BL_ASSERT(end.y() >= start.y());
            const QRectF local(bounds().left(), start.y(), bounds().width(),
                               end.y() - start.y() + lineHeight());
            // Kept in the coordinates of the top widget and computed once per pulse, so each step
            // scales the same base and the scaling does not accumulate.
            m_pulseWindowBaseFrame = QRectF(mapTo(top, local.topLeft().toPoint()), local.size());
            auto *pulse = new BLTextSelectionPulseView(top);
            pulse->setGeometry(top->rect());
            m_pulseWindow = pulse;
            pulse->show();
            pulse->raise();
        }
        if (m_pulseWindow) {
            // An amount of 1 gives a scale of 1.25, so a base of 400 by 20 grows to 500 by 25.
            const float s = static_cast<float>(amount * 0.25 + 1);
            const QRectF base = m_pulseWindowBaseFrame;
            const double w = std::round(s * base.width());
            const double h = std::round(base.height() * s);
            const double x = base.x() - std::round((s - 1) * w / 2);
            const double y = base.y() - std::round((s - 1) * h / 2);
            m_pulseWindow->setGeometry(QRectF(x, y, w, h).toRect());
            m_pulseWindow->show();
        }
    } else if (m_pulseWindow) {
        auto *pulse = static_cast<BLTextSelectionPulseView *>(m_pulseWindow.data());
        pulse->setGeometry(m_pulseWindowBaseFrame.toRect());
        pulse->show();
        auto timer = std::make_unique<BLViewTimer>();
        BLViewTimer *raw = timer.get();
        QPointer<BLTextSelectionPulseView> guarded = pulse;
        // Each tick takes 0.1 off the opacity until the result would be negative, then schedules
        // the overlay for deletion and stops the timer. If the overlay is already gone, the guard
        // is null and the timer just stops.
        raw->startRepeating(1.0 / 30, [this, guarded, raw] {
            // fadePulseWindowTimer
            if (guarded) {
                const double alpha = guarded->pulseAlpha() - 0.1;
                if (alpha >= 0) {
                    guarded->setPulseAlpha(alpha);
                    return;
                }
                guarded->deleteLater();
            }
            raw->stop();
        });
        // The callback uses the raw timer pointer, so the timer must outlive this call. Moving the
        // unique_ptr into the list leaves the timer's address unchanged.
        m_pulseFadeTimers.push_back(std::move(timer));
        // Letting go of the overlay here allows a new pulse to create its own while this one is
        // still fading.
        m_pulseWindow = nullptr;
        m_pulseWindowBaseFrame = QRectF();
    }
}

} // namespace byteloom
