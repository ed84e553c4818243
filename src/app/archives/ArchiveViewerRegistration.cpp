/*
 * Registers a factory that builds the archive browser for a viewer request and wraps it for
 * display. The factory also connects the browser's extraction report to the host that made the
 * request, through a small delegate object.
 */
#include "app/archives/ArchiveViewerRegistration.h"

#include "app/archives/CompressedFileController.h"
#include "app/archives/CompressedFileControllerDelegate.h"
#include "core/types/ViewerHost.h"
#include "core/types/ViewerScreenRegistry.h"

#include <QObject>

namespace zembo {

namespace {

// Passes the archive browser's report on to the browser tab that opened it; lives as long
// as the screen.
class HostExtractionDelegate : public QObject, public CompressedFileControllerDelegate
{
public:
    // Keeps a plain pointer to the host, which must therefore outlive the screen or be null from
    // the start.
    HostExtractionDelegate(ViewerHost *host, QObject *parent) : QObject(parent), m_host(host) {}
    void filesExtracted() override
    {
        if (m_host)
            m_host->filesExtracted();
    }

private:
    ViewerHost *m_host;
};

} // namespace

void ArchiveViewerRegistration::registerArchiveViewers()
{
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.zipviewer"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             auto *screen =
                 new CompressedFileController(CompressedFileController::PathBytes{request.pathBytes()});
             // The screen is the delegate's parent, so Qt deletes the delegate along with it.
             screen->setDelegate(new HostExtractionDelegate(request.host, screen));
             return ViewerPresentation{screen, ViewerPresentation::Wrap::NavigationControllerWithToolbar,
                                       ViewerLook::Archive};
         },
         false, true});
}

} // namespace zembo
