/*
 * Turns the script text of a folder page into file entries without running it. parse() searches
 * for the identifier wlansd, lets a Scanner read the statement behind it and stores the element by
 * index in a sorted map, so that assignments, pushes and resets act as they would on the script's
 * array. Only after the whole scan are the elements decoded: objects by objectEntry(), strings by
 * parseEntry(), and what these can't read is listed as malformed. A statement that doesn't fit
 * changes nothing, and the search goes on just behind its identifier. fatDateTime() stands apart
 * and unpacks the raw date and time numbers of an entry.
 */
#include "remote/FlashAirPageParser.h"

#include <QMap>

namespace zembo {

namespace {

// Indexes above this are not taken (a hostile page could name any number).
constexpr qint64 kMaxIndex = qint64(1) << 31;

// A cursor over the page's text.
class Scanner
{
public:
    // Keeps a reference, not a copy, so the text must outlive the scanner; parse() declares its
    // text first for that reason.
    explicit Scanner(const QString &text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    qsizetype pos() const { return m_pos; }
    void seek(qsizetype pos) { m_pos = pos; }
    // Past the end this gives a null QChar, which equals none of the characters the callers
    // compare with, so they need no end test of their own. Unlike accept(), it doesn't skip space.
    QChar peek(qsizetype ahead = 0) const
    {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : QChar();
    }

    // JavaScript comments count as space here, so they may stand between any two tokens. An
    // unclosed block comment runs to the end of the text.
    void skipSpace()
    {
        while (!atEnd()) {
            const QChar c = m_text[m_pos];
            if (c.isSpace()) {
                ++m_pos;
            } else if (c == QLatin1Char('/') && peek(1) == QLatin1Char('*')) {
                const qsizetype end = m_text.indexOf(QLatin1String("*/"), m_pos + 2);
                m_pos = end < 0 ? m_text.size() : end + 2;
            } else if (c == QLatin1Char('/') && peek(1) == QLatin1Char('/')) {
                const qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_pos + 2);
                m_pos = end < 0 ? m_text.size() : end + 1;
            } else {
                return;
            }
        }
    }

    // On a mismatch only space has been passed, so a caller can try one token after another at the
    // same place, as parse() does with "[", "." and "=".
    bool accept(QChar c)
    {
        skipSpace();
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }

    // Doesn't check that the word ends here: "pushAll(" passes the test for "push" and fails at
    // the "(" that parse() asks for next.
    bool accept(QLatin1String word)
    {
        skipSpace();
        if (!QStringView(m_text).mid(m_pos).startsWith(word))
            return false;
        m_pos += word.size();
        return true;
    }

    // A decimal integer (digits only).
    std::optional<qint64> integer()
    {
        skipSpace();
        qint64 value = 0;
        qsizetype digits = 0;
        // isDigit() also takes the digits of other scripts, for which subtracting '0' gives no
        // digit value; the test for below 128 leaves only 0 to 9.
        while (!atEnd() && m_text[m_pos].isDigit() && m_text[m_pos].unicode() < 128) {
            // Tested before the multiplication, so the value stays at or below 2^31 * 10 + 9 and
            // can't overflow qint64. A number such as 2147483648 is still returned from here and
            // is turned down by parse().
            if (value > kMaxIndex)
                return std::nullopt;
            value = value * 10 + (m_text[m_pos].unicode() - '0');
            ++m_pos;
            ++digits;
        }
        if (digits == 0)
            return std::nullopt;
        return value;
    }

