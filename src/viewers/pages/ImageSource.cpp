/*
 * Turns one picture file into bitmaps at the sizes asked for, reading it through a single
 * descriptor opened in the constructor. Construction settles the stored size, orientation and
 * decoding abilities, which stay unchanged afterwards and need no lock; the kept levels, the
 * reserved byte count and the failure flag change later, under the mutex. levelForScale reserves
 * bytes in the budget before it decodes and hands them back on failure. The destructor returns the
 * rest, so the budget must outlive the source.
 */
#include "viewers/pages/ImageSource.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RegularFile.h"
#include "viewers/pages/DecodeBudget.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <QSet>

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <unistd.h>

namespace zembo {

namespace {

// Four bytes a pixel, as in the 32-bit formats the levels are kept in. Widening the first factor
// keeps the product out of int, which 30000 x 20000 x 4 = 2,400,000,000 would overflow.
qint64 bitmapBytes(QSize size)
{
    return qint64(size.width()) * size.height() * 4;
}

QSize scaledSize(QSize size, double scale)
{
    return QSize(std::max(1, int(std::ceil(size.width() * scale))),
                 std::max(1, int(std::ceil(size.height() * scale))));
}

// The size of a reduction by 2^-exponent asked of the image reader: rounded down. JPEG decodes
// it at that reduction (one pixel larger where a side is no multiple of it, then resampled);
// its reader picks the reduction by the integer ratio of the sides, so a size rounded up
// would make it decode at half that reduction and resample four times the pixels.
QSize reducedSize(QSize size, int exponent)
{
    return QSize(std::max(1, size.width() >> -exponent), std::max(1, size.height() >> -exponent));
}

// LibRaw's flip value as the transformation that turns the stored picture upright.
QImageIOHandler::Transformations transformationForFlip(int flip)
{
    switch (flip) {
    case 3:
        return QImageIOHandler::TransformationRotate180;
    case 5:
        return QImageIOHandler::TransformationRotate270;
    case 6:
        return QImageIOHandler::TransformationRotate90;
    default:
        return QImageIOHandler::TransformationNone;
    }
}

// A limit of 0 would switch Qt's allocation check off, so a budget under 1 MiB still yields 1.
int allocationLimitMiB(const DecodeBudget &budget)
{
    return int(std::max<qint64>(1, budget.limit() / (1024 * 1024)));
}

} // namespace

ImageSource::ImageSource(const QString &path, DecodeBudget &budget)
    : ImageSource(QFile::encodeName(path), budget)
{}

ImageSource::ImageSource(const QByteArray &path, DecodeBudget &budget)
    : m_path(QFile::decodeName(path)), m_budget(budget)
{
    // The file is opened once, without waiting, and only when it is a regular file; every
    // decoder reads that file through the descriptor's own name, never the path again.
    QString error;
    m_fd = RegularFile::openForReading(path, RegularFile::Links::Follow, nullptr, &error);
    if (m_fd < 0) {
        ZLOG("%s cannot be opened: %s", path.constData(), qUtf8Printable(error));
        return;
    }
    m_openedPath = QStringLiteral("/proc/self/fd/%1").arg(m_fd);
    m_format = QFileInfo(m_path).suffix().toLower().toLatin1();
    // The suffix picks LibRaw first; when it cannot open the file, m_raw stays false and the
    // ordinary image reader gets its turn.
    if (isRawPath(m_path))
        readRawHeader();
    if (!m_raw)
        readHeader();
}

ImageSource::~ImageSource()
{
    m_budget.release(m_reserved);
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<QFile> ImageSource::openedFile() const
{
    auto file = std::make_unique<QFile>(m_openedPath);
    if (m_openedPath.isEmpty() || !file->open(QIODevice::ReadOnly))
        return nullptr;
    return file;
}

std::unique_ptr<QImageReader> ImageSource::readerFor(QFile &file) const
{
    // The descriptor's name has no suffix: the path's is tried first, then the content, as
    // a reader given the path would (a picture under another type's suffix still opens).
    if (!m_format.isEmpty()) {
        // The reader only points at the file, so callers declare the file first and it is
        // destroyed last.
        auto reader = std::make_unique<QImageReader>(&file, m_format);
        if (reader->canRead())
            return reader;
        file.seek(0);
    }
    return std::make_unique<QImageReader>(&file);
}

bool ImageSource::isRawPath(const QString &path)
{
    static const QSet<QString> raw = {"cr2", "crw", "erf", "raf", "3fr", "kdc", "mef", "mrw",
                                      "orf", "rw2", "pef", "nrw", "nef", "arw", "sr2", "dng"};
    return raw.contains(QFileInfo(path).suffix().toLower());
}

// Qt's Rotate270 and the mirrored quarter turns contain the Rotate90 bit, so this one test covers
// each transposing orientation: 4000 x 3000 stored shows as 3000 x 4000.
QSize ImageSource::pixelSize() const
{
    return m_orientation.testFlag(QImageIOHandler::TransformationRotate90) ? m_storedSize.transposed()
                                                                           : m_storedSize;
}

void ImageSource::readHeader()
{
    const std::unique_ptr<QFile> file = openedFile();
    if (!file)
        return;
    const std::unique_ptr<QImageReader> reader = readerFor(*file);
    reader->setAutoTransform(false);
    const QSize size = reader->size();
    if (!reader->canRead() || !size.isValid() || size.isEmpty())
        return;
    m_storedSize = size;
    m_orientation = reader->transformation();
    m_scaledDecoding = reader->supportsOption(QImageIOHandler::ScaledSize);
    m_clipDecoding = reader->supportsOption(QImageIOHandler::ClipRect) && m_scaledDecoding;
}

void ImageSource::readRawHeader()
{
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(QFile::encodeName(m_openedPath).constData()) != LIBRAW_SUCCESS)
        return;
    const libraw_image_sizes_t &sizes = raw->imgdata.sizes;
    if (sizes.width == 0 || sizes.height == 0)
        return;
    m_raw = true;
    m_storedSize = QSize(sizes.width, sizes.height);
    m_orientation = transformationForFlip(sizes.flip);
}

QImage ImageSource::decodeWhole(QSize size) const
{
    const std::unique_ptr<QFile> file = openedFile();
    if (!file)
        return {};
    const std::unique_ptr<QImageReader> reader = readerFor(*file);
    reader->setAutoTransform(false);
    reader->setAllocationLimit(allocationLimitMiB(m_budget));
    if (size != m_storedSize)
        reader->setScaledSize(size);
    QImage image = reader->read();
    if (image.isNull())
        ZLOG("Could not decode %s: %s", qUtf8Printable(m_path), qUtf8Printable(reader->errorString()));
    return image;
}

QImage ImageSource::developRaw() const
{
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(QFile::encodeName(m_openedPath).constData()) != LIBRAW_SUCCESS)
        return {};
    if (raw->unpack_thumb() == LIBRAW_SUCCESS && raw->imgdata.thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG) {
        const libraw_thumbnail_t &thumb = raw->imgdata.thumbnail;
        // fromRawData does not copy: the bytes belong to LibRaw, so raw has to live until the read
        // is done.
        QByteArray bytes = QByteArray::fromRawData(thumb.thumb, int(thumb.tlength));
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer, "jpeg");
        reader.setAutoTransform(false);
        reader.setAllocationLimit(allocationLimitMiB(m_budget));
        QImage preview = reader.read();
        // A preview of another shape than the picture (a cropped or letterboxed one) is not used.
        if (!preview.isNull()) {
            const double pictureRatio = double(m_storedSize.width()) / m_storedSize.height();
            const double previewRatio = double(preview.width()) / preview.height();
            // A 6000 x 4000 picture has ratio 1.5: a 1620 x 1080 preview matches, while 160 x 120
            // at 1.33 is off by 11 percent and is passed over for a development.
            if (std::abs(previewRatio / pictureRatio - 1) < 0.02)
                return preview.convertToFormat(QImage::Format_RGB32);
        }
    }
    raw->imgdata.params.half_size = 1;
    // No turn by LibRaw: levels are kept in stored orientation, and m_orientation carries the
    // flip.
    raw->imgdata.params.user_flip = 0;
    raw->imgdata.params.output_bps = 8;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        return {};
    int error = 0;
    libraw_processed_image_t *processed = raw->dcraw_make_mem_image(&error);
    if (!processed)
        return {};
    QImage image;
    if (processed->type == LIBRAW_IMAGE_BITMAP && processed->colors == 3 && processed->bits == 8) {
        // The QImage only wraps LibRaw's buffer; the format conversion makes a copy that outlives
        // dcraw_clear_mem below.
        image = QImage(processed->data, processed->width, processed->height, processed->width * 3,
                       QImage::Format_RGB888)
                    .convertToFormat(QImage::Format_RGB32);
    }
    LibRaw::dcraw_clear_mem(processed);
    return image;
}

