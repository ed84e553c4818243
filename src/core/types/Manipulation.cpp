/*
 * Redraws, cuts, turns and tiles images, and takes snapshots of widgets. Apart from scaleToSize,
 * the drawing methods share one pattern: makeContext allocates a transparent bitmap whose device
 * pixel ratio lets the painter work in points, then the source is painted into it. tileRects lays
 * out the grid used both by viewsWithSize, for display, and by writeTiles, for files.
 * createTilesWithPathWithSize walks the path first and hands the resulting folder to writeTiles,
 * which creates its files through that folder.
 */
#include "core/types/Manipulation.h"

#include "core/types/ImageDrawing.h"
#include "core/types/ScreenScale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/UserPathWalk.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace zembo {

namespace {

// A transparent bitmap of the size in points at the given scale.
QImage makeContext(QSizeF points, double scale)
{
    // Rounded to the nearest pixel: 10.5 points at scale 2 make 21 pixels. A side that rounds to 0
    // gives a null image.
    const QSize pixels(static_cast<int>(std::lround(points.width() * scale)),
                       static_cast<int>(std::lround(points.height() * scale)));
    QImage bitmap = createRGBBitmapContext(pixels.width(), pixels.height());
    if (!bitmap.isNull())
        bitmap.setDevicePixelRatio(scale);
    return bitmap;
}

// Turns a mask into a picture whose alpha channel says how much to keep. The mask is stretched to
// the size without regard for its proportions; an alpha channel is used as it is, otherwise
// brightness stands in for it.
QImage coverageOf(const QImage &mask, QSize size)
{
    QImage scaled = mask.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (mask.hasAlphaChannel())
        return scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage coverage(size, QImage::Format_ARGB32_Premultiplied);
    const QImage grey = scaled.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y) {
        const uchar *in = grey.constScanLine(y);
        auto *out = reinterpret_cast<QRgb *>(coverage.scanLine(y));
        // White premultiplied by its coverage: grey 128 becomes alpha 128 with colour values of
        // 128, as a premultiplied format needs colour no larger than alpha.
        for (int x = 0; x < size.width(); ++x)
            out[x] = qRgba(in[x], in[x], in[x], in[x]);
    }
    return coverage;
}

// The rectangles of the tiles of tileSize over an image of the size, row by row and left to
// right, edge tiles cut to the image; each with its column and row.
struct TileRect
{
    QRectF rect;
    int column;
    int row;
};

std::vector<TileRect> tileRects(QSizeF imageSize, QSizeF tileSize)
{
    std::vector<TileRect> tiles;
    // A step of 0 or less would keep the loops below from ending.
    if (tileSize.width() <= 0 || tileSize.height() <= 0)
        return tiles;
    const QRectF bounds(QPointF(0, 0), imageSize);
    int row = 0;
    for (double y = 0; y < imageSize.height(); y += tileSize.height(), ++row) {
        int column = 0;
        // 1100x600 with tiles of 512x512 gives columns at 0, 512 and 1024 and rows at 0 and 512:
        // six tiles, the last column 76 wide and the last row 88 high.
        for (double x = 0; x < imageSize.width(); x += tileSize.width(), ++column)
            tiles.push_back({QRectF(QPointF(x, y), tileSize).intersected(bounds), column, row});
    }
    return tiles;
}

} // namespace

QImage Manipulation::imageWithScaleMask(const QImage &image, double factor, const QImage &mask)
{
    if (image.isNull() || factor <= 0)
        return {};
    const QSizeF points = image.deviceIndependentSize() * factor;
    QImage result = makeContext(points, ScreenScale::mainScreenScale());
    if (result.isNull())
        return {};
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), points), image);
    if (!mask.isNull()) {
        painter.resetTransform();
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(QPoint(0, 0), coverageOf(mask, result.size()));
    }
    painter.end();
    return result;
}

QImage Manipulation::imageWithScale(const QImage &image, double factor)
{
    return imageWithScaleMask(image, factor, QImage());
}

QImage Manipulation::subImageForRect(const QImage &image, const QRectF &rect)
{
    if (image.isNull() || rect.isEmpty())
        return {};
    QImage result = makeContext(rect.size(), image.devicePixelRatio());
    if (result.isNull())
        return {};
    QPainter painter(&result);
    // For a rectangle at (100, 50) the image is drawn at (-100, -50), which puts that corner at
    // the origin. Whatever the rectangle covers beyond the image stays transparent.
    painter.drawImage(-rect.topLeft(), image);
    painter.end();
    return result;
}

QImage Manipulation::imageRotatedByDegrees(const QImage &image, double degrees)
{
    if (image.isNull())
        return {};
    const QSizeF points = image.deviceIndependentSize();
    QImage result = makeContext(points, image.devicePixelRatio());
    if (result.isNull())
        return {};
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The origin moves to the centre first, then the turn is applied, and the image is drawn half
    // its size back; turning before the move would swing it about the top left corner.
    painter.translate(points.width() / 2, points.height() / 2);
    painter.rotate(degrees);
    painter.drawImage(QPointF(-points.width() / 2, -points.height() / 2), image);
    painter.end();
    return result;
}

QImage Manipulation::beginImageContextWithSize(QSizeF size)
{
    return makeContext(size, ScreenScale::mainScreenScale() == 2 ? 2.0 : 1.0);
}

