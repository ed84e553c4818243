// 32-pixel thumbnails of many large JPEGs: our thumbnail job (one thread, then the per-tab
// queue on every core) beside ImageMagick's `convert -thumbnail 32x32` on the same files.
// Full run: 500 files of 4000x3000 (12 megapixels). `--files N --size WxH` for smaller runs.
#include "core/types/ScaleOperation.h"
#include "core/types/ScaleOperationQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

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

    QTemporaryDir dir;
    const QString first = dir.filePath("img0.jpg");
    std::printf("making %d JPEGs of %s...\n", files, qPrintable(size));
    std::fflush(stdout);
    if (!run(convert, {"-size", size, "plasma:fractal", "-seed", "7", "-quality", "90", first}))
        return 1;
    QStringList paths{first};
    for (int i = 1; i < files; ++i) {
        paths << dir.filePath(QString("img%1.jpg").arg(i));
        if (!QFile::copy(first, paths.last()))
            return 1;
    }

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

    timer.restart();
    for (const QString &path : paths) {
        if (!run(convert, {path, "-thumbnail", "32x32", dir.filePath("thumb.png")}))
            return 1;
    }
    const double reference = timer.nsecsElapsed() / 1e9;

    std::printf("thumbnails of %d files (%s), 32x32:\n", files, qPrintable(size));
    std::printf("  ScaleOperation, one thread      %8.3f s  %7.2f ms/file\n", oursSerial,
                1e3 * oursSerial / files);
    std::printf("  ScaleOperationQueue, %2d threads %8.3f s  %7.2f ms/file\n",
                ScaleOperationQueue().maxConcurrentOperationCount(), oursQueue, 1e3 * oursQueue / files);
    std::printf("  convert -thumbnail 32x32        %8.3f s  %7.2f ms/file\n", reference,
                1e3 * reference / files);
    std::printf("  ratio convert / ours: %.1fx (one thread), %.1fx (queue)\n", reference / oursSerial,
                reference / oursQueue);
    return made == files ? 0 : 1;
}
