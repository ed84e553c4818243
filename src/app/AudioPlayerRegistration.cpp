/*
 * Registers a factory that turns a viewer request into an audio player screen wrapped in a
 * navigation controller.
 */
#include "app/AudioPlayerRegistration.h"

#include "core/types/ViewerScreenRegistry.h"
#include "viewers/audio/AudioPlayerController.h"

namespace zembo {

void AudioPlayerRegistration::registerAudioPlayer()
{
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.audioplayer"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             // An empty sibling list is passed on as no list at all, so the player can tell a lone
             // file from one opened with neighbours.
             const std::optional<QList<QByteArray>> paths =
                 request.siblingPathBytes.isEmpty()
                     ? std::nullopt
                     : std::optional<QList<QByteArray>>(request.siblingPathBytes);
             return ViewerPresentation{
                 new AudioPlayerController(request.pathBytes(), paths, AudioPlayerController::Environment{}),
                 ViewerPresentation::Wrap::NavigationController, ViewerLook::Audio};
         },
         false, true});
}

} // namespace zembo
