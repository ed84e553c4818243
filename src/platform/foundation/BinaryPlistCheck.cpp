/*
 * Walks the object graph of a binary property list depth first on an explicit stack, so deep
 * nesting in the input cannot exhaust the call stack. Table decodes one object at a time and keeps
 * its extent below the offset table; check() drives the walk and records each object's state,
 * height, value count and byte count. Totals flow from child to parent, so a shared object is
 * walked once yet charged at each reference. readTrailer() has to succeed before the other Table
 * calls, which rely on its widths and offsets.
 */
#include "platform/foundation/BinaryPlistCheck.h"
#include "platform/foundation/BinaryPlistTrailer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zembo {

namespace {

constexpr quint64 kValuesPerObject = 8;
constexpr quint64 kSpareValues = quint64(1) << 20;
constexpr quint64 kBytesPerFileByte = 16;
constexpr quint64 kSpareBytes = quint64(256) << 20;

quint64 bigEndian(const uchar *p, int size)
{
    return BinaryPlistTrailer::bigEndian(p, size);
}

quint64 saturatingAdd(quint64 a, quint64 b, quint64 cap)
{
    // Comparing b with cap - a avoids wrap-around, and cap + 1 stands for any sum over the cap.
    // With cap 10, 7 + 3 gives 10, while 7 + 4 and 7 + 90 both give 11.
    return a > cap || b > cap - a ? cap + 1 : a + b;
}

// One object of the table: the references it holds, the bytes of text or data it carries.
struct Object
{
    int type = 0;
    // Points into the caller's bytes and stays null unless the object is a container.
    const uchar *refs = nullptr;
    quint64 refCount = 0;
    const uchar *payload = nullptr; // text or data: `bytes` of them
    quint64 bytes = 0;
};

class Table
{
public:
    // Keeps the pointer without copying, so the bytes must outlive the table.
    Table(const uchar *bytes, quint64 size) : m_bytes(bytes), m_size(size) {}

    bool readTrailer() { return m_trailer.read(m_bytes, m_size); }

    quint64 count() const { return m_trailer.count; }
    quint64 top() const { return m_trailer.top; }
    int refSize() const { return m_trailer.refSize; }

    bool object(quint64 index, Object *object) const
    {
        *object = Object();
        const quint64 offset = m_trailer.objectOffset(m_bytes, index);
        if (offset == 0)
            return false;
        const uchar marker = m_bytes[offset];
        const int type = marker >> 4;
        object->type = type;
        quint64 at = offset + 1;
        quint64 length = marker & 0x0F;
        const bool counted = type == 0x4 || type == 0x5 || type == 0x6 || type == 0x7 || type == 0xA ||
                             type == 0xB || type == 0xC || type == 0xD;
        // A low half of 15 means the real length follows as an integer object of 1, 2, 4 or 8
        // bytes. For 5F 10 14 the width is 1 and the length 20, and the text starts at the third
        // byte after the marker's offset.
        if (counted && length == 0x0F) {
            if (at >= m_trailer.tableOffset || (m_bytes[at] >> 4) != 0x1 || (m_bytes[at] & 0x0F) > 3)
                return false;
            const int width = 1 << (m_bytes[at] & 0x0F);
            if (at + 1 + quint64(width) > m_trailer.tableOffset)
                return false;
            length = bigEndian(m_bytes + at + 1, width);
            at += 1 + quint64(width);
        }
        // Cannot wrap: the object starts before the offset table, and the length bytes were
        // checked to end by it.
        const quint64 room = m_trailer.tableOffset - at;
        switch (type) {
        case 0x4: // data
        case 0x5: // ASCII text
        case 0x7: // UTF-8 text
            if (length > room)
                return false;
            object->payload = m_bytes + at;
            object->bytes = length;
            return true;
        case 0x6: // UTF-16 text
            // Halving the room instead of doubling the length avoids overflow, as a stored length
            // can be any 64-bit number.
            if (length > room / 2)
                return false;
            object->payload = m_bytes + at;
            object->bytes = length * 2;
            return true;
        case 0xA:   // array
        case 0xB:   // ordered set
        case 0xC:   // set
        case 0xD: { // dictionary: keys, then values
            // Bounding the length by the room first keeps the doubling for dictionaries from
            // overflowing. Three pairs with 2-byte references make 6 references; 11 bytes of room
            // hold only 5, so that object is refused.
            if (length > room)
                return false;
            const quint64 refs = type == 0xD ? length * 2 : length;
            if (refs > room / quint64(m_trailer.refSize))
                return false;
            object->refs = m_bytes + at;
            object->refCount = refs;
            return true;
        }
        default: // booleans, numbers, dates, UIDs: the reader checks their size
            return true;
        }
    }

    // Needs i below the object's refCount. The number returned is not checked against count(), so
    // the caller must do that.
    quint64 reference(const Object &object, quint64 i) const
    {
        return bigEndian(object.refs + i * quint64(m_trailer.refSize), m_trailer.refSize);
    }

private:
    const uchar *m_bytes;
    quint64 m_size;
    BinaryPlistTrailer m_trailer;
};

} // namespace

