#include "platform/foundation/PlistBinaryReader.h"
#include "platform/foundation/BinaryPlistTrailer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace zembo {

namespace {

quint64 bigEndian(const uchar *p, int size)
{
    return BinaryPlistTrailer::bigEndian(p, size);
}

double doubleFromBits(quint64 bits)
{
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Objects built for later references, by index: room for all, of which only the pages that
// are used are ever touched (an Invalid value is all zero bits), and only the values put are
// destroyed.
class Kept
{
public:
    static_assert(std::is_standard_layout_v<PlistValue> && sizeof(PlistValue) == 16);

    explicit Kept(quint64 count)
        : m_items(count ? static_cast<PlistValue *>(std::calloc(size_t(count), sizeof(PlistValue)))
                        : nullptr),
          m_ready(count == 0 || m_items)
    {}
    Kept(const Kept &) = delete;
    Kept &operator=(const Kept &) = delete;
    ~Kept()
    {
        for (quint64 index : m_put)
            m_items[index].~PlistValue();
        std::free(m_items);
    }

    bool ready() const { return m_ready; }
    const PlistValue &at(quint64 index) const { return m_items[index]; }
    void put(quint64 index, const PlistValue &value)
    {
        new (&m_items[index]) PlistValue(value);
        m_put.push_back(index);
    }

private:
    PlistValue *m_items;
    bool m_ready;
    std::vector<quint64> m_put;
};

class Reader
{
public:
    Reader(const uchar *bytes, quint64 size, const std::vector<bool> *shared)
        : m_bytes(bytes), m_size(size), m_shared(shared)
    {}

    QString error;

    std::optional<PlistValue> read(int maxDepth)
    {
        if (!readTrailer())
            return fail();
        enum : uchar { Unseen, OnPath, Built };
        std::vector<uchar> state(m_trailer.count, Unseen);
        // Built objects, shared by every later reference; released when the read ends.
        Kept built(m_trailer.count);
        if (!built.ready()) {
            error = QStringLiteral("property list too large");
            return fail();
        }
        // Objects referred to once (as the caller's check found) are not kept for another
        // reference; without that knowledge every object is.
        const auto keep = [&](quint64 index) {
            return !m_shared || index >= m_shared->size() || (*m_shared)[size_t(index)];
        };

        struct Frame
        {
            quint64 index;
            const uchar *refs;
            quint64 length; // elements (entries for a dictionary)
            quint64 next;
            bool dictionary;
            // A dictionary's keys are matched against those of a recent dictionary (shape);
            // only when they differ are they listed (keys, in order).
            PlistDictionary shape;
            qsizetype shaped;
            bool offShape;
            QStringList keys;
            PlistArray items; // elements, or a dictionary's values
        };
        std::vector<Frame> stack;
        Shapes shapes;
        PlistValue result;

        // Builds a leaf at once or opens a frame for a container; false on a malformed object.
        const auto enter = [&](quint64 index, PlistValue *leaf) {
            if (index >= m_trailer.count || state[index] == OnPath)
                return false;
            if (state[index] == Built) {
                *leaf = built.at(index);
                return true;
            }
            Container container;
            if (!object(index, leaf, &container))
                return false;
            if (!container.refs) {
                if (keep(index)) {
                    state[index] = Built;
                    built.put(index, *leaf);
                }
                return true;
            }
            state[index] = OnPath;
            PlistArray items;
            items.reserve(qsizetype(container.length));
            stack.push_back({index,
                             container.refs,
                             container.length,
                             0,
                             container.dictionary,
                             {},
                             0,
                             false,
                             {},
                             std::move(items)});
            *leaf = PlistValue();
            return true;
        };

        if (!enter(m_trailer.top, &result))
            return fail();
        while (!stack.empty()) {
            Frame &frame = stack.back();
            if (frame.next == frame.length) {
                PlistValue done;
                if (frame.dictionary) {
                    // Dictionaries with the same keys (the records of a list) share them.
                    if (!frame.offShape && frame.shaped == frame.shape.count()) {
                        done = PlistValue(PlistDictionary::withKeysOf(frame.shape, std::move(frame.items)));
                    } else {
                        if (!frame.offShape)
                            frame.keys = frame.shape.keys().first(frame.shaped);
                        PlistDictionary made(std::move(frame.keys), std::move(frame.items));
                        remember(shapes, made);
                        done = PlistValue(std::move(made));
                    }
                } else {
                    done = PlistValue(std::move(frame.items));
                }
                const quint64 index = frame.index;
                stack.pop_back();
                // Built again should it be met once more (which the check rules out).
                state[index] = Unseen;
                if (keep(index)) {
                    state[index] = Built;
                    built.put(index, done);
                }
                if (stack.empty())
                    result = std::move(done);
                else
                    place(stack.back(), std::move(done));
                continue;
            }
            // The element lies one level below the containers on the stack.
            if (stack.size() > size_t(maxDepth)) {
                error = QStringLiteral("property list nested too deeply");
                return fail();
            }
            const quint64 i = frame.next++;
            const quint64 childIndex =
                bigEndian(frame.refs + (frame.dictionary ? frame.length + i : i) * quint64(m_trailer.refSize),
                          m_trailer.refSize);
            if (frame.dictionary) {
                const quint64 keyIndex =
                    bigEndian(frame.refs + i * quint64(m_trailer.refSize), m_trailer.refSize);
                // The key is read once; later dictionaries take its text where it was kept.
                PlistValue read;
                const PlistValue *key = &read;
                if (keyIndex < m_trailer.count && state[keyIndex] == Built)
                    key = &built.at(keyIndex);
                else if (!enter(keyIndex, &read))
                    return fail();
                if (!key->isStringObject())
                    return fail();
                const QString &text = key->stringRef();
                if (!frame.offShape) {
                    if (i == 0)
                        frame.shape = shapeFor(shapes, text);
                    if (frame.shaped < frame.shape.count() && isSame(frame.shape.keyAt(frame.shaped), text)) {
                        ++frame.shaped;
                    } else {
                        frame.offShape = true;
                        frame.keys = frame.shape.keys().first(frame.shaped);
                        frame.keys.reserve(qsizetype(frame.length));
                    }
                }
                if (frame.offShape)
                    frame.keys.append(text);
            }
            const size_t depth = stack.size();
            PlistValue child;
            if (!enter(childIndex, &child))
                return fail();
            if (stack.size() == depth)
                place(stack.back(), std::move(child));
        }
        return result;
    }

private:
    // The dictionaries read last with distinct keys, the latest first.
    using Shapes = std::array<PlistDictionary, 4>;

    // The recent dictionary whose first key is key, else an empty one.
    static PlistDictionary shapeFor(const Shapes &shapes, const QString &key)
    {
        for (const PlistDictionary &shape : shapes) {
            if (!shape.isEmpty() && isSame(shape.keyAt(0), key))
                return shape;
        }
        return {};
    }

    static void remember(Shapes &shapes, const PlistDictionary &made)
    {
        if (made.isEmpty())
            return;
        std::move_backward(shapes.begin(), shapes.end() - 1, shapes.end());
        shapes.front() = made;
    }

    // Keys read from one object share their characters.
    static bool isSame(const QString &a, const QString &b)
    {
        return a.size() == b.size() && (a.constData() == b.constData() || a == b);
    }

    template <typename Frame> static void place(Frame &frame, PlistValue &&child)
    {
        frame.items.append(std::move(child));
    }

    struct Container
    {
        const uchar *refs = nullptr;
        quint64 length = 0;
        bool dictionary = false;
    };

    const uchar *m_bytes;
    quint64 m_size;
    const std::vector<bool> *m_shared;
    BinaryPlistTrailer m_trailer;

    std::optional<PlistValue> fail()
    {
        if (error.isEmpty())
            error = QStringLiteral("not a binary property list");
        return std::nullopt;
    }

    bool readTrailer()
    {
        return m_size >= 8 && std::memcmp(m_bytes, "bplist00", 8) == 0 && m_trailer.read(m_bytes, m_size);
    }

    // Reads object `index`: a leaf into *leaf, or where a container's references lie.
    bool object(quint64 index, PlistValue *leaf, Container *container) const
    {
        const quint64 offset = m_trailer.objectOffset(m_bytes, index);
        if (offset == 0)
            return false;
        const uchar marker = m_bytes[offset];
        const int type = marker >> 4;
        const int low = marker & 0x0F;
        quint64 at = offset + 1;
        const quint64 end = m_trailer.tableOffset;
        const auto fixed = [&](quint64 bytes) { return at <= end && bytes <= end - at; };
        switch (type) {
        case 0x0:
            if (low == 0x8 || low == 0x9) {
                *leaf = PlistValue(low == 0x9);
                return true;
            }
            return false;
        case 0x1: { // integer of 2^low bytes
            if (low > 4 || !fixed(quint64(1) << low))
                return false;
            const int bytes = 1 << low;
            if (bytes == 16) {
                const quint64 high = bigEndian(m_bytes + at, 8);
                const quint64 bits = bigEndian(m_bytes + at + 8, 8);
                *leaf = high == 0 && qint64(bits) < 0 ? PlistValue(bits) : PlistValue::integer(qint64(bits));
            } else {
                *leaf = PlistValue::integer(qint64(bigEndian(m_bytes + at, bytes)));
            }
            return true;
        }
        case 0x2: // real of 2^low bytes
            if (low == 2 && fixed(4)) {
                const auto bits = quint32(bigEndian(m_bytes + at, 4));
                float v = 0;
                std::memcpy(&v, &bits, sizeof v);
                *leaf = PlistValue(double(v));
                return true;
            }
            if (low == 3 && fixed(8)) {
                *leaf = PlistValue(doubleFromBits(bigEndian(m_bytes + at, 8)));
                return true;
            }
            return false;
        case 0x3:
            if (low != 3 || !fixed(8))
                return false;
            *leaf = PlistValue::dateFromAbsoluteTime(doubleFromBits(bigEndian(m_bytes + at, 8)));
            return true;
        case 0x8: // UID of low + 1 bytes
            if (low > 7 || !fixed(quint64(low) + 1))
                return false;
            *leaf = PlistValue::uid(bigEndian(m_bytes + at, low + 1));
            return true;
        default:
            break;
        }
        quint64 length = quint64(low);
        if (low == 0x0F) {
            if (!fixed(1) || (m_bytes[at] >> 4) != 0x1 || (m_bytes[at] & 0x0F) > 3)
                return false;
            const int width = 1 << (m_bytes[at] & 0x0F);
            ++at;
            if (!fixed(quint64(width)))
                return false;
            length = bigEndian(m_bytes + at, width);
            at += quint64(width);
        }
        const quint64 room = end - at;
        const char *p = reinterpret_cast<const char *>(m_bytes + at);
        switch (type) {
        case 0x4:
            if (length > room)
                return false;
            *leaf = PlistValue(QByteArray(p, qsizetype(length)));
            return true;
        case 0x5:
            if (length > room)
                return false;
            *leaf = PlistValue(QString::fromLatin1(p, qsizetype(length)));
            return true;
        case 0x6: {
            if (length > room / 2)
                return false;
            QString text(qsizetype(length), Qt::Uninitialized);
            char16_t *out = reinterpret_cast<char16_t *>(text.data());
            const uchar *in = m_bytes + at;
            for (quint64 i = 0; i < length; ++i)
                out[i] = char16_t((in[2 * i] << 8) | in[2 * i + 1]);
            *leaf = PlistValue(text);
            return true;
        }
        case 0x7:
            if (length > room)
                return false;
            *leaf = PlistValue(QString::fromUtf8(p, qsizetype(length)));
            return true;
        case 0xA:
        case 0xB:
        case 0xC:
        case 0xD: {
            const bool dictionary = type == 0xD;
            const quint64 refs = dictionary ? length * 2 : length;
            if (length > room || refs > room / quint64(m_trailer.refSize))
                return false;
            container->refs = m_bytes + at;
            container->length = length;
            container->dictionary = dictionary;
            return true;
        }
        default:
            return false;
        }
    }
};

} // namespace

std::optional<PlistValue> PlistBinaryReader::read(QByteArrayView data, int maxDepth, QString *error,
                                                  const std::vector<bool> *shared)
{
    Reader reader(reinterpret_cast<const uchar *>(data.data()), quint64(data.size()), shared);
    std::optional<PlistValue> value = reader.read(maxDepth);
    if (!value && error)
        *error = reader.error;
    return value;
}

} // namespace zembo
