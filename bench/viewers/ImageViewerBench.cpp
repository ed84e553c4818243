// First paint of a large JPEG in the picture page beside a small one and beside libjpeg-turbo's
// `djpeg -scale` at the same reduction (five rounds taking turns; the medians and the median of
// the ratios), and the peak memory at fit and panned at 100 %.
// Full run: 50 MP (8660x5773) against 1 MP (1155x770) in a 1024x768 page.
// `--large WxH --small WxH` for smaller runs.
#include "support/Median.h"
#include "viewers/pages/DecodeBudget.h"
#include "viewers/pages/ImageScrollView.h"
#include "viewers/pages/NoFadeTiledLayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

using namespace zembo;
using bench::median;

namespace {

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double peakRSSMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Until the window's own painting has drawn every visible tile: each finished tile wakes the
// event loop and asks for a paint, as it does on screen.
void waitPainted(ImageScrollView &view)
{
    while (!view.tiledLayer() || !view.tiledLayer()->isComplete())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Milliseconds from setting the picture until every visible tile is drawn.
double firstPaint(ImageScrollView &view, const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    view.setImageToPath(path);
    waitPainted(view);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QString large = "8660x5773";
    QString small = "1155x770";
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--large")
            large = args[i + 1];
        else if (args[i] == "--small")
            small = args[i + 1];
    }
    const QString convert = QStandardPaths::findExecutable("convert");
    const QString djpeg = QStandardPaths::findExecutable("djpeg");
    if (convert.isEmpty() || djpeg.isEmpty()) {
        std::fprintf(stderr, "bench_imageviewer: ImageMagick's convert and djpeg are needed\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString largePath = dir.filePath("large.jpg");
    const QString smallPath = dir.filePath("small.jpg");
    std::printf("making JPEGs of %s and %s...\n", qPrintable(large), qPrintable(small));
    std::fflush(stdout);
    if (!run(convert, {"-size", large, "gradient:red-blue", "-attenuate", "0.3", "+noise", "Uniform",
                       "-quality", "90", largePath}) ||
        !run(convert, {"-size", small, "gradient:red-blue", "-quality", "90", smallPath}))
        return 1;

    DecodeBudget budget(DecodeBudget::viewerBytes);
    ImageScrollView view;
    view.setDecodeBudget(&budget);
    view.resize(1024, 768);
    view.show();
    QCoreApplication::processEvents();
    const double emptyRSS = peakRSSMiB();

    std::vector<double> smallMs, largeMs, djpegMs, ratios;
    double fitRSS = 0;
    int denominator = 1;
    for (int round = 0; round < 5; ++round) {
        smallMs.push_back(firstPaint(view, smallPath));
        largeMs.push_back(firstPaint(view, largePath));
        fitRSS = std::max(fitRSS, peakRSSMiB());
        // djpeg at the reduction the fit level decodes (the power of two at or above the fit).
        const QSizeF size = view.imageSize();
        const double fit = std::min(1024 / size.width(), 768 / size.height());
        denominator = std::clamp(1 << int(std::floor(std::log2(1 / fit))), 1, 8);
        QElapsedTimer timer;
        timer.start();
        if (!run(djpeg, {"-scale", QString("1/%1").arg(denominator), "-outfile", dir.filePath("out.ppm"),
                         largePath}))
            return 1;
        djpegMs.push_back(timer.nsecsElapsed() / 1e6);
        ratios.push_back(largeMs.back() / djpegMs.back());
    }
    const QSizeF size = view.imageSize();

    // Panned at 100 % across the picture.
    view.restoreCenterPoint(QPointF(size.width() / 2, size.height() / 2), 1.0);
    for (int step = 0; step < 4; ++step) {
        view.scrollBy(QPointF(-400, -300));
        waitPainted(view);
    }
    const double pannedRSS = peakRSSMiB();
    std::printf("first paint: %.0f ms large, %.0f ms small: ratio %.2f\n", median(largeMs), median(smallMs),
                median(largeMs) / median(smallMs));
    std::printf("djpeg -scale 1/%d: %.0f ms: ratio %.2f (goal <= 1.5)\n", denominator, median(djpegMs),
                median(ratios));
    std::printf("peak RSS: empty %.0f MiB, at fit +%.0f MiB (goal <= 64), panned at 100 %% +%.0f MiB (goal "
                "<= %.0f)\n",
                emptyRSS, fitRSS - emptyRSS, pannedRSS - emptyRSS, budget.limit() / 1048576.0 + 64);
    return 0;
}
