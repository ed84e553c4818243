/*
 * Converts text between bytes and QString through iconv and works out which encoding a file's
 * bytes are in. Decoding, encoding and the UTF-8 test all run through one strict helper, convert,
 * which gives either the whole result or nothing. Detection relies on that strictness: a candidate
 * from a byte-order mark or from uchardet counts only if the bytes decode in it.
 */
#include "viewers/text/TextEncoding.h"

#include <QStringList>
#include <QSysInfo>

#include <cerrno>
#include <iconv.h>
#include <uchardet.h>

namespace zembo {

namespace {

// Converts all of the input or fails; errorOffset gets the input offset of a failure.
std::optional<QByteArray> convert(const QByteArray &input, const QByteArray &from, const QByteArray &to,
                                  qsizetype *errorOffset = nullptr)
{
    // iconv_open takes the target first. An encoding name it does not know ends here, with
    // errorOffset left untouched.
    iconv_t cd = iconv_open(to.constData(), from.constData());
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray out;
    // A first guess at the size; step doubles it when it proves short. For 100 input bytes it is
    // 216, for an empty input 64.
    out.resize(qMax<qsizetype>(64, input.size() * 2 + 16));
    char *in = const_cast<char *>(input.constData());
    size_t inLeft = size_t(input.size());
    qsizetype written = 0;
    bool ok = true;
    auto step = [&](char **inPtr, size_t *inLeftPtr) {
        for (;;) {
            char *outPtr = out.data() + written;
            size_t outLeft = size_t(out.size() - written);
            const size_t r = iconv(cd, inPtr, inLeftPtr, &outPtr, &outLeft);
            written = outPtr - out.data();
            if (r != size_t(-1))
                return true;
            // iconv has already moved the input pointer past what it converted, and written counts
            // the output so far, so the loop goes on from there with a larger buffer.
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            return false;
        }
    };
    // The second call, without input, lets a stateful encoding write its closing shift sequence.
    ok = step(&in, &inLeft) && step(nullptr, nullptr);
    // glibc counts irreversible conversions in the result; strictness comes from the
    // absence of //TRANSLIT and //IGNORE, which makes any unmappable input an EILSEQ.
    if (!ok && errorOffset)
        *errorOffset = in - input.constData();
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(written);
    return out;
}

struct Bom
{
    const char *bytes;
    int size;
    const char *name;
};

} // namespace

bool TextEncoding::isValidUtf8(const QByteArray &bytes)
{
    // Into UTF-16, not UTF-8: iconv passes four-byte sequences beyond U+10FFFF from UTF-8 to
    // UTF-8, which then never decode.
    return convert(bytes, "UTF-8", "UTF-16LE").has_value();
}

TextEncoding::Detected TextEncoding::detect(const QByteArray &bytes)
{
    // Longer marks first: FF FE 00 00 also starts with the UTF-16LE mark FF FE, so testing that
    // one earlier could hide UTF-32LE.
    static const Bom boms[] = {{"\x00\x00\xFE\xFF", 4, "UTF-32BE"},
                               {"\xFF\xFE\x00\x00", 4, "UTF-32LE"},
                               {"\xEF\xBB\xBF", 3, "UTF-8"},
                               {"\xFE\xFF", 2, "UTF-16BE"},
                               {"\xFF\xFE", 2, "UTF-16LE"}};
    for (const Bom &b : boms) {
        const QByteArray mark(b.bytes, b.size);
        if (bytes.startsWith(mark) && decode(bytes.mid(b.size), QString::fromLatin1(b.name)))
            return {QString::fromLatin1(b.name), mark};
    }
    if (isValidUtf8(bytes))
        return {QStringLiteral("UTF-8"), {}};
    if (uchardet_t detector = uchardet_new()) {
        QString guess;
        if (uchardet_handle_data(detector, bytes.constData(), size_t(bytes.size())) == 0) {
            uchardet_data_end(detector);
            // The charset name belongs to the detector, so guess takes its own copy before the
            // delete.
            guess = QString::fromLatin1(uchardet_get_charset(detector)).toUpper();
        }
        uchardet_delete(detector);
        if (!guess.isEmpty() && guess != QLatin1String("ASCII") && decode(bytes, guess))
            return {guess, {}};
    }
    return {QStringLiteral("ISO-8859-1"), {}};
}

std::optional<QString> TextEncoding::decode(const QByteArray &bytes, const QString &encoding)
{
    // Straight into the string's own UTF-16: a decoder in between could drop a leading U+FEFF.
    const QByteArray utf16 = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
    const std::optional<QByteArray> units = convert(bytes, encoding.toLatin1(), utf16);
    if (!units)
        return std::nullopt;
    return QString(reinterpret_cast<const QChar *>(units->constData()), units->size() / 2);
}

std::optional<QByteArray> TextEncoding::encode(const QString &text, const QString &encoding,
                                               qsizetype *failedAt)
{
    const QByteArray utf8 = text.toUtf8();
    qsizetype offset = -1;
    std::optional<QByteArray> out = convert(utf8, "UTF-8", encoding.toLatin1(), &offset);
    // iconv's offset counts UTF-8 bytes; decoding the part before it gives an index in UTF-16
    // units. For "é€" in ISO-8859-1 the euro sign fails at byte 2, which is index 1. The index is
    // -1 when the encoding itself cannot be opened.
    if (!out && failedAt)
        *failedAt = offset < 0 ? -1 : QString::fromUtf8(utf8.left(offset)).size();
    return out;
}

QStringList TextEncoding::commonEncodings()
{
    return {QStringLiteral("UTF-8"),        QStringLiteral("UTF-16LE"),     QStringLiteral("UTF-16BE"),
            QStringLiteral("UTF-32LE"),     QStringLiteral("UTF-32BE"),     QStringLiteral("ISO-8859-1"),
            QStringLiteral("ISO-8859-15"),  QStringLiteral("WINDOWS-1252"), QStringLiteral("WINDOWS-1250"),
            QStringLiteral("WINDOWS-1251"), QStringLiteral("KOI8-R"),       QStringLiteral("SHIFT_JIS"),
            QStringLiteral("EUC-JP"),       QStringLiteral("GB18030"),      QStringLiteral("BIG5"),
            QStringLiteral("EUC-KR"),       QStringLiteral("MACINTOSH")};
}

} // namespace zembo
