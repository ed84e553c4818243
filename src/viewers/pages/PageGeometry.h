#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace zembo {

// The numbers of a zoomable page view as plain functions: levels of detail, zoom limits,
// centring, and keeping zoom and centre across a change of bounds.
class PageGeometry
{
public:
    static constexpr int tileSize = 1024;
    static constexpr int levelsOfDetailBias = 5;
    static constexpr double imageMaximumZoom = 5.0;
    static constexpr double pdfMaximumZoom = 10.0;

    struct ZoomLimits
    {
        double minimum = 1;
        double maximum = 1;
    };

    // 1 plus the number of times both integer sides can be halved while both stay >= 2.
    static int levelsOfDetail(QSizeF contentSize);

    // Picture page: at most 5.0; minimum the fit, at most 1 / screen scale.
    static ZoomLimits imageZoomLimits(QSizeF bounds, QSizeF content, double screenScale);
    // PDF page: at most 10.0; minimum the fit, at most 1.0.
    static ZoomLimits pdfZoomLimits(QSizeF bounds, QSizeF content);

    // Where the zoomed content view sits: centred in each direction the bounds are larger.
    static QPointF centredOrigin(QSizeF bounds, QSizeF zoomedContent);

    // The zoom to restore after a change of bounds: 0 (meaning the new minimum) when the
    // zoom is not above the minimum plus the single-precision epsilon.
    static double scaleToRestoreAfterRotation(double zoom, double minimumZoom);
    // The saved scale clamped to the limits.
    static double restoredZoom(double savedScale, ZoomLimits limits);
    // The content offset that centres the content point (unzoomed coordinates) at the zoom,
    // clamped to at most the maximum offset, then to at least the origin.
    static QPointF restoredContentOffset(QPointF contentPoint, double zoom, QSizeF bounds,
                                         QSizeF contentSize);
    // Any offset clamped the same way.
    static QPointF clampedContentOffset(QPointF offset, double zoom, QSizeF bounds, QSizeF contentSize);

    // A rectangle made integral outward; a coordinate that is positive infinity becomes 0.
    static QRectF integralPageBox(QRectF box);

    // The rectangle (content coordinates) to zoom to so that the centre stays where it is.
    static QRectF zoomRectForScale(double scale, QPointF center, QSizeF frameSize);

    // The level of detail drawn for a zoom in device pixels per content unit: the smallest
    // power of two at or above it, within 2^-(levels - 1) and 2^bias.
    static double tileLevelScale(double devicePixelsPerUnit, int levels, int bias = levelsOfDetailBias);
};

} // namespace zembo
