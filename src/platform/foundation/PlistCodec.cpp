#include "platform/foundation/PlistCodec.h"

#include <QFile>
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

constexpr int kMaxDepth = 512;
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
    const double fraction = double(usec < 0 ? -usec : usec) / 1e6;
    if (sec > 0)
        return double(sec) + fraction;
    if (sec < 0)
        return double(sec) - fraction;
    PlistHandle probe(plist_new_date(0, usec < 0 ? -usec : usec));
    return plist_compare_node_value(node, probe.get()) ? fraction : -fraction;
}

// XML has no UID element; a dictionary holding only an integer "CF$UID" stands for one.
std::optional<PlistValue> uidFromXmlDict(plist_t node)
{
    if (plist_dict_get_size(node) != 1)
        return std::nullopt;
    plist_t item = plist_dict_get_item(node, "CF$UID");
    if (!item || plist_get_node_type(item) != PLIST_UINT)
        return std::nullopt;
    uint64_t v = 0;
    plist_get_uint_val(item, &v);
    return PlistValue::uid(v);
}

std::optional<PlistValue> fromNode(plist_t node, bool xml, int depth, QString *error)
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
        return PlistValue::dateFromAbsoluteTime(dateValue(node));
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
        const uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto item = fromNode(plist_array_get_item(node, i), xml, depth + 1, error);
            if (!item)
                return std::nullopt;
            array.append(std::move(*item));
        }
        return result;
    }
    case PLIST_DICT: {
        if (xml) {
            if (auto uid = uidFromXmlDict(node))
                return uid;
        }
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
            auto value = fromNode(item, xml, depth + 1, error);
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
        if (!std::isfinite(t) || whole < double(std::numeric_limits<int32_t>::min()) ||
            whole > double(std::numeric_limits<int32_t>::max())) {
            setError(error, QStringLiteral("date out of the range a property list can hold"));
            return nullptr;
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
    plist_t root = nullptr;
    {
        CNumericLocale pin;
        if (format == PlistCodec::Format::Binary)
            plist_from_bin(data.constData(), uint32_t(data.size()), &root);
        else
            plist_from_xml(data.constData(), uint32_t(data.size()), &root);
    }
    PlistHandle guard(root);
    if (!root) {
        setError(error, format == PlistCodec::Format::Binary ? QStringLiteral("not a binary property list")
                                                             : QStringLiteral("not an XML property list"));
        return std::nullopt;
    }
    return fromNode(root, format == PlistCodec::Format::Xml, 0, error);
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

std::optional<PlistValue> PlistCodec::fromData(const QByteArray &data, Format *format, QString *error)
{
    const Format detected = data.startsWith(kBinaryMagic) ? Format::Binary : Format::Xml;
    if (format)
        *format = detected;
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
    PlistHandle root = toNode(value, 0, error);
    if (!root)
        return {};
    char *out = nullptr;
    uint32_t length = 0;
    CNumericLocale pin;
    if (format == Format::Binary) {
        plist_to_bin(root.get(), &out, &length);
        QByteArray result(out, out ? qsizetype(length) : 0);
        plist_to_bin_free(out);
        if (result.isEmpty())
            setError(error, QStringLiteral("could not write the binary property list"));
        return result;
    }
    plist_to_xml(root.get(), &out, &length);
    QByteArray result(out, out ? qsizetype(length) : 0);
    plist_to_xml_free(out);
    if (result.isEmpty())
        setError(error, QStringLiteral("could not write the XML property list"));
    return result;
}

std::optional<PlistValue> PlistCodec::load(const QString &path, Format *format, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, file.errorString());
        return std::nullopt;
    }
    if (quint64(file.size()) > std::numeric_limits<uint32_t>::max()) {
        setError(error, QStringLiteral("property list too large"));
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        setError(error, file.errorString());
        return std::nullopt;
    }
    return fromData(data, format, error);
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
