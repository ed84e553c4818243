#pragma once

#include "app/window/DataCache.h"
#include "app/window/TabrolaRecord.h"

#include <QPointF>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QTimer;
class QToolButton;

namespace zembo {

class TabrolaViewDelegate;

// The tab overview: the tabs' pictures in a row drawn in perspective, the middle one facing
// the user, up to three neighbours on each side turned away, each with a dimmed mirror image
// below it. The row is dragged or flung sideways; a tap in the middle chooses, the close
// button on the middle picture closes. Drawn in software (each picture column by column,
// filtered, with antialiased edges), so it runs on any display.
class TabrolaView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCacheCapacity = 10;
    static constexpr double kDeceleration = 10; // pictures per second squared
    static constexpr int kFrameMs = 30;
    static constexpr int kTapThreshold = 3; // points

    explicit TabrolaView(QWidget *parent = nullptr);
    ~TabrolaView() override;

    // Where on the screen the unit square (-1..1, y up) of a picture at signed distance d
    // from the middle lands, in a viewport of the given size.
    static QTransform tileTransform(double d, bool portrait, const QSizeF &viewport);
    // The same for the mirror image of a picture whose height fills transposeFactor of its
    // square.
    static QTransform mirrorTransform(double d, bool portrait, float transposeFactor, const QSizeF &viewport);

    TabrolaViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(TabrolaViewDelegate *delegate) { m_delegate = delegate; }
    // Only an index of a picture moves the row; the view redraws in any case.
    void setIndex(int index);
    int currentIndex() const;
    double offset() const { return m_offset; }
    // Portrait (taller than wide) unless set; the pictures are drawn larger in portrait.
    void setPortrait(bool portrait) { m_portrait = portrait; }
    bool isPortrait() const;
    // Side of the middle picture's square as a share of the view's width.
    double scaleFactor() const { return isPortrait() ? 0.75 : 0.5; }
    void clearCacheObjectAtIndex(int index);
    void clearCache();
    void showCloseButton(bool show, bool animated);
    QToolButton *closeButton() const { return m_closeButton; }
    QLabel *title() const { return m_title; }
    QLabel *subtitle() const { return m_subtitle; }
    int textureSize() const { return m_textureSize; }
    // Seconds on the view's clock (tests set their own).
    void setClock(std::function<double()> clock) { m_clock = std::move(clock); }
    bool isAnimating() const;
    void driveAnimation();
    void endAnimation();
    void startAnimation(double speed);
    // Draws one frame into an image of the view's size.
    QImage grabFrame();
    void updateButtonOrigin();

signals:
    // Escape: the overview's Cancel.
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int count() const;
    double rowPosition(double x) const { return x / std::max(1, width()) * 10 - 5; }
    double clampOffset(double value) const;
    TabrolaRecord &tileAtIndex(int index);
    // One frame into an image of the view's size (times its pixel ratio).
    void drawFrame(QImage &frame);
    void updateLabelsForIndex(int index);
    void updateAnimationAtTime(double t);
    double now() const { return m_clock(); }

    double m_offset = 0;
    QTimer *m_timer;
    double m_startTime = 0;
    double m_startOff = 0;
    double m_startPos = 0;
    double m_startSpeed = 0;
    double m_runDelta = 0;
    bool m_touchFlag = false;
    bool m_touching = false;
    bool m_fetching = false;
    QPointF m_startTouch;
    double m_lastPos = 0;
    int m_textureSize;
    std::optional<bool> m_portrait;
    TabrolaViewDelegate *m_delegate = nullptr;
    DataCache<int, std::shared_ptr<TabrolaRecord>> m_cache{kCacheCapacity};
    QToolButton *m_closeButton;
    QLabel *m_title;
    QLabel *m_subtitle;
    std::function<double()> m_clock;
    QImage m_frame; // what paintEvent draws into
};

} // namespace zembo
