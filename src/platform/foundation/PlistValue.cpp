/*
 * Builds, reads and compares property-list values held as a kind, a type code and either an inline
 * scalar or a pointer to a counted node. Constructors for strings, data and containers make a node
 * with a count of one; copies raise the count, and the last release ends in destroyNode. Changes
 * to a container go through array or dictionary, which call detached so that other holders keep
 * the old content. The kind decides which union member may be read, so each reader tests it first.
 */
#include "platform/foundation/PlistValue.h"

#include "platform/foundation/Assert.h"

#include <cmath>
#include <limits>
#include <utility>

namespace zembo {

namespace {
// Seconds between 1970-01-01 and 2001-01-01, both UTC.
constexpr qint64 kEpoch2001 = 978307200;

// Bool and Char count as integer codes too; integer and real use this split to hand a mismatched
// type to each other.
bool isIntegerCode(PlistValue::NumberType t)
{
    switch (t) {
    case PlistValue::NumberType::Float:
    case PlistValue::NumberType::Double:
        return false;
    default:
        return true;
    }
}
} // namespace

// Node has no virtual destructor, so each kind must be deleted as the exact Box it was made as.
// Deleting a container destroys its elements, which may lead back here for nested nodes.
void PlistValue::destroyNode()
{
    switch (m_kind) {
    case Kind::String:
        delete static_cast<Box<QString> *>(m_node);
        break;
    case Kind::Data:
        delete static_cast<Box<QByteArray> *>(m_node);
        break;
    case Kind::Array:
        delete static_cast<Box<PlistArray> *>(m_node);
        break;
    case Kind::Dictionary:
        delete static_cast<Box<PlistDictionary> *>(m_node);
        break;
    default:
        break;
    }
}

// A sole holder is changed in place. Otherwise the payload is copied before release, because
// another holder may let go meanwhile and release would then destroy the node being copied. T must
// match the kind, since the cast is unchecked.
template <typename T> T &PlistValue::detached()
{
    if (m_node->ref.loadRelaxed() != 1) {
        Node *copy = new Box<T>(payload<T>());
        release();
        m_node = copy;
    }
    return static_cast<Box<T> *>(m_node)->payload;
}

PlistValue::PlistValue() : m_integer(0) {}

// The flag lives outside the union, so m_integer stays 0 and readers must look at m_boolean.
PlistValue::PlistValue(bool value) : PlistValue(Kind::Boolean, 'c')
{
    m_boolean = value;
}

PlistValue::PlistValue(int value) : PlistValue(Kind::Integer, 'i')
{
    m_integer = value;
}

PlistValue::PlistValue(qint64 value) : PlistValue(Kind::Integer, 'q')
{
    m_integer = value;
}

PlistValue::PlistValue(quint64 value) : PlistValue(Kind::Integer, 'Q')
{
    m_integer = qint64(value);
}

PlistValue::PlistValue(double value) : PlistValue(Kind::Real, 'd')
{
    m_real = value;
}

PlistValue::PlistValue(const QString &value) : PlistValue(Kind::String, 0)
{
    m_node = new Box<QString>(value);
}

PlistValue::PlistValue(QString &&value) : PlistValue(Kind::String, 0)
{
    m_node = new Box<QString>(std::move(value));
}

// Without this overload a string literal would pick the bool constructor, as a pointer converts to
// bool before any class conversion is tried.
PlistValue::PlistValue(const char *utf8) : PlistValue(QString::fromUtf8(utf8)) {}

// The epochs are subtracted in whole milliseconds before the division: 2001-01-01 00:00:01.500 UTC
// is 978307201500 ms, which leaves 1500 and is stored as 1.5.
PlistValue::PlistValue(const QDateTime &value) : PlistValue(Kind::Date, 0)
{
    m_real = double(value.toMSecsSinceEpoch() - kEpoch2001 * 1000) / 1000.0;
}

PlistValue::PlistValue(const QByteArray &value) : PlistValue(Kind::Data, 0)
{
    m_node = new Box<QByteArray>(value);
}

PlistValue::PlistValue(QByteArray &&value) : PlistValue(Kind::Data, 0)
{
    m_node = new Box<QByteArray>(std::move(value));
}

PlistValue::PlistValue(const PlistArray &value) : PlistValue(Kind::Array, 0)
{
    m_node = new Box<PlistArray>(value);
}

PlistValue::PlistValue(PlistArray &&value) : PlistValue(Kind::Array, 0)
{
    m_node = new Box<PlistArray>(std::move(value));
}

PlistValue::PlistValue(const PlistDictionary &value) : PlistValue(Kind::Dictionary, 0)
{
    m_node = new Box<PlistDictionary>(value);
}

PlistValue::PlistValue(PlistDictionary &&value) : PlistValue(Kind::Dictionary, 0)
{
    m_node = new Box<PlistDictionary>(std::move(value));
}

// The type is only a label here: 300 with type Char is still stored as 300.
PlistValue PlistValue::integer(qint64 value, NumberType type)
{
    if (type == NumberType::Float || type == NumberType::Double)
        return real(double(value), type);
    PlistValue result(Kind::Integer, char(type));
    result.m_integer = value;
    return result;
}

// An integer code drops the fraction, so 2.9 becomes 2. Type Float rounds to float precision
// first, so 0.1 is held as the nearest float and no longer equals the double 0.1.
PlistValue PlistValue::real(double value, NumberType type)
{
    if (isIntegerCode(type))
        return integer(qint64(value), type);
    PlistValue result(Kind::Real, char(type));
    result.m_real = type == NumberType::Float ? double(float(value)) : value;
    return result;
}

PlistValue PlistValue::dateFromAbsoluteTime(double secondsSince2001)
{
    PlistValue result(Kind::Date, 0);
    result.m_real = secondsSince2001;
    return result;
}

PlistValue PlistValue::uid(quint64 value)
{
    PlistValue result(Kind::Uid, 0);
    result.m_uid = value;
    return result;
}

PlistValue PlistValue::emptyArray()
{
    return PlistValue(PlistArray());
}

PlistValue PlistValue::emptyDictionary()
{
    return PlistValue(PlistDictionary());
}

QString PlistValue::toString(const QString &fallback) const
{
    return kind() == Kind::String ? payload<QString>() : fallback;
}

QByteArray PlistValue::toData() const
{
    return dataRef();
}

QDateTime PlistValue::toDateTime() const
{
    if (kind() != Kind::Date)
        return {};
    // The inverse of the QDateTime constructor. Rounding keeps a sum that falls just below a whole
    // millisecond from losing it; finer fractions remain available only through absoluteTime.
    const double ms = (m_real + double(kEpoch2001)) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ms)), Qt::UTC);
}

