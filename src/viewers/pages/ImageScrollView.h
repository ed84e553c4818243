#pragma once

#include "viewers/pages/PageScrollView.h"

#include <QFile>
#include <QImage>
#include <QString>

#include <memory>

namespace zembo {

class DecodeBudget;
class ImageSource;

// The picture page of a paging viewer: one picture file drawn tile by tile, its pixels
// decoded on the tile threads within the viewer's decode budget.
class ImageScrollView : public PageScrollView
{
    Q_OBJECT
public:
    explicit ImageScrollView(QWidget *parent = nullptr);
    ~ImageScrollView() override;

    // The budget the pictures of this page count against (the viewers' shared one by default).
    void setDecodeBudget(DecodeBudget *budget) { m_budget = budget; }

    // Replaces the content by the picture in the file; only its header is read here.
    void setImageToPath(const QString &path);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8).
    void setImageToPathBytes(const QByteArray &path);
    // The path as text.
    QString imageFilePath() const { return QFile::decodeName(m_imageFilePath); }
    // The picture, or none when the file holds no decodable one.
    std::shared_ptr<ImageSource> image() const { return m_image; }
    bool hasImage() const;
    // Content size at zoom 1: the upright picture's pixel size; 0 x 0 without a picture.
    QSizeF imageSize() const;
    QImage backgroundPattern() const { return m_backgroundPattern; }

    quint32 index() const { return m_index; }
    void setIndex(quint32 index) { m_index = index; }

    void setMaxMinZoomScalesForCurrentBounds() override;

    // Drops the picture as well as the tiles (a recycled page keeps nothing decoded).
    void clearContent();

private:
    std::shared_ptr<ImageSource> m_image;
    QImage m_backgroundPattern;
    QByteArray m_imageFilePath;
    quint32 m_index = 0;
    DecodeBudget *m_budget;
};

} // namespace zembo
