#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zembo {

// Text encodings by their iconv names. Conversions are strict: a byte sequence that is not
// valid in the encoding, or a character it cannot hold, fails; nothing is substituted.
// Any thread.
class TextEncoding
{
public:
    struct Detected
    {
        QString name;   // iconv name, e.g. "UTF-8", "UTF-16LE", "SHIFT_JIS", "ISO-8859-1"
        QByteArray bom; // the byte-order mark the file starts with (kept at save)
    };

    // BOM first, then valid UTF-8, then uchardet's guess when it decodes strictly, else
    // ISO Latin-1 (which decodes any bytes).
    static Detected detect(const QByteArray &bytes);
    static std::optional<QString> decode(const QByteArray &bytes, const QString &encoding);
    // failedAt: the index of the first character the encoding cannot hold.
    static std::optional<QByteArray> encode(const QString &text, const QString &encoding,
                                            qsizetype *failedAt = nullptr);
    // The encodings offered in the Encoding list.
    static QStringList commonEncodings();
    static bool isValidUtf8(const QByteArray &bytes);
};

} // namespace zembo
