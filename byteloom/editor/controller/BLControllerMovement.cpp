/*
 * Moves, extends or shifts the selection by a byte count or to a line boundary, clamped to the
 * contents. A granularity is first turned into a number of bytes, and the transformation then
 * picks one of three private methods. Extending depends on m_selectionAnchor, the location that
 * stays fixed across repeated moves; collapsing to a caret forgets it.
 */
#include "BLController.h"

#include "BLAssert.h"
#include "BLException.h"

#include <algorithm>
#include <cmath>

namespace byteloom {

void BLController::moveInDirectionWithGranularityAndModifySelection(unsigned direction, unsigned granularity,
                                                                    bool modify)
{
    BL_ASSERT(granularity <= BLControllerMovementDocument);
    BL_ASSERT(direction == BLControllerDirectionLeft || direction == BLControllerDirectionRight);
    std::uint64_t count = 0;
    switch (granularity) {
    case BLControllerMovementByte:
        count = 1;
        break;
    case BLControllerMovementLine:
        count = m_bytesPerLine;
        break;
    case BLControllerMovementPage:
        count =
            BLProductULL(m_bytesPerLine, BLFPToUL(std::max(1.0, std::floor(m_displayedLineRange.length))));
        break;
    default:
        count = contentsLength();
        break;
    }
    moveInDirectionByByteCountWithSelectionTransformationUsingAnchor(
        direction, count, modify ? BLMoveExtendsSelection : BLMoveCollapsesSelection, true);
}

// With useAnchor false the anchor is cleared before the move, so that an extension picks a new
// one, and again after it, so that the next move does not reuse it.
void BLController::moveInDirectionByByteCountWithSelectionTransformationUsingAnchor(unsigned direction,
                                                                                    std::uint64_t count,
                                                                                    long transformation,
                                                                                    bool useAnchor)
{
    if (transformation < BLMoveCollapsesSelection || transformation > BLMoveExtendsSelection)
        throw BLException(BLException::Kind::InvalidArgument,
                          BLFormat("Invalid transformation %ld", transformation));
    if (!useAnchor)
        m_selectionAnchor = BLNotFound;
    if (transformation == BLMoveCollapsesSelection)
        _moveDirectionDiscardingSelectionByAmount(direction, count);
    else if (transformation == BLMoveShiftsSelection)
        _shiftSelectionInDirectionByAmount(direction, count);
    else
        _extendSelectionInDirectionByAmount(direction, count);
    if (!useAnchor)
        m_selectionAnchor = BLNotFound;
}

BLRange BLController::_telescopeSelectionRangeInDirection(unsigned direction)
{
    BL_ASSERT(direction == BLControllerDirectionLeft || direction == BLControllerDirectionRight);
    const BLRange caret{
        direction == BLControllerDirectionLeft ? minimumSelectionLocation() : maximumSelectionLocation(), 0};
    _setSingleSelectedContentsRange(caret);
    return caret;
}

// A selection moved by one byte just collapses to its edge, while larger counts go on from there:
// {10,5} moved right by 1 gives 15, by 16 gives 31. A caret at 10 moves by 1 to 11.
void BLController::_moveDirectionDiscardingSelectionByAmount(unsigned direction, std::uint64_t count)
{
    const std::uint32_t token = beginPropertyChangeTransaction();
    // Read before the collapse below, which turns the selection into a caret.
    const bool wasCaret =
        m_selectedContentsRanges.size() == 1 && m_selectedContentsRanges.front().length == 0;
    BLRange caret = _telescopeSelectionRangeInDirection(direction);
    const std::uint64_t length = contentsLength();
    BL_ASSERT(caret.location <= length);
    if (wasCaret || count > 1) {
        if (direction == BLControllerDirectionRight)
            caret.location += std::min(count, length - caret.location);
        else
            caret.location -= std::min(count, caret.location);
    }
    m_selectionAnchor = BLNotFound;
    _setSingleSelectedContentsRange(caret);
    _ensureVisibilityOfLocation(caret.location);
    endPropertyChangeTransaction(token);
}

// A first extension anchors the end opposite to the direction. Moving towards the anchor removes
// selected bytes, moving away adds them. With anchor 10 and {10,5}, left by 3 leaves {10,2}, and
// left by 8 removes all five bytes and adds {7,3}.
void BLController::_extendSelectionInDirectionByAmount(unsigned direction, std::uint64_t count)
{
    const std::uint64_t min = minimumSelectionLocation();
    const std::uint64_t max = maximumSelectionLocation();
    const std::uint64_t length = contentsLength();
    if (m_selectionAnchor == BLNotFound)
        m_selectionAnchor = direction == BLControllerDirectionRight ? min : max;
    const std::uint64_t anchor = m_selectionAnchor;
    bool changed = false;
    std::uint64_t show = BLNotFound;
    if (direction == BLControllerDirectionLeft) {
        // The selection lies at or after the anchor, so its right edge moves back. A caret fails
        // the second test and grows to the left instead.
        if (min >= anchor && max > min) {
            const std::uint64_t remove = std::min(max - anchor, count);
            // Past the anchor the selection grows on its other side, up to the start.
            const std::uint64_t add = std::min(count - remove, anchor);
            if (remove > 0)
                _removeRangeFromSelectionWithCursorLocationIfAllSelectionRemoved(
                    BLRange{max - remove, remove}, min);
            if (add > 0)
                _addRangeToSelection(BLRange{anchor - add, add});
            show = add > 0 ? anchor - add : max - remove;
            changed = true;
        } else if (min > 0) {
            const std::uint64_t add = std::min(min, count);
            _addRangeToSelection(BLRange{min - add, add});
            show = min - add;
            changed = true;
        }
    } else {
        // A caret, or a selection reaching beyond the anchor, grows on the right. Otherwise the
        // left edge moves: with anchor 10 and {7,3}, right by 5 removes three bytes and adds
        // {10,2}.
        if (anchor < max || max == min) {
            if (max < length) {
                const std::uint64_t add = std::min(length - max, count);
                _addRangeToSelection(BLRange{max, add});
                show = max + add;
                changed = true;
            }
        } else {
            BL_ASSERT(max <= length);
            const std::uint64_t remove = std::min(max - min, count);
            // Past the anchor the selection grows on its other side, up to the end.
            const std::uint64_t add = std::min(count - remove, length - max);
            if (remove > 0)
                _removeRangeFromSelectionWithCursorLocationIfAllSelectionRemoved(BLRange{min, remove}, max);
            if (add > 0)
                _addRangeToSelection(BLRange{max, add});
            show = add > 0 ? std::min(length, max + add) : std::min(length, min + remove);
            changed = true;
        }
    }
    if (!changed)
        return;
    const std::uint32_t token = beginPropertyChangeTransaction();
    _addPropertyChangeBits(BLPropertySelectedRanges);
    if (show != BLNotFound)
        _ensureVisibilityOfLocation(show);
    endPropertyChangeTransaction(token);
}

// Moves each range and cuts off what is pushed past an end. Left by 4 turns {2,5} into {0,3}; in
// 100 bytes, right by 8 turns {90,5} into {98,2}. No anchor may be set, as it would stay behind
// while the ranges move.
void BLController::_shiftSelectionInDirectionByAmount(unsigned direction, std::uint64_t count)
{
    BL_ASSERT(m_selectionAnchor == BLNotFound);
    const std::uint64_t length = contentsLength();
    std::vector<BLRange> moved;
    moved.reserve(m_selectedContentsRanges.size());
    for (const BLRange &r : m_selectedContentsRanges) {
        BL_ASSERT(BLRangeIsSubrangeOfRange(r, BLRange{0, length}));
        std::uint64_t location;
        std::uint64_t kept;
        if (direction == BLControllerDirectionRight) {
            const std::uint64_t offset = std::min(length - r.location, count);
            const std::uint64_t shrink = std::min(r.length, count - offset);
            location = r.location + offset;
            kept = r.length - shrink;
        } else {
            const std::uint64_t offset = std::min(count, r.location);
            const std::uint64_t shrink = std::min(r.length, count - offset);
            location = r.location - offset;
            kept = r.length - shrink;
        }
        // A range pressed against the end keeps only what still fits before it.
        moved.push_back(BLRange{location, std::min(kept, length - location)});
    }
    // Ranges pushed against the same end can overlap, so they are merged. If none has bytes left,
    // the first remains as a caret, which keeps the selection from being empty.
    moved = BLOrganizeAndMergeRanges(moved);
    std::vector<BLRange> result;
    for (const BLRange &r : moved)
        if (r.length)
            result.push_back(r);
    if (result.empty())
        result.push_back(moved.front());
    m_selectedContentsRanges = result;
    _ensureSelectionIsValid();
    _addPropertyChangeBits(BLPropertySelectedRanges);
}

// Boundaries are multiples of m_bytesPerLine, which must not be zero. With 16 bytes per line, 20
// moves left to 16 and right to 32, or to the end of the contents if that is nearer. Extending
// adds the stretch up to the boundary without consulting the anchor.
void BLController::moveToLineBoundaryInDirectionAndModifySelection(unsigned direction, bool modify)
{
    const std::uint32_t token = beginPropertyChangeTransaction();
    const std::uint64_t length = contentsLength();
    std::uint64_t target;
    BLRange extra;
    if (direction == BLControllerDirectionRight) {
        const std::uint64_t max = maximumSelectionLocation();
        target = std::min(BLRoundUpToNextMultiple(max, m_bytesPerLine), length);
        extra = BLRange{max, target - max};
    } else {
        const std::uint64_t min = minimumSelectionLocation();
        target = min - min % m_bytesPerLine;
        extra = BLRange{target, min - target};
    }
    if (!modify) {
        m_selectionAnchor = BLNotFound;
        _setSingleSelectedContentsRange(BLRange{target, 0});
    } else if (extra.length) {
        _addRangeToSelection(extra);
        _addPropertyChangeBits(BLPropertySelectedRanges);
    }
    _ensureVisibilityOfLocation(target);
    endPropertyChangeTransaction(token);
}

} // namespace byteloom