// Use the reference only until this value is next copied: the copy shares the node, and a later
// write through the old reference would show in both.
PlistArray &PlistValue::array()
{
    ZASSERT(kind() == Kind::Array);
    return detached<PlistArray>();
}

PlistDictionary &PlistValue::dictionary()
{
    ZASSERT(kind() == Kind::Dictionary);
    return detached<PlistDictionary>();
}

PlistValue PlistValue::value(const QString &key) const
{
    return kind() == Kind::Dictionary ? payload<PlistDictionary>().value(key) : PlistValue();
}

PlistValue PlistValue::at(qsizetype index) const
{
    // QList::at requires an index in range, so negative and too large ones are answered here with
    // Invalid.
    if (kind() != Kind::Array || index < 0 || index >= payload<PlistArray>().size())
        return {};
    return payload<PlistArray>().at(index);
}

bool PlistValue::operator==(const PlistValue &other) const
{
    // One shared node means equal content, which spares the deep walk. The kinds are compared
    // before the pointers because other may hold a scalar in the same union.
    if (holdsNode() && m_kind == other.m_kind && m_type == other.m_type && m_node == other.m_node)
        return true;
    // Type codes count: 5 built from an int ('i') differs from 5 built from a qint64 ('q').
    if (kind() != other.kind() || typeCode() != other.typeCode())
        return false;
    switch (kind()) {
    case Kind::Invalid:
        return true;
    case Kind::Boolean:
        return m_boolean == other.m_boolean;
    case Kind::Integer:
        return m_integer == other.m_integer;
    case Kind::Real:
    case Kind::Date:
        // Two NaNs are taken as equal, unlike in plain floating-point comparison, so a value
        // holding NaN still equals its copy.
        return m_real == other.m_real || (m_real != m_real && other.m_real != other.m_real);
    case Kind::String:
        return payload<QString>() == other.payload<QString>();
    case Kind::Data:
        return payload<QByteArray>() == other.payload<QByteArray>();
    case Kind::Uid:
        return m_uid == other.m_uid;
    case Kind::Array:
        return payload<PlistArray>() == other.payload<PlistArray>();
    case Kind::Dictionary:
        return payload<PlistDictionary>() == other.payload<PlistDictionary>();
    }
    return false;
}

} // namespace zembo
