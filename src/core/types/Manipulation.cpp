#include "core/types/Manipulation.h"

#include "core/types/ImageDrawing.h"
#include "core/types/ScreenScale.h"

#include <QPainter>
#include <QWidget>

#include <cmath>

namespace zembo {

namespace {

// A transparent bitmap of the size in points at the given scale.
QImage makeContext(QSizeF points, double scale)
{
    const QSize pixels(static_cast<int>(std::lround(points.width() * scale)),
                       static_cast<int>(std::lround(points.height() * scale)));
    QImage bitmap = createRGBBitmapContext(pixels.width(), pixels.height());
    if (!bitmap.isNull())
        bitmap.setDevicePixelRatio(scale);
    return bitmap;
}

QImage coverageOf(const QImage &mask, QSize size)
{
    QImage scaled = mask.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (mask.hasAlphaChannel())
        return scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage coverage(size, QImage::Format_ARGB32_Premultiplied);
    const QImage grey = scaled.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y) {
        const uchar *in = grey.constScanLine(y);
        auto *out = reinterpret_cast<QRgb *>(coverage.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            out[x] = qRgba(in[x], in[x], in[x], in[x]);
    }
    return coverage;
}

} // namespace

QImage Manipulation::imageWithScaleMask(const QImage &image, double factor, const QImage &mask)
{
    if (image.isNull() || factor <= 0)
        return {};
    const QSizeF points = image.deviceIndependentSize() * factor;
    QImage result = makeContext(points, ScreenScale::mainScreenScale());
    if (result.isNull())
        return {};
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), points), image);
    if (!mask.isNull()) {
        painter.resetTransform();
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(QPoint(0, 0), coverageOf(mask, result.size()));
    }
    painter.end();
    return result;
}

QImage Manipulation::imageWithScale(const QImage &image, double factor)
{
    return imageWithScaleMask(image, factor, QImage());
}

QImage Manipulation::subImageForRect(const QImage &image, const QRectF &rect)
{
    if (image.isNull() || rect.isEmpty())
        return {};
    QImage result = makeContext(rect.size(), image.devicePixelRatio());
    if (result.isNull())
        return {};
    QPainter painter(&result);
    painter.drawImage(-rect.topLeft(), image);
    painter.end();
    return result;
}

QImage Manipulation::imageRotatedByDegrees(const QImage &image, double degrees)
{
    if (image.isNull())
        return {};
    const QSizeF points = image.deviceIndependentSize();
    QImage result = makeContext(points, image.devicePixelRatio());
    if (result.isNull())
        return {};
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(points.width() / 2, points.height() / 2);
    painter.rotate(degrees);
    painter.drawImage(QPointF(-points.width() / 2, -points.height() / 2), image);
    painter.end();
    return result;
}

QImage Manipulation::beginImageContextWithSize(QSizeF size)
{
    return makeContext(size, ScreenScale::mainScreenScale() == 2 ? 2.0 : 1.0);
}

QImage Manipulation::imageWithImageScaledToSize(const QImage &image, QSizeF size)
{
    QImage result = beginImageContextWithSize(size);
    if (result.isNull() || image.isNull())
        return result;
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), size), image);
    painter.end();
    return result;
}

QImage Manipulation::imageFromView(QWidget *view)
{
    if (!view)
        return {};
    const bool hidden = view->isHidden();
    if (hidden)
        view->show();
    QImage result = beginImageContextWithSize(view->size());
    if (!result.isNull()) {
        QPainter painter(&result);
        view->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        painter.end();
    }
    if (hidden)
        view->hide();
    return result;
}

QImage Manipulation::imageFromViewScaledToSize(QWidget *view, QSizeF size)
{
    QImage snapshot = imageFromView(view);
    if (!view || QSizeF(view->size()) == size)
        return snapshot;
    return imageWithImageScaledToSize(snapshot, size);
}

} // namespace zembo
