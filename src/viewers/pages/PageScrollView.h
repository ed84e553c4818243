#pragma once

#include "viewers/pages/NoFadeTiledLayer.h"
#include "viewers/pages/PageGeometry.h"

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <memory>

namespace zembo {

class TiledLayerDelegate;

// What the two page views share: a zoomable, scrollable content view carrying one tiled
// layer, centred while smaller than the bounds, and the operations that keep zoom and centre
// across a change of bounds. The view takes no input itself (its paging screen turns drags,
// pinches and taps into scrollBy, zoomAround and zoomToRect), so events reach the screen.
class PageScrollView : public QWidget
{
    Q_OBJECT
public:
    explicit PageScrollView(QWidget *parent = nullptr);
    ~PageScrollView() override;

    // The zooming content view; none before content is set.
    QWidget *contentView() const { return m_contentView; }
    NoFadeTiledLayer *tiledLayer() const { return m_tiledLayer; }
    // Content size at zoom 1.
    QSizeF contentSize() const { return m_contentSize; }

    double zoomScale() const { return m_zoomScale; }
    // Zooms keeping the point of the bounds centre where it is, clamped to the limits.
    void setZoomScale(double scale);
    double minimumZoomScale() const { return m_limits.minimum; }
    double maximumZoomScale() const { return m_limits.maximum; }
    QPointF contentOffset() const { return m_contentOffset; }
    void setContentOffset(QPointF offset);
    QPointF maximumContentOffset() const;
    QPointF minimumContentOffset() const { return {0, 0}; }

    // Zooms so that the content rectangle fills the bounds, centred.
    void zoomToRect(const QRectF &contentRect, bool animated);
    // Zooms to the scale keeping the content under the view point in place.
    void zoomAround(double scale, QPointF viewPoint);
    // Scrolls by the delta (view coordinates) as far as the content allows; answers the part
    // that could not be taken.
    QPointF scrollBy(QPointF delta);
    // View coordinates into content coordinates (zoom 1).
    QPointF convertToContent(QPointF viewPoint) const;

    virtual void setMaxMinZoomScalesForCurrentBounds() = 0;
    QPointF pointToCenterAfterRotation() const;
    double scaleToRestoreAfterRotation() const;
    void restoreCenterPoint(QPointF point, double scale);

    // Drops everything the tiled layer has drawn.
    void clearTiles();

signals:
    // The tiled layer has just drawn every visible tile of the content.
    void contentDrawn();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void setZoomLimits(PageGeometry::ZoomLimits limits) { m_limits = limits; }
    // Removes the content view and its layer (steps before new content).
    void tearDownContent();
    // Makes the content view and its layer for the content size and delegate, then sets the
    // zoom limits and starts at the minimum zoom.
    void installContent(QSizeF contentSize, std::shared_ptr<const TiledLayerDelegate> delegate);
    // Places the content view (centring).
    void layoutSubviews();

private:
    QPointer<QWidget> m_contentView;
    QPointer<NoFadeTiledLayer> m_tiledLayer;
    QSizeF m_contentSize;
    double m_zoomScale = 1;
    QPointF m_contentOffset;
    PageGeometry::ZoomLimits m_limits;
};

} // namespace zembo
