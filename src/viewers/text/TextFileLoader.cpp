#include "viewers/text/TextFileLoader.h"

#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/StringTable.h"
#include "viewers/text/TextEncoding.h"

#include <QFile>

#include <functional>

#include <sys/stat.h>

namespace zembo {

namespace {

QString normalised(const QString &text)
{
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

// The start of the part after the one starting at `from`: after the first encoded line end at or
// past from + kPartSize, looked for in the kPartSize bytes from there; -1 when that part would
// be the last. The window is read in growing pieces, so a file of short lines is read only a
// few KiB per part, not whole.
qint64 nextPartStart(QFile &file, const QByteArray &newline, qint64 size, qint64 from)
{
    const qint64 unit = qMax<qint64>(1, newline.size());
    qint64 next = from + TextFileLoader::kPartSize;
    if (next >= size)
        return -1;
    next -= next % unit;
    file.seek(next);
    QByteArray window;
    qint64 cut = -1;
    qint64 searchFrom = 0;
    for (qint64 piece = 4096; cut < 0 && window.size() < TextFileLoader::kPartSize; piece *= 2) {
        const QByteArray more = file.read(qMin(piece, TextFileLoader::kPartSize - window.size()));
        if (more.isEmpty())
            break;
        window += more;
        for (qint64 at = window.indexOf(newline, searchFrom); at >= 0; at = window.indexOf(newline, at + 1)) {
            if (at % unit == 0) {
                cut = next + at + newline.size();
                break;
            }
        }
        // A line end may straddle the pieces: search again from its possible start.
        searchFrom = qMax<qint64>(0, window.size() - newline.size() + 1);
    }
    if (cut < 0)
        cut = next + window.size(); // one very long line: cut where the window ends
    return cut >= size ? -1 : cut;
}

// Adds part starts until there are `wanted` of them (all when wanted < 0); true when the
// last part is among them.
bool addPartStarts(QFile &file, const QByteArray &newline, qint64 size, QList<qint64> *offsets,
                   qsizetype wanted, const std::function<bool()> &stop = {})
{
    if (offsets->isEmpty())
        *offsets << 0;
    while (wanted < 0 || offsets->size() < wanted) {
        if (stop && stop())
            return false;
        const qint64 start = nextPartStart(file, newline, size, offsets->last());
        if (start < 0)
            return true;
        *offsets << start;
    }
    return nextPartStart(file, newline, size, offsets->last()) < 0;
}

// "%@" placeholders filled in order.
QString fill(QString text, const QStringList &values)
{
    for (const QString &value : values) {
        const qsizetype at = text.indexOf(QLatin1String("%@"));
        if (at < 0)
            break;
        text.replace(at, 2, value);
    }
    return text;
}

// Opens the file without waiting, only when it is a regular file, and notes it (links
// resolved) for a later save; a file put in the path's place between the two is refused.
bool openNoted(const QByteArray &path, QFile *file, SafeFileWriter::Identity *identity, QString *error)
{
    QString reason;
    struct stat st
    {
    };
    if (path.isEmpty() || !RegularFile::open(*file, path, RegularFile::Links::Follow, nullptr, &reason) ||
        ::fstat(file->handle(), &st) != 0 || !SafeFileWriter::noteFile(path, identity, &reason) ||
        st.st_dev != identity->device || st.st_ino != identity->inode) {
        if (reason.isEmpty())
            reason = path.isEmpty() ? QStringLiteral("no such file")
                                    : QStringLiteral("the file changed while it was opened");
        if (error)
            *error = fill(localizedString("%@ cannot be opened: %@"), {QFile::decodeName(path), reason});
        file->close();
        return false;
    }
    return true;
}

QByteArray encodedNewline(const QString &encoding)
{
    return TextEncoding::encode(QStringLiteral("\n"), encoding).value_or("\n");
}

} // namespace

QString TextFileLoader::dominantLineEnd(const QString &text, bool *mixed)
{
    qsizetype crlf = 0, lf = 0, cr = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
                ++crlf;
                ++i;
            } else {
                ++cr;
            }
        } else if (text[i] == QLatin1Char('\n')) {
            ++lf;
        }
    }
    if (mixed)
        *mixed = (crlf > 0) + (lf > 0) + (cr > 0) > 1;
    if (crlf >= lf && crlf >= cr && crlf > 0)
        return QStringLiteral("\r\n");
    if (cr > lf)
        return QStringLiteral("\r");
    return QStringLiteral("\n");
}

