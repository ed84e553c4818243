#include "platform/foundation/PlistCodec.h"

#include "platform/foundation/OpenStepPlistReader.h"
#include "platform/foundation/RegularFile.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <plist/plist.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <vector>

namespace zembo {

namespace {

constexpr int kMaxDepth = 512;
// Elements around the deepest accepted value in XML: <plist> and the value's own element.
constexpr int kXmlWrapperLevels = 2;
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
    // Widened first: a file can hold a fraction that reads as the lowest 32-bit value.
    const qint64 magnitude = usec < 0 ? -qint64(usec) : qint64(usec);
    const double fraction = double(magnitude) / 1e6;
    if (sec > 0)
        return double(sec) + fraction;
    if (sec < 0)
        return double(sec) - fraction;
    PlistHandle probe(plist_new_date(0, int32_t(std::min<qint64>(magnitude, INT32_MAX))));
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

// libplist writes years below 1000 without leading zeros, which other readers refuse.
QByteArray padDateYears(const QByteArray &xml)
{
    if (!xml.contains("<date>"))
        return xml;
    static const QRegularExpression shortYear(QStringLiteral("<date>(\\d{1,3})-"));
    QString text = QString::fromUtf8(xml);
    QString result;
    qsizetype last = 0;
    for (const QRegularExpressionMatch &m : shortYear.globalMatch(text)) {
        result += QStringView(text).mid(last, m.capturedStart(1) - last);
        result += QStringLiteral("%1").arg(m.captured(1).toInt(), 4, 10, QLatin1Char('0'));
        last = m.capturedEnd(1);
    }
    if (last == 0)
        return xml;
    result += QStringView(text).mid(last);
    return result.toUtf8();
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

// Nesting checks that run before libplist sees the bytes: its readers recurse once per level
// and crash on input a few hundred thousand levels deep. Both are linear in the input and
// never refuse what fromNode() would accept.

const char *findText(const char *from, const char *end, const char *text)
{
    const size_t n = std::strlen(text);
    for (const char *p = from; p + n <= end; ++p) {
        p = static_cast<const char *>(std::memchr(p, text[0], size_t(end - p)));
        if (!p || p + n > end)
            return nullptr;
        if (std::memcmp(p, text, n) == 0)
            return p;
    }
    return nullptr;
}

// The end of a tag: its '>' outside quoted attribute values.
const char *tagEnd(const char *p, const char *end)
{
    char quote = 0;
    for (; p < end; ++p) {
        if (quote) {
            if (*p == quote)
                quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == '>') {
            return p;
        }
    }
    return nullptr;
}

// Element nesting of XML text: false when an element lies deeper than limit. Comments,
// CDATA sections, processing instructions and declarations are skipped; text that ends
// inside one of them is left to the parser to refuse.
bool xmlNestingWithin(const QByteArray &xml, int limit)
{
    const char *p = xml.constData();
    const char *const end = p + xml.size();
    int depth = 0;
    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!p || p + 1 >= end)
            return true;
        const auto startsWith = [&](const char *text) {
            const size_t n = std::strlen(text);
            return size_t(end - p) >= n && std::memcmp(p, text, n) == 0;
        };
        const char *next = nullptr;
        if (startsWith("<!--")) {
            next = findText(p + 4, end, "-->");
        } else if (startsWith("<![CDATA[")) {
            next = findText(p + 9, end, "]]>");
        } else if (p[1] == '?') {
            next = findText(p + 2, end, "?>");
        } else if (p[1] == '!') {
            // A declaration; an internal subset in brackets may hold '>' of its own.
            const char *close = tagEnd(p + 2, end);
            const char *bracket =
                close ? static_cast<const char *>(std::memchr(p, '[', size_t(close - p))) : nullptr;
            if (bracket) {
                const char *subsetEnd = findText(bracket, end, "]");
                close = subsetEnd ? tagEnd(subsetEnd, end) : nullptr;
            }
            next = close;
        } else if (p[1] == '/') {
            next = tagEnd(p + 2, end);
            if (depth > 0)
                --depth;
        } else {
            next = tagEnd(p + 1, end);
            if (next && next[-1] != '/' && ++depth > limit)
                return false;
        }
        if (!next)
            return true;
        p = next + 1;
    }
    return true;
}

quint64 bigEndian(const uchar *p, int size)
{
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Whether a UTF-16 dictionary key of a binary property list holds a NUL character. The
// library keeps such a key with the length of its UTF-8 form and stops the whole program
// (an assertion) when it reads it back as a C string, so one message or file could end the
// program; such a list is refused unread. (An ASCII key is cut at its NUL by the library.)
// The structure is taken as far as it is sound: whatever else is malformed the reader refuses.
bool binaryKeyHoldsNul(const QByteArray &data)
{
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const quint64 size = quint64(data.size());
    if (size < 8 + 32)
        return false;
    const uchar *trailer = bytes + size - 32;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 count = bigEndian(trailer + 8, 8);
    const quint64 tableOffset = bigEndian(trailer + 24, 8);
    const quint64 objectsEnd = size - 32;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || count > size ||
        tableOffset < 8 || tableOffset > objectsEnd ||
        count > (objectsEnd - tableOffset) / quint64(offsetSize))
        return false;
    // The length of the object at `at` (its marker's low half, or the integer after it) and
    // where its contents begin; false when that leaves the object area.
    const auto lengthOf = [&](quint64 at, quint64 *length, quint64 *contents) {
        quint64 n = bytes[at] & 0x0F;
        ++at;
        if (n == 0x0F) {
            if (at >= tableOffset || (bytes[at] >> 4) != 0x1 || (bytes[at] & 0x0F) > 3)
                return false;
            const int width = 1 << (bytes[at] & 0x0F);
            if (at + 1 + quint64(width) > tableOffset)
                return false;
            n = bigEndian(bytes + at + 1, width);
            at += 1 + quint64(width);
        }
        *length = n;
        *contents = at;
        return true;
    };
    const auto offsetOf = [&](quint64 i) {
        return bigEndian(bytes + tableOffset + i * quint64(offsetSize), offsetSize);
    };
    for (quint64 i = 0; i < count; ++i) {
        const quint64 offset = offsetOf(i);
        if (offset < 8 || offset >= tableOffset || (bytes[offset] >> 4) != 0xD)
            continue;
        quint64 items = 0, refs = 0;
        if (!lengthOf(offset, &items, &refs) || items > (tableOffset - refs) / quint64(refSize))
            continue;
        for (quint64 k = 0; k < items; ++k) {
            const quint64 key = bigEndian(bytes + refs + k * quint64(refSize), refSize);
            if (key >= count)
                continue;
            const quint64 at = offsetOf(key);
            if (at < 8 || at >= tableOffset)
                continue;
            const int type = bytes[at] >> 4;
            quint64 length = 0, contents = 0;
            if (type != 0x6 || !lengthOf(at, &length, &contents) || length > (tableOffset - contents) / 2)
                continue;
            for (quint64 c = 0; c < length; ++c) {
                const uchar *p = bytes + contents + c * 2;
                if (p[0] == 0 && p[1] == 0)
                    return true;
            }
        }
    }
    return false;
}

enum class Nesting { Within, TooDeep, TooLarge, Malformed };

// Longest chain of references from the top object of a binary property list, counted in
// objects below the top one, and the number of values a reader makes of it: an object
// referenced twice is read twice, so a few hundred bytes of containers that each hold the
// next one twice would become billions of values. Objects shared between containers are
// measured once here; a reference cycle is malformed. Files written by the usual writers
// share only leaves and make at most one value per reference, fewer than they have bytes;
// the allowance above that leaves room for containers shared on purpose.
Nesting binaryNestingWithin(const QByteArray &data, int limit)
{
    const quint64 maximumValues = quint64(data.size()) + (quint64(1) << 20);
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const quint64 size = quint64(data.size());
    if (size < 8 + 32)
        return Nesting::Malformed;
    const uchar *trailer = bytes + size - 32;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 count = bigEndian(trailer + 8, 8);
    const quint64 top = bigEndian(trailer + 16, 8);
    const quint64 tableOffset = bigEndian(trailer + 24, 8);
    const quint64 objectsEnd = size - 32;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || count > size ||
        top >= count || tableOffset < 8 || tableOffset > objectsEnd ||
        count > (objectsEnd - tableOffset) / quint64(offsetSize))
        return Nesting::Malformed;

