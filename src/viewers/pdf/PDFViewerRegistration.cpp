/*
 * Adds one entry to the shared viewer registry, pairing an identifier with a factory for the PDF
 * screen. Registering builds no screen: the factory creates a controller from the request's path
 * bytes each time it is called.
 */
#include "viewers/pdf/PDFViewerRegistration.h"

#include "core/types/ViewerScreenRegistry.h"
#include "viewers/pdf/PDFLoadProbe.h"
#include "viewers/pdf/PDFViewController.h"

namespace zembo {

void PDFViewerRegistration::registerPDFViewer()
{
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.pdfviewer"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             return ViewerPresentation{new PDFViewController(request.pathBytes()),
                                       ViewerPresentation::Wrap::NavigationControllerWithToolbar,
                                       ViewerLook::PDF};
         },
         false, true});
    // The first document finds its load probe started and waiting.
    PDFLoadProbe::prepare();
}

} // namespace zembo
