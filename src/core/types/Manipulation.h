#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>

class QWidget;

namespace zembo {

// Image helpers: redraw at a factor, cut, turn, snapshots of widgets. Sizes and rectangles
// are in points (device-independent); results carry the screen scale as their device pixel
// ratio. Images here are upright already (files are turned upright when they are loaded).
class Manipulation
{
public:
    // The image redrawn at the factor, optionally clipped to a mask (its alpha, or its grey
    // value when it has no alpha) stretched over the result. Transparent where nothing is drawn.
    static QImage imageWithScaleMask(const QImage &image, double factor, const QImage &mask);
    static QImage imageWithScale(const QImage &image, double factor);
    // The part of the image inside the rectangle (origin top left), of the rectangle's size.
    static QImage subImageForRect(const QImage &image, const QRectF &rect);
    // The image turned about its centre (positive angles clockwise), same size, corners cut.
    static QImage imageRotatedByDegrees(const QImage &image, double degrees);
    // The image drawn into a context of the given size.
    static QImage imageWithImageScaledToSize(const QImage &image, QSizeF size);
    // A snapshot of the widget at its size; a hidden widget is shown for it and hidden again.
    static QImage imageFromView(QWidget *view);
    // The snapshot, drawn at the given size when the widget has another size.
    static QImage imageFromViewScaledToSize(QWidget *view, QSizeF size);

    // A transparent image of the size in points: scale 2 when the screen's scale is exactly
    // 2, else scale 1 (the context the snapshot helpers draw into).
    static QImage beginImageContextWithSize(QSizeF size);
};

} // namespace zembo
