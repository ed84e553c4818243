/*
 * Carries out changes to the byte array, with undo and redo. An entry method opens an undo group,
 * the old bytes are recorded while the array still holds them, and then the array changes;
 * selection, display and property bits follow inside a property-change transaction. Typing and
 * single-byte deletion share one growing record in m_undoCoalescer, so a run of keystrokes undoes
 * in one step. The _command methods drop that record and register an action that runs a command
 * with the old bytes. Undo actions register their own inverse, which gives redo its work.
 */
#include "BLController.h"

#include "BLAssert.h"
#include "BLControllerCoalescedUndo.h"
#include "BLFileReference.h"
#include "BLNotificationCenter.h"
#include "BLSharedMemoryByteSlice.h"
#include "BLUndoManager.h"

#include <algorithm>

namespace byteloom {

namespace {

// One undo step per public editing entry: every registration inside it joins one group.
class UndoGroup
{
public:
    // A null manager makes the guard do nothing, so callers need not check whether undo is in use.
    explicit UndoGroup(BLUndoManager *manager) : m_manager(manager)
    {
        if (m_manager)
            m_manager->beginUndoGrouping();
    }
    ~UndoGroup()
    {
        if (m_manager)
            m_manager->endUndoGrouping();
    }
    // A copy would end the same group a second time on destruction.
    UndoGroup(const UndoGroup &) = delete;
    UndoGroup &operator=(const UndoGroup &) = delete;

private:
    // Not owned, so the manager must outlive the guard.
    BLUndoManager *m_manager;
};

// Closes a property-change transaction on every way out.
class Transaction
{
public:
    // The token is kept so that the destructor ends the same transaction. Where an UndoGroup is
    // declared first, the transaction ends before the group, because locals are destroyed in
    // reverse order.
    explicit Transaction(BLController &controller)
        : m_controller(controller), m_token(controller.beginPropertyChangeTransaction())
    {}
    ~Transaction() { m_controller.endPropertyChangeTransaction(m_token); }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    BLController &m_controller;
    std::uint32_t m_token;
};

} // namespace

// Ranges must be sorted and must not overlap, though they may touch: {0,4} then {4,2} passes,
// {0,4} then {3,2} does not. Deleting back to front and re-inserting front to back both rest on
// this order.
void BLController::checkAscending(const std::vector<BLRange> &ranges)
{
    for (std::size_t i = 1; i < ranges.size(); ++i)
        BL_ASSERT(ranges[i].location >= BLMaxRange(ranges[i - 1]));
}

// Without an undo manager the action is dropped and the edit goes ahead unrecorded.
void BLController::registerUndo(std::function<void()> action)
{
    if (m_undoManager)
        m_undoManager->registerUndo(std::move(action));
}

// Lets one insertion path serve both a whole array and a single slice. Each constructor sets one
// pointer, and whether m_slice is null picks the branch. Neither pointer owns its target, so the
// array or slice reference passed in must outlive this object.
class BLController::InsertedBytes
{
public:
    explicit InsertedBytes(const BLByteArray &array) : m_array(&array) {}
    explicit InsertedBytes(const BLByteSliceRef &slice) : m_slice(&slice) {}
    std::uint64_t length() const { return m_slice ? (*m_slice)->length() : m_array->length(); }
    // Replaces the range of the target by these bytes.
    void replaceRangeIn(BLByteArray &target, BLRange range) const
    {
        if (m_slice)
            target.insertByteSliceInRange(*m_slice, range);
        else
            target.insertByteArrayInRange(*m_array, range);
    }

private:
    const BLByteArray *m_array = nullptr;
    const BLByteSliceRef *m_slice = nullptr;
};

// Wraps the bytes in a slice, takes the common insertion path and checks the new length against a
// prediction. Three bytes typed at a caret in 100 bytes with previousBytes 2 must give 101;
// overwriting must leave the length as it was.
bool BLController::insertDataReplacingPreviousBytesAllowUndoCoalescing(const std::vector<std::uint8_t> &data,
                                                                       std::uint64_t previousBytes,
                                                                       bool allowCoalescing)
{
    if (!editable())
        return false;
    // Computed before the edit, which changes both the length and the selection.
    std::uint64_t expected = contentsLength();
    if (!m_overwriteMode) {
        std::uint64_t selected = 0;
        for (const BLRange &r : m_selectedContentsRanges)
            selected += r.length;
        expected = expected + data.size() - previousBytes - selected;
    }
    const BLByteSliceRef slice = BLSharedMemoryByteSlice::createWithUnsharedData(data);
    BL_ASSERT(slice->length() == data.size());
    const bool result = _insertBytesReplacingPreviousBytesAllowUndoCoalescing(InsertedBytes(slice),
                                                                              previousBytes, allowCoalescing);
    BL_ASSERT(!result || contentsLength() == expected);
    return result;
}

bool BLController::insertByteArrayReplacingPreviousBytesAllowUndoCoalescing(const BLByteArrayRef &bytes,
                                                                            std::uint64_t previousBytes,
                                                                            bool allowCoalescing)
{
    REQUIRE_NOT_NULL(bytes);
    return _insertBytesReplacingPreviousBytesAllowUndoCoalescing(InsertedBytes(*bytes), previousBytes,
                                                                 allowCoalescing);
}

// Common path for both modes. previousBytes counts bytes just before the selection that are
// replaced too, which needs a single selected range with at least that many bytes in front of it.
// The core method for the mode records undo and changes the array; selection, scrolling and
// property bits follow here if it succeeds.
bool BLController::_insertBytesReplacingPreviousBytesAllowUndoCoalescing(const InsertedBytes &bytes,
                                                                         std::uint64_t previousBytes,
                                                                         bool allowCoalescing)
{
    if (previousBytes > 0) {
        BL_ASSERT(m_selectedContentsRanges.size() == 1);
        BL_ASSERT(m_selectedContentsRanges.front().location >= previousBytes);
    }
    if (!editable())
        return false;
    // No bytes at a caret, or no bytes to overwrite with: nothing to change or record.
    if (bytes.length() == 0 && previousBytes == 0 &&
        (m_overwriteMode || maximumSelectionLocation() == minimumSelectionLocation()))
        return false;
    UndoGroup group(m_undoManager.get());
    Transaction transaction(*this);
    const std::uint64_t oldLength = contentsLength();
    BLRange range;
    const bool ok = m_overwriteMode ? _overwriteModeCore(bytes, previousBytes, allowCoalescing, &range)
                                    : _insertionModeCore(bytes, previousBytes, allowCoalescing, &range);
    if (ok) {
        _addPropertyChangeBits(BLPropertyContentBytes);
        _updateDisplayedRange();
        // The written range leaves the selection, with its end as the caret if nothing else stays
        // selected: three bytes written at 8 give a caret at 11.
        if (m_overwriteMode) {
            _removeRangeFromSelectionWithCursorLocationIfAllSelectionRemoved(range, BLMaxRange(range));
            _addPropertyChangeBits(BLPropertySelectedRanges);
            maximizeVisibilityOfContentsRange(m_selectedContentsRanges.front());
        } else {
            _setSingleSelectedContentsRange(range);
            maximizeVisibilityOfContentsRange(range);
        }
        // Replacing bytes by the same number of new ones keeps the length, so the bit depends on a
        // comparison.
        if (contentsLength() != oldLength)
            _addPropertyChangeBits(BLPropertyContentLength);
    }
    return ok;
}

// The first selected range receives the new bytes and the others are deleted. With a caret at 10,
// previousBytes 2 and three new bytes, the removal of {8,2} and an append of 3 at 8 are recorded,
// then {8,2} is replaced in one array operation and the caret ends at 11.
bool BLController::_insertionModeCore(const InsertedBytes &bytes, std::uint64_t previousBytes,
                                      bool allowCoalescing, BLRange *outNewSingleSelectedRange)
{
    BL_ASSERT(!m_overwriteMode);
    const std::uint64_t n = bytes.length();
    BL_ASSERT(!m_selectedContentsRanges.empty());
    // One range (a caret, typically) is organized already.
    if (m_selectedContentsRanges.size() > 1)
        m_selectedContentsRanges = BLOrganizeAndMergeRanges(std::move(m_selectedContentsRanges));
    // The lowest range comes first, so deleting the later ones cannot move it.
    BLRange r = m_selectedContentsRanges.front();
    BL_ASSERT(r.location == minimumSelectionLocation());
    std::vector<BLRange> others;
    for (std::size_t i = 1; i < m_selectedContentsRanges.size(); ++i)
        if (m_selectedContentsRanges[i].length)
            others.push_back(m_selectedContentsRanges[i]);
    if (!others.empty()) {
        // Has to precede the deletion, since it reads the condemned bytes from the array.
        _registerCondemnedRangesForUndoSelectingRangesAfterUndo(others, true);
        // Last to first, so that a deletion does not shift the ranges still waiting: with {10,2}
        // and {20,3}, the bytes at 20 go first and 10 stays valid.
        for (auto it = others.rbegin(); it != others.rend(); ++it)
            m_byteArray->deleteBytesInRange(*it);
    }
    if (previousBytes > 0) {
        BL_ASSERT(r.length == 0 && r.location >= previousBytes);
        _activateTypingUndoCoalescingForReplacingRangeWithDataOfLength(
            BLRange{r.location - previousBytes, previousBytes}, 0);
        r.location -= previousBytes;
    }
    // Dropping the record here keeps the coming registration out of an earlier run; dropping it
    // again afterwards keeps later typing out of this one.
    if (!allowCoalescing)
        _endTypingUndoCoalescingIfActive();
    // Skipped if previousBytes alone were removed: that is recorded already, and the method
    // asserts that something is added or removed.
    if (n > 0 || r.length > 0)
        _activateTypingUndoCoalescingForReplacingRangeWithDataOfLength(r, n);
    if (!allowCoalescing)
        _endTypingUndoCoalescingIfActive();
    // Widened after recording, because previousBytes had a registration of their own but the array
    // replaces everything at once. At most one of the two lengths is non-zero, by the assertion
    // above.
    r.length += previousBytes;
    const std::uint64_t before = contentsLength();
    bytes.replaceRangeIn(*m_byteArray, r);
    BL_ASSERT(contentsLength() == before - r.length + n);
    *outNewSingleSelectedRange = BLRange{r.location + n, 0};
    return true;
}

// Keeps the length unchanged, so the whole target must lie inside the contents. In 100 bytes,
// three bytes at 98 would end at 101 and are refused before the undo record or the array is
// touched. The overflow test comes before the end is computed, as a wrapped end could look small
// enough.
bool BLController::_overwriteModeCore(const InsertedBytes &bytes, std::uint64_t previousBytes,
                                      bool allowCoalescing, BLRange *outRangeToRemoveFromSelection)
{
    const std::uint64_t location = m_selectedContentsRanges.front().location;
    BL_ASSERT(location >= previousBytes);
    // previousBytes moves the start back without adding length: at location 10 with previousBytes
    // 2, three bytes cover 8 to 10.
    const BLRange range{location - previousBytes, bytes.length()};
    if (range.length == 0 || !BLSumDoesNotOverflow(range.location, range.length) ||
        BLMaxRange(range) > contentsLength())
        return false;
    if (!allowCoalescing)
        _endTypingUndoCoalescingIfActive();
    _activateTypingUndoCoalescingForOverwritingRange(range);
    if (!allowCoalescing)
        _endTypingUndoCoalescingIfActive();
    bytes.replaceRangeIn(*m_byteArray, range);
    *outRangeToRemoveFromSelection = range;
    return true;
}

// Must run before the array changes, because removed bytes are read from it. A pure insertion or a
// pure deletion may extend the current record; a call that does both, or one that the record
// refuses, starts a new record.
void BLController::_activateTypingUndoCoalescingForReplacingRangeWithDataOfLength(BLRange range,
                                                                                  std::uint64_t length)
{
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, contentsLength()}));
    BL_ASSERT(length > 0 || range.length > 0);
    bool canAppend = false;
    bool canDelete = false;
    if ((range.length == 0 || length == 0) && m_undoCoalescer) {
        canAppend = length > 0 && m_undoCoalescer->canCoalesceAppendInRange(BLRange{range.location, length});
        canDelete = range.length > 0 && m_undoCoalescer->canCoalesceDeleteInRange(range);
        // Holds because one of the two lengths is zero in this branch, and each test needs its own
        // length to be non-zero.
        BL_ASSERT(!(canAppend && canDelete));
    }
    if (!canAppend && !canDelete) {
        m_undoCoalescer.reset();
        BLByteArrayRef replaced = range.length ? m_byteArray->subarrayWithRange(range) : nullptr;
        auto record = BLControllerCoalescedUndo::initWithReplacedDataAtAnchorLocation(std::move(replaced),
                                                                                      range.location);
        if (length > 0)
            record->appendDataOfLength(length);
        // The controller and the registered action share this record. Later keystrokes grow it in
        // place without registering again, so one undo takes back the whole run.
        m_undoCoalescer = record;
        registerUndo([this, record] { _performTypingUndo(record); });
    } else if (canAppend) {
        m_undoCoalescer->appendDataOfLength(length);
    } else {
        m_undoCoalescer->deleteDataOfLengthWithByteArray(range.length, m_byteArray.get());
    }
}

