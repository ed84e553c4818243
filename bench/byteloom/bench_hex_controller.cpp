// Typing through the hex editor controller: one keystroke at a time (coalescing allowed,
// batches delivered to a recording representer) in the middle of a 4 KiB file and of a
// 100 GiB sparse file. The per-keystroke cost must be flat in the file size and within a few
// times the engine's bare one-byte insert; one undo and one redo take the whole run back
// and forth.

#include "BLBTreeByteArray.h"
#include "BLController.h"
#include "BLFileByteSlice.h"
#include "BLRepresenter.h"
#include "BLSharedMemoryByteSlice.h"
#include "BLUndoManager.h"
#include "BenchSupport.h"
#include "ScratchFolder.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace byteloom;
using namespace byteloom::bench;

namespace {

// A view handle with no widget behind it. It reports a fixed frame and ignores setFrame, so the
// page size cannot change during a run.
class FrameView final : public BLRepresenterViewHandle
{
public:
    QRectF frame() const override { return QRectF(0, 0, 160, 300); }
    void setFrame(const QRectF &) override {}
};

// Stands in for a real column: it draws nothing and only counts the batches it is handed, so
// drawing adds no cost to the keystroke times.
class CountingRepresenter final : public BLRepresenter
{
public:
    long batches = 0;
    std::unique_ptr<BLRepresenterViewHandle> createView() override { return std::make_unique<FrameView>(); }
    void controllerDidChange(BLControllerPropertyBits) override { ++batches; }
    std::uint64_t maximumBytesPerLineForViewWidth(float) const override { return 16; }
    // At 15 units a line, the 300-high frame of FrameView gives 20 lines.
    double maximumAvailableLinesForViewHeight(float height) const override { return height / 15.0; }
};

// Null when the file cannot be opened, which both callers check. The slice goes into the empty
// range at 0 of a new array, so the file is its whole content.
std::shared_ptr<BLBTreeByteArray> arrayOverFile(const std::string &path)
{
    auto file = BLFileReference::createWithPath(path);
    if (!file)
        return nullptr;
    auto array = BLBTreeByteArray::create();
    array->insertByteSliceInRange(BLFileByteSlice::createWithFile(file), BLRange{0, 0});
    return array;
}

// Times are in seconds. On an early return ok stays false, and main then reports failure instead
// of printing figures.
struct Typed
{
    double perKey = -1;
    double undo = 0;
    double redo = 0;
    std::size_t slices = 0;
    bool ok = false;
};

Typed typeInto(const std::string &path, int keys)
{
    Typed result;
    auto array = arrayOverFile(path);
    if (!array)
        return result;
    BLController controller;
    auto undo = std::make_shared<BLUndoManager>();
    controller.setUndoManager(undo);
    auto representer = std::make_shared<CountingRepresenter>();
    controller.addRepresenter(representer);
    controller.setByteArray(array);
    controller.representerChangedProperties(representer.get(),
                                            BLPropertyBytesPerLine | BLPropertyDisplayedLines);
    // Taken before any typing, because the final check compares the array's length with this one
    // plus the keys.
    const std::uint64_t length = array->length();
    // A zero-length range is a caret: in the 4,096-byte file it stands before byte 2048, so typing
    // inserts and replaces nothing.
    controller.setSelectedContentsRanges({BLRange{length / 2, 0}});
    auto start = std::chrono::steady_clock::now();
    // Bytes run from a to z and start again at key 26. The 0 replaces no earlier byte and the true
    // permits coalescing. A refused insert ends the run with ok still false.
    for (int i = 0; i < keys; ++i)
        if (!controller.insertDataReplacingPreviousBytesAllowUndoCoalescing({std::uint8_t('a' + i % 26)}, 0,
                                                                            true))
            return result;
    result.perKey = secondsSince(start) / keys;
    // Counted before the undo, so the figure shows how far typing alone has split the array.
    result.slices = array->byteSlices().size();
    start = std::chrono::steady_clock::now();
    const bool undone = controller.undo();
    result.undo = secondsSince(start);
    start = std::chrono::steady_clock::now();
    const bool redone = controller.redo();
    result.redo = secondsSince(start);
    // A single undo step shows that the keystrokes did coalesce. The length is read after the
    // redo, so it must include every typed byte again.
    result.ok = undone && redone && undo->undoStepCount() == 1 && array->length() == length + keys;
    return result;
}

// The engine's bare one-byte insert at the same place of the same kind of array.
double bareInsert(const std::string &path, int keys)
{
    // A fresh array, so that slices left by typeInto cannot slow this run.
    auto array = arrayOverFile(path);
    if (!array)
        return -1;
    const std::uint64_t at = array->length() / 2;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < keys; ++i) {
        const std::uint8_t byte = std::uint8_t('a' + i % 26);
        // Each byte lands just after the previous one, as typed text does: at 2048, then 2049, in
        // a 4,096-byte file. Making the slice is part of the timed work.
        array->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData(&byte, 1),
                                      BLRange{at + std::uint64_t(i), 0});
    }
    return secondsSince(start) / keys;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the application object, which picks its platform plugin when constructed. A
    // value already in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1); // fonts only: no window is shown
    QGuiApplication app(argc, argv);
    ScratchFolder scratch;
    if (!scratch.isValid())
        return 1;
    const int keys = smokeRun() ? 500 : 10000;
    const std::string small = scratch.file("small");
    const std::string huge = scratch.file("huge");
    // The ull suffix matters: 100 << 30 does not fit in an int.
    if (!makeFile(small, 4096, false) || !makeFile(huge, smokeRun() ? (1ull << 30) : (100ull << 30), true))
        return 1;
    const Typed a = typeInto(small, keys);
    const Typed b = typeInto(huge, keys);
    if (!a.ok || !b.ok) {
        std::fprintf(stderr, "typing, undo or redo did not come out as expected\n");
        return 1;
    }
    const double bare = bareInsert(huge, keys);
    std::printf("%d keystrokes, one at a time, coalesced into one undo step\n", keys);
    // Seconds times 1e6 gives microseconds. The goals appear in the labels only and do not affect
    // the exit status.
    printRow("per keystroke, large file vs 4 KiB file (goal <= 1.5)", b.perKey * 1e6, "4 KiB file",
             a.perKey * 1e6, "us");
    printRow("per keystroke vs engine's bare insert (goal <= 3)", b.perKey * 1e6, "bare insert", bare * 1e6,
             "us");
    std::printf("undo of the run: %.3f ms (4 KiB), %.3f ms (large); goal < 10 ms\n", a.undo * 1e3,
                b.undo * 1e3);
    std::printf("redo of the run: %.3f ms (4 KiB), %.3f ms (large); goal < 10 ms\n", a.redo * 1e3,
                b.redo * 1e3);
    std::printf("slices after typing: %zu (4 KiB), %zu (large)\n", a.slices, b.slices);
    return 0;
}
