#pragma once

namespace zembo {

// Registers the text viewer ("eu.brumvek.zembo.textviewer") with the viewer screen registry.
class TextViewerRegistration
{
public:
    static void registerTextViewer();
};

} // namespace zembo
