#pragma once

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
};

} // namespace zembo
