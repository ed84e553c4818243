#include "app/window/ColumnMapping.h"
#include "app/window/TabrolaRecord.h"
#include "app/window/TabrolaView.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace zembo;

namespace {

// A picture with fine detail, colour ramps and a transparent margin, as the overview's
// textures are: square, the picture centred.
QImage texture(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const QRect inner(0, side / 8, side, side * 3 / 4);
    QLinearGradient ramp(inner.topLeft(), inner.bottomRight());
    ramp.setColorAt(0, QColor(255, 40, 0));
    ramp.setColorAt(1, QColor(0, 90, 255));
    p.fillRect(inner, ramp);
    for (int y = inner.top(); y < inner.bottom(); y += 32)
        p.fillRect(QRect(0, y, side, 6), QColor(250, 250, 250));
    for (int x = 0; x < side; x += 48)
        p.fillRect(QRect(x, inner.top(), 8, inner.height()), QColor(20, 120, 20));
    return image;
}

struct Difference
{
    double mean = 0; // per channel
    int p99 = 0;     // 99th percentile of the largest channel difference of a pixel
};

Difference compare(const QImage &a, const QImage &b)
{
    std::vector<int> worst;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int dr = std::abs(qRed(p) - qRed(q)), dg = std::abs(qGreen(p) - qGreen(q)),
                      db = std::abs(qBlue(p) - qBlue(q));
            sum += dr + dg + db;
            worst.push_back(std::max({dr, dg, db}));
        }
    }
    std::sort(worst.begin(), worst.end());
    return {sum / (3.0 * a.width() * a.height()), worst[worst.size() * 99 / 100]};
}

} // namespace

// Drawn column by column, a picture in the overview's perspective looks as the painter's own
// perspective drawing (smooth, antialiased) makes it, picture and mirror, at every distance
// from the middle, in both orientations; also when read from a copy of the texture scaled to
// the middle picture's size.
TEST(ColumnMapping, MatchesThePaintersPerspectiveDrawing)
{
    const int side = 512;
    // As the overview keeps it: the texture, and the mirror's copy with its colours a quarter
    // at half opacity, which the column drawing makes as it draws.
    const TabrolaRecord record = TabrolaRecord::fromImage(texture(side), side);
    const QImage &picture = record.texture;
    const QRectF source(0, side / 8.0, side, side * 3 / 4.0);
    const QTransform square(2.0 / side, 0, 0, -2.0 / side, -1, 1);
    for (const bool portrait : {false, true}) {
        const QSize frameSize = portrait ? QSize(480, 640) : QSize(640, 400);
        for (const double d : {0.0, 0.3, -0.5, 1.0, -1.0, 2.5, -3.0}) {
            for (const bool mirror : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "portrait " << portrait << " d " << d << " mirror " << mirror);
                const QTransform map =
                    square * (mirror ? TabrolaView::mirrorTransform(d, portrait, 0.75f, frameSize)
                                     : TabrolaView::tileTransform(d, portrait, frameSize));
                QImage painted(frameSize, QImage::Format_ARGB32_Premultiplied);
                painted.fill(Qt::black);
                {
                    QPainter p(&painted);
                    p.setRenderHint(QPainter::SmoothPixmapTransform);
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setTransform(map);
                    p.drawImage(source, mirror ? record.dimmed : picture, source);
                }
                QImage ours(frameSize, QImage::Format_ARGB32_Premultiplied);
                ours.fill(Qt::black);
                ASSERT_TRUE(drawColumnMapped(ours, transposedImage(picture), source, map, nullptr, mirror));
                const Difference full = compare(ours, painted);
                EXPECT_LT(full.mean, 1.5);
                EXPECT_LE(full.p99, 40);

                // Read from a copy of the size the middle picture covers, as the view prepares it.
                const int prepared = int(std::ceil((portrait ? 0.75 : 0.5) * frameSize.width()));
                const double k = double(prepared) / side;
                const QImage small =
                    picture.scaled(prepared, prepared, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                QImage scaled(frameSize, QImage::Format_ARGB32_Premultiplied);
                scaled.fill(Qt::black);
                ASSERT_TRUE(drawColumnMapped(scaled, transposedImage(small),
                                             QRectF(source.topLeft() * k, source.size() * k),
                                             QTransform::fromScale(1 / k, 1 / k) * map, nullptr, mirror));
                EXPECT_LT(compare(scaled, painted).mean, 3);
            }
        }
    }
}

