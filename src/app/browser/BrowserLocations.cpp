/*
 * Works out the URLs a browser tab moves between, the place a file saved from a remote cache goes
 * back to, and the small texts around a listing. It keeps no state; startURL alone looks at the
 * disk and flashAirRootURL alone reads the settings. navigationTitles and backButtonURL belong
 * together: the first splits a path into titles that begin with "/", the second joins such titles
 * again and goes one folder up, so the titles must spell the real path.
 */
#include "app/browser/BrowserLocations.h"

#include "core/helpers/StringExtensions.h"
#include "core/helpers/URLOperations.h"
#include "platform/foundation/Log.h"
#include "platform/prefs/ServiceSettings.h"

#include <QDir>
#include <QFileInfo>

namespace zembo {

namespace {

// The part of path below root ("" when path is root), or nothing when it is not below it.
std::optional<QString> below(const QString &path, QString root)
{
    if (root.isEmpty())
        return std::nullopt;
    // The cleaned path has no trailing slash, so a root given as "/cache/" must lose its own to
    // match.
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    const QString clean = QDir::cleanPath(path);
    if (clean == root)
        return QString();
    // The slash keeps "/cache/box2" from counting as below "/cache/box".
    if (!clean.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    // The rest keeps its leading slash: "/cache/box/a.txt" below "/cache/box" gives "/a.txt".
    return clean.mid(root.size());
}

} // namespace

QStringList BrowserLocations::navigationTitles(const QString &path)
{
    QStringList titles{QStringLiteral("/")};
    // Empty parts are skipped, so "/a//b/" gives "/", "a" and "b".
    for (const QString &component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        titles << component;
    return titles;
}

QUrl BrowserLocations::homeURL(const QString &homePath)
{
    return folderURL(QUrl::fromLocalFile(homePath));
}

QUrl BrowserLocations::startURL(const QString &homePath)
{
    QString path = QDir::cleanPath(homePath.isEmpty() ? QStringLiteral("/") : homePath);
    // Each round cuts one component, "/home/u/x" to "/home/u" to "/home", until a folder is found.
    // "/" is accepted unchecked, which ends the loop. A file under that name counts as missing.
    while (!QFileInfo(path).isDir() && path != QLatin1String("/")) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
    return homeURL(path);
}

QUrl BrowserLocations::flashAirRootURL()
{
    const auto root = [](const QString &host) {
        QUrl url;
        url.setScheme(QStringLiteral("flashair"));
        // Strict mode refuses a malformed host instead of repairing it, so the test below can see
        // it.
        url.setHost(host, QUrl::StrictMode);
        url.setPath(QStringLiteral("/"));
        return url;
    };
    const QString host = ServiceSettings::shared().value(ServiceSetting::FlashAirHostName);
    const QUrl url = root(host);
    // An empty setting can give a valid URL without a host, hence both tests.
    if (url.isValid() && !url.host().isEmpty())
        return url;
    ZLOG("The setting FlashAirHostName is no host name: %s", qUtf8Printable(host));
    return root(ServiceSettings::defaultValue(ServiceSetting::FlashAirHostName));
}

QUrl BrowserLocations::folderURL(const QUrl &url)
{
    // Encoded, so the bytes of a name that is not UTF-8 stay as they are.
    QUrl folder = url;
    const QString path = folder.path(QUrl::FullyEncoded);
    // Tolerant mode reads the path as already encoded. The default mode would take it as plain
    // text and escape every "%" a second time.
    if (!path.endsWith(QLatin1Char('/')))
        folder.setPath(path + QLatin1Char('/'), QUrl::TolerantMode);
    return folder;
}

QUrl BrowserLocations::backButtonURL(const QUrl &current, const QStringList &itemTitles)
{
    QString joined;
    // Titles "/", "a" and "b" join to "///a/b", which cleans to "/a/b"; the result is then "/a/".
    for (const QString &title : itemTitles)
        joined += QLatin1Char('/') + title;
    const QString path = QDir::cleanPath(joined);

    // port() is -1 when the URL names none. Only the user name is carried over below, not a
    // password.
    QString host = current.host();
    if (current.port() > 0)
        host += QStringLiteral(":%1").arg(current.port());
    const QString user = current.userName();
    const QByteArray escapedPath = QUrl::toPercentEncoding(path, "/");
    // The colon stays unescaped because it parts host and port.
    const QByteArray escapedHost = QUrl::toPercentEncoding(host, ":[]");
    QString text;
    if (!user.isEmpty())
        text = QStringLiteral("%1://%2@%3%4")
                   .arg(current.scheme(), StringExtensions::stringByAddingPercentEscapesForUsername(user),
                        QString::fromLatin1(escapedHost), QString::fromLatin1(escapedPath));
    else
        text = QStringLiteral("%1://%2%3")
                   .arg(current.scheme(), QString::fromLatin1(escapedHost), QString::fromLatin1(escapedPath));
    QUrl url(text, QUrl::StrictMode);
    // A local folder the titles name: its parent is cut from its own URL, so the bytes of a
    // name that is not UTF-8 stay as they are (its title shows U+FFFD).
    if (current.isLocalFile() && QDir::cleanPath(current.path()) == path && path != QLatin1String("/"))
        return current.adjusted(QUrl::StripTrailingSlash).adjusted(QUrl::RemoveFilename);
    // The parent folder of the standardized path.
    QString parent = QDir::cleanPath(path + QStringLiteral("/.."));
    if (!parent.endsWith(QLatin1Char('/')))
        parent += QLatin1Char('/');
    url.setPath(parent);
    return url;
}

std::optional<QUrl> BrowserLocations::uploadTargetForSavedFile(const QString &path, const CacheRoots &roots,
                                                               const QUrl &storeURL)
{
    if (const auto rest = below(path, roots.dropbox); rest && !rest->isEmpty()) {
        return QUrl(QStringLiteral("dropbox://") + QString::fromLatin1(QUrl::toPercentEncoding(*rest, "/")));
    }
    // A Box copy goes back as a new version of the file it was read from, as a Dropbox one.
    if (const auto rest = below(path, roots.box); rest && !rest->isEmpty()) {
        return QUrl(QStringLiteral("box://") + QString::fromLatin1(QUrl::toPercentEncoding(*rest, "/")));
    }
    for (const QString &root : {roots.ftp, roots.webdav}) {
        const auto rest = below(path, root);
        if (!rest || rest->isEmpty())
            continue;
        // "/host/folder/.../name": the host the file came from, then its path on the server.
        const int slash = rest->indexOf(QLatin1Char('/'), 1);
        // "/host/pub/a.txt" has its second slash at 5, which gives "host" and "/pub/a.txt".
        // Without one there is only the host's own folder.
        if (slash < 0)
            return std::nullopt;
        const QString host = rest->mid(1, slash - 1);
        const QString remotePath = rest->mid(slash);
        const bool rightStore =
            root == roots.ftp ? URLOperations::isFTPURL(storeURL) : URLOperations::isWebDAVURL(storeURL);
        // A tab that has since moved to another server or protocol must not receive the file, so
        // nothing is returned.
        if (!rightStore || storeURL.host().compare(host, Qt::CaseInsensitive) != 0 || remotePath.size() < 2)
            return std::nullopt;
        QUrl target = storeURL;
        target.setPath(remotePath);
        target.setQuery(QString());
        target.setFragment(QString());
        return target;
    }
    return std::nullopt;
}

QString BrowserLocations::secondLine(const QString &entryFolder, const QString &currentPath,
                                     const QString &fileName, const QString &displayName)
{
    QString current = currentPath;
    while (current.size() > 1 && current.endsWith(QLatin1Char('/')))
        current.chop(1);
    // The 1 allows for a trailing slash: with "/a" shown, an entry folder "/a/" still counts as
    // the folder itself. "/a/b/c" is longer and gives "b/c" below.
    if (entryFolder == current || current.size() + 1 >= entryFolder.size())
        return displayName != fileName && !displayName.isEmpty() ? fileName : QString();
    const QString prefix = current == QLatin1String("/") ? current : current + QLatin1Char('/');
    if (entryFolder.startsWith(prefix))
        return entryFolder.mid(prefix.size());
    // A folder outside the one shown is given in full.
    return entryFolder;
}

QString BrowserLocations::searchIndexTitle()
{
    return QString(QChar(0x2315));
}

QStringList BrowserLocations::sectionIndexTitles()
{
    // 28 titles in all: the search symbol, 26 letters and "#".
    QStringList titles{searchIndexTitle()};
    for (char c = 'A'; c <= 'Z'; ++c)
        titles << QString(QLatin1Char(c));
    titles << QStringLiteral("#");
    return titles;
}

bool BrowserLocations::offersSectionIndex(bool fileGrouping, int sortCriteria)
{
    return fileGrouping && (sortCriteria == 0 || sortCriteria == 1);
}

} // namespace zembo
