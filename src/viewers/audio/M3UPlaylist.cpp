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

} // namespace

bool M3UPlaylist::isPlaylistPath(const QString &path)
{
    return path.endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
}

bool M3UPlaylist::isRegularFile(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<QStringList> M3UPlaylist::playlistFromPath(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    QFile file;
    if (!RegularFile::open(file, path, RegularFile::Links::Follow))
        return QStringList();
    const QByteArray bytes = file.read(maximumBytes);
    const bool forceUtf8 = path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive);
    return entries(bytes, QFileInfo(path).path(), forceUtf8, isRegularFile);
}

QString M3UPlaylist::decode(const QByteArray &bytes, bool forceUtf8)
{
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(view);
    if (forceUtf8 || !utf8.hasError())
        return text;
    return fromWindows1252(view);
}

std::optional<QString> M3UPlaylist::entryPath(const QString &line, const QString &folder)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (line.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
        const QUrl url = QUrl::fromEncoded(line.toUtf8(), QUrl::TolerantMode);
        const QString host = url.host();
        if (!url.isValid() || !(host.isEmpty() || host == QLatin1String("localhost")))
            return std::nullopt;
        const QString path = url.path(QUrl::FullyDecoded);
        if (!path.startsWith(u'/') || path.contains(QChar(0)))
            return std::nullopt;
        return path;
    }
    if (scheme.match(line).hasMatch())
        return std::nullopt;
    if (line.contains(QChar(0)))
        return std::nullopt;
    if (line.startsWith(u'/'))
        return line;
    return folder + u'/' + line;
}

QStringList M3UPlaylist::entries(const QByteArray &bytes, const QString &folder, bool forceUtf8,
                                 const FileCheck &isRegularFile)
{
    const QString text = decode(bytes.left(maximumBytes), forceUtf8);
    QStringList kept;
    int read = 0;
    qsizetype start = 0;
    while (start <= text.size() && read < maximumEntries) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QString line = text.mid(start, end - start);
        start = end + 1;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        ++read;
        if (const std::optional<QString> path = entryPath(line, folder); path && isRegularFile(*path))
            kept << *path;
    }
    return kept;
}

} // namespace zembo
