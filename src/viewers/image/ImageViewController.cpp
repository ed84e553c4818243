#include "viewers/image/ImageViewController.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "viewers/image/ImageViewControllerDelegate.h"
#include "viewers/image/ViewerFileActions.h"
#include "viewers/pages/ImageScrollView.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace zembo {

namespace {

constexpr int barTimerMs = 5000;
constexpr int barRequestMs = 500;
constexpr double snapVelocity = 300;

} // namespace

ImageViewController::ImageViewController(const QString &imagePath, const QStringList &imagePaths,
                                         QWidget *parent)
    : Screen(parent), m_imageFilePath(imagePath)
{
    for (const QString &path : imagePaths) {
        if (isPictureExtension(path))
            m_imagePaths.append(path);
    }
    const int start = int(m_imagePaths.indexOf(imagePath));
    if (start >= 0) {
        m_initialIndex = start;
    } else {
        m_imagePaths = {imagePath};
        m_initialIndex = 0;
    }
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    m_screenTimer.setSingleShot(true);
    connect(&m_screenTimer, &QTimer::timeout, this, [this] {
        invalidateScreenTimer();
        setBarsHiddenAnimated(true, true);
    });
    m_barRequest = new DelayedCall(this);
    m_hideRequest = new DelayedCall(this);
    m_fileActions =
        new ViewerFileActions(this, {[this] { startScreenTimer(); }, [this] { invalidateScreenTimer(); }});

    initToolbar();
    createTitleView();

    m_pagingScrollView = new QWidget(this);
    m_pagingScrollView->setAutoFillBackground(true);
    QPalette strip = m_pagingScrollView->palette();
    strip.setColor(QPalette::Window, Qt::white);
    m_pagingScrollView->setPalette(strip);
    m_pagingScrollView->setGeometry(frameForPagingScrollView());

    m_singleTap = new TapGestureRecognizer(m_pagingScrollView, 1);
    m_doubleTap = new TapGestureRecognizer(m_pagingScrollView, 2);
    m_singleTap->requireGestureRecognizerToFail(m_doubleTap);
    connect(m_singleTap, &GestureRecognizer::recognized, this, [this] { handleSingleTap(); });
    connect(m_doubleTap, &GestureRecognizer::recognized, this, [this] {
        handleDoubleTap(m_doubleTap->location(),
                        QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
    });
    m_pan = new PanGestureRecognizer(m_pagingScrollView);
    connect(m_pan, &GestureRecognizer::stateChanged, this, [this](GestureRecognizer::State state) {
        if (state == GestureRecognizer::Began) {
            m_panLast = QPointF();
            invalidateScreenTimer();
        } else if (state == GestureRecognizer::Changed) {
            panChanged();
        } else if (state == GestureRecognizer::Ended || state == GestureRecognizer::Cancelled) {
            panEnded();
        }
    });
    m_pinch = new PinchGestureRecognizer(m_pagingScrollView);
    connect(m_pinch, &GestureRecognizer::stateChanged, this, [this](GestureRecognizer::State state) {
        if (state == GestureRecognizer::Began) {
            ImageScrollView *page = currentImageView();
            m_pinchStartScale = page ? page->zoomScale() : 1;
        }
        if (state == GestureRecognizer::Began || state == GestureRecognizer::Changed)
            pinchChanged();
    });
    tilePages();
    setPreviousNextControlEnabledState();
}

ImageViewController::~ImageViewController()
{
    invalidateScreenTimer();
}

bool ImageViewController::isPictureExtension(const QString &path)
{
    static const QSet<QString> extensions = {
        "tiff", "tif", "jpg", "jpeg", "gif", "png", "bmp", "bmpf", "ico", "cur", "cr2", "crw", "erf", "raf",
        "3fr",  "kdc", "mef", "mrw",  "orf", "rw2", "pef", "nrw",  "nef", "arw", "sr2", "xbm", "thm"};
    return extensions.contains(QFileInfo(path).suffix().toLower());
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
    auto *view = new QWidget;
    view->setFixedSize(220, 42);
    m_titleLabel = new QLabel(view);
    m_titleLabel->setGeometry(0, 5, 220, 21);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_titleLabel->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(16);
    m_titleLabel->setFont(titleFont);
    m_sizeLabel = new QLabel(view);
    m_sizeLabel->setGeometry(0, 21, 220, 15);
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
    return rect().adjusted(-10, 0, 10, 0);
}

QRect ImageViewController::frameForPageAtIndex(int index) const
{
    const int w = m_pagingScrollView->width();
    return QRect(w * index + 10, 0, w - 20, m_pagingScrollView->height());
}

QSize ImageViewController::contentSizeForPagingScrollView() const
{
    return QSize(m_pagingScrollView->width() * imageCount(), m_pagingScrollView->height());
}

int ImageViewController::currentIndexForOffset(double x, double w)
{
    if (w == 0)
        return -1;
    return int(std::round((w / 2 + x) / w)) - 1;
}

int ImageViewController::currentIndex() const
{
    return currentIndexForOffset(m_contentOffsetX, m_pagingScrollView->width());
}

ImageScrollView *ImageViewController::currentImageView() const
{
    return m_visiblePages.size() == 1 ? *m_visiblePages.begin() : nullptr;
}

bool ImageViewController::isDisplayingPageForIndex(int index) const
{
    return std::any_of(m_visiblePages.begin(), m_visiblePages.end(),
                       [index](ImageScrollView *page) { return int(page->index()) == index; });
}

ImageScrollView *ImageViewController::dequeueRecycledPage()
{
    if (m_recycledPages.isEmpty())
        return nullptr;
    ImageScrollView *page = *m_recycledPages.begin();
    m_recycledPages.remove(page);
    page->clearTiles();
    return page;
}

void ImageViewController::recyclePage(ImageScrollView *page)
{
    m_visiblePages.remove(page);
    page->hide();
    // A page out of sight keeps no decoded picture.
    page->clearContent();
    m_recycledPages.insert(page);
}

void ImageViewController::configurePageForIndex(ImageScrollView *page, int index)
{
    page->setIndex(quint32(index));
    page->setGeometry(frameForPageAtIndex(index).translated(-qRound(m_contentOffsetX), 0));
    if (index >= 0 && index < imageCount()) {
        m_imageFilePath = m_imagePaths.at(index);
        page->setImageToPath(m_imageFilePath);
    }
}

void ImageViewController::tilePages()
{
    const double w = m_pagingScrollView->width();
    if (w <= 0)
        return;
    const int first = std::max(0, int(std::floor(m_contentOffsetX / w)));
    const int last = std::min(imageCount() - 1, int(std::floor((m_contentOffsetX + w - 1) / w)));
    const QList<ImageScrollView *> visible = m_visiblePages.values();
    for (ImageScrollView *page : visible) {
        if (int(page->index()) < first || int(page->index()) > last)
            recyclePage(page);
    }
    for (int index = first; index <= last; ++index) {
        if (isDisplayingPageForIndex(index))
            continue;
        ImageScrollView *page = dequeueRecycledPage();
        if (!page)
            page = new ImageScrollView(m_pagingScrollView);
        configurePageForIndex(page, index);
        page->show();
        m_visiblePages.insert(page);
    }
    if (first == last) {
        if (first >= 0 && first < imageCount())
            m_imageFilePath = m_imagePaths.at(first);
        m_titleLabel->setText(QFileInfo(m_imageFilePath).completeBaseName());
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
    m_bookmarksItem->setEnabled(enabled && ViewerFileActions::bookmarksAvailable());
    m_storeToCameraRollItem->setEnabled(enabled);
}

void ImageViewController::setPreviousNextControlEnabledState()
{
    const int i = currentIndex();
    m_previousItem->setEnabled(i > 0);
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
    setContentOffsetX(double(m_pagingScrollView->width()) * index);
    setPreviousNextControlEnabledState();
}

void ImageViewController::setContentOffsetX(double x)
{
    m_contentOffsetX = x;
    layoutVisiblePages();
    tilePages();
}

void ImageViewController::layoutVisiblePages()
{
    for (ImageScrollView *page : std::as_const(m_visiblePages))
        page->setGeometry(frameForPageAtIndex(int(page->index())).translated(-qRound(m_contentOffsetX), 0));
}

QRectF ImageViewController::zoomRectForScale(double scale, QPointF center) const
{
    ImageScrollView *page = currentImageView();
    const QSizeF frame = page ? QSizeF(page->size()) : QSizeF();
    return PageGeometry::zoomRectForScale(scale, center, frame);
}

void ImageViewController::handleSingleTap()
{
    m_barRequest->start(barRequestMs, [this] { showHideBars(); });
}

void ImageViewController::handleDoubleTap(QPointF point, bool zoomOut)
{
    m_barRequest->cancel();
    ImageScrollView *page = currentImageView();
    if (!page)
        return;
    const QPointF inPage = page->mapFrom(m_pagingScrollView, point.toPoint());
    const QPointF center = page->convertToContent(inPage);
    double scale;
    if (zoomOut) {
        if (page->zoomScale() <= page->minimumZoomScale())
            return;
        scale = std::max(page->zoomScale() / 2, page->minimumZoomScale());
    } else {
        scale = std::min(page->zoomScale() * 2, page->maximumZoomScale());
    }
    page->zoomToRect(zoomRectForScale(scale, center), true);
}

void ImageViewController::panChanged()
{
    const QPointF translation = m_pan->translation();
    QPointF delta = translation - m_panLast;
    m_panLast = translation;
    if (ImageScrollView *page = currentImageView())
        delta = page->scrollBy(delta);
    if (delta.x() == 0)
        return;
    const double w = m_pagingScrollView->width();
    const double maximum = std::max(0.0, w * (imageCount() - 1));
    setContentOffsetX(std::clamp(m_contentOffsetX - delta.x(), -w / 3, maximum + w / 3));
}

void ImageViewController::panEnded()
{
    const double w = m_pagingScrollView->width();
    if (w <= 0 || imageCount() == 0)
        return;
    const double position = m_contentOffsetX / w;
    const double velocity = m_pan->velocity().x();
    int index = int(std::round(position));
    if (velocity < -snapVelocity)
        index = int(std::ceil(position));
    else if (velocity > snapVelocity)
        index = int(std::floor(position));
    index = std::clamp(index, 0, imageCount() - 1);
    changeImageToIndex(index);
    startScreenTimer();
}

void ImageViewController::pinchChanged()
{
    ImageScrollView *page = currentImageView();
    if (!page)
        return;
    page->zoomAround(m_pinchStartScale * m_pinch->scale(),
                     page->mapFrom(m_pagingScrollView, m_pinch->location().toPoint()));
}

void ImageViewController::startScreenTimer()
{
    m_screenTimer.start(barTimerMs);
}

void ImageViewController::invalidateScreenTimer()
{
    m_screenTimer.stop();
}

bool ImageViewController::barsHidden() const
{
    NavigationController *navigation = navigationController();
    return navigation && navigation->isToolbarHidden();
}

void ImageViewController::showHideBars()
{
    if (!barsHidden()) {
        setBarsHiddenAnimated(true, true);
    } else {
        setBarsHiddenAnimated(false, true);
        startScreenTimer();
    }
}

void ImageViewController::hideBars()
{
    if (NavigationController *navigation = navigationController()) {
        navigation->setNavigationBarHidden(true);
        navigation->setToolbarHidden(true);
    }
    m_hidingInProgress = false;
}

void ImageViewController::setBarsHiddenAnimated(bool hide, bool animated)
{
    if (m_hidingInProgress)
        return;
    m_hidingInProgress = true;
    QPalette strip = m_pagingScrollView->palette();
    strip.setColor(QPalette::Window, hide ? Qt::black : Qt::white);
    m_pagingScrollView->setPalette(strip);
    if (hide && animated) {
        m_hideRequest->start(barRequestMs, [this] { hideBars(); });
        return;
    }
    if (NavigationController *navigation = navigationController()) {
        navigation->setNavigationBarHidden(hide);
        navigation->setToolbarHidden(hide);
    }
    m_hidingInProgress = false;
}

bool ImageViewController::prefersStatusBarHidden() const
{
    NavigationController *navigation = navigationController();
    return navigation && navigation->isNavigationBarHidden();
}

void ImageViewController::doneAction()
{
    for (ImageScrollView *page : std::as_const(m_visiblePages))
        page->clearTiles();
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
    for (ImageScrollView *page : std::as_const(m_visiblePages)) {
        if (int(page->index()) == index && page->hasImage())
            hasPicture = true;
    }
    m_fileActions->storeToCameraRoll(m_imageFilePath, hasPicture);
}

void ImageViewController::deleteAction()
{
    const QString path = m_imageFilePath;
    QPointer<ImageViewController> self(this);
    m_fileActions->deleteAction(path, nullptr, [self, path] {
        if (self)
            self->fileDeleted(path);
    });
}

void ImageViewController::fileDeleted(const QString &path)
{
    const int p = int(m_imagePaths.indexOf(path));
    if (p < 0)
        return;
    m_imagePaths.removeAt(p);
    for (ImageScrollView *page : m_visiblePages.values()) {
        if (int(page->index()) == p)
            recyclePage(page);
    }
    // Pages after the removed one now show the wrong index: they are placed anew.
    for (ImageScrollView *page : m_visiblePages.values()) {
        if (int(page->index()) > p)
            recyclePage(page);
    }
    const int position = imageCount() == 0 ? 0 : std::min(p, imageCount() - 1);
    if (imageCount() == 0)
        m_imageFilePath.clear();
    changeImageToIndex(position);
    tilePages();
    m_filesDeleted = true;
}

void ImageViewController::relayoutForNewBounds(double oldWidth)
{
    // Before: where the strip stood, and each page's centre and zoom.
    const double x = m_contentOffsetX;
    int first = 0;
    double fraction = 0;
    if (oldWidth > 0) {
        if (x >= 0) {
            first = int(std::floor(x / oldWidth));
            fraction = (x - oldWidth * first) / oldWidth;
        } else {
            fraction = x / oldWidth;
        }
    }
    m_firstVisiblePageIndexBeforeRotation = first;
    m_percentScrolledIntoFirstVisiblePage = fraction;
    struct Saved
    {
        ImageScrollView *page;
        QPointF centre;
        double scale;
    };
    QList<Saved> saved;
    for (ImageScrollView *page : std::as_const(m_visiblePages))
        saved.append({page, page->pointToCenterAfterRotation(), page->scaleToRestoreAfterRotation()});
    m_pagingScrollView->setGeometry(frameForPagingScrollView());
    const double w = m_pagingScrollView->width();
    double offset = w * fraction + w * first;
    if (std::isnan(offset))
        offset = 0;
    m_contentOffsetX = offset;
    for (const Saved &s : std::as_const(saved)) {
        s.page->setGeometry(
            frameForPageAtIndex(int(s.page->index())).translated(-qRound(m_contentOffsetX), 0));
        s.page->setMaxMinZoomScalesForCurrentBounds();
        s.page->restoreCenterPoint(s.centre, s.scale);
    }
    tilePages();
}

void ImageViewController::resizeEvent(QResizeEvent *event)
{
    Screen::resizeEvent(event);
    const double oldWidth = m_pagingScrollView->width();
    const bool first = !m_laidOut;
    m_laidOut = true;
    relayoutForNewBounds(oldWidth);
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
        Screen::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ImageViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    changeImageToIndex(m_initialIndex);
    relayoutForNewBounds(m_pagingScrollView->width());
}

void ImageViewController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    setFocus();
    startScreenTimer();
}

void ImageViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    invalidateScreenTimer();
    m_initialIndex = std::max(0, currentIndex());
}

} // namespace zembo
