#pragma once

namespace zembo {

// Registers the audio player ("eu.brumvek.zembo.audioplayer") with the viewer screen
// registry: a tapped song plays with the songs listed beside it, a tapped M3U playlist plays
// the list it names.
class AudioPlayerRegistration
{
public:
    static void registerAudioPlayer();
};

} // namespace zembo
