/*
 * Compares two rectangles pixel by pixel, after bringing both pictures to one 32-bit format so
 * that rows can be read as QRgb.
 */
#include "support/PictureCompare.h"

#include <algorithm>
#include <cstdlib>

namespace zembo::test {

double differingShare(const QImage &a, const QImage &b, const QRect &rectA, const QRect &rectB)
{
    if (!a.rect().contains(rectA) || !b.rect().contains(rectB) || rectA.size() != rectB.size())
        return 1.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 drawn = 0;
    qint64 differing = 0;
    for (int row = 0; row < rectA.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(rectA.y() + row)) + rectA.x();
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(rectB.y() + row)) + rectB.x();
        for (int column = 0; column < rectA.width(); ++column) {
            // Skipped only when both pixels are near white: ink in just one picture still counts
            // as drawn.
            if (qGray(p[column]) > 230 && qGray(q[column]) > 230)
                continue;
            ++drawn;
            // The largest channel difference decides: (200,200,200) against (200,200,150) gives
            // 50, above 48.
            const int d = std::max({std::abs(qRed(p[column]) - qRed(q[column])),
                                    std::abs(qGreen(p[column]) - qGreen(q[column])),
                                    std::abs(qBlue(p[column]) - qBlue(q[column]))});
            differing += d > 48;
        }
    }
    // Two blank areas give 1.0, so they never pass as alike.
    return drawn == 0 ? 1.0 : double(differing) / double(drawn);
}

} // namespace zembo::test
