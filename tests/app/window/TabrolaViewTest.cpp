/*
 * Drives the row of tab pictures with simulated mouse and key events and checks its geometry, its
 * cache, its settling and the frames it paints. Time comes from a clock the tests set by hand, so
 * speeds follow from numbers written here and not from how fast the machine runs. The delegate
 * double supplies pictures and records what the view asks for and reports back. Tile positions are
 * compared with a matrix product worked out separately in this file.
 */
#include "app/window/TabrolaView.h"
#include "app/window/DataCache.h"
#include "app/window/TabrolaViewDelegate.h"

#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace zembo;

namespace {

using Mat4 = std::array<double, 16>; // column-major, as the drawing chain is written

Mat4 identity()
{
    // The braces zero all sixteen elements before the diagonal is set.
    Mat4 m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
}

// The element in row r and column c is at c * 4 + r. The product applies b to a point first and a
// afterwards.
Mat4 multiply(const Mat4 &a, const Mat4 &b)
{
    Mat4 r{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k)
                r[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
    return r;
}

// The picture's matrices: projection scaled by (1, w/h, 1), then translate, scale and the
// perspective ([0] = 1 - |f|, [3] = -f), the point divided by w, then the viewport.
QPointF chain(double d, bool portrait, double W, double H, QPointF corner)
{
    Mat4 projection = identity();
    // Stretches y by the aspect ratio, 1280 / 800 = 1.6 in the test, so that a square stays square
    // in pixels on a viewport that isn't.
    projection[5] = W / H;
    // The tilt grows with the distance from the middle and stops at 0.4, reached at d = 1. Further
    // out only the d * 0.1 part of the shift goes on growing: 0.5 at d = 1, 0.65 at d = 2.5.
    const double f = std::clamp(d * 0.4, -0.4, 0.4);
    Mat4 translate = identity();
    translate[12] = d * 0.1 + f;
    // Tilted tiles are smaller too: in portrait 0.75 in the middle and 0.75 * 0.6 = 0.45 from d =
    // 1 on.
    const double s = (portrait ? 0.75 : 0.5) * (1 - std::abs(f));
    Mat4 scale = identity();
    scale[0] = s;
    scale[5] = s;
    Mat4 perspective = identity();
    perspective[0] = 1 - std::abs(f);
    // Makes w = 1 - f * x, so one side comes out larger than the other. With f at most 0.4 and x
    // at -1 or 1, w lies between 0.6 and 1.4, and the division below never meets zero.
    perspective[3] = -f;
    // Read from the right: a corner goes through the perspective first, then the scale, the shift
    // and the projection.
    const Mat4 m = multiply(projection, multiply(translate, multiply(scale, perspective)));
    const double v[4] = {corner.x(), corner.y(), 0, 1};
    double c[4] = {0, 0, 0, 0};
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < 4; ++k)
            c[row] += m[k * 4 + row] * v[k];
    const double x = c[0] / c[3];
    const double y = c[1] / c[3];
    // Maps -1..1 to pixels. y is turned over because it grows upwards in the matrices and
    // downwards on the screen.
    return {(x + 1) / 2 * W, (1 - y) / 2 * H};
}

// A delegate that hands out pictures and keeps a record of the calls, so tests can check
// selections, closing and how often a cover was asked for.
class Pictures : public TabrolaViewDelegate
{
public:
    explicit Pictures(int n) : count(n) {}
    int tabrolaNumberImages(TabrolaView *) override { return count; }
    QImage tabrolaCover(TabrolaView *, int index) override
    {
        // Counted before either return, so requests for a test's own picture count too.
        ++coverRequests;
        if (!picture.isNull())
            return picture;
        QImage image(300, 400, QImage::Format_RGB32);
        // Neighbours differ in hue by 40 degrees; the colours repeat after nine pictures.
        image.fill(QColor::fromHsv(index * 40 % 360, 255, 255));
        return image;
    }
    void tabrolaDidSelect(TabrolaView *, int index) override { selected << index; }
    void deleteBrowserAction() override { ++deletes; }
    QString tabrolaTitle(TabrolaView *, int index) override { return QStringLiteral("Tab %1").arg(index); }

    int count;
    int coverRequests = 0;
    int deletes = 0;
    QList<int> selected;
    QImage picture;
};

// A shown view with its delegate and its clock. `pictures` is declared before `view`, so it is
// destroyed after the view that points at it.
struct Overview
{
    Pictures pictures;
    TabrolaView view;
    double clock = 100;

