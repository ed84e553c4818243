#pragma once

#include <QImage>
#include <QRectF>

class QPainter;

namespace zembo {

// Draws the content of a tiled layer, one tile at a time, on the tile threads. The layer
// holds its delegate by shared ownership, so a tile still being drawn keeps the content it
// reads alive after the page view has moved on; the delegate touches no widget.
class TiledLayerDelegate
{
public:
    virtual ~TiledLayerDelegate() = default;

    // The context is clipped to the tile and maps content coordinates (units of the layer's
    // bounds at zoom 1) onto the tile's pixels at its level of detail (levelScale pixels per
    // unit). tileRect is the tile in content coordinates.
    virtual void drawTiledLayerInContext(QPainter &context, const QRectF &tileRect,
                                         double levelScale) const = 0;

    // The whole tile as one opaque image of the given pixel size, where the delegate makes it
    // faster than by painting; a null image (the default) has the layer paint the tile through
    // drawTiledLayerInContext instead.
    virtual QImage opaqueTile(const QRectF &tileRect, double levelScale, QSize pixels) const
    {
        Q_UNUSED(tileRect);
        Q_UNUSED(levelScale);
        Q_UNUSED(pixels);
        return {};
    }
};

} // namespace zembo
