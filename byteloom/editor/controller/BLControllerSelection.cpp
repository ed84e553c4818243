/*
 * Keeps the controller's selection and its window of displayed lines, and records property bits
 * when they change. The selection is a list that must hold at least one byte range; a caret is a
 * lone range of length 0. Adding, removing and clipping sort and merge the list and then drop
 * needless empty ranges. A drag runs begin, continue and end in that order and shares the anchor,
 * the anchor range and the two extend flags between them. The scroll methods compute a new line
 * window and pass it to setDisplayedLineRange, which ignores one that leaves the content.
 */
#include "BLController.h"

#include "BLAssert.h"
#include "BLRepresenter.h"

#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcController)

namespace byteloom {

namespace {

// Unsigned subtraction would wrap if the smaller value came first, so the order is chosen:
// absDiff(3, 10) is 10 - 3 = 7.
std::uint64_t absDiff(std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : b - a;
}

// Empty ranges are dropped while a non-empty one remains; all empty leaves the first.
std::vector<BLRange> dropEmptyBesideOthers(const std::vector<BLRange> &ranges)
{
    std::vector<BLRange> result;
    for (const BLRange &r : ranges)
        if (r.length)
            result.push_back(r);
    // {5,0} and {9,0} give {5,0}, while {5,0} and {8,4} give {8,4}. An empty input stays empty;
    // the clip and invert methods test for that and put in a caret.
    if (result.empty() && !ranges.empty())
        result.push_back(ranges.front());
    return result;
}

// Seconds from a monotonic clock, so setting the system time cannot stretch or cut short a pulse.
// Just the difference between two readings has a meaning.
double steadyNow()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Checks the selection invariant: at least one range, each inside the content, and an empty range
// just when it stands alone. After the content shrinks, the ranges must be clipped before this
// check can pass.
void BLController::_ensureSelectionIsValid() const
{
    const std::uint64_t length = contentsLength();
    BL_ASSERT(!m_selectedContentsRanges.empty());
    for (const BLRange &r : m_selectedContentsRanges) {
        BL_ASSERT(BLRangeIsSubrangeOfRange(r, BLRange{0, length}));
        BL_ASSERT(m_selectedContentsRanges.size() == 1 || r.length > 0);
    }
}

// During a command drag the stored ranges stay as they were, and the toggled selection is computed
// afresh on each call. Callers thus see the drag's effect before endSelectionWithEventForByteIndex
// stores it.
std::vector<BLRange> BLController::selectedContentsRanges() const
{
    _ensureSelectionIsValid();
    if (_shouldInvertSelectedRangesByAnchorRange())
        return _invertedSelectedContentsRanges();
    return m_selectedContentsRanges;
}

// The ranges are stored as given, neither sorted nor merged, so the caller must pass a list that
// already meets the invariant. The anchor is dropped because it belonged to the selection being
// replaced.
void BLController::setSelectedContentsRanges(const std::vector<BLRange> &ranges)
{
    m_selectedContentsRanges = ranges;
    _ensureSelectionIsValid();
    m_selectionAnchor = BLNotFound;
    _addPropertyChangeBits(BLPropertySelectedRanges);
}

// Leaves the anchor alone, since the drag methods call this while they still need it. An unchanged
// range records no property bit, so a drag that stays on one index causes no further updates.
void BLController::_setSingleSelectedContentsRange(BLRange range)
{
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, contentsLength()}));
    if (!(m_selectedContentsRanges.size() == 1 && m_selectedContentsRanges.front() == range)) {
        m_selectedContentsRanges.assign(1, range);
        _addPropertyChangeBits(BLPropertySelectedRanges);
    }
    _ensureSelectionIsValid();
}

void BLController::_addRangeToSelection(BLRange range)
{
    m_selectedContentsRanges.push_back(range);
    // Adding {4,4} beside a lone caret {2,0} leaves just {4,4}: the caret has to go once a
    // non-empty range exists.
    m_selectedContentsRanges = dropEmptyBesideOthers(BLOrganizeAndMergeRanges(m_selectedContentsRanges));
    _ensureSelectionIsValid();
}

