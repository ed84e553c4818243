/*
 * Keeps a zoom factor and a scroll offset and turns them into the geometry of one content widget
 * with a tiled layer inside it. The zoom and scroll operations change these two values and end in
 * layoutSubviews, which clamps the offset and places both widgets. Across a change of bounds the
 * order matters: centre and scale are read first, then size and limits change, and
 * restoreCenterPoint comes last.
 */
#include "viewers/pages/PageScrollView.h"

#include "viewers/pages/NoFadeTiledLayer.h"

#include <algorithm>

namespace zembo {

PageScrollView::PageScrollView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

PageScrollView::~PageScrollView()
{
    tearDownContent();
}

void PageScrollView::setZoomScale(double scale)
{
    // Read before m_zoomScale changes, because convertToContent works with the current zoom and
    // offset.
    const QPointF centre = pointToCenterAfterRotation();
    // The upper bound is raised to the minimum where needed, since std::clamp requires low <=
    // high.
    m_zoomScale = std::clamp(scale, m_limits.minimum, std::max(m_limits.minimum, m_limits.maximum));
    m_contentOffset = PageGeometry::restoredContentOffset(centre, m_zoomScale, size(), m_contentSize);
    layoutSubviews();
}

void PageScrollView::setContentOffset(QPointF offset)
{
    m_contentOffset = offset;
    layoutSubviews();
}

QPointF PageScrollView::maximumContentOffset() const
{
    // Negative where the zoomed content is smaller than the view: 300 wide in a view of 400 gives
    // -100.
    return {m_contentSize.width() * m_zoomScale - width(), m_contentSize.height() * m_zoomScale - height()};
}

void PageScrollView::zoomToRect(const QRectF &contentRect, bool animated)
{
    static_cast<void>(animated);
    if (contentRect.isEmpty())
        return;
    // The smaller ratio lets the whole rectangle fit: 200 x 100 in a 400 x 400 view gives min(2,
    // 4) = 2.
    const double scale = std::clamp(std::min(width() / contentRect.width(), height() / contentRect.height()),
                                    m_limits.minimum, std::max(m_limits.minimum, m_limits.maximum));
    m_zoomScale = scale;
    m_contentOffset = PageGeometry::restoredContentOffset(contentRect.center(), scale, size(), m_contentSize);
    layoutSubviews();
}

void PageScrollView::zoomAround(double scale, QPointF viewPoint)
{
    const QPointF contentPoint = convertToContent(viewPoint);
    m_zoomScale = std::clamp(scale, m_limits.minimum, std::max(m_limits.minimum, m_limits.maximum));
    const QPointF origin = PageGeometry::centredOrigin(size(), m_contentSize * m_zoomScale);
    // This is convertToContent solved for the offset. With content 800 wide in a view of 400,
    // going from zoom 1 to 2 around x = 100 gives 100 * 2 + 0 - 100 = 100.
    m_contentOffset = PageGeometry::clampedContentOffset(contentPoint * m_zoomScale + origin - viewPoint,
                                                         m_zoomScale, size(), m_contentSize);
    layoutSubviews();
}

QPointF PageScrollView::scrollBy(QPointF delta)
{
    // Dragging moves the content with the finger: the offset goes the other way.
    const QPointF wanted = m_contentOffset - delta;
    const QPointF clamped = PageGeometry::clampedContentOffset(wanted, m_zoomScale, size(), m_contentSize);
    // Has the sign of the delta: at offset 10 a drag of 30 wants -20, is clamped to 0, takes 10
    // and returns 20.
    const QPointF taken = m_contentOffset - clamped;
    m_contentOffset = clamped;
    layoutSubviews();
    return delta - taken;
}

QPointF PageScrollView::convertToContent(QPointF viewPoint) const
{
    const QPointF origin = PageGeometry::centredOrigin(size(), m_contentSize * m_zoomScale);
    return (viewPoint - origin + m_contentOffset) / m_zoomScale;
}

QPointF PageScrollView::pointToCenterAfterRotation() const
{
    return convertToContent(QPointF(width() / 2.0, height() / 2.0));
}

double PageScrollView::scaleToRestoreAfterRotation() const
{
    return PageGeometry::scaleToRestoreAfterRotation(m_zoomScale, m_limits.minimum);
}

void PageScrollView::restoreCenterPoint(QPointF point, double scale)
{
    m_zoomScale = PageGeometry::restoredZoom(scale, m_limits);
    m_contentOffset = PageGeometry::restoredContentOffset(point, m_zoomScale, size(), m_contentSize);
    layoutSubviews();
}

void PageScrollView::clearTiles()
{
    if (m_tiledLayer)
        m_tiledLayer->clearContents();
}

void PageScrollView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void PageScrollView::tearDownContent()
{
    if (m_contentView && m_tiledLayer) {
        m_tiledLayer->setTileDelegate(nullptr);
        // The layer is a child of the content view, so this deletes both.
        delete m_contentView;
    }
    m_contentView = nullptr;
    m_tiledLayer = nullptr;
}

void PageScrollView::installContent(QSizeF contentSize, std::shared_ptr<const TiledLayerDelegate> delegate)
{
    m_contentSize = contentSize;
    auto *layer = new NoFadeTiledLayer;
    connect(layer, &NoFadeTiledLayer::drawn, this, &PageScrollView::contentDrawn);
    layer->setTileSize(PageGeometry::tileSize);
    layer->setLevelsOfDetail(PageGeometry::levelsOfDetail(contentSize));
    layer->setLevelsOfDetailBias(PageGeometry::levelsOfDetailBias);
    layer->setContentSize(contentSize);
    layer->setTileDelegate(std::move(delegate));
    auto *content = new QWidget(this);
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    layer->setParent(content);
    m_contentView = content;
    m_tiledLayer = layer;
    content->show();
    layer->show();
    m_contentOffset = {};
    // Runs after m_contentSize is set, so the override can use it, and before the minimum is read
    // as the starting zoom.
    setMaxMinZoomScalesForCurrentBounds();
    m_zoomScale = m_limits.minimum;
    layoutSubviews();
}

void PageScrollView::layoutSubviews()
{
    m_contentOffset = PageGeometry::clampedContentOffset(m_contentOffset, m_zoomScale, size(), m_contentSize);
    if (!m_contentView)
        return;
    const QSizeF zoomed = m_contentSize * m_zoomScale;
    // A zoomed width of 300 in a view of 400 sits at x = 50 with offset 0; one of 800 scrolled by
    // 120 sits at -120.
    const QPointF origin = PageGeometry::centredOrigin(size(), zoomed) - m_contentOffset;
    const QRect frame = QRectF(origin, zoomed).toRect();
    m_contentView->setGeometry(frame);
    if (m_tiledLayer)
        m_tiledLayer->setGeometry(QRect(QPoint(0, 0), frame.size()));
}

} // namespace zembo
