/*
 * Sorts URLs by scheme into the stores that serve them, checks what exists, and converts between
 * file URLs and path bytes. A check on a file URL first takes its bytes from localPathBytes, and
 * an empty result ends it before any system call. Remote URLs are judged by scheme, except that
 * fileExists runs a registered account check for Dropbox and Box. Those two checks are the only
 * state kept here, shared between threads under one mutex.
 */
#include "core/helpers/URLOperations.h"

#include "core/helpers/UniqueFilePath.h"
#include "platform/foundation/StringTable.h"

#include <QFile>
#include <QMutex>

#include <cstdlib>
#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

QMutex g_checksMutex;
std::function<bool()> g_dropboxCheck;
std::function<bool()> g_boxCheck;

bool ask(const std::function<bool()> &stored)
{
    // Copied under the lock but run after its release: a slow check does not hold up other
    // threads, and a check that calls a setter does not deadlock on the non-recursive mutex. A
    // check that was just replaced may therefore still run once.
    std::function<bool()> check;
    {
        QMutexLocker lock(&g_checksMutex);
        check = stored;
    }
    return check && check();
}

QByteArray encodedLocalPath(const QUrl &url)
{
    return URLOperations::localPathBytes(url);
}

// The path without its last component, the way the stores name parents: "/a/b" → "/a/",
// "/a/b/" → "/a/", "/a" → "/", "a" → "".
QString parentPath(QString path)
{
    // The size test keeps "/" from shrinking to nothing, so the parent of "/" is "/" again.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

} // namespace

bool URLOperations::isDropboxURL(const QUrl &url)
{
    return url.scheme() == QLatin1String("dropbox");
}

bool URLOperations::isBoxURL(const QUrl &url)
{
    return url.scheme() == QLatin1String("box");
}

bool URLOperations::isFlashAirURL(const QUrl &url)
{
    return url.scheme() == QLatin1String("flashair");
}

