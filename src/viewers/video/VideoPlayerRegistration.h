#pragma once

namespace zembo {

// Registers the video player ("eu.brumvek.zembo.videoplayer") with the viewer screen registry.
class VideoPlayerRegistration
{
public:
    static void registerVideoPlayer();
};

} // namespace zembo
