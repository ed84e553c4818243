/*
 * Paints one tile of a picture in upright content units, pattern first and picture over it. The
 * tile is mapped back into the stored picture's own coordinates, and from then on the painter
 * works in those. A decoded level is used when it has enough pixels; otherwise a region decode is
 * tried, with the level as the fallback.
 */
#include "viewers/pages/ImageTileDrawer.h"

#include "core/types/ImageDrawing.h"
#include "viewers/pages/ImageSource.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zembo {

ImageTileDrawer::ImageTileDrawer(std::shared_ptr<ImageSource> source, QImage backgroundPattern)
    : m_source(std::move(source)), m_backgroundPattern(std::move(backgroundPattern))
{}

QImage ImageTileDrawer::defaultBackgroundPattern()
{
    QImage pattern(16, 16, QImage::Format_RGB32);
    pattern.fill(QColor(0xee, 0xee, 0xee));
    QPainter painter(&pattern);
    painter.fillRect(0, 0, 8, 8, QColor(0xd8, 0xd8, 0xd8));
    painter.fillRect(8, 8, 8, 8, QColor(0xd8, 0xd8, 0xd8));
    return pattern;
}

void ImageTileDrawer::drawTiledLayerInContext(QPainter &context, const QRectF &tileRect,
                                              double levelScale) const
{
    if (!m_backgroundPattern.isNull())
        context.fillRect(tileRect, QBrush(m_backgroundPattern));
    if (!m_source || !m_source->isValid())
        return;
    const QSizeF stored = m_source->storedSize();
    const QTransform upright = orientationTransform(m_source->orientation(), stored);
    // The inverse transform finds which stored pixels lie under the upright tile. A tile outside
    // the picture keeps just the pattern.
    const QRectF storedTile = upright.inverted().mapRect(tileRect).intersected(QRectF(QPointF(0, 0), stored));
    if (storedTile.isEmpty())
        return;
    // Above scale 1 the stored picture has no more pixels to give, so the painter enlarges
    // instead.
    const double wanted = std::min(1.0, levelScale);
    context.setTransform(upright, true);
    context.setRenderHint(QPainter::SmoothPixmapTransform);
    // With 1001 stored pixels at 0.5, floor(500.5) asks for 500, so a level 500 wide is fine
    // enough.
    const ImageSource::Level level = m_source->levelForScale(wanted);
    // A level counts as fine enough when it has the wanted pixels rounded down (as levels
    // are made).
    const bool tooCoarse = level.image.width() < std::floor(stored.width() * wanted + 1e-9) ||
                           level.image.height() < std::floor(stored.height() * wanted + 1e-9);
    if (tooCoarse && m_source->canDecodeRegions()) {
        const QRect region = storedTile.toAlignedRect();
        const QImage part = m_source->decodeRegion(region, wanted);
        if (!part.isNull()) {
            context.drawImage(QRectF(region), part);
            return;
        }
    }
    if (level.image.isNull())
        return;
    // Only the part of the level under the tile, with a pixel of margin for smoothing.
    const QRectF source = QRectF(storedTile.topLeft() * level.scale, storedTile.size() * level.scale)
                              .adjusted(-1, -1, 1, 1)
                              .toAlignedRect()
                              .intersected(level.image.rect());
    // Computed back from the clipped source, so margin and clipping move both rectangles alike and
    // neighbouring tiles line up.
    const QRectF target(source.topLeft() / level.scale, source.size() / level.scale);
    context.drawImage(target, level.image, source);
}

} // namespace zembo
