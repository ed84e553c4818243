#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <utility>

namespace zembo {

class PlistValue;
class PlistDictionary;

// An ordered list of property-list values.
using PlistArray = QList<PlistValue>;

// One property-list value: the single value tree type of the program.
//
// A value is one of: nothing (Invalid), a boolean, an integer, a real, a string, a date, a
// data blob, a UID (keyed-archive reference), an array or a dictionary. Dictionaries keep
// their keys in the order they were read or inserted (see PlistDictionary).
//
// Values have value semantics: copies are cheap (shared) and a change to one copy never
// shows in another. Reading and writing XML and binary files is PlistCodec's job.
//
// A value takes 16 bytes: scalars (booleans, numbers, dates, UIDs) are held in it; strings,
// data and containers in one shared node each, copied when a shared one is changed (a large
// list holds millions of values, most of them scalars).
//
// Numbers carry the one-letter type code of the C type they are stored as, so that code
// which edits numbers can keep their width: integers default to 'q' (64-bit, what a read
// property list gives), reals to 'd'. Booleans are their own kind, with type code 'c'.
class PlistValue
{
public:
    enum class Kind : quint8 { Invalid, Boolean, Integer, Real, String, Date, Data, Uid, Array, Dictionary };

    // Type codes of numbers (the C type a number is stored as).
    enum class NumberType : char {
        Char = 'c',
        UnsignedChar = 'C',
        Short = 's',
        UnsignedShort = 'S',
        Int = 'i',
        UnsignedInt = 'I',
        Long = 'l',
        UnsignedLong = 'L',
        LongLong = 'q',
        UnsignedLongLong = 'Q',
        Float = 'f',
        Double = 'd',
        Bool = 'B',
    };

    PlistValue(); // Invalid
    PlistValue(bool value);
    PlistValue(int value);                    // Integer, type 'i'
    PlistValue(qint64 value);                 // Integer, type 'q'
    PlistValue(quint64 value);                // Integer, type 'Q'
    PlistValue(double value);                 // Real, type 'd'
    PlistValue(const QString &value);         // String
    PlistValue(QString &&value);              // String
    PlistValue(const char *utf8);             // String
    PlistValue(const QDateTime &value);       // Date
    PlistValue(const QByteArray &value);      // Data
    PlistValue(QByteArray &&value);           // Data
    PlistValue(const PlistArray &value);      // Array
    PlistValue(PlistArray &&value);           // Array
    PlistValue(const PlistDictionary &value); // Dictionary
    PlistValue(PlistDictionary &&value);      // Dictionary
    PlistValue(const PlistValue &other)
        : m_integer(other.m_integer), m_kind(other.m_kind), m_type(other.m_type), m_boolean(other.m_boolean)
    {
        retain();
    }
    PlistValue(PlistValue &&other) noexcept
        : m_integer(other.m_integer), m_kind(other.m_kind), m_type(other.m_type), m_boolean(other.m_boolean)
    {
        other.m_kind = Kind::Invalid;
    }
    PlistValue &operator=(const PlistValue &other)
    {
        // other may lie inside the node this value lets go of: it is taken first.
        PlistValue taken(other);
        swapWith(taken);
        return *this;
    }
    PlistValue &operator=(PlistValue &&other) noexcept
    {
        if (this != &other) {
            PlistValue taken(std::move(other));
            swapWith(taken);
        }
        return *this;
    }
    ~PlistValue() { release(); }

    // Integers with an explicit type code (an integer code: c C s S i I l L q Q B);
    // the value is stored as 64 bits either way.
    static PlistValue integer(qint64 value, NumberType type = NumberType::LongLong);
    // Reals with an explicit type code (Float or Double).
    static PlistValue real(double value, NumberType type = NumberType::Double);
    // A date as seconds since 2001-01-01 00:00:00 UTC (the property-list epoch).
    static PlistValue dateFromAbsoluteTime(double secondsSince2001);
    static PlistValue uid(quint64 value);
    static PlistValue emptyArray();
    static PlistValue emptyDictionary();

    Kind kind() const { return m_kind; }
    bool isValid() const { return kind() != Kind::Invalid; }

    // Kind tests. A boolean is not a number, and a number is not a boolean.
    bool isBooleanObject() const { return kind() == Kind::Boolean; }
    bool isNumberObject() const { return kind() == Kind::Integer || kind() == Kind::Real; }
    bool isIntegerObject() const { return kind() == Kind::Integer; }
    bool isRealObject() const { return kind() == Kind::Real; }
    bool isDateObject() const { return kind() == Kind::Date; }
    bool isStringObject() const { return kind() == Kind::String; }
    bool isDataObject() const { return kind() == Kind::Data; }
    bool isUidObject() const { return kind() == Kind::Uid; }
    bool isArrayObject() const { return kind() == Kind::Array; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }

    // The number's type code ('c' for booleans); 0 for values that are no number.
    char typeCode() const { return m_type; }

