/*
 * Holds the arithmetic of the page views: zoom limits, centring, scroll offsets, page boxes and
 * the tile level for a zoom. The functions keep no state and work from their arguments. Offsets
 * are in zoomed units, while content sizes and points are at zoom 1.
 */
#include "viewers/pages/PageGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zembo {

int PageGeometry::levelsOfDetail(QSizeF contentSize)
{
    int n = 1;
    qint64 w = qint64(contentSize.width());
    qint64 h = qint64(contentSize.height());
    // Halving stops when the shorter side falls below 2: 8 x 5 goes to 4 x 2, then 2 x 1, giving 3
    // levels.
    while (w >= 2 && h >= 2) {
        w /= 2;
        h /= 2;
        ++n;
    }
    return n;
}

namespace {

double fitScale(QSizeF bounds, QSizeF content)
{
    // A side of 0 makes its ratio infinite, so the other limit decides.
    const double byWidth =
        content.width() > 0 ? bounds.width() / content.width() : std::numeric_limits<double>::infinity();
    const double byHeight =
        content.height() > 0 ? bounds.height() / content.height() : std::numeric_limits<double>::infinity();
    return std::min(byWidth, byHeight);
}

} // namespace

PageGeometry::ZoomLimits PageGeometry::imageZoomLimits(QSizeF bounds, QSizeF content, double screenScale)
{
    const double scale = screenScale > 0 ? screenScale : 1.0;
    // The minimum never exceeds one picture pixel per screen pixel: at screen scale 2 a fit of 0.8
    // becomes 0.5. The cap also replaces the infinite fit of empty content.
    return {std::min(fitScale(bounds, content), 1.0 / scale), imageMaximumZoom};
}

PageGeometry::ZoomLimits PageGeometry::pdfZoomLimits(QSizeF bounds, QSizeF content)
{
    return {std::min(fitScale(bounds, content), 1.0), pdfMaximumZoom};
}

QPointF PageGeometry::centredOrigin(QSizeF bounds, QSizeF zoomedContent)
{
    const double x =
        bounds.width() > zoomedContent.width() ? (bounds.width() - zoomedContent.width()) / 2 : 0;
    const double y =
        bounds.height() > zoomedContent.height() ? (bounds.height() - zoomedContent.height()) / 2 : 0;
    return {x, y};
}

double PageGeometry::scaleToRestoreAfterRotation(double zoom, double minimumZoom)
{
    // 0 stands for "at the minimum": restoredZoom() raises it to whatever minimum the new bounds
    // have. The small tolerance absorbs rounding in the zoom.
    return zoom <= minimumZoom + double(std::numeric_limits<float>::epsilon()) ? 0.0 : zoom;
}

double PageGeometry::restoredZoom(double savedScale, ZoomLimits limits)
{
    return std::min(limits.maximum, std::max(limits.minimum, savedScale));
}

QPointF PageGeometry::clampedContentOffset(QPointF offset, double zoom, QSizeF bounds, QSizeF contentSize)
{
    const QPointF maximum(contentSize.width() * zoom - bounds.width(),
                          contentSize.height() * zoom - bounds.height());
    double x = std::min(offset.x(), maximum.x());
    double y = std::min(offset.y(), maximum.y());
    // Content smaller than the bounds makes the maximum negative; applying 0 last turns that into
    // no scrolling.
    return {std::max(x, 0.0), std::max(y, 0.0)};
}

QPointF PageGeometry::restoredContentOffset(QPointF contentPoint, double zoom, QSizeF bounds,
                                            QSizeF contentSize)
{
    // Puts the content point in the middle of the view: point 100 at zoom 2 in bounds 300 wide
    // gives offset 200 - 150 = 50.
    const QPointF wanted(contentPoint.x() * zoom - bounds.width() / 2,
                         contentPoint.y() * zoom - bounds.height() / 2);
    return clampedContentOffset(wanted, zoom, bounds, contentSize);
}

QRectF PageGeometry::integralPageBox(QRectF box)
{
    auto finite = [](double v) { return std::isinf(v) && v > 0 ? 0.0 : v; };
    // Edges round outward, so a box from 0.5 to 612.2 becomes 0 to 613 and nothing is cut off.
    const double left = std::floor(finite(box.left()));
    const double top = std::floor(finite(box.top()));
    const double right = std::ceil(finite(box.right()));
    const double bottom = std::ceil(finite(box.bottom()));
    return QRectF(left, top, std::max(0.0, right - left), std::max(0.0, bottom - top));
}

QRectF PageGeometry::zoomRectForScale(double scale, QPointF center, QSizeF frameSize)
{
    // The scale must not be 0. A frame 300 wide at scale 2 shows 150 content units.
    const QSizeF size(frameSize.width() / scale, frameSize.height() / scale);
    return QRectF(center.x() - size.width() / 2, center.y() - size.height() / 2, size.width(), size.height());
}

double PageGeometry::tileLevelScale(double devicePixelsPerUnit, int levels, int bias)
{
    const int finest = bias;
    const int coarsest = -(std::max(levels, 1) - 1);
    // Rounds up to the next finer level so tiles have enough pixels: 1.5 gives exponent 1, scale
    // 2. The 1e-9 keeps an exact 2.0 from slipping to exponent 2.
    int exponent = devicePixelsPerUnit > 0 ? int(std::ceil(std::log2(devicePixelsPerUnit) - 1e-9)) : coarsest;
    // std::clamp needs coarsest <= finest, so the bias must not lie below -(levels - 1).
    exponent = std::clamp(exponent, coarsest, finest);
    return std::ldexp(1.0, exponent);
}

} // namespace zembo
