#pragma once

namespace zembo {

// Enters the web document viewer into the viewer screen registry
// ("eu.brumvek.zembo.webviewer").
class WebViewerRegistration
{
public:
    static void registerWebViewer();
};

} // namespace zembo
