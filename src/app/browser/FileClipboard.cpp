/*
 * Carries lists of URLs through the general pasteboard and tells this run's own copies from
 * foreign content. writeFiles() keeps the action in a process-wide variable and puts the token
 * beside the URLs; read() compares the token to decide whether that action still applies and
 * whether URLs of other schemes may pass. File URLs go through acceptFileURL() in both cases, so a
 * file deleted after it was copied drops out of the result.
 */
#include "app/browser/FileClipboard.h"

#include "core/helpers/URLOperations.h"
#include "platform/foundation/Pasteboard.h"

#include <QRandomGenerator>

#include <sys/stat.h>

namespace zembo {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnomeFormat = QStringLiteral("x-special/gnome-copied-files");
const QString kMateFormat = QStringLiteral("x-special/mate-copied-files");

// The action of the last copy or cut of this run; it counts while the pasteboard still holds
// that copy's token.
quint32 s_ownAction = FileClipboard::Copy;

// The URLs of a desktop file-manager clipboard: the first line is "copy" or "cut".
QList<QUrl> desktopURLs(const QByteArray &data)
{
    QList<QUrl> urls;
    const QList<QByteArray> lines = data.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid())
            urls.append(url);
    }
    return urls;
}

} // namespace

bool FileClipboard::Contents::isLinkable() const
{
    // An empty list counts as linkable, so hasRemote() is false for it.
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            return false;
    }
    return true;
}

QString FileClipboard::ownFormat()
{
    return QStringLiteral("application/x-zembo-copy");
}

QByteArray FileClipboard::token()
{
    // Made once per process, since a token that changed would no longer match what writeFiles()
    // stored. Four 32-bit values fill the 16 bytes, which become 32 hex digits.
    static const QByteArray value = [] {
        QByteArray bytes(16, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
        return bytes.toHex();
    }();
    return value;
}

void FileClipboard::writeFiles(const QList<QUrl> &urls, quint32 action)
{
    Pasteboard &pasteboard = Pasteboard::general();
    if (urls.isEmpty()) {
        pasteboard.clear();
        return;
    }
    // Any action other than Move, Link included, is kept as Copy.
    s_ownAction = action == Move ? Move : Copy;
    QByteArray uriList;
    QByteArray text;
    QByteArray desktop = s_ownAction == Move ? "cut" : "copy";
    for (const QUrl &url : urls) {
        const QByteArray encoded = url.toEncoded();
        uriList += encoded + "\r\n";
        desktop += '\n' + encoded;
        // A local path as the bytes of its names, which need not be UTF-8.
        text += (url.isLocalFile() ? URLOperations::localPathBytes(url) : url.path().toUtf8()) + '\n';
    }
    Pasteboard::Contents contents;
    contents.insert(kUriList, uriList);
    contents.insert(QStringLiteral("text/plain"), text);
    contents.insert(kGnomeFormat, desktop);
    contents.insert(ownFormat(), token());
    pasteboard.setContents(contents);
}

void FileClipboard::writeLink(const QUrl &url)
{
    // Without the token a later read() takes this as foreign content: the action is Copy even if
    // s_ownAction is still Move, and a link that is not a file URL is left out.
    Pasteboard::Contents contents;
    contents.insert(kUriList, url.toEncoded() + "\r\n");
    contents.insert(QStringLiteral("text/plain"), url.toString().toUtf8());
    Pasteboard::general().setContents(contents);
}

bool FileClipboard::acceptFileURL(const QUrl &url, QUrl *normalized)
{
    if (url.scheme() != QLatin1String("file"))
        return false;
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return false;
    // The path's bytes as encoded ("%FF" is the byte 0xFF, not its look-alike U+FFFD).
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // A NUL would end the C string early, so lstat would test "/a" for a path of "/a", NUL, "b".
    if (!path.startsWith('/') || path.contains('\0'))
        return false;
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
    // present.
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (normalized)
        *normalized = URLOperations::fileURLWithPathBytes(path);
    return true;
}

FileClipboard::Contents FileClipboard::read()
{
    Contents result;
    const Pasteboard::Contents contents = Pasteboard::general().contents();
    result.ownCopy = !token().isEmpty() && contents.value(ownFormat()) == token();
    QList<QUrl> raw;
    // The first format present decides, even when none of its URLs turns out usable; the others
    // are then not tried.
    if (contents.contains(kUriList))
        raw = Pasteboard::general().urls();
    else if (contents.contains(kGnomeFormat))
        raw = desktopURLs(contents.value(kGnomeFormat));
    else if (contents.contains(kMateFormat))
        raw = desktopURLs(contents.value(kMateFormat));
    for (const QUrl &url : std::as_const(raw)) {
        QUrl normalized;
        if (acceptFileURL(url, &normalized))
            result.urls.append(normalized);
        else if (result.ownCopy && url.scheme() != QLatin1String("file") && url.isValid() &&
                 !url.scheme().isEmpty())
            result.urls.append(url);
    }
    result.action = result.ownCopy ? s_ownAction : Copy;
    return result;
}

} // namespace zembo
