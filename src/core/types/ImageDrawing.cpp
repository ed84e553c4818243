/*
 * Does the size and coordinate arithmetic for drawing pictures and paints the result into fresh
 * bitmaps. scaledImageWithOrientation joins three of the other helpers: uprightSize gives the
 * bitmap's size, createRGBBitmapContext allocates it, and orientationTransform places the stored
 * pixels in it. No state is kept between calls.
 */
#include "core/types/ImageDrawing.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zembo {

double aspectFitScale(double sourceWidth, double sourceHeight, double targetWidth, double targetHeight,
                      bool noUpscale, AspectMode mode)
{
    if (sourceWidth == 0 || sourceHeight == 0)
        return 0;
    // For 400x200 into 100x100 the ratios are 0.25 and 0.5: Fit takes 0.25 and gives 100x50, Fill
    // takes 0.5 and gives 200x100.
    const double byWidth = targetWidth / sourceWidth;
    const double byHeight = targetHeight / sourceHeight;
    double factor = mode == AspectMode::Fit ? std::min(byWidth, byHeight) : std::max(byWidth, byHeight);
    if (noUpscale && factor > 1)
        factor = 1;
    return factor;
}

QImage createRGBBitmapContext(int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
    // QImage leaves new pixels uninitialised, so they are cleared here.
    if (!bitmap.isNull())
        bitmap.fill(Qt::transparent);
    return bitmap;
}

QSize uprightSize(QSize storedSize, QImageIOHandler::Transformations orientation)
{
    return orientation.testFlag(QImageIOHandler::TransformationRotate90) ? storedSize.transposed()
                                                                         : storedSize;
}

QTransform orientationTransform(QImageIOHandler::Transformations orientation, QSizeF storedSize)
{
    const bool mirror = orientation.testFlag(QImageIOHandler::TransformationMirror);
    const bool flip = orientation.testFlag(QImageIOHandler::TransformationFlip);
    // Mirroring maps x to width - x; the shift brings the picture back to non-negative
    // coordinates.
    const QTransform mirrorFlip(mirror ? -1 : 1, 0, 0, flip ? -1 : 1, mirror ? storedSize.width() : 0,
                                flip ? storedSize.height() : 0);
    if (!orientation.testFlag(QImageIOHandler::TransformationRotate90))
        return mirrorFlip;
    // A quarter turn clockwise: (x, y) -> (height - y, x).
    const QTransform quarterTurn(0, 1, -1, 0, storedSize.height(), 0);
    // The left factor applies first in Qt. For 40x30 stored, the corner (0, 0) turns to (30, 0)
    // and (40, 30) to (0, 40).
    return mirrorFlip * quarterTurn;
}

QImage scaledImageWithOrientation(const QImage &stored, double factor,
                                  QImageIOHandler::Transformations orientation)
{
    if (stored.isNull() || factor <= 0)
        return {};
    const QSizeF storedSize = QSizeF(stored.size()) * factor;
    // The bitmap gets whole pixels while the drawing keeps the fractional size; 101x50 at 0.5 is
    // drawn 50.5 wide into 51 pixels. A side that rounds to 0 gives a null image.
    const QSize upright = uprightSize(storedSize.toSize(), orientation);
    QImage bitmap = createRGBBitmapContext(upright.width(), upright.height());
    if (bitmap.isNull())
        return {};
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setTransform(orientationTransform(orientation, storedSize));
    painter.drawImage(QRectF(QPointF(0, 0), storedSize), stored);
    painter.end();
    return bitmap;
}

} // namespace zembo