// Cuts the given range out of the selected ones. Removing {4,2} from {2,8} keeps {2,2} before it
// and {6,4} after it. The cursor is used just when nothing, or a lone caret, is left.
void BLController::_removeRangeFromSelectionWithCursorLocationIfAllSelectionRemoved(BLRange range,
                                                                                    std::uint64_t cursor)
{
    BL_ASSERT(!m_selectedContentsRanges.empty() && m_selectedContentsRanges.size() <= 0x7FFFFFFF);
    std::vector<BLRange> result;
    // Of several disjoint ranges, at most one can reach past both ends of the removed range and
    // become two pieces, hence one spare slot.
    result.reserve(m_selectedContentsRanges.size() + 1);
    for (const BLRange &r : m_selectedContentsRanges) {
        if (!BLIntersectsRange(r, range)) {
            result.push_back(r);
            continue;
        }
        if (r.location < range.location)
            result.push_back(BLRange{r.location, range.location - r.location});
        if (BLMaxRange(r) > BLMaxRange(range))
            result.push_back(BLRange{BLMaxRange(range), BLMaxRange(r) - BLMaxRange(range)});
    }
    if (result.empty() || (result.size() == 1 && result.front().length == 0)) {
        BL_ASSERT(cursor <= contentsLength());
        _setSingleSelectedContentsRange(BLRange{cursor, 0});
    } else {
        m_selectedContentsRanges = dropEmptyBesideOthers(BLOrganizeAndMergeRanges(result));
    }
    _ensureSelectionIsValid();
}

// Fits the selection to a content of the given length. With length 10, {8,5} becomes {8,2}, {10,3}
// becomes the caret {10,0}, and {12,3} disappears.
void BLController::_clipSelectedContentsRangesToLength(std::uint64_t length)
{
    std::vector<BLRange> copy;
    copy.reserve(m_selectedContentsRanges.size());
    for (const BLRange &r : m_selectedContentsRanges) {
        if (BLMaxRange(r) <= length)
            copy.push_back(r);
        else if (r.location <= length)
            copy.push_back(BLRange{r.location, length - r.location});
    }
    copy = dropEmptyBesideOthers(BLOrganizeAndMergeRanges(copy));
    for (const BLRange &r : copy)
        BL_ASSERT(BLMaxRange(r) <= length);
    // When each range lay beyond the new end, a caret at the end keeps the list from becoming
    // empty.
    if (copy.empty())
        copy.push_back(BLRange{length, 0});
    if (copy != m_selectedContentsRanges) {
        m_selectedContentsRanges = copy;
        _addPropertyChangeBits(BLPropertySelectedRanges);
    }
}

// Replaces several ranges by the one that spans them, so the gaps become selected too: {2,3} and
// {10,5} give start 2 and end 15, which is {2,13}. A single range is returned without being stored
// again.
BLRange BLController::_flattenSelectionRange()
{
    BL_ASSERT(!m_selectedContentsRanges.empty());
    std::uint64_t start = m_selectedContentsRanges.front().location;
    std::uint64_t end = BLMaxRange(m_selectedContentsRanges.front());
    for (const BLRange &r : m_selectedContentsRanges) {
        start = std::min(start, r.location);
        end = std::max(end, BLMaxRange(r));
    }
    const BLRange result{start, end - start};
    if (m_selectedContentsRanges.size() > 1)
        _setSingleSelectedContentsRange(result);
    return result;
}

std::uint64_t BLController::minimumSelectionLocation() const
{
    BL_ASSERT(!m_selectedContentsRanges.empty());
    // BLNotFound seeds the minimum, so it must compare greater than the location of a real range.
    std::uint64_t result = BLNotFound;
    for (const BLRange &r : m_selectedContentsRanges)
        result = std::min(result, r.location);
    return result;
}

// The result is an exclusive end: one past the last selected byte, or the caret's own location.
std::uint64_t BLController::maximumSelectionLocation() const
{
    BL_ASSERT(!m_selectedContentsRanges.empty());
    std::uint64_t result = 0;
    for (const BLRange &r : m_selectedContentsRanges)
        result = std::max(result, BLMaxRange(r));
    return result;
}

