#include "platform/foundation/PlistValue.h"

#include "platform/foundation/Assert.h"

#include <cmath>
#include <limits>
#include <variant>

namespace zembo {

namespace {
// Seconds between 1970-01-01 and 2001-01-01, both UTC.
constexpr qint64 kEpoch2001 = 978307200;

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

// One node of a tree: the kind and the one member that kind uses (a large list holds millions
// of nodes, so they carry no members of the other kinds).
class PlistValueData : public QSharedData
{
public:
    PlistValue::Kind kind = PlistValue::Kind::Invalid;
    char type = 0;
    bool boolean = false;
    union {
        qint64 integer = 0;
        double real; // also a date's absolute time
        quint64 uid;
    };
    std::variant<std::monostate, QString, QByteArray, PlistArray, PlistDictionary> payload;

    const QString &string() const { return std::get<QString>(payload); }
    QString &string() { return std::get<QString>(payload); }
    const QByteArray &data() const { return std::get<QByteArray>(payload); }
    QByteArray &data() { return std::get<QByteArray>(payload); }
    const PlistArray &array() const { return std::get<PlistArray>(payload); }
    PlistArray &array() { return std::get<PlistArray>(payload); }
    const PlistDictionary &dictionary() const { return std::get<PlistDictionary>(payload); }
    PlistDictionary &dictionary() { return std::get<PlistDictionary>(payload); }
};

namespace {
PlistValueData *make(PlistValue::Kind kind, char type = 0)
{
    auto *data = new PlistValueData;
    data->kind = kind;
    data->type = type;
    switch (kind) {
    case PlistValue::Kind::String:
        data->payload.emplace<QString>();
        break;
    case PlistValue::Kind::Data:
        data->payload.emplace<QByteArray>();
        break;
    case PlistValue::Kind::Array:
        data->payload.emplace<PlistArray>();
        break;
    case PlistValue::Kind::Dictionary:
        data->payload.emplace<PlistDictionary>();
        break;
    default:
        break;
    }
    return data;
}
} // namespace

PlistValue::PlistValue() = default;
PlistValue::PlistValue(PlistValueData *data) : d(data) {}

PlistValue::PlistValue(bool value) : d(make(Kind::Boolean, 'c'))
{
    d->boolean = value;
}

PlistValue::PlistValue(int value) : d(make(Kind::Integer, 'i'))
{
    d->integer = value;
}

PlistValue::PlistValue(qint64 value) : d(make(Kind::Integer, 'q'))
{
    d->integer = value;
}

PlistValue::PlistValue(quint64 value) : d(make(Kind::Integer, 'Q'))
{
    d->integer = qint64(value);
}

PlistValue::PlistValue(double value) : d(make(Kind::Real, 'd'))
{
    d->real = value;
}

PlistValue::PlistValue(const QString &value) : d(make(Kind::String))
{
    d->string() = value;
}

PlistValue::PlistValue(const char *utf8) : PlistValue(QString::fromUtf8(utf8)) {}

PlistValue::PlistValue(const QDateTime &value) : d(make(Kind::Date))
{
    d->real = double(value.toMSecsSinceEpoch() - kEpoch2001 * 1000) / 1000.0;
}

PlistValue::PlistValue(const QByteArray &value) : d(make(Kind::Data))
{
    d->data() = value;
}

PlistValue::PlistValue(const PlistArray &value) : d(make(Kind::Array))
{
    d->array() = value;
}

PlistValue::PlistValue(const PlistDictionary &value) : d(make(Kind::Dictionary))
{
    d->dictionary() = value;
}

PlistValue::PlistValue(const PlistValue &other) = default;
PlistValue::PlistValue(PlistValue &&other) noexcept = default;
PlistValue &PlistValue::operator=(const PlistValue &other) = default;
PlistValue &PlistValue::operator=(PlistValue &&other) noexcept = default;
PlistValue::~PlistValue() = default;

PlistValue PlistValue::integer(qint64 value, NumberType type)
{
    if (type == NumberType::Float || type == NumberType::Double)
        return real(double(value), type);
    auto *data = make(Kind::Integer, char(type));
    data->integer = value;
    return PlistValue(data);
}

PlistValue PlistValue::real(double value, NumberType type)
{
    if (isIntegerCode(type))
        return integer(qint64(value), type);
    auto *data = make(Kind::Real, char(type));
    data->real = type == NumberType::Float ? double(float(value)) : value;
    return PlistValue(data);
}

PlistValue PlistValue::dateFromAbsoluteTime(double secondsSince2001)
{
    auto *data = make(Kind::Date);
    data->real = secondsSince2001;
    return PlistValue(data);
}

PlistValue PlistValue::uid(quint64 value)
{
    auto *data = make(Kind::Uid);
    data->uid = value;
    return PlistValue(data);
}

PlistValue PlistValue::emptyArray()
{
    return PlistValue(make(Kind::Array));
}

PlistValue PlistValue::emptyDictionary()
{
    return PlistValue(make(Kind::Dictionary));
}

PlistValue::Kind PlistValue::kind() const
{
    return d ? d->kind : Kind::Invalid;
}

char PlistValue::typeCode() const
{
    return d ? d->type : 0;
}

bool PlistValue::toBool(bool fallback) const
{
    switch (kind()) {
    case Kind::Boolean:
        return d->boolean;
    case Kind::Integer:
        return d->integer != 0;
    case Kind::Real:
        return d->real != 0;
    default:
        return fallback;
    }
}

qint64 PlistValue::toInt64(qint64 fallback) const
{
    switch (kind()) {
    case Kind::Boolean:
        return d->boolean ? 1 : 0;
    case Kind::Integer:
        return d->integer;
    case Kind::Real: {
        const double r = d->real;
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

quint64 PlistValue::toUInt64(quint64 fallback) const
{
    if (kind() == Kind::Integer)
        return quint64(d->integer);
    if (kind() == Kind::Uid)
        return d->uid;
    if (kind() == Kind::Boolean || kind() == Kind::Real)
        return quint64(toInt64());
    return fallback;
}

double PlistValue::toDouble(double fallback) const
{
    switch (kind()) {
    case Kind::Boolean:
        return d->boolean ? 1 : 0;
    case Kind::Integer: {
        const char t = d->type;
        const bool isUnsigned = t == 'C' || t == 'S' || t == 'I' || t == 'L' || t == 'Q';
        return isUnsigned ? double(quint64(d->integer)) : double(d->integer);
    }
    case Kind::Real:
        return d->real;
    default:
        return fallback;
    }
}

QString PlistValue::toString(const QString &fallback) const
{
    return kind() == Kind::String ? d->string() : fallback;
}

QByteArray PlistValue::toData() const
{
    return kind() == Kind::Data ? d->data() : QByteArray();
}

QDateTime PlistValue::toDateTime() const
{
    if (kind() != Kind::Date)
        return {};
    const double ms = (d->real + double(kEpoch2001)) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ms)), Qt::UTC);
}

double PlistValue::absoluteTime() const
{
    return kind() == Kind::Date ? d->real : 0;
}

quint64 PlistValue::toUid() const
{
    return kind() == Kind::Uid ? d->uid : 0;
}

const PlistArray &PlistValue::toArray() const
{
    static const PlistArray empty;
    return kind() == Kind::Array ? d->array() : empty;
}

const PlistDictionary &PlistValue::toDictionary() const
{
    static const PlistDictionary empty;
    return kind() == Kind::Dictionary ? d->dictionary() : empty;
}

PlistArray &PlistValue::array()
{
    ZASSERT(kind() == Kind::Array);
    return d->array();
}

PlistDictionary &PlistValue::dictionary()
{
    ZASSERT(kind() == Kind::Dictionary);
    return d->dictionary();
}

PlistValue PlistValue::value(const QString &key) const
{
    return kind() == Kind::Dictionary ? d->dictionary().value(key) : PlistValue();
}

PlistValue PlistValue::at(qsizetype index) const
{
    if (kind() != Kind::Array || index < 0 || index >= d->array().size())
        return {};
    return d->array().at(index);
}

qsizetype PlistValue::count() const
{
    if (kind() == Kind::Array)
        return d->array().size();
    if (kind() == Kind::Dictionary)
        return d->dictionary().count();
    return 0;
}

bool PlistValue::operator==(const PlistValue &other) const
{
    if (d == other.d)
        return true;
    if (kind() != other.kind() || typeCode() != other.typeCode())
        return false;
    switch (kind()) {
    case Kind::Invalid:
        return true;
    case Kind::Boolean:
        return d->boolean == other.d->boolean;
    case Kind::Integer:
        return d->integer == other.d->integer;
    case Kind::Real:
    case Kind::Date:
        return d->real == other.d->real || (d->real != d->real && other.d->real != other.d->real);
    case Kind::String:
        return d->string() == other.d->string();
    case Kind::Data:
        return d->data() == other.d->data();
    case Kind::Uid:
        return d->uid == other.d->uid;
    case Kind::Array:
        return d->array() == other.d->array();
    case Kind::Dictionary:
        return d->dictionary() == other.d->dictionary();
    }
    return false;
}

} // namespace zembo
