#include "viewers/pages/PDFTileDrawer.h"

#include "platform/foundation/Log.h"

#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include <cmath>

namespace zembo {

PDFTileDrawer::PDFTileDrawer(std::shared_ptr<QPdfDocument> document, int pageIndex, QSizeF pageSize)
    : m_document(std::move(document)), m_pageIndex(pageIndex), m_pageSize(pageSize)
{}

void PDFTileDrawer::drawTiledLayerInContext(QPainter &context, const QRectF &tileRect,
                                            double levelScale) const
{
    context.fillRect(tileRect, Qt::white);
    if (!m_document || m_pageIndex < 0) {
        ZLOG("page not defined");
        return;
    }
    // The page at the level's scale, of which the tile's pixels are rendered.
    const QSize scaledPage(int(std::ceil(m_pageSize.width() * levelScale)),
                           int(std::ceil(m_pageSize.height() * levelScale)));
    const QRect clip = QRectF(tileRect.topLeft() * levelScale, tileRect.size() * levelScale).toAlignedRect();
    QPdfDocumentRenderOptions options;
    options.setScaledSize(scaledPage);
    options.setScaledClipRect(clip);
    const QImage region = m_document->render(m_pageIndex, clip.size(), options);
    if (!region.isNull())
        context.drawImage(QRectF(QPointF(clip.topLeft()) / levelScale, QSizeF(clip.size()) / levelScale),
                          region);
}

} // namespace zembo
