#pragma once

#include "BLBTree.h"
#include "BLByteArray.h"

namespace byteloom {

// The byte array the editor uses: its slices live in a B-tree keyed by their lengths.
// Invariant: the tree holds no empty slice, and the array's length is the tree's.
class BLBTreeByteArray final : public BLByteArray
{
public:
    static std::shared_ptr<BLBTreeByteArray> create();

    std::uint64_t length() const override { return m_btree.length(); }
    std::vector<BLByteSliceRef> byteSlices() const override { return m_btree.allEntries(); }
    void enumerateByteSlices(const std::function<bool(BLByteSlice &)> &fn) const override;
    void copyBytesRange(void *dst, BLRange range) const override;
    void insertByteSliceInRange(const BLByteSliceRef &slice, BLRange range) override;
    void deleteBytesInRange(BLRange range) override;
    std::shared_ptr<BLByteArray> subarrayWithRange(BLRange range) const override;
    std::shared_ptr<BLByteArray> mutableCopy() const override;
    std::string description() const override;
    const char *className() const override { return "BLBTreeByteArray"; }

    // Inserts a non-empty slice so that it begins at offset.
    void insertByteSliceAtOffset(const BLByteSliceRef &slice, std::uint64_t offset);

    const BLBTree &btree() const { return m_btree; }

private:
    BLBTreeByteArray() = default;
    explicit BLBTreeByteArray(const BLBTree &tree) : m_btree(tree) {}
    bool fastPathInsertByteSliceAtOffset(const BLByteSliceRef &slice, std::uint64_t offset);

    BLBTree m_btree;
};

} // namespace byteloom
