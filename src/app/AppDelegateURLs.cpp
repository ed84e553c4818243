#include "app/AppDelegate.h"

#include "app/DropboxSession.h"
#include "app/MainWindowController.h"

#include "core/helpers/URLOperations.h"
#include "core/helpers/UniqueFilePath.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProcessIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace zembo {

namespace {

QByteArray printable(const QUrl &url)
{
    return url.toString().toUtf8();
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
    QUrl resolved = url;
    if (url.isLocalFile()) {
        const QString canonical = QFileInfo(url.toLocalFile()).canonicalFilePath();
        if (!canonical.isEmpty())
            resolved = QUrl::fromLocalFile(canonical);
    }
    if (!resolved.isLocalFile())
        return resolved;
    ZLOG("Zembo got called with following URL: %s", printable(url).constData());
    const QString source = resolved.toLocalFile();
    const QFileInfo sourceInfo(source);
    if (sourceInfo.path() != inboxPath())
        return resolved;

    const QString documents = documentsPath();
    const QString target = UniqueFilePath::uniqueFilePath(documents + u'/' + sourceInfo.fileName());
    if (!QFileInfo::exists(documents)) {
        const QByteArray folder = QFile::encodeName(documents);
        if (::mkdir(folder.constData(), 0755) == 0) {
            ::chmod(folder.constData(), 0755);
            ProcessIdentity::current().giveToMobileUser(documents);
        }
    }
    // A failed move leaves nothing at the target, so the caller finds nothing to open.
    QFile::rename(source, target);
    return QUrl::fromLocalFile(target);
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