// Like the replacing variant, this needs the array as it is before the write, since the
// overwritten bytes are saved from it. An overwrite that continues the run extends the record;
// otherwise a new one is registered.
void BLController::_activateTypingUndoCoalescingForOverwritingRange(BLRange range)
{
    BL_ASSERT(BLRangeIsSubrangeOfRange(range, BLRange{0, contentsLength()}));
    BL_ASSERT(range.length > 0);
    if (m_undoCoalescer && m_undoCoalescer->canCoalesceOverwriteAtLocation(range.location)) {
        m_undoCoalescer->overwriteDataInRangeWithByteArray(range, *m_byteArray);
        return;
    }
    m_undoCoalescer.reset();
    auto record = BLControllerCoalescedUndo::initWithOverwrittenDataAtAnchorLocation(
        m_byteArray->subarrayWithRange(range), range.location);
    m_undoCoalescer = record;
    registerUndo([this, record] { _performTypingUndo(record); });
}

// Releases the controller's hold on the record. The registered action has its own reference, so
// the run can still be undone but no longer grows.
void BLController::_endTypingUndoCoalescingIfActive()
{
    m_undoCoalescer.reset();
}

// Swaps the recorded stretch for the saved bytes and registers the inverse, so one method serves
// both undo and redo. Undo selects the restored bytes, while redo leaves the caret after them:
// four bytes put back at 8 give {8,4} or a caret at 12.
void BLController::_performTypingUndo(const std::shared_ptr<BLControllerCoalescedUndo> &undoer)
{
    REQUIRE_NOT_NULL(undoer);
    Transaction transaction(*this);
    // Made first, because it needs the bytes that the next steps remove.
    auto inverse = undoer->invertWithByteArray(*m_byteArray);
    const BLRange range = undoer->rangeToReplace();
    const BLByteArrayRef &deleted = undoer->deletedData();
    BLRange selection{range.location, 0};
    // With no saved bytes the run had only added data, so its stretch is cut out.
    if (!deleted) {
        m_byteArray->deleteBytesInRange(range);
    } else {
        m_byteArray->insertByteArrayInRange(*deleted, range);
        selection.length = deleted->length();
        if (m_undoManager && m_undoManager->isRedoing())
            selection = BLRange{BLMaxRange(selection), 0};
    }
    _setSingleSelectedContentsRange(selection);
    _updateDisplayedRange();
    maximizeVisibilityOfContentsRange(selection);
    _addPropertyChangeBits(BLPropertyContentBytes | BLPropertyContentLength);
    registerUndo([this, inverse] { _performTypingUndo(inverse); });
}

