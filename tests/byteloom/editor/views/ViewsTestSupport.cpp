/*
 * Builds a working hex editor over a temporary file and feeds it synthetic input on a manual
 * clock. The HexViews constructor joins controller, representers and window, and its destructor
 * takes them apart in a fixed order. Finger turns strokes into mouse or touch events and moves the
 * same clock between them, so gesture timing does not depend on the machine. The clock is set on
 * BLViewTimer for the lifetime of a HexViews.
 */
#include "ViewsTestSupport.h"

#include "BLLayoutRepresenterView.h"
#include "BLQtMainThreadDispatcher.h"
#include "BLViewTimer.h"

#include <QApplication>
#include <QTest>

#include <cmath>

namespace byteloom::test {

QFont testFont()
{
    QFont font(QStringLiteral("Courier"), 12);
    // The hint lets Qt choose another fixed-width font where Courier is not installed.
    font.setStyleHint(QFont::Monospace);
    return font;
}

QPointingDevice *touchScreen()
{
    // Created on the first call and then shared, so all touch events come from one device.
    static QPointingDevice *device = QTest::createTouchDevice();
    return device;
}

HexViews::HexViews(const std::vector<std::uint8_t> &data, int width, int lines, bool show)
{
    BLQtMainThreadDispatcher::install();
    BLViewTimer::setClock(&clock);
    const std::string path = dir.file("bytes");
    writeFile(path, data);
    controller = std::make_unique<BLController>();
    controller->setFont(testFont());
    controller->setByteArray(arrayOverFile(BLFileReference::createWithPath(path)));
    layout = std::make_shared<BLLayoutRepresenter>();
    gutter = std::make_shared<BLLineCountingRepresenter>();
    hex = std::make_shared<BLHexTextRepresenter>();
    text = std::make_shared<BLStringEncodingTextRepresenter>();
    scrollerRepresenter = std::make_shared<BLVerticalScrollerRepresenter>();
    controller->addRepresenter(layout);
    // Each representer joins the controller, which it draws from, and then the layout, which gives
    // it its place.
    for (const std::shared_ptr<BLRepresenter> &rep :
         std::vector<std::shared_ptr<BLRepresenter>>{gutter, hex, text, scrollerRepresenter}) {
        controller->addRepresenter(rep);
        layout->addRepresenter(rep);
    }
    // The widths are asked for once the font is set and the columns are attached. Rounding up
    // keeps a fraction of a point from costing the sixteenth byte.
    if (width == 0)
        width = static_cast<int>(std::ceil(gutter->minimumViewWidthForBytesPerLine(16) +
                                           hex->minimumViewWidthForBytesPerLine(16) +
                                           text->minimumViewWidthForBytesPerLine(16))) +
                11;
    window = std::make_unique<QWidget>();
    // Rounded up so that the last line fits whole: 18 lines of 14.5 points need 261.
    window->resize(width, static_cast<int>(std::ceil(lines * controller->lineHeight())));
    BLLayoutRepresenterView *view = layout->layoutView();
    view->setParent(window.get());
    view->setFrame(QRectF(0, 0, window->width(), window->height()));
    view->show();
    if (show) {
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
}

HexViews::~HexViews()
{
    // The window is the Qt parent of the layout view and would delete it along with itself, so the
    // view is detached first.
    if (BLLayoutRepresenterView *view = layout->layoutView())
        view->setParent(nullptr);
    window.reset();
    controller.reset();
    scrollerRepresenter.reset();
    text.reset();
    hex.reset();
    gutter.reset();
    layout.reset();
    // Deferred deletes are carried out while the manual clock is still set; only then is it taken
    // away.
    settle();
    BLViewTimer::setClock(nullptr);
}

BLRepresenterHexTextView *HexViews::hexView() const
{
    return static_cast<BLRepresenterHexTextView *>(hex->textView());
}

BLRepresenterStringEncodingTextView *HexViews::textView() const
{
    return static_cast<BLRepresenterStringEncodingTextView *>(text->textView());
}

BLLineCountingView *HexViews::gutterView() const
{
    return gutter->lineCountingView();
}

UIScroller *HexViews::scroller() const
{
    return scrollerRepresenter->scroller();
}

std::vector<std::uint8_t> HexViews::bytes() const
{
    return contents(*controller->byteArray());
}

void HexViews::select(std::uint64_t location, std::uint64_t length)
{
    controller->setSelectedContentsRanges({BLRange{location, length}});
}

void HexViews::settle()
{
    // Deferred deletes are sent by name because processEvents alone does not deliver them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void Finger::press(QPointF p)
{
    // Press, move and release all use touch point 0, which ties them into one stroke. Positions
    // are rounded to whole points.
    if (m_touch)
        QTest::touchEvent(m_widget, touchScreen()).press(0, p.toPoint(), m_widget);
    else
        QTest::mousePress(m_widget, Qt::LeftButton, {}, p.toPoint());
}

void Finger::move(QPointF p)
{
    if (m_touch)
        QTest::touchEvent(m_widget, touchScreen()).move(0, p.toPoint(), m_widget);
    else
        QTest::mouseMove(m_widget, p.toPoint());
}

void Finger::release(QPointF p)
{
    if (m_touch)
        QTest::touchEvent(m_widget, touchScreen()).release(0, p.toPoint(), m_widget);
    else
        QTest::mouseRelease(m_widget, Qt::LeftButton, {}, p.toPoint());
}

void Finger::tap(QPointF p)
{
    press(p);
    wait(50);
    release(p);
}

void Finger::drag(QPointF from, QPointF to, int steps)
{
    press(from);
    for (int i = 1; i <= steps; ++i) {
        wait(16);
        // The fraction is computed in double, as whole numbers would give 0 until the last step.
        // From 0 to 100 in 4 steps the moves land on 25, 50, 75 and 100, and the release follows
        // 16 ms later at the same spot.
        move(from + (to - from) * (double(i) / steps));
    }
    wait(16);
    release(to);
}

int countColor(const QImage &image, const QRect &rect, QColor color, int tolerance)
{
    int count = 0;
    // Clipping keeps pixelColor inside the image. A rectangle wholly outside it leaves nothing to
    // loop over and counts 0.
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The tolerance is inclusive and holds for each channel: 100 with a tolerance of 10
            // accepts 90 to 110. Alpha is not compared.
            if (std::abs(c.red() - color.red()) <= tolerance &&
                std::abs(c.green() - color.green()) <= tolerance &&
                std::abs(c.blue() - color.blue()) <= tolerance)
                ++count;
        }
    return count;
}

} // namespace byteloom::test
