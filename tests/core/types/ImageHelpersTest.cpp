/*
 * Checks the image scaling, turning, masking, cropping and widget snapshot helpers against results
 * known by arithmetic. Most tests draw the same picture of a red and a blue half and read single
 * pixels well away from the colour border, so a wrong turn or mirror shows as the wrong colour.
 * The snapshot test changes the process-wide screen scale and sets it back to 0 before its checks.
 */
#include "core/types/ImageDrawing.h"
#include "core/types/Manipulation.h"
#include "core/types/ScreenScale.h"

#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// A 40x20 image: left half red, right half blue.
QImage halves()
{
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.fillRect(0, 0, 20, 20, Qt::red);
    p.fillRect(20, 0, 20, 20, Qt::blue);
    return image;
}

} // namespace

TEST(ImageDrawing, AspectFitScaleTable)
{
    struct Case
    {
        double sw, sh, tw, th;
        bool noUpscale;
        AspectMode mode;
        double expected;
    };
    // Fit takes the smaller of the two ratios and Fill the larger: 640x480 into 32x32 gives 32/640
    // = 0.05 or 32/480. With noUpscale the factor stops at 1; a zero source side gives 0.
    const Case cases[] = {
        {0, 10, 32, 32, true, AspectMode::Fit, 0},
        {10, 0, 32, 32, false, AspectMode::Fill, 0},
        {640, 480, 32, 32, true, AspectMode::Fit, 0.05},
        {640, 480, 32, 32, true, AspectMode::Fill, 32.0 / 480},
        {16, 16, 32, 32, true, AspectMode::Fit, 1},
        {16, 16, 32, 32, false, AspectMode::Fit, 2},
        {10, 40, 20, 20, false, AspectMode::Fill, 2},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(aspectFitScale(c.sw, c.sh, c.tw, c.th, c.noUpscale, c.mode), c.expected)
            << c.sw << "x" << c.sh << " into " << c.tw << "x" << c.th;
}

TEST(ImageDrawing, OrientedRedrawTurnsAndMirrors)
{
    const QImage source = halves();
    struct Case
    {
        QImageIOHandler::Transformations orientation;
        QSize size;
        QPoint redAt;
    };
    // At 0.5 the source is 20x10 with red in columns 0 to 9. The mirror moves the probe from 2 to
    // 19 - 2 = 17; a clockwise quarter turn puts red at the top, the other two turned cases at the
    // bottom.
    const Case cases[] = {
        {QImageIOHandler::TransformationNone, {20, 10}, {2, 5}},
        {QImageIOHandler::TransformationMirror, {20, 10}, {17, 5}},
        {QImageIOHandler::TransformationRotate90, {10, 20}, {5, 2}},
        {QImageIOHandler::TransformationRotate270, {10, 20}, {5, 17}},
        {QImageIOHandler::TransformationMirrorAndRotate90, {10, 20}, {5, 17}},
    };
    for (const Case &c : cases) {
        const QImage out = scaledImageWithOrientation(source, 0.5, c.orientation);
        ASSERT_EQ(out.size(), c.size) << int(c.orientation);
        EXPECT_EQ(out.pixel(c.redAt), qRgb(255, 0, 0)) << int(c.orientation);
    }
}

TEST(Manipulation, ScaleCropRotateAndMask)
{
    const QImage source = halves();

    const QImage half = Manipulation::imageWithScale(source, 0.5);
    EXPECT_EQ(half.size(), QSize(20, 10));
    EXPECT_EQ(half.pixel(2, 5), qRgb(255, 0, 0));
    EXPECT_EQ(half.pixel(17, 5), qRgb(0, 0, 255));

    QImage mask(40, 20, QImage::Format_Grayscale8);
    mask.fill(0);
    // The temporary painter ends with this statement, before the mask is read.
    QPainter(&mask).fillRect(0, 0, 40, 10, Qt::white);
    const QImage masked = Manipulation::imageWithScaleMask(source, 1, mask);
    EXPECT_EQ(qAlpha(masked.pixel(5, 2)), 255);
    EXPECT_EQ(qAlpha(masked.pixel(5, 15)), 0);

    // The cut starts at column 15, so the colour border at 20 falls on its column 5.
    const QImage cut = Manipulation::subImageForRect(source, QRectF(15, 5, 10, 10));
    EXPECT_EQ(cut.size(), QSize(10, 10));
    EXPECT_EQ(cut.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(cut.pixel(7, 2), qRgb(0, 0, 255));

    const QImage same = Manipulation::imageRotatedByDegrees(source, 0);
    EXPECT_EQ(same, source.convertToFormat(same.format()));
    const QImage quarter = Manipulation::imageRotatedByDegrees(source, 90);
    // The frame keeps 40x20, so the turned 20x40 picture loses ten rows above and below; the
    // border stays at row 10.
    EXPECT_EQ(quarter.size(), source.size());
    EXPECT_EQ(quarter.pixel(20, 2), qRgb(255, 0, 0)) << "clockwise: the left half goes to the top";
    EXPECT_EQ(quarter.pixel(20, 17), qRgb(0, 0, 255));
    const QImage square = Manipulation::imageRotatedByDegrees(QImage(halves().copy(0, 0, 20, 20)), 45);
    EXPECT_EQ(qAlpha(square.pixel(0, 0)), 0) << "corners leave the frame";
}

TEST(Manipulation, SnapshotOfAHiddenWidgetAtScaleTwo)
{
    ScreenScale::setMainScreenScale(2);
    QWidget widget;
    widget.resize(30, 10);
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, Qt::green);
    widget.setPalette(palette);
    const QImage shot = Manipulation::imageFromView(&widget);
    ScreenScale::setMainScreenScale(0);
    EXPECT_TRUE(widget.isHidden());
    EXPECT_EQ(shot.size(), QSize(60, 20));
    EXPECT_EQ(shot.devicePixelRatio(), 2);
    EXPECT_EQ(shot.pixel(30, 10), qRgb(0, 255, 0));
    // Taken after the scale reset, so only the size in points is compared.
    const QImage small = Manipulation::imageFromViewScaledToSize(&widget, QSizeF(15, 5));
    EXPECT_EQ(small.deviceIndependentSize(), QSizeF(15, 5));
}
