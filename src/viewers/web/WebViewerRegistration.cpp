#include "viewers/web/WebViewerRegistration.h"

#include "core/helpers/URLOperations.h"
#include "core/types/ViewerScreenRegistry.h"
#include "viewers/web/DocuViewController.h"

namespace zembo {

void WebViewerRegistration::registerWebViewer()
{
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.webviewer"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             return ViewerPresentation{new DocuViewController(request.pathBytes()),
                                       ViewerPresentation::Wrap::None, ViewerLook::Web};
         },
         false, true,
         [](const QUrl &fileURL) {
             return !DocuViewController::isUnrenderable(URLOperations::localPathBytes(fileURL));
         }});
}

} // namespace zembo
