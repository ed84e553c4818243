#pragma once

#include "BLController.h"
#include "BLHexTextRepresenter.h"
#include "BLLayoutRepresenter.h"
#include "BLLineCountingRepresenter.h"
#include "BLLineCountingView.h"
#include "BLRepresenterHexTextView.h"
#include "BLRepresenterStringEncodingTextView.h"
#include "BLStringEncodingTextRepresenter.h"
#include "BLVerticalScrollerRepresenter.h"
#include "EngineTestSupport.h"
#include "UIScroller.h"

#include "platform/ui/ManualGestureClock.h"

#include <QImage>
#include <QPointingDevice>
#include <QWidget>

#include <memory>
#include <vector>

namespace byteloom::test {

// The font every view test draws with.
QFont testFont();

// The hex editor's views over a file made by the test: gutter, hexadecimal and text
// columns and scroller in one row, in a shown and active window, every timer and recognizer
// on a manual clock.
class HexViews
{
public:
    // width 0: exactly 16 bytes per line with 11 spare points.
    explicit HexViews(const std::vector<std::uint8_t> &bytes, int width = 0, int lines = 18,
                      bool show = true);
    ~HexViews();
    HexViews(const HexViews &) = delete;
    HexViews &operator=(const HexViews &) = delete;

    BLRepresenterHexTextView *hexView() const;
    BLRepresenterStringEncodingTextView *textView() const;
    BLLineCountingView *gutterView() const;
    UIScroller *scroller() const;
    std::vector<std::uint8_t> bytes() const;
    void select(std::uint64_t location, std::uint64_t length);
    // Lets queued events (paints, deferred deletes) run.
    static void settle();

    zembo::ManualGestureClock clock;
    TempDir dir;
    std::unique_ptr<BLController> controller;
    std::shared_ptr<BLLayoutRepresenter> layout;
    std::shared_ptr<BLLineCountingRepresenter> gutter;
    std::shared_ptr<BLHexTextRepresenter> hex;
    std::shared_ptr<BLStringEncodingTextRepresenter> text;
    std::shared_ptr<BLVerticalScrollerRepresenter> scrollerRepresenter;
    std::unique_ptr<QWidget> window;
};

// Drives a widget by mouse or by touch with the same calls; time moves on the clock.
class Finger
{
public:
    Finger(QWidget *widget, zembo::ManualGestureClock &clock, bool touch = false)
        : m_widget(widget), m_clock(clock), m_touch(touch)
    {}
    void press(QPointF p);
    void move(QPointF p);
    void release(QPointF p);
    void tap(QPointF p);
    void wait(int ms) { m_clock.advance(ms); }
    // A drag in steps of step points, holding still between them.
    void drag(QPointF from, QPointF to, int steps);

private:
    QWidget *m_widget;
    zembo::ManualGestureClock &m_clock;
    bool m_touch;
};

QPointingDevice *touchScreen();

// A colour count within a rectangle of an image.
int countColor(const QImage &image, const QRect &rect, QColor color, int tolerance = 0);

} // namespace byteloom::test
