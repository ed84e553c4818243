/*
 * Holds one horizontal offset and derives from it which pages exist and where they sit. Pan, pinch
 * and double tap go first to the current page, which is there only while a single page is visible;
 * the part of a drag that page cannot take moves the strip. Offset changes pass through
 * setContentOffsetX, which shifts the visible pages and then has tilePages recycle those that left
 * and fill the gaps. relayout instead sets the offset itself, as it must refit the visible pages
 * before tiling.
 */
#include "viewers/pages/PagingStrip.h"

#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "viewers/pages/PageGeometry.h"
#include "viewers/pages/PageScrollView.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace zembo {

namespace {

// Above this speed the direction of the drag, not the nearest page, decides where the strip lands.
constexpr double snapVelocity = 300;

} // namespace

PagingStrip::PagingStrip(Pages pages, QWidget *parent) : QWidget(parent), m_pages(std::move(pages))
{
    setAutoFillBackground(true);
    m_singleTap = new TapGestureRecognizer(this, 1);
    m_doubleTap = new TapGestureRecognizer(this, 2);
    // Without this the first tap of a double tap would also count as a single tap.
    m_singleTap->requireGestureRecognizerToFail(m_doubleTap);
    connect(m_singleTap, &GestureRecognizer::recognized, this, &PagingStrip::singleTapped);
    connect(m_doubleTap, &GestureRecognizer::recognized, this, [this] {
        emit doubleTapped();
        handleDoubleTap(m_doubleTap->location(),
                        QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
    });
    m_pan = new PanGestureRecognizer(this);
    connect(m_pan, &GestureRecognizer::stateChanged, this, [this](GestureRecognizer::State state) {
        if (state == GestureRecognizer::Began) {
            // panChanged works with differences between translations, so each drag has to start
            // again from zero.
            m_panLast = QPointF();
            emit dragBegan();
        } else if (state == GestureRecognizer::Changed) {
            panChanged();
        } else if (state == GestureRecognizer::Ended || state == GestureRecognizer::Cancelled) {
            panEnded();
        }
    });
    m_pinch = new PinchGestureRecognizer(this);
    connect(m_pinch, &GestureRecognizer::stateChanged, this, [this](GestureRecognizer::State state) {
        if (state == GestureRecognizer::Began) {
            PageScrollView *page = currentPage();
            // The pinch scale is applied to this starting zoom at every step, not to the zoom
            // already changed by the previous step.
            m_pinchStartScale = page ? page->zoomScale() : 1;
        }
        if (state == GestureRecognizer::Began || state == GestureRecognizer::Changed)
            pinchChanged();
    });
}

QRect PagingStrip::frameForPageAtIndex(int index) const
{
    const int w = width();
    // In strip coordinates before scrolling, so callers subtract the offset. In a strip 1020 wide,
    // page 1 starts at 1030 and is 1000 wide; at offset 1020 it is shown at x = 10.
    return QRect(w * index + 10, 0, w - 20, height());
}

QSize PagingStrip::contentSize() const
{
    return QSize(width() * m_pages.count(), height());
}

int PagingStrip::currentIndexForOffset(double x, double w)
{
    if (w == 0)
        return -1;
    // With w = 1000, offset 0 gives round(0.5) - 1 = 0, offset 999 gives round(1.499) - 1 = 0 and
    // offset 1000 gives round(1.5) - 1 = 1.
    return int(std::round((w / 2 + x) / w)) - 1;
}

PageScrollView *PagingStrip::currentPage() const
{
    // Null while two pages are in view, so that drags then move the strip alone and pinches and
    // double taps do nothing.
    return m_visible.size() == 1 ? *m_visible.begin() : nullptr;
}

bool PagingStrip::isDisplayingPageForIndex(int index) const
{
    return std::any_of(m_visible.begin(), m_visible.end(),
                       [this, index](PageScrollView *page) { return m_indexes.value(page) == index; });
}

void PagingStrip::recyclePage(PageScrollView *page)
{
    m_visible.remove(page);
    page->hide();
    m_pages.recycle(page);
    // The page's entry in m_indexes stays until reuse overwrites it, which is why
    // isDisplayingPageForIndex looks at m_visible only.
    m_recycled.insert(page);
}

void PagingStrip::tilePages()
{
    const double w = width();
    if (w <= 0)
        return;
    const int first = std::max(0, int(std::floor(m_contentOffsetX / w)));
    // The -1 keeps a page that only touches the right edge out: at width 1020, offset 0 gives last
    // = 0 and offset 1 gives last = 1. With no pages last is -1, so whatever is visible is
    // recycled and nothing is made.
    const int last = std::min(m_pages.count() - 1, int(std::floor((m_contentOffsetX + w - 1) / w)));
    // values() is a copy, because recyclePage removes from m_visible during the loop.
    for (PageScrollView *page : m_visible.values()) {
        const int index = m_indexes.value(page);
        if (index < first || index > last)
            recyclePage(page);
    }
    for (int index = first; index <= last; ++index) {
        if (isDisplayingPageForIndex(index))
            continue;
        PageScrollView *page = nullptr;
        if (!m_recycled.isEmpty()) {
            page = *m_recycled.begin();
            m_recycled.remove(page);
            // Tiles of the page's previous index must not show under the new one.
            page->clearTiles();
        } else {
            page = m_pages.make(this);
        }
        m_indexes.insert(page, index);
        // Placed before configure, so that the page already has its size when its content is set
        // up.
        page->setGeometry(frameForPageAtIndex(index).translated(-qRound(m_contentOffsetX), 0));
        m_pages.configure(page, index);
        page->show();
        m_visible.insert(page);
    }
    emit tiled(first, last);
}

void PagingStrip::discardAllPages()
{
    for (PageScrollView *page : m_visible.values() + m_recycled.values()) {
        // Removed before the delete, so no index stays behind under a dead pointer. The offset is
        // kept, and the next tilePages makes the pages anew.
        m_indexes.remove(page);
        delete page;
    }
    m_visible.clear();
    m_recycled.clear();
}

void PagingStrip::clearVisibleTiles()
{
    for (PageScrollView *page : std::as_const(m_visible))
        page->clearTiles();
}

void PagingStrip::changeToIndex(int index)
{
    setContentOffsetX(double(width()) * index);
}

void PagingStrip::setContentOffsetX(double x)
{
    m_contentOffsetX = x;
    // tilePages places only the pages it adds, so those already visible have to be moved here.
    layoutVisiblePages();
    tilePages();
}

void PagingStrip::layoutVisiblePages()
{
    for (PageScrollView *page : std::as_const(m_visible))
        page->setGeometry(
            frameForPageAtIndex(m_indexes.value(page)).translated(-qRound(m_contentOffsetX), 0));
}

QRectF PagingStrip::zoomRectForScale(double scale, QPointF center) const
{
    PageScrollView *page = currentPage();
    const QSizeF frame = page ? QSizeF(page->size()) : QSizeF();
    return PageGeometry::zoomRectForScale(scale, center, frame);
}

void PagingStrip::handleDoubleTap(QPointF point, bool zoomOut)
{
    PageScrollView *page = currentPage();
    if (!page)
        return;
    const QPointF inPage = page->mapFrom(this, point.toPoint());
    const QPointF center = page->convertToContent(inPage);
    double scale;
    if (zoomOut) {
        if (page->zoomScale() <= page->minimumZoomScale())
            return;
        // Halving stops at the minimum: zoom 3 with a minimum of 2 goes to 2, not 1.5.
        scale = std::max(page->zoomScale() / 2, page->minimumZoomScale());
    } else {
        scale = std::min(page->zoomScale() * 2, page->maximumZoomScale());
    }
    page->zoomToRect(zoomRectForScale(scale, center), true);
}

void PagingStrip::panChanged()
{
    const QPointF translation = m_pan->translation();
    // The translation counts from the start of the drag; only the part added since the last call
    // is applied.
    QPointF delta = translation - m_panLast;
    m_panLast = translation;
    if (PageScrollView *page = currentPage())
        delta = page->scrollBy(delta);
    if (delta.x() == 0)
        return;
    const double w = width();
    const double maximum = std::max(0.0, w * (m_pages.count() - 1));
    // The strip can be pulled a third of its width past either end: with three pages of 1020 the
    // offset runs from -340 to 2380. panEnded brings it back to a page.
    setContentOffsetX(std::clamp(m_contentOffsetX - delta.x(), -w / 3, maximum + w / 3));
}

void PagingStrip::panEnded()
{
    const double w = width();
    // With no pages the upper bound of the clamp below would be -1, under its lower bound.
    if (w <= 0 || m_pages.count() == 0)
        return;
    const double position = m_contentOffsetX / w;
    const double velocity = m_pan->velocity().x();
    int index = int(std::round(position));
    // A finger moving left has negative velocity and leads to the next page: at position 0.3 a
    // fast flick gives ceil = 1, while a slow release rounds to 0.
    if (velocity < -snapVelocity)
        index = int(std::ceil(position));
    else if (velocity > snapVelocity)
        index = int(std::floor(position));
    index = std::clamp(index, 0, m_pages.count() - 1);
    changeToIndex(index);
    emit dragEnded();
}

void PagingStrip::pinchChanged()
{
    PageScrollView *page = currentPage();
    if (!page)
        return;
    page->zoomAround(m_pinchStartScale * m_pinch->scale(),
                     page->mapFrom(this, m_pinch->location().toPoint()));
}

void PagingStrip::relayout(const QRect &frame)
{
    const double oldWidth = width();
    const double x = m_contentOffsetX;
    int first = 0;
    double fraction = 0;
    if (oldWidth > 0) {
        if (x >= 0) {
            // Width 1020 and offset 1530 give first = 1 and fraction 0.5; at a new width of 520
            // the offset becomes 260 + 520 = 780.
            first = int(std::floor(x / oldWidth));
            fraction = (x - oldWidth * first) / oldWidth;
        } else {
            fraction = x / oldWidth;
        }
    }
    struct Saved
    {
        PageScrollView *page;
        QPointF centre;
        double scale;
    };
    QList<Saved> saved;
    // Taken before any geometry changes, since the centre depends on the page's old size, zoom and
    // offset.
    for (PageScrollView *page : std::as_const(m_visible))
        saved.append({page, page->pointToCenterAfterRotation(), page->scaleToRestoreAfterRotation()});
    setGeometry(frame);
    const double w = width();
    double offset = w * fraction + w * first;
    if (std::isnan(offset))
        offset = 0;
    // Set directly, because setContentOffsetX would tile before the saved pages are refitted.
    m_contentOffsetX = offset;
    for (const Saved &s : std::as_const(saved)) {
        s.page->setGeometry(
            frameForPageAtIndex(m_indexes.value(s.page)).translated(-qRound(m_contentOffsetX), 0));
        // The limits must follow the new size before the restore, which clamps the saved scale to
        // them; a saved 0 becomes the new minimum.
        s.page->setMaxMinZoomScalesForCurrentBounds();
        s.page->restoreCenterPoint(s.centre, s.scale);
    }
    tilePages();
}

} // namespace zembo
