/*
 * Writes a PlistValue tree as an indented XML property list. Writer walks the tree with an
 * explicit stack instead of recursion: open() writes a leaf whole or pushes a container, and run()
 * keeps taking the next entry of the top frame until the stack is empty. The stack size doubles as
 * the indentation, and its frames supply the path named in some error messages. Text, dates and
 * depth are checked on the way, and a failure discards what was written and returns an empty
 * array.
 */
#include "platform/foundation/PlistXmlWriter.h"

#include "platform/foundation/MarkupEscape.h"
#include "platform/foundation/PlistCodec.h"

#include <QDate>
#include <QLocale>

#include <cmath>
#include <vector>

namespace zembo {

namespace {

const QDate kReferenceDate(2001, 1, 1);
// A multiple of four, so a full line holds 17 whole base64 groups, or 51 bytes of data.
constexpr qsizetype kBase64Line = 68;

const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n";

// Whether XML 1.0 can carry every character of the text.
bool xmlCanCarry(const QString &text)
{
    const QChar *p = text.constData();
    const QChar *const end = p + text.size();
    for (; p < end; ++p) {
        const char16_t c = p->unicode();
        if (c < 0x20) {
            if (c != u'\t' && c != u'\n' && c != u'\r')
                return false;
        } else if (c >= 0xD800) {
            if (c == 0xFFFE || c == 0xFFFF)
                return false;
            if (QChar::isHighSurrogate(c)) {
                // A high surrogate must be followed at once by a low one. The end is tested first
                // so that p[1] is read within the text.
                if (p + 1 == end || !p[1].isLowSurrogate())
                    return false;
                ++p;
            } else if (QChar::isLowSurrogate(c)) {
                return false;
            }
        }
    }
    return true;
}

void appendEscaped(QByteArray &out, const QString &text)
{
    // Carriage returns are included because an XML parser turns a raw one into a line feed, and
    // the text would read back changed.
    appendMarkupEscaped(out, text.toUtf8(), MarkupExtra::CarriageReturn);
}

// Pads with zeros on the left to the given width, so the year 33 becomes "0033". Expects a value
// that is not negative, since the zeros would go before a minus sign.
void appendDigits(QByteArray &out, qint64 value, int width)
{
    const QByteArray digits = QByteArray::number(value);
    if (digits.size() < width)
        out.append(QByteArray(width - digits.size(), '0'));
    out.append(digits);
}

// Appends nothing unless the date can be written, as both checks come before the first append.
// Fractions of a second are rounded down.
bool appendDate(QByteArray &out, double secondsSince2001)
{
    // Keeps the conversion to qint64 in range and refuses NaN and infinities. The bound is about
    // 31,700 years, well beyond the year 9999 allowed below.
    if (!std::isfinite(secondsSince2001) || std::fabs(secondsSince2001) > 1e12)
        return false;
    const auto whole = qint64(std::floor(secondsSince2001));
    // Division in C++ rounds towards zero, but days before 2001 must round down so that the rest
    // stays within 0 to 86399. For -1 second this gives day -1 and rest 86399, which is
    // 2000-12-31T23:59:59Z.
    const qint64 days = whole >= 0 ? whole / 86400 : -((-whole + 86399) / 86400);
    const qint64 rest = whole - days * 86400;
    const QDate day = kReferenceDate.addDays(days);
    if (!day.isValid() || day.year() < 1 || day.year() > 9999)
        return false;
    out.append("<date>");
    appendDigits(out, day.year(), 4);
    out.append('-');
    appendDigits(out, day.month(), 2);
    out.append('-');
    appendDigits(out, day.day(), 2);
    out.append('T');
    appendDigits(out, rest / 3600, 2);
    out.append(':');
    appendDigits(out, rest / 60 % 60, 2);
    out.append(':');
    appendDigits(out, rest % 60, 2);
    out.append("Z</date>\n");
    return true;
}

// Spells out the special values in forms parseReal() accepts, negative zero with its sign. Other
// numbers get the fewest digits that still read back as the same double.
void appendReal(QByteArray &out, double value)
{
    out.append("<real>");
    if (std::isnan(value))
        out.append("nan");
    else if (std::isinf(value))
        out.append(value > 0 ? "+infinity" : "-infinity");
    else if (value == 0 && std::signbit(value))
        out.append("-0.0");
    else
        out.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
    out.append("</real>\n");
}

void appendInteger(QByteArray &out, const PlistValue &value)
{
    const char type = value.typeCode();
    const bool isUnsigned = type == 'C' || type == 'S' || type == 'I' || type == 'L' || type == 'Q';
    out.append("<integer>");
    // An unsigned value of 2^63 or more shows up as negative through toInt64, and printing it that
    // way would change it: 2^64-1 would come out as -1.
    if (isUnsigned && value.toInt64() < 0)
        out.append(QByteArray::number(value.toUInt64()));
    else
        out.append(QByteArray::number(value.toInt64()));
    out.append("</integer>\n");
}

// The depth is the number of tabs before each line of base64 and before the closing tag. These
// blanks do no harm, as parseData() drops them.
void appendData(QByteArray &out, const QByteArray &data, int depth)
{
    if (data.isEmpty()) {
        out.append("<data></data>\n");
        return;
    }
    out.append("<data>\n");
    const QByteArray base64 = data.toBase64();
    for (qsizetype at = 0; at < base64.size(); at += kBase64Line) {
        out.append(QByteArray(depth, '\t'));
        // The last line may be shorter. 100 bytes give 136 characters, which makes two full lines.
        out.append(base64.constData() + at, std::min(kBase64Line, base64.size() - at));
        out.append('\n');
    }
    out.append(QByteArray(depth, '\t'));
    out.append("</data>\n");
}

class Writer
{
public:
    QByteArray run(const PlistValue &root, QString *error);

private:
    // A container being written and the index of its next entry.
    struct Frame
    {
        // Points into the caller's tree without owning it, so the tree must stay alive and
        // unchanged while the writer runs.
        const PlistValue *container;
        qsizetype next;
    };

