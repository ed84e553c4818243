/*
 * Ties the text viewer's identifier to a lambda that builds a new TextViewController from a
 * request's path bytes and host.
 */
#include "viewers/text/TextViewerRegistration.h"

#include "core/types/ViewerScreenRegistry.h"
#include "viewers/text/TextViewController.h"

namespace zembo {

void TextViewerRegistration::registerTextViewer()
{
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.textviewer"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             // Never returns nullopt, so an unreadable file is left to the controller.
             return ViewerPresentation{
                 new TextViewController(TextViewController::PathBytes{request.pathBytes()}, request.host),
                 ViewerPresentation::Wrap::NavigationControllerWithToolbar, ViewerLook::Text};
         },
         false, true});
}

} // namespace zembo