    // Scalar readers. Each answers the given fallback when the value is of another kind;
    // numbers convert between integer and real, booleans read as 0/1 through toInt64.
    bool toBool(bool fallback = false) const;
    qint64 toInt64(qint64 fallback = 0) const;
    quint64 toUInt64(quint64 fallback = 0) const; // the 64 stored bits of an integer
    double toDouble(double fallback = 0) const;
    QString toString(const QString &fallback = {}) const;
    // The string itself, not a copy: valid while this value stays unchanged; empty for values
    // of other kinds.
    const QString &stringRef() const;
    QByteArray toData() const;
    // The bytes themselves, as stringRef gives a string's characters.
    const QByteArray &dataRef() const;
    QDateTime toDateTime() const; // UTC; invalid when the value is no date
    // Seconds since 2001-01-01 UTC; 0 when no date.
    double absoluteTime() const { return m_kind == Kind::Date ? m_real : 0; }
    quint64 toUid() const;

    // Containers. The const accessors answer an empty container for other kinds; the
    // mutable ones stop the program when the value is of another kind (check first).
    const PlistArray &toArray() const;
    const PlistDictionary &toDictionary() const;
    PlistArray &array();
    PlistDictionary &dictionary();

    // Dictionary shortcut: the value for key, Invalid when absent or no dictionary.
    PlistValue value(const QString &key) const;
    // Array shortcut: the element at index, Invalid when out of range or no array.
    PlistValue at(qsizetype index) const;
    // Number of elements of an array or entries of a dictionary; 0 otherwise.
    qsizetype count() const;

    // Deep equality: same kind, same value, same keys in the same order. Type codes of
    // numbers are compared too.
    bool operator==(const PlistValue &other) const;
    bool operator!=(const PlistValue &other) const { return !(*this == other); }

private:
    // The shared part of a string, data blob or container: the count of values holding it.
    struct Node
    {
        QAtomicInt ref{1};
    };
    template <typename T> struct Box : Node
    {
        explicit Box(T value) : payload(std::move(value)) {}
        T payload;
    };

    PlistValue(Kind kind, char type) : m_integer(0), m_kind(kind), m_type(type) {}
    bool holdsNode() const
    {
        constexpr unsigned kinds = 1u << unsigned(Kind::String) | 1u << unsigned(Kind::Data) |
                                   1u << unsigned(Kind::Array) | 1u << unsigned(Kind::Dictionary);
        return (kinds >> unsigned(m_kind)) & 1u;
    }
    void retain() const
    {
        if (holdsNode())
            m_node->ref.ref();
    }
    void release()
    {
        if (holdsNode() && !m_node->ref.deref())
            destroyNode();
    }
    void destroyNode();
    void swapWith(PlistValue &other) noexcept
    {
        std::swap(m_integer, other.m_integer);
        std::swap(m_kind, other.m_kind);
        std::swap(m_type, other.m_type);
        std::swap(m_boolean, other.m_boolean);
    }
    template <typename T> const T &payload() const { return static_cast<const Box<T> *>(m_node)->payload; }
    template <typename T> T &detached();

    union {
        qint64 m_integer;
        double m_real; // also a date's absolute time
        quint64 m_uid;
        Node *m_node; // strings, data, arrays and dictionaries
    };
    Kind m_kind = Kind::Invalid;
    char m_type = 0;
    bool m_boolean = false;
};

} // namespace zembo

#include "platform/foundation/PlistDictionary.h"

#include <limits>

namespace zembo {

// The scalar and node readers, inline: the codec's walks call them for every value of a list.
inline bool PlistValue::toBool(bool fallback) const
{
    switch (kind()) {
    case Kind::Boolean:
        return m_boolean;
    case Kind::Integer:
        return m_integer != 0;
    case Kind::Real:
        return m_real != 0;
    default:
        return fallback;
    }
}

inline qint64 PlistValue::toInt64(qint64 fallback) const
{
    switch (kind()) {
    case Kind::Boolean:
        return m_boolean ? 1 : 0;
    case Kind::Integer:
        return m_integer;
    case Kind::Real: {
        const double r = m_real;
        if (!(r == r))
            return fallback;
        if (r >= 9223372036854775807.0)
            return std::numeric_limits<qint64>::max();
        if (r <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return qint64(r);
    }
    default:
        return fallback;
    }
}

inline quint64 PlistValue::toUInt64(quint64 fallback) const
{
    if (kind() == Kind::Integer)
        return quint64(m_integer);
    if (kind() == Kind::Uid)
        return m_uid;
    if (kind() == Kind::Boolean || kind() == Kind::Real)
        return quint64(toInt64());
    return fallback;
}

inline double PlistValue::toDouble(double fallback) const
{
    switch (kind()) {
    case Kind::Boolean:
        return m_boolean ? 1 : 0;
    case Kind::Integer: {
        const char t = m_type;
        const bool isUnsigned = t == 'C' || t == 'S' || t == 'I' || t == 'L' || t == 'Q';
        return isUnsigned ? double(quint64(m_integer)) : double(m_integer);
    }
    case Kind::Real:
        return m_real;
    default:
        return fallback;
    }
}

inline const QString &PlistValue::stringRef() const
{
    static const QString empty;
    return kind() == Kind::String ? payload<QString>() : empty;
}

inline const QByteArray &PlistValue::dataRef() const
{
    static const QByteArray empty;
    return kind() == Kind::Data ? payload<QByteArray>() : empty;
}

inline quint64 PlistValue::toUid() const
{
    return kind() == Kind::Uid ? m_uid : 0;
}

inline const PlistArray &PlistValue::toArray() const
{
    static const PlistArray empty;
    return kind() == Kind::Array ? payload<PlistArray>() : empty;
}

} // namespace zembo
