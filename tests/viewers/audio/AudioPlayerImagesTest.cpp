// The player's theme pictures come rendered from the build: each one is there at twice its
// size in points and painted in its one colour.
#include "viewers/audio/AudioPlayerImages.h"

#include <QColor>

#include <gtest/gtest.h>

using zembo::AudioPlayerImages;

TEST(AudioPlayerImages, ThemePicturesAreRenderedInTheirSizeAndColour)
{
    const QColor white(Qt::white);
    const QColor blue(36, 99, 222);
    struct Case
    {
        const char *name;
        // Edge of the square in points; at a pixel ratio of 2, 32 points means 64 by 64 pixels.
        int points;
        QColor colour;
    };
    const Case cases[] = {
        {"AudioPlayerPlay.png", 32, white},          {"AudioPlayerPause_7.png", 32, white},
        {"AudioPlayerRewind.png", 32, white},        {"AudioPlayerFastForward.png", 32, white},
        {"AudioPlayerAlbumInfo.png", 30, white},     {"AudioPlayerRepeatNone_7.png", 24, white},
        {"AudioPlayerRepeatOff_7.png", 24, blue},    {"AudioPlayerRepeatOn_7.png", 24, blue},
        {"AudioPlayerRepeatSingle_7.png", 24, blue}, {"AudioPlayerShuffleOn_7.png", 24, blue},
        {"AudioPlayerShuffleOff_7.png", 24, white},  {"AudioPlayerIPodImport.png", 24, white},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = AudioPlayerImages::imageNamed(QString::fromLatin1(c.name));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(c.points * 2, c.points * 2));
        EXPECT_EQ(image.devicePixelRatio(), 2);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Soft edges are skipped: a partly transparent pixel's colour can be rounded in
                // storage, so only opaque ones are compared exactly.
                if (pixel.alpha() < 255)
                    continue;
                ++opaque;
                EXPECT_EQ(pixel.rgb(), c.colour.rgb()) << x << "," << y;
                // EXPECT_EQ does not stop the test, so this leaves at the first wrong pixel
                // instead of reporting up to 4096 for one picture; the remaining pictures are then
                // not checked.
                if (pixel.rgb() != c.colour.rgb())
                    return;
            }
        }
        // A fully transparent picture would pass the loop with nothing compared; a 64-pixel-wide
        // one needs at least 65 opaque pixels.
        EXPECT_GT(opaque, image.width()) << "a drawing, not an empty square";
    }
    EXPECT_TRUE(AudioPlayerImages::imageNamed(QStringLiteral("NoSuchPicture.png")).isNull());
    // The bare name exists, so this shows that a folder part is not stripped to find it.
    EXPECT_TRUE(AudioPlayerImages::imageNamed(QStringLiteral("../AudioPlayerPlay.png")).isNull());
}
