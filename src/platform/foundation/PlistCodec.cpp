#include "platform/foundation/PlistCodec.h"

#include "platform/foundation/BinaryPlistCheck.h"
#include "platform/foundation/OpenStepPlistReader.h"
#include "platform/foundation/PlistXmlReader.h"
#include "platform/foundation/PlistXmlWriter.h"
#include "platform/foundation/RegularFile.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <plist/plist.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <memory>

namespace zembo {

namespace {

constexpr int kMaxDepth = PlistCodec::kMaxDepth;
const char kBinaryMagic[] = "bplist00";

struct PlistFree
{
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

struct MallocFree
{
    void operator()(void *p) const { std::free(p); }
};

// libplist formats and parses numbers with the C library, which follows the thread's
// numeric locale; pin it to "C" for the duration of one call.
class CNumericLocale
{
public:
    CNumericLocale()
    {
        m_c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
        if (m_c)
            m_old = uselocale(m_c);
    }
    ~CNumericLocale()
    {
        if (m_c) {
            uselocale(m_old);
            freelocale(m_c);
        }
    }
    CNumericLocale(const CNumericLocale &) = delete;
    CNumericLocale &operator=(const CNumericLocale &) = delete;

private:
    locale_t m_c = nullptr;
    locale_t m_old = nullptr;
};

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// libplist keeps integers above the signed 64-bit range as 128-bit nodes; their value
// compares unequal to an ordinary 64-bit node with the same bits.
bool isWideUnsigned(plist_t node, uint64_t bits)
{
    PlistHandle probe(plist_new_uint(bits));
    return !plist_compare_node_value(node, probe.get());
}

// An integer node that holds an unsigned value above the signed 64-bit range; the library
// makes such nodes only from text.
PlistHandle newWideUnsigned(quint64 value)
{
    const QByteArray xml =
        "<plist version=\"1.0\"><integer>" + QByteArray::number(value) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    return PlistHandle(node);
}

// libplist answers a date as whole seconds truncated towards zero plus the magnitude of
// the fraction, which loses the sign of times between -1 and 0 seconds; a probe node with
// the positive reading tells them apart.
double dateValue(plist_t node)
{
    int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    // A date that is no number (or out of range) can give any microseconds.
    const qint64 micro = qint64(usec) < 0 ? -qint64(usec) : qint64(usec);
    if (micro >= 1000000)
        return double(sec);
    const double fraction = double(micro) / 1e6;
    if (sec > 0)
        return double(sec) + fraction;
    if (sec < 0)
        return double(sec) - fraction;
    PlistHandle probe(plist_new_date(0, int32_t(micro)));
    return plist_compare_node_value(node, probe.get()) ? fraction : -fraction;
}

// Dates beyond a signed 32-bit count of seconds from 2001 (the platform's distantPast and
// distantFuture among them) do not fit libplist's date accessors, but its nodes keep the whole
// value: such a date is read back through the node's XML text and made from XML text.
// Calendar arithmetic by days (QDateTime misplaces years near 1 in UTC).
const QDate kReferenceDay(2001, 1, 1);

std::optional<double> wideDateValue(plist_t node)
{
    int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    if (sec != std::numeric_limits<int32_t>::min() && sec != std::numeric_limits<int32_t>::max())
        return std::nullopt;
    PlistHandle probe(plist_new_date(sec, usec));
    if (plist_compare_node_value(node, probe.get()))
        return std::nullopt; // the accessors hold the whole value
    PlistHandle copy(plist_copy(node));
    char *out = nullptr;
    uint32_t length = 0;
    plist_to_xml(copy.get(), &out, &length);
    const QByteArray xml(out, out ? qsizetype(length) : 0);
    plist_to_xml_free(out);
    static const QRegularExpression date(
        QStringLiteral("<date>(-?\\d+)-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):(\\d\\d)Z</date>"));
    const QRegularExpressionMatch m = date.match(QString::fromLatin1(xml));
    if (!m.hasMatch())
        return std::nullopt;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!day.isValid())
        return std::nullopt;
    return double(kReferenceDay.daysTo(day)) * 86400 + m.captured(4).toInt() * 3600 +
           m.captured(5).toInt() * 60 + m.captured(6).toInt();
}

PlistHandle newWideDate(double secondsSince2001)
{
    const auto whole = qint64(std::floor(secondsSince2001));
    const qint64 days = whole >= 0 ? whole / 86400 : -((-whole + 86399) / 86400);
    const qint64 rest = whole - days * 86400;
    const QDate day = kReferenceDay.addDays(days);
    if (!day.isValid() || day.year() < 1 || day.year() > 9999)
        return nullptr;
    const QByteArray xml = QStringLiteral("<plist version=\"1.0\"><date>%1-%2-%3T%4:%5:%6Z</date></plist>")
                               .arg(day.year(), 4, 10, QLatin1Char('0'))
                               .arg(day.month(), 2, 10, QLatin1Char('0'))
                               .arg(day.day(), 2, 10, QLatin1Char('0'))
                               .arg(rest / 3600, 2, 10, QLatin1Char('0'))
                               .arg(rest / 60 % 60, 2, 10, QLatin1Char('0'))
                               .arg(rest % 60, 2, 10, QLatin1Char('0'))
                               .toLatin1();
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    return PlistHandle(node);
}

std::optional<PlistValue> fromNode(plist_t node, int depth, QString *error)
{
    if (depth > kMaxDepth) {
        setError(error, QStringLiteral("property list nested too deeply"));
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return PlistValue(v != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        if (qint64(v) < 0 && isWideUnsigned(node, v))
            return PlistValue(quint64(v));
        return PlistValue::integer(qint64(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return PlistValue(v);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char *p = plist_get_string_ptr(node, &length);
        return PlistValue(QString::fromUtf8(p, p ? qsizetype(length) : 0));
    }
    case PLIST_DATE:
        return PlistValue::dateFromAbsoluteTime(wideDateValue(node).value_or(dateValue(node)));
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *p = plist_get_data_ptr(node, &length);
        return PlistValue(QByteArray(p, p ? qsizetype(length) : 0));
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return PlistValue::uid(v);
    }
    case PLIST_ARRAY: {
        PlistValue result = PlistValue::emptyArray();
        PlistArray &array = result.array();
        array.reserve(plist_array_get_size(node));
        // By iterator: the library finds an element by index by walking the list from its start.
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        std::unique_ptr<void, MallocFree> iterGuard(it);
        for (;;) {
            plist_t child = nullptr;
            plist_array_next_item(node, it, &child);
            if (!child)
                break;
            auto item = fromNode(child, depth + 1, error);
            if (!item)
                return std::nullopt;
            array.append(std::move(*item));
        }
        return result;
    }
    case PLIST_DICT: {
        PlistValue result = PlistValue::emptyDictionary();
        PlistDictionary &dict = result.dictionary();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        std::unique_ptr<void, MallocFree> iterGuard(it);
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            std::unique_ptr<char, MallocFree> keyGuard(key);
            if (!item)
                break;
            auto value = fromNode(item, depth + 1, error);
            if (!value)
                return std::nullopt;
            dict.insert(QString::fromUtf8(key ? key : ""), std::move(*value));
        }
        return result;
    }
    case PLIST_NONE:
        break;
    }
    setError(error, QStringLiteral("unknown property-list node"));
    return std::nullopt;
}

PlistHandle toNode(const PlistValue &value, int depth, QString *error)
{
    if (depth > kMaxDepth) {
        setError(error, QStringLiteral("property list nested too deeply"));
        return nullptr;
    }
    switch (value.kind()) {
    case PlistValue::Kind::Invalid:
        setError(error, QStringLiteral("property list holds an invalid value"));
        return nullptr;
    case PlistValue::Kind::Boolean:
        return PlistHandle(plist_new_bool(value.toBool() ? 1 : 0));
    case PlistValue::Kind::Integer: {
        const char type = value.typeCode();
        const bool isUnsigned = type == 'C' || type == 'S' || type == 'I' || type == 'L' || type == 'Q';
        if (isUnsigned && value.toInt64() < 0)
            return newWideUnsigned(value.toUInt64());
        return PlistHandle(plist_new_uint(value.toUInt64()));
    }
    case PlistValue::Kind::Real:
        return PlistHandle(plist_new_real(value.toDouble()));
    case PlistValue::Kind::String:
        return PlistHandle(plist_new_string(value.toString().toUtf8().constData()));
    case PlistValue::Kind::Date: {
        const double t = value.absoluteTime();
        double whole = std::floor(t);
        double micro = std::round((t - whole) * 1e6);
        if (micro >= 1e6) {
            whole += 1;
            micro -= 1e6;
        }
        if (!std::isfinite(t)) {
            setError(error, QStringLiteral("date out of the range a property list can hold"));
            return nullptr;
        }
        if (whole < double(std::numeric_limits<int32_t>::min()) ||
            whole > double(std::numeric_limits<int32_t>::max())) {
            PlistHandle wide = newWideDate(t);
            if (!wide)
                setError(error, QStringLiteral("date out of the range a property list can hold"));
            return wide;
        }
        return PlistHandle(plist_new_date(int32_t(whole), int32_t(micro)));
    }
    case PlistValue::Kind::Data: {
        const QByteArray data = value.toData();
        return PlistHandle(plist_new_data(data.constData(), uint64_t(data.size())));
    }
    case PlistValue::Kind::Uid:
        return PlistHandle(plist_new_uid(value.toUid()));
    case PlistValue::Kind::Array: {
        PlistHandle node(plist_new_array());
        for (const PlistValue &item : value.toArray()) {
            PlistHandle child = toNode(item, depth + 1, error);
            if (!child)
                return nullptr;
            plist_array_append_item(node.get(), child.release());
        }
        return node;
    }
    case PlistValue::Kind::Dictionary: {
        PlistHandle node(plist_new_dict());
        const PlistDictionary &dict = value.toDictionary();
        for (qsizetype i = 0; i < dict.count(); ++i) {
            PlistHandle child = toNode(dict.valueAt(i), depth + 1, error);
            if (!child)
                return nullptr;
            plist_dict_set_item(node.get(), dict.keyAt(i).toUtf8().constData(), child.release());
        }
        return node;
    }
    }
    return nullptr;
}

bool fitsLibrary(const QByteArray &data, QString *error)
{
    if (quint64(data.size()) > std::numeric_limits<uint32_t>::max()) {
        setError(error, QStringLiteral("property list too large"));
        return false;
    }
    return true;
}

std::optional<PlistValue> parse(const QByteArray &data, PlistCodec::Format format, QString *error)
{
    if (data.isEmpty()) {
        setError(error, QStringLiteral("empty property list"));
        return std::nullopt;
    }
    if (!fitsLibrary(data, error))
        return std::nullopt;
    if (format == PlistCodec::Format::Xml)
        return PlistXmlReader::read(data, error);
    // libplist's binary reader recurses once per level and copies an object once per
    // reference: the object table is checked first.
    const BinaryPlistCheck::Result check = BinaryPlistCheck::check(data, kMaxDepth);
    if (check != BinaryPlistCheck::Result::Acceptable) {
        setError(error, BinaryPlistCheck::reason(check));
        return std::nullopt;
    }
    plist_t root = nullptr;
    {
        CNumericLocale pin;
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    }
    PlistHandle guard(root);
    if (!root) {
        setError(error, QStringLiteral("not a binary property list"));
        return std::nullopt;
    }
    return fromNode(root, 0, error);
}

} // namespace

std::optional<PlistValue> PlistCodec::fromXml(const QByteArray &xml, QString *error)
{
    return parse(xml, Format::Xml, error);
}

std::optional<PlistValue> PlistCodec::fromBinary(const QByteArray &data, QString *error)
{
    if (!data.startsWith(kBinaryMagic)) {
        setError(error, QStringLiteral("not a binary property list"));
        return std::nullopt;
    }
    return parse(data, Format::Binary, error);
}

PlistCodec::Format PlistCodec::detectFormat(const QByteArray &data)
{
    if (data.startsWith(kBinaryMagic))
        return Format::Binary;
    qsizetype i = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r' ||
                               data[i] == '\v' || data[i] == '\f'))
        ++i;
    const QByteArrayView rest = QByteArrayView(data).sliced(i);
    if (rest.startsWith("<?xml") || rest.startsWith("<!DOCTYPE") || rest.startsWith("<plist"))
        return Format::Xml;
    return Format::OpenStep;
}