void BLController::selectAll()
{
    if (!m_selectable)
        return;
    _setSingleSelectedContentsRange(BLRange{0, contentsLength()});
}

// Begin sets these flags and end clears them, so outside a command drag the stored ranges are the
// selection itself.
bool BLController::_shouldInvertSelectedRangesByAnchorRange() const
{
    return m_selectionInProgress && m_commandExtendSelection;
}

// Flips the anchor range against the stored selection: bytes inside it that were selected become
// unselected and the reverse, while bytes outside keep their state. For selection {10,10} and
// toggle {15,10}, {10,5} lies outside and is kept, the cuts are 15, 15, 20, 25, and the pair 20 to
// 25 adds {20,5}.
std::vector<BLRange> BLController::_invertedSelectedContentsRanges() const
{
    // The cuts below are appended in selection order and must ascend, so the selection has to be
    // sorted and free of overlaps first.
    const std::vector<BLRange> selection = BLOrganizeAndMergeRanges(m_selectedContentsRanges);
    const BLRange toggle = m_selectionAnchorRange;
    BL_ASSERT(toggle.location != BLNotFound);
    if (toggle.length == 0)
        return m_selectedContentsRanges;
    const std::uint64_t toggleEnd = BLMaxRange(toggle);
    std::vector<BLRange> result;
    // Partition of the toggled range: its start, the selected parts inside it, its end.
    std::array<std::uint64_t, 256> fixed{};
    std::vector<std::uint64_t> grown;
    // Two cuts for each selected range and two for the ends of the toggled range. Up to 127 ranges
    // need 2 * 127 + 2 = 256 cuts and fit the fixed array; a longer list moves to the vector.
    const std::size_t needed = 2 * selection.size() + 2;
    std::uint64_t *cuts = fixed.data();
    if (needed > fixed.size()) {
        grown.resize(needed);
        cuts = grown.data();
    }
    std::size_t count = 0;
    cuts[count++] = toggle.location;
    for (const BLRange &r : selection) {
        const std::uint64_t end = BLMaxRange(r);
        if (end <= toggle.location || r.location >= toggleEnd) {
            if (r.length)
                result.push_back(r);
            continue;
        }
        if (r.location < toggle.location)
            result.push_back(BLRange{r.location, toggle.location - r.location});
        if (end > toggleEnd)
            result.push_back(BLRange{toggleEnd, end - toggleEnd});
        cuts[count++] = std::max(r.location, toggle.location);
        cuts[count++] = std::min(end, toggleEnd);
    }
    cuts[count++] = toggleEnd;
    // Each pair starting at an even position bounds a gap between selected parts, which now
    // becomes selected. The stretches between the pairs were selected and are left out. Equal cuts
    // mean there is no gap.
    for (std::size_t i = 0; i + 1 < count; i += 2)
        if (cuts[i + 1] > cuts[i])
            result.push_back(BLRange{cuts[i], cuts[i + 1] - cuts[i]});
    // The outside pieces were appended before the gaps, so the result may be out of order until it
    // is organized.
    result = dropEmptyBesideOthers(BLOrganizeAndMergeRanges(result));
    // Toggling exactly what was selected leaves nothing, and a caret at the anchor stands in for
    // it.
    if (result.empty())
        result.push_back(BLRange{m_selectionAnchor, 0});
    return result;
}