bool BLController::undo()
{
    if (!editable() || !m_undoManager || !m_undoManager->canUndo())
        return false;
    m_undoManager->undo();
    return true;
}

bool BLController::redo()
{
    if (!editable() || !m_undoManager || !m_undoManager->canRedo())
        return false;
    m_undoManager->redo();
    return true;
}

// Refused in overwrite mode, because deleting shortens the contents. The merged copy has the order
// that the command asserts and is separate from the live selection, which the command replaces.
bool BLController::deleteSelection()
{
    if (m_overwriteMode || !editable())
        return false;
    UndoGroup group(m_undoManager.get());
    return _commandDeleteRanges(BLOrganizeAndMergeRanges(m_selectedContentsRanges));
}

// Removes the selection if there is one, otherwise one byte beside the caret. At caret 5, left
// removes byte 4 and moves the caret to 4, while right removes byte 5 and leaves it in place. With
// no byte on that side the result is false. The single byte goes through the typing record, so
// repeated deletions can undo together.
bool BLController::deleteDirection(unsigned direction)
{
    BL_ASSERT(direction == BLControllerDirectionLeft || direction == BLControllerDirectionRight);
    if (m_overwriteMode || !editable())
        return false;
    if (minimumSelectionLocation() != maximumSelectionLocation())
        return deleteSelection();
    const std::uint64_t caret = minimumSelectionLocation();
    BLRange range;
    if (direction == BLControllerDirectionLeft && caret > 0)
        range = BLRange{caret - 1, 1};
    else if (direction == BLControllerDirectionRight && caret < contentsLength())
        range = BLRange{caret, 1};
    else
        return false;
    UndoGroup group(m_undoManager.get());
    Transaction transaction(*this);
    _activateTypingUndoCoalescingForReplacingRangeWithDataOfLength(range, 0);
    m_byteArray->deleteBytesInRange(range);
    _setSingleSelectedContentsRange(BLRange{range.location, 0});
    _updateDisplayedRange();
    _addPropertyChangeBits(BLPropertyContentBytes | BLPropertyContentLength | BLPropertySelectedRanges);
    return true;
}

