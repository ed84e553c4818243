#pragma once

#include <QImage>
#include <QRectF>
#include <QTransform>

#include <limits>
#include <vector>

namespace zembo {

// Draws the part `source` of a texture through `map` (texture pixels to frame pixels) onto a
// frame, source over, when the map keeps vertical lines vertical (m21 = m23 = 0, as a picture
// turned about a vertical axis does): then each column of the frame shows one column of the
// texture, scaled and moved, so the perspective costs no more than a scaled copy. The texture
// comes column by column (`columns` = transposedImage(texture)), so a frame column reads
// memory in order. Bilinear filtering; the edges cover their share of the frame's pixels.
// Both images premultiplied ARGB32. Answers false, drawing nothing, for any other map or
// format.
// Rows of a frame column given as a span hidden (under an opaque picture drawn later) are
// left as they are.
struct ColumnSpan
{
    int first = 0;
    int last = -1; // empty when last < first
};
// `dimmed` draws the texture with its colours a quarter and its alpha a half (a mirror image).
// Only the frame's columns firstColumn to lastColumn are drawn.
bool drawColumnMapped(QImage &frame, const QImage &columns, const QRectF &source, const QTransform &map,
                      const std::vector<ColumnSpan> *hidden = nullptr, bool dimmed = false,
                      int firstColumn = 0, int lastColumn = std::numeric_limits<int>::max());

// One drawing of drawAllColumnMapped, with drawColumnMapped's arguments.
struct ColumnDraw
{
    const QImage *columns;
    QRectF source;
    QTransform map;
    const std::vector<ColumnSpan> *hidden = nullptr;
    bool dimmed = false;
};
// The drawings in their order, the same pixels as drawColumnMapped makes one after another,
// with the frame cut into up to `threads` stripes of columns drawn at once. False, drawing
// nothing, when drawColumnMapped refuses any of them.
bool drawAllColumnMapped(QImage &frame, const std::vector<ColumnDraw> &draws, int threads);

// Adds to spans (one per column of a frame of the given size) the rows the same drawing would
// cover fully (less the picture's outer row and two outer columns, which filtering mixes with
// what lies beyond); for an opaque picture, what it hides of those drawn before it. Nothing
// for a map drawColumnMapped refuses. Where two spans of a column do not touch, the longer
// stays.
void addCoveredRows(std::vector<ColumnSpan> &spans, QSize frameSize, const QImage &columns,
                    const QRectF &source, const QTransform &map);

// The image mirrored about its main diagonal: its columns become rows.
QImage transposedImage(const QImage &image);

} // namespace zembo
