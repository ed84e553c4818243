#include "app/AppServices.h"

#include "app/AppDelegate.h"
#include "app/HexEditorRegistration.h"
#include "app/browser/BrowserImages.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "core/types/MimeTypes.h"
#include "platform/prefs/Preferences.h"
#include "remote/FileHandlerFTP.h"
#include "remote/FileHandlerWebDAV.h"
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
    HexEditorRegistration::registerHexEditor();
}

} // namespace zembo