std::optional<PlistValue> PlistCodec::fromData(const QByteArray &data, Format *format, QString *error)
{
    const Format detected = detectFormat(data);
    if (format)
        *format = detected;
    if (detected == Format::OpenStep) {
        if (data.isEmpty()) {
            setError(error, QStringLiteral("empty property list"));
            return std::nullopt;
        }
        if (!fitsLibrary(data, error))
            return std::nullopt;
        return OpenStepPlistReader::read(data, error);
    }
    return parse(data, detected, error);
}

QByteArray PlistCodec::toXml(const PlistValue &value, QString *error)
{
    return toData(value, Format::Xml, error);
}

QByteArray PlistCodec::toBinary(const PlistValue &value, QString *error)
{
    return toData(value, Format::Binary, error);
}

QByteArray PlistCodec::toData(const PlistValue &value, Format format, QString *error)
{
    if (format == Format::OpenStep) {
        setError(error, QStringLiteral("the OpenStep form is not written"));
        return {};
    }
    if (format == Format::Xml)
        return PlistXmlWriter::write(value, error);
    PlistHandle root = toNode(value, 0, error);
    if (!root)
        return {};
    char *out = nullptr;
    uint32_t length = 0;
    CNumericLocale pin;
    plist_to_bin(root.get(), &out, &length);
    QByteArray result(out, out ? qsizetype(length) : 0);
    plist_to_bin_free(out);
    if (result.isEmpty())
        setError(error, QStringLiteral("could not write the binary property list"));
    return result;
}

std::optional<PlistValue> PlistCodec::load(const QString &path, Format *format, QString *error)
{
    const std::optional<QByteArray> data = RegularFile::readAll(
        path, RegularFile::Links::Follow, qint64(std::numeric_limits<uint32_t>::max()), nullptr, error);
    if (!data)
        return std::nullopt;
    return fromData(*data, format, error);
}

bool PlistCodec::save(const PlistValue &value, const QString &path, Format format, QString *error,
                      std::optional<QFileDevice::Permissions> permissions)
{
    const QByteArray data = toData(value, format, error);
    if (data.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, file.errorString());
        return false;
    }
    if (permissions && !file.setPermissions(*permissions)) {
        setError(error, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (file.write(data) != data.size() || !file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

} // namespace zembo
