#include "platform/foundation/PlistBinaryReader.h"
#include "platform/foundation/BinaryPlistCheck.h"
#include "platform/foundation/BinaryPlistTrailer.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include <sys/mman.h>

namespace zembo {

namespace {

inline __attribute__((always_inline)) quint64 bigEndian(const uchar *p, int size)
{
    return BinaryPlistTrailer::bigEndian(p, size);
}

// A reference or offset of `size` bytes (1 to 8) at p, read as the word of eight bytes that
// starts there: every reference and offset of a list whose trailer was read has eight bytes
// of the file from its start on (the trailer follows them).
inline quint64 wordAt(const uchar *p, int size)
{
    return qFromBigEndian<quint64>(p) >> (64 - 8 * size);
}

double doubleFromBits(quint64 bits)
{
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// What an object expands to, as BinaryPlistCheck measures it: its values (itself and all
// below it, shared ones counted at every place), the bytes of text and data among them, and
// the height of its tree.
struct Measure
{
    quint64 values = 1;
    quint64 bytes = 0;
    int height = 0;
};

// An array of trivial elements, all bits zero at first, of which only the pages that are
// used are ever touched: a large one lies in memory of its own (fresh memory is zero), a small
// one on the heap.
template <typename T> class ZeroedArray
{
public:
    explicit ZeroedArray(quint64 count)
    {
        const quint64 bytes = count * sizeof(T);
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) {
            return;
        } else if (bytes < kOwnMemory) {
            m_items = static_cast<T *>(std::calloc(size_t(count ? count : 1), sizeof(T)));
        } else {
            void *region =
                ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (region != MAP_FAILED) {
                m_items = static_cast<T *>(region);
                m_mapped = size_t(bytes);
            }
        }
    }
    ZeroedArray(const ZeroedArray &) = delete;
    ZeroedArray &operator=(const ZeroedArray &) = delete;
    ~ZeroedArray()
    {
        if (m_mapped)
            ::munmap(m_items, m_mapped);
        else
            std::free(m_items);
    }

    bool ready() const { return m_items; }
    T &operator[](quint64 index) { return m_items[index]; }
    const T &operator[](quint64 index) const { return m_items[index]; }

private:
    static constexpr quint64 kOwnMemory = quint64(256) << 10;

    T *m_items = nullptr;
    size_t m_mapped = 0;
};

// Objects built for later references, by index, with their measures when the read measures:
// room for all, of which only the pages used are touched (an Invalid value is all zero bits),
// and only the values put are destroyed.
class Kept
{
public:
    static_assert(std::is_standard_layout_v<PlistValue> && sizeof(PlistValue) == 16);

    Kept(quint64 count, bool measured) : m_items(count), m_measures(measured ? count : 0) {}
    Kept(const Kept &) = delete;
    Kept &operator=(const Kept &) = delete;
    ~Kept()
    {
        for (quint64 index : m_put)
            m_items[index].~PlistValue();
    }

    bool ready() const { return m_items.ready() && m_measures.ready(); }
    const PlistValue &at(quint64 index) const { return m_items[index]; }
    const Measure &measureAt(quint64 index) const { return m_measures[index]; }
    void put(quint64 index, const PlistValue &value)
    {
        new (&m_items[index]) PlistValue(value);
        m_put.push_back(index);
    }
    void putMeasure(quint64 index, const Measure &measure) { m_measures[index] = measure; }

private:
    ZeroedArray<PlistValue> m_items;
    ZeroedArray<Measure> m_measures;
    std::vector<quint64> m_put;
};

class Reader
{
public:
    // How the reader learns which objects are referred to more than once (and kept for the
    // later references): from the check's list, by keeping every object, or by counting the
    // references of the table itself, measuring as it builds.
    enum class Mode { Listed, KeepAll, Measured };

    Reader(const uchar *bytes, quint64 size, Mode mode, const std::vector<bool> *shared)
        : m_bytes(bytes), m_size(size), m_mode(mode), m_shared(shared)
    {}

    QString error;

