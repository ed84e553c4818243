#include "core/types/ScaleOperation.h"

#include "core/types/ImageDrawing.h"
#include "core/types/ScaleOperationResultsDelegate.h"
#include "core/types/ScreenScale.h"
#include "platform/foundation/Assert.h"
#include "platform/foundation/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zembo {

ScaleOperation::ScaleOperation(const QString &imageFilePath, int section, int row, QSizeF targetSize)
    : m_imageFilePath(imageFilePath), m_section(section), m_row(row), m_targetSize(targetSize),
      m_screenScale(ScreenScale::mainScreenScale())
{}

void ScaleOperation::cancel()
{
    m_cancelled.store(true);
}

bool ScaleOperation::isCancelled() const
{
    return m_cancelled.load();
}

ScaleOperationResultsDelegate *ScaleOperation::resultsDelegate() const
{
    return m_delegateGuard ? m_resultsDelegate : nullptr;
}

void ScaleOperation::setResultsDelegate(ScaleOperationResultsDelegate *delegate)
{
    QObject *object = dynamic_cast<QObject *>(delegate);
    ZASSERT(delegate == nullptr || object != nullptr);
    m_resultsDelegate = delegate;
    m_delegateGuard = object;
}

void ScaleOperation::main()
{
    if (isCancelled())
        return;
    QImage thumbnail = makeThumbnail();
    if (isCancelled())
        return;
    m_scaledImage = std::move(thumbnail);
    if (ScaleOperationResultsDelegate *delegate = resultsDelegate(); delegate && !isCancelled())
        delegate->operationFinishedScale(this);
}

QImage ScaleOperation::makeThumbnail()
{
    // Opened without waiting: a FIFO or device (or a link to one) named like a picture would
    // block this worker, and with it the queue's destruction, for ever.
    QFile file;
    if (!RegularFile::open(file, m_imageFilePath, RegularFile::Links::Follow))
        return {};
    QImageReader reader(&file, QFileInfo(m_imageFilePath).suffix().toLower().toLatin1());
    reader.setAutoTransform(false);
    const QSize storedSize = reader.size();
    const QImageIOHandler::Transformations orientation = reader.transformation();

    QImage stored;
    QSize stored0 = storedSize;
    if (!storedSize.isValid()) {
        // The format cannot tell its size up front: decode whole.
        stored = reader.read();
        if (stored.isNull())
            return {};
        stored0 = stored.size();
    }
    const QSize upright = uprightSize(stored0, orientation);
    const double factor = aspectFitScale(upright.width(), upright.height(), m_targetSize.width(),
                                         m_targetSize.height(), true, AspectMode::Fit) *
                          m_screenScale;
    const int width = std::max(1, static_cast<int>(upright.width() * factor));
    const int height = std::max(1, static_cast<int>(upright.height() * factor));
    if (factor <= 0 || isCancelled())
        return {};

    // The stored picture is decoded straight at its final size (JPEG decodes at a reduced
    // scale instead of whole), then drawn upright.
    const QSize storedTarget = uprightSize(QSize(width, height), orientation);
    if (stored.isNull()) {
        if (storedTarget != stored0)
            reader.setScaledSize(storedTarget);
        stored = reader.read();
        if (stored.isNull())
            return {};
    }
    if (stored.size() != storedTarget)
        stored = stored.scaled(storedTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (isCancelled())
        return {};

    QImage bitmap = createRGBBitmapContext(width, height);
    if (bitmap.isNull())
        return {};
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(QRect(0, 0, width, height), Qt::white);
    painter.setTransform(orientationTransform(orientation, QSizeF(storedTarget)));
    painter.drawImage(QRect(QPoint(0, 0), storedTarget), stored);
    painter.end();
    if (m_screenScale != 1)
        bitmap.setDevicePixelRatio(m_screenScale);
    return bitmap;
}

} // namespace zembo
