#include "app/window/TabrolaRecord.h"

#include <QPainter>

namespace zembo {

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
    // The mirror: every colour halved, at half opacity (premultiplied: the colours a
    // quarter, the alpha a half), so it is drawn without a painter opacity.
    record.dimmed = record.texture.copy();
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(record.dimmed.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const QRgb c = row[x];
            row[x] = qRgba(qRed(c) / 4, qGreen(c) / 4, qBlue(c) / 4, qAlpha(c) / 2);
        }
    }
    return record;
}

} // namespace zembo
