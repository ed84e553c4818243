#pragma once

#include <QImage>
#include <QImageIOHandler>
#include <QTransform>

// Plain drawing functions shared by the thumbnail job and the image helpers.
namespace zembo {

enum class AspectMode { Fit = 0, Fill = 1 };

// The factor that fits (or fills) a source of the given size into the target box:
// 0 when a source side is 0; with noUpscale a factor above 1 becomes 1.
double aspectFitScale(double sourceWidth, double sourceHeight, double targetWidth, double targetHeight,
                      bool noUpscale, AspectMode mode);

// A 32-bit premultiplied ARGB bitmap of the given pixel size, filled transparent;
// a null image when a side is not positive or the memory is not there.
QImage createRGBBitmapContext(int width, int height);

// The pixel size an image stored with the given orientation has once shown upright.
QSize uprightSize(QSize storedSize, QImageIOHandler::Transformations orientation);

// Maps the coordinates of an image stored in the given orientation (stored size) onto the
// upright picture: mirror and flip first, then a quarter turn clockwise.
QTransform orientationTransform(QImageIOHandler::Transformations orientation, QSizeF storedSize);

// The stored image scaled by the factor and drawn upright, mirrored where the orientation
// says so, on a transparent bitmap.
QImage scaledImageWithOrientation(const QImage &stored, double factor,
                                  QImageIOHandler::Transformations orientation);

} // namespace zembo