    // A JavaScript string literal in double or single quotes, decoded.
    std::optional<QString> string()
    {
        skipSpace();
        const QChar quote = peek();
        if (quote != QLatin1Char('"') && quote != QLatin1Char('\''))
            return std::nullopt;
        ++m_pos;
        QString out;
        while (!atEnd()) {
            const QChar c = m_text[m_pos++];
            if (c == quote)
                return out;
            // A bare line break can't stand in a quoted literal. Stopping here keeps a missing end
            // quote from swallowing the statements on the following lines.
            if (c == QLatin1Char('\n'))
                return std::nullopt;
            if (c != QLatin1Char('\\')) {
                out += c;
                continue;
            }
            if (atEnd())
                return std::nullopt;
            const QChar e = m_text[m_pos++];
            switch (e.unicode()) {
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'v':
                out += QLatin1Char('\v');
                break;
            case '0':
                out += QChar(0);
                break;
            case '\n':
                break; // a line continued
            case 'x': {
                const std::optional<uint> v = hex(2);
                if (!v)
                    return std::nullopt;
                out += QChar(char16_t(*v));
                break;
            }
            case 'u': {
                if (peek() == QLatin1Char('{')) {
                    const qsizetype close = m_text.indexOf(QLatin1Char('}'), m_pos);
                    if (close < 0 || close - m_pos - 1 < 1 || close - m_pos - 1 > 6)
                        return std::nullopt;
                    bool ok = false;
                    const uint code = QStringView(m_text).mid(m_pos + 1, close - m_pos - 1).toUInt(&ok, 16);
                    if (!ok || code > 0x10FFFF)
                        return std::nullopt;
                    const char32_t c32 = char32_t(code);
                    // A code point above 0xFFFF needs two UTF-16 units, which a single QChar can't
                    // hold.
                    out += QString::fromUcs4(&c32, 1);
                    m_pos = close + 1;
                } else {
                    const std::optional<uint> v = hex(4);
                    if (!v)
                        return std::nullopt;
                    out += QChar(char16_t(*v));
                }
                break;
            }
            default:
                out += e;
                break; // \" \' \\ and any other escaped character
            }
        }
        return std::nullopt;
    }

    // A number or string value of an object literal, as text.
    std::optional<QString> value()
    {
        skipSpace();
        if (peek() == QLatin1Char('"') || peek() == QLatin1Char('\''))
            return string();
        // A bare value is collected loosely, so 1.5 or true passes as text too. Whether it is a
        // number in range is decided later by objectEntry(), which then makes the entry malformed
        // instead of the statement unreadable.
        const qsizetype start = m_pos;
        while (!atEnd() && (m_text[m_pos].isLetterOrNumber() || m_text[m_pos] == QLatin1Char('.') ||
                            m_text[m_pos] == QLatin1Char('-') || m_text[m_pos] == QLatin1Char('+')))
            ++m_pos;
        if (m_pos == start)
            return std::nullopt;
        return m_text.mid(start, m_pos - start);
    }

    // A key of an object literal: a string or an identifier.
    std::optional<QString> key()
    {
        skipSpace();
        if (peek() == QLatin1Char('"') || peek() == QLatin1Char('\''))
            return string();
        const qsizetype start = m_pos;
        while (!atEnd() && (m_text[m_pos].isLetterOrNumber() || m_text[m_pos] == QLatin1Char('_') ||
                            m_text[m_pos] == QLatin1Char('$')))
            ++m_pos;
        if (m_pos == start)
            return std::nullopt;
        return m_text.mid(start, m_pos - start);
    }

private:
    std::optional<uint> hex(int digits)
    {
        // mid() would silently return fewer digits at the end of the text, and these could still
        // convert.
        if (m_pos + digits > m_text.size())
            return std::nullopt;
        bool ok = false;
        const uint v = QStringView(m_text).mid(m_pos, digits).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        m_pos += digits;
        return v;
    }

    const QString &m_text;
    qsizetype m_pos = 0;
};

// The digits are checked one by one because toULongLong() alone would also take a sign or
// surrounding space. Overflow shows in ok; with max 255, "255" is read and "256" gives nothing.
std::optional<quint64> unsignedNumber(const QString &text, quint64 max)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text)
        if (c.unicode() < '0' || c.unicode() > '9')
            return std::nullopt;
    bool ok = false;
    const quint64 v = text.toULongLong(&ok);
    if (!ok || v > max)
        return std::nullopt;
    return v;
}

