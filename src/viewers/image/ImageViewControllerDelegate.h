#pragma once

namespace zembo {

// Told by the image viewer when it closes.
class ImageViewControllerDelegate
{
public:
    virtual ~ImageViewControllerDelegate() = default;
    // Pictures were deleted while the viewer was open (sent once, after it closed).
    virtual void filesDeleted() {}
};

} // namespace zembo
