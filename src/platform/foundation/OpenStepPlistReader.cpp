/*
 * Turns the bytes of an old-style property list or strings file into a PlistValue. The bytes are
 * first decoded to text, by a mark or by the pattern of zero bytes, and a recursive-descent parser
 * then walks the text with a single cursor. The functions for one item start with the cursor on
 * its first character and, on success, leave it just past the last one. On failure a message is
 * stored and an empty or false result travels up through the callers to parseTop, which hands the
 * message out.
 */
#include "platform/foundation/OpenStepPlistReader.h"

#include <QStringDecoder>

namespace zembo {

namespace {

// Bounds the recursion of parseObject, so that deeply nested input ends in an error and not in an
// exhausted stack.
constexpr int kMaxNesting = 512;

// Characters 128–255 of the NeXTSTEP set, which octal escapes name.
const char16_t kNextStepHigh[128] = {
    0x00A0, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC,
    0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x00DD, 0x00DE, 0x00B5, 0x00D7, 0x00F7, 0x00A9, 0x00A1, 0x00A2, 0x00A3, 0x2044, 0x00A5, 0x0192,
    0x00A7, 0x00A4, 0x2019, 0x201C, 0x00AB, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x00AE, 0x2013, 0x2020, 0x2021,
    0x00B7, 0x00A6, 0x00B6, 0x2022, 0x201A, 0x201E, 0x201D, 0x00BB, 0x2026, 0x2030, 0x00AC, 0x00BF, 0x00B9,
    0x02CB, 0x00B4, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x00A8, 0x00B2, 0x02DA, 0x00B8, 0x00B3, 0x02DD,
    0x02DB, 0x02C7, 0x2014, 0x00B1, 0x00BC, 0x00BD, 0x00BE, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5,
    0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00C6, 0x00ED, 0x00AA, 0x00EE, 0x00EF, 0x00F0, 0x00F1,
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00E6, 0x00F9, 0x00FA, 0x00FB,
    0x0131, 0x00FC, 0x00FD, 0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x00FF, 0xFFFD, 0xFFFD,
};

bool isUnquotedChar(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Gives 0 to 15, or -1 for a character that is no hex digit; the callers test the sign.
int hexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Holds a reference to the text and raw pointers into it, so the string must neither change nor go
// away while the parser lives.
class Parser
{
public:
    explicit Parser(const QString &text) : m_text(text), m_p(text.constData()), m_end(m_p + text.size()) {}

    // Reads one object and accepts it when only blanks and comments follow. With "a = b;" the
    // first pass yields the string "a" and stops at '=', so the text is read again from its start
    // as dictionary content.
    std::optional<PlistValue> parseTop(QString *error)
    {
        if (!skipBlanks())
            return fail(error);
        if (m_pos == m_end)
            return PlistValue::emptyDictionary();
        // Kept now because the cursor has moved on by the time this character decides between a
        // strings file and junk.
        const char16_t first = m_pos->unicode();
        std::optional<PlistValue> value = parseObject(0);
        if (!value)
            return fail(error);
        if (!skipBlanks())
            return fail(error);
        if (m_pos == m_end)
            return value;
        if (first == '"' || first == '\'' || isUnquotedChar(first)) {
            // A strings file: dictionary content without braces, read from the start.
            m_pos = m_p;
            m_error.clear();
            PlistDictionary dictionary;
            if (!parseDictionaryContent(dictionary, 0, false))
                return fail(error);
            return PlistValue(dictionary);
        }
        m_error = QStringLiteral("Junk after plist at line %1").arg(lineAt(m_pos));
        return fail(error);
    }

private:
    std::nullopt_t fail(QString *error) const
    {
        if (error)
            *error = m_error;
        return std::nullopt;
    }

    int lineAt(const QChar *at) const
    {
        int line = 1;
        for (const QChar *q = m_p; q < at && q < m_end; ++q) {
            if (q->unicode() == '\n' || (q->unicode() == '\r' && !(q + 1 < m_end && q[1].unicode() == '\n')))
                ++line;
        }
        return line;
    }

    // The result is false in every case, so that a bool function can store the message and fail in
    // one return statement.
    bool setError(const QString &message)
    {
        m_error = message;
        return false;
    }

    static bool isBlank(char16_t c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x2028 ||
               c == 0x2029;
    }

    // Skips blanks and comments; false for an unterminated comment.
    bool skipBlanks()
    {
        while (m_pos < m_end) {
            const char16_t c = m_pos->unicode();
            if (isBlank(c)) {
                ++m_pos;
            } else if (c == '/' && m_pos + 1 < m_end && m_pos[1].unicode() == '/') {
                m_pos += 2;
                // Stops on the line end itself, which the next turn of the outer loop skips as a
                // blank.
                while (m_pos < m_end && m_pos->unicode() != '\n' && m_pos->unicode() != '\r' &&
                       m_pos->unicode() != 0x2028 && m_pos->unicode() != 0x2029)
                    ++m_pos;
            } else if (c == '/' && m_pos + 1 < m_end && m_pos[1].unicode() == '*') {
                const QChar *start = m_pos;
                m_pos += 2;
                while (m_pos + 1 < m_end && !(m_pos->unicode() == '*' && m_pos[1].unicode() == '/'))
                    ++m_pos;
                if (m_pos + 1 >= m_end) {
                    m_pos = m_end;
                    return setError(
                        QStringLiteral("Unterminated comment starting on line %1").arg(lineAt(start)));
                }
                m_pos += 2;
            } else {
                break;
            }
        }
        return true;
    }

    // Chooses the form by the first character. The caller must have skipped blanks already, since
    // a blank at the cursor would be reported as an unexpected character.
    std::optional<PlistValue> parseObject(int depth)
    {
        // The top object has depth 0 and each container adds one. 512 nested arrays still parse
        // when the innermost is empty; an element inside it would be at depth 512 and is refused,
        // even a plain string.
        if (depth >= kMaxNesting) {
            setError(QStringLiteral("Too many nested arrays or dictionaries on line %1").arg(lineAt(m_pos)));
            return std::nullopt;
        }
        if (m_pos == m_end) {
            setError(QStringLiteral("Unexpected end of file"));
            return std::nullopt;
        }
        const char16_t c = m_pos->unicode();
        if (c == '{') {
            ++m_pos;
            PlistDictionary dictionary;
            if (!parseDictionaryContent(dictionary, depth + 1, true))
                return std::nullopt;
            return PlistValue(dictionary);
        }
        if (c == '(')
            return parseArray(depth + 1);
        if (c == '<')
            return parseData();
        if (c == '"' || c == '\'')
            return parseQuoted();
        if (isUnquotedChar(c))
            return parseUnquoted();
        setError(
            QStringLiteral("Unexpected character '%1' at line %2").arg(QString(*m_pos)).arg(lineAt(m_pos)));
        return std::nullopt;
    }

    // Entries up to the closing brace (braced) or the end of the text (a strings file).
    bool parseDictionaryContent(PlistDictionary &dictionary, int depth, bool braced)
    {
        for (;;) {
            if (!skipBlanks())
                return false;
            if (m_pos == m_end) {
                if (braced)
                    return setError(QStringLiteral("Missing '}' at end of file"));
                return true;
            }
            // Without braces a '}' does not end the content; it falls through to the key test
            // below and is an error.
            if (braced && m_pos->unicode() == '}') {
                ++m_pos;
                return true;
            }
            const char16_t c = m_pos->unicode();
            std::optional<PlistValue> key;
            if (c == '"' || c == '\'')
                key = parseQuoted();
            else if (isUnquotedChar(c))
                key = parseUnquoted();
            else
                return setError(QStringLiteral("Unexpected character '%1' at line %2")
                                    .arg(QString(*m_pos))
                                    .arg(lineAt(m_pos)));
            if (!key)
                return false;
            if (!skipBlanks())
                return false;
            if (m_pos == m_end)
                return setError(QStringLiteral("Missing ';' on line %1").arg(lineAt(m_pos)));
            PlistValue value;
            if (m_pos->unicode() == ';') {
                value = *key; // "key;" takes the key as its value
            } else if (m_pos->unicode() == '=') {
                ++m_pos;
                if (!skipBlanks())
                    return false;
                // The depth is passed on unchanged because parseObject already raised it for a
                // braced dictionary; the values of a strings file start at 0.
                std::optional<PlistValue> parsed = parseObject(depth);
                if (!parsed)
                    return false;
                value = *parsed;
                if (!skipBlanks())
                    return false;
                // The ';' is required after the last entry as well: "{a = b}" fails here, on the
                // brace.
                if (m_pos == m_end || m_pos->unicode() != ';')
                    return setError(QStringLiteral("Missing ';' on line %1").arg(lineAt(m_pos)));
            } else {
                return setError(QStringLiteral("Missing ';' on line %1").arg(lineAt(m_pos)));
            }
            // Both forms of entry arrive here with the cursor on the ';', which is consumed once
            // for both.
            ++m_pos;
            dictionary.insert(key->toString(), value);
        }
    }

    // A comma may trail: in "(a, b,)" the loop meets ')' after the second comma and returns two
    // elements. "(a,,b)" fails, because parseObject accepts no comma as the start of an element.
    std::optional<PlistValue> parseArray(int depth)
    {
        const QChar *start = m_pos;
        ++m_pos;
        PlistArray array;
        for (;;) {
            if (!skipBlanks())
                return std::nullopt;
            if (m_pos == m_end) {
                setError(QStringLiteral("Missing ')' for array starting on line %1").arg(lineAt(start)));
                return std::nullopt;
            }
            if (m_pos->unicode() == ')') {
                ++m_pos;
                return PlistValue(array);
            }
            std::optional<PlistValue> element = parseObject(depth);
            if (!element)
                return std::nullopt;
            array.append(*element);
            if (!skipBlanks())
                return std::nullopt;
            // On ')' or at the end of the text neither branch applies; the next turn closes the
            // array or reports the line on which it began.
            if (m_pos < m_end && m_pos->unicode() == ',') {
                ++m_pos;
            } else if (m_pos < m_end && m_pos->unicode() != ')') {
                setError(QStringLiteral("Missing ',' or ')' on line %1").arg(lineAt(m_pos)));
                return std::nullopt;
            }
        }
    }

    // Joins hex digits in pairs, the first being the high half. Blanks may stand anywhere, even
    // within a pair: "<0f a 1>" gives the two bytes 0x0F and 0xA1.
    std::optional<PlistValue> parseData()
    {
        const QChar *start = m_pos;
        ++m_pos;
        QByteArray bytes;
        // The high half waiting for its partner; -1 means none, as 0 is a valid digit.
        int high = -1;
        for (;; ++m_pos) {
            if (m_pos == m_end) {
                setError(QStringLiteral("Missing '>' for data starting on line %1").arg(lineAt(start)));
                return std::nullopt;
            }
            const char16_t c = m_pos->unicode();
            if (c == '>')
                break;
            if (isBlank(c))
                continue;
            const int digit = hexValue(c);
            if (digit < 0) {
                setError(
                    QStringLiteral("Malformed data byte group at line %1; invalid hex").arg(lineAt(m_pos)));
                return std::nullopt;
            }
            if (high < 0) {
                high = digit;
            } else {
                bytes.append(char(high << 4 | digit));
                high = -1;
            }
        }
        // A half byte left over is refused, not padded: "<0fa>" gets here with high at 10.
        if (high >= 0) {
            setError(
                QStringLiteral("Malformed data byte group at line %1; uneven length").arg(lineAt(m_pos)));
            return std::nullopt;
        }
        // The break skipped the loop's own increment, so the cursor still stands on the '>'.
        ++m_pos;
        return PlistValue(bytes);
    }

    // Called only with an unquoted character at the cursor, so the string is never empty. Digits
    // get no type of their own: 42 becomes the string "42".
    std::optional<PlistValue> parseUnquoted()
    {
        const QChar *start = m_pos;
        while (m_pos < m_end && isUnquotedChar(m_pos->unicode()))
            ++m_pos;
        return PlistValue(QString(start, m_pos - start));
    }

    // Ends at the kind of quote that opened it, so the other kind may stand inside without a
    // backslash. Line ends inside the quotes are kept as they are.
    std::optional<PlistValue> parseQuoted()
    {
        const QChar *start = m_pos;
        const char16_t quote = m_pos->unicode();
        ++m_pos;
        QString result;
        for (;;) {
            if (m_pos == m_end) {
                setError(QStringLiteral("Unterminated quoted string starting on line %1").arg(lineAt(start)));
                return std::nullopt;
            }
            const char16_t c = m_pos->unicode();
            ++m_pos;
            if (c == quote)
                break;
            if (c != '\\') {
                result.append(QChar(c));
                continue;
            }
            // The backslash was the last character; reading the escaped one would run past the end
            // of the text.
            if (m_pos == m_end) {
                setError(QStringLiteral("Unterminated quoted string starting on line %1").arg(lineAt(start)));
                return std::nullopt;
            }
            const char16_t e = m_pos->unicode();
            ++m_pos;
            switch (e) {
            case 'a':
                result.append(QChar(0x07));
                break;
            case 'b':
                result.append(QChar(0x08));
                break;
            case 'f':
                result.append(QChar(0x0C));
                break;
            case 'n':
                result.append(QChar(0x0A));
                break;
            case 'r':
                result.append(QChar(0x0D));
                break;
            case 't':
                result.append(QChar(0x09));
                break;
            case 'v':
                result.append(QChar(0x0B));
                break;
            case 'U': {
                char16_t unit = 0;
                // Takes at most four hex digits and stops early at any other character: "\U41"
                // before a space gives U+0041, and no digit at all gives U+0000.
                for (int i = 0; i < 4 && m_pos < m_end && hexValue(m_pos->unicode()) >= 0; ++i, ++m_pos)
                    unit = char16_t(unit << 4 | hexValue(m_pos->unicode()));
                result.append(QChar(unit)); // surrogate halves in a row join in UTF-16
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int number = e - '0';
                    for (int i = 1;
                         i < 3 && m_pos < m_end && m_pos->unicode() >= '0' && m_pos->unicode() <= '7';
                         ++i, ++m_pos)
                        number = number * 8 + (m_pos->unicode() - '0');
                    // Three octal digits reach 511, so the mask brings the number into 0–255 and
                    // the table index below into 0–127. "\101" is 65, an 'A'; "\200" is 128 and
                    // takes table entry 0.
                    number &= 0xFF;
                    result.append(QChar(number < 128 ? char16_t(number) : kNextStepHigh[number - 128]));
                } else {
                    result.append(QChar(e)); // \" \\ \' and any other escaped character itself
                }
                break;
            }
        }
        return PlistValue(result);
    }

    const QString &m_text;
    // Both m_end and m_pos are initialised from this pointer, so it must stay declared before
    // them.
    const QChar *m_p;
    const QChar *m_end;
    const QChar *m_pos = m_p;
    QString m_error;
};

} // namespace

// Tries the marks first, then the zero-byte pattern, and falls back to UTF-8. A mark is cut off
// before decoding, so it does not reach the text.
QString OpenStepPlistReader::decode(const QByteArray &bytes, bool *exact)
{
    const auto decoded = [&](QStringConverter::Encoding encoding, QByteArrayView data) {
        // Stateless, as the whole input is at hand: a character cut short at the end counts as an
        // error and is not held back for a further call.
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        QString text = decoder(data);
        // Asked only now, because the conversion runs when the decoder's result is turned into the
        // QString above.
        if (exact)
            *exact = !decoder.hasError();
        return text;
    };
    const auto *u = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    const QByteArrayView view(bytes);
    if (n >= 2 && u[0] == 0xFF && u[1] == 0xFE)
        return decoded(QStringConverter::Utf16LE, view.sliced(2));
    if (n >= 2 && u[0] == 0xFE && u[1] == 0xFF)
        return decoded(QStringConverter::Utf16BE, view.sliced(2));
    if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        return decoded(QStringConverter::Utf8, view.sliced(3));
    if (n >= 2 && n % 2 == 0) {
        // UTF-16 without a mark: the zero high bytes of ASCII text give the order away.
        qsizetype evenZeros = 0, oddZeros = 0;
        // At most 1024 bytes are sampled. For 00 61 00 62 there are two even zeros and no odd ones
        // against a threshold of 4 / 4 = 1, so the text is taken as big-endian.
        const qsizetype probe = std::min<qsizetype>(n, 1024);
        for (qsizetype i = 0; i < probe; ++i) {
            if (u[i] == 0)
                ++(i % 2 == 0 ? evenZeros : oddZeros);
        }
        // The test for more than zero matters for very short input: with two bytes probe / 4 is 0,
        // and plain UTF-8 such as "ab" would pass without it.
        if (evenZeros > 0 && evenZeros >= probe / 4 && oddZeros == 0)
            return decoded(QStringConverter::Utf16BE, view);
        if (oddZeros > 0 && oddZeros >= probe / 4 && evenZeros == 0)
            return decoded(QStringConverter::Utf16LE, view);
    }
    return decoded(QStringConverter::Utf8, view);
}

// Bytes that are invalid in the chosen encoding do not fail the read by themselves; their
// replacement characters go on to the parser.
std::optional<PlistValue> OpenStepPlistReader::read(const QByteArray &bytes, QString *error)
{
    // The decoded text is a temporary that lives until readText returns, long enough for the
    // parser pointing into it.
    return readText(decode(bytes), error);
}

std::optional<PlistValue> OpenStepPlistReader::readText(const QString &text, QString *error)
{
    Parser parser(text);
    return parser.parseTop(error);
}

} // namespace zembo