    explicit Overview(int n, QSize size = {400, 600}) : pictures(n)
    {
        // The delegate is set before the index, because setIndex refuses indexes beyond the number
        // of pictures the delegate reports.
        view.setDelegate(&pictures);
        // Reads the member on each call, so a test moves time on simply by adding to `clock`.
        view.setClock([this] { return clock; });
        view.resize(size);
        view.show();
        view.setIndex(0);
    }
    QPoint centre() const { return QPoint(view.width() / 2, view.height() / 2); }
    // A drag by dx points, dt seconds after the press, and the release there.
    void drag(QPoint from, int dx, double dt, int dy = 0)
    {
        QTest::mousePress(&view, Qt::LeftButton, {}, from);
        // Time passes only between press and move; the move and the release happen at the same
        // instant.
        clock += dt;
        QTest::mouseMove(&view, from + QPoint(dx, dy));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, from + QPoint(dx, dy));
    }
    // Plays the animation in steps of 30 ms. The limit of 200 steps, 6 seconds on this clock,
    // keeps an animation that never ends from hanging the test.
    void settle()
    {
        for (int i = 0; i < 200 && view.isAnimating(); ++i) {
            clock += 0.03;
            view.driveAnimation();
        }
    }
};

QColor colourAt(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

} // namespace

TEST(TabrolaView, TileTransformFollowsTheMatrixChain)
{
    const QSizeF viewport(1280, 800);
    for (const bool portrait : {true, false}) {
        // Covers the middle, the growing tilt, the point where it stops and the range beyond, on
        // both sides.
        for (const double d : {0.0, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, 3.0, -3.0}) {
            const QTransform t = TabrolaView::tileTransform(d, portrait, viewport);
            for (const QPointF corner : {QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1), QPointF(1, 1)}) {
                const QPointF expected = chain(d, portrait, viewport.width(), viewport.height(), corner);
                // QTransform::map divides by w itself, so the result compares directly with the
                // pixels from chain.
                const QPointF got = t.map(corner);
                EXPECT_NEAR(got.x(), expected.x(), 0.5) << "d " << d << " portrait " << portrait;
                EXPECT_NEAR(got.y(), expected.y(), 0.5) << "d " << d << " portrait " << portrait;
            }
        }
    }
}

TEST(TabrolaView, DataCacheKeepsTheTenMostRecent)
{
    struct Step
    {
        // The operation decides which fields count: `value` is read only for s and `expected` only
        // for g.
        char op; // s(et), g(et), r(emove)
        int key;
        int value;
        int expected; // for g: the answer (0 for none)
    };
    DataCache<int, int> cache(10);
    QList<Step> steps;
    for (int k = 1; k <= 10; ++k)
        steps << Step{'s', k, k * 10, 0};
    steps << Step{'g', 1, 0, 10}   // a hit moves 1 to the front...
          << Step{'s', 11, 110, 0} // ...so the eleventh key evicts 2, the oldest
          << Step{'g', 2, 0, 0} << Step{'g', 1, 0, 10} << Step{'g', 11, 0, 110}
          << Step{'s', 3, 33, 0} // replace
          << Step{'g', 3, 0, 33} << Step{'r', 3, 0, 0} << Step{'g', 3, 0, 0}
          << Step{'r', 99, 0, 0}; // removing a missing key changes nothing
    for (const Step &s : steps) {
        if (s.op == 's')
            cache.setObjectForKey(s.value, s.key);
        else if (s.op == 'r')
            cache.removeObjectForKey(s.key);
        else
            EXPECT_EQ(cache.objectForKey(s.key), s.expected) << "key " << s.key;
    }
    // Ten keys were held after 11 replaced 2, and removing 3 leaves nine. Key 11 comes first
    // because it was the last hit among those left; the later misses on 3 and 99 move nothing.
    EXPECT_EQ(cache.keys().size(), 9);
    EXPECT_EQ(cache.keys().first(), 11);
}

TEST(TabrolaView, OneTabHasNoCloseButtonAndATapSelectsIt)
{
    Overview o(1);
    o.view.showCloseButton(true, false);
    EXPECT_FALSE(o.view.closeButton()->isVisible());
    QTest::mouseClick(&o.view, Qt::LeftButton, {}, o.centre());
    EXPECT_EQ(o.pictures.selected, QList<int>{0});
    EXPECT_EQ(o.view.title()->text(), QStringLiteral("Tab 0"));
}

