/*
 * Records a run of typing as one undo step: the range from m_anchorPoint up to m_actionPoint that
 * undo takes out, and in m_deletedData the older bytes that go back there. An edit can join the
 * run if the matching canCoalesce test accepts its place; the update methods then move the points.
 * Overwrites and deletions read the older bytes from the array they are given, so they must be
 * recorded before that array is changed. invertWithByteArray makes the opposite step from the
 * document as it stands before the undo.
 */
#include "BLControllerCoalescedUndo.h"

#include "BLAssert.h"

namespace byteloom {

std::shared_ptr<BLControllerCoalescedUndo>
BLControllerCoalescedUndo::initWithReplacedDataAtAnchorLocation(BLByteArrayRef replaced,
                                                                std::uint64_t location)
{
    // A null array means a plain insertion. The run starts empty, and the inserted length is added
    // through appendDataOfLength.
    std::shared_ptr<BLControllerCoalescedUndo> undo(new BLControllerCoalescedUndo);
    undo->m_deletedData = std::move(replaced);
    undo->m_anchorPoint = location;
    undo->m_actionPoint = location;
    return undo;
}

std::shared_ptr<BLControllerCoalescedUndo>
BLControllerCoalescedUndo::initWithOverwrittenDataAtAnchorLocation(BLByteArrayRef overwritten,
                                                                   std::uint64_t location)
{
    REQUIRE_NOT_NULL(overwritten);
    BL_ASSERT(overwritten->length() > 0);
    std::shared_ptr<BLControllerCoalescedUndo> undo(new BLControllerCoalescedUndo);
    undo->m_anchorPoint = location;
    undo->m_actionPoint = BLSum(location, overwritten->length());
    undo->m_deletedData = std::move(overwritten);
    return undo;
}

bool BLControllerCoalescedUndo::canCoalesceAppendInRange(BLRange range) const
{
    return range.location == m_actionPoint;
}

bool BLControllerCoalescedUndo::canCoalesceDeleteInRange(BLRange range) const
{
    return BLMaxRange(range) == m_actionPoint;
}

bool BLControllerCoalescedUndo::canCoalesceOverwriteAtLocation(std::uint64_t location) const
{
    // The last byte of the run may be overwritten again: with the action point at 8, both 8 and 7
    // are accepted.
    return location == m_actionPoint || (location != BLNotFound && location + 1 == m_actionPoint);
}

void BLControllerCoalescedUndo::_copyByteArray()
{
    BL_ASSERT(m_deletedData != nullptr);
    BL_ASSERT(!m_byteArrayWasCopied);
    // The array came from outside and may be shared, so it is copied once before it is first
    // changed.
    m_deletedData = m_deletedData->mutableCopy();
    m_byteArrayWasCopied = true;
}

void BLControllerCoalescedUndo::overwriteDataInRangeWithByteArray(BLRange range, const BLByteArray &array)
{
    BL_ASSERT(m_anchorPoint <= m_actionPoint);
    BL_ASSERT((m_deletedData == nullptr && m_anchorPoint == m_actionPoint) ||
              (m_deletedData != nullptr && m_deletedData->length() == m_actionPoint - m_anchorPoint));
    BL_ASSERT(range.location == m_actionPoint || range.location + 1 == m_actionPoint);
    const std::uint64_t end = BLMaxRange(range);
    BL_ASSERT(end <= array.length());
    // Only bytes beyond the run are saved. With the action point at 8, range {7, 3} saves bytes 8
    // and 9; the original of byte 7 is already held.
    if (end > m_actionPoint) {
        BLByteArrayRef fresh = array.subarrayWithRange(BLRange{m_actionPoint, end - m_actionPoint});
        if (!m_deletedData) {
            m_deletedData = std::move(fresh);
            m_byteArrayWasCopied = true;
        } else {
            if (!m_byteArrayWasCopied)
                _copyByteArray();
            m_deletedData->insertByteArrayInRange(*fresh, BLRange{m_deletedData->length(), 0});
        }
    }
    m_actionPoint = end;
}

void BLControllerCoalescedUndo::appendDataOfLength(std::uint64_t length)
{
    m_actionPoint = BLSum(m_actionPoint, length);
}

void BLControllerCoalescedUndo::deleteDataOfLengthWithByteArray(std::uint64_t length,
                                                                const BLByteArray *array)
{
    REQUIRE_NOT_NULL(array);
    if (length == 0)
        return;
    BL_ASSERT(length <= m_actionPoint);
    const std::uint64_t newAction = m_actionPoint - length;
    if (newAction >= m_anchorPoint) {
        m_actionPoint = newAction;
        return;
    }
    // The deletion reaches past the start of the run. With anchor 10, action point 13 and length
    // 5, the run's 3 bytes vanish and the 2 older bytes at {8, 2} are saved in front; both points
    // become 8.
    const std::uint64_t dataDeletedFromThisTypingString = m_actionPoint - m_anchorPoint;
    BL_ASSERT(dataDeletedFromThisTypingString < length);
    const std::uint64_t older = length - dataDeletedFromThisTypingString;
    BL_ASSERT(older > 0 && older <= m_actionPoint);
    const BLRange taken{newAction, older};
    BL_ASSERT(BLMaxRange(taken) <= array->length());
    BLByteArrayRef sub = array->subarrayWithRange(taken);
    if (m_deletedData) {
        if (!m_byteArrayWasCopied)
            _copyByteArray();
        m_deletedData->insertByteArrayInRange(*sub, BLRange{0, 0});
    } else {
        m_deletedData = std::move(sub);
        m_byteArrayWasCopied = true;
    }
    m_anchorPoint = newAction;
    m_actionPoint = newAction;
}

BLRange BLControllerCoalescedUndo::rangeToReplace() const
{
    return BLRange{m_anchorPoint, m_actionPoint - m_anchorPoint};
}

std::shared_ptr<BLControllerCoalescedUndo>
BLControllerCoalescedUndo::invertWithByteArray(const BLByteArray &array) const
{
    const BLRange range = rangeToReplace();
    // Undo removes these bytes, so redo must restore them. With 3 typed bytes at 10 and 2 saved
    // ones, the inverse holds the 3 and covers {10, 2}.
    BLByteArrayRef produced = range.length ? array.subarrayWithRange(range) : nullptr;
    auto inverse = initWithReplacedDataAtAnchorLocation(std::move(produced), m_anchorPoint);
    if (m_deletedData)
        inverse->appendDataOfLength(m_deletedData->length());
    return inverse;
}

} // namespace byteloom
