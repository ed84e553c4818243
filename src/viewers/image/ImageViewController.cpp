/*
 * Shows a list of pictures page by page under a title and over a toolbar. m_imagePaths holds the
 * files as bytes; the PagingStrip reads its count and has pages filled through callbacks, and its
 * signals lead back to pagesTiled(), which brings title, buttons and m_imageFilePath in line with
 * the page in sight. The file actions work on m_imageFilePath. The screen timer is started on
 * appearing and on paging, and stopped by drags and on leaving. A deletion changes the list first
 * and then rebuilds the pages.
 */
#include "viewers/image/ImageViewController.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/VisibleName.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "viewers/image/ImageViewControllerDelegate.h"
#include "viewers/image/ViewerBars.h"
#include "viewers/image/ViewerFileActions.h"
#include "viewers/pages/ImageScrollView.h"
#include "viewers/pages/PagingStrip.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace zembo {

namespace {

// The list is kept and searched as bytes, so text paths are brought to that form before the other
// constructor sees them.
QList<QByteArray> encodedPaths(const QStringList &paths)
{
    QList<QByteArray> encoded;
    for (const QString &path : paths)
        encoded.append(QFile::encodeName(path));
    return encoded;
}

// The two lines of the title take the title colour of the bar that shows them, read each time
// the bar shows them (it does so again when its colour changes).
class BarTitleView : public QWidget
{
protected:
    // Walks up to the nearest NavigationBar and puts its colour into this view's palette, which
    // the two labels inherit. Outside a bar the palette stays as it is.
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        QWidget *w = parentWidget();
        while (w && !qobject_cast<NavigationBar *>(w))
            w = w->parentWidget();
        if (auto *bar = qobject_cast<NavigationBar *>(w)) {
            QPalette p = palette();
            p.setColor(QPalette::WindowText, bar->titleColor());
            setPalette(p);
        }
    }
};

} // namespace

ImageViewController::ImageViewController(const QString &imagePath, const QStringList &imagePaths,
                                         QWidget *parent)
    : ImageViewController(PathBytes{QFile::encodeName(imagePath), encodedPaths(imagePaths)}, parent)
{}

// The callback handed to the base reads m_pagingScrollView when it runs, and that member is set
// further down in the body, so the bars must not be switched before then.
ImageViewController::ImageViewController(const PathBytes &paths, QWidget *parent)
    : ViewerBarsScreen(parent,
                       [this](bool hide) {
                           // The strip is black behind hidden bars.
                           QPalette strip = m_pagingScrollView->palette();
                           strip.setColor(QPalette::Window, hide ? Qt::black : Qt::white);
                           m_pagingScrollView->setPalette(strip);
                       }),
      m_imageFilePath(paths.path)
{
    // Siblings are filtered by extension alone: a.jpg, b.txt and c.png with c.png chosen give the
    // list a.jpg, c.png and the start index 1.
    for (const QByteArray &path : paths.siblings) {
        if (isPictureExtension(QFile::decodeName(path)))
            m_imagePaths.append(path);
    }
    const int start = int(m_imagePaths.indexOf(paths.path));
    // The chosen file is missing from the list when it was not among the siblings or its extension
    // was filtered out. It is then shown alone, without neighbours.
    if (start >= 0) {
        m_initialIndex = start;
    } else {
        m_imagePaths = {paths.path};
        m_initialIndex = 0;
    }
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    m_fileActions =
        new ViewerFileActions(this, {[this] { startScreenTimer(); }, [this] { invalidateScreenTimer(); }});

    // The items and labels must exist before the strip is connected and tiled, since pagesTiled()
    // writes to them.
    initToolbar();
    createTitleView();

    // The count is a callback, not a number, so the strip sees the shorter list after a deletion.
    // The factory makes ImageScrollViews, which is what the static_casts in this class rely on.
    m_pagingScrollView = new PagingStrip(
        {[this] { return imageCount(); }, [](QWidget *parent) { return new ImageScrollView(parent); },
         [this](PageScrollView *page, int index) {
             configurePageForIndex(static_cast<ImageScrollView *>(page), index);
         },
         // A page out of sight keeps no decoded picture.
         [](PageScrollView *page) { static_cast<ImageScrollView *>(page)->clearContent(); }},
        this);
    QPalette strip = m_pagingScrollView->palette();
    strip.setColor(QPalette::Window, Qt::white);
    m_pagingScrollView->setPalette(strip);
    m_pagingScrollView->setGeometry(frameForPagingScrollView());
    connect(m_pagingScrollView, &PagingStrip::tiled, this, &ImageViewController::pagesTiled);
    connect(m_pagingScrollView, &PagingStrip::singleTapped, this, &ImageViewController::handleSingleTap);
    // A double tap is for zooming: a bar switch that its first tap asked for is called off.
    connect(m_pagingScrollView, &PagingStrip::doubleTapped, bars(), &ViewerBars::cancelShowHide);
    connect(m_pagingScrollView, &PagingStrip::dragBegan, this, &ImageViewController::invalidateScreenTimer);
    // Paging by hand restarts the timer that the start of the drag stopped, just as the buttons
    // do.
    connect(m_pagingScrollView, &PagingStrip::dragEnded, this, [this] {
        setPreviousNextControlEnabledState();
        startScreenTimer();
    });
    tilePages();
    setPreviousNextControlEnabledState();
}

