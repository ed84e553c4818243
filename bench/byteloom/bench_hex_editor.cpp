// The whole hex editor screen, offscreen at 1280 × 800:
// - open to first paint: the screen made over a 4 KiB file and over a 100 GiB sparse file,
//   timed until its hexadecimal column has painted once. The huge file must open as fast as
//   the small one (goal <= 1.2, under 100 ms); xxd -l 512 of each file is printed beside.
// - memory: the peak resident size of one editing run (10,000 random jumps with a redraw
//   each, a search for an absent 8-byte pattern, Select All and Copy, 1,000 bytes typed at
//   ten places across the file, everything undone) above the editor at rest, on a 4 GiB
//   sparse file and on a 4 KiB file, each run in a process of its own. Growth goal
//   <= 64 MiB and ratio <= 1.5; the peak resident size of xxd over each file is printed
//   beside (GNU time).
// Figures that miss a goal are printed, never failed on; only a run that does not work
// (no paint, a search that matches or never ends, an undo that does not restore) fails.

#include "BLController.h"
#include "BLHexTextRepresenter.h"
#include "BLLayoutRepresenter.h"
#include "BLLayoutRepresenterView.h"
#include "BLQtMainThreadDispatcher.h"
#include "BLQtPasteboard.h"
#include "BLRepresenterTextView.h"
#include "BLRepresenterWidget.h"
#include "BLStringEncodingTextRepresenter.h"
#include "BLUndoManager.h"
#include "BenchSupport.h"
#include "HexEditorController.h"
#include "HexEditorSearch.h"
#include "ScratchFolder.h"

#include "platform/ui/ScriptedAlertPresenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace byteloom;
using namespace byteloom::bench;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kTimeoutMs = 60000;

// Sets when a widget has been painted.
class PaintWatcher final : public QObject
{
public:
    explicit PaintWatcher(QWidget *widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintWatcher() override
    {
        if (m_widget)
            m_widget->removeEventFilter(this);
    }
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint)
            painted = true;
        return false;
    }

private:
    QPointer<QWidget> m_widget;
};

// Runs the event loop until the condition holds or the time-out passes.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = kTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

QWidget *hexColumn(HexEditorController &screen)
{
    return BLRepresenterWidget::widgetOf(screen.hexRep());
}

// The screen over a file, shown, once its hexadecimal column has painted; null when it
// could not be opened or never painted.
std::unique_ptr<HexEditorController> openToFirstPaint(const std::string &path)
{
    std::unique_ptr<HexEditorController> screen(HexEditorController::create(QString::fromStdString(path)));
    if (!screen)
        return nullptr;
    PaintWatcher watcher(hexColumn(*screen));
    screen->resize(kWidth, kHeight);
    screen->show();
    if (!waitUntil([&watcher] { return watcher.painted; }))
        return nullptr;
    return screen;
}

// Milliseconds from making the screen to the first paint of its hexadecimal column, the
// median of the runs for each file, the files taken in turn so that a change of the
// machine's load falls on both; empty when a run failed.
std::vector<double> openToFirstPaintMs(const std::vector<std::string> &paths, int runs)
{
    std::vector<std::vector<double>> times(paths.size());
    for (int i = 0; i < runs; ++i) {
        for (std::size_t p = 0; p < paths.size(); ++p) {
            const auto start = std::chrono::steady_clock::now();
            std::unique_ptr<HexEditorController> screen = openToFirstPaint(paths[p]);
            const double elapsed = secondsSince(start) * 1000;
            if (!screen)
                return {};
            times[p].push_back(elapsed);
        }
    }
    std::vector<double> medians;
    for (std::vector<double> &t : times) {
        std::sort(t.begin(), t.end());
        medians.push_back(t[t.size() / 2]);
    }
    return medians;
}

// Whether the document holds the file's bytes at the ten places typed at.
bool sameBytesAsFile(BLController &controller, const std::string &path, std::uint64_t length)
{
    std::ifstream file(path, std::ios::binary);
    for (int place = 0; place < 10; ++place) {
        const std::uint64_t at = length / 10 * static_cast<std::uint64_t>(place);
        const std::uint64_t count = std::min<std::uint64_t>(256, length - at);
        std::string expected(count, '\0');
        file.seekg(static_cast<std::streamoff>(at));
        file.read(expected.data(), static_cast<std::streamsize>(count));
        const QByteArray shown = controller.dataForRange(BLRange{at, count});
        if (!file || shown != QByteArray::fromStdString(expected))
            return false;
    }
    return true;
}