// An object-literal entry; nothing when a field is missing or not a number where one belongs.
std::optional<FlashAirPageParser::Entry> objectEntry(const QMap<QString, QString> &fields)
{
    // Presence is checked by itself, since fields.value() returns an empty string for a missing
    // key and a missing name would look like an empty one.
    for (const char *key : {"r_uri", "fname", "fsize", "attr", "fdate", "ftime"})
        if (!fields.contains(QLatin1String(key)))
            return std::nullopt;
    const auto size = unsignedNumber(fields.value(QStringLiteral("fsize")), ~quint64(0));
    const auto attr = unsignedNumber(fields.value(QStringLiteral("attr")), 255);
    const auto date = unsignedNumber(fields.value(QStringLiteral("fdate")), 65535);
    const auto time = unsignedNumber(fields.value(QStringLiteral("ftime")), 65535);
    if (!size || !attr || !date || !time)
        return std::nullopt;
    FlashAirPageParser::Entry e;
    e.directory = fields.value(QStringLiteral("r_uri"));
    e.name = fields.value(QStringLiteral("fname"));
    e.size = *size;
    e.attribute = int(*attr);
    e.date = int(*date);
    e.time = int(*time);
    return e;
}

// One element of the array: a string entry, or an object entry kept as its fields.
struct Element
{
    // Stays empty for an object entry, so isObject has to be tested before an empty text is taken
    // for an empty element.
    QString text;
    QMap<QString, QString> fields;
    bool isObject = false;
};

} // namespace

FlashAirPageParser::Result FlashAirPageParser::parse(const QByteArray &page, const QString &folder)
{
    Result result;
    const QString text = QString::fromUtf8(page);
    Scanner s(text);
    // Sorted by index, so going through it gives the array's order whatever the order of the
    // statements; holes have no key and cost nothing.
    QMap<qint64, Element> array;
    // The script array's length: one more than the highest index stored since the last reset, and
    // the place where the next push goes.
    qint64 length = 0;
    const QLatin1String name("wlansd");
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(name, from);
        if (at < 0)
            break;
        // Moved on before anything is parsed, so each "continue" below resumes behind this
        // identifier and the loop always advances.
        from = at + name.size();
        // Only the identifier itself, not a longer one that contains it.
        const auto identifierChar = [](QChar c) {
            return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
        };
        // A dot in front makes it a property of some other object, so x.wlansd is passed over as
        // well.
        if ((at > 0 && (identifierChar(text[at - 1]) || text[at - 1] == QLatin1Char('.'))) ||
            (from < text.size() && identifierChar(text[from])))
            continue;
        s.seek(from);
        std::optional<qint64> index;
        Element element;
        if (s.accept(QLatin1Char('['))) {
            index = s.integer();
            // A second "=" directly behind the first makes it a comparison, not an assignment.
            // peek() skips no space, so only an adjacent one counts.
            if (!index || !s.accept(QLatin1Char(']')) || !s.accept(QLatin1Char('=')) ||
                s.peek() == QLatin1Char('='))
                continue;
            const std::optional<QString> value = s.string();
            if (!value)
                continue;
            element.text = *value;
        } else if (s.accept(QLatin1Char('.'))) {
            if (!s.accept(QLatin1String("push")) || !s.accept(QLatin1Char('(')))
                continue;
            s.skipSpace();
            if (s.peek() == QLatin1Char('{')) {
                s.accept(QLatin1Char('{'));
                bool ok = true;
                // The "}" is tried before each key, which lets through both an empty object and a
                // comma after the last field. A repeated key replaces the earlier value. If a key,
                // colon or value is missing, ok turns false and the whole push is dropped.
                while (ok && !s.accept(QLatin1Char('}'))) {
                    const std::optional<QString> key = s.key();
                    std::optional<QString> value;
                    ok = key && s.accept(QLatin1Char(':')) && (value = s.value()).has_value();
                    if (ok) {
                        element.fields.insert(*key, *value);
                        if (!s.accept(QLatin1Char(','))) {
                            ok = s.accept(QLatin1Char('}'));
                            break;
                        }
                    }
                }
                if (!ok)
                    continue;
                element.isObject = true;
            } else {
                const std::optional<QString> value = s.string();
                if (!value)
                    continue;
                element.text = *value;
            }
            if (!s.accept(QLatin1Char(')')))
                continue;
            // After wlansd[4]="..." the length is 5, so a push lands at index 5 even if 0 to 3
            // were never set.
            index = length;
        } else if (s.accept(QLatin1Char('=')) && s.peek() != QLatin1Char('=')) {
            // A new array: what came before is gone.
            result.hasArray = true;
            array.clear();
            length = 0;
            continue;
        } else {
            continue;
        }
        if (*index >= kMaxIndex)
            continue;
        // Replacing an element is still possible when the map is full; the first new index beyond
        // the limit ends the scan, and the elements gathered so far are kept.
        if (!array.contains(*index) && array.size() >= kMaxEntries)
            break;
        result.hasArray = true;
        array.insert(*index, element);
        length = std::max(length, *index + 1);
        // Resuming behind the whole statement keeps a file name that contains "wlansd" from being
        // read as a statement of its own.
        from = s.pos();
    }

    result.entries.reserve(array.size());
    for (const Element &element : std::as_const(array)) {
        std::optional<Entry> entry;
        if (element.isObject) {
            entry = objectEntry(element.fields);
        } else {
            if (element.text.isEmpty())
                continue; // an empty element is skipped, as the card's own script does
            entry = parseEntry(element.text, folder);
        }
        if (entry)
            result.entries << *entry;
        else
            result.malformed << (element.isObject ? QStringLiteral("{object entry}") : element.text);
    }
    return result;
}

