/*
 * Ties the video player's identifier to a lambda that builds a new VideoPlayerScreen from a
 * request's path bytes and host.
 */
#include "viewers/video/VideoPlayerRegistration.h"

#include "core/types/ViewerScreenRegistry.h"
#include "viewers/video/VideoPlayerScreen.h"

namespace zembo {

void VideoPlayerRegistration::registerVideoPlayer()
{
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.videoplayer"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             // No wrapping: the screen lays out its own Done button and controls.
             return ViewerPresentation{new VideoPlayerScreen(request.pathBytes(), request.host),
                                       ViewerPresentation::Wrap::None, ViewerLook::None};
         },
         false, true});
}

} // namespace zembo
