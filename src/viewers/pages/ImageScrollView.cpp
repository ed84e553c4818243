/*
 * Ties one picture file to the scrolling page: the file's source is built with the page's budget
 * and handed to a tile drawer, and its upright size becomes the content size.
 */
#include "viewers/pages/ImageScrollView.h"

#include "core/types/ScreenScale.h"
#include "viewers/pages/DecodeBudget.h"
#include "viewers/pages/ImageSource.h"
#include "viewers/pages/ImageTileDrawer.h"

namespace zembo {

ImageScrollView::ImageScrollView(QWidget *parent)
    : PageScrollView(parent), m_backgroundPattern(ImageTileDrawer::defaultBackgroundPattern()),
      m_budget(&DecodeBudget::viewerBudget())
{}

ImageScrollView::~ImageScrollView() = default;

void ImageScrollView::setImageToPath(const QString &path)
{
    setImageToPathBytes(QFile::encodeName(path));
}

void ImageScrollView::setImageToPathBytes(const QByteArray &path)
{
    tearDownContent();
    m_imageFilePath = path;
    // The source takes the budget now, so setDecodeBudget has to come before this call to count
    // for the picture.
    auto source = std::make_shared<ImageSource>(path, *m_budget);
    // An invalid source is dropped; the drawer is still installed, over 0 x 0 content.
    m_image = source->isValid() ? source : nullptr;
    installContent(imageSize(), std::make_shared<ImageTileDrawer>(m_image, m_backgroundPattern));
}

bool ImageScrollView::hasImage() const
{
    return m_image != nullptr;
}

QSizeF ImageScrollView::imageSize() const
{
    return m_image ? QSizeF(m_image->pixelSize()) : QSizeF(0, 0);
}

void ImageScrollView::setMaxMinZoomScalesForCurrentBounds()
{
    setZoomLimits(PageGeometry::imageZoomLimits(size(), contentSize(), ScreenScale::mainScreenScale()));
}

void ImageScrollView::clearContent()
{
    clearTiles();
    tearDownContent();
    m_image.reset();
}

} // namespace zembo