    // The key path of the entry that `at` levels down is being written, as "/key/3/…".
    QString pathText() const;
    bool fail(QString *error, const QString &reason)
    {
        if (error)
            *error = reason;
        return false;
    }
    // Writes one value at the current depth: a leaf whole, a container's opening tag (and
    // pushes it). False with *error set when the form cannot carry it.
    bool open(const PlistValue &value, QString *error);
    // One tab for each open container. No bounds check is made, so m_tabs has to be at least as
    // long as the stack can grow.
    void indent() { m_out.append(m_tabs.constData(), qsizetype(m_stack.size())); }

    QByteArray m_out;
    std::vector<Frame> m_stack;
    // A container may still be opened at depth kMaxDepth, which leaves kMaxDepth + 1 frames on the
    // stack, so this length covers the deepest indentation.
    QByteArray m_tabs = QByteArray(PlistCodec::kMaxDepth + 2, '\t');
};

QString Writer::pathText() const
{
    QString text;
    for (const Frame &frame : m_stack) {
        // run() advances `next` before it writes an entry, so the current one is a step behind.
        // With the third element of an array under key "a" in progress, `next` is 3 and the path
        // reads "/a/2".
        const qsizetype index = frame.next - 1;
        if (frame.container->isArray())
            text += u'/' + QString::number(index);
        else
            text += u'/' + frame.container->toDictionary().keyAt(index);
    }
    return text.isEmpty() ? QStringLiteral("/") : text;
}

bool Writer::open(const PlistValue &value, QString *error)
{
    // The check comes before any output or push, and it is what bounds both the stack and the
    // indentation.
    if (int(m_stack.size()) > PlistCodec::kMaxDepth)
        return fail(error, QStringLiteral("property list nested too deeply"));
    indent();
    switch (value.kind()) {
    case PlistValue::Kind::Invalid:
        return fail(error, QStringLiteral("property list holds an invalid value"));
    case PlistValue::Kind::Boolean:
        m_out.append(value.toBool() ? "<true/>\n" : "<false/>\n");
        return true;
    case PlistValue::Kind::Integer:
        appendInteger(m_out, value);
        return true;
    case PlistValue::Kind::Real:
        appendReal(m_out, value.toDouble());
        return true;
    case PlistValue::Kind::String: {
        const QString text = value.toString();
        if (!xmlCanCarry(text)) {
            return fail(error,
                        QStringLiteral("the text at %1 holds a character an XML property list cannot carry")
                            .arg(pathText()));
        }
        m_out.append("<string>");
        appendEscaped(m_out, text);
        m_out.append("</string>\n");
        return true;
    }
    case PlistValue::Kind::Date:
        if (!appendDate(m_out, value.absoluteTime()))
            return fail(error, QStringLiteral("date out of the range a property list can hold"));
        return true;
    case PlistValue::Kind::Data:
        appendData(m_out, value.toData(), int(m_stack.size()));
        return true;
    case PlistValue::Kind::Uid:
        // A UID has no element of its own. It takes the shape that uidOf() in the reader
        // recognises, a dictionary with this single key and an integer.
        m_out.append("<dict>\n");
        indent();
        m_out.append("\t<key>CF$UID</key>\n");
        indent();
        m_out.append("\t<integer>" + QByteArray::number(value.toUid()) + "</integer>\n");
        indent();
        m_out.append("</dict>\n");
        return true;
    case PlistValue::Kind::Array:
    case PlistValue::Kind::Dictionary:
        // Empty containers are finished here as one tag and not pushed, so a frame on the stack
        // has at least one entry.
        if (value.count() == 0) {
            m_out.append(value.isArray() ? "<array/>\n" : "<dict/>\n");
            return true;
        }
        m_out.append(value.isArray() ? "<array>\n" : "<dict>\n");
        // Keeps the address of the argument, so callers must pass a value stored in the tree and
        // not a temporary.
        m_stack.push_back({&value, 0});
        return true;
    }
    return fail(error, QStringLiteral("property list holds an invalid value"));
}

// Each turn of the loop either closes the top container or writes one of its entries. An entry
// that is itself a container becomes the new top and is completed before its parent goes on.
QByteArray Writer::run(const PlistValue &root, QString *error)
{
    m_out.append(kHeader);
    if (!open(root, error))
        return {};
    while (!m_stack.empty()) {
        Frame &frame = m_stack.back();
        const PlistValue &container = *frame.container;
        if (frame.next == container.count()) {
            // Popped before indenting, so that the closing tag lines up with its opening tag.
            m_stack.pop_back();
            indent();
            m_out.append(container.isArray() ? "</array>\n" : "</dict>\n");
            continue;
        }
        // Advanced before open(), which may push onto m_stack and move its frames; `frame` must
        // not be used after that call. `container` stays valid, since it refers to the tree and
        // not to the stack.
        const qsizetype index = frame.next++;
        if (container.isArray()) {
            if (!open(container.toArray().at(index), error))
                return {};
            continue;
        }
        const PlistDictionary &dictionary = container.toDictionary();
        const QString &key = dictionary.keyAt(index);
        // The path in the message already ends in the offending key, because the index has moved
        // on to this entry.
        if (!xmlCanCarry(key)) {
            fail(error, QStringLiteral("the key at %1 holds a character an XML property list cannot carry")
                            .arg(pathText()));
            return {};
        }
        indent();
        m_out.append("<key>");
        appendEscaped(m_out, key);
        m_out.append("</key>\n");
        if (!open(dictionary.valueAt(index), error))
            return {};
    }
    m_out.append("</plist>\n");
    return m_out;
}

} // namespace

QByteArray PlistXmlWriter::write(const PlistValue &value, QString *error)
{
    Writer writer;
    return writer.run(value, error);
}

} // namespace zembo
