#include "app/AppDelegate.h"

#include "app/DropboxSession.h"
#include "app/MainWindowController.h"

#include "core/helpers/URLOperations.h"
#include "core/helpers/UniqueFilePath.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/MobileUserScope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace zembo {

namespace {

QByteArray printable(const QUrl &url)
{
    return url.toString().toUtf8();
}

// A path with a NUL cannot be named to the system: it would be cut at the NUL and so name
// another file.
bool holdsNul(const QUrl &url)
{
    return url.path(QUrl::FullyDecoded).contains(QChar(0)) || url.toString().contains(QChar(0));
}

} // namespace

bool AppDelegate::handleOpenURL(const QUrl &url)
{
    if (holdsNul(url)) {
        ZLOG("Refused URL holding NUL: %s", printable(url).constData());
        return false;
    }
    QUrl target;
    if (url.scheme() == QLatin1String("zembo")) {
        const QString path = url.path(QUrl::FullyDecoded);
        if (!QDir::isAbsolutePath(path))
            return false;
        target = QUrl::fromLocalFile(path);
    } else if (url.scheme().startsWith(QLatin1String("db-"))) {
        if (!m_dropboxSession || !m_dropboxSession->handleOpenURL(url))
            return false;
        if (m_dropboxSession->isLinked())
            if (MainWindowController *controller = fileViewController())
                controller->reloadPreferences();
        return true;
    } else {
        target = moveInboxFileWithURL(url);
    }
    if (!URLOperations::fileExists(target))
        return false;
    openURL(target);
    return true;
}

QUrl AppDelegate::moveInboxFileWithURL(const QUrl &url)
{
    // Paths as bytes, from the URL: a name that is not UTF-8 stays itself.
    QUrl resolved = url;
    if (url.isLocalFile()) {
        const QUrl canonical = URLOperations::canonicalFileURL(url);
        if (canonical.isValid())
            resolved = canonical;
    }
    if (!resolved.isLocalFile())
        return resolved;
    ZLOG("Zembo got called with following URL: %s", printable(url).constData());
    const QByteArray source = URLOperations::localPathBytes(resolved);
    if (URLOperations::localPathBytes(resolved.adjusted(QUrl::RemoveFilename)) !=
        QFile::encodeName(inboxPath()))
        return resolved;

    // The move is the mobile user's: what it creates is that user's, and nothing planted in
    // the user's folders makes it act where the user may not.
    MobileUserScope asUser;
    const QString documents = documentsPath();
    const QByteArray target = UniqueFilePath::uniqueFilePathBytes(
        QFile::encodeName(documents) + '/' + URLOperations::lastPathComponentBytes(resolved));
    if (asUser.isActive() && !QFileInfo::exists(documents)) {
        const QByteArray folder = QFile::encodeName(documents);
        if (::mkdir(folder.constData(), 0755) == 0)
            ::chmod(folder.constData(), 0755);
    }
    // A failed move leaves nothing at the target, so the caller finds nothing to open.
    if (asUser.isActive() && ::rename(source.constData(), target.constData()) != 0)
        ZLOG("Could not move %s to %s: %s", source.constData(), target.constData(), strerror(errno));
    return URLOperations::fileURLWithPathBytes(target);
}

void AppDelegate::openURL(const QUrl &url)
{
    ZLOG("openURL: %s", printable(url).constData());
    MainWindowController *controller = fileViewController();
    if (!controller)
        return;
    if (!controller->isViewLoaded() || controller->isUpdating()) {
        runAfter(500, this, [this, url] { openURL(url); });
        return;
    }
    if (URLOperations::fileIsDir(url)) {
        QUrl folder = url;
        if (!folder.path().endsWith(u'/'))
            folder.setPath(folder.path() + u'/');
        controller->goToDirectoryURLAnimated(folder, false);
    } else if (URLOperations::fileExists(url)) {
        controller->goToDirectoryURLAnimated(url.adjusted(QUrl::RemoveFilename), false);
        controller->selectURL(url);
        controller->openBookmarkURL(url, UrlOrigin::Outside);
    }
}

} // namespace zembo