QImage Manipulation::imageWithImageScaledToSize(const QImage &image, QSizeF size)
{
    QImage result = beginImageContextWithSize(size);
    // With no source image the caller gets the blank context, not a null image.
    if (result.isNull() || image.isNull())
        return result;
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), size), image);
    painter.end();
    return result;
}

QImage Manipulation::imageFromView(QWidget *view)
{
    if (!view)
        return {};
    // Remembered before show(), so a widget that was visible is not hidden at the end.
    const bool hidden = view->isHidden();
    if (hidden)
        view->show();
    QImage result = beginImageContextWithSize(view->size());
    if (!result.isNull()) {
        QPainter painter(&result);
        view->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        painter.end();
    }
    if (hidden)
        view->hide();
    return result;
}

QImage Manipulation::imageFromViewScaledToSize(QWidget *view, QSizeF size)
{
    QImage snapshot = imageFromView(view);
    if (!view || QSizeF(view->size()) == size)
        return snapshot;
    return imageWithImageScaledToSize(snapshot, size);
}

std::vector<ImageTileView> Manipulation::viewsWithSize(const QImage &image, QSizeF tileSize)
{
    std::vector<ImageTileView> views;
    if (image.isNull())
        return views;
    const QSizeF size = image.deviceIndependentSize();
    const QRectF whole(QPointF(0, 0), size);
    constexpr double largestSide = 1024;
    if (size.width() <= largestSide && size.height() <= largestSide) {
        views.push_back({image, whole, 1000});
        return views;
    }
    // A 2048x1000 image is redrawn at 0.5 to 1024x500 points, while the frame keeps 2048x1000 for
    // the view to stretch over.
    views.push_back({imageWithScale(image, largestSide / size.width()), whole, 1000});
    for (const TileRect &tile : tileRects(size, tileSize))
        views.push_back({subImageForRect(image, tile.rect), tile.rect, 1000 + tile.row + 1});
    return views;
}

bool Manipulation::createTilesWithPathWithSize(const QImage &image, const QString &path, QSizeF tileSize)
{
    if (image.isNull())
        return false;
    const QFileInfo info(path);
    const QString folderPath = info.path();
    const QString name = info.completeBaseName();
    // The picture's path is walked once; each tile is made new beside it, never through a link
    // in its place, with the mobile user's ids wherever that user could change the path.
    const UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(QFile::encodeName(path)));
    if (!walk.isValid())
        return false;
    const SafeFolder &folder = walk.folder();
    return walk.run([&] { return writeTiles(folder, image, folderPath, name, tileSize); });
}

bool Manipulation::writeTiles(const SafeFolder &folder, const QImage &image, const QString &folderPath,
                              const QString &name, QSizeF tileSize)
{
    // tileSize is the same at the three levels, so fewer tiles are needed as the picture shrinks:
    // 2000x1000 points with 256x256 tiles make 8x4, then 4x2, then 2x1.
    for (const int percent : {100, 50, 25}) {
        const QImage level = percent == 100 ? image : imageWithScale(image, percent / 100.0);
        if (level.isNull())
            return false;
        for (const TileRect &tile : tileRects(level.deviceIndependentSize(), tileSize)) {
            // Joined, not formatted: the picture's own name may hold "%1".
            const QString tileName = name + u'_' + QString::number(percent) + u'_' +
                                     QString::number(tile.column) + u'_' + QString::number(tile.row) +
                                     QLatin1String(".png");
            const QByteArray entry = QFile::encodeName(tileName);
            // An existing entry is kept without encoding the tile again, so a repeated call fills
            // in what an earlier one left undone.
            if (folder.status(entry))
                continue;
            ZLOG("writing tile %s/%s", qUtf8Printable(folderPath), qUtf8Printable(tileName));
            const QImage cut = subImageForRect(level, tile.rect);
            QByteArray png;
            QBuffer buffer(&png);
            // Encoded in memory first, so a cut or an encoding that fails leaves no file behind.
            if (cut.isNull() || !buffer.open(QIODevice::WriteOnly) || !cut.save(&buffer, "PNG"))
                return false;
            const UniqueFd file(folder.createFile(entry, 0666));
            // errno still holds the result of createFile; a call put in between could overwrite
            // it.
            if (!file.isValid() && errno == EEXIST)
                continue; // made meanwhile
            if (!file.isValid() || !SafeFolder::writeAll(file.get(), png.constData(), size_t(png.size()))) {
                // A half-written tile has to go, since the status check above would take it for a
                // finished one on the next run.
                if (file.isValid())
                    folder.removeFile(entry);
                return false;
            }
        }
    }
    return true;
}

QImage Manipulation::scaleToSize(const QImage &image, QSizeF size)
{
    const QSizeF imageSize = image.deviceIndependentSize();
    // The factor comes from sizes in points but scales pixels; copying the pixel ratio below makes
    // the two agree. 400x200 pixels at ratio 2 are 200x100 points; fitted to 100x100 the factor is
    // 0.5, giving 200x100 pixels, or 100x50 points.
    const double factor =
        imageSize.width() == 0 || imageSize.height() == 0
            ? 0
            : std::min(size.width() / imageSize.width(), size.height() / imageSize.height());
    QImage scaled = scaledImageWithOrientation(image, factor, QImageIOHandler::TransformationNone);
    if (!scaled.isNull())
        scaled.setDevicePixelRatio(image.devicePixelRatio());
    return scaled;
}

} // namespace zembo