bool URLOperations::isWebDAVURL(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

bool URLOperations::isSecureWebDAVURL(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

bool URLOperations::isFTPURL(const QUrl &url)
{
    const QString s = url.scheme();
    return s == QLatin1String("ftp") || s == QLatin1String("sftp") || s == QLatin1String("ftps");
}

bool URLOperations::isSupportedRemoteURL(const QUrl &url)
{
    return isDropboxURL(url) || isBoxURL(url) || isFlashAirURL(url) || isWebDAVURL(url) || isFTPURL(url);
}

bool URLOperations::isSupported(const QUrl &url)
{
    return url.isLocalFile() || isSupportedRemoteURL(url);
}

bool URLOperations::isAccessable(const QUrl &url)
{
    if (!url.isLocalFile())
        return isSupportedRemoteURL(url);
    const QByteArray path = encodedLocalPath(url);
    // Asked as the identity that lists the folder: the thread's effective (file-system) ids,
    // not the real id, which is the mobile user's while the window is inactive.
    return !path.isEmpty() && ::faccessat(AT_FDCWD, path.constData(), R_OK, AT_EACCESS) == 0;
}

bool URLOperations::fileExists(const QUrl &url)
{
    if (url.isLocalFile()) {
        const QByteArray path = encodedLocalPath(url);
        struct stat st;
        // lstat looks at the link itself, which is why a dangling link counts as existing here,
        // while fileIsDir uses stat and needs the target.
        return !path.isEmpty() && ::lstat(path.constData(), &st) == 0;
    }
    if (isDropboxURL(url))
        return ask(g_dropboxCheck);
    if (isBoxURL(url))
        return ask(g_boxCheck);
    return isFTPURL(url) || isWebDAVURL(url) || isFlashAirURL(url);
}

bool URLOperations::fileIsDir(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QByteArray path = encodedLocalPath(url);
    struct stat st;
    return !path.isEmpty() && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QUrl URLOperations::nextUniqueURL(const QUrl &url)
{
    const QString path = url.path();
    const bool folder = path.size() > 1 && path.endsWith(u'/');
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    // "/docs/new/" gives the name "new" and the parent "/docs/", so the result is "/docs/new
    // (1)/". The disk is not consulted: the candidate may be taken too, and the caller has to
    // check it.
    const QString name = trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
    QUrl result = url;
    result.setPath(parentPath(path) + UniqueFilePath::nextUniqueName(name) +
                   (folder ? QStringLiteral("/") : QString()));
    return result;
}

QUrl URLOperations::rootURL(const QUrl &url)
{
    QString path = url.path();
    // Ends because parentPath shortens everything except "/": "/a/b" → "/a/" → "/", and the
    // relative "a/b" → "a/" → "". Scheme, host and the other URL parts stay as they were.
    while (path != QLatin1String("/") && !path.isEmpty())
        path = parentPath(path);
    QUrl result = url;
    result.setPath(path);
    return result;
}

void URLOperations::setDropboxAccountCheck(std::function<bool()> isLinked)
{
    QMutexLocker lock(&g_checksMutex);
    g_dropboxCheck = std::move(isLinked);
}

void URLOperations::setBoxAccountCheck(std::function<bool()> isSignedIn)
{
    QMutexLocker lock(&g_checksMutex);
    g_boxCheck = std::move(isSignedIn);
}

QString URLOperations::localPath(const QUrl &url)
{
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QByteArray URLOperations::localPathBytes(const QUrl &url)
{
    if (!url.isLocalFile())
        return QByteArray();
    // The encoded form is pure ASCII, so toLatin1 loses nothing, and "%FF" becomes the single byte
    // 0xFF instead of a replacement character.
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // A system call stops reading at NUL, so "/a%00b" would otherwise act on "/a".
    if (path.contains('\0'))
        return QByteArray();
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QUrl URLOperations::fileURLWithPathBytes(const QByteArray &path)
{
    if (path.isValidUtf8())
        return QUrl::fromLocalFile(QString::fromUtf8(path));
    // Not UTF-8: the bytes go into the URL percent-encoded, as they are.
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setHost(QString());
    // "/" is left alone to keep the separators, while "%" itself is encoded, so a name holding the
    // text "%41" does not turn into "A". TolerantMode makes setPath read the escapes; its default
    // mode would take "%FF" literally and store "%25FF".
    url.setPath(QString::fromLatin1(path.toPercentEncoding("/!$&'()*+,;=:@~")), QUrl::TolerantMode);
    return url;
}

QByteArray URLOperations::lastPathComponentBytes(const QUrl &url)
{
    QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
    // One slash at most is dropped, unlike in localPathBytes, so a doubled slash shows up as an
    // empty name.
    if (encoded.size() > 1 && encoded.endsWith('/'))
        encoded.chop(1);
    return QByteArray::fromPercentEncoding(encoded.mid(encoded.lastIndexOf('/') + 1));
}

bool URLOperations::hasTextPath(const QUrl &url)
{
    const QByteArray path = localPathBytes(url);
    return !path.isEmpty() && path.isValidUtf8();
}

QUrl URLOperations::canonicalFileURL(const QUrl &url)
{
    const QByteArray path = localPathBytes(url);
    if (path.isEmpty())
        return QUrl();
    // With a null buffer realpath allocates the result, which has to be released with free once
    // its bytes are copied.
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return QUrl();
    const QByteArray real(resolved);
    std::free(resolved);
    return fileURLWithPathBytes(real);
}

QString URLOperations::storeLabel(const QUrl &url)
{
    if (isDropboxURL(url))
        return localizedString("Dropbox");
    if (isBoxURL(url))
        return localizedString("box.com");
    if (isFTPURL(url))
        return localizedString("FTP Server");
    // Has to come before the WebDAV test, which accepts "https" as well.
    if (isSecureWebDAVURL(url))
        return localizedString("Secure WebDAV Server");
    if (isWebDAVURL(url))
        return localizedString("WebDAV Server");
    if (isFlashAirURL(url))
        return localizedString("Toshiba FlashAir®");
    if (url.isLocalFile())
        return localizedString("Local Directory");
    return {};
}

} // namespace zembo
