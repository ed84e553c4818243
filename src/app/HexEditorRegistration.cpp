#include "app/HexEditorRegistration.h"

#include "app/browser/BrowserImages.h"
#include "core/helpers/URLOperations.h"
#include "core/types/ViewerHost.h"
#include "core/types/ViewerScreenRegistry.h"
#include "core/ui/BookmarkEditorRegistry.h"
#include "core/ui/DismissableNavigationController.h"

#include "BLQtMainThreadDispatcher.h"
#include "BLQtPasteboard.h"
#include "HexEditorController.h"

#include <QFileInfo>

namespace zembo {

void HexEditorRegistration::registerHexEditor()
{
    byteloom::BLQtMainThreadDispatcher::install();
    byteloom::BLQtPasteboard::installAsGeneral();
    byteloom::HexEditorController::setImageSource(
        [](const QString &name) { return BrowserImages::imageNamed(name); });
    // A new bookmark of the file, in the form over the editor (registered before this).
    if (BookmarkEditorRegistry::available())
        byteloom::HexEditorController::setBookmarkEditor([](byteloom::HexEditorController &screen) {
            const QString path = screen.filePath();
            if (Screen *editor = BookmarkEditorRegistry::editorForNewBookmark(
                    URLOperations::fileURLWithPathBytes(screen.filePathBytes()),
                    QFileInfo(path).completeBaseName()))
                screen.presentScreen(new DismissableNavigationController(editor), true, Screen::FormSheet);
        });
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.hexeditor"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             // A file that cannot be opened, or is no regular file, ends with the screen's alert.
             auto *screen = byteloom::HexEditorController::createWithPathBytes(request.pathBytes());
             if (!screen)
                 return std::nullopt;
             // The opener (the browser) is the screen's delegate.
             screen->setDelegate(dynamic_cast<byteloom::HexEditorControllerDelegate *>(request.host));
             return ViewerPresentation{screen, ViewerPresentation::Wrap::NavigationController,
                                       ViewerLook::Text};
         },
         false, true});
}

} // namespace zembo