std::optional<QByteArray> TextFileLoader::bytesForText(const QString &text, const Result &as,
                                                       qsizetype *failedAt)
{
    QString withEnds = text;
    if (as.lineEnd != QLatin1String("\n"))
        withEnds.replace(QLatin1Char('\n'), as.lineEnd);
    qsizetype at = -1;
    std::optional<QByteArray> bytes = TextEncoding::encode(withEnds, as.encoding, &at);
    if (!bytes) {
        if (failedAt) {
            // Back to an index in the text as shown (line ends there are one character).
            const QString before = withEnds.left(qMax<qsizetype>(0, at));
            *failedAt = normalised(before).size();
        }
        return std::nullopt;
    }
    return as.bom + *bytes;
}

TextFileLoader::Result TextFileLoader::load(const QString &path, bool plistMode, const QString &encoding,
                                            int part, const QList<qint64> &knownOffsets, bool knownComplete,
                                            qint64 headBytes)
{
    return load(QFile::encodeName(path), plistMode, encoding, part, knownOffsets, knownComplete, headBytes);
}

TextFileLoader::Result TextFileLoader::load(const QByteArray &path, bool plistMode, const QString &encoding,
                                            int part, const QList<qint64> &knownOffsets, bool knownComplete,
                                            qint64 headBytes)
{
    Result r;
    QFile file;
    if (!openNoted(path, &file, &r.identity, &r.error))
        return r;
    r.fileSize = file.size();

    if (r.fileSize > kEditableLimit) {
        // Large: the encoding from the start of the file, then one part.
        QByteArray head = file.read(64 * 1024);
        // Cut after the last line end, so that no character is cut in two; with a UTF-16 or
        // UTF-32 mark, that end is a whole code unit ("\n\0" in UTF-16LE).
        const qsizetype lastNewline = head.lastIndexOf('\n');
        if (lastNewline > 0) {
            const qsizetype unit = head.startsWith(QByteArray("\xFF\xFE\0\0", 4)) ||
                                           head.startsWith(QByteArray("\0\0\xFE\xFF", 4))
                                       ? 4
                                   : head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF") ? 2
                                                                                                : 1;
            head.truncate(qMin(head.size(), (lastNewline + unit) / unit * unit));
        }
        const TextEncoding::Detected found = TextEncoding::detect(head);
        r.encoding = encoding.isEmpty() ? found.name : encoding;
        r.bom = encoding.isEmpty() ? found.bom : QByteArray();
        // Only the starts up to the part's end are looked for here; the rest later
        // (allPartStarts), so that a part is shown without a pass over the whole file.
        r.partOffsets = knownOffsets;
        r.partsComplete = knownComplete && !knownOffsets.isEmpty();
        if (!r.partsComplete)
            r.partsComplete = addPartStarts(file, encodedNewline(r.encoding), r.fileSize, &r.partOffsets,
                                            qMax(0, part) + 2);
        r.part = qBound(0, part, int(r.partOffsets.size()) - 1);
        const qint64 start = r.partOffsets[r.part] + (r.part == 0 ? r.bom.size() : 0);
        const qint64 end = r.part + 1 < r.partOffsets.size() ? r.partOffsets[r.part + 1] : r.fileSize;
        file.seek(start);
        QByteArray bytes = file.read(headBytes > 0 ? qMin(end - start, headBytes) : end - start);
        if (start + bytes.size() < end) {
            // Only the head: up to its last whole line end, so that no character is cut.
            const QByteArray newline = encodedNewline(r.encoding);
            for (qsizetype at = bytes.lastIndexOf(newline); at > 0; at = bytes.lastIndexOf(newline, at - 1)) {
                if ((start + at) % newline.size() == 0) {
                    bytes.truncate(at + newline.size());
                    r.head = true;
                    break;
                }
            }
            if (!r.head) // no line end in it: the whole part after all
                bytes += file.read(end - start - bytes.size());
        }
        const std::optional<QString> text = TextEncoding::decode(bytes, r.encoding);
        r.text = normalised(text ? *text : *TextEncoding::decode(bytes, QStringLiteral("ISO-8859-1")));
        r.lineEnd = dominantLineEnd(text.value_or(QString()), &r.mixedLineEnds);
        r.loaded = true;
        r.readOnlyReason = localizedString(
            "This file is larger than 16 MB. It is shown in parts and cannot be edited here.");
        return r;
    }

    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        r.error = file.errorString();
        return r;
    }
    r.partOffsets = {0};

    if (plistMode && bytes.startsWith("bplist")) {
        QString parseError;
        const std::optional<PlistValue> value = PlistCodec::fromBinary(bytes, &parseError);
        if (!value) {
            r.error =
                fill(localizedString("Property list %@ invalid: %@"), {QFile::decodeName(path), parseError});
            return r;
        }
        // A list the XML form cannot carry (a control character in a text) is not shown as
        // an empty text that a save would write back over it.
        const QByteArray xml = PlistCodec::toXml(*value, &parseError);
        if (xml.isEmpty()) {
            r.error = fill(localizedString("Property list %@ invalid: %@"), {path, parseError});
            return r;
        }
        r.plist = PlistKind::Binary;
        r.encoding = QStringLiteral("UTF-8");
        r.text = normalised(QString::fromUtf8(xml));
        r.loaded = true;
        r.editable = true;
        return r;
    }
    if (plistMode && (bytes.startsWith("<?xml") || bytes.contains("<plist")))
        r.plist = PlistKind::Xml;

    const TextEncoding::Detected found = TextEncoding::detect(bytes);
    if (encoding.isEmpty() || encoding == found.name) {
        r.encoding = found.name;
        r.bom = found.bom;
    } else {
        r.encoding = encoding;
    }
    const std::optional<QString> decoded = TextEncoding::decode(bytes.mid(r.bom.size()), r.encoding);
    if (!decoded) {
        r.error = localizedString("The file is not valid %@ text.");
        r.error.replace(r.error.indexOf(QLatin1String("%@")), 2, r.encoding);
        return r;
    }
    r.lineEnd = dominantLineEnd(*decoded, &r.mixedLineEnds);
    r.text = normalised(*decoded);
    r.loaded = true;
    r.editable = true;
    const QString keepMessage =
        localizedString("This file holds bytes the editor cannot keep unchanged. Use the hex editor.");
    if (r.text.contains(QChar(0))) {
        r.editable = false;
        r.readOnlyReason = keepMessage;
    } else if (!r.mixedLineEnds && bytesForText(r.text, r, nullptr) != bytes) {
        r.editable = false;
        r.readOnlyReason = keepMessage;
    }
    return r;
}

std::optional<QList<qint64>> TextFileLoader::allPartStarts(const QString &path, const Result &from,
                                                           const std::function<bool()> &stop)
{
    return allPartStarts(QFile::encodeName(path), from, stop);
}

std::optional<QList<qint64>> TextFileLoader::allPartStarts(const QByteArray &path, const Result &from,
                                                           const std::function<bool()> &stop)
{
    if (from.partsComplete)
        return from.partOffsets;
    QFile file;
    SafeFileWriter::Identity identity;
    if (!openNoted(path, &file, &identity, nullptr))
        return std::nullopt;
    QList<qint64> offsets = from.partOffsets;
    if (!addPartStarts(file, encodedNewline(from.encoding), file.size(), &offsets, -1, stop))
        return std::nullopt;
    return offsets;
}

} // namespace zembo