// Starts a drag in one of three modes: shift extends the present selection, command toggles a
// range, and a plain drag starts from a caret. Shift wins when both are asked for. The mode is
// copied into flags here and stays fixed until the drag ends.
void BLController::beginSelectionWithEventForByteIndex(const void *, std::uint64_t index)
{
    BL_ASSERT(index <= contentsLength());
    m_shiftExtendSelection = m_shouldExtendSelection;
    m_commandExtendSelection = m_nextTouchToggles && !m_shiftExtendSelection;
    m_selectionAnchor = BLNotFound;
    m_selectionAnchorRange = BLRange{BLNotFound, 0};
    m_selectionInProgress = true;
    if (m_commandExtendSelection) {
        m_selectionAnchor = index;
        // An empty toggle range changes nothing, so the selection looks the same until the drag
        // moves.
        m_selectionAnchorRange = BLRange{index, 0};
    } else if (m_shiftExtendSelection) {
        const BLRange s = _flattenSelectionRange();
        const std::uint64_t dStart = absDiff(s.location, index);
        const std::uint64_t dEnd = absDiff(BLMaxRange(s), index);
        BLRange range;
        if (s.length) {
            // The end nearer to the index moves and the other becomes the anchor. With {10,10}
            // selected, index 13 has distances 3 and 7, so the anchor is 20 and the range {13,7};
            // index 18 gives anchor 10 and {10,8}. At equal distances the start stays fixed.
            if (dStart < dEnd) {
                m_selectionAnchor = BLMaxRange(s);
                range = BLRange{index, BLMaxRange(s) - index};
            } else {
                m_selectionAnchor = s.location;
                range = BLRange{s.location, dStart};
            }
        } else {
            // A caret has no nearer end, so it becomes the anchor itself and the range runs from
            // it to the index in either direction.
            m_selectionAnchor = s.location;
            range = BLRange{std::min(index, s.location), dStart};
        }
        BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, contentsLength()}));
        m_selectionAnchorRange = range;
        _setSingleSelectedContentsRange(range);
    } else {
        _setSingleSelectedContentsRange(BLRange{index, 0});
        m_selectionAnchor = index;
    }
}

void BLController::continueSelectionWithEventForByteIndex(const void *, std::uint64_t index)
{
    BL_ASSERT(m_selectionInProgress);
    BL_ASSERT(index <= contentsLength());
    const std::uint64_t anchor = m_selectionAnchor;
    if (m_commandExtendSelection) {
        BL_ASSERT(anchor != BLNotFound);
        // Just the toggled range moves here; the stored selection is the base it is applied to. As
        // no setter runs, the property bit has to be recorded by hand.
        m_selectionAnchorRange = BLRange{std::min(anchor, index), absDiff(anchor, index)};
        _addPropertyChangeBits(BLPropertySelectedRanges);
    } else if (m_shiftExtendSelection) {
        BL_ASSERT(m_selectionAnchorRange.location != BLNotFound);
        BL_ASSERT(anchor != BLNotFound);
        const BLRange a = m_selectionAnchorRange;
        BLRange range;
        // With anchor 20 and anchor range {13,7}, index 15 lies inside and gives {15,5}. Index 25
        // lies outside, so the selection covers the whole anchor range as well as the index:
        // {13,12}.
        if (BLLocationInRange(index, a)) {
            range = BLRange{std::min(anchor, index), absDiff(anchor, index)};
        } else {
            const std::uint64_t start = std::min(index, a.location);
            const std::uint64_t end = std::max(index, BLMaxRange(a));
            range = BLRange{start, end - start};
        }
        _setSingleSelectedContentsRange(range);
    } else {
        _setSingleSelectedContentsRange(BLRange{std::min(anchor, index), absDiff(anchor, index)});
    }
}

void BLController::endSelectionWithEventForByteIndex(const void *event, std::uint64_t index)
{
    BL_ASSERT(m_selectionInProgress);
    if (m_commandExtendSelection) {
        const std::uint64_t anchor = m_selectionAnchor;
        BL_ASSERT(anchor != BLNotFound);
        m_selectionAnchorRange = BLRange{std::min(anchor, index), absDiff(anchor, index)};
        // The toggled result is stored while the anchor and its range are still set. Once the
        // flags are cleared, selectedContentsRanges returns the stored list directly.
        m_selectedContentsRanges = _invertedSelectedContentsRanges();
    } else {
        // This has to run before the flags are cleared, because continuing asserts that a
        // selection is in progress and picks its mode from them.
        continueSelectionWithEventForByteIndex(event, index);
    }
    m_selectionInProgress = false;
    m_shiftExtendSelection = false;
    m_commandExtendSelection = false;
    m_selectionAnchor = BLNotFound;
    _ensureSelectionIsValid();
}

// A call during a running pulse moves the start time and keeps the existing timer, so the pulse
// begins again without a second timer.
void BLController::pulseSelection()
{
    m_pulseSelectionStartTime = m_clock ? m_clock() : steadyNow();
    if (!m_pulseSelectionTimer)
        m_pulseSelectionTimer =
            BLMainThreadDispatcher::shared()->startRepeatingTimer(1.0 / 30.0, [this] { firePulseTimer(); });
}