ImageViewController::~ImageViewController()
{
    invalidateScreenTimer();
}

// Goes by the last suffix in any case and does not open the file: "a.b.JPG" passes, "jpg" without
// a dot does not.
bool ImageViewController::isPictureExtension(const QString &path)
{
    static const QSet<QString> extensions = {
        "tiff", "tif", "jpg", "jpeg", "gif", "png", "bmp", "bmpf", "ico", "cur", "cr2", "crw", "erf", "raf",
        "3fr",  "kdc", "mef", "mrw",  "orf", "rw2", "pef", "nrw",  "nef", "arw", "sr2", "xbm", "thm"};
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

QStringList ImageViewController::imagePaths() const
{
    QStringList paths;
    for (const QByteArray &path : m_imagePaths)
        paths.append(QFile::decodeName(path));
    return paths;
}

void ImageViewController::initToolbar()
{
    m_doneItem = BarItem::systemItem(BarItem::SystemDone, this);
    connect(m_doneItem, &BarItem::triggered, this, &ImageViewController::doneAction);
    navigationItem()->setRightBarButtonItem(m_doneItem);

    m_previousItem = new BarItem(QIcon::fromTheme("go-previous"), localizedString("Previous"), this);
    connect(m_previousItem, &BarItem::triggered, this, &ImageViewController::previousImage);
    m_bookmarksItem = BarItem::systemItem(BarItem::SystemBookmarks, this);
    connect(m_bookmarksItem, &BarItem::triggered, this, &ImageViewController::showBookmarks);
    m_storeToCameraRollItem = BarItem::systemItem(BarItem::SystemOrganize, this);
    connect(m_storeToCameraRollItem, &BarItem::triggered, this, &ImageViewController::storeToCameraRoll);
    m_deleteItem = BarItem::systemItem(BarItem::SystemTrash, this);
    connect(m_deleteItem, &BarItem::triggered, this, &ImageViewController::deleteAction);
    m_nextItem = new BarItem(QIcon::fromTheme("go-next"), localizedString("Next"), this);
    connect(m_nextItem, &BarItem::triggered, this, &ImageViewController::nextImage);

    QList<BarItem *> items{
        m_previousItem,          BarItem::flexibleSpace(this), m_bookmarksItem, BarItem::flexibleSpace(this),
        m_storeToCameraRollItem, BarItem::flexibleSpace(this), m_deleteItem,    BarItem::flexibleSpace(this)};
    // Without printing m_printerItem is not created, so code that uses it has to test it first.
    if (ViewerFileActions::printingAvailable()) {
        m_printerItem = new BarItem(QIcon::fromTheme("document-print"), localizedString("Print"), this);
        connect(m_printerItem, &BarItem::triggered, this, &ImageViewController::printAction);
        items << m_printerItem << BarItem::flexibleSpace(this);
    }
    items << m_nextItem;
    setToolbarItems(items);
}

void ImageViewController::createTitleView()
{
    auto *view = new BarTitleView;
    view->setFixedSize(220, 42);
    m_titleLabel = new QLabel(view);
    // The name line ends where the size line begins, so that their texts never share pixels.
    m_titleLabel->setGeometry(0, 3, 220, 20);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    // A file name is shown as it is; automatic detection could take one holding tags for rich
    // text.
    m_titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = m_titleLabel->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(16);
    m_titleLabel->setFont(titleFont);
    m_sizeLabel = new QLabel(view);
    m_sizeLabel->setGeometry(0, 23, 220, 15);
    m_sizeLabel->setAlignment(Qt::AlignCenter);
    QFont sizeFont = m_sizeLabel->font();
    sizeFont.setBold(true);
    sizeFont.setPixelSize(11);
    m_sizeLabel->setFont(sizeFont);
    navigationItem()->setTitleView(view);
}

QString ImageViewController::titleText() const
{
    return m_titleLabel->text();
}

QString ImageViewController::sizeText() const
{
    return m_sizeLabel->text();
}

QRect ImageViewController::frameForPagingScrollView() const
{
    return PagingStrip::frameInBounds(rect());
}

QRect ImageViewController::frameForPageAtIndex(int index) const
{
    return m_pagingScrollView->frameForPageAtIndex(index);
}

QSize ImageViewController::contentSizeForPagingScrollView() const
{
    return m_pagingScrollView->contentSize();
}

int ImageViewController::currentIndexForOffset(double x, double w)
{
    return PagingStrip::currentIndexForOffset(x, w);
}

int ImageViewController::currentIndex() const
{
    return m_pagingScrollView->currentIndex();
}

double ImageViewController::contentOffsetX() const
{
    return m_pagingScrollView->contentOffsetX();
}

int ImageViewController::recycledPageCount() const
{
    return m_pagingScrollView->recycledPageCount();
}

QList<ImageScrollView *> ImageViewController::visiblePageViews() const
{
    QList<ImageScrollView *> pages;
    for (PageScrollView *page : m_pagingScrollView->visiblePages())
        pages << static_cast<ImageScrollView *>(page);
    return pages;
}

ImageScrollView *ImageViewController::currentImageView() const
{
    return static_cast<ImageScrollView *>(m_pagingScrollView->currentPage());
}

// Besides filling the page, this moves m_imageFilePath to the page configured last, which may be a
// neighbour. pagesTiled() sets it to the page in sight once there is just one.
void ImageViewController::configurePageForIndex(ImageScrollView *page, int index)
{
    page->setIndex(quint32(index));
    if (index >= 0 && index < imageCount()) {
        m_imageFilePath = m_imagePaths.at(index);
        page->setImageToPathBytes(m_imageFilePath);
    }
}

void ImageViewController::tilePages()
{
    m_pagingScrollView->tilePages();
}

// Equal ends mean that a single page is in sight. While two pages share the view in a drag, title,
// size and buttons keep their last state.
void ImageViewController::pagesTiled(int first, int last)
{
    if (first == last) {
        if (first >= 0 && first < imageCount())
            m_imageFilePath = m_imagePaths.at(first);
        // Drops the last suffix only: "trip.2.jpg" is shown as "trip.2".
        m_titleLabel->setText(visibleName(QFileInfo(imageFilePath()).completeBaseName()));
        if (ImageScrollView *page = currentImageView()) {
            const QSizeF size = page->imageSize();
            m_sizeLabel->setText(
                QStringLiteral("%1 x %2").arg(size.width(), 0, 'f', 0).arg(size.height(), 0, 'f', 0));
        }
        setPreviousNextControlEnabledState();
        setFileButtonsEnabled(true);
    } else if (imageCount() == 0) {
        m_titleLabel->clear();
        m_sizeLabel->clear();
        setFileButtonsEnabled(false);
    }
}

void ImageViewController::setFileButtonsEnabled(bool enabled)
{
    m_deleteItem->setEnabled(enabled);
    if (m_printerItem)
        m_printerItem->setEnabled(enabled);
    // Bookmarks need a picture and the feature itself; the other buttons depend on the picture
    // alone.
    m_bookmarksItem->setEnabled(enabled && ViewerFileActions::bookmarksAvailable());
    m_storeToCameraRollItem->setEnabled(enabled);
}

void ImageViewController::setPreviousNextControlEnabledState()
{
    const int i = currentIndex();
    m_previousItem->setEnabled(i > 0);
    // As unsigned, an index of -1 becomes the largest value and fails the comparison. The test for
    // an empty list comes first because 0 - 1 would wrap the same way and let other indexes pass.
    // With three pictures, index 1 enables the button (1 < 2) and index 2 does not.
    m_nextItem->setEnabled(imageCount() > 0 && unsigned(i) < unsigned(imageCount() - 1));
}

void ImageViewController::previousImage()
{
    startScreenTimer();
    changeImageTo(0);
}

void ImageViewController::nextImage()
{
    startScreenTimer();
    changeImageTo(1);
}

// Direction 0 goes back and 1 goes forward, without wrapping at the ends. The start is the place
// of m_imageFilePath in the list, not the scroll offset, so a path that is no longer listed leaves
// the page alone.
void ImageViewController::changeImageTo(int direction)
{
    const int p = int(m_imagePaths.indexOf(m_imageFilePath));
    if (p < 0)
        return;
    if (direction == 0 && p >= 1)
        changeImageToIndex(p - 1);
    else if (direction == 1 && p < imageCount() - 1)
        changeImageToIndex(p + 1);
}

void ImageViewController::changeImageToIndex(int index)
{
    m_pagingScrollView->changeToIndex(index);
    setPreviousNextControlEnabledState();
}

QRectF ImageViewController::zoomRectForScale(double scale, QPointF center) const
{
    return m_pagingScrollView->zoomRectForScale(scale, center);
}

void ImageViewController::handleSingleTap()
{
    bars()->requestShowHide();
}

void ImageViewController::handleDoubleTap(QPointF point, bool zoomOut)
{
    // Withdrawn before zooming, so that the bars do not switch in the middle of it.
    bars()->cancelShowHide();
    m_pagingScrollView->handleDoubleTap(point, zoomOut);
}

// A screen outside a navigation controller counts as having its bars shown.
bool ImageViewController::barsHidden() const
{
    NavigationController *navigation = navigationController();
    return navigation && navigation->isToolbarHidden();
}

bool ImageViewController::prefersStatusBarHidden() const
{
    NavigationController *navigation = navigationController();
    return navigation && navigation->isNavigationBarHidden();
}

void ImageViewController::doneAction()
{
    m_pagingScrollView->clearVisibleTiles();
    // Both values are copied before the dismissal, so that no member is read after
    // dismissScreen(). The delegate hears of deletions after that, and just when there were some.
    const bool report = m_filesDeleted;
    ImageViewControllerDelegate *delegate = m_delegate;
    invalidateScreenTimer();
    dismissScreen(true);
    if (report && delegate)
        delegate->filesDeleted();
}

void ImageViewController::showBookmarks()
{
    m_fileActions->showBookmarks(m_imageFilePath);
}

void ImageViewController::printAction()
{
    m_fileActions->printAction(m_imageFilePath, false, nullptr);
}

void ImageViewController::storeToCameraRoll()
{
    const int index = currentIndex();
    bool hasPicture = false;
    for (ImageScrollView *page : visiblePageViews()) {
        // Two pages can be in sight during a drag; the one at the current index decides whether
        // there is a picture to store.
        if (int(page->index()) == index && page->hasImage())
            hasPicture = true;
    }
    m_fileActions->storeToCameraRoll(m_imageFilePath, hasPicture);
}

void ImageViewController::deleteAction()
{
    // Copied because m_imageFilePath can move to another page before the callback runs; the file
    // removed from the list must be the one that was asked about.
    const QByteArray path = m_imageFilePath;
    // The callback can outlive the screen; the QPointer then turns null and the call is skipped.
    QPointer<ImageViewController> self(this);
    m_fileActions->deleteAction(path, nullptr, [self, path] {
        if (self)
            self->fileDeleted(path);
    });
}

// Takes a deleted file out of the list and shows its successor, or the new last picture when the
// last one went. A path that is not listed, as on a second call, changes nothing.
void ImageViewController::fileDeleted(const QByteArray &path)
{
    const int p = int(m_imagePaths.indexOf(path));
    if (p < 0)
        return;
    m_imagePaths.removeAt(p);
    // Pages at and after the removed one now show the wrong index: they are placed anew.
    m_pagingScrollView->discardAllPages();
    // Of three pictures, deleting index 0 gives min(0, 1) = 0, the former second; deleting index 2
    // gives min(2, 1) = 1. An empty list takes 0, since imageCount() - 1 would be -1.
    const int position = imageCount() == 0 ? 0 : std::min(p, imageCount() - 1);
    if (imageCount() == 0)
        m_imageFilePath.clear();
    changeImageToIndex(position);
    tilePages();
    // Stays set until doneAction() reads it, so several deletions lead to one report.
    m_filesDeleted = true;
}

void ImageViewController::relayoutForNewBounds()
{
    m_pagingScrollView->relayout(frameForPagingScrollView());
}

// The first resize also goes to the initial page, after the strip has its real frame, because a
// page's offset depends on the width. Later resizes leave the choice of page to the strip's
// relayout.
void ImageViewController::resizeEvent(QResizeEvent *event)
{
    Screen::resizeEvent(event);
    const bool first = !m_laidOut;
    m_laidOut = true;
    relayoutForNewBounds();
    if (first)
        changeImageToIndex(m_initialIndex);
}

void ImageViewController::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        previousImage();
        break;
    case Qt::Key_Right:
        nextImage();
        break;
    case Qt::Key_Escape:
        doneAction();
        break;
    default:
        // Keys not used here go to the base and return before accept(), so that the base decides
        // whether they travel on.
        Screen::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ImageViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    // On a return to this screen, m_initialIndex is the page that viewWillDisappear() noted, not
    // the one the screen was opened with.
    changeImageToIndex(m_initialIndex);
    relayoutForNewBounds();
}

void ImageViewController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    // The arrow and Escape keys reach keyPressEvent() while this widget has the focus.
    setFocus();
    startScreenTimer();
}

void ImageViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    invalidateScreenTimer();
    // Kept for the next appearance; a negative index, as without a current page, is stored as 0.
    m_initialIndex = std::max(0, currentIndex());
}

} // namespace zembo
