#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>

namespace zembo {

class DelayedCall;
class PageScrollView;
class PanGestureRecognizer;
class PinchGestureRecognizer;
class TapGestureRecognizer;

// The horizontally paging strip of the picture and PDF viewers: pages side by side, one
// strip width apart with a 10-point gap on each side, only the visible ones made (others
// recycled), drags that page and snap to the nearest page or pan a zoomed page, pinch zoom,
// double tap zoom (Shift: out), and the rotation rule that keeps the fraction scrolled into
// the first visible page. Pages are counted from 0 here; the screen gives them content.
class PagingStrip : public QWidget
{
    Q_OBJECT
public:
    struct Pages
    {
        std::function<int()> count;
        std::function<PageScrollView *(QWidget *parent)> make;
        // Gives a page the content of an index (within or beyond count()).
        std::function<void(PageScrollView *page, int index)> configure;
        // A page leaving the strip drops what it holds.
        std::function<void(PageScrollView *page)> recycle;
    };

    PagingStrip(Pages pages, QWidget *parent = nullptr);

    // The frame the strip takes in its screen: the screen widened by 10 on each side.
    static QRect frameInBounds(const QRect &bounds) { return bounds.adjusted(-10, 0, 10, 0); }
    QRect frameForPageAtIndex(int index) const;
    QSize contentSize() const;
    double contentOffsetX() const { return m_contentOffsetX; }
    void setContentOffsetX(double x);
    // Round half away from zero of (w/2 + x)/w, minus 1; -1 when w is 0.
    static int currentIndexForOffset(double x, double w);
    int currentIndex() const { return currentIndexForOffset(m_contentOffsetX, width()); }
    void changeToIndex(int index);

    void tilePages();
    int indexOfPage(PageScrollView *page) const { return m_indexes.value(page, -1); }
    // The one visible page when exactly one is visible.
    PageScrollView *currentPage() const;
    QList<PageScrollView *> visiblePages() const { return m_visible.values(); }
    int recycledPageCount() const { return int(m_recycled.size()); }
    // Every page view goes (the content changed for all of them).
    void discardAllPages();
    // The visible pages drop their tiles.
    void clearVisibleTiles();
    // Takes a new frame keeping the first visible page, the fraction scrolled into it and
    // each page's centre and zoom.
    void relayout(const QRect &frame);

    QRectF zoomRectForScale(double scale, QPointF center) const;
    void handleDoubleTap(QPointF point, bool zoomOut);

signals:
    // tilePages() placed pages first to last (first == last: one page fills the strip).
    void tiled(int first, int last);
    void singleTapped();
    void doubleTapped();
    void dragBegan();
    void dragEnded();

private:
    bool isDisplayingPageForIndex(int index) const;
    void recyclePage(PageScrollView *page);
    void layoutVisiblePages();
    void panChanged();
    void panEnded();
    void pinchChanged();

    Pages m_pages;
    double m_contentOffsetX = 0;
    QSet<PageScrollView *> m_recycled;
    QSet<PageScrollView *> m_visible;
    QHash<PageScrollView *, int> m_indexes;
    TapGestureRecognizer *m_singleTap;
    TapGestureRecognizer *m_doubleTap;
    PanGestureRecognizer *m_pan;
    PinchGestureRecognizer *m_pinch;
    QPointF m_panLast;
    double m_pinchStartScale = 1;
};

} // namespace zembo
