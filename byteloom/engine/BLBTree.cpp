/*
 * Keeps byte slices in order in a B-tree whose nodes cache the length below them. Lookups,
 * insertions and removals walk down from the root, counting off the lengths of the children they
 * pass, until they reach a leaf. Edits record that path, then walk back up to fix lengths and to
 * split full nodes or refill short ones; levels are added and dropped only at the root.
 * Enumeration follows the leaves' right links instead, so splits, merges and copies must keep
 * those links correct. The tree holds one owner for each entry.
 */
#include "BLBTree.h"

#include <cinttypes>
#include <cstdio>

namespace byteloom {

// A node: a branch holds nodes one level lower, a leaf holds slices (each with one owner
// taken by the tree). Children fill slots 0 .. count - 1.
struct BLBTree::Node
{
    explicit Node(bool isLeaf) : leaf(isLeaf) {}
    // Frees the whole subtree, so code that moves children elsewhere must set count to 0 before it
    // deletes the emptied node.
    ~Node()
    {
        for (int i = 0; i < count; ++i) {
            if (leaf)
                entries[i]->release();
            else
                delete kids[i];
        }
    }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    std::uint64_t childLength(int i) const { return leaf ? entries[i]->length() : kids[i]->subtreeLength; }
    std::uint64_t sumOfChildren() const
    {
        std::uint64_t sum = 0;
        for (int i = 0; i < count; ++i)
            sum = BLSum(sum, childLength(i));
        return sum;
    }
    void recomputeLength() { subtreeLength = sumOfChildren(); }

