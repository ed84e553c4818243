#include "app/AppDelegate.h"

#include "app/DropboxSession.h"
#include "app/MainWindowController.h"

#include "core/helpers/URLOperations.h"
#include "core/helpers/UniqueFilePath.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/SafeWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace zembo {

namespace {

// A URL for a log line: a password handed with a server URL never reaches the log.
QByteArray printable(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword).toUtf8();
}

// A path with a NUL cannot be named to the system: it would be cut at the NUL and so name
// another file.
bool holdsNul(const QUrl &url)
{
    return url.path(QUrl::FullyDecoded).contains(QChar(0)) || url.toString().contains(QChar(0));
}

// How long and how often a URL handed over waits for the window and its first listings.
constexpr int kWaitMilliseconds = 500;
constexpr int kMaximumWaits = 20;

// The number of the latest openURL request: one still waiting when a newer one comes is
// dropped, so the tab ends where the user's last request pointed (main thread only).
quint64 g_latestRequest = 0;

void openURLWhenReady(AppDelegate *app, const QUrl &url, quint64 request, int waits);

} // namespace

bool AppDelegate::handleOpenURL(const QUrl &url)
{
    if (holdsNul(url)) {
        ZLOG("Refused URL holding NUL: %s", printable(url).constData());
        return false;
    }
    QUrl target;
    if (url.scheme() == QLatin1String("zembo")) {
        // The path's bytes as they were encoded, so a name that is not UTF-8 stays itself.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (!path.startsWith('/'))
            return false;
        target = URLOperations::fileURLWithPathBytes(path);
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
        QByteArray name;
        const SafeFolder home = SafeFolder::openParentOf(QFile::encodeName(documents), &name);
        if (home.isValid() && home.makeFolder(name, 0755))
            home.setMode(name, 0755);
    }
    // A failed move leaves nothing at the target, so the caller finds nothing to open.
    if (asUser.isActive()) {
        QByteArray sourceName, targetName;
        const SafeFolder from = SafeFolder::openParentOf(source, &sourceName);
        const SafeFolder to = SafeFolder::openParentOf(target, &targetName);
        if (!from.isValid() || !to.isValid() ||
            !from.rename(sourceName, to, targetName, SafeFolder::Replace::No))
            ZLOG("Could not move %s to %s: %s", source.constData(), target.constData(), strerror(errno));
    }
    return URLOperations::fileURLWithPathBytes(target);
}

void AppDelegate::openURL(const QUrl &url)
{
    openURLWhenReady(this, url, ++g_latestRequest, 0);
}

namespace {

void openURLWhenReady(AppDelegate *app, const QUrl &url, quint64 request, int waits)
{
    if (request != g_latestRequest) {
        ZLOG("openURL: %s replaced by a later request", printable(url).constData());
        return;
    }
    ZLOG("openURL: %s", printable(url).constData());
    MainWindowController *controller = app->fileViewController();
    if (!controller)
        return;
    // Until the window is there and its tabs have listed, the URL waits, half a second at a
    // time, but not for ever: a listing still running then is replaced by this one.
    if (!controller->isViewLoaded() || controller->isUpdating()) {
        if (waits < kMaximumWaits) {
            runAfter(kWaitMilliseconds, app,
                     [app, url, request, waits] { openURLWhenReady(app, url, request, waits + 1); });
            return;
        }
        if (!controller->isViewLoaded()) {
            ZLOG("openURL: the window is not ready, %s dropped", printable(url).constData());
            return;
        }
    }
    if (URLOperations::fileIsDir(url)) {
        QUrl folder = url;
        if (!folder.path().endsWith(u'/'))
            folder.setPath(folder.path() + u'/');
        controller->goToDirectoryURLAnimated(folder, false);
    } else if (URLOperations::fileExists(url)) {
        // The tab goes to the folder once; the file's row is selected when it is listed, and
        // openBookmarkURL finds the folder already shown.
        controller->goToDirectoryURLAnimated(url.adjusted(QUrl::RemoveFilename), false);
        controller->selectURL(url);
        controller->openBookmarkURL(url, UrlOrigin::Outside);
    }
}

} // namespace

} // namespace zembo
