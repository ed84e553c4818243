#pragma once

#include "viewers/image/ViewerBarsScreen.h"
#include "viewers/pages/PagingStrip.h"

#include <QFile>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>

class QLabel;

namespace zembo {

class BarItem;
class ImageScrollView;
class ImageViewControllerDelegate;
class ViewerFileActions;

// The image viewer: one local picture full screen in a horizontally paging strip of the
// listing's pictures, each page zoomable; bars that fade after five seconds; the file
// actions print, bookmark, delete and photo library. Drags page (snapping to the nearest
// picture) or pan a zoomed picture; pinch and Ctrl+wheel zoom; a double tap zooms in,
// Shift+double-click out; Left and Right page, Escape closes.
class ImageViewController : public ViewerBarsScreen
{
    Q_OBJECT
public:
    ImageViewController(const QString &imagePath, const QStringList &imagePaths, QWidget *parent = nullptr);
    // Paths given as the bytes the system sees (a name need not be UTF-8): the picture and
    // those shown beside it.
    struct PathBytes
    {
        QByteArray path;
        QList<QByteArray> siblings;
    };
    explicit ImageViewController(const PathBytes &paths, QWidget *parent = nullptr);
    ~ImageViewController() override;

    // The 27 picture extensions, compared in lower case.
    static bool isPictureExtension(const QString &path);

    ImageViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(ImageViewControllerDelegate *delegate) { m_delegate = delegate; }
    bool filesGotDeleted() const { return m_filesDeleted; }
    void setFilesDeleted(bool deleted) { m_filesDeleted = deleted; }

    // The picture shown and those paged through, as text.
    QString imageFilePath() const { return QFile::decodeName(m_imageFilePath); }
    QStringList imagePaths() const;
    // The same as the bytes the system sees.
    QByteArray imageFilePathBytes() const { return m_imageFilePath; }
    QList<QByteArray> imagePathBytes() const { return m_imagePaths; }
    int imageCount() const { return int(m_imagePaths.size()); }
    int currentIndex() const;
    // The one visible page view when exactly one is visible.
    ImageScrollView *currentImageView() const;
    QList<ImageScrollView *> visiblePageViews() const;
    int recycledPageCount() const;
    PagingStrip *pagingScrollView() const { return m_pagingScrollView; }
    double contentOffsetX() const;
    QString titleText() const;
    QString sizeText() const;

    BarItem *previousItem() const { return m_previousItem; }
    BarItem *nextItem() const { return m_nextItem; }
    BarItem *printerItem() const { return m_printerItem; }
    BarItem *deleteItem() const { return m_deleteItem; }
    BarItem *bookmarksItem() const { return m_bookmarksItem; }
    BarItem *storeToCameraRollItem() const { return m_storeToCameraRollItem; }
    BarItem *doneItem() const { return m_doneItem; }
    ViewerFileActions *fileActions() const { return m_fileActions; }
    bool barsHidden() const override;

    // Strip geometry (w = the strip's width).
    QRect frameForPagingScrollView() const;
    QRect frameForPageAtIndex(int index) const;
    QSize contentSizeForPagingScrollView() const;
    // The page whose left edge is at or before x: round half away from zero of (w/2 + x)/w,
    // minus 1; -1 when w is 0.
    static int currentIndexForOffset(double x, double w);

    void tilePages();
    void changeImageTo(int direction);
    void changeImageToIndex(int index);
    void setPreviousNextControlEnabledState();
    QRectF zoomRectForScale(double scale, QPointF center) const;

    void doneAction();
    void previousImage();
    void nextImage();
    void showBookmarks();
    void storeToCameraRoll();
    void deleteAction();
    void printAction();

    void handleSingleTap();
    void handleDoubleTap(QPointF point, bool zoomOut);

    bool prefersStatusBarHidden() const override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void initToolbar();
    void createTitleView();
    void configurePageForIndex(ImageScrollView *page, int index);
    void pagesTiled(int first, int last);
    void relayoutForNewBounds();
    void setFileButtonsEnabled(bool enabled);
    void fileDeleted(const QByteArray &path);

    PagingStrip *m_pagingScrollView;
    BarItem *m_previousItem = nullptr;
    BarItem *m_nextItem = nullptr;
    BarItem *m_printerItem = nullptr;
    BarItem *m_deleteItem = nullptr;
    BarItem *m_bookmarksItem = nullptr;
    BarItem *m_storeToCameraRollItem = nullptr;
    BarItem *m_doneItem = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QByteArray m_imageFilePath;
    QList<QByteArray> m_imagePaths;
    int m_initialIndex = 0;
    bool m_filesDeleted = false;
    ImageViewControllerDelegate *m_delegate = nullptr;
    ViewerFileActions *m_fileActions;
    bool m_laidOut = false;
};

} // namespace zembo