    std::uint64_t subtreeLength = 0;
    Node *left = nullptr;
    Node *right = nullptr;
    const bool leaf;
    int count = 0;
    union {
        Node *kids[kOrder];
        BLByteSlice *entries[kOrder];
    };
};

namespace {

using Node = BLBTree::Node;

struct PathStep
{
    Node *branch;
    int index;
};

// Moves slot contents (node pointers or slice pointers) without touching ownership.
void *&slot(Node *node, int i)
{
    return node->leaf ? reinterpret_cast<void *&>(node->entries[i])
                      : reinterpret_cast<void *&>(node->kids[i]);
}

// Adds a child (already owned by the caller, ownership passes to the node) at index; when
// the node is full it keeps the first 5 of the 11 and a new right neighbour takes 6.
Node *addChildPossiblyCreatingSplit(Node *node, int index, void *child)
{
    BL_ASSERT(index >= 0 && index <= node->count);
    if (node->count < BLBTree::kOrder) {
        for (int i = node->count; i > index; --i)
            slot(node, i) = slot(node, i - 1);
        slot(node, index) = child;
        ++node->count;
        // After a split below, the left half has shrunk too, so adding only the new child's length
        // would give a wrong total.
        node->recomputeLength();
        return nullptr;
    }
    void *all[BLBTree::kOrder + 1];
    // j advances only when an old child is taken, so the new one slips in at its place: with index
    // 3, all[3] is the new child and old slots 3 to 9 land at 4 to 10.
    for (int i = 0, j = 0; i <= BLBTree::kOrder; ++i)
        all[i] = i == index ? child : slot(node, j++);
    Node *split = new Node(node->leaf);
    node->count = BLBTree::kMinimumChildren;
    for (int i = 0; i < BLBTree::kMinimumChildren; ++i)
        slot(node, i) = all[i];
    for (int i = BLBTree::kMinimumChildren; i <= BLBTree::kOrder; ++i)
        slot(split, split->count++) = all[i];
    node->recomputeLength();
    split->recomputeLength();
    // Links split between node and its old right neighbour, which may sit under another parent.
    // The old link must be read before node is pointed at split.
    split->right = node->right;
    if (split->right)
        split->right->left = split;
    split->left = node;
    node->right = split;
    return split;
}

void removeSlot(Node *node, int index)
{
    for (int i = index; i + 1 < node->count; ++i)
        slot(node, i) = slot(node, i + 1);
    --node->count;
}

void unlinkFromLevel(Node *node)
{
    if (node->left)
        node->left->right = node->right;
    if (node->right)
        node->right->left = node->left;
    node->left = node->right = nullptr;
}

// The child at index of parent has fewer than the minimum: take one child from a sibling
// under the same parent that can spare one, or merge with a sibling.
void rebalanceChild(Node *parent, int index)
{
    Node *child = parent->kids[index];
    Node *leftSibling = index > 0 ? parent->kids[index - 1] : nullptr;
    Node *rightSibling = index + 1 < parent->count ? parent->kids[index + 1] : nullptr;
    // A branch has at least 5 children, or 2 if it is the root, so a sibling exists.
    BL_ASSERT(leftSibling || rightSibling);
    if (leftSibling && leftSibling->count > BLBTree::kMinimumChildren) {
        void *moved = slot(leftSibling, leftSibling->count - 1);
        --leftSibling->count;
        for (int i = child->count; i > 0; --i)
            slot(child, i) = slot(child, i - 1);
        slot(child, 0) = moved;
        ++child->count;
        leftSibling->recomputeLength();
        child->recomputeLength();
        return;
    }
    if (rightSibling && rightSibling->count > BLBTree::kMinimumChildren) {
        slot(child, child->count++) = slot(rightSibling, 0);
        removeSlot(rightSibling, 0);
        rightSibling->recomputeLength();
        child->recomputeLength();
        return;
    }
    // Merging goes into the left node of the pair, so appending keeps byte order. The short child
    // has 4 children and its sibling exactly 5, so the 9 fit in one node.
    Node *into = leftSibling ? leftSibling : child;
    Node *from = leftSibling ? child : rightSibling;
    const int fromIndex = leftSibling ? index : index + 1;
    BL_ASSERT(into->count + from->count <= BLBTree::kOrder);
    for (int i = 0; i < from->count; ++i)
        slot(into, into->count++) = slot(from, i);
    // Ownership has passed to the other node; with count still set, the delete below would free or
    // release the moved children.
    from->count = 0;
    into->recomputeLength();
    unlinkFromLevel(from);
    removeSlot(parent, fromIndex);
    delete from;
}

// Copies depth first from left to right. linkHelper holds the last node made on each level, with
// leaves at level 0, and that node is the new node's left neighbour even when their parents
// differ.
Node *copyNode(const Node *node, std::vector<Node *> &linkHelper, std::uint32_t level)
{
    Node *copy = new Node(node->leaf);
    copy->subtreeLength = node->subtreeLength;
    if (linkHelper[level]) {
        linkHelper[level]->right = copy;
        copy->left = linkHelper[level];
    }
    linkHelper[level] = copy;
    for (int i = 0; i < node->count; ++i) {
        if (node->leaf) {
            node->entries[i]->retain();
            copy->entries[i] = node->entries[i];
        } else {
            copy->kids[i] = copyNode(node->kids[i], linkHelper, level - 1);
        }
        copy->count = i + 1;
    }
    return copy;
}

// Sums from the leaves up instead of relying on the cached child lengths, so each node's cache is
// compared with the real total.
std::uint64_t checkLengths(const Node *node)
{
    std::uint64_t sum = 0;
    for (int i = 0; i < node->count; ++i)
        sum = BLSum(sum, node->leaf ? node->entries[i]->length() : checkLengths(node->kids[i]));
    BL_ASSERT(sum == node->subtreeLength);
    return sum;
}

// Visits nodes in the same order as copyNode, so linkHelper gives each node's expected left
// neighbour. level falls by one per step, which forces all leaves to the same depth.
void checkStructure(const Node *node, std::uint32_t level, bool isRoot, std::vector<const Node *> &linkHelper)
{
    BL_ASSERT(node->left == linkHelper[level]);
    if (linkHelper[level])
        BL_ASSERT(linkHelper[level]->right == node);
    linkHelper[level] = node;
    BL_ASSERT(node->leaf == (level == 0));
    BL_ASSERT(node->count <= BLBTree::kOrder);
    if (!isRoot)
        BL_ASSERT(node->count >= BLBTree::kMinimumChildren);
    else
        BL_ASSERT(node->count >= (node->leaf ? 1 : 2));
    for (int i = 0; i < node->count; ++i) {
        if (node->leaf) {
            BL_ASSERT(node->entries[i] != nullptr);
            BL_ASSERT(node->entries[i]->length() > 0);
        } else {
            BL_ASSERT(node->kids[i] != nullptr);
            checkStructure(node->kids[i], level - 1, false, linkHelper);
        }
    }
}

} // namespace

BLByteSlice *BLBTree::Enumerator::nextObject()
{
    if (!m_leaf)
        return nullptr;
    // A leaf is left only when the next slice is asked for. At the end of the chain m_leaf becomes
    // null, so later calls keep returning null.
    if (m_index >= m_leaf->count) {
        m_index = 0;
        m_leaf = m_leaf->right;
        if (!m_leaf)
            return nullptr;
        BL_ASSERT(m_leaf->leaf);
    }
    return m_leaf->entries[m_index++];
}

BLBTree::BLBTree() = default;

BLBTree::~BLBTree()
{
    delete m_root;
}

BLBTree::BLBTree(const BLBTree &other) : m_depth(other.m_depth)
{
    if (other.m_root) {
        std::vector<Node *> linkHelper(m_depth + 1, nullptr);
        m_root = copyNode(other.m_root, linkHelper, m_depth);
    }
}

std::uint64_t BLBTree::length() const
{
    return m_root ? m_root->subtreeLength : 0;
}

void BLBTree::insertEntryAtOffset(const BLByteSliceRef &entry, std::uint64_t offset)
{
    REQUIRE_NOT_NULL(entry);
    const std::uint64_t entryLength = entry->length();
    BL_ASSERT(entryLength > 0);
    BL_ASSERT(offset <= length());
    if (!m_root) {
        BL_ASSERT(m_depth == kEmptyDepth);
        m_root = new Node(true);
        entry->retain();
        m_root->entries[0] = entry.get();
        m_root->count = 1;
        m_root->subtreeLength = entryLength;
        m_depth = 0;
        return;
    }
    BL_ASSERT(m_depth <= kMaximumDepth);
    // Here level 0 is the root, unlike in copyNode, and the leaf itself is not recorded: a tree of
    // depth 2 fills path[0] and path[1].
    PathStep path[kMaximumDepth];
    Node *node = m_root;
    std::uint64_t remaining = offset;
    for (std::uint32_t level = 0; level < m_depth; ++level) {
        // The first child whose end is at or after the offset: a boundary goes left.
        int i = 0;
        // With children of 10 and 20 bytes, offset 10 stops at the first and the slice goes at the
        // end of that subtree; offset 15 passes it and leaves 5 to count off in the second.
        while (i + 1 < node->count && node->kids[i]->subtreeLength < remaining) {
            remaining -= node->kids[i]->subtreeLength;
            ++i;
        }
        BL_ASSERT(node->kids[i]->subtreeLength >= remaining);
        path[level] = {node, i};
        node = node->kids[i];
    }
    int index = 0;
    std::uint64_t sum = 0;
    while (sum < remaining) {
        BL_ASSERT(index < node->count);
        sum += node->entries[index]->length();
        ++index;
    }
    BL_ASSERT(sum == remaining); // an offset inside an entry is a caller error
    entry->retain();
    Node *pending = addChildPossiblyCreatingSplit(node, index, entry.get());
    // Walks back to the root. A split-off half goes directly right of the node it came from; where
    // nothing split, the length grows by exactly entryLength.
    for (std::uint32_t level = m_depth; level-- > 0;) {
        Node *branch = path[level].branch;
        if (pending)
            pending = addChildPossiblyCreatingSplit(branch, path[level].index + 1, pending);
        else
            branch->subtreeLength = BLSum(branch->subtreeLength, entryLength);
    }
    if (pending) {
        BL_ASSERT(m_depth + 1 <= kMaximumDepth);
        // The root itself split, so a new root takes both halves and all leaves move one level
        // down together.
        Node *root = new Node(false);
        root->kids[0] = m_root;
        root->kids[1] = pending;
        root->count = 2;
        root->recomputeLength();
        m_root = root;
        ++m_depth;
    }
}

// Unlike insertion, a boundary goes right, to the slice that holds the byte: with slices of 10 and
// 20 bytes, offset 10 gives the second one with entryStart 10. The loops stop in time because
// offset is below the total length.
const BLBTree::Node *BLBTree::findLeaf(std::uint64_t offset, int *index, std::uint64_t *entryStart) const
{
    BL_ASSERT(m_root);
    BL_ASSERT(offset < length());
    const Node *node = m_root;
    std::uint64_t start = 0;
    for (std::uint32_t level = 0; level < m_depth; ++level) {
        int i = 0;
        while (offset - start >= node->kids[i]->subtreeLength) {
            start += node->kids[i]->subtreeLength;
            ++i;
            BL_ASSERT(i < node->count);
        }
        node = node->kids[i];
    }
    int i = 0;
    while (offset - start >= node->entries[i]->length()) {
        start += node->entries[i]->length();
        ++i;
        BL_ASSERT(i < node->count);
    }
    *index = i;
    *entryStart = start;
    return node;
}

BLByteSlice *BLBTree::entryContainingOffset(std::uint64_t offset, std::uint64_t *beginningOffset) const
{
    int index = 0;
    std::uint64_t start = 0;
    const Node *leaf = findLeaf(offset, &index, &start);
    if (beginningOffset)
        *beginningOffset = start;
    return leaf->entries[index];
}

void BLBTree::removeEntryAtOffset(std::uint64_t offset)
{
    BL_ASSERT(m_root);
    BL_ASSERT(offset < length());
    PathStep path[kMaximumDepth];
    Node *node = m_root;
    std::uint64_t remaining = offset;
    for (std::uint32_t level = 0; level < m_depth; ++level) {
        int i = 0;
        while (remaining >= node->kids[i]->subtreeLength) {
            remaining -= node->kids[i]->subtreeLength;
            ++i;
            BL_ASSERT(i < node->count);
        }
        BL_ASSERT(node->kids[i]->subtreeLength > 0);
        path[level] = {node, i};
        node = node->kids[i];
    }
    int index = 0;
    std::uint64_t sum = 0;
    while (sum < remaining) {
        sum += node->entries[index]->length();
        ++index;
        BL_ASSERT(index < kOrder && index < node->count);
    }
    BL_ASSERT(sum == remaining); // the removal offset must be an entry's start
    BLByteSlice *removed = node->entries[index];
    removeSlot(node, index);
    node->recomputeLength();
    // Gives up the tree's owner, which may destroy the slice, so a caller that still needs it must
    // hold its own reference.
    removed->release();

    // Going up, each branch first repairs the child on the path, then sums its children again. A
    // merge can leave the branch itself short, which the next pass tests.
    for (std::uint32_t level = m_depth; level-- > 0;) {
        Node *branch = path[level].branch;
        if (branch->kids[path[level].index]->count < kMinimumChildren)
            rebalanceChild(branch, path[level].index);
        branch->recomputeLength();
    }
    if (m_root->leaf && m_root->count == 0) {
        delete m_root;
        m_root = nullptr;
        m_depth = kEmptyDepth;
    } else if (!m_root->leaf && m_root->count == 1) {
        // A merge left the root with one child, which becomes the new root. count is cleared so
        // that deleting the old root does not delete that child.
        Node *child = m_root->kids[0];
        m_root->count = 0;
        delete m_root;
        m_root = child;
        --m_depth;
    }
}

void BLBTree::removeAllEntries()
{
    delete m_root;
    m_root = nullptr;
    m_depth = kEmptyDepth;
}

BLBTree::Enumerator BLBTree::entryEnumerator() const
{
    if (!m_root)
        return Enumerator(nullptr);
    int index = 0;
    std::uint64_t start = 0;
    // Insertion refuses empty slices, so a tree with a root has a byte at offset 0 and this finds
    // the leftmost leaf.
    return Enumerator(findLeaf(0, &index, &start));
}

std::vector<BLByteSliceRef> BLBTree::allEntries() const
{
    std::vector<BLByteSliceRef> result;
    Enumerator e = entryEnumerator();
    while (BLByteSlice *slice = e.nextObject())
        result.push_back(BLByteSliceRef::share(slice));
    return result;
}

std::size_t BLBTree::entryCount() const
{
    std::size_t count = 0;
    Enumerator e = entryEnumerator();
    while (e.nextObject())
        ++count;
    return count;
}

// On an empty tree this returns without a call whatever the offset; otherwise findLeaf stops the
// program when offset is at or past the end. fn receives the start of the slice, not offset
// itself, and must leave the tree unchanged because the walk continues through the same leaf.
void BLBTree::applyFunctionToEntriesStartingAtOffset(const ApplyFunction &fn, std::uint64_t offset) const
{
    if (!m_root)
        return;
    int index = 0;
    std::uint64_t start = 0;
    const Node *leaf = findLeaf(offset, &index, &start);
    while (leaf) {
        BL_ASSERT(leaf->leaf);
        for (; index < leaf->count; ++index) {
            BLByteSlice *entry = leaf->entries[index];
            if (!fn(*entry, start))
                return;
            start += entry->length();
        }
        leaf = leaf->right;
        index = 0;
    }
}

void BLBTree::checkIntegrityOfCachedLengths() const
{
    if (m_root)
        checkLengths(m_root);
}

void BLBTree::checkIntegrityOfBTreeStructure() const
{
    if (m_depth == kEmptyDepth) {
        BL_ASSERT(m_root == nullptr);
        return;
    }
    BL_ASSERT(m_root && m_depth <= kMaximumDepth);
    std::vector<const Node *> linkHelper(m_depth + 1, nullptr);
    checkStructure(m_root, m_depth, true, linkHelper);
    // After the walk linkHelper holds the rightmost node of each level, where the chain must end.
    for (const Node *last : linkHelper)
        BL_ASSERT(last->right == nullptr);
}

std::string BLBTree::description() const
{
    if (!m_root)
        return "(empty tree)";
    std::string text;
    std::uint64_t start = 0;
    Enumerator e = entryEnumerator();
    while (BLByteSlice *slice = e.nextObject()) {
        char piece[64];
        // The second number is the length, not the end: slices of 3 and 5 bytes give {0 - 3} {3 -
        // 5}. Two 20-digit numbers and the punctuation take 46 characters, so piece has room.
        std::snprintf(piece, sizeof piece, "%s{%" PRIu64 " - %" PRIu64 "}", text.empty() ? "" : " ", start,
                      slice->length());
        text += piece;
        start += slice->length();
    }
    return text;
}

} // namespace byteloom
