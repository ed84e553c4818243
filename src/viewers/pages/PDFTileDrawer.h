#pragma once

#include "viewers/pages/TiledLayerDelegate.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QSizeF>

#include <memory>

class QPdfDocument;

namespace zembo {

// Draws tiles of one PDF page: opaque white, then the page region rendered at the tile's
// level of detail. A missing page logs "page not defined" and draws nothing.
class PDFTileDrawer : public TiledLayerDelegate
{
public:
    // pageIndex counts from 0; -1 for a page the document does not have.
    PDFTileDrawer(std::shared_ptr<QPdfDocument> document, int pageIndex, QSizeF pageSize);

    void drawTiledLayerInContext(QPainter &context, const QRectF &tileRect, double levelScale) const override;
    // The PDF library lists the system's fonts the first time a page uses a font its document
    // does not carry, and the page's first tile would wait for that. Has the listing done
    // (once per process) on the calling thread, while the screen is still being built; says
    // whether the listing page was drawn.
    static bool listSystemFontsOnce();
    // That page: a small document in a standard font.
    static QByteArray fontListingPage();
    // A PDF file of the objects, numbered from 1 (the first one the catalog), with its
    // cross-reference table.
    static QByteArray pdfFile(const QByteArrayList &objects);

    // The page region rendered straight into the tile and laid on white in place.
    QImage opaqueTile(const QRectF &tileRect, double levelScale, QSize pixels) const override;

private:
    // The tile's pixels of the page at the level's scale, and those pixels rendered.
    static QRect pixelRect(const QRectF &tileRect, double levelScale);
    QImage renderRegion(const QRect &clip, double levelScale) const;

    std::shared_ptr<QPdfDocument> m_document;
    int m_pageIndex;
    QSizeF m_pageSize;
};

} // namespace zembo
