#include "core/types/ScaleOperation.h"

#include "core/types/ImageDrawing.h"
#include "core/types/ScaleOperationResultsDelegate.h"
#include "core/types/ScreenScale.h"
#include "platform/foundation/Assert.h"
#include "platform/foundation/RegularFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zembo {

namespace {

// The JPEG picture a camera embeds in the EXIF block (the TIFF structure's second folder,
// JPEGInterchangeFormat and its length), found in the file's first bytes; empty without one.
QByteArray embeddedExifThumbnail(const QByteArray &head)
{
    const auto *b = reinterpret_cast<const unsigned char *>(head.constData());
    const qsizetype n = head.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return {};
    qsizetype pos = 2;
    while (pos + 4 <= n && b[pos] == 0xFF) {
        const unsigned char marker = b[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return {};
        const qsizetype length = (b[pos + 2] << 8) | b[pos + 3];
        if (length < 2 || pos + 2 + length > n)
            return {};
        if (marker == 0xE1 && length >= 16 && std::memcmp(b + pos + 4, "Exif\0\0", 6) == 0) {
            const unsigned char *t = b + pos + 10;
            const qsizetype size = length - 8;
            const bool little = t[0] == 'I' && t[1] == 'I';
            if (!little && !(t[0] == 'M' && t[1] == 'M'))
                return {};
            auto u16 = [&](qsizetype at) -> quint32 {
                return little ? t[at] | (t[at + 1] << 8) : (t[at] << 8) | t[at + 1];
            };
            auto u32 = [&](qsizetype at) -> quint32 {
                return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
            };
            // The offset of the folder after the one at `at`, 0 at the end or when out of bounds.
            auto nextFolder = [&](quint32 at) -> quint32 {
                if (at < 8 || qsizetype(at) + 2 > size)
                    return 0;
                const qsizetype end = qsizetype(at) + 2 + qsizetype(u16(at)) * 12;
                return end + 4 <= size ? u32(end) : 0;
            };
            const quint32 second = nextFolder(u32(4));
            if (second == 0 || qsizetype(second) + 2 > size)
                return {};
            const quint32 entries = u16(second);
            quint32 offset = 0, bytes = 0;
            for (quint32 i = 0; i < entries; ++i) {
                const qsizetype e = qsizetype(second) + 2 + qsizetype(i) * 12;
                if (e + 12 > size)
                    return {};
                const quint32 tag = u16(e), type = u16(e + 2);
                const quint32 value = type == 3 ? u16(e + 8) : u32(e + 8);
                if (tag == 0x0201)
                    offset = value;
                else if (tag == 0x0202)
                    bytes = value;
            }
            if (offset == 0 || bytes < 4 || qsizetype(offset) + qsizetype(bytes) > size)
                return {};
            return QByteArray(reinterpret_cast<const char *>(t + offset), bytes);
        }
        pos += 2 + length;
    }
    return {};
}

} // namespace

ScaleOperation::ScaleOperation(const QString &imageFilePath, int section, int row, QSizeF targetSize)
    : ScaleOperation(QFile::encodeName(imageFilePath), section, row, targetSize)
{}

ScaleOperation::ScaleOperation(const QByteArray &imageFilePath, int section, int row, QSizeF targetSize)
    : m_imagePathBytes(imageFilePath), m_imageFilePath(QFile::decodeName(imageFilePath)), m_section(section),
      m_row(row), m_targetSize(targetSize), m_screenScale(ScreenScale::mainScreenScale())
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
    if (!RegularFile::open(file, m_imagePathBytes, RegularFile::Links::Follow))
        return {};
    // The EXIF block sits in the first segments, at most 64 KiB long.
    const QByteArray head = file.peek(128 * 1024);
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
        // A camera's own small picture serves when it is at least as large as asked: no
        // decoding of the whole picture. Of other proportions than the picture (a 4:3 one of
        // a 3:2 picture), the camera fills the rest with bars: its centred part of the
        // picture's proportions serves, and must be as large as asked.
        if (QByteArray embedded = embeddedExifThumbnail(head); !embedded.isEmpty()) {
            // Its size is read from its header first: never larger than the picture itself,
            // so a forged one cannot make this worker decode something huge.
            QBuffer buffer(&embedded);
            QImageReader small(&buffer, "jpeg");
            const QSize size = small.size();
            if (size.isValid() && !size.isEmpty() && size.width() <= stored0.width() &&
                size.height() <= stored0.height()) {
                const double proportion = double(stored0.width()) / stored0.height();
                QSize part = size;
                if (double(size.width()) / size.height() > proportion)
                    part.setWidth(std::clamp(int(std::lround(size.height() * proportion)), 1, size.width()));
                else
                    part.setHeight(std::clamp(int(std::lround(size.width() / proportion)), 1, size.height()));
                if (part.width() >= storedTarget.width() && part.height() >= storedTarget.height()) {
                    stored = small.read();
                    if (!stored.isNull() && stored.size() == size && part != size)
                        stored = stored.copy(QRect(
                            QPoint((size.width() - part.width()) / 2, (size.height() - part.height()) / 2),
                            part));
                    else if (stored.size() != size)
                        stored = QImage();
                }
            }
        }
    }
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