    std::optional<PlistValue> read(int maxDepth)
    {
        if (!readTrailer())
            return fail();
        // One byte per object: where the read stands with it and, when measuring, how often
        // the containers of the table refer to it (0, 1, or 2 for more).
        std::vector<uchar> state(m_trailer.count, Unseen);
        if (m_mode == Mode::Measured)
            countReferences(state);
        // Built objects, shared by every later reference; released when the read ends.
        const bool measured = m_mode == Mode::Measured;
        Kept built(m_trailer.count, measured);
        if (!built.ready()) {
            error = QStringLiteral("property list too large");
            return fail();
        }
        const auto keep = [&](quint64 index) {
            switch (m_mode) {
            case Mode::Listed:
                return index >= m_shared->size() || (*m_shared)[size_t(index)];
            case Mode::KeepAll:
                return true;
            case Mode::Measured:
                return (state[index] & Referred) > 1;
            }
            return true;
        };
        const quint64 maxValues = BinaryPlistCheck::maxValues(m_size, m_trailer.count);
        const quint64 maxBytes = BinaryPlistCheck::maxBytes(m_size);

        struct Frame
        {
            quint64 index;
            const uchar *refs;
            quint64 length; // elements (entries for a dictionary)
            quint64 next;
            bool dictionary;
            // A dictionary's keys are matched against those of a recent dictionary (shape);
            // only when they differ are they listed (keys, in order).
            const PlistDictionary *shape;
            const QString *shapeKeys; // its keys, shapeCount of them
            qsizetype shapeCount;
            qsizetype shaped;
            bool offShape;
            QStringList keys;
            PlistArray items; // elements, or a dictionary's values
            Measure measure;
        };
        std::vector<Frame> stack;
        Shapes shapes{};
        // Every dictionary made a shape, held until the read ends (a dictionary with a key
        // twice drops the values of the earlier places, a shape among them perhaps).
        std::vector<PlistValue> shaped;
        PlistValue result;
        // Adds a child's measure to the container on top of the stack; false past a budget or
        // the depth. (Both sums stay within twice their budget, which fails them at once.)
        const auto account = [&](const Measure &child) __attribute__((always_inline))
        {
            Measure &parent = stack.back().measure;
            if (child.height > 0 && quint64(stack.size()) + quint64(child.height) > quint64(maxDepth))
                return false;
            parent.height = std::max(parent.height, child.height + 1);
            parent.values += child.values;
            parent.bytes += child.bytes;
            return parent.values <= maxValues && parent.bytes <= maxBytes;
        };

        // Builds a leaf at once or opens a frame for a container; false on a malformed object
        // (or, measuring, one past the budgets).
        const auto enter = [&](quint64 index, PlistValue *leaf) {
            if (index >= m_trailer.count || (state[index] & Progress) == OnPath)
                return false;
            if ((state[index] & Progress) == Built) {
                *leaf = built.at(index);
                return !measured || account(built.measureAt(index));
            }
            Container container;
            quint64 bytes = 0;
            if (!object(index, leaf, &container, &bytes))
                return false;
            if (!container.refs) {
                if (keep(index)) {
                    state[index] = uchar((state[index] & ~Progress) | Built);
                    built.put(index, *leaf);
                    if (measured)
                        built.putMeasure(index, Measure{1, bytes, 0});
                }
                return !measured || stack.empty() || account(Measure{1, bytes, 0});
            }
            state[index] = uchar((state[index] & ~Progress) | OnPath);
            PlistArray items;
            items.reserve(qsizetype(container.length));
            stack.push_back({index,
                             container.refs,
                             container.length,
                             0,
                             container.dictionary,
                             nullptr,
                             nullptr,
                             0,
                             0,
                             false,
                             {},
                             std::move(items),
                             Measure{}});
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
                    if (!frame.offShape && frame.shape && frame.shaped == frame.shapeCount) {
                        done = PlistValue(PlistDictionary::withKeysOf(*frame.shape, std::move(frame.items)));
                    } else {
                        if (!frame.offShape)
                            frame.keys =
                                frame.shape ? frame.shape->keys().first(frame.shaped) : QStringList();
                        done = PlistValue(PlistDictionary(std::move(frame.keys), std::move(frame.items)));
                        if (!done.toDictionary().isEmpty()) {
                            std::move_backward(shapes.begin(), shapes.end() - 1, shapes.end());
                            shapes.front() = &done.toDictionary();
                            shaped.push_back(done);
                        }
                    }
                } else {
                    done = PlistValue(std::move(frame.items));
                }
                const quint64 index = frame.index;
                const Measure measure = frame.measure;
                stack.pop_back();
                // Built again should it be met once more (which the count rules out).
                state[index] &= uchar(~Progress);
                if (keep(index)) {
                    state[index] |= Built;
                    built.put(index, done);
                    if (measured)
                        built.putMeasure(index, measure);
                }
                if (stack.empty()) {
                    result = std::move(done);
                } else {
                    stack.back().items.append(std::move(done));
                    if (measured && !account(measure))
                        return fail();
                }
                continue;
            }
            // The element lies one level below the containers on the stack.
            if (stack.size() > size_t(maxDepth)) {
                error = QStringLiteral("property list nested too deeply");
                return fail();
            }
            const quint64 i = frame.next++;
            const quint64 childIndex =
                wordAt(frame.refs + (frame.dictionary ? frame.length + i : i) * quint64(m_trailer.refSize),
                       m_trailer.refSize);
            if (frame.dictionary) {
                const quint64 keyIndex =
                    wordAt(frame.refs + i * quint64(m_trailer.refSize), m_trailer.refSize);
                // The key is read once; later dictionaries take its text where it was kept.
                PlistValue read;
                const PlistValue *key = &read;
                if (keyIndex < m_trailer.count && (state[keyIndex] & Progress) == Built) {
                    key = &built.at(keyIndex);
                    if (measured && !account(built.measureAt(keyIndex)))
                        return fail();
                } else if (!enter(keyIndex, &read)) {
                    return fail();
                }
                if (!key->isStringObject())
                    return fail();
                const QString &text = key->stringRef();
                if (!frame.offShape) {
                    if (i == 0) {
                        frame.shape = shapeFor(shapes, text);
                        frame.shapeKeys = frame.shape ? frame.shape->keys().constData() : nullptr;
                        frame.shapeCount = frame.shape ? frame.shape->count() : 0;
                    }
                    if (frame.shaped < frame.shapeCount && isSame(frame.shapeKeys[frame.shaped], text)) {
                        ++frame.shaped;
                    } else {
                        frame.offShape = true;
                        frame.keys = frame.shape ? frame.shape->keys().first(frame.shaped) : QStringList();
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
                stack.back().items.append(std::move(child));
        }
        return result;
    }

private:
    // The state byte: references counted (two bits), and the read's progress.
    enum : uchar { Referred = 3, Unseen = 0, OnPath = 4, Built = 8, Progress = 12 };

    // The dictionaries read last with distinct keys, the latest first.
    using Shapes = std::array<const PlistDictionary *, 4>;

    // The recent dictionary whose first key is key, else null.
    static const PlistDictionary *shapeFor(const Shapes &shapes, const QString &key)
    {
        for (const PlistDictionary *shape : shapes) {
            if (shape && isSame(shape->keyAt(0), key))
                return shape;
        }
        return nullptr;
    }

    // Keys read from one object share their characters.
    static bool isSame(const QString &a, const QString &b)
    {
        return a.size() == b.size() && (a.constData() == b.constData() || a == b);
    }

    struct Container
    {
        const uchar *refs = nullptr;
        quint64 length = 0;
        bool dictionary = false;
    };

    const uchar *m_bytes;
    quint64 m_size;
    Mode m_mode;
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

    // Where object `index` (below the count) starts; 0 unless that lies between the header
    // and the offset table.
    quint64 objectOffset(quint64 index) const
    {
        const quint64 offset = wordAt(m_bytes + m_trailer.tableOffset + index * quint64(m_trailer.offsetSize),
                                      m_trailer.offsetSize);
        return offset >= BinaryPlistTrailer::kHeaderSize && offset < m_trailer.tableOffset ? offset : 0;
    }

    // Counts into state how often the containers of the table refer to each object, up to two.
    // (A container that does not fit the table is left for the walk to refuse, should it be
    // met.)
    void countReferences(std::vector<uchar> &state) const
    {
        const quint64 end = m_trailer.tableOffset;
        const int refSize = m_trailer.refSize;
        uchar *counts = state.data();
        for (quint64 index = 0; index < m_trailer.count; ++index) {
            const quint64 offset = objectOffset(index);
            if (offset == 0)
                continue;
            const uchar marker = m_bytes[offset];
            const int type = marker >> 4;
            if (type < 0xA || type > 0xD)
                continue;
            quint64 at = offset + 1;
            quint64 length = marker & 0x0F;
            if (length == 0x0F) {
                if (at >= end || (m_bytes[at] >> 4) != 0x1 || (m_bytes[at] & 0x0F) > 3)
                    continue;
                const int width = 1 << (m_bytes[at] & 0x0F);
                if (quint64(width) > end - at - 1)
                    continue;
                length = bigEndian(m_bytes + at + 1, width);
                at += 1 + quint64(width);
            }
            const quint64 room = end - at;
            const quint64 refs = type == 0xD ? 2 * length : length;
            if (length > room || refs > room / quint64(refSize))
                continue;
            const uchar *p = m_bytes + at;
            for (quint64 r = 0; r < refs; ++r, p += refSize) {
                const quint64 child = wordAt(p, refSize);
                if (child < m_trailer.count && (counts[child] & Referred) < 2)
                    ++counts[child];
            }
        }
    }

    // Reads object `index`: a leaf into *leaf (with the bytes of its text or data), or where
    // a container's references lie.
    bool object(quint64 index, PlistValue *leaf, Container *container, quint64 *payload) const
    {
        const quint64 offset = objectOffset(index);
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
            *payload = length;
            return true;
        case 0x5:
            if (length > room)
                return false;
            *leaf = PlistValue(QString::fromLatin1(p, qsizetype(length)));
            *payload = length;
            return true;
        case 0x6: {
            if (length > room / 2)
                return false;
            QString text(qsizetype(length), Qt::Uninitialized);
            char16_t *out = reinterpret_cast<char16_t *>(text.data());
            const uchar *in = m_bytes + at;
            for (quint64 i = 0; i < length; ++i)
                out[i] = char16_t((in[2 * i] << 8) | in[2 * i + 1]);
            *leaf = PlistValue(std::move(text));
            *payload = 2 * length;
            return true;
        }
        case 0x7:
            if (length > room)
                return false;
            *leaf = PlistValue(QString::fromUtf8(p, qsizetype(length)));
            *payload = length;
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
    Reader reader(reinterpret_cast<const uchar *>(data.data()), quint64(data.size()),
                  shared ? Reader::Mode::Listed : Reader::Mode::KeepAll, shared);
    std::optional<PlistValue> value = reader.read(maxDepth);
    if (!value && error)
        *error = reader.error;
    return value;
}

std::optional<PlistValue> PlistBinaryReader::readChecked(QByteArrayView data, int maxDepth, QString *error)
{
    const auto *bytes = reinterpret_cast<const uchar *>(data.data());
    Reader reader(bytes, quint64(data.size()), Reader::Mode::Measured, nullptr);
    if (std::optional<PlistValue> value = reader.read(maxDepth))
        return value;
    // Refused: the check and the read after it give the reason, in the order they always did.
    std::vector<bool> shared;
    const BinaryPlistCheck::Result check = BinaryPlistCheck::check(data, maxDepth, &shared);
    if (check != BinaryPlistCheck::Result::Acceptable) {
        if (error)
            *error = BinaryPlistCheck::reason(check);
        return std::nullopt;
    }
    return read(data, maxDepth, error, &shared);
}

} // namespace zembo
