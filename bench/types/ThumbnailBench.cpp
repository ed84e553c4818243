// 32-pixel thumbnails of camera-like JPEGs, one row per picture: our thumbnail job on one
// thread beside ImageMagick's `convert -define jpeg:size=64x64 -thumbnail 32x32` (the same
// scaled decode) on one thread, on the same file, taking turns with the order flipped every
// pair; medians of five. Decode is compared with decode: the reference's own start-up, the
// same command on a 1x1 picture timed in the same turns, is taken off its time. Pictures of
// 5 to 24 megapixels with sensor-like noise (which costs a decoder about three times what a
// smooth picture does), 4:2:0 and 4:2:2, without and with an EXIF thumbnail (4:3, and 3:2; a
// 3:2 picture's 4:3 one carries bars as cameras make it). Without an EXIF thumbnail both
// sides are bound by the same scaled decode, so parity is what is expected there.
// Then the per-tab queue on every core over all of them. `--scale F` makes every picture F
// times as wide and high (smaller runs).
#include "core/types/ScaleOperation.h"
#include "core/types/ScaleOperationQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace zembo;

namespace {

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Picture
{
    int width;
    int height;
    const char *sampling;  // ImageMagick's -sampling-factor: 2x2 is 4:2:0, 2x1 4:2:2
    const char *thumbnail; // "" none, "4:3", "3:2"
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    double scale = 1;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--scale")
            scale = args[i + 1].toDouble();
    }
    // ImageMagick's own program, not a wrapper that may stand before it on the path.
    const QString convert = QStandardPaths::findExecutable("convert", {"/usr/bin"});
    const QString exiftool = QStandardPaths::findExecutable("exiftool");
    if (convert.isEmpty() || exiftool.isEmpty()) {
        std::fprintf(stderr, "bench_thumbnails: ImageMagick's convert and exiftool are needed\n");
        return 1;
    }
    const Picture pictures[] = {
        {2736, 1824, "2x2", ""},    {4000, 3000, "2x1", ""},    {6000, 4000, "2x2", ""},
        {4000, 3000, "2x2", "4:3"}, {6000, 4000, "2x1", "4:3"}, {2736, 1824, "2x1", "3:2"},
        {5184, 3456, "2x2", "3:2"},
    };
    QTemporaryDir dir;
    constexpr int kRuns = 5;
    qputenv("MAGICK_THREAD_LIMIT", "1");
    std::printf(
        "32x32 thumbnails, one thread of ours against convert -define jpeg:size=64x64 -thumbnail 32x32 "
        "on one thread, its start-up (the same command on a 1x1 picture) taken off (ms per picture, "
        "medians of %d, taking turns; ratio: convert's decode / ours, higher is better)\n",
        kRuns);
    std::fflush(stdout);
    const QString tiny = dir.filePath("tiny.jpg");
    if (!run(convert, {"-size", "1x1", "xc:gray", tiny}))
        return 1;
    QStringList paths;
    bool allMade = true;
    int seed = 7;
    for (const Picture &p : pictures) {
        const int w = std::max(16, int(p.width * scale)), h = std::max(16, int(p.height * scale));
        const QString path = dir.filePath(QString("camera%1.jpg").arg(seed));
        if (!run(convert, {"-size", QString("%1x%2").arg(w).arg(h), "plasma:fractal", "-seed",
                           QString::number(seed++), "-attenuate", "0.5", "+noise", "Gaussian",
                           "-sampling-factor", p.sampling, "-quality", "90", path}))
            return 1;
        const QString kind = p.thumbnail;
        if (!kind.isEmpty()) {
            // As cameras write them: 160x120, or 160x107; a 3:2 picture's 4:3 one with bars.
            const QString small = dir.filePath("small.jpg");
            const QString box = kind == "4:3" ? "160x120" : "160x107";
            if (!run(convert, {path, "-thumbnail", box, "-background", "black", "-gravity", "center",
                               "-extent", box, small}) ||
                !run(exiftool, {"-q", "-overwrite_original", "-ThumbnailImage<=" + small, path}))
                return 1;
        }
        paths << path;
        auto thumbnailBy = [&](const QString &picture) {
            return run(convert, {"-define", "jpeg:size=64x64", picture, "-thumbnail", "32x32",
                                 dir.filePath("thumb.png")});
        };
        std::vector<double> ours, reference, startUp;
        for (int r = 0; r < kRuns; ++r) {
            for (int side = 0; side < 2; ++side) {
                QElapsedTimer timer;
                timer.start();
                if ((side == 0) == (r % 2 == 0)) {
                    ScaleOperation op(path, 0, 0, QSizeF(32, 32));
                    op.main();
                    allMade = allMade && !op.scaledImage().isNull();
                    ours.push_back(timer.nsecsElapsed() / 1e6);
                } else {
                    if (!thumbnailBy(path))
                        return 1;
                    reference.push_back(timer.nsecsElapsed() / 1e6);
                    timer.restart();
                    if (!thumbnailBy(tiny))
                        return 1;
                    startUp.push_back(timer.nsecsElapsed() / 1e6);
                }
            }
        }
        const double decode = std::max(0.0, median(reference) - median(startUp));
        const double mp = w * double(h) / 1e6;
        const QString label =
            QString("%1x%2 (%3 MP) %4, %5")
                .arg(w)
                .arg(h)
                .arg(mp, 0, 'f', 1)
                .arg(p.sampling == QString("2x2") ? "4:2:0" : "4:2:2")
                .arg(kind.isEmpty() ? QString("no EXIF thumbnail") : kind + " EXIF thumbnail");
        std::printf(
            "%-52s ours %8.2f ms | convert %8.2f ms less %6.2f ms start-up | ratio %.2f (goal >= %s)\n",
            qPrintable(label), median(ours), median(reference), median(startUp), decode / median(ours),
            kind.isEmpty() ? "0.9, parity" : "3");
        std::fflush(stdout);
    }

    QElapsedTimer timer;
    timer.start();
    {
        ScaleOperationQueue queue;
        for (int r = 0; r < kRuns; ++r)
            for (const QString &path : paths)
                queue.addOperation(std::make_shared<ScaleOperation>(path, 0, 0, QSizeF(32, 32)));
        queue.waitUntilAllOperationsAreFinished();
    }
    std::printf("all pictures %d times through the queue on %d threads: %.2f ms per picture\n", kRuns,
                ScaleOperationQueue().maxConcurrentOperationCount(),
                timer.nsecsElapsed() / 1e6 / (kRuns * paths.size()));
    return allMade ? 0 : 1;
}
