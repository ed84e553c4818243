// 32-pixel thumbnails of many large JPEGs: our thumbnail job (one thread, then the per-tab
// queue on every core) beside ImageMagick's `convert -define jpeg:size=64x64 -thumbnail 32x32`
// (the same scaled decode) on one thread, on the same files. Full run: 500 files of 4000x3000
// (12 megapixels). `--files N --size WxH` for smaller runs.
#include "core/types/ScaleOperation.h"
#include "core/types/ScaleOperationQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int files = 500;
    QString size = "4000x3000";
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--files")
            files = args[i + 1].toInt();
        else if (args[i] == "--size")
            size = args[i + 1];
    }
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty()) {
        std::fprintf(stderr, "bench_thumbnails: ImageMagick's convert is needed as the reference\n");
        return 1;
    }

    // Camera-like pictures, all different: plasma of its own seed, landscape and portrait,
    // every other one carrying a 160x120 (or 120x160) EXIF thumbnail the way cameras write
    // it. The run cycles through them.
    QTemporaryDir dir;
    const int distinct = std::min(files, 12);
    std::printf("making %d different JPEGs of %s (half with an embedded thumbnail)...\n", distinct,
                qPrintable(size));
    std::fflush(stdout);
    const bool exiftool = !QStandardPaths::findExecutable("exiftool").isEmpty();
    if (!exiftool)
        std::fprintf(stderr, "bench_thumbnails: exiftool is missing: no picture carries a thumbnail\n");
    QStringList originals;
    for (int i = 0; i < distinct; ++i) {
        const QStringList wh = size.split('x');
        const QString shape = i % 4 < 2 ? size : wh.value(1) + 'x' + wh.value(0);
        const QString path = dir.filePath(QString("camera%1.jpg").arg(i));
        if (!run(convert, {"-size", shape, "plasma:fractal", "-seed", QString::number(7 + i), "-quality",
                           QString::number(85 + i % 10), path}))
            return 1;
        if (exiftool && i % 2 == 1) {
            const QString small = dir.filePath("small.jpg");
            if (!run(convert, {path, "-thumbnail", i % 4 < 2 ? "160x120!" : "120x160!", small}) ||
                !run("exiftool", {"-q", "-overwrite_original", "-ThumbnailImage<=" + small, path}))
                return 1;
        }
        originals << path;
    }
    QStringList paths;
    for (int i = 0; i < files; ++i)
        paths << originals[i % distinct];

    QElapsedTimer timer;
    timer.start();
    int made = 0;
    for (const QString &path : paths) {
        ScaleOperation op(path, 0, 0, QSizeF(32, 32));
        op.main();
        made += op.scaledImage().isNull() ? 0 : 1;
    }
    const double oursSerial = timer.nsecsElapsed() / 1e9;

    timer.restart();
    {
        ScaleOperationQueue queue;
        for (const QString &path : paths)
            queue.addOperation(std::make_shared<ScaleOperation>(path, 0, 0, QSizeF(32, 32)));
        queue.waitUntilAllOperationsAreFinished();
    }
    const double oursQueue = timer.nsecsElapsed() / 1e9;

    // The reference on one core too, decoding scaled as we do.
    qputenv("MAGICK_THREAD_LIMIT", "1");
    timer.restart();
    for (const QString &path : paths) {
        if (!run(convert,
                 {"-define", "jpeg:size=64x64", path, "-thumbnail", "32x32", dir.filePath("thumb.png")}))
            return 1;
    }
    const double reference = timer.nsecsElapsed() / 1e9;

    std::printf("thumbnails of %d files (%s), 32x32:\n", files, qPrintable(size));
    std::printf("  ScaleOperation, one thread      %8.3f s  %7.2f ms/file\n", oursSerial,
                1e3 * oursSerial / files);
    std::printf("  ScaleOperationQueue, %2d threads %8.3f s  %7.2f ms/file\n",
                ScaleOperationQueue().maxConcurrentOperationCount(), oursQueue, 1e3 * oursQueue / files);
    std::printf("  convert -define jpeg:size=64x64 -thumbnail 32x32, one thread %8.3f s  %7.2f ms/file\n",
                reference, 1e3 * reference / files);
    std::printf("  ratio convert / ours per core: %.1fx (goal >= 3), queue: %.1fx\n", reference / oursSerial,
                reference / oursQueue);
    return made == files ? 0 : 1;
}