// Treats the whole contents as one range to replace. Overwrite mode accepts an array of equal
// length and refuses others.
bool BLController::replaceByteArray(const BLByteArrayRef &array)
{
    REQUIRE_NOT_NULL(array);
    if (!editable())
        return false;
    if (m_overwriteMode && array->length() != contentsLength())
        return false;
    UndoGroup group(m_undoManager.get());
    return _commandInsertByteArraysInRangesWithSelectionAction({array}, {BLRange{0, contentsLength()}},
                                                               BLSelectionActionKeepSelection);
}

// The insertion points are the original locations, which fit because undo re-inserts first to
// last: for {10,2} and {20,3}, once two bytes are back at 10 the second point is 20 again. Empty
// ranges are skipped, and false means that nothing was registered.
bool BLController::_registerCondemnedRangesForUndoSelectingRangesAfterUndo(const std::vector<BLRange> &ranges,
                                                                           bool selectAfterUndo)
{
    BL_ASSERT(&ranges != &m_selectedContentsRanges);
    if (!m_undoManager || ranges.empty())
        return false;
    checkAscending(ranges);
    std::vector<BLByteArrayRef> arrays;
    std::vector<BLRange> points;
    for (const BLRange &r : ranges) {
        if (!r.length)
            continue;
        points.push_back(BLRange{r.location, 0});
        arrays.push_back(m_byteArray->subarrayWithRange(r));
    }
    if (points.empty())
        return false;
    const unsigned action =
        selectAfterUndo ? BLSelectionActionSelectInserted : BLSelectionActionCaretAfterInserted;
    _endTypingUndoCoalescingIfActive();
    registerUndo([this, arrays, points, action] {
        _commandInsertByteArraysInRangesWithSelectionAction(arrays, points, action);
    });
    return true;
}

