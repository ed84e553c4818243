#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

class QWidget;

namespace zembo {

class SafeFolder;

// One image view of a tiled picture: what it shows, where it sits (points, origin top left of
// the whole picture) and its tag.
struct ImageTileView
{
    QImage image;
    QRectF frame;
    int tag = 0;
};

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

    // Image views covering the image: one view of the whole image (tag 1000) when neither side
    // exceeds 1024 points; otherwise a view of the image redrawn at 1024 / width stretched over
    // the full size (tag 1000), followed by one view per tile of tileSize, row by row and left
    // to right, edge tiles cut to the image, each tagged 1000 + its row counted from 1.
    static std::vector<ImageTileView> viewsWithSize(const QImage &image, QSizeF tileSize);
    // Writes the tiles of the image at 100 %, 50 % and 25 % as PNG files named
    // "<folder>/<name>_<percent>_<column>_<row>.png" after the path (its folder, its file name
    // without extension); tiles whose file exists already are kept. False when a write fails
    // (the tiles written so far stay). The path is walked once (UserPathWalk): as root for
    // another account the tiles are made with its ids wherever it could change the path.
    static bool createTilesWithPathWithSize(const QImage &image, const QString &path, QSizeF tileSize);
    // The image redrawn upright to fit the size (factor min(width ratio, height ratio)); a null
    // image when a side of the image is 0.
    static QImage scaleToSize(const QImage &image, QSizeF size);

    // A transparent image of the size in points: scale 2 when the screen's scale is exactly
    // 2, else scale 1 (the context the snapshot helpers draw into).
    static QImage beginImageContextWithSize(QSizeF size);

private:
    // The tiles of createTilesWithPathWithSize, made beneath the picture's folder.
    static bool writeTiles(const SafeFolder &folder, const QImage &image, const QString &folderPath,
                           const QString &name, QSizeF tileSize);
};

} // namespace zembo
