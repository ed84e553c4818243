#include "platform/foundation/PlistBinaryWriter.h"

#include "platform/foundation/PlistCodec.h"

#include <QDate>
#include <QHash>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <vector>

namespace zembo {

namespace {

// Seconds from 2001-01-01 to the first and past the last day a four-digit year names.
const double kFirstDate = double(QDate(2001, 1, 1).daysTo(QDate(1, 1, 1))) * 86400;
const double kPastLastDate = double(QDate(2001, 1, 1).daysTo(QDate(9999, 12, 31)) + 1) * 86400;

enum class Shape : uchar { Scalar, Key, Array, Dictionary };

// One object of the table: the value (or key) it is written from and, for containers, where
// its references lie in the shared list.
static_assert(alignof(PlistValue) >= 4 && alignof(QString) >= 4,
              "two low bits of a source pointer hold its shape");

struct Object
{
    quintptr tagged; // the source (const PlistValue * or, for keys, const QString *) | shape
    quint64 firstRef = 0;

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

void appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char(uchar(value >> (8 * i))));
}

// An integer object: 1, 2, 4 or 8 bytes; 16 for unsigned values above the signed range.
void appendInteger(QByteArray &out, quint64 bits, bool wide)
{
    if (wide) {
        out.append(char(0x14));
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, bits, 8);
        return;
    }
    int log = 3;
    if (bits <= 0xFF)
        log = 0;
    else if (bits <= 0xFFFF)
        log = 1;
    else if (bits <= 0xFFFFFFFFu)
        log = 2;
    out.append(char(0x10 | log));
    appendBigEndian(out, bits, 1 << log);
}

void appendMarker(QByteArray &out, int type, quint64 count)
{
    if (count < 15) {
        out.append(char((type << 4) | int(count)));
        return;
    }
    out.append(char((type << 4) | 0x0F));
    appendInteger(out, count, false);
}

void appendText(QByteArray &out, const QString &text)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i)
        ascii = p[i] < 0x80;
    if (ascii) {
        appendMarker(out, 0x5, quint64(n));
        for (qsizetype i = 0; i < n; ++i)
            out.append(char(p[i]));
        return;
    }
    appendMarker(out, 0x6, quint64(n));
    for (qsizetype i = 0; i < n; ++i) {
        out.append(char(uchar(p[i] >> 8)));
        out.append(char(uchar(p[i])));
    }
}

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

// A table from a word and a 3-bit tag to an object index, by open addressing over one flat
// array of 16-byte slots (a large list holds millions of values to share; a probe touches one
// cache line). Placement is seeded per process, so that no file can choose colliding values.
class IndexTable
{
public:
    void reserve(size_t count)
    {
        size_t capacity = 16;
        while (capacity * 3 < count * 4)
            capacity *= 2;
        if (capacity > m_slots.size())
            grow(capacity);
    }

