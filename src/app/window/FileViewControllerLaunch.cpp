// How the main window controller joins the application's launch.
#include "app/AppComponents.h"
#include "app/AppDelegate.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "core/types/MimeTypes.h"
#include "platform/prefs/Preferences.h"

#include <QFileInfo>
#include <QShowEvent>

namespace zembo {

void FileViewController::registerComponents()
{
    AppComponents::shared().makeMainWindowController = [](AppDelegate &app) -> MainWindowController * {
        SavedTabStore tabs;
        tabs.load = [] {
            const Preferences &p = Preferences::shared();
            return SavedTabs{p.savedURLs(), p.activeTab(), p.overwriteSavedLocation()};
        };
        tabs.store = [](const SavedTabs &saved) {
            Preferences &p = Preferences::shared();
            p.setSavedURLs(saved.restoreURLs);
            p.setActiveTab(saved.activeTab);
        };
        Services services;
        services.updateBookmark = [&app](const QString &name, const QUrl &url) {
            app.updateBookmarkWithNameURL(name, url);
        };
        return new FileViewController(std::move(tabs), std::move(services));
    };
}

void FileViewController::showEvent(QShowEvent *event)
{
    Screen::showEvent(event);
    if (!m_loaded)
        loadView();
}

void FileViewController::openBookmarkURL(const QUrl &url, UrlOrigin origin)
{
    if (!url.isLocalFile()) {
        goToDirectoryURLAnimated(url, true);
        return;
    }
    const QFileInfo info(url.toLocalFile());
    if (info.isDir()) {
        goToDirectoryURLAnimated(url, true);
        return;
    }
    // A file: its folder is shown, its row selected, and it opens; the origin goes with it,
    // so that nothing from outside is mounted, installed, unpacked or run unasked.
    goToDirectoryURLAnimated(QUrl::fromLocalFile(info.absolutePath()), true);
    if (m_browserView) {
        m_browserView->selectFileName(info.fileName());
        const QString type = MimeTypes::sharedInstance()->mimeTypeForExtension(info.suffix().toLower());
        m_browserView->viewFileAtURLWithMimeTypeAndOrigin(QUrl::fromLocalFile(info.absoluteFilePath()), type,
                                                          origin);
    }
}

void FileViewController::reloadPreferences()
{
    for (FileBrowserView *b : std::as_const(m_browserViews))
        b->updateTable();
}

} // namespace zembo
