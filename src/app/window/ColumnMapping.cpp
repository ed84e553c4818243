#include "app/window/ColumnMapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace zembo {

namespace {

using Pixel = std::uint32_t;

// x * a / 255 for each byte of a premultiplied pixel, a in 0 … 255.
inline Pixel byteMul(Pixel x, Pixel a)
{
    Pixel t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

// x * a + y * (256 - a), divided by 256, for each byte; a in 0 … 256.
inline Pixel mix256(Pixel x, Pixel a, Pixel y)
{
    const Pixel b = 256 - a;
    Pixel t = (((x & 0xff00ff) * a + (y & 0xff00ff) * b) >> 8) & 0xff00ff;
    x = (((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b) & 0xff00ff00;
    return x | t;
}

// A texel coordinate (pixel centres at i + 0.5) as the two texels around it and the weight
// of the first, clamped to the texels first … last.
struct Tap
{
    int first;
    int second;
    Pixel weight; // of first, 0 … 256
};

inline Tap tapAt(double at, int first, int last)
{
    const double p = at - 0.5;
    if (p <= first)
        return {first, first, 256};
    if (p >= last)
        return {last, last, 256};
    const int i = int(p);
    const auto weight = Pixel((1 - (p - i)) * 256 + 0.5);
    return {i, std::min(i + 1, last), weight};
}

} // namespace

namespace {

// What each frame column takes from the texture.
struct Column
{
    int r0, r1;                         // the frame rows it covers
    Pixel cover, coverFirst, coverLast; // of its inner, first and last row, 0 … 255
    int hiddenFirst, hiddenLast;        // rows left alone
    std::int32_t p, dp;                 // the texture row at the row being drawn, and its step (16.16)
    Pixel weight;                       // of the first texture column
    const Pixel *first;
    const Pixel *second; // the two texture columns, each stored as a row
};

struct Plan
{
    int c0 = 0;            // the frame column of columns[0]
    int ty0 = 0, ty1 = -1; // the texture rows of the source part
    std::vector<Column> columns;
};

// The columns of one drawing; false for a map or format that cannot be drawn so.
bool planColumns(Plan &plan, QSize frameSize, const QImage &columns, const QRectF &source,
                 const QTransform &map, int firstColumn = 0, int lastColumn = std::numeric_limits<int>::max())
{
    if (columns.format() != QImage::Format_ARGB32_Premultiplied || source.isEmpty() || columns.isNull())
        return false;
    if (map.m21() != 0 || map.m23() != 0 || map.m22() == 0)
        return false;
    const double m11 = map.m11(), m12 = map.m12(), m13 = map.m13(), m22 = map.m22();
    const double m31 = map.dx(), m32 = map.dy(), m33 = map.m33();
    const double left = source.left(), right = source.right();
    const double top = source.top(), bottom = source.bottom();
    auto w = [&](double u) { return m13 * u + m33; };
    if (w(left) <= 0 || w(right) <= 0)
        return false; // part of the picture behind the eye
    auto columnOf = [&](double u) { return (m11 * u + m31) / w(u); };
    const double xa = columnOf(left), xb = columnOf(right);
    const double xl = std::min(xa, xb), xr = std::max(xa, xb);
    if (!std::isfinite(xl) || !std::isfinite(xr))
        return false;
    // The texels of the source part (texture x is the row of `columns`).
    const int tx0 = std::max(0, int(std::floor(left)));
    const int tx1 = std::min(columns.height() - 1, int(std::ceil(right)) - 1);
    const int ty0 = std::max(0, int(std::floor(top)));
    const int ty1 = std::min(columns.width() - 1, int(std::ceil(bottom)) - 1);
    if (tx1 < tx0 || ty1 < ty0)
        return true; // nothing to draw

    const int c0 = std::max({0, firstColumn, int(std::floor(xl))});
    const int c1 = std::min({frameSize.width() - 1, lastColumn, int(std::ceil(xr)) - 1});
    if (c1 < c0)
        return true;
    const auto *texels = reinterpret_cast<const Pixel *>(columns.constBits());
    const qsizetype texStride = columns.bytesPerLine() / qsizetype(sizeof(Pixel));
    plan.c0 = c0;
    plan.ty0 = ty0;
    plan.ty1 = ty1;
    plan.columns.resize(std::size_t(c1 - c0 + 1));
    for (int col = c0; col <= c1; ++col) {
        Column &c = plan.columns[std::size_t(col - c0)];
        c.r0 = 0;
        c.r1 = -1;
        const double coverX = std::min(col + 1.0, xr) - std::max(double(col), xl);
        if (coverX <= 0)
            continue;
        // The texture column under the frame column's centre (inside the picture).
        const double xc = std::clamp(col + 0.5, xl, xr);
        const double u = std::clamp((m31 - xc * m33) / (xc * m13 - m11), left, right);
        const double wu = w(u);
        const double ya = (m12 * u + m22 * top + m32) / wu;
        const double yb = (m12 * u + m22 * bottom + m32) / wu;
        const double yl = std::min(ya, yb), yr = std::max(ya, yb);
        const int first = int(std::floor(yl));
        const int last = int(std::ceil(yr)) - 1;
        c.r0 = std::max(0, first);
        c.r1 = std::min(frameSize.height() - 1, last);
        const double edge = std::min(coverX, 1.0) * 255;
        auto coverOf = [&](int row) {
            const double coverY = std::min(row + 1.0, yr) - std::max(double(row), yl);
            return Pixel(edge * std::clamp(coverY, 0.0, 1.0) + 0.5);
        };
        c.cover = Pixel(edge + 0.5);
        c.coverFirst = coverOf(c.r0);
        c.coverLast = coverOf(c.r1);
        const Tap tx = tapAt(u, tx0, tx1);
        c.weight = tx.weight;
        c.first = texels + tx.first * texStride;
        c.second = texels + tx.second * texStride;
        // Along the column the texture row is linear in the frame row: followed in 16.16
        // fixed point from the first row's centre (texel centres at i + 0.5).
        const double v0 = (-m12 * u - m32) / m22;
        const double dv = wu / m22;
        const double vFirst = v0 + (c.r0 + 0.5) * dv - 0.5, vLast = v0 + (c.r1 + 0.5) * dv - 0.5;
        if (!(std::abs(vFirst) < 30000 && std::abs(vLast) < 30000))
            return false; // beyond the fixed point's range
        c.p = std::int32_t(std::lround(vFirst * 65536));
        c.dp = std::int32_t(std::lround(dv * 65536));
        c.hiddenFirst = 0;
        c.hiddenLast = -1;
    }
    return true;
}

} // namespace

void addCoveredRows(std::vector<ColumnSpan> &spans, QSize frameSize, const QImage &columns,
                    const QRectF &source, const QTransform &map)
{
    Plan plan;
    if (!planColumns(plan, frameSize, columns, source, map))
        return;
    spans.resize(std::size_t(std::max(0, frameSize.width())));
    // Filtering mixes the texels at the picture's edges with what lies beyond them: the outer
    // two columns and the outer row on either end of a column are left out.
    for (std::size_t i = 2; i + 2 < plan.columns.size(); ++i) {
        const Column &c = plan.columns[i];
        if (c.cover < 255)
            continue;
        const int first = c.r0 + 1;
        const int last = c.r1 - 1;
        if (last < first)
            continue;
        ColumnSpan &span = spans[std::size_t(plan.c0) + i];
        if (span.last < span.first || (first <= span.last + 1 && last + 1 >= span.first)) {
            span = span.last < span.first
                       ? ColumnSpan{first, last}
                       : ColumnSpan{std::min(span.first, first), std::max(span.last, last)};
        } else if (last - first > span.last - span.first) {
            span = {first, last}; // two apart: the larger one is kept
        }
    }
}

bool drawColumnMapped(QImage &frame, const QImage &columns, const QRectF &source, const QTransform &map,
                      const std::vector<ColumnSpan> *hidden, bool dimmed, int firstColumn, int lastColumn)
{
    if (frame.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    Plan plan;
    if (!planColumns(plan, frame.size(), columns, source, map, firstColumn, lastColumn))
        return false;
    if (plan.columns.empty())
        return true;
    const int c0 = plan.c0;
    const int c1 = c0 + int(plan.columns.size()) - 1;
    const int ty0 = plan.ty0, ty1 = plan.ty1;
    auto *pixels = reinterpret_cast<Pixel *>(frame.bits());
    const qsizetype stride = frame.bytesPerLine() / qsizetype(sizeof(Pixel));
    if (hidden && hidden->size() >= std::size_t(c1 + 1)) {
        for (int col = c0; col <= c1; ++col) {
            Column &c = plan.columns[std::size_t(col - c0)];
            c.hiddenFirst = (*hidden)[std::size_t(col)].first;
            c.hiddenLast = (*hidden)[std::size_t(col)].last;
        }
    }
    const std::int32_t pFirst = ty0 << 16, pLast = ty1 << 16;
    // A few columns at a time, row by row: the frame is written and each texture column read
    // in memory order.
    constexpr int kGroup = 16;
    for (int g0 = c0; g0 <= c1; g0 += kGroup) {
        const int g1 = std::min(c1, g0 + kGroup - 1);
        int rowFirst = frame.height(), rowLast = -1;
        for (int col = g0; col <= g1; ++col) {
            const Column &c = plan.columns[std::size_t(col - c0)];
            if (c.r1 >= c.r0) {
                rowFirst = std::min(rowFirst, c.r0);
                rowLast = std::max(rowLast, c.r1);
            }
        }
        for (int row = rowFirst; row <= rowLast; ++row) {
            Pixel *line = pixels + row * stride;
            for (int col = g0; col <= g1; ++col) {
                Column &c = plan.columns[std::size_t(col - c0)];
                if (row < c.r0 || row > c.r1)
                    continue;
                const std::int32_t p = c.p;
                c.p += c.dp;
                if (row >= c.hiddenFirst && row <= c.hiddenLast)
                    continue; // under a picture drawn later
                int i0, i1;
                Pixel weight;
                if (p <= pFirst) {
                    i0 = i1 = ty0;
                    weight = 256;
                } else if (p >= pLast) {
                    i0 = i1 = ty1;
                    weight = 256;
                } else {
                    i0 = int(p >> 16);
                    i1 = i0 + 1;
                    weight = 256 - Pixel((p >> 8) & 0xff);
                }
                Pixel s;
                if (c.weight == 256) {
                    s = weight == 256 ? c.first[i0] : mix256(c.first[i0], weight, c.first[i1]);
                } else {
                    const Pixel upper = mix256(c.first[i0], c.weight, c.second[i0]);
                    s = weight == 256 ? upper
                                      : mix256(upper, weight, mix256(c.first[i1], c.weight, c.second[i1]));
                }
                if (dimmed)
                    s = ((s >> 2) & 0x003f3f3f) | ((s >> 25) << 24);
                const Pixel cover = row == c.r0 ? c.coverFirst : row == c.r1 ? c.coverLast : c.cover;
                if (cover < 255)
                    s = byteMul(s, cover);
                Pixel &d = line[col];
                const Pixel alpha = s >> 24;
                if (alpha == 255)
                    d = s;
                else if (s)
                    d = s + byteMul(d, 255 - alpha);
            }
        }
    }
    return true;
}

bool drawAllColumnMapped(QImage &frame, const std::vector<ColumnDraw> &draws, int threads)
{
    if (frame.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    for (const ColumnDraw &d : draws) {
        Plan plan;
        if (!planColumns(plan, frame.size(), *d.columns, d.source, d.map))
            return false;
    }
    // The pixels are made the frame's own here, once: each stripe then draws through an image
    // of its own over the same memory (an image is not to be written from two threads).
    uchar *bits = frame.bits();
    const int width = frame.width(), height = frame.height();
    const qsizetype bytesPerLine = frame.bytesPerLine();
    // Stripes narrower than this gain less than a thread costs to start.
    constexpr int kNarrowest = 128;
    const int stripes = std::max(1, std::min(threads, width / kNarrowest));
    auto drawStripe = [&](int stripe) {
        QImage view(bits, width, height, bytesPerLine, QImage::Format_ARGB32_Premultiplied);
        const int first = width * stripe / stripes, last = width * (stripe + 1) / stripes - 1;
        for (const ColumnDraw &d : draws)
            drawColumnMapped(view, *d.columns, d.source, d.map, d.hidden, d.dimmed, first, last);
    };
    std::vector<std::thread> helpers;
    int started = 1;
    for (; started < stripes; ++started) {
        try {
            helpers.emplace_back(drawStripe, started);
        } catch (const std::system_error &) {
            break; // the rest on this thread
        }
    }
    drawStripe(0);
    for (int stripe = started; stripe < stripes; ++stripe)
        drawStripe(stripe);
    for (std::thread &helper : helpers)
        helper.join();
    return true;
}

QImage transposedImage(const QImage &image)
{
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(source.height(), source.width(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    constexpr int kBlock = 32; // a block at a time: both sides stay in the cache
    for (int y0 = 0; y0 < source.height(); y0 += kBlock) {
        for (int x0 = 0; x0 < source.width(); x0 += kBlock) {
            const int y1 = std::min(source.height(), y0 + kBlock);
            const int x1 = std::min(source.width(), x0 + kBlock);
            for (int y = y0; y < y1; ++y) {
                const auto *in = reinterpret_cast<const Pixel *>(source.constScanLine(y));
                for (int x = x0; x < x1; ++x)
                    reinterpret_cast<Pixel *>(out.scanLine(x))[y] = in[x];
            }
        }
    }
    return out;
}

} // namespace zembo