    // The references held by object i: [*first, *first + *n * refSize), or none for a leaf.
    const auto children = [&](quint64 i, const uchar **first, quint64 *n) {
        *n = 0;
        const quint64 offset = bigEndian(bytes + tableOffset + i * quint64(offsetSize), offsetSize);
        if (offset < 8 || offset >= tableOffset)
            return false;
        const uchar marker = bytes[offset];
        const int type = marker >> 4;
        if (type != 0xA && type != 0xB && type != 0xC && type != 0xD)
            return true;
        quint64 items = marker & 0x0F;
        quint64 at = offset + 1;
        if (items == 0x0F) {
            if (at >= tableOffset || (bytes[at] >> 4) != 0x1 || (bytes[at] & 0x0F) > 3)
                return false;
            const int width = 1 << (bytes[at] & 0x0F);
            if (at + 1 + quint64(width) > tableOffset)
                return false;
            items = bigEndian(bytes + at + 1, width);
            at += 1 + quint64(width);
        }
        const quint64 refs = type == 0xD ? items * 2 : items;
        if (items > tableOffset || refs > (tableOffset - at) / quint64(refSize))
            return false;
        *first = bytes + at;
        *n = refs;
        return true;
    };

    struct Frame
    {
        quint64 object;
        const uchar *refs;
        quint64 n;
        quint64 next;
        int height;
        quint64 values;
    };
    std::vector<uchar> state(count, 0); // 0 unseen, 1 on the path, 2 measured
    std::vector<int> height(count, 0);
    std::vector<quint64> values(count, 0);
    std::vector<Frame> path;
    const auto enter = [&](quint64 object) {
        Frame f{object, nullptr, 0, 0, 0, 1};
        if (!children(object, &f.refs, &f.n))
            return false;
        state[object] = 1;
        path.push_back(f);
        return true;
    };
    if (!enter(top))
        return Nesting::Malformed;
    while (!path.empty()) {
        Frame &f = path.back();
        if (f.next == f.n) {
            state[f.object] = 2;
            height[f.object] = f.height;
            values[f.object] = f.values;
            const int h = f.height;
            const quint64 made = f.values;
            path.pop_back();
            if (!path.empty()) {
                path.back().height = std::max(path.back().height, h + 1);
                path.back().values += made;
                if (path.back().values > maximumValues)
                    return Nesting::TooLarge;
            }
            continue;
        }
        const quint64 child = bigEndian(f.refs + f.next * quint64(refSize), refSize);
        ++f.next;
        if (child >= count || state[child] == 1)
            return Nesting::Malformed;
        if (state[child] == 2) {
            f.height = std::max(f.height, height[child] + 1);
            if (int(path.size()) - 1 + f.height > limit)
                return Nesting::TooDeep;
            f.values += values[child];
            if (f.values > maximumValues)
                return Nesting::TooLarge;
            continue;
        }
        if (int(path.size()) > limit)
            return Nesting::TooDeep;
        if (!enter(child))
            return Nesting::Malformed;
    }
    return height[top] > limit ? Nesting::TooDeep : Nesting::Within;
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
    if (format == PlistCodec::Format::Binary) {
        switch (binaryNestingWithin(data, kMaxDepth)) {
        case Nesting::Within:
            break;
        case Nesting::TooDeep:
            setError(error, QStringLiteral("property list nested too deeply"));
            return std::nullopt;
        case Nesting::TooLarge:
            setError(error, QStringLiteral("property list too large"));
            return std::nullopt;
        case Nesting::Malformed:
            setError(error, QStringLiteral("not a binary property list"));
            return std::nullopt;
        }
        if (binaryKeyHoldsNul(data)) {
            setError(error, QStringLiteral("a dictionary key holds a NUL character"));
            return std::nullopt;
        }
    } else if (!xmlNestingWithin(data, kMaxDepth + kXmlWrapperLevels)) {
        setError(error, QStringLiteral("property list nested too deeply"));
        return std::nullopt;
    }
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
    QByteArray result = padDateYears(QByteArray(out, out ? qsizetype(length) : 0));
    plist_to_xml_free(out);
    if (result.isEmpty())
        setError(error, QStringLiteral("could not write the XML property list"));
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
