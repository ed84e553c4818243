#pragma once

#include <QImage>

namespace zembo {

// One picture of the tab overview made ready for drawing: a square texture with the picture
// fitted and centred on transparent black, its mirror (colours halved at half opacity), and the height of
// the picture inside the square as a fraction of the side.
struct TabrolaRecord
{
    QImage texture;
    QImage dimmed;
    float transposeFactor = 1;
    float widthFactor = 1; // the same for the picture's width

    // What drawing reads: the texture scaled to `side` (never above the texture's) and stored
    // column by column; made again only when the side changes. The mirror is drawn from it
    // dimmed as it is drawn.
    QImage columns;
    int columnsSide = 0;
    bool opaque = false; // no transparency inside the picture

    static TabrolaRecord fromImage(const QImage &picture, int side);
    void prepareColumns(int side);
};

} // namespace zembo
