/*
 * Checks the page views' zoom, placement and tile-level arithmetic on plain numbers, without a
 * view or a file. Each case stands alone, and the edge cases are empty sizes, infinite boxes and
 * values beyond the limits.
 */
#include "viewers/pages/PageGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zembo;

TEST(PageGeometry, LevelsOfDetail)
{
    struct Case
    {
        QSizeF size;
        int levels;
    };
    // The shorter side decides: 768 lies between 2^9 and 2^10, which gives 9 + 1 = 10 levels. An
    // empty size still has one.
    for (const Case &c : {Case{{1, 1}, 1}, Case{{2, 1000}, 2}, Case{{1024, 768}, 10}, Case{{4000, 3000}, 12},
                          Case{{0, 0}, 1}, Case{{1000, 1}, 1}, Case{{30000, 30000}, 15}})
        EXPECT_EQ(PageGeometry::levelsOfDetail(c.size), c.levels) << c.size.width() << "x" << c.size.height();
}

TEST(PageGeometry, ZoomLimits)
{
    // A small picture opens at one picture pixel per device pixel; a large one fitted.
    auto small = PageGeometry::imageZoomLimits({768, 1024}, {100, 50}, 2.0);
    EXPECT_DOUBLE_EQ(small.minimum, 0.5);
    EXPECT_DOUBLE_EQ(small.maximum, 5.0);
    auto large = PageGeometry::imageZoomLimits({768, 1024}, {4000, 3000}, 1.0);
    // The tighter side wins: 768 / 4000 = 0.192 is below 1024 / 3000.
    EXPECT_DOUBLE_EQ(large.minimum, 768.0 / 4000);
    // No picture: the fit is infinite, the minimum is 1 / screen scale.
    EXPECT_DOUBLE_EQ(PageGeometry::imageZoomLimits({768, 1024}, {0, 0}, 2.0).minimum, 0.5);
    auto pdf = PageGeometry::pdfZoomLimits({768, 1024}, {612, 792});
    // The width would fit at 768 / 612, about 1.25, but the minimum stops at 1.
    EXPECT_DOUBLE_EQ(pdf.minimum, 1.0);
    EXPECT_DOUBLE_EQ(pdf.maximum, 10.0);
    EXPECT_DOUBLE_EQ(PageGeometry::pdfZoomLimits({768, 1024}, {0, 0}).minimum, 1.0);
    EXPECT_DOUBLE_EQ(PageGeometry::pdfZoomLimits({300, 1024}, {600, 792}).minimum, 0.5);
}

TEST(PageGeometry, CentringAndRestore)
{
    EXPECT_EQ(PageGeometry::centredOrigin({768, 1024}, {100, 50}), QPointF(334, 487));
    EXPECT_EQ(PageGeometry::centredOrigin({768, 1024}, {2000, 50}), QPointF(0, 487));
    // At the minimum (within the single-precision epsilon): 0, the new minimum after a turn.
    EXPECT_EQ(PageGeometry::scaleToRestoreAfterRotation(0.25 + 1e-8, 0.25), 0.0);
    EXPECT_EQ(PageGeometry::scaleToRestoreAfterRotation(0.5, 0.25), 0.5);
    PageGeometry::ZoomLimits limits{0.3, 5.0};
    // The 0 answered for a view at its minimum is raised here to the new minimum.
    EXPECT_EQ(PageGeometry::restoredZoom(0, limits), 0.3);
    EXPECT_EQ(PageGeometry::restoredZoom(7, limits), 5.0);
    EXPECT_EQ(PageGeometry::restoredZoom(2, limits), 2.0);
    // The centre comes back, never past the content's end, the origin when smaller.
    EXPECT_EQ(PageGeometry::restoredContentOffset({2000, 1500}, 1.0, {1024, 768}, {4000, 3000}),
              QPointF(1488, 1116));
    // 3990 - 512 = 3478 would pass the end, so the offset stops at 4000 - 1024 = 2976.
    EXPECT_EQ(PageGeometry::restoredContentOffset({3990, 2990}, 1.0, {1024, 768}, {4000, 3000}),
              QPointF(2976, 2232));
    EXPECT_EQ(PageGeometry::restoredContentOffset({50, 50}, 1.0, {1024, 768}, {100, 100}), QPointF(0, 0));
    // At scale 2 the view shows 150 x 100 of the content, so the left edge is 100 - 75 = 25.
    EXPECT_EQ(PageGeometry::zoomRectForScale(2, {100, 100}, {300, 200}), QRectF(25, 50, 150, 100));
}

TEST(PageGeometry, PageBoxAndLevels)
{
    // Edges round outward: the right one, 0.5 + 611.2 = 611.7, becomes 612.
    EXPECT_EQ(PageGeometry::integralPageBox(QRectF(0.5, 0.2, 611.2, 791.7)), QRectF(0, 0, 612, 792));
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(PageGeometry::integralPageBox(QRectF(inf, inf, 0, 0)), QRectF(0, 0, 0, 0));
    EXPECT_EQ(PageGeometry::tileLevelScale(1.0, 12), 1.0);
    // Levels are powers of two, rounded up so that tiles are not enlarged: 0.3 takes 0.5.
    EXPECT_EQ(PageGeometry::tileLevelScale(0.3, 12), 0.5);
    EXPECT_EQ(PageGeometry::tileLevelScale(3.0, 12), 4.0);
    EXPECT_EQ(PageGeometry::tileLevelScale(1000.0, 12), 32.0);
    // Three levels reach down to 1/4 and no further.
    EXPECT_EQ(PageGeometry::tileLevelScale(1e-6, 3), 0.25);
}
