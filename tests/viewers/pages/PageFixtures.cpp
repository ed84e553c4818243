/*
 * Grabs a page view once its tiles are in, scores how far two pictures differ and runs an outside
 * tool, so that view tests can compare what is shown with a reference.
 */
#include "PageFixtures.h"

#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/pages/NoFadeTiledLayer.h"
#include "viewers/pages/PageScrollView.h"

#include <cstdlib>

namespace zembo::test {

QImage renderedPage(PageScrollView &view)
{
    QImage grab;
    const bool done = waitFor(
        [&] {
            grab = view.grab().toImage();
            return !view.tiledLayer() || view.tiledLayer()->isComplete();
        },
        test::kGuardMs);
    // A null image tells the caller of the timeout; passed on to meanDifference it gives 1e9,
    // which exceeds the tests' limits.
    if (!done)
        return {};
    // Tiles may have arrived between the last polled grab and the check that followed it, so the
    // finished view is grabbed afresh.
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

double meanDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 1e9;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column)
            sum += std::abs(qRed(p[column]) - qRed(q[column])) +
                   std::abs(qGreen(p[column]) - qGreen(q[column])) +
                   std::abs(qBlue(p[column]) - qBlue(q[column]));
    }
    return sum / (3.0 * x.width() * x.height());
}

bool convert(const QStringList &arguments)
{
    return runTool("convert", arguments) == 0;
}

} // namespace zembo::test
