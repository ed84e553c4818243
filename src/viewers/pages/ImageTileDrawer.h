#pragma once

#include "viewers/pages/TiledLayerDelegate.h"

#include <QImage>

#include <memory>

namespace zembo {

class ImageSource;

// Draws tiles of a picture: the background pattern, then the picture turned upright by its
// orientation (mirrored ones mirrored), from the decoded level that suits the tile, or from
// a rectangle decoded for the tile when the zoom is finer than what the budget keeps.
class ImageTileDrawer : public TiledLayerDelegate
{
public:
    ImageTileDrawer(std::shared_ptr<ImageSource> source, QImage backgroundPattern);

    void drawTiledLayerInContext(QPainter &context, const QRectF &tileRect, double levelScale) const override;

    // The pattern painted under every tile: a light checkerboard.
    static QImage defaultBackgroundPattern();

private:
    std::shared_ptr<ImageSource> m_source;
    QImage m_backgroundPattern;
};

} // namespace zembo
