#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <atomic>

namespace zembo {

class ScaleOperationResultsDelegate;

// One thumbnail job: loads an image file at the smallest size needed, turns it upright by
// its EXIF orientation, puts it on white and fits it into the target box (points, times
// the screen scale). Runs on a ScaleOperationQueue; a cancelled job stops between its
// expensive steps and never reports.
class ScaleOperation
{
public:
    // The screen scale is read here, on the creating (main) thread.
    ScaleOperation(const QString &imageFilePath, int section, int row, QSizeF targetSize);
    // A path given as the bytes the system sees (a name need not be UTF-8).
    ScaleOperation(const QByteArray &imageFilePath, int section, int row, QSizeF targetSize);
    ScaleOperation(const ScaleOperation &) = delete;
    ScaleOperation &operator=(const ScaleOperation &) = delete;

    // Runs the job on the calling thread.
    void main();

    void cancel();
    bool isCancelled() const;

    // The thumbnail, or a null image when the file gave none. Set before the delegate is told.
    QImage scaledImage() const { return m_scaledImage; }
    // The picture's path as text, for messages; imagePathBytes() is the file read.
    QString imageFilePath() const { return m_imageFilePath; }
    QByteArray imagePathBytes() const { return m_imagePathBytes; }
    int section() const { return m_section; }
    void setSection(int section) { m_section = section; }
    int row() const { return m_row; }
    void setRow(int row) { m_row = row; }
    QSizeF targetSize() const { return m_targetSize; }
    double screenScale() const { return m_screenScale; }

    // The delegate must be a QObject as well: the job holds it through a guarded pointer.
    ScaleOperationResultsDelegate *resultsDelegate() const;
    void setResultsDelegate(ScaleOperationResultsDelegate *delegate);

private:
    QImage makeThumbnail();

    QByteArray m_imagePathBytes;
    QString m_imageFilePath;
    QImage m_scaledImage;
    int m_section;
    int m_row;
    QSizeF m_targetSize;
    double m_screenScale;
    ScaleOperationResultsDelegate *m_resultsDelegate = nullptr;
    QPointer<QObject> m_delegateGuard;
    std::atomic<bool> m_cancelled{false};
};

} // namespace zembo
