#pragma once

#include <QImage>
#include <QRect>

namespace zembo::test {

// Share of the drawn (not near-white) pixels of a rectangle of a, against one of the same size
// of b, that differ clearly between the two: about 0 when both show the same row, large for
// rows of other names. 1 when a rectangle lies outside its picture or the sizes differ.
double differingShare(const QImage &a, const QImage &b, const QRect &rectA, const QRect &rectB);

} // namespace zembo::test
