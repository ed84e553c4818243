/*
 * Turns the text of an XML property list into a tree of PlistValue objects. Reader pulls tokens
 * from a QXmlStreamReader: a start tag opens a leaf or pushes a container frame, character tokens
 * gather in m_text, and an end tag converts that text or pops the frame. Finished values go
 * through deliver(), which puts them into the container on top of the stack or makes them the
 * root. When a document type arrives, the size its entities expand to is measured before the
 * elements are read. The first failure ends the loop, and the caller gets no value but a reason.
 */
#include "platform/foundation/PlistXmlReader.h"

#include "platform/foundation/PlistCodec.h"

#include <QDate>
#include <QHash>
#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace zembo {

namespace {

// Dates are kept as seconds from midnight of this day. The writer's kReferenceDate must name the
// same day, or dates would shift on a round trip.
const QDate kReferenceDay(2001, 1, 1);

// The elements that hold text or nothing, but no other elements. None serves both as leafOf's
// answer for an unknown name and as the reader's state while no leaf is open.
enum class Leaf { None, Key, String, Integer, Real, Date, Data, True, False };

Leaf leafOf(QStringView name)
{
    if (name == u"key")
        return Leaf::Key;
    if (name == u"string")
        return Leaf::String;
    if (name == u"integer")
        return Leaf::Integer;
    if (name == u"real")
        return Leaf::Real;
    if (name == u"date")
        return Leaf::Date;
    if (name == u"data")
        return Leaf::Data;
    if (name == u"true")
        return Leaf::True;
    if (name == u"false")
        return Leaf::False;
    return Leaf::None;
}

// The four characters XML counts as white space. QChar::isSpace accepts more, such as the no-break
// space.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

QStringView trimmed(QStringView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// Takes an optional sign, then collects decimal or 0x digits into an unsigned magnitude and
// applies the sign last: "-0x10" gives -16. Empty text or a sign alone gives nothing.
std::optional<PlistValue> parseInteger(QStringView text)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    int base = 10;
    // At least one character must follow the prefix. A bare "0x" stays decimal and is refused at
    // the x.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text = text.sliced(2);
    }
    if (text.isEmpty())
        return std::nullopt;
    quint64 magnitude = 0;
    for (QChar c : text) {
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // Tested before multiplying, because unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far in base 10, a 5 still fits and gives 2^64-1, while a 6
        // is refused.
        if (magnitude > (std::numeric_limits<quint64>::max() - quint64(digit)) / quint64(base))
            return std::nullopt;
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    if (negative) {
        // The negative range reaches one further than the positive, so 2^63 is accepted here.
        // Subtracting from 0 in unsigned arithmetic gives 2^63 again, which converts to the
        // smallest qint64; negating it as a signed number would overflow.
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return std::nullopt;
        return PlistValue::integer(qint64(0 - magnitude));
    }
    // From 2^63 up the number no longer fits qint64 and is stored from the unsigned type.
    if (magnitude > quint64(std::numeric_limits<qint64>::max()))
        return PlistValue(magnitude);
    return PlistValue::integer(qint64(magnitude));
}

std::optional<PlistValue> parseReal(QStringView text)
{
    text = trimmed(text);
    // Ruling out empty text here is what lets *begin be read below.
    if (text.isEmpty() || text.size() > 400)
        return std::nullopt;
    // A character outside Latin-1 becomes '?', at which from_chars stops, so such text is refused.
    QByteArray latin1 = text.toLatin1();
    const char *begin = latin1.constData();
    const char *end = begin + latin1.size();
    bool negative = false;
    // std::from_chars accepts no leading plus, so the sign is taken off by hand and applied to the
    // result.
    if (*begin == '+' || *begin == '-') {
        negative = *begin == '-';
        ++begin;
    }
    // A second sign has to be refused here: from_chars takes a minus itself, and "+-5" would
    // otherwise pass as -5.
    if (begin == end || *begin == '+' || *begin == '-')
        return std::nullopt;
    double value = 0;
    const std::from_chars_result r = std::from_chars(begin, end, value);
    // Out of range: the nearest representable value, as strtod gives it.
    if (r.ec == std::errc::result_out_of_range && r.ptr == end) {
        value = std::strtod(QByteArray(begin, end - begin).constData(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != end) {
        // Also reached when text is left over: in "1.5x" the number parses, but r.ptr stops at the
        // x.
        return std::nullopt;
    }
    return PlistValue(negative ? -value : value);
}

// Reads "d+" of at most maxDigits digits at *pos.
bool digits(QStringView text, qsizetype *pos, int minDigits, int maxDigits, int *value)
{
    int n = 0;
    int v = 0;
    while (*pos < text.size() && n < maxDigits && text[*pos] >= u'0' && text[*pos] <= u'9') {
        v = v * 10 + (text[*pos].unicode() - u'0');
        ++*pos;
        ++n;
    }
    *value = v;
    // A run longer than maxDigits is not an error here. Its rest stays at *pos for the caller to
    // trip over: "20011Z" gives the year 2001, and parseDate then finds a 1 where a separator or
    // the Z belongs.
    return n >= minDigits;
}

std::optional<PlistValue> parseDate(QStringView text)
{
    text = trimmed(text);
    qsizetype pos = 0;
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (!digits(text, &pos, 1, 4, &year))
        return std::nullopt;
    // Each later field is optional, but only in order.
    int *const fields[] = {&month, &day, &hour, &minute, &second};
    // Paired with fields by index. The loop ends at the first separator that does not match and
    // leaves the later fields at their defaults, so "2001-02Z" means midnight on 1 February 2001.
    const char16_t separators[] = {u'-', u'-', u'T', u':', u':'};
    for (int i = 0; i < 5; ++i) {
        if (pos >= text.size() || text[pos] != separators[i])
            break;
        ++pos;
        if (!digits(text, &pos, 2, 2, fields[i]))
            return std::nullopt;
    }
    // The Z must be the last character. This also catches a wrong separator, which merely ended
    // the loop above.
    if (pos + 1 != text.size() || text[pos] != u'Z')
        return std::nullopt;
    const QDate date(year, month, day);
    // QDate rules out days such as 30 February. The time is checked by hand, and a leap second
    // written as 60 is refused.
    if (year < 1 || !date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // For "2001-01-02T00:00:10Z" this is 1 * 86400 + 10 = 86410. Days before the reference day
    // give a negative count, to which the time of day is still added.
    return PlistValue::dateFromAbsoluteTime(double(kReferenceDay.daysTo(date)) * 86400 + hour * 3600 +
                                            minute * 60 + second);
}

PlistValue parseData(QStringView text)
{
    QByteArray compact;
    compact.reserve(text.size());
    for (QChar c : text) {
        // A plain cast to char would keep the low byte and could turn a foreign character into a
        // valid letter: U+0141 would become 'A'. The '?' is outside the alphabet, so the decoder
        // passes over it.
        if (!isBlank(c))
            compact.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
    }
    // Like other readers of the format, characters outside the alphabet are skipped.
    return PlistValue(QByteArray::fromBase64(compact));
}

// The UID that a dictionary holding only an integer under "CF$UID" stands for.
std::optional<PlistValue> uidOf(const PlistValue &dictionary)
{
    const PlistDictionary &d = dictionary.toDictionary();
    if (d.count() != 1 || d.keyAt(0) != QLatin1String("CF$UID"))
        return std::nullopt;
    const PlistValue &v = d.valueAt(0);
    // The sign test leaves out type 'Q', whose values above the signed range would look negative
    // through toInt64.
    if (!v.isIntegerObject() || (v.typeCode() != 'Q' && v.toInt64() < 0))
        return std::nullopt;
    return PlistValue::uid(v.toUInt64());
}

// What entities may expand to in one document, all references together: the reader expands
// each one before its text is seen, and a small file whose entities nest would otherwise
// grow to gigabytes (property lists written by programs use no entities at all).
constexpr qint64 kMaxEntityExpansion = 1 << 20;

// The names of the references "&name;" in `bytes`, each reported with `onReference`. NUL
// bytes are passed over, so that a document in UTF-16 or UTF-32 is read as well.
template <typename F> void forEachReference(QByteArrayView bytes, F onReference)
{
    QByteArray name;
    bool inReference = false;
    for (const char c : bytes) {
        if (c == '\0')
            continue;
        // An ampersand starts over even inside a name, so "&a&b;" reports b alone.
        if (c == '&') {
            inReference = true;
            name.clear();
        } else if (inReference && c == ';') {
            inReference = false;
            onReference(name);
        } else if (inReference) {
            // Bytes with the high bit set belong to non-ASCII names in UTF-8. The '#' lets
            // character references such as "&#38;" through as names that match no declaration. A
            // different byte, such as a blank, ends the attempt, so a stray ampersand does not
            // swallow the text after it.
            const bool nameByte = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':' ||
                                  c == '#' || (static_cast<unsigned char>(c) & 0x80) != 0;
            if (nameByte && name.size() < 256)
                name.append(c);
            else
                inReference = false;
        }
    }
}

// The characters every reference to a declared entity in `document` expands to, added up
// (counting a reference inside the declarations too); above `limit`, some number above it.
qint64 entityExpansion(const QXmlStreamEntityDeclarations &declarations, QByteArrayView document,
                       qint64 limit)
{
    QHash<QByteArray, QString> values;
    // Stays true while the names have as many UTF-8 bytes as UTF-16 units, that is, while they are
    // pure ASCII. Other names may be spelled with different bytes in a document of another
    // encoding, and the scan could then miss them.
    bool asciiNames = true;
    for (const QXmlStreamEntityDeclaration &entity : declarations) {
        const QByteArray name = entity.name().toUtf8();
        asciiNames = asciiNames && name.size() == entity.name().size();
        values.insert(name, entity.value().toString());
    }
    // The length of each entity, nested references expanded; a loop, or nesting deeper than
    // any document needs, counts as too long.
    QHash<QByteArray, qint64> lengths;
    // Recursive and memoised; the lambda receives itself as `self` because it cannot name itself.
    // The text of nested references is counted along with what they expand to, so the result errs
    // on the high side: with a ten-character a, an entity "&a;&a;" counts 6 + 10 + 10 = 26.
    const auto lengthOf = [&](const QByteArray &name, auto &self, int depth) -> qint64 {
        const auto known = lengths.constFind(name);
        if (known != lengths.cend())
            return *known;
        if (depth > 64)
            return limit + 1;
        const QString value = values.value(name);
        qint64 length = value.size();
        forEachReference(value.toUtf8(), [&](const QByteArray &inner) {
            // Capping the sum at limit + 1 keeps it from overflowing however often references
            // multiply, and still marks it as too long.
            if (values.contains(inner))
                length = std::min(limit + 1, length + self(inner, self, depth + 1));
        });
        // Stored only when complete, so an entity that refers to itself finds no entry and
        // recurses until the depth test answers.
        lengths.insert(name, length);
        return length;
    };
    qint64 total = 0;
    qint64 longest = 0;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        longest = std::max(longest, lengthOf(it.key(), lengthOf, 0));
    forEachReference(document, [&](const QByteArray &name) {
        // A name the scan cannot match to its declaration counts as the longest entity.
        const qint64 length = values.contains(name) ? lengthOf(name, lengthOf, 0) : asciiNames ? 0 : longest;
        total = std::min(limit + 1, total + length);
    });
    return total;
}

// Reads one document per instance. m_leaf and m_text describe the open leaf, m_stack the open
// containers from the outermost inwards, and m_root the finished top value. The handlers return
// false to stop run(), having recorded why in m_reason or, for depth, in m_tooDeep.
class Reader
{
public:
    // The raw bytes are kept beside the parser because entityExpansion() has to see references
    // before they are replaced.
    explicit Reader(const QByteArray &xml) : m_input(xml), m_xml(xml) { m_xml.setNamespaceProcessing(false); }

    std::optional<PlistValue> run(QString *error);

private:
    struct Frame
    {
        PlistValue container;
        QString key;
        // Needed beside the key because an empty <key> is a valid key; key.isEmpty() could not
        // tell it from a missing one.
        bool hasKey = false;
    };

    // Keeps the first reason and returns false, so that a handler can fail in one statement.
    bool fail(const QString &reason)
    {
        if (m_reason.isEmpty())
            m_reason = reason;
        return false;
    }
    bool startElement();
    bool endElement();
    bool finishLeaf();
    bool deliver(PlistValue value);

    QByteArray m_input;
    QXmlStreamReader m_xml;
    std::vector<Frame> m_stack;
    std::optional<PlistValue> m_root;
    Leaf m_leaf = Leaf::None;
    QString m_text;
    bool m_started = false;
    QString m_reason;
    bool m_tooDeep = false;
};

// Decides whether the element may stand at this place before opening it. In a dictionary, hasKey
// makes keys and values alternate: a key is refused while one is pending, and a value while none
// is.
bool Reader::startElement()
{
    const QStringView name = m_xml.name();
    if (m_leaf != Leaf::None)
        return fail(QStringLiteral("element <%1> inside a value").arg(name));
    // Accepted as the document element and given no frame, so its end tag finds the stack empty. A
    // <plist> met later is not treated specially and ends in a failure.
    if (!m_started && name == u"plist") {
        m_started = true;
        return true;
    }
    m_started = true;
    // m_root is set when the outermost value ends, so this catches a sibling that follows it.
    if (m_root)
        return fail(QStringLiteral("more than one top-level value"));
    Frame *parent = m_stack.empty() ? nullptr : &m_stack.back();
    const bool inDictionary = parent && parent->container.isDictionary();
    if (name == u"key") {
        if (!inDictionary || parent->hasKey)
            return fail(QStringLiteral("<key> out of place"));
        m_leaf = Leaf::Key;
        m_text.clear();
        return true;
    }
    if (inDictionary && !parent->hasKey)
        return fail(QStringLiteral("<%1> without a key").arg(name));
    // The stack size is the depth of this value below the top one. A depth of exactly kMaxDepth
    // passes, the same bound Writer::open() applies.
    if (m_stack.size() > size_t(PlistCodec::kMaxDepth)) {
        m_tooDeep = true;
        return false;
    }
    if (name == u"array") {
        m_stack.push_back({PlistValue::emptyArray(), {}, false});
        return true;
    }
    if (name == u"dict") {
        m_stack.push_back({PlistValue::emptyDictionary(), {}, false});
        return true;
    }
    m_leaf = leafOf(name);
    m_text.clear();
    if (m_leaf == Leaf::None)
        return fail(QStringLiteral("unknown element <%1>").arg(name));
    return true;
}

// An open leaf is looked at first, since leaves have no frame and the top of the stack would be
// their parent.
bool Reader::endElement()
{
    if (m_leaf != Leaf::None)
        return finishLeaf();
    if (m_stack.empty()) {
        // </plist>: the stream reader pairs tags, so only the document element is left.
        return true;
    }
    // Taken off the stack before deliver() runs, so that the container lands in the one around it
    // and not in itself.
    Frame frame = std::move(m_stack.back());
    m_stack.pop_back();
    if (frame.hasKey)
        return fail(QStringLiteral("<key> without a value"));
    // Whether a dictionary stands for a UID can be told only once it is closed and its entry count
    // is final.
    if (frame.container.isDictionary()) {
        if (std::optional<PlistValue> uid = uidOf(frame.container))
            return deliver(std::move(*uid));
    }
    return deliver(std::move(frame.container));
}

bool Reader::finishLeaf()
{
    const Leaf leaf = m_leaf;
    // Reset before converting, so that the next start tag is not taken for one inside this leaf.
    m_leaf = Leaf::None;
    std::optional<PlistValue> value;
    switch (leaf) {
    case Leaf::Key:
        m_stack.back().key = m_text;
        m_stack.back().hasKey = true;
        return true;
    case Leaf::String:
        value = PlistValue(m_text);
        break;
    case Leaf::Integer:
        value = parseInteger(m_text);
        break;
    case Leaf::Real:
        value = parseReal(m_text);
        break;
    case Leaf::Date:
        value = parseDate(m_text);
        break;
    case Leaf::Data:
        value = parseData(m_text);
        break;
    case Leaf::True:
    case Leaf::False:
        // Blanks between the tags are tolerated, so "<true> </true>" is accepted like "<true/>".
        if (!trimmed(m_text).isEmpty())
            return fail(QStringLiteral("text inside <%1/>").arg(leaf == Leaf::True ? "true" : "false"));
        value = PlistValue(leaf == Leaf::True);
        break;
    case Leaf::None:
        break;
    }
    if (!value)
        return fail(QStringLiteral("invalid <%1> \"%2\"").arg(m_xml.name(), m_text.left(40)));
    return deliver(std::move(*value));
}

// Relies on startElement() for order: when the parent is a dictionary, a key is already pending.
// Clearing hasKey then makes room for the next one.
bool Reader::deliver(PlistValue value)
{
    if (m_stack.empty()) {
        m_root = std::move(value);
        return true;
    }
    Frame &parent = m_stack.back();
    if (parent.container.isArray()) {
        parent.container.array().append(std::move(value));
    } else {
        parent.container.dictionary().insert(parent.key, value);
        parent.hasKey = false;
    }
    return true;
}

std::optional<PlistValue> Reader::run(QString *error)
{
    bool ok = true;
    while (ok && !m_xml.atEnd()) {
        switch (m_xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ok = startElement();
            break;
        case QXmlStreamReader::EndElement:
            ok = endElement();
            break;
        case QXmlStreamReader::Characters:
            // The text of one leaf may come in several tokens, for example around a comment, so it
            // is appended and converted at the end tag.
            if (m_leaf != Leaf::None)
                m_text += m_xml.text();
            else if (!m_xml.isWhitespace())
                ok = fail(QStringLiteral("text outside a value"));
            break;
        case QXmlStreamReader::DTD:
            // An external entity is never fetched; its references would read as nothing.
            for (const QXmlStreamEntityDeclaration &entity : m_xml.entityDeclarations()) {
                // Looks at declared entities and not at the document type's own identifiers, so
                // the usual property list header passes.
                if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty()) {
                    ok = fail(QStringLiteral("external entity %1 declared").arg(entity.name()));
                    break;
                }
            }
            if (ok && !m_xml.entityDeclarations().isEmpty() &&
                entityExpansion(m_xml.entityDeclarations(), m_input, kMaxEntityExpansion) >
                    kMaxEntityExpansion)
                ok = fail(
                    QStringLiteral("entities expand to more than %1 characters").arg(kMaxEntityExpansion));
            break;
        case QXmlStreamReader::EntityReference:
            ok = fail(QStringLiteral("unresolved entity &%1;").arg(m_xml.name()));
            break;
        case QXmlStreamReader::Invalid:
            // No reason is recorded here, which makes the message below fall back on the parser's
            // own error text.
            ok = false;
            break;
        default: // document start and end, comments, processing instructions, document type
            break;
        }
    }
    if (m_tooDeep) {
        if (error)
            *error = QStringLiteral("property list nested too deeply");
        return std::nullopt;
    }
    // A well-formed "<plist></plist>" gets this far without a value.
    if (ok && !m_xml.hasError() && !m_root)
        fail(QStringLiteral("no value"));
    if (!m_reason.isEmpty() || m_xml.hasError()) {
        if (error) {
            *error = QStringLiteral("not an XML property list: %1 (line %2)")
                         .arg(m_reason.isEmpty() ? m_xml.errorString() : m_reason)
                         .arg(m_xml.lineNumber());
        }
        return std::nullopt;
    }
    return std::move(m_root);
}

} // namespace

std::optional<PlistValue> PlistXmlReader::read(const QByteArray &xml, QString *error)
{
    Reader reader(xml);
    return reader.run(error);
}

} // namespace zembo
