// Frame time of the hex editor's views: gutter, both byte columns and the scroller at
// 1280 × 800 in Courier 12, one full page drawn offscreen at the start, middle and end of a
// 100 GiB sparse file and at the start of a 4 KiB file, and 1,000 one-line scroll steps with
// a redraw each. A page must draw as fast at the end of the huge file as at the start of the
// small one (goal <= 1.2) and within 16 ms; xxd of the same page is printed beside.

#include "BLBTreeByteArray.h"
#include "BLController.h"
#include "BLFileByteSlice.h"
#include "BLHexTextRepresenter.h"
#include "BLLayoutRepresenter.h"
#include "BLLayoutRepresenterView.h"
#include "BLLineCountingRepresenter.h"
#include "BLStringEncodingTextRepresenter.h"
#include "BLVerticalScrollerRepresenter.h"
#include "BenchSupport.h"
#include "ScratchFolder.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace byteloom;
using namespace byteloom::bench;

namespace {

// A controller with its layout and four columns, drawn into an image instead of a window. Members
// are destroyed in reverse order, so the controller, declared first, outlives the references held
// here.
struct Editor
{
    BLController controller;
    std::shared_ptr<BLLayoutRepresenter> layout = std::make_shared<BLLayoutRepresenter>();
    std::shared_ptr<BLLineCountingRepresenter> gutter = std::make_shared<BLLineCountingRepresenter>();
    std::shared_ptr<BLHexTextRepresenter> hex = std::make_shared<BLHexTextRepresenter>();
    std::shared_ptr<BLStringEncodingTextRepresenter> text =
        std::make_shared<BLStringEncodingTextRepresenter>();
    std::shared_ptr<BLVerticalScrollerRepresenter> scroller =
        std::make_shared<BLVerticalScrollerRepresenter>();
    // The same size as the layout view's frame set in the constructor, so a draw covers the full
    // page. Change both together.
    QImage image{1280, 800, QImage::Format_RGB32};

    explicit Editor(const std::string &path)
    {
        QFont font(QStringLiteral("Courier"), 12);
        // Lets Qt fall back to another fixed-width font where Courier is not installed.
        font.setStyleHint(QFont::Monospace);
        controller.setFont(font);
        auto array = BLBTreeByteArray::create();
        array->insertByteSliceInRange(BLFileByteSlice::createWithFile(BLFileReference::createWithPath(path)),
                                      BLRange{0, 0});
        controller.setByteArray(array);
        controller.addRepresenter(layout);
        // Each column is registered twice: with the controller, whose data it shows, and with the
        // layout, which places it. The layout itself joined the controller just before.
        for (const std::shared_ptr<BLRepresenter> &rep :
             std::vector<std::shared_ptr<BLRepresenter>>{gutter, hex, text, scroller}) {
            controller.addRepresenter(rep);
            layout->addRepresenter(rep);
        }
        // Sized last, once the font, the data and all four columns are in place.
        layout->layoutView()->setFrame(QRectF(0, 0, 1280, 800));
    }
    // Detaches the columns while the layout and the controller still exist, since a destructor's
    // body runs before its members are destroyed.
    ~Editor()
    {
        for (const std::shared_ptr<BLRepresenter> &rep :
             std::vector<std::shared_ptr<BLRepresenter>>{gutter, hex, text, scroller})
            layout->removeRepresenter(rep);
    }
    void draw()
    {
        // The painter ends when it leaves scope, so the image is complete when draw returns and
        // the timing covers the whole frame.
        QPainter painter(&image);
        layout->layoutView()->render(&painter);
    }
    std::uint64_t pageBytes() const
    {
        // One line is added for a page that begins or ends partway through a line, and the cast
        // drops the fraction: a length of 53.3 counts as 54 lines.
        return static_cast<std::uint64_t>(controller.displayedLineRange().length + 1) *
               controller.bytesPerLine();
    }
};

// Milliseconds per full page at a line.
double frameAt(Editor &editor, double line, int frames)
{
    editor.controller.scrollToLine(line);
    // An untimed draw first, so that work done once after a jump stays out of the average of the
    // repeated frames.
    editor.draw();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        editor.draw();
    return secondsSince(start) * 1000 / frames;
}

// Seconds become milliseconds. The figure covers a whole run of the program, starting it included.
double xxdPage(const std::string &path, std::uint64_t offset, std::uint64_t bytes)
{
    return timeProgram({"xxd", "-s", std::to_string(offset), "-l", std::to_string(bytes), path}) * 1000;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to precede QApplication, which chooses its platform plugin on construction.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ScratchFolder scratch;
    if (!scratch.isValid())
        return 1;
    const std::string small = scratch.file("small");
    const std::string huge = scratch.file("huge");
    const std::uint64_t hugeSize = smokeRun() ? (1ull << 30) : (100ull << 30);
    if (!makeFile(small, 4096, false) || !makeFile(huge, hugeSize, true))
        return 1;
    const int frames = smokeRun() ? 5 : 100;
    const int steps = smokeRun() ? 50 : 1000;

    // Both editors are declared after the application object and the scratch folder, so they are
    // destroyed before either.
    Editor smallEditor(small);
    const double smallStart = frameAt(smallEditor, 0, frames);
    Editor hugeEditor(huge);
    const double total = static_cast<double>(hugeEditor.controller.totalLineCount());
    const double visible = hugeEditor.controller.displayedLineRange().length;
    const double start = frameAt(hugeEditor, 0, frames);
    const double middle = frameAt(hugeEditor, total / 2, frames);
    const double end = frameAt(hugeEditor, total - visible, frames);
    const std::uint64_t page = hugeEditor.pageBytes();
    const auto perLine = static_cast<std::uint64_t>(hugeEditor.controller.bytesPerLine());
    // The line is cut to a whole number before multiplying, so the offset falls on the start of a
    // line: 950.4 at 32 bytes a line gives 30,400.
    const auto endOffset = static_cast<std::uint64_t>(total - visible) * perLine;

    // Back to the middle, because the end frame left the view at the bottom, where there is no
    // room to scroll further down.
    hugeEditor.controller.scrollToLine(total / 2);
    const auto scrollStart = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) {
        hugeEditor.controller.scrollByLines(1);
        hugeEditor.draw();
    }
    // Scrolling and drawing are timed together, as the budget is for the whole step.
    const double perStep = secondsSince(scrollStart) * 1000 / steps;

    std::printf("page: %llu bytes, %llu per line\n", static_cast<unsigned long long>(page),
                static_cast<unsigned long long>(perLine));
    printRow("frame at start of 100 GiB", start, "xxd of the page", xxdPage(huge, 0, page), "ms");
    // Half the end offset lies about half a page before the line drawn as the middle. It need not
    // start a line, as xxd accepts any byte offset.
    printRow("frame at middle of 100 GiB", middle, "xxd of the page", xxdPage(huge, endOffset / 2, page),
             "ms");
    printRow("frame at end of 100 GiB", end, "xxd of the page", xxdPage(huge, endOffset, page), "ms");
    // Here xxd dumps the whole 4,096-byte file, since the page figure was taken from the huge
    // file's editor.
    printRow("frame at start of 4 KiB", smallStart, "xxd of the page", xxdPage(small, 0, 4096), "ms");
    printRow("end of 100 GiB vs start of 4 KiB (goal <= 1.2)", end, "start of 4 KiB", smallStart, "ms");
    // The budget itself is passed as the figure to compare with, so the row sets the step against
    // 16 ms.
    printRow("one-line scroll step with redraw (goal <= 16)", perStep, "16 ms budget", 16, "ms");
    return 0;
}