// Deletes back to front, then puts the caret at the lowest location. Empty ranges count towards
// that location but delete nothing; if all are empty, the result is false and the selection stays.
bool BLController::_commandDeleteRanges(const std::vector<BLRange> &ranges)
{
    BL_ASSERT(&ranges != &m_selectedContentsRanges);
    checkAscending(ranges);
    _endTypingUndoCoalescingIfActive();
    _registerCondemnedRangesForUndoSelectingRangesAfterUndo(ranges, true);
    BL_ASSERT(!ranges.empty());
    std::uint64_t smallest = BLNotFound;
    bool deleted = false;
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        smallest = std::min(smallest, it->location);
        if (it->length) {
            m_byteArray->deleteBytesInRange(*it);
            deleted = true;
        }
    }
    if (!deleted)
        return false;
    Transaction transaction(*this);
    _addPropertyChangeBits(BLPropertyContentBytes | BLPropertyContentLength);
    _setSingleSelectedContentsRange(BLRange{smallest, 0});
    _updateDisplayedRange();
    return true;
}

// Applies the entries in order and registers an inverse of the same form. Suppose {2,1} is
// replaced by three bytes and then {6,2} by one. The second location already counts the two extra
// bytes, and the inverse ranges become {2,3} and {4,1}, since 6 + 1 - 3 is 4.
bool BLController::_commandInsertByteArraysInRangesWithSelectionAction(
    const std::vector<BLByteArrayRef> &arrays, const std::vector<BLRange> &ranges, unsigned action)
{
    BL_ASSERT(action < NUM_SELECTION_ACTIONS);
    BL_ASSERT(arrays.size() == ranges.size());
    // Each range is where it lies once the earlier entries have been applied.
    for (std::size_t i = 1; i < ranges.size(); ++i)
        BL_ASSERT(ranges[i].location >= BLSum(ranges[i - 1].location, arrays[i - 1]->length()));
    _endTypingUndoCoalescingIfActive();
    std::vector<BLByteArrayRef> oldBytes;
    std::vector<BLRange> inserted;
    Transaction transaction(*this);
    std::vector<BLRange> selection;
    std::uint64_t lastEnd = 0;
    // The inverse runs first to last as well: its range i lies where the new bytes of entry
    // i are once the inverse has put the old bytes of the earlier entries back.
    std::uint64_t oldBefore = 0;
    std::uint64_t newBefore = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        oldBytes.push_back(m_byteArray->subarrayWithRange(ranges[i]));
        EXPECT_CLASS(arrays[i].get(), BLByteArray);
        m_byteArray->insertByteArrayInRange(*arrays[i], ranges[i]);
        const BLRange range{ranges[i].location, arrays[i]->length()};
        // The asserted order keeps the location at least as large as newBefore, so the subtraction
        // cannot wrap.
        inserted.push_back(BLRange{ranges[i].location + oldBefore - newBefore, range.length});
        oldBefore += ranges[i].length;
        newBefore += range.length;
        // Later entries lie beyond this one, so its range still holds in the final contents.
        if (action == BLSelectionActionSelectInserted)
            selection.push_back(range);
        else
            lastEnd = BLMaxRange(range);
    }
    if (action == BLSelectionActionCaretAfterInserted) {
        BL_ASSERT(!ranges.empty());
        selection.assign(1, BLRange{lastEnd, 0});
    }
    // A kept selection could reach past the end of a shorter array.
    if (action == BLSelectionActionKeepSelection) {
        _clipSelectedContentsRangesToLength(contentsLength());
    } else {
        selection = BLOrganizeAndMergeRanges(selection);
        // Empty ranges are dropped beside non-empty ones; if all inserted ranges are empty, the
        // first stays as a caret.
        std::vector<BLRange> nonEmpty;
        for (const BLRange &r : selection)
            if (r.length)
                nonEmpty.push_back(r);
        if (nonEmpty.empty())
            nonEmpty.push_back(selection.empty() ? BLRange{ranges.front().location, 0} : selection.front());
        m_selectedContentsRanges = nonEmpty;
    }
    _ensureSelectionIsValid();
    BL_ASSERT(oldBytes.size() == inserted.size());
    const unsigned inverseAction = action == BLSelectionActionKeepSelection
                                       ? BLSelectionActionKeepSelection
                                       : BLSelectionActionCaretAfterInserted;
    registerUndo([this, oldBytes, inserted, inverseAction] {
        _commandInsertByteArraysInRangesWithSelectionAction(oldBytes, inserted, inverseAction);
    });
    _updateDisplayedRange();
    maximizeVisibilityOfContentsRange(m_selectedContentsRanges.front());
    _addPropertyChangeBits(BLPropertyContentBytes | BLPropertyContentLength | BLPropertySelectedRanges);
    return true;
}