// Maps that turn vertical lines are refused and draw nothing; hidden rows are left alone;
// the rows reported covered are those the picture covers fully.
TEST(ColumnMapping, RefusesHidesAndReportsCoveredRows)
{
    const QImage opaque = [] {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(200, 30, 30));
        return image;
    }();
    const QImage columns = transposedImage(opaque);
    QImage frame(100, 100, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    QTransform turned;
    turned.rotate(10);
    EXPECT_FALSE(drawColumnMapped(frame, columns, QRectF(0, 0, 64, 64), turned));
    QTransform perspective(1, 0, 0.001, 0, 1, 0.002, 10, 10, 1);
    EXPECT_FALSE(drawColumnMapped(frame, columns, QRectF(0, 0, 64, 64), perspective));
    EXPECT_EQ(frame.pixel(40, 40), qRgb(0, 0, 0));

    // Scaled and moved by fractions: edges partly covered.
    const QTransform map = QTransform::fromScale(1.25, 1.1) * QTransform::fromTranslate(10.5, 20.25);
    std::vector<ColumnSpan> covered;
    addCoveredRows(covered, frame.size(), columns, QRectF(0, 0, 64, 64), map);
    ASSERT_EQ(covered.size(), 100u);
    std::vector<ColumnSpan> hidden(100);
    hidden[50] = {40, 60};
    ASSERT_TRUE(drawColumnMapped(frame, columns, QRectF(0, 0, 64, 64), map, &hidden));
    for (int x = 0; x < 100; ++x) {
        for (int y = 0; y < 100; ++y) {
            const bool inside = x >= 11 && x < 90 && y >= 21 && y < 90; // 10.5 + 80, 20.25 + 70.4
            const QRgb p = frame.pixel(x, y);
            const bool isHidden = x == 50 && y >= 40 && y <= 60;
            const ColumnSpan &span = covered[std::size_t(x)];
            const bool reported = y >= span.first && y <= span.last;
            // All the inside but its outer row and two outer columns, nothing outside.
            const bool deepInside = x >= 13 && x < 88 && y >= 22 && y < 89;
            if (reported) {
                EXPECT_TRUE(inside) << x << "," << y;
            }
            if (deepInside) {
                EXPECT_TRUE(reported) << x << "," << y;
            }
            if (isHidden) {
                EXPECT_EQ(p, qRgb(0, 0, 0)) << x << "," << y;
            } else if (inside) {
                EXPECT_EQ(p, qRgb(200, 30, 30)) << x << "," << y;
            }
        }
    }
    // The partly covered edge column is darker, not missing.
    EXPECT_GT(qRed(frame.pixel(10, 50)), 50);
    EXPECT_LT(qRed(frame.pixel(10, 50)), 150);
}

// Drawn in stripes on several threads, the overview's pictures and mirrors (overlapping, some
// rows hidden) come out pixel for pixel as drawn one after another; a stripe count that does
// not divide the width, more stripes than the width allows and one alone all agree. A map
// that turns vertical lines makes the whole set refused, with nothing drawn.
TEST(ColumnMapping, StripesOnSeveralThreadsDrawTheSamePixels)
{
    const int side = 256;
    const TabrolaRecord record = TabrolaRecord::fromImage(texture(side), side);
    const QImage columns = transposedImage(record.texture);
    const QRectF source(0, side / 8.0, side, side * 3 / 4.0);
    const QTransform square(2.0 / side, 0, 0, -2.0 / side, -1, 1);
    const QSize frameSize(1001, 400);
    std::vector<ColumnSpan> hidden(std::size_t(frameSize.width()));
    for (std::size_t x = 300; x < 700; ++x)
        hidden[x] = {150, 250};
    std::vector<ColumnDraw> draws;
    for (const double d : {-2.0, 2.0, -1.0, 1.3, 0.0}) {
        draws.push_back({&columns, source, square * TabrolaView::tileTransform(d, false, frameSize),
                         d == 0.0 ? nullptr : &hidden, false});
        draws.push_back({&columns, source, square * TabrolaView::mirrorTransform(d, false, 0.75f, frameSize),
                         nullptr, true});
    }
    QImage expected(frameSize, QImage::Format_ARGB32_Premultiplied);
    expected.fill(QColor(10, 20, 30));
    for (const ColumnDraw &d : draws)
        ASSERT_TRUE(drawColumnMapped(expected, *d.columns, d.source, d.map, d.hidden, d.dimmed));
    for (const int threads : {1, 3, 4, 64}) {
        QImage frame(frameSize, QImage::Format_ARGB32_Premultiplied);
        frame.fill(QColor(10, 20, 30));
        ASSERT_TRUE(drawAllColumnMapped(frame, draws, threads));
        EXPECT_EQ(frame, expected) << threads << " threads";
    }

    QImage untouched(frameSize, QImage::Format_ARGB32_Premultiplied);
    untouched.fill(QColor(10, 20, 30));
    QTransform turned;
    turned.rotate(10);
    draws.push_back({&columns, source, turned, nullptr, false});
    EXPECT_FALSE(drawAllColumnMapped(untouched, draws, 4));
    EXPECT_EQ(untouched.pixel(500, 200), qRgb(10, 20, 30));
    EXPECT_NE(expected.pixel(500, 200), qRgb(10, 20, 30)); // the drawings do reach that pixel
}
