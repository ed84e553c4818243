#pragma once

namespace zembo {

// The scale of the main screen (device pixels per point), as icons and thumbnails need it.
// Tests and off-screen tools may set it explicitly; otherwise the primary screen answers,
// and without a screen the scale is 1.
class ScreenScale
{
public:
    static double mainScreenScale();
    // A value <= 0 removes the override.
    static void setMainScreenScale(double scale);
    // The scale rounded to the nearest whole number, at least 1.
    static int wholeScale();
};

} // namespace zembo
