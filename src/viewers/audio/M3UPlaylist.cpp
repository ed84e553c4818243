/*
 * Reads a playlist and yields the paths of the songs it names. playlistFromPath() loads the bytes
 * and works out the playlist's folder; entries() then normalises them with text(), cuts them into
 * lines, resolves a line with entryPath() and keeps the path if the check passed in accepts it.
 * The encoding is settled before the cutting, and paths stay bytes up to the check, so a name that
 * is not valid UTF-8 survives.
 */
#include "M3UPlaylist.h"

#include "platform/foundation/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <sys/stat.h>

namespace zembo {

namespace {

// Windows-1252 in 0x80..0x9F (the rest is Latin-1); 0 where the code page has no character.
constexpr char16_t windows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                          0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// One byte gives one UTF-16 unit: 0x80 becomes U+20AC through the table, 0xE9 stays U+00E9, and
// 0x81, whose table slot is 0, becomes U+FFFD.
QString fromWindows1252(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b < 0xA0)
            text += QChar(windows1252High[b - 0x80] ? windows1252High[b - 0x80] : char16_t(0xFFFD));
        else
            text += QChar(char16_t(b));
    }
    return text;
}

bool isUtf8(QByteArrayView bytes)
{
    // Stateless, so a sequence cut off at the end of the line counts as an error instead of
    // waiting for more input.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The call returns a proxy; storing it as a QString runs the conversion. With `auto`,
    // hasError() would be asked before anything was decoded.
    const QString decoded = utf8(bytes); // decoding sets the error flag
    return !utf8.hasError();
}

} // namespace

bool M3UPlaylist::isPlaylistPath(const QString &path)
{
    return path.endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

bool M3UPlaylist::isRegularFile(const QByteArray &path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<QList<QByteArray>> M3UPlaylist::playlistFromPath(const QString &path)
{
    return playlistFromPath(QFile::encodeName(path));
}

std::optional<QList<QByteArray>> M3UPlaylist::playlistFromPath(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return std::nullopt;
    QFile file;
    if (!RegularFile::open(file, path, RegularFile::Links::Follow))
        return QList<QByteArray>();
    const QByteArray bytes = file.read(maximumBytes);
    const bool forceUtf8 = path.toLower().endsWith(".m3u8");
    const qsizetype slash = path.lastIndexOf('/');
    // "/music/a.m3u" gives "/music", "/a.m3u" gives "/" and a bare "a.m3u" gives ".".
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    return entries(bytes, folder, forceUtf8, isRegularFile);
}

QByteArray M3UPlaylist::text(const QByteArray &bytes)
{
    QByteArrayView view(bytes);
    QByteArray text;
    // A UTF-16 line end carries a zero byte, so splitting the raw bytes would leave NULs in the
    // lines, which entryPath() refuses.
    if (view.startsWith("\xFF\xFE") || view.startsWith("\xFE\xFF")) {
        const auto encoding =
            view.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        QStringDecoder utf16(encoding, QStringConverter::Flag::Stateless);
        text = QString(utf16.decode(view.sliced(2))).toUtf8();
    } else {
        if (view.startsWith("\xEF\xBB\xBF"))
            view = view.sliced(3);
        text = view.toByteArray();
    }
    return text;
}

std::optional<QByteArray> M3UPlaylist::entryPath(const QByteArray &line, const QByteArray &folder)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    // The path reaches stat() as a C string, which a NUL would cut short to another name.
    if (line.contains('\0'))
        return std::nullopt;
    if (line.size() >= 7 && QByteArrayView(line).first(7).compare("file://", Qt::CaseInsensitive) == 0) {
        // Bytes above 0x7F and blanks stand for themselves: encoded here, the URL's own
        // escapes kept.
        QByteArray encoded;
        for (const char c : line) {
            const auto b = static_cast<unsigned char>(c);
            if (b > 0x20 && b < 0x7F)
                encoded += c;
            else
                encoded += '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
        }
        const QUrl url = QUrl::fromEncoded(encoded, QUrl::TolerantMode);
        const QString host = url.host();
        if (!url.isValid() || !(host.isEmpty() || host == QLatin1String("localhost")))
            return std::nullopt;
        // Taken encoded and decoded straight to bytes: "%E9" becomes the single byte 0xE9, which a
        // decoded QString could not carry.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        // An escaped "%00" gets past the check on the line, hence the second look for NUL.
        if (!path.startsWith('/') || path.contains('\0'))
            return std::nullopt;
        return path;
    }
    // Latin-1 maps each byte to one character, so the pattern can be tried whatever the line's
    // encoding.
    if (scheme.match(QString::fromLatin1(line)).hasMatch())
        return std::nullopt;
    if (line.startsWith('/'))
        return line;
    return folder + '/' + line;
}

QList<QByteArray> M3UPlaylist::entries(const QByteArray &bytes, const QByteArray &folder, bool forceUtf8,
                                       const FileCheck &isRegularFile)
{
    const QByteArray all = text(bytes.left(maximumBytes));
    QList<QByteArray> kept;
    int read = 0;
    qsizetype start = 0;
    // At start == size the line is empty and skipped, and start then passes size, which ends the
    // loop. "\r\n" gives an empty line between its two bytes in the same way.
    while (start <= all.size() && read < maximumEntries) {
        qsizetype end = start;
        while (end < all.size() && all[end] != '\n' && all[end] != '\r')
            ++end;
        const QByteArray line = all.mid(start, end - start);
        start = end + 1;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Counted before the path is resolved or checked, so the limit also bounds the work spent
        // on lines that yield nothing.
        ++read;
        const std::optional<QByteArray> path = entryPath(line, folder);
        if (!path)
            continue;
        if (isRegularFile(*path)) {
            kept << *path;
            continue;
        }
        // A Windows-1252 line naming a file whose name is UTF-8.
        if (forceUtf8 || isUtf8(line))
            continue;
        // Byte 0xE9 becomes "é", in UTF-8 0xC3 0xA9. Just the line is respelled; the folder keeps
        // its own bytes.
        const std::optional<QByteArray> spelled = entryPath(fromWindows1252(line).toUtf8(), folder);
        if (spelled && isRegularFile(*spelled))
            kept << *spelled;
    }
    return kept;
}

} // namespace zembo
