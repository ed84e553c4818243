#include "app/AppServices.h"

#include "app/AppDelegate.h"
#include "app/browser/BrowserImages.h"
#include "app/window/FileViewController.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "core/types/MimeTypes.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "remote/FileHandlerFTP.h"
#include "remote/FileHandlerWebDAV.h"
#include "remote/ui/PasswordViewController.h"
#include "remote/ui/ServerDetailsViewController.h"
#include "viewers/image/ImageViewerRegistration.h"
#include "viewers/pdf/PDFViewerRegistration.h"
#include "viewers/plist/PropertyListViewerRegistration.h"
#include "viewers/sqlite/SQLiteViewerRegistration.h"
#include "viewers/text/TextViewerRegistration.h"
#include "viewers/video/VideoPlayerRegistration.h"
#include "viewers/web/WebViewerRegistration.h"

namespace zembo {

ListingPreferences AppServices::listingPreferencesFrom(const Preferences &p)
{
    ListingPreferences l;
    l.sortCriteria = int(p.sortCriteria());
    l.sortOrder = int(p.sortOrder());
    l.foldersOnTop = p.foldersOnTop();
    l.fileGrouping = p.fileGrouping();
    l.searchStringFormat = p.searchStringFormat();
    l.showHiddenFiles = p.showHiddenFiles();
    l.showAppNames = p.showAppNames();
    l.showSongTitles = p.showSongTitles();
    l.showThumbnails = p.showThumbnails();
    l.maxImageSizeForThumbnailing = p.maxImageSizeForThumbnailing();
    l.useTrash = p.useTrash();
    return l;
}

Screen *AppServices::makePasswordListScreen()
{
    return new PasswordViewController;
}

Screen *AppServices::makeServerForm(const QString &type, ServerDetailsViewControllerDelegate *delegate)
{
    auto *form = new ServerDetailsViewController(type);
    form->setDelegate(delegate);
    return form;
}

void AppServices::showPasswordList(FileViewController *controller)
{
    controller->dismissPopover();
    Screen *list = makePasswordListScreen();
    list->setTitle(localizedString("Passwords"));
    auto *nav = new NavigationController(list);
    if (controller->tintColor())
        nav->navigationBar()->setBarTintColor(controller->tintColor());
    if (Idiom::isPad()) {
        controller->presentPopover(nav, QSize(320, std::max(200, controller->height() - 80)),
                                   controller->toolbarWidget(controller->preferencesItem()));
        return;
    }
    auto *done = BarItem::systemItem(BarItem::SystemDone, list);
    QObject::connect(done, &BarItem::triggered, list, [list] { list->dismissScreen(true); });
    list->navigationItem()->setRightBarButtonItem(done);
    controller->presentScreen(nav, true, Screen::FullScreen);
}

void AppServices::install()
{
    StoreServices &services = StoreServices::shared();
    services.listingPreferences = [] { return listingPreferencesFrom(Preferences::shared()); };
    services.imageNamed = [](const QString &name) { return BrowserImages::imageNamed(name); };
    services.overlayWindow = []() -> QWidget * {
        AppDelegate *app = AppDelegate::shared();
        return app ? app->window() : nullptr;
    };
    MimeTypes::setThemeNameSource([] { return Preferences::shared().themeName(); });
    FileHandlerLocal::registerForFileURLs();
    FileHandlerFTP::registerForFTPURLs();
    FileHandlerWebDAV::registerForWebDAVURLs();
    TextViewerRegistration::registerTextViewer();
    PropertyListViewerRegistration::registerPropertyListViewer();
    ImageViewerRegistration::registerImageViewer();
    VideoPlayerRegistration::registerVideoPlayer();
    SQLiteViewerRegistration::registerSQLiteViewer();
    PDFViewerRegistration::registerPDFViewer();
    WebViewerRegistration::registerWebViewer();
}

} // namespace zembo
