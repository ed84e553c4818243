/*
 * Renders tiles of one PDF page, either painted into a given context or returned as a finished
 * opaque image. Both ways turn the tile into whole pixels of the page scaled to the level and
 * render just those; the image way returns null when it cannot match the requested size, and the
 * caller then paints. Separately, a tiny PDF built in memory is rendered once per process to get
 * the system fonts listed early.
 */
#include "viewers/pages/PDFTileDrawer.h"

#include "platform/foundation/Log.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include <cmath>
#include <mutex>

namespace zembo {

PDFTileDrawer::PDFTileDrawer(std::shared_ptr<QPdfDocument> document, int pageIndex, QSizeF pageSize)
    : m_document(std::move(document)), m_pageIndex(pageIndex), m_pageSize(pageSize)
{}

QByteArray PDFTileDrawer::pdfFile(const QByteArrayList &objects)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, because the cross-reference table needs the byte
        // position where it starts.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype table = pdf.size();
    // The counts include the free entry for object 0, so five objects give 6. The entries are
    // exactly 20 bytes, as the format demands: ten digits and ten more characters, line end
    // included.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(table) + "\n%%EOF\n";
    return pdf;
}

QByteArray PDFTileDrawer::fontListingPage()
{
    // One page showing a dot in Helvetica, which the document does not carry.
    const QByteArray content = "BT /F1 4 Tf 0 0 Td (.) Tj ET";
    // References such as "2 0 R" go by position in this list, so reordering the objects breaks
    // them.
    return pdfFile({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 8 8] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    });
}

bool PDFTileDrawer::listSystemFontsOnce()
{
    static bool listed = false;
    static std::once_flag once;
    // Callers arriving during the first run wait for it, then read the same result. A failure is
    // kept too and not tried again.
    std::call_once(once, [] {
        QByteArray pdf = fontListingPage();
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::ReadOnly);
        QPdfDocument document;
        document.load(&buffer);
        if (document.status() != QPdfDocument::Status::Ready) {
            ZLOG("the page that has the fonts listed did not load");
            return;
        }
        listed = !document.render(0, QSize(1, 1)).isNull();
    });
    return listed;
}

QImage PDFTileDrawer::renderRegion(const QRect &clip, double levelScale) const
{
    QPdfDocumentRenderOptions options;
    // The scaled size is that of the whole page, and the clip picks the tile out of it: a 612 x
    // 792 page at 0.5 is 306 x 396 pixels.
    options.setScaledSize(QSize(int(std::ceil(m_pageSize.width() * levelScale)),
                                int(std::ceil(m_pageSize.height() * levelScale))));
    options.setScaledClipRect(clip);
    return m_document->render(m_pageIndex, clip.size(), options);
}

QRect PDFTileDrawer::pixelRect(const QRectF &tileRect, double levelScale)
{
    // Rounds outward, so pixels partly under the tile are included.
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
    const QImage region = renderRegion(clip, levelScale);
    // Placed by the rounded clip rather than the tile, since stretching the region into the tile's
    // own rectangle would shift the pixels.
    if (!region.isNull())
        context.drawImage(QRectF(QPointF(clip.topLeft()) / levelScale, QSizeF(clip.size()) / levelScale),
                          region);
}

QImage PDFTileDrawer::opaqueTile(const QRectF &tileRect, double levelScale, QSize pixels) const
{
    const QRect clip = pixelRect(tileRect, levelScale);
    // The rounded clip can be a pixel larger than the requested tile when its edges fall between
    // pixels; null sends the caller to the painting way.
    if (!m_document || m_pageIndex < 0 || clip.size() != pixels)
        return {};
    QImage region = renderRegion(clip, levelScale);
    // The loop below reads straight-alpha 32-bit pixels, so another format is refused.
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
            // Adding 127 rounds to nearest: black at alpha 128 gives white = 255 * 127 = 32385,
            // and (0 + 32385 + 127) / 255 = 127.
            const uint white = 255 * (255 - alpha);
            line[x] = qRgb(int((qRed(pixel) * alpha + white + 127) / 255),
                           int((qGreen(pixel) * alpha + white + 127) / 255),
                           int((qBlue(pixel) * alpha + white + 127) / 255));
        }
    }
    // Every pixel now has alpha 255, which RGB32 expects, so the format can change without
    // converting the data.
    region.reinterpretAsFormat(QImage::Format_RGB32);
    return region;
}

} // namespace zembo
