#pragma once

#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QMap>
#include <QMutex>
#include <QSize>
#include <QString>

#include <memory>

namespace zembo {

class DecodeBudget;

// One picture file as the page view draws it. The constructor reads only the header (size
// and EXIF orientation); pixels are decoded later, on the tile threads, at the reductions the
// zoom needs: powers of two, the file's own scaled decoding where it has one (JPEG), each
// kept while its bytes fit in the budget. A zoom finer than what fits is drawn from
// rectangles decoded for the tile (formats with clip-rect decoding), else from the finest
// level that fits. RAW types go through LibRaw: the embedded preview, else a half-size
// development. All members may be called from any thread.
class ImageSource
{
public:
    struct Level
    {
        QImage image;     // stored orientation
        double scale = 0; // image width / stored width
    };

    ImageSource(const QString &path, DecodeBudget &budget);
    // The file at a path given as the bytes the system sees (a name need not be UTF-8).
    ImageSource(const QByteArray &path, DecodeBudget &budget);
    ~ImageSource();
    ImageSource(const ImageSource &) = delete;
    ImageSource &operator=(const ImageSource &) = delete;

    // True for the 27 picture extensions that LibRaw develops ("cr2", "nef", ...).
    static bool isRawPath(const QString &path);

    // The path as text, for messages.
    QString path() const { return m_path; }
    // The header named a picture of a positive size.
    bool isValid() const { return !m_storedSize.isEmpty(); }
    // Pixel size as stored, and as shown upright.
    QSize storedSize() const { return m_storedSize; }
    QSize pixelSize() const;
    QImageIOHandler::Transformations orientation() const { return m_orientation; }

    // The coarsest kept level at or above the scale (stored pixels per picture pixel, at most
    // 1), decoding it when the budget allows; else the finest level there is. Null image when
    // nothing decodes.
    Level levelForScale(double scale);
    // True when a rectangle of the stored picture can be decoded alone at full size.
    bool canDecodeRegions() const { return m_clipDecoding; }
    // The stored rectangle decoded at the scale (not kept); null when it cannot be.
    QImage decodeRegion(const QRect &storedRect, double scale) const;

    // Bytes of the kept levels.
    qint64 decodedBytes() const;

private:
    void readHeader();
    void readRawHeader();
    // The opened file anew (an offset of its own), or none when it was refused.
    std::unique_ptr<QFile> openedFile() const;
    std::unique_ptr<QImageReader> readerFor(QFile &file) const;
    QImage decodeWhole(QSize size) const;
    QImage developRaw() const;

    QString m_path;
    int m_fd = -1;        // the regular file at m_path, as opened
    QString m_openedPath; // that descriptor's name under /proc
    QByteArray m_format;  // the suffix, the image reader's first guess
    DecodeBudget &m_budget;
    QSize m_storedSize;
    QImageIOHandler::Transformations m_orientation = QImageIOHandler::TransformationNone;
    bool m_raw = false;
    bool m_scaledDecoding = false;
    bool m_clipDecoding = false;
    mutable QMutex m_mutex;
    QMap<int, QImage> m_levels; // by exponent: scale 2^exponent, exponent <= 0
    qint64 m_reserved = 0;
    bool m_failed = false;
};

} // namespace zembo
