#include "platform/foundation/PlistBinaryWriter.h"

#include "platform/foundation/PlistCodec.h"

#include <QDate>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <array>

#include <cmath>
#include <cstdlib>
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

template <typename Word> void store(char *p, Word word)
{
    std::memcpy(p, &word, sizeof word);
}

// Writes the low `size` bytes of value at p, most significant first.
inline __attribute__((always_inline)) void putBigEndian(char *p, quint64 value, int size)
{
    switch (size) {
    case 1:
        *p = char(uchar(value));
        return;
    case 2:
        store(p, qToBigEndian(quint16(value)));
        return;
    case 3:
        store(p, qToBigEndian(quint16(value >> 8)));
        p[2] = char(uchar(value));
        return;
    case 4:
        store(p, qToBigEndian(quint32(value)));
        return;
    case 8:
        store(p, qToBigEndian(value));
        return;
    default:
        for (int i = size - 1; i >= 0; --i)
            *p++ = char(uchar(value >> (8 * i)));
    }
}

quint64 getBigEndian(const char *p, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | uchar(p[i]);
    return value;
}

// Writes at a cursor into room made beforehand for everything written through it.
struct Output
{
    char *p;

    void byte(int value) { *p++ = char(uchar(value)); }

    void bigEndian(quint64 value, int size)
    {
        putBigEndian(p, value, size);
        p += size;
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

// The count a marker written at p gives (elements, characters or bytes), and where what it
// counts starts.
quint64 markerCount(const char *p, const char **after)
{
    const int low = uchar(*p) & 0x0F;
    if (low != 0x0F) {
        *after = p + 1;
        return quint64(low);
    }
    const int width = 1 << (uchar(p[1]) & 0x0F);
    *after = p + 2 + width;
    return getBigEndian(p + 2, width);
}

bool isUnsignedCode(char type)
{
    return type == 'C' || type == 'S' || type == 'I' || type == 'L' || type == 'Q';
}

// Booleans are shared apart, by their two objects.
enum ScalarTag : uchar { Integer, WideInteger, Real, Date, Uid };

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

constexpr size_t kHugePage = size_t(2) << 20;
// Memory from this size on is asked for on 2 MiB pages.
constexpr size_t kLargeMemory = size_t(4) << 20;

// Asks for the whole 2 MiB pages inside [start, start + bytes) to be given as such when first
// touched: a large array filled or probed page by page then takes one fault per 2 MiB instead
// of one per 4 KiB.
void adviseHugePages(void *start, size_t bytes)
{
    const auto first = (quintptr(start) + kHugePage - 1) & ~quintptr(kHugePage - 1);
    const auto last = (quintptr(start) + bytes) & ~quintptr(kHugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

// A fixed array of trivial elements, all bits zero at first. A large one lies in memory of its
// own, on 2 MiB pages where the system gives them (the offsets of millions of objects, the
// notes of millions of leaves). Fresh memory is zero already, so a large array is not filled:
// its pages are taken as they are first touched.
template <typename T> class PageArray
{
public:
    PageArray() = default;
    explicit PageArray(size_t count) : m_count(count)
    {
        const size_t bytes = count * sizeof(T);
        if (bytes >= kLargeMemory) {
            m_mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
            void *region =
                ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (region == MAP_FAILED) {
                m_mapped = 0;
            } else {
                m_region = region;
                adviseHugePages(region, m_mapped);
                const auto aligned = (quintptr(region) + kHugePage - 1) & ~quintptr(kHugePage - 1);
                m_items = reinterpret_cast<T *>(aligned);
            }
        }
        if (!m_items) {
            m_owned.reset(new T[count]());
            m_items = m_owned.get();
        }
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

// A table from a word to an object index, by open addressing over one flat array of 16-byte
// slots. Placement is seeded per process, so that no file can choose colliding values.
class IndexTable
{
public:
    // The index of the entry with key a that `same` accepts, else -1 after adding a as
    // `index` when asked to.
    template <typename Same> qint64 find(quint64 a, quint64 index, bool add, Same same)
    {
        if ((m_count + 1) * 4 > m_slots.size() * 3)
            grow(std::max<size_t>(16, m_slots.size() * 2));
        const size_t capacity = m_slots.size();
        for (size_t i = scaled(placement(a), capacity);; i = i + 1 == capacity ? 0 : i + 1) {
            Slot &slot = m_slots[i];
            if (slot.entry == 0) {
                if (add) {
                    slot = {a, index + 1};
                    ++m_count;
                }
                return -1;
            }
            if (slot.a == a && same(slot.entry - 1))
                return qint64(slot.entry - 1);
        }
    }

private:
    // A slot holds its key's word and index + 1: all zero bits when free.
    struct Slot
    {
        quint64 a, entry;
    };
    PageArray<Slot> m_slots;
    size_t m_count = 0;
    const quint64 m_seed = QHashSeed::globalSeed();

    quint64 placement(quint64 a) const { return mix(a ^ m_seed, 1); }
    static size_t scaled(quint64 placed, size_t capacity)
    {
        return size_t((unsigned __int128)placed * capacity >> 64);
    }

    void grow(size_t capacity)
    {
        PageArray<Slot> old(capacity);
        old.swap(m_slots);
        for (const Slot &slot : old) {
            if (slot.entry == 0)
                continue;
            size_t i = scaled(placement(slot.a), capacity);
            while (m_slots[i].entry != 0)
                i = i + 1 == capacity ? 0 : i + 1;
            m_slots[i] = slot;
        }
    }
};

// Equal keys share one object: found first by the characters copies of one text share
// (keys repeated in every dictionary of a list that was read), else by the text's hash and
// then the text.
class KeyPool
{
public:
    // The object of text, or -1 with the text noted as object `index` when it is new;
    // sizeOf(i) answers the length of object i's text, same(i) whether it is text.
    template <typename SizeOf, typename Same>
    qint64 find(const QString &text, quint64 index, SizeOf sizeOf, Same same)
    {
        const auto chars = quint64(quintptr(text.constData()));
        const auto sameSize = [&](quint64 other) { return sizeOf(other) == quint64(text.size()); };
        const qint64 shared = m_shared.find(chars, 0, false, sameSize);
        if (shared >= 0)
            return shared;
        const qint64 found = m_texts.find(quint64(qHash(text, QHashSeed::globalSeed())), index, true, same);
        m_shared.find(chars, found >= 0 ? quint64(found) : index, true, sameSize);
        return found;
    }

private:
    IndexTable m_shared;
    IndexTable m_texts;
};

// The file's bytes, made as the walk meets each object: one array that grows as it fills
// (a large one is moved by the system without copying), on 2 MiB pages when large.
class Bytes
{
public:
    // Room for n more bytes at the end, written through the answer and then kept by commit().
    char *room(quint64 n)
    {
        if (n > m_capacity - m_used)
            grow(m_used + n);
        return m_start + m_used;
    }
    void commit(const char *end) { m_used = quint64(end - m_start); }

    quint64 size() const { return m_used; }
    char *at(quint64 offset) { return m_start + offset; }
    const char *at(quint64 offset) const { return m_start + offset; }
    void truncate(quint64 size) { m_used = size; }
    void reserve(quint64 capacity)
    {
        if (capacity > m_capacity)
            grow(capacity);
    }

    QByteArray take()
    {
        m_bytes.resize(qsizetype(m_used));
        return std::move(m_bytes);
    }

private:
    QByteArray m_bytes;
    char *m_start = nullptr;
    quint64 m_used = 0;
    quint64 m_capacity = 0;

    void grow(quint64 need)
    {
        const quint64 capacity = std::max(need, m_capacity + m_capacity / 2);
        // Uninitialized: every byte up to m_used is written before it is read.
        m_bytes.resize(qsizetype(capacity));
        m_start = m_bytes.data();
        m_capacity = capacity;
        if (capacity >= kLargeMemory)
            adviseHugePages(m_start, size_t(capacity));
    }
};

// An array of trivial elements that grows as it is filled. A small one (the few leaves of a
// message) lives on the heap: memory of its own would cost a mapping, a fault and an unmapping
// for every list written. From kLargeMemory on it lies in memory of its own that the system
// moves rather than copies as it grows (on 2 MiB pages).
template <typename T> class GrowingArray
{
public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray &) = delete;
    GrowingArray &operator=(const GrowingArray &) = delete;
    ~GrowingArray() { release(); }

    // False when the memory could not be had.
    bool append(const T &item)
    {
        if (m_count == m_capacity && !grow())
            return false;
        m_items[m_count++] = item;
        return true;
    }
    size_t size() const { return m_count; }
    const T &operator[](size_t i) const { return m_items[i]; }

    void release()
    {
        if (m_mapped)
            ::munmap(m_items, m_capacity * sizeof(T));
        else
            std::free(m_items);
        m_items = nullptr;
        m_count = m_capacity = 0;
        m_mapped = false;
    }

private:
    T *m_items = nullptr;
    size_t m_count = 0;
    size_t m_capacity = 0;
    bool m_mapped = false;

    bool grow()
    {
        const size_t capacity = std::max<size_t>(64, 2 * m_capacity);
        const size_t bytes = capacity * sizeof(T);
        if (bytes < kLargeMemory) {
            void *items = std::realloc(m_items, bytes);
            if (!items)
                return false;
            m_items = static_cast<T *>(items);
            m_capacity = capacity;
            return true;
        }
        void *region =
            m_mapped ? ::mremap(m_items, m_capacity * sizeof(T), bytes, MREMAP_MAYMOVE)
                     : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED)
            return false;
        if (!m_mapped) {
            std::memcpy(region, m_items, m_count * sizeof(T));
            std::free(m_items);
            m_mapped = true;
        }
        m_items = static_cast<T *>(region);
        m_capacity = capacity;
        adviseHugePages(m_items, bytes);
        return true;
    }
};

// Finds the leaves of a tree (numbers, dates and UIDs; strings; data) that equal an earlier
// one of their kind in the order the walk that writes meets them, before that walk: each is
// noted in that order with a hash, the notes are spread over partitions by hash, and each
// partition, small enough for the cache, is matched in order. The walk then reads in order
// whether each leaf has an object already, instead of probing a table as large as the list at
// random. A note holds its place in the order and 32 bits of hash (`key`), and answers
// same(other) for a note of an equal leaf.
template <typename Note> class LeafMatcher
{
public:
    // Notes the next leaf; false when memory runs out.
    bool note(Note note)
    {
        note.order = quint32(m_notes.size());
        return m_notes.append(note);
    }

    // Matches the leaves noted; false when memory runs out.
    bool match()
    {
        const size_t count = m_notes.size();
        if (count == 0)
            return true;
        // Partitions of about a thousand leaves.
        int bits = 0;
        while (bits < 16 && (size_t(1) << bits) * kPerPartition < count)
            ++bits;
        const size_t partitions = size_t(1) << bits;
        const auto partitionOf = [&](const Note &note) { return bits ? size_t(note.key >> (32 - bits)) : 0; };
        std::vector<size_t> starts(partitions + 1, 0);
        for (size_t i = 0; i < count; ++i)
            ++starts[partitionOf(m_notes[i]) + 1];
        for (size_t p = 0; p < partitions; ++p)
            starts[p + 1] += starts[p];
        PageArray<Note> spread(count);
        {
            std::vector<size_t> next(starts.begin(), starts.end() - 1);
            for (size_t i = 0; i < count; ++i) {
                const Note &note = m_notes[i];
                spread[next[partitionOf(note)]++] = note;
            }
        }
        m_notes.release();
        PageArray<quint32>(count).swap(m_first);
        size_t largest = 0;
        for (size_t p = 0; p < partitions; ++p)
            largest = std::max(largest, starts[p + 1] - starts[p]);
        // A table per partition, twice its notes in slots, each the position of a note in the
        // partition plus one (0 when free).
        const auto spanBits = [](size_t notes) {
            int bits = 4;
            while ((size_t(1) << bits) < 2 * notes)
                ++bits;
            return bits;
        };
        std::vector<quint32> table(size_t(1) << spanBits(largest));
        for (size_t p = 0; p < partitions; ++p) {
            const Note *notes = &spread[starts[p]];
            const size_t n = starts[p + 1] - starts[p];
            const int span = spanBits(n);
            const size_t mask = (size_t(1) << span) - 1;
            std::fill(table.begin(), table.begin() + mask + 1, 0);
            // Within a partition the notes keep their order: the first of equal ones comes first.
            for (size_t i = 0; i < n; ++i) {
                const Note &note = notes[i];
                for (size_t at = size_t((note.key * 0x9E3779B1u) >> (32 - span));; at = (at + 1) & mask) {
                    if (table[at] == 0) {
                        table[at] = quint32(i + 1);
                        m_first[note.order] = note.order;
                        break;
                    }
                    const Note &other = notes[table[at] - 1];
                    if (other.key == note.key && note.same(other)) {
                        m_first[note.order] = other.order;
                        break;
                    }
                }
            }
        }
        return true;
    }

    // The object of the next leaf in walk order when an earlier one equals it (true);
    // otherwise false, and made() is told the object the caller makes for it.
    bool next(quint64 *index)
    {
        const quint32 first = m_first[m_next];
        if (first == m_next)
            return false;
        *index = m_first[first];
        ++m_next;
        return true;
    }
    void made(quint64 index)
    {
        // The place of a leaf met keeps its object once it is past.
        m_first[m_next++] = quint32(index);
    }

private:
    static constexpr size_t kPerPartition = 1024;

    GrowingArray<Note> m_notes;
    PageArray<quint32> m_first;
    quint32 m_next = 0;
};

// A number, date or UID: its kind (tag, in the key's low 3 bits) and 64 bits.
struct ScalarNote
{
    quint64 bits;
    quint32 order;
    quint32 key;
    bool same(const ScalarNote &other) const { return bits == other.bits; }
};

// A string or a blob, by where it lies in the tree.
template <typename Text> struct TextNote
{
    const Text *text;
    quint32 order;
    quint32 key;
    bool same(const TextNote &other) const { return *text == *other.text; }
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
        std::memcpy(m_bytes.room(8), "bplist00", 8);
        m_bytes.commit(m_bytes.at(8));
        std::vector<Frame> stack;
        quint64 rootIndex = 0;
        if (!add(root, &rootIndex))
            return false;
        push(stack, root);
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
            const qsizetype i = frame.next++;
            quint64 at = frame.refsAt + quint64(i) * quint64(m_refSize);
            const PlistValue *child = nullptr;
            if (frame.dictionary) {
                const quint64 key = keyIndex(frame, i);
                putBigEndian(m_bytes.at(at), key, m_refSize);
                at += quint64(frame.count) * quint64(m_refSize);
                child = &frame.dictionary->valueAt(i);
            } else {
                child = &frame.array->at(i);
            }
            quint64 index = 0;
            if (!add(*child, &index))
                return false;
            // (Adding may move the bytes: the place is taken after.)
            putBigEndian(m_bytes.at(at), index, m_refSize);
            push(stack, *child);
        }
        return true;
    }

    QByteArray serialize()
    {
        const quint64 count = m_count;
        // References were made as wide as the values could need; fewer objects may need fewer bytes.
        if (bytesFor(count) < m_refSize)
            narrowReferences(bytesFor(count));
        const quint64 tableOffset = m_bytes.size();
        const int offsetSize = bytesFor(tableOffset);
        Output out{m_bytes.room(count * quint64(offsetSize) + 32)};
        for (quint64 i = 0; i < count; ++i)
            out.bigEndian(offsetOf(i), offsetSize);
        std::memset(out.p, 0, 6);
        out.p += 6;
        out.byte(offsetSize);
        out.byte(m_refSize);
        out.bigEndian(count, 8);
        out.bigEndian(0, 8); // the top object is the first one
        out.bigEndian(tableOffset, 8);
        m_bytes.commit(out.p);
        return m_bytes.take();
    }

private:
    // The object indexes of the keys of dictionaries that share their key list (those read from
    // a file share it by record), by list, as each is first met; kUnknown until then.
    static constexpr quint32 kUnknown = ~quint32(0);
    struct KnownKeys
    {
        const QStringList *list = nullptr;
        std::vector<quint32> indexes;
    };
    std::array<KnownKeys, 8> m_knownKeys;
    size_t m_knownNext = 0;

    // A container being walked: its references lie at refsAt in the bytes (a dictionary's
    // keys, then its values), placed as its elements are met.
    struct Frame
    {
        quint64 refsAt;
        qsizetype count;
        qsizetype next;
        const PlistArray *array;           // an array's elements
        const PlistDictionary *dictionary; // a dictionary's entries
        const QStringList *keys;           // and its keys
        KnownKeys *known;                  // where its key indexes are kept, while they are
    };

    void push(std::vector<Frame> &stack, const PlistValue &value)
    {
        if (value.isArray()) {
            stack.push_back({m_refsAt, value.count(), 0, &value.toArray(), nullptr, nullptr, nullptr});
        } else if (value.isDictionary()) {
            const PlistDictionary &dictionary = value.toDictionary();
            const QStringList *keys = &dictionary.keys();
            stack.push_back({m_refsAt, value.count(), 0, nullptr, &dictionary, keys, knownKeys(keys)});
        }
    }

    KnownKeys *knownKeys(const QStringList *list)
    {
        for (KnownKeys &known : m_knownKeys) {
            if (known.list == list)
                return &known;
        }
        KnownKeys &known = m_knownKeys[m_knownNext];
        m_knownNext = (m_knownNext + 1) % m_knownKeys.size();
        known.list = list;
        known.indexes.assign(size_t(list->size()), kUnknown);
        return &known;
    }

    // The object of the key at i of the dictionary on frame.
    quint64 keyIndex(const Frame &frame, qsizetype i)
    {
        // (An entry is taken over by another list once eight others were met since.)
        KnownKeys *known = frame.known->list == frame.keys ? frame.known : nullptr;
        if (known && known->indexes[size_t(i)] != kUnknown)
            return known->indexes[size_t(i)];
        const QString &key = frame.keys->at(i);
        const qint64 found = m_keys.find(
            key, m_count,
            [this](quint64 other) {
                const char *chars = nullptr;
                return textAt(other, &chars);
            },
            [&](quint64 other) { return textEquals(other, key); });
        quint64 index = quint64(found);
        if (found < 0) {
            Output out{m_bytes.room(kMarkerBound + 2 * quint64(key.size()))};
            index = newObject();
            out.text(key);
            m_bytes.commit(out.p);
        }
        if (known)
            known->indexes[size_t(i)] = quint32(index);
        return index;
    }

    // The key a scalar other than a boolean is shared by.
    static std::pair<ScalarTag, quint64> scalarKey(const PlistValue &value)
    {
        switch (value.kind()) {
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

    // The hash of a blob's bytes, taken once for the copies of one blob (all those a reader
    // made of one object), known by where their bytes lie.
    struct HashedBlob
    {
        const char *bytes;
        qsizetype size;
        quint32 key;
    };
    std::array<HashedBlob, 256> m_hashedBlobs{};

    quint32 blobKey(const QByteArray &data)
    {
        HashedBlob &known = m_hashedBlobs[(quintptr(data.constData()) >> 4) % m_hashedBlobs.size()];
        if (known.bytes != data.constData() || known.size != data.size() || !known.bytes)
            known = {data.constData(), data.size(), quint32(qHash(data, QHashSeed::globalSeed()) >> 32)};
        return known.key;
    }

    // Walks the tree in the order build() does, noting its numbers, dates, UIDs, strings and
    // blobs for their matchers and counting its values: room for the objects' offsets, and the
    // width of references, from the most objects the values could make. (The walk stops where
    // build() does, past the deepest nesting.)
    bool reserve(const PlistValue &root)
    {
        const quint64 seed = QHashSeed::globalSeed();
        qsizetype values = 1;
        bool noted = true;
        const auto meet = [&](const PlistValue &value) {
            switch (value.kind()) {
            case PlistValue::Kind::Integer:
            case PlistValue::Kind::Real:
            case PlistValue::Kind::Date:
            case PlistValue::Kind::Uid: {
                const auto [tag, bits] = scalarKey(value);
                const auto key =
                    quint32((mix(bits ^ seed, quint64(tag) + 1) >> 32) & ~quint64(7)) | quint32(tag);
                noted = m_scalars.note({bits, 0, key}) && noted;
                break;
            }
            case PlistValue::Kind::String: {
                const QString &text = value.stringRef();
                const auto key = quint32(qHash(text, seed) >> 32);
                noted = m_strings.note({&text, 0, key}) && noted;
                break;
            }
            case PlistValue::Kind::Data:
                noted = m_blobs.note({&value.dataRef(), 0, blobKey(value.dataRef())}) && noted;
                break;
            default:
                break;
            }
        };
        struct Walked
        {
            const PlistArray *array;
            const PlistDictionary *dictionary;
            qsizetype count;
            qsizetype next;
        };
        std::vector<Walked> stack;
        const auto enter = [&](const PlistValue &value) {
            if (stack.size() > size_t(PlistCodec::kMaxDepth))
                return;
            if (value.isArray()) {
                stack.push_back({&value.toArray(), nullptr, value.count(), 0});
                values += value.count();
            } else if (value.isDictionary()) {
                stack.push_back({nullptr, &value.toDictionary(), value.count(), 0});
                values += 2 * value.count();
            }
        };
        meet(root);
        enter(root);
        while (!stack.empty()) {
            Walked &walked = stack.back();
            if (walked.next == walked.count) {
                stack.pop_back();
                continue;
            }
            const qsizetype i = walked.next++;
            const PlistValue &child = walked.dictionary ? walked.dictionary->valueAt(i) : walked.array->at(i);
            meet(child);
            enter(child);
        }
        if (!noted || !m_scalars.match() || !m_strings.match() || !m_blobs.match() ||
            quint64(values) > std::numeric_limits<quint32>::max())
            return false;
        m_refSize = bytesFor(quint64(values));
        PageArray<quint32>(size_t(values)).swap(m_offsets);
        // A first guess at the file's size: every value an object with its references and a
        // few bytes; the bytes grow past it as they must.
        m_bytes.reserve(64 + quint64(values) * quint64(m_refSize + 4));
        return true;
    }

    // The objects' offsets in the bytes, room for one per value: in 32 bits unless the file
    // passes 4 GiB.
    PageArray<quint32> m_offsets;
    PageArray<quint64> m_wideOffsets;
    quint64 m_count = 0;
    int m_refSize = 1;
    // Where the references of the container added last lie.
    quint64 m_refsAt = 0;
    Bytes m_bytes;
    KeyPool m_keys;
    LeafMatcher<ScalarNote> m_scalars;
    LeafMatcher<TextNote<QString>> m_strings;
    LeafMatcher<TextNote<QByteArray>> m_blobs;
    qint64 m_booleans[2] = {-1, -1};

    quint64 offsetOf(quint64 index) const
    {
        return m_wideOffsets.empty() ? m_offsets[size_t(index)] : m_wideOffsets[size_t(index)];
    }

    void setOffset(quint64 index, quint64 offset)
    {
        if (m_wideOffsets.empty())
            m_offsets[size_t(index)] = quint32(offset);
        else
            m_wideOffsets[size_t(index)] = offset;
    }

    // A new object starting at the end of the bytes; its index.
    quint64 newObject()
    {
        const quint64 offset = m_bytes.size();
        if (m_wideOffsets.empty() && offset > std::numeric_limits<quint32>::max()) {
            PageArray<quint64>(m_offsets.size()).swap(m_wideOffsets);
            std::copy(m_offsets.begin(), m_offsets.begin() + m_count, m_wideOffsets.begin());
            PageArray<quint32>().swap(m_offsets);
        }
        setOffset(m_count, offset);
        return m_count++;
    }

    // The length of the text object `index` (in UTF-16 units) and where its characters lie.
    quint64 textAt(quint64 index, const char **chars) const
    {
        return markerCount(m_bytes.at(offsetOf(index)), chars);
    }

    bool textEquals(quint64 index, const QString &text) const
    {
        const char *chars = nullptr;
        const quint64 length = textAt(index, &chars);
        if (length != quint64(text.size()))
            return false;
        if ((uchar(*m_bytes.at(offsetOf(index))) >> 4) == 0x5)
            return QLatin1StringView(chars, qsizetype(length)) == QStringView(text);
        const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
        for (quint64 i = 0; i < length; ++i) {
            if (units[i] != char16_t((uchar(chars[2 * i]) << 8) | uchar(chars[2 * i + 1])))
                return false;
        }
        return true;
    }

    // Adds value as an object unless an equal one is there (its matcher knows, for a leaf);
    // *index is the object's.
    bool add(const PlistValue &value, quint64 *index)
    {
        switch (value.kind()) {
        case PlistValue::Kind::Invalid:
            error = QStringLiteral("property list holds an invalid value");
            return false;
        case PlistValue::Kind::Date:
        case PlistValue::Kind::Integer:
        case PlistValue::Kind::Real:
        case PlistValue::Kind::Uid: {
            if (value.isDateObject()) {
                const double t = value.absoluteTime();
                if (!std::isfinite(t) || t < kFirstDate || t >= kPastLastDate) {
                    error = QStringLiteral("date out of the range a property list can hold");
                    return false;
                }
            }
            if (m_scalars.next(index))
                return true;
            Output out{m_bytes.room(kScalarBound)};
            *index = newObject();
            writeScalar(out, value);
            m_bytes.commit(out.p);
            m_scalars.made(*index);
            return true;
        }
        case PlistValue::Kind::Boolean: {
            qint64 &known = m_booleans[value.toBool() ? 1 : 0];
            if (known < 0) {
                Output out{m_bytes.room(1)};
                known = qint64(newObject());
                out.byte(value.toBool() ? 0x09 : 0x08);
                m_bytes.commit(out.p);
            }
            *index = quint64(known);
            return true;
        }
        case PlistValue::Kind::String: {
            if (m_strings.next(index))
                return true;
            const QString &text = value.stringRef();
            Output out{m_bytes.room(kMarkerBound + 2 * quint64(text.size()))};
            *index = newObject();
            out.text(text);
            m_bytes.commit(out.p);
            m_strings.made(*index);
            return true;
        }
        case PlistValue::Kind::Data: {
            // Equal blobs share one object, as equal strings do.
            if (m_blobs.next(index))
                return true;
            const QByteArray &data = value.dataRef();
            Output out{m_bytes.room(kMarkerBound + quint64(data.size()))};
            *index = newObject();
            out.marker(0x4, quint64(data.size()));
            if (!data.isEmpty())
                std::memcpy(out.p, data.constData(), size_t(data.size()));
            out.p += data.size();
            m_bytes.commit(out.p);
            m_blobs.made(*index);
            return true;
        }
        case PlistValue::Kind::Array:
        case PlistValue::Kind::Dictionary: {
            const bool isDictionary = value.isDictionary();
            const auto count = quint64(value.count());
            const quint64 refs = (isDictionary ? 2 * count : count) * quint64(m_refSize);
            Output out{m_bytes.room(kMarkerBound + refs)};
            *index = newObject();
            out.marker(isDictionary ? 0xD : 0xA, count);
            m_refsAt = quint64(out.p - m_bytes.at(0));
            m_bytes.commit(out.p + refs);
            return true;
        }
        }
        return false;
    }

    // Rewrites the objects with references of `width` bytes in place of m_refSize, moving each
    // object down to where it now starts.
    void narrowReferences(int width)
    {
        const quint64 end = m_bytes.size();
        quint64 to = offsetOf(0);
        for (quint64 i = 0; i < m_count; ++i) {
            const quint64 from = offsetOf(i);
            const quint64 next = i + 1 < m_count ? offsetOf(i + 1) : end;
            setOffset(i, to);
            const char *source = m_bytes.at(from);
            const int type = uchar(*source) >> 4;
            if (type != 0xA && type != 0xD) {
                std::memmove(m_bytes.at(to), source, size_t(next - from));
                to += next - from;
                continue;
            }
            const char *refs = nullptr;
            markerCount(source, &refs);
            const auto head = quint64(refs - source);
            std::memmove(m_bytes.at(to), source, size_t(head));
            to += head;
            // Each reference is read before the narrower ones written below it reach it.
            const quint64 count = (next - from - head) / quint64(m_refSize);
            const quint64 refsFrom = from + head;
            for (quint64 r = 0; r < count; ++r) {
                putBigEndian(m_bytes.at(to),
                             getBigEndian(m_bytes.at(refsFrom + r * quint64(m_refSize)), m_refSize), width);
                to += quint64(width);
            }
        }
        m_bytes.truncate(to);
        m_refSize = width;
    }

    static void writeScalar(Output &out, const PlistValue &value)
    {
        switch (value.kind()) {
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
