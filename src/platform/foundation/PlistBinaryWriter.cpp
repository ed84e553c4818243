#include "platform/foundation/PlistBinaryWriter.h"

#include "platform/foundation/PlistCodec.h"

#include <QDate>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <array>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <sys/mman.h>

namespace zembo {

namespace {

// Seconds from 2001-01-01 to the first and past the last day a four-digit year names.
const double kFirstDate = double(QDate(2001, 1, 1).daysTo(QDate(1, 1, 1))) * 86400;
const double kPastLastDate = double(QDate(2001, 1, 1).daysTo(QDate(9999, 12, 31)) + 1) * 86400;

enum class Shape : uchar { Scalar, Key, Array, Dictionary };

// One object of the table: the value (or key) it is written from and, for containers, where
// its references lie in the shared list (12 bytes: a large list has millions of objects).
static_assert(alignof(PlistValue) >= 4 && alignof(QString) >= 4,
              "two low bits of a source pointer hold its shape");

struct __attribute__((packed, aligned(4))) Object
{
    quintptr tagged; // the source (const PlistValue * or, for keys, const QString *) | shape
    quint32 firstRef = 0;

    Shape shape() const { return Shape(tagged & 3); }
    const void *source() const { return reinterpret_cast<const void *>(tagged & ~quintptr(3)); }
    const PlistValue &value() const { return *static_cast<const PlistValue *>(source()); }
    const QString &key() const { return *static_cast<const QString *>(source()); }
    // References of a container (a dictionary's keys, then its values).
    quint64 refCount() const
    {
        return shape() == Shape::Dictionary ? 2 * quint64(value().count()) : quint64(value().count());
    }
};

quint64 doubleBits(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

int bytesFor(quint64 value)
{
    int n = 1;
    while (n < 8 && (value >> (8 * n)) != 0)
        ++n;
    return n;
}

// Writes into a buffer sized beforehand for everything written through it.
struct Output
{
    char *p;

    void byte(int value) { *p++ = char(uchar(value)); }

    void bigEndian(quint64 value, int size)
    {
        switch (size) {
        case 1:
            *p++ = char(uchar(value));
            return;
        case 2:
            store(qToBigEndian(quint16(value)));
            return;
        case 3:
            store(qToBigEndian(quint16(value >> 8)));
            *p++ = char(uchar(value));
            return;
        case 4:
            store(qToBigEndian(quint32(value)));
            return;
        case 8:
            store(qToBigEndian(value));
            return;
        default:
            for (int i = size - 1; i >= 0; --i)
                *p++ = char(uchar(value >> (8 * i)));
        }
    }

    template <typename Word> void store(Word word)
    {
        std::memcpy(p, &word, sizeof word);
        p += sizeof word;
    }

    // An integer object: 1, 2, 4 or 8 bytes; 16 for unsigned values above the signed range.
    void integer(quint64 bits, bool wide)
    {
        if (wide) {
            byte(0x14);
            bigEndian(0, 8);
            bigEndian(bits, 8);
            return;
        }
        int log = 3;
        if (bits <= 0xFF)
            log = 0;
        else if (bits <= 0xFFFF)
            log = 1;
        else if (bits <= 0xFFFFFFFFu)
            log = 2;
        byte(0x10 | log);
        bigEndian(bits, 1 << log);
    }

    void marker(int type, quint64 count)
    {
        if (count < 15) {
            byte((type << 4) | int(count));
            return;
        }
        byte((type << 4) | 0x0F);
        integer(count, false);
    }

    // ASCII when every character is (copied while checking), else UTF-16 big-endian written
    // over the copy.
    void text(const QString &text)
    {
        const char16_t *chars = reinterpret_cast<const char16_t *>(text.constData());
        const qsizetype n = text.size();
        char *start = p;
        marker(0x5, quint64(n));
        char16_t seen = 0;
        for (qsizetype i = 0; i < n; ++i) {
            seen |= chars[i];
            p[i] = char(chars[i]);
        }
        if (seen < 0x80) {
            p += n;
            return;
        }
        *start = char(uchar((0x6 << 4) | (uchar(*start) & 0x0F)));
        for (qsizetype i = 0; i < n; ++i) {
            *p++ = char(uchar(chars[i] >> 8));
            *p++ = char(uchar(chars[i]));
        }
    }
};

// The most bytes a marker with its count takes.
constexpr quint64 kMarkerBound = 10;
// The most bytes any integer, real, date, boolean or UID object takes.
constexpr quint64 kScalarBound = 17;

bool isUnsignedCode(char type)
{
    return type == 'C' || type == 'S' || type == 'I' || type == 'L' || type == 'Q';
}

enum ScalarTag : uchar { Integer, WideInteger, Real, Date, Boolean, Uid };

quint64 mix(quint64 a, quint64 b)
{
    quint64 h = a ^ (b * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// Asks for the cache line at p without waiting for it. GCC 12 dropped __builtin_prefetch from
// the look-ahead below at -O1 and above, hence the instruction itself where there is one.
inline void prefetchLine(const void *p)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// A fixed array of trivial elements. A large one lies in memory of its own, on 2 MiB pages
// where the system gives them: the tables below are probed at random places, and with small
// pages nearly every probe of a large table would first wait for its page's address.
template <typename T> class PageArray
{
public:
    PageArray() = default;
    PageArray(size_t count, const T &fill) : m_count(count)
    {
        const size_t bytes = count * sizeof(T);
        if (bytes >= kLarge) {
            m_mapped = (bytes + kHuge - 1) / kHuge * kHuge + kHuge;
            void *region =
                ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (region == MAP_FAILED) {
                m_mapped = 0;
            } else {
                m_region = region;
                const auto aligned = (quintptr(region) + kHuge - 1) & ~quintptr(kHuge - 1);
                ::madvise(reinterpret_cast<void *>(aligned), m_mapped - (aligned - quintptr(region)),
                          MADV_HUGEPAGE);
                m_items = reinterpret_cast<T *>(aligned);
            }
        }
        if (!m_items) {
            m_owned.reset(new T[count]);
            m_items = m_owned.get();
        }
        std::fill(m_items, m_items + count, fill);
    }
    PageArray(const PageArray &) = delete;
    PageArray &operator=(const PageArray &) = delete;
    ~PageArray() { unmap(); }

    void swap(PageArray &other) noexcept
    {
        std::swap(m_items, other.m_items);
        std::swap(m_count, other.m_count);
        std::swap(m_region, other.m_region);
        std::swap(m_mapped, other.m_mapped);
        m_owned.swap(other.m_owned);
    }

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    T &operator[](size_t i) { return m_items[i]; }
    const T &operator[](size_t i) const { return m_items[i]; }
    T *begin() { return m_items; }
    T *end() { return m_items + m_count; }

private:
    static constexpr size_t kHuge = size_t(2) << 20;
    static constexpr size_t kLarge = size_t(4) << 20;

    T *m_items = nullptr;
    size_t m_count = 0;
    void *m_region = nullptr;
    size_t m_mapped = 0;
    std::unique_ptr<T[]> m_owned;

    void unmap()
    {
        if (m_region)
            ::munmap(m_region, m_mapped);
    }
};

// A table from a word and a 3-bit tag to an object index, by open addressing over one flat
// array of 16-byte slots (a large list holds millions of values to share; a probe touches one
// cache line). Placement is seeded per process, so that no file can choose colliding values.
class IndexTable
{
public:
    // Room for count entries: a table a third larger (no power of two, which could take
    // nearly twice that).
    void reserve(size_t count)
    {
        const size_t capacity = std::max<size_t>(16, count + count / 3 + 1);
        if (capacity > m_slots.size())
            grow(capacity);
    }

    // The index of the entry with key (a, tag) that `same` accepts, else -1 after adding
    // (a, tag) as `index` when asked to.
    template <typename Same> qint64 find(quint64 a, int tag, quint64 index, bool add, Same same)
    {
        if ((m_count + 1) * 4 > m_slots.size() * 3)
            grow(std::max<size_t>(16, m_slots.size() * 2));
        const size_t capacity = m_slots.size();
        for (size_t i = start(a, tag, capacity);; i = i + 1 == capacity ? 0 : i + 1) {
            Slot &slot = m_slots[i];
            if (slot.indexTag == kEmpty) {
                if (add) {
                    slot = {a, (index << 3) | quint64(tag)};
                    ++m_count;
                }
                return -1;
            }
            if (slot.a == a && int(slot.indexTag & 7) == tag && same(slot.indexTag >> 3))
                return qint64(slot.indexTag >> 3);
        }
    }

    // Gives the memory back; the table is empty afterwards.
    void release()
    {
        PageArray<Slot>().swap(m_slots);
        m_count = 0;
    }

    // Brings the slot a probe for (a, tag) starts at towards the cache.
    void prefetch(quint64 a, int tag) const
    {
        if (!m_slots.empty())
            prefetchLine(&m_slots[start(a, tag, m_slots.size())]);
    }

private:
    static constexpr quint64 kEmpty = ~quint64(0);
    struct Slot
    {
        quint64 a, indexTag;
    };
    PageArray<Slot> m_slots;
    size_t m_count = 0;
    const quint64 m_seed = QHashSeed::globalSeed();

    // The slot a probe for (a, tag) starts at: the hash scaled to the capacity.
    size_t start(quint64 a, int tag, size_t capacity) const
    {
        const quint64 hash = mix(a ^ m_seed, quint64(tag) + 1);
        return size_t((unsigned __int128)hash * capacity >> 64);
    }

    void grow(size_t capacity)
    {
        PageArray<Slot> old(capacity, Slot{0, kEmpty});
        old.swap(m_slots);
        for (const Slot &slot : old) {
            if (slot.indexTag == kEmpty)
                continue;
            size_t i = start(slot.a, int(slot.indexTag & 7), capacity);
            while (m_slots[i].indexTag != kEmpty)
                i = i + 1 == capacity ? 0 : i + 1;
            m_slots[i] = slot;
        }
    }
};

// Equal texts share one object: found first by the characters copies of one text share
// (keys repeated in every dictionary of a list that was read), else by the text's hash and
// then the text.
class TextPool
{
public:
    // A pool of texts met again and again (keys) looks every text up by its characters first;
    // another only its longer texts, for which hashing costs more than a look-up that fails.
    explicit TextPool(bool recurring) : m_recurring(recurring) {}

    void reserve(size_t count)
    {
        if (m_recurring)
            m_shared.reserve(count);
        m_texts.reserve(count);
    }

    bool bySharing(const QString &text) const { return m_recurring || text.size() > kShortText; }

    static quint64 hashOf(const QString &text) { return quint64(qHash(text, QHashSeed::globalSeed())); }

    // The object of text, or -1 with the text noted as object `index` when it is new;
    // textOf(i) answers the text of object i. hash, when given, is hashOf(text).
    template <typename TextOf>
    qint64 find(const QString &text, quint64 index, TextOf textOf, const quint64 *hash = nullptr)
    {
        if (!bySharing(text)) {
            return m_texts.find(hash ? *hash : hashOf(text), 0, index, true,
                                [&](quint64 other) { return textOf(other) == text; });
        }
        const auto chars = quint64(quintptr(text.constData()));
        const auto sameSize = [&](quint64 other) { return textOf(other).size() == text.size(); };
        const qint64 shared = m_shared.find(chars, 0, 0, false, sameSize);
        if (shared >= 0)
            return shared;
        const qint64 found = m_texts.find(hash ? *hash : hashOf(text), 0, index, true,
                                          [&](quint64 other) { return textOf(other) == text; });
        m_shared.find(chars, 0, found >= 0 ? quint64(found) : index, true, sameSize);
        return found;
    }

    // Bring the slots a find of text starts at towards the cache: the one of its characters,
    // the one of its hash.
    void prefetchShared(const QString &text) const
    {
        if (bySharing(text))
            m_shared.prefetch(quint64(quintptr(text.constData())), 0);
    }
    void prefetchHash(quint64 hash) const { m_texts.prefetch(hash, 0); }

    void release()
    {
        m_shared.release();
        m_texts.release();
    }

private:
    static constexpr qsizetype kShortText = 64;

    const bool m_recurring;
    IndexTable m_shared;
    IndexTable m_texts;
};

class Builder
{
public:
    QString error;

    bool build(const PlistValue &root)
    {
        // References are 32-bit here (the file may widen them to 8 bytes); a tree of more values
        // than that would not fit in memory anyway.
        if (!reserve(root)) {
            error = QStringLiteral("property list too large");
            return false;
        }
        std::vector<Frame> stack;
        Lead lead(*this, root);
        for (int i = 0; i < Lead::kDistance; ++i)
            lead.step();
        const auto push = [&](const PlistValue &value, quint64 index) {
            const Shape shape = m_objects[index].shape();
            if (shape != Shape::Array && shape != Shape::Dictionary)
                return;
            const bool isDictionary = shape == Shape::Dictionary;
            const qsizetype count = value.count();
            const quint64 first = m_refs.size();
            m_objects[index].firstRef = quint32(first);
            m_refs.resize(m_refs.size() + size_t(isDictionary ? 2 * count : count));
            stack.push_back({&value, isDictionary ? &value.toDictionary() : nullptr, first, count, 0});
        };
        quint64 rootIndex = 0;
        if (!add(root, &rootIndex))
            return false;
        push(root, rootIndex);
        while (!stack.empty()) {
            Frame &frame = stack.back();
            if (frame.next == frame.count) {
                stack.pop_back();
                continue;
            }
            // The element lies one level below the containers on the stack.
            if (stack.size() > size_t(PlistCodec::kMaxDepth)) {
                error = QStringLiteral("property list nested too deeply");
                return false;
            }
            lead.step();
            const qsizetype i = frame.next++;
            const PlistValue *child = nullptr;
            quint64 at = frame.firstRef + quint64(i);
            if (frame.dictionary) {
                m_refs[at] = quint32(addKey(frame.dictionary->keyAt(i)));
                child = &frame.dictionary->valueAt(i);
                at += quint64(frame.count);
            } else {
                child = &frame.container->toArray().at(i);
            }
            quint64 index = 0;
            if (!add(*child, &index))
                return false;
            m_refs[at] = quint32(index);
            push(*child, index);
        }
        // The tables of shared values are done with: their memory goes before the file's is taken.
        m_strings.release();
        m_keys.release();
        m_scalars.release();
        m_data.release();
        return true;
    }

    QByteArray serialize()
    {
        const quint64 count = m_objects.size();
        const int refSize = bytesFor(count);
        QByteArray bytes;
        // Objects, the offset table (at most 8 bytes an object) and the trailer.
        const quint64 bound = 8 + m_bound + quint64(m_refs.size()) * quint64(refSize) + count * 8 + 32;
        bytes.resize(qsizetype(bound));
        // Offsets are kept in the objects' 32-bit fields, or apart for a file that may pass 4 GiB.
        std::vector<quint64> wideOffsets(bound > std::numeric_limits<quint32>::max() ? count : 0);
        char *const start = bytes.data();
        Output out{start};
        std::memcpy(out.p, "bplist00", 8);
        out.p += 8;
        for (size_t i = 0; i < m_objects.size(); ++i) {
            Object &object = m_objects[i];
            const auto offset = quint64(out.p - start);
            switch (object.shape()) {
            case Shape::Key:
                out.text(object.key());
                break;
            case Shape::Array:
                out.marker(0xA, object.refCount());
                writeRefs(out, object, refSize);
                break;
            case Shape::Dictionary:
                out.marker(0xD, object.refCount() / 2);
                writeRefs(out, object, refSize);
                break;
            case Shape::Scalar:
                writeScalar(out, object.value());
                break;
            }
            // The references are written: the field keeps the object's offset from here on.
            if (wideOffsets.empty())
                object.firstRef = quint32(offset);
            else
                wideOffsets[i] = offset;
        }
        const auto tableOffset = quint64(out.p - start);
        const int offsetSize = bytesFor(tableOffset);
        for (size_t i = 0; i < m_objects.size(); ++i)
            out.bigEndian(wideOffsets.empty() ? m_objects[i].firstRef : wideOffsets[i], offsetSize);
        std::memset(out.p, 0, 6);
        out.p += 6;
        out.byte(offsetSize);
        out.byte(refSize);
        out.bigEndian(count, 8);
        out.bigEndian(0, 8); // the top object is the first one
        out.bigEndian(tableOffset, 8);
        bytes.resize(qsizetype(out.p - start));
        return bytes;
    }

private:
    // A container being walked: for the build, its references lie at firstRef (a dictionary's
    // keys, then its values), placed as its elements are met.
    struct Frame
    {
        const PlistValue *container;
        const PlistDictionary *dictionary; // null for an array
        quint64 firstRef;
        qsizetype count;
        qsizetype next;
    };

    // Walks the tree kDistance elements ahead of build(), meeting the same parts in the same
    // order, and brings the table slots their look-ups will probe (and the values themselves)
    // towards the cache. In a large list nearly every look-up lands on a slot far from the last
    // one; without the lead each would wait for memory in turn.
    class Lead
    {
    public:
        static constexpr int kDistance = 32;

        Lead(Builder &builder, const PlistValue &root) : m_builder(builder) { enter(root); }

        void step()
        {
            while (!m_stack.empty()) {
                Frame &frame = m_stack.back();
                if (frame.next == frame.count) {
                    m_stack.pop_back();
                    continue;
                }
                const qsizetype i = frame.next++;
                const PlistValue *child = nullptr;
                if (frame.dictionary) {
                    m_builder.m_keys.prefetchShared(frame.dictionary->keyAt(i));
                    child = &frame.dictionary->valueAt(i);
                } else {
                    child = &frame.container->toArray().at(i);
                }
                m_builder.prefetch(*child);
                enter(*child);
                return;
            }
        }

    private:
        Builder &m_builder;
        std::vector<Frame> m_stack;

        void enter(const PlistValue &value)
        {
            // The build stops at that depth.
            if (m_stack.size() > size_t(PlistCodec::kMaxDepth))
                return;
            if (value.isArray())
                m_stack.push_back({&value, nullptr, 0, value.count(), 0});
            else if (value.isDictionary())
                m_stack.push_back({&value, &value.toDictionary(), 0, value.count(), 0});
        }
    };

    // The key a scalar is shared by in m_scalars.
    static std::pair<ScalarTag, quint64> scalarKey(const PlistValue &value)
    {
        switch (value.kind()) {
        case PlistValue::Kind::Boolean:
            return {Boolean, value.toBool() ? 1u : 0u};
        case PlistValue::Kind::Integer: {
            const bool wide = isUnsignedCode(value.typeCode()) && value.toInt64() < 0;
            return {wide ? WideInteger : Integer, value.toUInt64()};
        }
        case PlistValue::Kind::Real:
            return {Real, doubleBits(value.toDouble())};
        case PlistValue::Kind::Date:
            return {Date, doubleBits(value.absoluteTime())};
        default:
            return {Uid, value.toUid()};
        }
    }

    // Hashes of strings the lead has met, for the build to take rather than hash them again.
    struct Hashed
    {
        const PlistValue *value;
        quint64 hash;
    };
    static constexpr size_t kHashed = 64;
    std::array<Hashed, kHashed> m_hashed{};
    size_t m_hashedIn = 0, m_hashedOut = 0;

    bool takeHash(const PlistValue &value, quint64 *hash)
    {
        m_hashedOut = std::max(m_hashedOut, m_hashedIn > kHashed ? m_hashedIn - kHashed : 0);
        for (size_t i = m_hashedOut; i < m_hashedIn; ++i) {
            const Hashed &entry = m_hashed[i % kHashed];
            if (entry.value == &value) {
                *hash = entry.hash;
                m_hashedOut = i + 1;
                return true;
            }
        }
        return false;
    }

    void prefetch(const PlistValue &value)
    {
        switch (value.kind()) {
        case PlistValue::Kind::Boolean:
        case PlistValue::Kind::Integer:
        case PlistValue::Kind::Real:
        case PlistValue::Kind::Date:
        case PlistValue::Kind::Uid: {
            const auto [tag, bits] = scalarKey(value);
            m_scalars.prefetch(bits, tag);
            break;
        }
        case PlistValue::Kind::String: {
            const QString &text = value.stringRef();
            const quint64 hash = TextPool::hashOf(text);
            m_strings.prefetchShared(text);
            m_strings.prefetchHash(hash);
            m_hashed[m_hashedIn++ % kHashed] = {&value, hash};
            break;
        }
        default:
            break;
        }
    }

    // Room for the objects, the references and the tables of shared values, so that none
    // grows while it is filled (the depth is checked later).
    bool reserve(const PlistValue &root)
    {
        qsizetype values = 1, texts = 0, keys = 0, scalars = 0, blobs = 0;
        // Only containers are stacked; the leaves of one are counted where they lie.
        const auto count = [&](const PlistValue &value) {
            switch (value.kind()) {
            case PlistValue::Kind::String:
                ++texts;
                return false;
            case PlistValue::Kind::Data:
                ++blobs;
                return false;
            case PlistValue::Kind::Array:
            case PlistValue::Kind::Dictionary:
                return true;
            default:
                ++scalars;
                return false;
            }
        };
        std::vector<const PlistValue *> pending;
        if (count(root))
            pending.push_back(&root);
        while (!pending.empty()) {
            const PlistValue *value = pending.back();
            pending.pop_back();
            if (value->isArray()) {
                for (const PlistValue &item : value->toArray()) {
                    if (count(item))
                        pending.push_back(&item);
                }
                values += value->count();
            } else {
                const PlistDictionary &dictionary = value->toDictionary();
                for (qsizetype i = 0; i < dictionary.count(); ++i) {
                    if (count(dictionary.valueAt(i)))
                        pending.push_back(&dictionary.valueAt(i));
                }
                values += 2 * dictionary.count();
                keys += dictionary.count();
            }
        }
        if (quint64(values) > std::numeric_limits<quint32>::max())
            return false;
        m_objects.reserve(size_t(values));
        m_refs.reserve(size_t(values));
        m_strings.reserve(texts);
        m_keys.reserve(std::min<qsizetype>(keys, 1 << 16));
        m_scalars.reserve(scalars);
        m_data.reserve(blobs);
        return true;
    }

    std::vector<Object> m_objects;
    std::vector<quint32> m_refs;
    TextPool m_strings{false};
    TextPool m_keys{true};
    IndexTable m_scalars;
    IndexTable m_data;
    // The most bytes the objects take, references aside.
    quint64 m_bound = 0;

    // The characters of a text object (a key without copying its text; a string's copy shares
    // the characters the tree keeps).
    QStringView textOf(quint64 index) const
    {
        const Object &object = m_objects[index];
        if (object.shape() == Shape::Key)
            return object.key();
        return QStringView(object.value().stringRef());
    }

    quint64 append(Shape shape, const void *source, quint64 bound)
    {
        m_objects.push_back({reinterpret_cast<quintptr>(source) | quintptr(shape)});
        m_bound += bound;
        return m_objects.size() - 1;
    }

    quint64 addKey(const QString &key)
    {
        const qint64 found = m_keys.find(key, m_objects.size(), [this](quint64 i) { return textOf(i); });
        if (found >= 0)
            return quint64(found);
        return append(Shape::Key, &key, kMarkerBound + 2 * quint64(key.size()));
    }

    bool addScalar(ScalarTag tag, quint64 bits, const PlistValue &value, quint64 *index)
    {
        const qint64 found = m_scalars.find(bits, tag, m_objects.size(), true, [](quint64) { return true; });
        *index = found >= 0 ? quint64(found) : append(Shape::Scalar, &value, kScalarBound);
        return true;
    }

    bool add(const PlistValue &value, quint64 *index)
    {
        switch (value.kind()) {
        case PlistValue::Kind::Invalid:
            error = QStringLiteral("property list holds an invalid value");
            return false;
        case PlistValue::Kind::Date: {
            const double t = value.absoluteTime();
            if (!std::isfinite(t) || t < kFirstDate || t >= kPastLastDate) {
                error = QStringLiteral("date out of the range a property list can hold");
                return false;
            }
            const auto [tag, bits] = scalarKey(value);
            return addScalar(tag, bits, value, index);
        }
        case PlistValue::Kind::Boolean:
        case PlistValue::Kind::Integer:
        case PlistValue::Kind::Real:
        case PlistValue::Kind::Uid: {
            const auto [tag, bits] = scalarKey(value);
            return addScalar(tag, bits, value, index);
        }
        case PlistValue::Kind::String: {
            const QString &text = value.stringRef();
            quint64 hash = 0;
            const bool hashed = takeHash(value, &hash);
            const qint64 found = m_strings.find(
                text, m_objects.size(), [this](quint64 i) { return textOf(i); }, hashed ? &hash : nullptr);
            *index = found >= 0 ? quint64(found)
                                : append(Shape::Scalar, &value, kMarkerBound + 2 * quint64(text.size()));
            return true;
        }
        case PlistValue::Kind::Data: {
            // Equal blobs share one object, as equal strings do.
            const QByteArray &data = value.dataRef();
            const auto hash = quint64(qHash(data, QHashSeed::globalSeed()));
            const qint64 found = m_data.find(hash, 0, m_objects.size(), true, [&](quint64 other) {
                return m_objects[other].value().dataRef() == data;
            });
            *index = found >= 0 ? quint64(found)
                                : append(Shape::Scalar, &value, kMarkerBound + quint64(data.size()));
            return true;
        }
        case PlistValue::Kind::Array:
            *index = append(Shape::Array, &value, kMarkerBound);
            return true;
        case PlistValue::Kind::Dictionary:
            *index = append(Shape::Dictionary, &value, kMarkerBound);
            return true;
        }
        return false;
    }

    void writeRefs(Output &out, const Object &object, int refSize) const
    {
        const quint64 count = object.refCount();
        const quint32 *refs = m_refs.data() + object.firstRef;
        for (quint64 i = 0; i < count; ++i)
            out.bigEndian(refs[i], refSize);
    }

    static void writeScalar(Output &out, const PlistValue &value)
    {
        switch (value.kind()) {
        case PlistValue::Kind::Boolean:
            out.byte(value.toBool() ? 0x09 : 0x08);
            break;
        case PlistValue::Kind::Integer:
            out.integer(value.toUInt64(), isUnsignedCode(value.typeCode()) && value.toInt64() < 0);
            break;
        case PlistValue::Kind::Real: {
            const double v = value.toDouble();
            const auto single = float(v);
            if (double(single) == v) {
                quint32 bits = 0;
                std::memcpy(&bits, &single, sizeof bits);
                out.byte(0x22);
                out.bigEndian(bits, 4);
            } else {
                out.byte(0x23);
                out.bigEndian(doubleBits(v), 8);
            }
            break;
        }
        case PlistValue::Kind::Date:
            out.byte(0x33);
            out.bigEndian(doubleBits(value.absoluteTime()), 8);
            break;
        case PlistValue::Kind::Uid: {
            const int size = bytesFor(value.toUid());
            const int width = size <= 1 ? 1 : size <= 2 ? 2 : size <= 4 ? 4 : 8;
            out.byte(0x80 | (width - 1));
            out.bigEndian(value.toUid(), width);
            break;
        }
        case PlistValue::Kind::String:
            out.text(value.stringRef());
            break;
        case PlistValue::Kind::Data: {
            const QByteArray &data = value.dataRef();
            out.marker(0x4, quint64(data.size()));
            if (!data.isEmpty())
                std::memcpy(out.p, data.constData(), size_t(data.size()));
            out.p += data.size();
            break;
        }
        default:
            break;
        }
    }
};

} // namespace

QByteArray PlistBinaryWriter::write(const PlistValue &value, QString *error)
{
    Builder builder;
    if (!builder.build(value)) {
        if (error)
            *error = builder.error;
        return {};
    }
    return builder.serialize();
}

} // namespace zembo