void BLController::firePulseTimer()
{
    BL_ASSERT(m_pulseSelectionStartTime != 0);
    const double now = m_clock ? m_clock() : steadyNow();
    m_pulseSelectionCurrentTime = now;
    // The bit is recorded on the last tick too, so views draw once more after the amount has
    // returned to 0.
    _addPropertyChangeBits(BLPropertySelectionPulse);
    if (now - m_pulseSelectionStartTime > 0.2)
        m_pulseSelectionTimer.reset();
}

// Rises from 0 to 1 and falls back within 0.2 seconds: at 0.05 seconds it is 1 - 0.1 / 0.2 = 0.5,
// at 0.1 it is 1. Outside that span it is 0. The time is that of the last tick, so views drawn in
// one pass agree.
double BLController::selectionPulseAmount() const
{
    const double d = m_pulseSelectionCurrentTime - m_pulseSelectionStartTime;
    if (m_pulseSelectionStartTime > 0 && d > 0 && d < 0.2)
        return 1.0 - std::fabs(2 * d - 0.2) / 0.2;
    return 0;
}

// Counts a partly filled last line as a whole one: 33 bytes at 16 per line round up to 48, which
// makes 3 lines. The bytes per line must not be 0.
std::uint64_t BLController::totalLineCount() const
{
    return BLRoundUpToNextMultiple(contentsLength(), m_bytesPerLine) / m_bytesPerLine;
}

BLRange BLController::_maximumDisplayedRangeSet() const
{
    return BLRange{0, BLRoundUpToNextMultiple(contentsLength(), m_bytesPerLine)};
}

BLLineRange BLController::displayedLineRange() const
{
    const double total = BLULToFP(totalLineCount());
    BL_ASSERT(m_displayedLineRange.location >= 0);
    BL_ASSERT(m_displayedLineRange.length >= 0);
    BL_ASSERT(m_displayedLineRange.location + m_displayedLineRange.length <= total);
    return m_displayedLineRange;
}

void BLController::setDisplayedLineRange(BLLineRange range)
{
    const double total = BLULToFP(totalLineCount());
    // The negated comparisons also reject NaN, for which each comparison is false. A range outside
    // the content is ignored, not clamped, so callers must clamp it first.
    if (!(range.location >= 0) || !(range.length >= 0) || !(range.location + range.length <= total))
        return;
    if (range == m_displayedLineRange)
        return;
    m_displayedLineRange = range;
    _addPropertyChangeBits(BLPropertyDisplayedLines);
}

