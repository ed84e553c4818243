#include "app/window/TabrolaRecord.h"

#include "app/window/ColumnMapping.h"

#include <QPainter>

#include <algorithm>

namespace zembo {

namespace {

// The mirror: every colour halved, at half opacity (premultiplied: the colours a quarter,
// the alpha a half), so it is drawn without a painter opacity.
QImage dimmedImage(const QImage &image)
{
    QImage dimmed = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < dimmed.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(dimmed.scanLine(y));
        for (int x = 0; x < dimmed.width(); ++x) {
            const QRgb c = row[x];
            row[x] = qRgba(qRed(c) / 4, qGreen(c) / 4, qBlue(c) / 4, qAlpha(c) / 2);
        }
    }
    return dimmed;
}

} // namespace

TabrolaRecord TabrolaRecord::fromImage(const QImage &picture, int side)
{
    TabrolaRecord record;
    record.texture = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    record.texture.fill(Qt::transparent);
    qreal w = side;
    qreal h = side;
    if (!picture.isNull()) {
        if (picture.width() > picture.height())
            h = qreal(side) * picture.height() / picture.width();
        else
            w = qreal(side) * picture.width() / picture.height();
        QPainter p(&record.texture);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF((side - w) / 2, (side - h) / 2, w, h), picture);
    }
    record.transposeFactor = float(h / side);
    record.widthFactor = float(w / side);
    record.dimmed = dimmedImage(record.texture);
    // Opaque when every pixel inside the picture (its edge rows and columns left out: they
    // may be partly covered) is.
    record.opaque = !picture.isNull();
    const QRect inner = QRectF((side - w) / 2, (side - h) / 2, w, h).toAlignedRect().adjusted(1, 1, -1, -1);
    for (int y = inner.top(); record.opaque && y <= inner.bottom(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(record.texture.constScanLine(y));
        for (int x = inner.left(); x <= inner.right(); ++x) {
            if (qAlpha(row[x]) != 255) {
                record.opaque = false;
                break;
            }
        }
    }
    return record;
}

void TabrolaRecord::prepareColumns(int side)
{
    side = std::clamp(side, 1, std::max(1, texture.width()));
    if (side == columnsSide && !columns.isNull())
        return;
    const QImage scaled = side == texture.width()
                              ? texture
                              : texture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    columns = transposedImage(scaled);
    columnsSide = side;
}

} // namespace zembo