// left and right count the bytes to keep at each end: in 100 bytes, left 10 and right 20 replace
// {10,70}. Both are checked against the length before the subtraction, which could otherwise wrap.
bool BLController::_commandReplaceBytesAfterBytesFromBeginningUpToBytesFromEndWithByteArray(
    std::uint64_t left, std::uint64_t right, const BLByteArrayRef &array)
{
    BL_ASSERT(array != nullptr);
    if (!editable())
        return false;
    UndoGroup group(m_undoManager.get());
    _endTypingUndoCoalescingIfActive();
    Transaction transaction(*this);
    const std::uint64_t length = contentsLength();
    BL_ASSERT(left <= length && right <= length && length - right >= left);
    const BLRange range{left, length - right - left};
    // The inverse puts the old bytes back in place of the new ones (re-inserting them at the
    // start alone would leave the new bytes in the document).
    if (m_undoManager) {
        std::vector<BLByteArrayRef> oldBytes{m_byteArray->subarrayWithRange(range)};
        // The first left bytes do not move, so the new bytes start at left when the inverse runs.
        std::vector<BLRange> newRange{BLRange{left, array->length()}};
        registerUndo([this, oldBytes, newRange] {
            _commandInsertByteArraysInRangesWithSelectionAction(oldBytes, newRange,
                                                                BLSelectionActionCaretAfterInserted);
        });
    }
    m_byteArray->insertByteArrayInRange(*array, range);
    _updateDisplayedRange();
    _setSingleSelectedContentsRange(BLRange{left, array->length()});
    _addPropertyChangeBits(BLPropertyContentBytes | BLPropertyContentLength | BLPropertySelectedRanges);
    return true;
}