BinaryPlistCheck::Result BinaryPlistCheck::check(QByteArrayView data, int maxDepth, std::vector<bool> *shared)
{
    const quint64 size = quint64(data.size());
    Table table(reinterpret_cast<const uchar *>(data.data()), size);
    if (!table.readTrailer())
        return Result::Malformed;
    if (shared)
        shared->assign(size_t(table.count()), false);
    const quint64 maxValues = BinaryPlistCheck::maxValues(size, table.count());
    const quint64 maxBytes = BinaryPlistCheck::maxBytes(size);

    // Per object, once measured: the height of its tree and the values and bytes it expands
    // to (saturated just above the budgets).
    enum : uchar { Unseen, OnPath, Measured };
    // The trailer check keeps the object count below the file's size, which bounds these arrays.
    std::vector<uchar> state(table.count(), Unseen);
    std::vector<quint16> height(table.count(), 0);
    std::vector<quint64> values(table.count(), 0);
    std::vector<quint64> bytes(table.count(), 0);

    struct Frame
    {
        quint64 index;
        Object object;
        quint64 next;
        int height;
        quint64 values;
        quint64 bytes;
    };
    std::vector<Frame> path;
    // Used for the top object only. Its frame starts with one value, the object itself, and a top
    // object without references is popped on the first turn of the loop.
    const auto enter = [&](quint64 index) {
        Frame frame{index, {}, 0, 0, 1, 0};
        if (!table.object(index, &frame.object))
            return false;
        frame.bytes = frame.object.bytes;
        state[index] = OnPath;
        path.push_back(frame);
        return true;
    };
    // Adds a measured child to the container on top of the path; false past a budget.
    const auto account = [&](int childHeight, quint64 childValues, quint64 childBytes) {
        Frame &parent = path.back();
        parent.height = std::max(parent.height, childHeight + 1);
        parent.values = saturatingAdd(parent.values, childValues, maxValues);
        parent.bytes = saturatingAdd(parent.bytes, childBytes, maxBytes);
        return parent.values <= maxValues && parent.bytes <= maxBytes;
    };

    if (!enter(table.top()))
        return Result::Malformed;
    while (!path.empty()) {
        Frame &frame = path.back();
        if (frame.next == frame.object.refCount) {
            // Copied because pop_back() destroys the frame that the reference names; account()
            // then sees the parent on top of the path.
            const Frame done = frame;
            path.pop_back();
            state[done.index] = Measured;
            height[done.index] = quint16(done.height);
            values[done.index] = done.values;
            bytes[done.index] = done.bytes;
            if (!path.empty() && !account(done.height, done.values, done.bytes))
                return Result::TooLarge;
            continue;
        }
        // The position advances before a child is pushed, so the walk resumes at the following
        // reference when this frame is on top again.
        const quint64 child = table.reference(frame.object, frame.next++);
        // A child still on the path is the container itself or one of its ancestors, which makes a
        // cycle. The range test must come first, as it guards the index into state.
        if (child >= table.count() || state[child] == OnPath)
            return Result::Malformed;
        // The path's size is the child's depth below the top object: with two containers open and
        // a child of height 3, the deepest object lies at 5, too deep for a limit of 4.
        if (state[child] == Measured) {
            if (shared)
                (*shared)[size_t(child)] = true;
            // Depth of the child's deepest object below the top one.
            if (quint64(path.size()) + height[child] > quint64(maxDepth))
                return Result::TooDeep;
            // Charged in full at each reference without walking again: a leaf counts 1, an array
            // naming it twice 3, an array naming that array twice 7.
            if (!account(height[child], values[child], bytes[child]))
                return Result::TooLarge;
            continue;
        }
        // With maxDepth 1, the top object's children pass at path size 1 and their children are
        // refused at size 2.
        if (path.size() > size_t(maxDepth))
            return Result::TooDeep;
        Object object;
        if (!table.object(child, &object))
            return Result::Malformed;
        if (object.refCount == 0) {
            // A leaf (or an empty container) is measured at once.
            state[child] = Measured;
            height[child] = 0;
            values[child] = 1;
            bytes[child] = object.bytes;
            if (!account(0, 1, object.bytes))
                return Result::TooLarge;
            continue;
        }
        // Pushing may move the frames, so the frame reference taken above must not be used after
        // it.
        state[child] = OnPath;
        path.push_back(Frame{child, object, 0, 0, 1, object.bytes});
    }
    return Result::Acceptable;
}

quint64 BinaryPlistCheck::maxValues(quint64 size, quint64 count)
{
    // For 1000 bytes and 10 objects: 1000 + 80 + 1048576 = 1049656 values.
    return size + kValuesPerObject * count + kSpareValues;
}

quint64 BinaryPlistCheck::maxBytes(quint64 size)
{
    return kBytesPerFileByte * size + kSpareBytes;
}

QString BinaryPlistCheck::reason(Result result)
{
    // Acceptable falls out of the switch to a null string.
    switch (result) {
    case Result::Acceptable:
        break;
    case Result::TooDeep:
        return QStringLiteral("property list nested too deeply");
    case Result::TooLarge:
        return QStringLiteral("property list too large");
    case Result::Malformed:
        return QStringLiteral("not a binary property list");
    }
    return {};
}

} // namespace zembo
