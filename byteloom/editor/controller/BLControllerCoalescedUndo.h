#pragma once

#include "BLByteArray.h"
#include "BLRange.h"

#include <cstdint>
#include <memory>

namespace byteloom {

// The undo record of one run of typing: the stretch [anchorPoint, actionPoint) of the
// current array that the run produced, and the old bytes it removed or overwrote (in file
// order). Undoing puts the saved bytes in place of the stretch.
class BLControllerCoalescedUndo
{
public:
    // A run that starts empty at location; the replaced bytes (or none) are shared.
    static std::shared_ptr<BLControllerCoalescedUndo>
    initWithReplacedDataAtAnchorLocation(BLByteArrayRef replaced, std::uint64_t location);
    // A run that overwrote the given non-empty bytes at location.
    static std::shared_ptr<BLControllerCoalescedUndo>
    initWithOverwrittenDataAtAnchorLocation(BLByteArrayRef overwritten, std::uint64_t location);

    bool canCoalesceAppendInRange(BLRange range) const;
    bool canCoalesceDeleteInRange(BLRange range) const;
    bool canCoalesceOverwriteAtLocation(std::uint64_t location) const;

    void overwriteDataInRangeWithByteArray(BLRange range, const BLByteArray &array);
    void appendDataOfLength(std::uint64_t length);
    void deleteDataOfLengthWithByteArray(std::uint64_t length, const BLByteArray *array);

    BLRange rangeToReplace() const;
    const BLByteArrayRef &deletedData() const { return m_deletedData; }
    std::uint64_t anchorPoint() const { return m_anchorPoint; }
    std::uint64_t actionPoint() const { return m_actionPoint; }

    // The record that redoes this one, made from the current array before the undo.
    std::shared_ptr<BLControllerCoalescedUndo> invertWithByteArray(const BLByteArray &array) const;

private:
    BLControllerCoalescedUndo() = default;
    void _copyByteArray();

    std::uint64_t m_anchorPoint = 0;
    std::uint64_t m_actionPoint = 0;
    BLByteArrayRef m_deletedData;
    bool m_byteArrayWasCopied = false;
};

} // namespace byteloom
