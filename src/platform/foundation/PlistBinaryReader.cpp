#include "platform/foundation/PlistBinaryReader.h"
#include "platform/foundation/BinaryPlistTrailer.h"

#include <algorithm>
#include <array>
#include <cstring>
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

class Reader
{
public:
    Reader(const uchar *bytes, quint64 size) : m_bytes(bytes), m_size(size) {}

    QString error;

    std::optional<PlistValue> read(int maxDepth)
    {
        if (!readTrailer())
            return fail();
        enum : uchar { Unseen, OnPath, Built };
        std::vector<uchar> state(m_trailer.count, Unseen);
        // Built objects, shared by every later reference; released when the read ends.
        std::vector<PlistValue> built(m_trailer.count);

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
                *leaf = built[index];
                return true;
            }
            Container container;
            if (!object(index, leaf, &container))
                return false;
            if (!container.refs) {
                state[index] = Built;
                built[index] = *leaf;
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
                state[index] = Built;
                built[index] = done;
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
                if (keyIndex >= m_trailer.count || state[keyIndex] != Built) {
                    PlistValue key;
                    if (!enter(keyIndex, &key) || !key.isStringObject())
                        return fail();
                }
                if (!built[keyIndex].isStringObject())
                    return fail();
                const QString &text = built[keyIndex].stringRef();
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

std::optional<PlistValue> PlistBinaryReader::read(QByteArrayView data, int maxDepth, QString *error)
{
    Reader reader(reinterpret_cast<const uchar *>(data.data()), quint64(data.size()));
    std::optional<PlistValue> value = reader.read(maxDepth);
    if (!value && error)
        *error = reader.error;
    return value;
}

} // namespace zembo
