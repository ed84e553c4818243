/*
 * Wires the application into the lower layers by filling their callbacks and registries. install
 * runs from top to bottom: first the callbacks for preferences, images and the window, then the
 * file handlers and cloud accounts, then the viewer screens. The callbacks read the shared
 * Preferences and AppDelegate when called, not when installed, so they follow later changes. Some
 * steps depend on earlier ones: an account's link state is read before its check is set, and the
 * bookmark editor precedes the hex editor.
 */
#include "app/AppServices.h"

#include "app/AppDelegate.h"
#include "app/AudioPlayerRegistration.h"
#include "app/DropboxAccountSession.h"
#include "app/HexEditorRegistration.h"
#include "app/archives/ArchiveViewerRegistration.h"
#include "app/browser/BrowserImages.h"
#include "app/drives/DriveRegistration.h"
#include "app/execution/CommandViewerRegistration.h"
#include "core/helpers/URLOperations.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/CloudAccountRegistry.h"
#include "core/store/StoreServices.h"
#include "core/types/MimeTypes.h"
#include "core/ui/BookmarkEditorRegistry.h"
#include "places/EditableBookmarkViewController.h"
#include "platform/net/DNSSDServiceDiscovery.h"
#include "platform/prefs/Preferences.h"
#include "remote/BoxAccount.h"
#include "remote/DropboxAccount.h"
#include "remote/FileHandlerBox.h"
#include "remote/FileHandlerDropbox.h"
#include "remote/FileHandlerFTP.h"
#include "remote/FileHandlerFlashAir.h"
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

// Returns a snapshot by value: a later change to the preferences shows only in the next call's
// result.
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
    // A new screen on each call; nothing here keeps or deletes it, so that falls to the caller.
    return new PasswordViewController;
}

Screen *AppServices::makeServerForm(const QString &type, ServerDetailsViewControllerDelegate *delegate)
{
    auto *form = new ServerDetailsViewController(type);
    // Set before the form is handed out, so the form can report from its first use.
    form->setDelegate(delegate);
    return form;
}

void AppServices::install()
{
    StoreServices &services = StoreServices::shared();
    services.listingPreferences = [] { return listingPreferencesFrom(Preferences::shared()); };
    services.imageNamed = [](const QString &name) { return BrowserImages::imageNamed(name); };
    services.overlayWindow = []() -> QWidget * {
        AppDelegate *app = AppDelegate::shared();
        // Null until a delegate exists, so callers must cope with having no window.
        return app ? app->window() : nullptr;
    };
    MimeTypes::setThemeNameSource([] { return Preferences::shared().themeName(); });
    FileHandlerLocal::registerForFileURLs();
    FileHandlerFTP::registerForFTPURLs();
    FileHandlerWebDAV::registerForWebDAVURLs();
    FileHandlerFlashAir::registerForFlashAirURLs();
    // Static because setShared is given its address: it has to outlive this call. It is
    // initialised once, even if install ran again.
    static DNSSDServiceDiscovery discovery;
    ServiceDiscovery::setShared(&discovery);
    FileHandlerDropbox::registerForDropboxURLs();
    CloudAccountRegistry::registerAccount(&DropboxAccount::shared());
    // Read once here on the main thread; the check itself may run on any thread.
    DropboxAccount::shared().isLinked();
    URLOperations::setDropboxAccountCheck([] { return DropboxAccount::shared().wasLinked(); });
    // Supplies the factory that AppDelegate::initDropBox calls, so it must run before that;
    // otherwise no Dropbox session is made.
    DropboxAccountSession::registerSession();
    FileHandlerBox::registerForBoxURLs();
    CloudAccountRegistry::registerAccount(&BoxAccount::shared());
    // Same order as for Dropbox: the link state is read here before the check that relies on
    // wasLinked is set.
    BoxAccount::shared().isLinked();
    URLOperations::setBoxAccountCheck([] { return BoxAccount::shared().wasLinked(); });
    TextViewerRegistration::registerTextViewer();
    PropertyListViewerRegistration::registerPropertyListViewer();
    ImageViewerRegistration::registerImageViewer();
    VideoPlayerRegistration::registerVideoPlayer();
    AudioPlayerRegistration::registerAudioPlayer();
    SQLiteViewerRegistration::registerSQLiteViewer();
    PDFViewerRegistration::registerPDFViewer();
    WebViewerRegistration::registerWebViewer();
    // Must stay ahead of registerHexEditor, which sets its bookmark action only when an editor is
    // already available.
    BookmarkEditorRegistry::registerEditor([](const QUrl &url, const QString &title) -> Screen * {
        return EditableBookmarkViewController::createForNewBookmark(url, title);
    });
    ArchiveViewerRegistration::registerArchiveViewers();
    CommandViewerRegistration::registerCommandViewers();
    DriveRegistration::registerDrives();
    HexEditorRegistration::registerHexEditor();
}

} // namespace zembo