ImageSource::Level ImageSource::levelForScale(double scale)
{
    // The lock is held through decoding, so a second thread asking for the same level waits and
    // then finds it kept instead of decoding it again.
    QMutexLocker lock(&m_mutex);
    if (m_failed || !isValid())
        return {};
    auto levelOf = [this](int exponent) {
        const QImage &image = m_levels.value(exponent);
        // The real ratio, not 2^exponent, because sides are rounded: 1001 wide at exponent -1
        // becomes 500, a scale of 0.4995.
        return Level{image, double(image.width()) / m_storedSize.width()};
    };
    if (m_raw) {
        if (m_levels.isEmpty()) {
            // The development's size is not known before it is made: reserve for half size.
            const qint64 bytes = bitmapBytes(scaledSize(m_storedSize, 0.5));
            if (!m_budget.reserve(bytes))
                return {};
            const QImage image = developRaw();
            if (image.isNull()) {
                m_budget.release(bytes);
                m_failed = true;
                return {};
            }
            m_reserved += bytes;
            // A RAW file has one level, filed under 0 whatever its size; levelOf reports the true
            // scale from its width.
            m_levels.insert(0, image);
        }
        return levelOf(m_levels.firstKey());
    }
    // The coarsest exponent gives a picture of at least one pixel a side.
    const int coarsest =
        -int(std::floor(std::log2(std::max(1, std::min(m_storedSize.width(), m_storedSize.height())))));
    int wanted = 0;
    // Rounds towards the finer power: 0.3 has a log2 of -1.74 and gives -1, half size. Subtracting
    // 1e-9 keeps 0.25 at -2 should its logarithm come out a hair high, and the inner 1e-9 keeps
    // log2 away from zero.
    if (m_scaledDecoding && scale < 1)
        wanted = std::clamp(int(std::ceil(std::log2(std::max(scale, 1e-9)) - 1e-9)), coarsest, 0);
    // A kept level at least as fine serves.
    if (auto it = m_levels.lowerBound(wanted); it != m_levels.end())
        return levelOf(it.key());
    // False has two meanings, told apart by m_failed: still unset, the budget was short and a
    // coarser size may fit; set, the file does not decode and later calls give up at once.
    auto decode = [&](int exponent) -> bool {
        const QSize size = exponent == 0 ? m_storedSize : reducedSize(m_storedSize, exponent);
        const qint64 bytes = bitmapBytes(size);
        if (!m_budget.reserve(bytes))
            return false;
        QImage image = decodeWhole(size);
        if (image.isNull()) {
            m_budget.release(bytes);
            m_failed = true;
            return false;
        }
        if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
            image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                  : QImage::Format_RGB32);
        m_reserved += bytes;
        m_levels.insert(exponent, image);
        return true;
    };
    if (decode(wanted))
        return levelOf(wanted);
    if (m_failed)
        return {};
    // The kept levels are all coarser than wanted here, since a finer one would have been returned
    // above; the last key is the finest of them.
    if (!m_levels.isEmpty())
        return levelOf(m_levels.lastKey());
    // Each step roughly quarters the bytes: 4000 x 3000 takes 48,000,000, the next 12,000,000,
    // then 3,000,000. Without scaled decoding there is only full size, so the loop does not run.
    for (int exponent = wanted - 1; m_scaledDecoding && exponent >= coarsest; --exponent) {
        if (decode(exponent))
            return levelOf(exponent);
        if (m_failed)
            return {};
    }
    return {};
}

QImage ImageSource::decodeRegion(const QRect &storedRect, double scale) const
{
    // Clipping first means a rectangle hanging over the edge decodes just the part inside the
    // picture; one wholly outside gives null.
    const QRect rect = storedRect.intersected(QRect(QPoint(0, 0), m_storedSize));
    if (!m_clipDecoding || rect.isEmpty())
        return {};
    const std::unique_ptr<QFile> file = openedFile();
    if (!file)
        return {};
    const std::unique_ptr<QImageReader> reader = readerFor(*file);
    reader->setAutoTransform(false);
    reader->setAllocationLimit(allocationLimitMiB(m_budget));
    reader->setClipRect(rect);
    // The scaled size applies to the clipped rectangle, not the whole picture: 256 x 256 at 0.3
    // asks for 77 x 77.
    if (scale < 1)
        reader->setScaledSize(scaledSize(rect.size(), scale));
    return reader->read();
}

qint64 ImageSource::decodedBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_reserved;
}

} // namespace zembo
