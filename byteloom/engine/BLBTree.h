#pragma once

#include "BLByteSlice.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace byteloom {

// An order-10 B-tree of byte slices keyed by position: every node caches the total length
// of the slices below it, so the slice holding a byte offset is found in logarithmic time
// and an insertion or removal updates the lengths along one path. Nodes on one level are
// chained left to right across parents. The tree inserts and removes whole slices at slice
// boundaries; it never splits or merges slices.
class BLBTree
{
public:
    static constexpr int kOrder = 10;
    static constexpr int kMinimumChildren = kOrder / 2;
    static constexpr std::uint32_t kEmptyDepth = 0xFFFFFFFFu;
    static constexpr std::uint32_t kMaximumDepth = 128;

    struct Node;

    // Yields the slices in order. The tree must stay unchanged and alive while it is used.
    class Enumerator
    {
    public:
        explicit Enumerator(const Node *leaf) : m_leaf(leaf) {}
        // The next slice, or null at the end.
        BLByteSlice *nextObject();

    private:
        const Node *m_leaf;
        int m_index = 0;
    };

    BLBTree();
    ~BLBTree();
    // A copy with new nodes over the same slices.
    BLBTree(const BLBTree &other);
    BLBTree &operator=(const BLBTree &) = delete;

    std::uint64_t length() const;
    std::uint32_t depth() const { return m_depth; }
    bool isEmpty() const { return m_root == nullptr; }

    // Inserts the slice so that it begins at offset, which must lie on a slice boundary.
    void insertEntryAtOffset(const BLByteSliceRef &entry, std::uint64_t offset);
    // The slice holding the byte at offset (below length()); *beginningOffset receives its start.
    BLByteSlice *entryContainingOffset(std::uint64_t offset, std::uint64_t *beginningOffset) const;
    // Removes the slice that begins exactly at offset.
    void removeEntryAtOffset(std::uint64_t offset);
    void removeAllEntries();

    Enumerator entryEnumerator() const;
    std::vector<BLByteSliceRef> allEntries() const;
    std::size_t entryCount() const;

    // Calls fn for the slice holding offset and every following slice until fn returns false.
    using ApplyFunction = std::function<bool(BLByteSlice &entry, std::uint64_t entryOffset)>;
    void applyFunctionToEntriesStartingAtOffset(const ApplyFunction &fn, std::uint64_t offset) const;

    // Consistency checks; they stop the program at the first violation.
    void checkIntegrityOfCachedLengths() const;
    void checkIntegrityOfBTreeStructure() const;

    std::string description() const;

private:
    const Node *findLeaf(std::uint64_t offset, int *index, std::uint64_t *entryStart) const;

    std::uint32_t m_depth = kEmptyDepth;
    Node *m_root = nullptr;
};

} // namespace byteloom