// One editing run in this process: prints "rest KIB peak KIB" and answers 0, or prints
// what went wrong and answers 1.
int editingRun(const std::string &path, int jumps)
{
    zembo::ScriptedAlertPresenter alerts;
    BLQtMainThreadDispatcher::install();
    BLQtPasteboard::installAsGeneral();
    std::unique_ptr<HexEditorController> screen = openToFirstPaint(path);
    if (!screen) {
        std::fprintf(stderr, "%s: the editor did not open and paint\n", path.c_str());
        return 1;
    }
    BLController &controller = *screen->fileController();
    QWidget *layoutView = screen->layoutRep()->layoutView();
    QCoreApplication::processEvents();
    const long rest = residentKiB();
    const bool peakReset = resetPeakResident();
    const std::uint64_t length = controller.contentsLength();

    // Random jumps, each drawn.
    std::mt19937_64 rng(42);
    const double lines = static_cast<double>(controller.totalLineCount());
    for (int i = 0; i < jumps; ++i) {
        controller.scrollToLine(std::floor(std::uniform_real_distribution<double>(0, lines)(rng)));
        layoutView->repaint();
    }

    // A search through the whole file for a pattern it does not hold.
    bool finished = false, matched = true;
    QObject::connect(screen.get(), &HexEditorController::searchFinished, [&](bool m) {
        finished = true;
        matched = m;
    });
    screen->showSearchbar();
    screen->search()->searchBarSelectedScopeButtonIndexDidChange(HexEditorSearch::ScopeHex);
    screen->search()->searchBarSearchButtonClicked(QStringLiteral("deadbeef01234567"));
    if (!waitUntil([&finished] { return finished; }) || matched) {
        std::fprintf(stderr, "%s: the search for an absent pattern %s\n", path.c_str(),
                     finished ? "matched" : "never ended");
        return 1;
    }
    screen->cancelSearchBarEditing();

    // Select All and Copy in the hexadecimal column (too large a copy is offered to this
    // program only, with a message).
    BLRepresenterTextView *hexView = screen->hexRep()->textView();
    hexView->selectAll();
    hexView->copy();
    QCoreApplication::processEvents();

    // 1,000 bytes typed in the text column, 100 at each of ten places across the file.
    BLRepresenterTextView *textView = screen->asciiRep()->textView();
    for (int place = 0; place < 10; ++place) {
        const std::uint64_t at = length / 10 * static_cast<std::uint64_t>(place);
        controller.setSelectedContentsRanges({BLRange{at, 0}});
        controller.maximizeVisibilityOfContentsRange(BLRange{at, 0});
        for (int i = 0; i < 100; ++i)
            textView->insertText(QString(QChar('a' + i % 26)));
        layoutView->repaint();
    }
    if (controller.contentsLength() != length + 1000) {
        std::fprintf(stderr, "%s: typing did not add 1,000 bytes\n", path.c_str());
        return 1;
    }
    while (controller.undoManager()->canUndo())
        if (!controller.undo())
            break;
    layoutView->repaint();
    if (controller.contentsLength() != length || !sameBytesAsFile(controller, path, length)) {
        std::fprintf(stderr, "%s: undo did not restore the file's bytes\n", path.c_str());
        return 1;
    }
    const long peak = peakResidentKiB();
    std::printf("%ld %ld %d\n", rest, peak, peakReset ? 1 : 0);
    return 0;
}

struct Memory
{
    long rest = -1;
    long peak = -1;
    bool peakFromRest = false;
    double growthMiB() const { return double(peak - rest) / 1024; }
};

// An editing run in a process of its own, so that the runs do not share a peak.
Memory editingRunInChild(const std::string &path, int jumps, const std::string &outputPath)
{
    Memory memory;
    if (timeProgram({"/proc/self/exe", "--editing-run", path, std::to_string(jumps)}, outputPath) < 0)
        return memory;
    std::ifstream in(outputPath);
    int fromRest = 0;
    in >> memory.rest >> memory.peak >> fromRest;
    memory.peakFromRest = fromRest != 0;
    if (!in)
        memory = Memory{};
    return memory;
}

