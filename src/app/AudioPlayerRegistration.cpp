#include "app/AudioPlayerRegistration.h"

#include "core/types/ViewerScreenRegistry.h"
#include "viewers/audio/AudioPlayerController.h"

namespace zembo {

void AudioPlayerRegistration::registerAudioPlayer()
{
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.audioplayer"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             const std::optional<QStringList> paths = request.siblingPaths.isEmpty()
                                                          ? std::nullopt
                                                          : std::optional<QStringList>(request.siblingPaths);
             return ViewerPresentation{new AudioPlayerController(request.path, paths),
                                       ViewerPresentation::Wrap::NavigationController, ViewerLook::Audio};
         },
         false});
}

} // namespace zembo