bool BLController::_commandValueObjectsReplaceBytesAfterBytesFromBeginningUpToBytesFromEndWithByteArray(
    const std::uint64_t *left, const std::uint64_t *right, const BLByteArrayRef &array)
{
    BL_ASSERT(left != nullptr);
    BL_ASSERT(right != nullptr);
    return _commandReplaceBytesAfterBytesFromBeginningUpToBytesFromEndWithByteArray(*left, *right, array);
}

// Joins the pieces in selection order: {2,3} and {10,4} give seven bytes, the second piece at
// offset 3. The result grows while it is built, so it must be separate from m_byteArray.
BLByteArrayRef BLController::byteArrayForSelectedContentsRanges() const
{
    _ensureSelectionIsValid();
    BLByteArrayRef result = m_byteArray->subarrayWithRange(m_selectedContentsRanges.front());
    for (std::size_t i = 1; i < m_selectedContentsRanges.size(); ++i) {
        const BLByteArrayRef part = m_byteArray->subarrayWithRange(m_selectedContentsRanges[i]);
        result->insertByteArrayInRange(*part, BLRange{result->length(), 0});
    }
    return result;
}

// Returns true when writing may go on. Observers are asked only if the path yields a file
// reference and saving would modify ranges of that file.
bool BLController::prepareForChangeInFileFromWritingByteArray(const std::string &path,
                                                              const BLByteArrayRef &array)
{
    REQUIRE_NOT_NULL(array);
    const BLRef<BLFileReference> file = BLFileReference::createWithPath(path);
    if (!file)
        return true;
    bool shouldCancel = false;
    const std::vector<BLRange> ranges = array->rangesOfFileModifiedIfSavedToFile(*file);
    if (!ranges.empty()) {
        BLNotification notification;
        notification.name = BLPrepareForChangeInFileNotification;
        notification.object = file.get();
        notification.userInfo[BLChangeInFileByteArrayKey] = static_cast<const BLByteArray *>(array.get());
        notification.userInfo[BLChangeInFileModifiedRangesKey] = ranges;
        // Both keys lead to the same local flag, one for reading and one for writing. The pointers
        // die with this call, so an observer has to set the flag before the post returns.
        notification.userInfo[BLChangeInFileShouldCancelKey] = static_cast<const bool *>(&shouldCancel);
        notification.userInfo[BLChangeInFileShouldCancelWritableKey] = &shouldCancel;
        BLNotificationCenter::defaultCenter().post(notification);
    }
    return !shouldCancel;
}

} // namespace byteloom