TEST(TabrolaView, TwoPointsAreATapThreeADrag)
{
    Overview o(5);
    o.view.setIndex(2);
    // Two points in each direction still count as a tap, so picture 2 is chosen.
    o.drag(o.centre(), 2, 0.1, 2);
    EXPECT_EQ(o.pictures.selected, QList<int>{2});
    // Three points move the row by 0.075 pictures. It settles back without a second selection, so
    // the list still holds a single 2.
    o.drag(o.centre(), 3, 0.1);
    o.settle();
    EXPECT_EQ(o.pictures.selected, QList<int>{2});
    // A tap outside the middle zone chooses nothing.
    QTest::mouseClick(&o.view, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(o.pictures.selected, QList<int>{2});
    // The close button of the middle picture closes.
    o.view.showCloseButton(true, false);
    ASSERT_TRUE(o.view.closeButton()->isVisible());
    const QImage badge = o.view.closeButton()->icon().pixmap(o.view.closeButton()->iconSize()).toImage();
    int drawn = 0;
    // Counts pixels that are more than half opaque. A visible button with an empty icon would pass
    // the check above but not this one.
    for (int y = 0; y < badge.height(); ++y)
        for (int x = 0; x < badge.width(); ++x)
            drawn += qAlpha(badge.pixel(x, y)) > 128;
    EXPECT_GT(drawn, badge.width() * badge.height() / 3) << "the close button shows its picture";
    o.view.closeButton()->click();
    EXPECT_EQ(o.pictures.deletes, 1);
}

TEST(TabrolaView, FullWidthDragsStopAtBothEnds)
{
    Overview o(4);
    QTest::mousePress(&o.view, Qt::LeftButton, {}, QPoint(0, 300));
    QTest::mouseMove(&o.view, QPoint(399, 300));
    // The offset is read before the release, so the limit has to hold during the drag and not only
    // once the row has settled.
    EXPECT_EQ(o.view.offset(), 0);
    QTest::mouseRelease(&o.view, Qt::LeftButton, {}, QPoint(399, 300));
    o.settle();
    EXPECT_EQ(o.view.offset(), 0);
    QTest::mousePress(&o.view, Qt::LeftButton, {}, QPoint(399, 300));
    QTest::mouseMove(&o.view, QPoint(0, 300));
    // At 40 points a picture, 399 points would be almost ten pictures; the row stops at 3, the
    // last of four.
    EXPECT_EQ(o.view.offset(), 3);
    o.clock += 0.5;
    QTest::mouseRelease(&o.view, Qt::LeftButton, {}, QPoint(0, 300));
    o.settle();
    EXPECT_EQ(o.view.offset(), 3);
    EXPECT_EQ(o.view.currentIndex(), 3);
}

TEST(TabrolaView, FlingSettlesOnAWholePicture)
{
    Overview o(6);
    o.view.setIndex(2);
    // 3 points (0.075 pictures) in 10 ms: the speed is cut to 1.5 pictures per second,
    // which carries the row 0.1125 further, and it settles back on picture 2.
    QTest::mousePress(&o.view, Qt::LeftButton, {}, o.centre());
    // 0.075 pictures in 0.01 s would be 7.5 a second without the cut. With it the row gets to 2 +
    // 0.075 + 0.1125 = 2.1875, which is nearest to 2.
    o.clock += 0.01;
    QTest::mouseMove(&o.view, o.centre() - QPoint(3, 0));
    QTest::mouseRelease(&o.view, Qt::LeftButton, {}, o.centre() - QPoint(3, 0));
    EXPECT_TRUE(o.view.isAnimating());
    o.settle();
    EXPECT_FALSE(o.view.isAnimating());
    EXPECT_EQ(o.view.offset(), 2);
    // Dragged past the last picture: the fling stops there.
    o.view.setIndex(5);
    // 200 points to the left ask for five pictures beyond the last one.
    o.drag(QPoint(300, 300), -200, 0.1);
    o.settle();
    EXPECT_EQ(o.view.offset(), 5);
}

// Released with no time since the last sample: no speed, not infinity or NaN.
TEST(TabrolaView, ZeroElapsedTimeGivesNoSpeed)
{
    Overview o(6);
    o.view.setIndex(2);
    // Out and back to where it began, the clock standing still: 0 / 0 before the guard.
    QTest::mousePress(&o.view, Qt::LeftButton, {}, o.centre());
    QTest::mouseMove(&o.view, o.centre() - QPoint(60, 0));
    QTest::mouseMove(&o.view, o.centre());
    QTest::mouseRelease(&o.view, Qt::LeftButton, {}, o.centre());
    // Checked before and after settling, so a bad speed shows up whether it spoils the offset at
    // the release or in the animation.
    EXPECT_TRUE(std::isfinite(o.view.offset()));
    o.settle();
    EXPECT_TRUE(std::isfinite(o.view.offset()));
    EXPECT_EQ(o.view.offset(), 2);
}

TEST(TabrolaView, SetIndexTakesOnlyPictureIndexes)
{
    Overview o(3);
    o.view.setIndex(1);
    // With three pictures, 3 is the first index past the end. A refused index leaves the offset
    // where it was and is not moved to the nearest picture.
    for (const int refused : {-1, 3, 100}) {
        o.view.setIndex(refused);
        EXPECT_EQ(o.view.offset(), 1) << refused;
    }
    Overview empty(0);
    // With no pictures even 0 names none; the offset stays 0, and painting a frame must not ask
    // the delegate for a cover.
    empty.view.setIndex(0);
    EXPECT_EQ(empty.view.offset(), 0);
    (void)empty.view.grabFrame();
    EXPECT_EQ(empty.pictures.coverRequests, 0);
}

TEST(TabrolaView, ClearedPictureIsAskedForAgain)
{
    Overview o(3);
    (void)o.view.grabFrame();
    // The first frame has filled the cache, so the second must add no request. Clearing one
    // visible picture then costs exactly one.
    const int before = o.pictures.coverRequests;
    (void)o.view.grabFrame();
    EXPECT_EQ(o.pictures.coverRequests, before);
    o.view.clearCacheObjectAtIndex(0);
    (void)o.view.grabFrame();
    EXPECT_EQ(o.pictures.coverRequests, before + 1);
}

// The middle picture: the snapshot fitted into a square of 0.75 (portrait) or 0.5
// (landscape) of the width, upright; below it the mirror, flipped, darker, half transparent.
TEST(TabrolaView, FrameShowsThePictureUprightAndItsMirror)
{
    for (const bool portrait : {true, false}) {
        SCOPED_TRACE(portrait ? "portrait" : "landscape");
        const QSize size = portrait ? QSize(400, 700) : QSize(800, 500);
        // With a single picture there are no neighbours, so whatever lies beside the square is
        // background.
        Overview o(1, size);
        QImage snapshot(200, 200, QImage::Format_RGB32); // square: fills its square
        {
            QPainter p(&snapshot);
            p.fillRect(0, 0, 200, 100, Qt::red);
            p.fillRect(0, 100, 200, 100, Qt::blue);
        }
        o.pictures.picture = snapshot;
        // The view has been shown since its construction and may already hold a generated cover;
        // clearing makes it ask again and get the snapshot.
        o.view.clearCacheObjectAtIndex(0);
        const QImage frame = o.view.grabFrame();
        // 300 pixels for the 400 wide portrait view, 400 for the 800 wide landscape one.
        const double side = (portrait ? 0.75 : 0.5) * size.width();
        const int cx = size.width() / 2;
        // The square's vertical extent on screen: the projection keeps it square in pixels.
        const double half = side / 2;
        const int cy = size.height() / 2;
        // Samples the middle of each half: in portrait, with the centre at 350 and half the side
        // 150, rows 275 and 425.
        const QColor upper = colourAt(frame, cx, int(cy - half / 2));
        const QColor lower = colourAt(frame, cx, int(cy + half / 2));
        EXPECT_GT(upper.red(), 200) << "upright: red on top";
        EXPECT_GT(lower.blue(), 200);
        // Edges: inside the square coloured, outside black.
        EXPECT_GT(colourAt(frame, int(cx - half + 4), cy).blue() +
                      colourAt(frame, int(cx - half + 4), cy).red(),
                  200);
        EXPECT_EQ(colourAt(frame, int(cx - half - 4), cy), QColor(Qt::black));
        // The mirror right below: blue first (flipped), then red, each a quarter bright.
        const int below = int(std::min(half / 2, (size.height() - cy - half) / 2));
        const QColor mirrorNear = colourAt(frame, cx, int(cy + half + below));
        const QColor mirrorFar = colourAt(frame, cx, int(cy + half + 3 * half / 2));
        // A quarter of 255 is about 64.
        EXPECT_NEAR(mirrorNear.blue(), 64, 12);
        EXPECT_LT(mirrorNear.red(), 10);
        if (cy + half + 3 * half / 2 < size.height()) {
            EXPECT_NEAR(mirrorFar.red(), 64, 12);
            EXPECT_LT(mirrorFar.blue(), 10);
        }
    }
}

TEST(TabrolaView, KeysMoveChooseAndCancel)
{
    Overview o(3);
    o.view.setFocus();
    QTest::keyClick(&o.view, Qt::Key_Right);
    QTest::keyClick(&o.view, Qt::Key_Right);
    QTest::keyClick(&o.view, Qt::Key_Right);
    // The third press finds no picture to the right, so the row stays at 2. Left then goes to 1,
    // which is what Return chooses.
    EXPECT_EQ(o.view.currentIndex(), 2);
    QTest::keyClick(&o.view, Qt::Key_Left);
    QTest::keyClick(&o.view, Qt::Key_Return);
    EXPECT_EQ(o.pictures.selected, QList<int>{1});
    int cancels = 0;
    QObject::connect(&o.view, &TabrolaView::cancelRequested, [&] { ++cancels; });
    QTest::keyClick(&o.view, Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
}