// Peak resident size of "xxd FILE > /dev/null" in KiB, measured by GNU time, or -1.
long xxdPeakKiB(const std::string &path, const std::string &timeOutput)
{
    if (timeProgram({"/usr/bin/time", "-o", timeOutput, "-f", "%M", "xxd", path}) < 0)
        return -1;
    std::ifstream in(timeOutput);
    long kib = -1;
    in >> kib;
    return in ? kib : -1;
}

// A scratch home, so that the editor reads and writes no preference of the user's.
void useScratchHome(const std::string &folder)
{
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const std::string path = folder + "/" + name;
        std::filesystem::create_directories(path);
        setenv(name, path.c_str(), 1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc == 4 && std::strcmp(argv[1], "--editing-run") == 0) {
        QApplication app(argc, argv);
        return editingRun(argv[2], std::atoi(argv[3]));
    }

    ScratchFolder scratch;
    if (!scratch.isValid())
        return 1;
    useScratchHome(scratch.file("home"));
    QApplication app(argc, argv);
    zembo::ScriptedAlertPresenter alerts;
    BLQtMainThreadDispatcher::install();

    const bool smoke = smokeRun();
    const std::string small = scratch.file("small");
    const std::string huge = scratch.file("huge");
    const std::string large = scratch.file("large");
    const std::uint64_t hugeSize = smoke ? (1ull << 30) : (100ull << 30);
    const std::uint64_t largeSize = smoke ? (32ull << 20) : (4ull << 30);
    if (!makeFile(small, 4096, false) || !makeFile(huge, hugeSize, true) || !makeFile(large, largeSize, true))
        return 1;
    const int runs = smoke ? 9 : 21;
    const int jumps = smoke ? 200 : 10000;

    // Open to first paint, after openings that load fonts and warm the caches.
    const std::vector<double> warmUp = openToFirstPaintMs({small, huge}, 2);
    const std::vector<double> open = openToFirstPaintMs({small, huge}, runs);
    if (warmUp.empty() || open.empty()) {
        std::fprintf(stderr, "the editor did not open and paint\n");
        return 1;
    }
    const double smallOpen = open[0];
    const double hugeOpen = open[1];
    const std::string hugeName = smoke ? "1 GiB" : "100 GiB";
    const std::string largeName = smoke ? "32 MiB" : "4 GiB";
    printRow("open to first paint, 4 KiB", smallOpen, "xxd -l 512",
             timeProgram({"xxd", "-l", "512", small}) * 1000, "ms");
    printRow("open to first paint, " + hugeName + " sparse", hugeOpen, "xxd -l 512",
             timeProgram({"xxd", "-l", "512", huge}) * 1000, "ms");
    printRow("open " + hugeName + " vs 4 KiB (goal <= 1.2, < 100 ms)", hugeOpen, "4 KiB", smallOpen, "ms");

    // Memory of an editing run.
    const Memory smallRun = editingRunInChild(small, jumps, scratch.file("small-run"));
    const Memory largeRun = editingRunInChild(large, jumps, scratch.file("large-run"));
    if (smallRun.rest < 0 || largeRun.rest < 0) {
        std::fprintf(stderr, "an editing run failed\n");
        return 1;
    }
    const long xxdSmall = xxdPeakKiB(small, scratch.file("time-small"));
    const long xxdLarge = xxdPeakKiB(large, scratch.file("time-large"));
    std::printf("editing run: %d jumps with redraw, absent 8-byte search, Select All and Copy, "
                "1,000 bytes typed, undone%s\n",
                jumps, largeRun.peakFromRest ? "" : " (peak not reset at rest: growth includes start-up)");
    std::printf("editor at rest: %.1f MiB (4 KiB), %.1f MiB (%s)\n", double(smallRun.rest) / 1024,
                double(largeRun.rest) / 1024, largeName.c_str());
    printRow("peak growth, 4 KiB file", smallRun.growthMiB(), "xxd peak RSS", double(xxdSmall) / 1024, "MiB");
    printRow("peak growth, " + largeName + " sparse (goal <= 64)", largeRun.growthMiB(), "xxd peak RSS",
             double(xxdLarge) / 1024, "MiB");
    printRow("peak " + largeName + " vs 4 KiB run (goal <= 1.5)", double(largeRun.peak) / 1024, "4 KiB run",
             double(smallRun.peak) / 1024, "MiB");
    return 0;
}
