#pragma once

#include <QImage>
#include <QString>

namespace zembo {

// The audio player's pictures by their resource names ("AudioPlayerPlay.png",
// "AudioPlayerRepeatOn_7.png", ...; the "_7" variants are the same pictures). Transport,
// repeat, shuffle and album-info pictures are the Breeze icon theme's media icons in white
// (blue for the lit repeat and shuffle states), rendered when the program is built and kept
// in the library's resources (pictures.txt); the bar background, the list background, the artwork mask, the
// seek bar's thumb and the no-artwork picture are drawn here. Main thread only; each picture is made once and
// kept.
class AudioPlayerImages
{
public:
    static QImage imageNamed(const QString &name);
    // The bottom bar's height (the bar background's).
    static constexpr int barHeight = 96;
};

} // namespace zembo
