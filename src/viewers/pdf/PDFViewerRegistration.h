#pragma once

namespace zembo {

// Enters the PDF viewer into the viewer screen registry ("eu.brumvek.zembo.pdfviewer").
class PDFViewerRegistration
{
public:
    static void registerPDFViewer();
};

} // namespace zembo
