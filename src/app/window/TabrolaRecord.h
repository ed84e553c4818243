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

    static TabrolaRecord fromImage(const QImage &picture, int side);
};

} // namespace zembo
