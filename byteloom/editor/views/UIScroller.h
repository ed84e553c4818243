#pragma once

#include "BLRepresenterWidget.h"
#include "BLViewTimer.h"

#include <QPointF>

namespace byteloom {

class UIScrollerDelegate;

// A thin scroller: a rounded knob whose length and place show the visible part of the
// content. It fades in when told to flash and out 1.5 s later, can be dragged, and takes
// touches only on its knob, so that touches beside it reach the view underneath. Offset and
// content size are doubles: a file of billions of lines is billions of points long.
class UIScroller : public BLRepresenterWidget
{
    Q_OBJECT
public:
    explicit UIScroller(const QRectF &frame);

    UIScrollerDelegate *delegate() const { return m_delegate; }
    void setDelegate(UIScrollerDelegate *delegate) { m_delegate = delegate; }
    double contentOffset() const { return m_contentOffset; }
    void setContentOffset(double offset);
    double contentSize() const { return m_contentSize; }
    void setContentSize(double size);
    int indicatorStyle() const { return m_indicatorStyle; }
    void setIndicatorStyle(int style);
    bool alwaysVisible() const { return m_alwaysVisible; }
    void setAlwaysVisible(bool flag);
    // The scroller's own opacity (0 invisible, 1 shown).
    double scrollerAlpha() const { return m_alpha; }
    bool isVertical() const { return m_isVertical; }

    void setFrame(const QRectF &frame) override;
    void flash();
    void quickFlash();
    double knobSize() const;
    QRectF knobRect() const;
    void setContentOffsetWithLastTouch();
    void pageUp();
    void pageDown();
    void autoPageContent();
    void startHoldPaging();

    static constexpr double kFadeDuration = 0.33;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _fadeOut();
    void _fadeOutAfterDelay(double seconds);
    void _fadeIn();
    void animateAlphaTo(double target);
    void setScrollerAlpha(double alpha);
    void updateMask();
    double length() const;

    UIScrollerDelegate *m_delegate = nullptr;
    double m_contentOffset = 0;
    double m_contentSize = 0;
    double m_dragOffset = 0;
    bool m_draggingKnob = false;
    bool m_isVertical = true;
    QPointF m_lastTouchLocation;
    BLViewTimer m_holdTimer;
    int m_indicatorStyle = 0;
    BLViewTimer m_fadeTimer;
    bool m_alwaysVisible = false;
    double m_alpha = 0;
    BLViewTimer m_fadeAnimation;
    double m_fadeFrom = 0;
    double m_fadeTo = 0;
    long long m_fadeStartMs = 0;
};

} // namespace byteloom
