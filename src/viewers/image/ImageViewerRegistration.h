#pragma once

namespace zembo {

// Enters the image viewer into the viewer screen registry ("eu.brumvek.zembo.imageviewer").
class ImageViewerRegistration
{
public:
    static void registerImageViewer();
};

} // namespace zembo
