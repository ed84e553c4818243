// First text shown by the text viewer for a large file beside a 4 KiB one (goal: at most 1.5
// times as long), and beside a reference that does the least any viewer must do to show the
// first screen: `head -c 1048576 FILE | iconv -f UTF-8 -t UTF-16LE` (read the first part and
// decode it), started as a shell pipeline.
// Full run: a 1 GiB file; with ZEMBO_BENCH_SMOKE set (CTest), a 64 MiB one (still shown in parts).
#include "viewers/text/TextViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace zembo;

namespace {

bool makeTextFile(const QString &path, qint64 bytes)
{
    QProcess p;
    p.setStandardOutputFile(path);
    p.start("sh", {"-c", QStringLiteral(
                             "yes 'The quick brown fox jumps over the lazy dog, 0123456789.' | head -c %1")
                             .arg(bytes)});
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Milliseconds from opening the viewer on the file until its first text is painted.
double firstText(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    TextViewController viewer(path, nullptr);
    bool shown = false;
    QObject::connect(&viewer, &TextViewController::textShown, [&] { shown = true; });
    viewer.resize(1024, 768);
    viewer.show();
    while (!shown)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    // Painted into the window, as the user sees it. A grab paints into a new picture of the
    // whole window instead; its first one after the large file's text cost about ten times
    // the painting here, the small file's not.
    viewer.repaint();
    const double ms = timer.nsecsElapsed() / 1e6;
    const bool loaded = viewer.loadResult().loaded;
    // The rest of the text is still coming in: the viewer goes once it is in.
    bool whole = viewer.isLoaded();
    QObject::connect(&viewer, &TextViewController::loaded, [&] { whole = true; });
    while (!whole)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return loaded ? ms : -1;
}

double reference(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start("sh", {"-c", "head -c 1048576 \"$1\" | iconv -f UTF-8 -t UTF-16LE >/dev/null", "sh", path});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

// The best of a few runs (the first warms the page cache).
template <typename F> double best(F measure, int runs = 3)
{
    double result = -1;
    for (int i = 0; i < runs; ++i) {
        const double ms = measure();
        if (ms < 0)
            return -1;
        result = result < 0 ? ms : std::min(result, ms);
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool smoke =
        !qEnvironmentVariableIsEmpty("ZEMBO_BENCH_SMOKE") && qgetenv("ZEMBO_BENCH_SMOKE") != "0";
    const qint64 large = smoke ? 64ll << 20 : 1ll << 30;
    QTemporaryDir dir;
    const QString big = dir.filePath("large.txt");
    const QString small = dir.filePath("small.txt");
    if (!makeTextFile(big, large) || !makeTextFile(small, 4096)) {
        std::fprintf(stderr, "bench_textviewer: could not write the text files\n");
        return 1;
    }
    const double bigMs = best([&] { return firstText(big); });
    const double smallMs = best([&] { return firstText(small); });
    const double refMs = best([&] { return reference(big); });
    if (bigMs < 0 || smallMs < 0 || refMs < 0) {
        std::fprintf(stderr, "bench_textviewer: a run failed\n");
        return 1;
    }
    std::printf("first text, %lld MiB file: %.1f ms; 4 KiB file: %.1f ms; ratio %.2f (goal <= 1.5)\n",
                large >> 20, bigMs, smallMs, bigMs / smallMs);
    std::printf("reference head -c 1 MiB | iconv: %.1f ms; ratio %.2f\n", refMs, bigMs / refMs);
    return 0;
}
