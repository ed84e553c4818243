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

QSize PDFTileDrawer::scaledPage(double levelScale) const
{
    return QSize(int(std::ceil(m_pageSize.width() * levelScale)),
                 int(std::ceil(m_pageSize.height() * levelScale)));
}

QRect PDFTileDrawer::pixelRect(const QRectF &tileRect, double levelScale)
{
    return QRectF(tileRect.topLeft() * levelScale, tileRect.size() * levelScale).toAlignedRect();
}

void PDFTileDrawer::drawTiledLayerInContext(QPainter &context, const QRectF &tileRect,
                                            double levelScale) const
{
    context.fillRect(tileRect, Qt::white);
    if (!m_document || m_pageIndex < 0) {
        ZLOG("page not defined");
        return;
    }
    const QRect clip = pixelRect(tileRect, levelScale);
    QPdfDocumentRenderOptions options;
    options.setScaledSize(scaledPage(levelScale));
    options.setScaledClipRect(clip);
    const QImage region = m_document->render(m_pageIndex, clip.size(), options);
    if (!region.isNull())
        context.drawImage(QRectF(QPointF(clip.topLeft()) / levelScale, QSizeF(clip.size()) / levelScale),
                          region);
}

QImage PDFTileDrawer::opaqueTile(const QRectF &tileRect, double levelScale, QSize pixels) const
{
    const QRect clip = pixelRect(tileRect, levelScale);
    if (!m_document || m_pageIndex < 0 || clip.size() != pixels)
        return {};
    QPdfDocumentRenderOptions options;
    options.setScaledSize(scaledPage(levelScale));
    options.setScaledClipRect(clip);
    QImage region = m_document->render(m_pageIndex, clip.size(), options);
    if (region.size() != pixels || region.format() != QImage::Format_ARGB32)
        return {};
    // The renderer leaves the page's unpainted parts transparent (straight alpha): each pixel
    // goes over white, as the painted tile's white fill below the region would have it.
    const int width = region.width();
    const int height = region.height();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(region.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = line[x];
            const uint alpha = qAlpha(pixel);
            if (alpha == 255)
                continue;
            if (alpha == 0) {
                line[x] = 0xffffffff;
                continue;
            }
            const uint white = 255 * (255 - alpha);
            line[x] = qRgb(int((qRed(pixel) * alpha + white + 127) / 255),
                           int((qGreen(pixel) * alpha + white + 127) / 255),
                           int((qBlue(pixel) * alpha + white + 127) / 255));
        }
    }
    region.reinterpretAsFormat(QImage::Format_RGB32);
    return region;
}

} // namespace zembo