// Refits the displayed bytes and lines after the content, the line width or a view's height may
// have changed. The representer that shows the fewest lines sets the limit, and the old position
// is kept as far as it still fits.
void BLController::_updateDisplayedRange()
{
    const BLRange maximum = _maximumDisplayedRangeSet();
    std::uint32_t maxBytes = 0xFFFFFFFF;
    double maxLines = DBL_MAX;
    // A shared_ptr of its own keeps the list alive through the loop even if a call replaces
    // m_representers.
    const std::shared_ptr<const RepresenterList> representers = m_representers;
    for (const auto &representer : *representers) {
        const float height = static_cast<float>(representer->view()->frame().height());
        const double lines = representer->maximumAvailableLinesForViewHeight(height);
        if (lines != DBL_MAX) {
            // A partly visible line still needs all its bytes, so the count is rounded up: 10.5
            // lines at 16 bytes give 11 lines and 176 bytes. The cap avoids converting a double
            // too large for 32 bits, which is undefined.
            const double up = std::ceil(lines);
            const std::uint32_t whole = up >= 4294967295.0 ? 0xFFFFFFFF : static_cast<std::uint32_t>(up);
            // Lines that hold more than 32 bits of bytes do not limit.
            const std::uint64_t bytes = std::uint64_t(whole) * m_bytesPerLine;
            if (bytes <= 0xFFFFFFFF)
                maxBytes = std::min(maxBytes, static_cast<std::uint32_t>(bytes));
        }
        maxLines = std::min(maxLines, lines);
    }
    BLRange byteRange{0, 0};
    BLLineRange lineRange{0, 0};
    // If no representer limits the lines, both ranges stay empty.
    if (maxLines != DBL_MAX) {
        const std::uint64_t end = BLMaxRange(maximum);
        const std::uint64_t shown = std::min<std::uint64_t>(maximum.length, maxBytes);
        // Pulls the location back when too little content follows it. With an end of 320, 176
        // bytes shown and an old location of 200, it becomes min(144, 200) = 144. Rounding down
        // then keeps it at the start of a line.
        std::uint64_t location = std::min(end - shown, m_displayedContentsRange.location);
        location -= location % m_bytesPerLine;
        byteRange = BLRange{location, std::min<std::uint64_t>(end - location, maxBytes)};
        if (maxBytes % m_bytesPerLine)
            qCWarning(lcController, "Bad max bytes: %u (%u)", maxBytes, m_bytesPerLine);
        if ((end - location) % m_bytesPerLine)
            qCWarning(lcController, "Bad max range minus: %llu (%u)",
                      static_cast<unsigned long long>(end - location), m_bytesPerLine);
        // The maximum range holds every line: its line count is totalLineCount().
        const double total = BLULToFP(maximum.length / m_bytesPerLine);
        lineRange.length = std::min(maxLines, total);
        // The length was limited to the total just above, so this difference cannot be negative.
        lineRange.location = std::min(m_displayedLineRange.location, total - lineRange.length);
    }
    BL_ASSERT(BLRangeIsSubrangeOfRange(byteRange, maximum));
    BL_ASSERT(byteRange.location % m_bytesPerLine == 0);
    if (byteRange == m_displayedContentsRange && lineRange == m_displayedLineRange)
        return;
    m_displayedContentsRange = byteRange;
    m_displayedLineRange = lineRange;
    _addPropertyChangeBits(BLPropertyDisplayedLines);
}

void BLController::scrollToLine(double line)
{
    const double total = BLULToFP(totalLineCount());
    BLLineRange range = m_displayedLineRange;
    BL_ASSERT(total >= range.length);
    // std::clamp needs its lower bound not to exceed the upper one, which the assertion above
    // ensures.
    range.location = std::clamp(line, 0.0, total - range.length);
    setDisplayedLineRange(range);
}

void BLController::scrollByLines(double lines)
{
    const double total = BLULToFP(totalLineCount());
    BLLineRange range = m_displayedLineRange;
    BL_ASSERT(total >= range.length);
    if (lines < 0)
        range.location -= std::min(range.location, -lines);
    else
        range.location = std::min(range.location + lines, total - range.length);
    setDisplayedLineRange(range);
}

void BLController::scrollWithScrollEvent(const void *event)
{
    BL_ASSERT(event != nullptr);
}

void BLController::_ensureVisibilityOfLocation(std::uint64_t location)
{
    BL_ASSERT(location <= contentsLength());
    const double line = BLULToFP(location / m_bytesPerLine);
    BL_ASSERT(line <= BLULToFP(totalLineCount()));
    BLLineRange range = m_displayedLineRange;
    if (range.length < 1) {
        // A display shorter than one line follows the location with its first line.
        range.location = std::min(line, BLULToFP(totalLineCount()) - range.length);
    } else if (line < range.location) {
        range.location = line;
    } else if (line >= range.location + range.length) {
        range.location = line - range.length + 1;
    }
    setDisplayedLineRange(range);
}

void BLController::maximizeVisibilityOfContentsRange(BLRange range)
{
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, contentsLength()}));
    const double start = BLULToFP(range.location / m_bytesPerLine);
    const double end = BLULToFP(BLRoundUpToNextMultiple(BLMaxRange(range), m_bytesPerLine) / m_bytesPerLine);
    BLLineRange lines = m_displayedLineRange;
    const double toShow = std::min(end - start, lines.length);
    const double down = end - (lines.location + lines.length);
    const double up = lines.location - start;
    if (down > 0)
        lines.location += down;
    else if (up > 0 && toShow >= 1)
        lines.location -= up;
    else
        return;
    setDisplayedLineRange(lines);
}

} // namespace byteloom