std::optional<FlashAirPageParser::Entry> FlashAirPageParser::parseEntry(const QString &entry,
                                                                        const QString &folder)
{
    // The four numbers at the end.
    qsizetype end = entry.size();
    QString numbers[4];
    for (int i = 3; i >= 0; --i) {
        // Taken from the right because the name may hold commas itself:
        // "/DCIM,a,b.jpg,1024,32,17153,18432" gives the numbers 1024, 32, 17153 and 18432 and
        // leaves "/DCIM,a,b.jpg" as the head.
        const qsizetype comma = entry.lastIndexOf(QLatin1Char(','), end - 1);
        if (comma < 0)
            return std::nullopt;
        numbers[i] = entry.mid(comma + 1, end - comma - 1);
        end = comma;
    }
    const QString head = entry.left(end); // "directory,name"
    // The directory is the folder as the card writes it (with or without its trailing "/");
    // else the text up to the first comma.
    QString directory;
    QStringList candidates;
    QString plain = folder;
    // The root "/" keeps its slash, as the size test stops the loop at one character.
    while (plain.size() > 1 && plain.endsWith(QLatin1Char('/')))
        plain.chop(1);
    candidates << plain << plain + QLatin1Char('/');
    bool found = false;
    // Matching the known folder first allows for commas in it: with folder "/a,b" the head
    // "/a,b,c.jpg" gives the name "c.jpg", while the first comma alone would give "b,c.jpg".
    for (const QString &candidate : std::as_const(candidates))
        if (!candidate.isEmpty() && head.startsWith(candidate + QLatin1Char(','))) {
            directory = candidate;
            found = true;
            break;
        }
    if (!found) {
        const qsizetype comma = head.indexOf(QLatin1Char(','));
        if (comma < 0)
            return std::nullopt;
        directory = head.left(comma);
    }
    const auto size = unsignedNumber(numbers[0], ~quint64(0));
    const auto attr = unsignedNumber(numbers[1], 255);
    const auto date = unsignedNumber(numbers[2], 65535);
    const auto time = unsignedNumber(numbers[3], 65535);
    if (!size || !attr || !date || !time)
        return std::nullopt;
    Entry e;
    e.directory = directory;
    e.name = head.mid(directory.size() + 1);
    e.size = *size;
    e.attribute = int(*attr);
    e.date = int(*date);
    e.time = int(*time);
    return e;
}

QDateTime FlashAirPageParser::fatDateTime(int date, int time)
{
    // For example date 17153 is 33 * 512 + 8 * 32 + 1, so 1 August 2013, and time 18432 is 9 *
    // 2048, so 9:00:00.
    const int day = date & 0x1f, month = (date >> 5) & 0x0f, year = 1980 + ((date >> 9) & 0x7f);
    const int seconds = 2 * (time & 0x1f), minutes = (time >> 5) & 0x3f, hours = (time >> 11) & 0x1f;
    const QDate d(year, month, day);
    // The bit fields can hold more than a calendar or clock allows, such as month 0 or 15, minute
    // 63 or second 62. A date of 0 has month 0 and day 0 and so gives an invalid QDateTime.
    if (!d.isValid() || !QTime::isValid(hours, minutes, seconds))
        return {};
    return QDateTime(d, QTime(hours, minutes, seconds), Qt::LocalTime);
}

} // namespace zembo
