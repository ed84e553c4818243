// How the main window controller joins the application's launch.
#include "app/AppComponents.h"
#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/SideBar.h"
#include "app/SideBarBookmarkLists.h"
#include "app/attributes/AttributesScreens.h"
#include "app/browser/BrowserLocations.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "app/window/PreferencesScreen.h"
#include "core/helpers/URLOperations.h"
#include "core/store/FileHandler.h"
#include "core/types/MimeTypes.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "remote/BonjourBrowserController.h"
#include "sharing/ui/WebServerController.h"
#include "viewers/web/DocuViewController.h"

#include <QFileInfo>
#include <QShowEvent>

namespace zembo {

FileViewController::Services FileViewController::screenServices()
{
    Services services;
    services.showAttributes = [](FileBrowserView *browser, const FileInfoPtr &entry) {
        AttributesScreens::showAttributesForEntry(browser, entry);
    };
    services.bookmarkList = &SideBarBookmarkLists::make;
    services.serverForm = AppServices::makeServerForm;
    services.bonjourBrowser = [](BonjourBrowserControllerDelegate *delegate) -> Screen * {
        auto *browser = new BonjourBrowserController();
        browser->setDelegate(delegate);
        return browser;
    };
    services.startWebServer = [](FileViewController *window) {
        auto *screen = new WebServerController(WebServerController::configurationFromPreferences());
        auto *nav = new NavigationController(screen);
        nav->setToolbarHidden(false);
        nav->navigationBar()->setBarTintColor(window->tintColor());
        nav->toolbar()->setBarTintColor(window->tintColor());
        window->presentScreen(nav, true, Screen::FullScreen);
    };
    services.showTransferPicker = [](FileViewController *window) { window->presentTransferPicker(); };
    services.showPreferences = [](FileViewController *window) { PreferencesScreen::show(window); };
    services.reloadPreferences = [] { PreferencesScreen::reload(); };
    return services;
}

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
        Services services = screenServices();
        services.updateBookmark = [&app](const QString &name, const QUrl &url) {
            app.updateBookmarkWithNameURL(name, url);
        };
        services.reloadBookmarks = [&app] {
            if (SideBar *sideBar = app.sideBar())
                sideBar->reloadBookmarks();
        };
        services.setSidebarInteractionEnabled = [&app](bool enabled) {
            if (SideBar *sideBar = app.sideBar())
                sideBar->setInteractionEnabled(enabled);
        };
        services.dropboxSession = [&app] { return app.dropboxSession(); };
        auto *controller = new FileViewController(std::move(tabs), std::move(services));
        PreferencesScreen::install(app, controller);
        return controller;
    };
}

void FileViewController::showEvent(QShowEvent *event)
{
    Screen::showEvent(event);
    if (!m_loaded)
        loadView();
    if (!event->spontaneous())
        viewWillAppear(false);
}

void FileViewController::openBookmarkURL(const QUrl &url, UrlOrigin origin)
{
    if (!url.isLocalFile()) {
        // A web page, or an address no file store serves, is shown in the web document
        // viewer; a folder of a remote store opens in the tab.
        const bool webPage = URLOperations::isWebDAVURL(url) && !url.path().endsWith(u'/');
        if (webPage || !URLOperations::isSupported(url))
            presentScreen(new DocuViewController(url), true, Screen::FullScreen);
        else
            goToDirectoryURLAnimated(url, true);
        return;
    }
    if (URLOperations::fileIsDir(url)) {
        goToDirectoryURLAnimated(url, true);
        return;
    }
    // A file: its folder is shown (once: not again when the tab already shows or lists it),
    // its row selected when the listing is there, and it opens; the origin goes with it, so
    // that nothing from outside is mounted, installed, unpacked or run unasked. The folder URL
    // is cut from the file's URL, so a name that is not UTF-8 stays itself.
    const QUrl folder = url.adjusted(QUrl::RemoveFilename);
    if (!m_browserView || m_browserView->currentDirectoryURL() != folder)
        goToDirectoryURLAnimated(folder, true);
    if (m_browserView) {
        const QString name = FileHandler::lastPathComponent(url);
        m_browserView->selectFileURL(url);
        const QString type =
            MimeTypes::sharedInstance()->mimeTypeForExtension(QFileInfo(name).suffix().toLower());
        m_browserView->viewFileAtURLWithMimeTypeAndOrigin(url, type, origin);
    }
}

void FileViewController::reloadPreferences()
{
    for (FileBrowserView *b : std::as_const(m_browserViews))
        b->updateTable();
    if (m_services.reloadPreferences)
        m_services.reloadPreferences();
}

} // namespace zembo
