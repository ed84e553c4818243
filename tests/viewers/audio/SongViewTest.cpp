#include "viewers/audio/SongView.h"
#include "viewers/audio/SongCell.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// The row drawn over mid grey, so that its translucent band and its grey text show.
QImage drawn(SongView &view)
{
    view.resize(320, 44);
    QImage image(view.size(), QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The first and last rows of the image (between x0 and x1) drawn in anything but the band.
QPair<int, int> textRows(const QImage &image, int x0, int x1, QRgb band)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = x0; x < x1; ++x)
            if (std::abs(qGray(image.pixel(x, y)) - qGray(band)) > 25) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
    return {top, bottom};
}

} // namespace

TEST(SongView, BandsTitlesTriangleAndLength)
{
    SongView odd;
    odd.setSongIndex(1);
    odd.setTitle("Only a title");
    odd.setDuration(59.6);
    const QImage first = drawn(odd);
    const QRgb oddBand = first.pixel(55, 40);
    EXPECT_NEAR(qRed(oddBand), 115, 3) << "first row: black at 0.1";

    SongView even;
    even.setEven(true);
    even.setSongIndex(2);
    even.setTitle("Title");
    even.setArtist("Artist");
    even.setAlbum("Album");
    even.setPlaying(true);
    const QImage second = drawn(even);
    const QRgb evenBand = second.pixel(55, 40);
    EXPECT_NEAR(qRed(evenBand), 90, 3) << "second row: black at 0.3";

    // A one-line row is centred; with artist and album the title moves up to make room.
    const auto single = textRows(first, 60, 200, oddBand);
    const auto twoLines = textRows(second, 60, 200, evenBand);
    EXPECT_GE(single.first, 12);
    EXPECT_LT(twoLines.first, 8);
    EXPECT_GE(twoLines.second, 25);

    const QRgb triangle = second.pixel(38, 22);
    EXPECT_GT(qBlue(triangle), 150);
    EXPECT_LT(qRed(triangle), 100);
    EXPECT_EQ(qRed(first.pixel(38, 22)), qRed(oddBand)) << "no triangle on a song not playing";

    // The length sits at the right edge; a row without one draws nothing there.
    EXPECT_NE(textRows(first, 270, 315, oddBand).first, -1);
    EXPECT_EQ(textRows(second, 270, 315, evenBand).first, -1);
}

TEST(SongView, LengthsAndEditing)
{
    EXPECT_EQ(SongView::durationText(59.6), "1:00");
    EXPECT_EQ(SongView::durationText(3725), "62:05");
    SongView view;
    view.setTitle("Title");
    view.setEditing(true);
    const QImage image = drawn(view);
    EXPECT_EQ(textRows(image, 0, 320, image.pixel(55, 40)).first, -1) << "only the band while editing";
}

TEST(SongCell, PassesItsValuesToItsViewAndFillsItsRow)
{
    SongCell cell;
    cell.resize(320, 44);
    cell.setSongIndex(3);
    cell.setTitle("T");
    cell.setPlaying(true);
    cell.setEven(true);
    cell.setFilePath("/m/t.mp3");
    EXPECT_EQ(cell.reuseIdentifier(), "SongCell");
    EXPECT_FALSE(cell.isChecked());
    EXPECT_EQ(cell.songView()->songIndex(), 3);
    EXPECT_TRUE(cell.songView()->isPlaying());
    EXPECT_TRUE(cell.songView()->isEven());
    EXPECT_EQ(cell.songView()->filePath(), "/m/t.mp3");
    cell.show();
    EXPECT_EQ(cell.songView()->size(), cell.contentView()->size());
}

// White text needs the list's black beneath it, also in a row the table handed out again.
TEST(SongCell, AReusedRowStaysDarkUnderItsWhiteText)
{
    SongCell cell;
    cell.resize(320, 44);
    cell.prepareForReuse();
    cell.setSongIndex(1);
    cell.setTitle("T");
    cell.show();
    const QImage image = cell.grab().toImage();
    EXPECT_LT(qGray(image.pixel(250, 5)), 80);
}
