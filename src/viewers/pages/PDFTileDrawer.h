#pragma once

#include "viewers/pages/TiledLayerDelegate.h"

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

private:
    std::shared_ptr<QPdfDocument> m_document;
    int m_pageIndex;
    QSizeF m_pageSize;
};

} // namespace zembo