    // The index of the entry with key (a, tag) that `same` accepts, else -1 after adding
    // (a, tag) as `index` when asked to.
    template <typename Same> qint64 find(quint64 a, int tag, quint64 index, bool add, Same same)
    {
        if ((m_count + 1) * 4 > m_slots.size() * 3)
            grow(std::max<size_t>(16, m_slots.size() * 2));
        const size_t mask = m_slots.size() - 1;
        for (size_t i = place(a, tag) & mask;; i = (i + 1) & mask) {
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

private:
    static constexpr quint64 kEmpty = ~quint64(0);
    struct Slot
    {
        quint64 a, indexTag;
    };
    std::vector<Slot> m_slots;
    size_t m_count = 0;
    const quint64 m_seed = QHashSeed::globalSeed();

    size_t place(quint64 a, int tag) const { return size_t(mix(a ^ m_seed, quint64(tag) + 1)); }

    void grow(size_t capacity)
    {
        std::vector<Slot> old(capacity, Slot{0, kEmpty});
        old.swap(m_slots);
        const size_t mask = capacity - 1;
        for (const Slot &slot : old) {
            if (slot.indexTag == kEmpty)
                continue;
            size_t i = place(slot.a, int(slot.indexTag & 7)) & mask;
            while (m_slots[i].indexTag != kEmpty)
                i = (i + 1) & mask;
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
    void reserve(size_t count)
    {
        m_shared.reserve(count);
        m_texts.reserve(count);
    }

    // The object of text, or -1 with the text noted as object `index` when it is new;
    // textOf(i) answers the text of object i.
    template <typename TextOf> qint64 find(const QString &text, quint64 index, TextOf textOf)
    {
        const auto chars = quint64(quintptr(text.constData()));
        const auto sameSize = [&](quint64 other) { return textOf(other).size() == text.size(); };
        const qint64 shared = m_shared.find(chars, 0, 0, false, sameSize);
        if (shared >= 0)
            return shared;
        const qint64 found = m_texts.find(quint64(qHash(text, QHashSeed::globalSeed())), 0, index, true,
                                          [&](quint64 other) { return textOf(other) == text; });
        m_shared.find(chars, 0, found >= 0 ? quint64(found) : index, true, sameSize);
        return found;
    }

private:
    IndexTable m_shared;
    IndexTable m_texts;
};

class Builder
{
public:
    QString error;

    bool build(const PlistValue &root)
    {
        reserve(root);
        struct Frame
        {
            const PlistValue *container;
            quint64 object;
            qsizetype next = 0;
            std::vector<quint64> keys;
            std::vector<quint64> values;
        };
        std::vector<Frame> stack;
        quint64 rootIndex = 0;
        if (!add(root, &rootIndex))
            return false;
        const auto push = [&](const PlistValue &value, quint64 index) {
            if (!value.isArray() && !value.isDictionary())
                return true;
            Frame frame{&value, index, 0, {}, {}};
            frame.values.reserve(size_t(value.count()));
            if (value.isDictionary())
                frame.keys.reserve(size_t(value.count()));
            stack.push_back(std::move(frame));
            return true;
        };
        if (!push(root, rootIndex))
            return false;
        while (!stack.empty()) {
            Frame &frame = stack.back();
            const PlistValue &container = *frame.container;
            if (frame.next == container.count()) {
                Object &object = m_objects[frame.object];
                object.firstRef = m_refs.size();
                m_refs.insert(m_refs.end(), frame.keys.begin(), frame.keys.end());
                m_refs.insert(m_refs.end(), frame.values.begin(), frame.values.end());
                stack.pop_back();
                continue;
            }
            // The element lies one level below the containers on the stack.
            if (stack.size() > size_t(PlistCodec::kMaxDepth)) {
                error = QStringLiteral("property list nested too deeply");
                return false;
            }
            const qsizetype i = frame.next++;
            const PlistValue *child = nullptr;
            if (container.isDictionary()) {
                const PlistDictionary &dictionary = container.toDictionary();
                frame.keys.push_back(addKey(dictionary.keyAt(i)));
                child = &dictionary.valueAt(i);
            } else {
                child = &container.toArray().at(i);
            }
            quint64 index = 0;
            if (!add(*child, &index))
                return false;
            stack.back().values.push_back(index);
            if (!push(*child, index))
                return false;
        }
        return true;
    }

    QByteArray serialize() const
    {
        const quint64 count = m_objects.size();
        const int refSize = bytesFor(count);
        QByteArray out;
        out.reserve(qsizetype(count) * 4 + 64);
        out.append("bplist00", 8);
        std::vector<quint64> offsets;
        offsets.reserve(count);
        for (const Object &object : m_objects) {
            offsets.push_back(quint64(out.size()));
            switch (object.shape()) {
            case Shape::Key:
                appendText(out, object.key());
                break;
            case Shape::Array:
                appendMarker(out, 0xA, object.refCount());
                appendRefs(out, object, refSize);
                break;
            case Shape::Dictionary:
                appendMarker(out, 0xD, object.refCount() / 2);
                appendRefs(out, object, refSize);
                break;
            case Shape::Scalar:
                appendScalar(out, object.value());
                break;
            }
        }
        const quint64 tableOffset = quint64(out.size());
        const int offsetSize = bytesFor(tableOffset);
        out.reserve(out.size() + qsizetype(count) * offsetSize + 32);
        for (quint64 offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        out.append(QByteArray(6, '\0'));
        out.append(char(offsetSize));
        out.append(char(refSize));
        appendBigEndian(out, count, 8);
        appendBigEndian(out, 0, 8); // the top object is the first one
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

private:
    // Room for the references and the tables of shared values, so that none grows while it is
    // filled (the depth is checked later).
    void reserve(const PlistValue &root)
    {
        qsizetype values = 1, texts = 0, keys = 0, scalars = 0;
        std::vector<const PlistValue *> pending{&root};
        while (!pending.empty()) {
            const PlistValue *value = pending.back();
            pending.pop_back();
            if (value->isArray()) {
                for (const PlistValue &item : value->toArray())
                    pending.push_back(&item);
                values += value->count();
            } else if (value->isDictionary()) {
                const PlistDictionary &dictionary = value->toDictionary();
                for (qsizetype i = 0; i < dictionary.count(); ++i)
                    pending.push_back(&dictionary.valueAt(i));
                values += 2 * dictionary.count();
                keys += dictionary.count();
            } else if (value->isStringObject()) {
                ++texts;
            } else if (!value->isDataObject()) {
                ++scalars;
            }
        }
        m_refs.reserve(size_t(values));
        m_strings.reserve(texts);
        m_keys.reserve(std::min<qsizetype>(keys, 1 << 16));
        m_scalars.reserve(scalars);
    }

    std::vector<Object> m_objects;
    std::vector<quint64> m_refs;
    TextPool m_strings;
    TextPool m_keys;
    IndexTable m_scalars;

    QString textOf(quint64 index) const
    {
        const Object &object = m_objects[index];
        return object.shape() == Shape::Key ? object.key() : object.value().toString();
    }

    quint64 append(Shape shape, const void *source)
    {
        m_objects.push_back({reinterpret_cast<quintptr>(source) | quintptr(shape)});
        return m_objects.size() - 1;
    }

    quint64 addKey(const QString &key)
    {
        const qint64 found = m_keys.find(key, m_objects.size(), [this](quint64 i) { return textOf(i); });
        if (found >= 0)
            return quint64(found);
        return append(Shape::Key, &key);
    }

    bool addScalar(ScalarTag tag, quint64 bits, const PlistValue &value, quint64 *index)
    {
        const qint64 found = m_scalars.find(bits, tag, m_objects.size(), true, [](quint64) { return true; });
        *index = found >= 0 ? quint64(found) : append(Shape::Scalar, &value);
        return true;
    }

    bool add(const PlistValue &value, quint64 *index)
    {
        switch (value.kind()) {
        case PlistValue::Kind::Invalid:
            error = QStringLiteral("property list holds an invalid value");
            return false;
        case PlistValue::Kind::Boolean:
            return addScalar(Boolean, value.toBool() ? 1u : 0u, value, index);
        case PlistValue::Kind::Integer: {
            const bool wide = isUnsignedCode(value.typeCode()) && value.toInt64() < 0;
            return addScalar(wide ? WideInteger : Integer, value.toUInt64(), value, index);
        }
        case PlistValue::Kind::Real:
            return addScalar(Real, doubleBits(value.toDouble()), value, index);
        case PlistValue::Kind::Date: {
            const double t = value.absoluteTime();
            if (!std::isfinite(t) || t < kFirstDate || t >= kPastLastDate) {
                error = QStringLiteral("date out of the range a property list can hold");
                return false;
            }
            return addScalar(Date, doubleBits(t), value, index);
        }
        case PlistValue::Kind::Uid:
            return addScalar(Uid, value.toUid(), value, index);
        case PlistValue::Kind::String: {
            const qint64 found =
                m_strings.find(value.toString(), m_objects.size(), [this](quint64 i) { return textOf(i); });
            *index = found >= 0 ? quint64(found) : append(Shape::Scalar, &value);
            return true;
        }
        case PlistValue::Kind::Data:
            *index = append(Shape::Scalar, &value);
            return true;
        case PlistValue::Kind::Array:
            *index = append(Shape::Array, &value);
            return true;
        case PlistValue::Kind::Dictionary:
            *index = append(Shape::Dictionary, &value);
            return true;
        }
        return false;
    }

    void appendRefs(QByteArray &out, const Object &object, int refSize) const
    {
        const quint64 count = object.refCount();
        for (quint64 i = 0; i < count; ++i)
            appendBigEndian(out, m_refs[object.firstRef + i], refSize);
    }

    static void appendScalar(QByteArray &out, const PlistValue &value)
    {
        switch (value.kind()) {
        case PlistValue::Kind::Boolean:
            out.append(char(value.toBool() ? 0x09 : 0x08));
            break;
        case PlistValue::Kind::Integer:
            appendInteger(out, value.toUInt64(), isUnsignedCode(value.typeCode()) && value.toInt64() < 0);
            break;
        case PlistValue::Kind::Real: {
            const double v = value.toDouble();
            const auto single = float(v);
            if (double(single) == v) {
                quint32 bits = 0;
                std::memcpy(&bits, &single, sizeof bits);
                out.append(char(0x22));
                appendBigEndian(out, bits, 4);
            } else {
                out.append(char(0x23));
                appendBigEndian(out, doubleBits(v), 8);
            }
            break;
        }
        case PlistValue::Kind::Date:
            out.append(char(0x33));
            appendBigEndian(out, doubleBits(value.absoluteTime()), 8);
            break;
        case PlistValue::Kind::Uid: {
            const int size = bytesFor(value.toUid());
            const int width = size <= 1 ? 1 : size <= 2 ? 2 : size <= 4 ? 4 : 8;
            out.append(char(0x80 | (width - 1)));
            appendBigEndian(out, value.toUid(), width);
            break;
        }
        case PlistValue::Kind::String:
            appendText(out, value.toString());
            break;
        case PlistValue::Kind::Data: {
            const QByteArray data = value.toData();
            appendMarker(out, 0x4, quint64(data.size()));
            out.append(data);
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
