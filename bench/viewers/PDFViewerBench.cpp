// First page of a 1,000-page document painted in the PDF viewer, beside
// `pdftoppm -f 1 -l 1 -r 96 -png` on the same file and beside our own time for a one-page
// document. The documents are made by QPdfWriter and qpdf. `--pages N` for smaller runs.
// The viewer's time takes in its load probe (the document loaded first in a process of its own).
// Then the first page as a user opens a PDF: a fresh process of this program that shows the
// one-page document and says so once its first page is painted (`--first-page FILE`), beside
// a `pdftoppm -r 72 -f 1 -l 1` process on the same file (until it has written the page and
// ended); the medians of several runs. Beside them, for the floor of that figure, a fresh
// process that shows a bare window of the toolkit with one line of text (`--bare-window`).
#include "platform/ui/FittedFont.h"
#include "viewers/pages/PDFScrollView.h"
#include "viewers/pdf/PDFLoadProbe.h"
#include "viewers/pdf/PDFViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

using namespace zembo;

namespace {

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The application, which can tell when the event being handled has been handled whole: for the
// one in which the page was drawn, that is once the window has been put on the screen too.
class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        if (--m_depth == 0 && m_afterEvent)
            std::exchange(m_afterEvent, {})();
        return handled;
    }
    void afterThisEvent(std::function<void()> then) { m_afterEvent = std::move(then); }

private:
    int m_depth = 0;
    std::function<void()> m_afterEvent;
};

// Milliseconds from making the screen until the window with the first page's visible tiles
// painted is on the screen (as it paints for the screen, not into a picture of its own); then
// the function is called.
double firstPagePainted(const QString &path, const std::function<void()> &onScreen = {})
{
    QElapsedTimer timer;
    timer.start();
    PDFViewController viewer(path);
    double painted = -1;
    QEventLoop loop;
    QObject::connect(&viewer, &PDFViewController::documentLoaded, &loop, [&] {
        PDFScrollView *page = viewer.currentPageView();
        if (!page || !page->hasPage()) {
            std::fprintf(stderr, "the document has no first page\n");
            std::exit(1);
        }
        QObject::connect(page, &PageScrollView::contentDrawn, &loop, [&] {
            static_cast<BenchApplication *>(qApp)->afterThisEvent([&] {
                if (painted >= 0)
                    return;
                painted = timer.nsecsElapsed() / 1e6;
                if (onScreen)
                    onScreen();
                loop.quit();
            });
        });
    });
    viewer.resize(1024, 768);
    viewer.show();
    if (painted < 0)
        loop.exec();
    return painted;
}

// Milliseconds from starting the process until it has ended well.
double processMs(const QString &program, const QStringList &args)
{
    QElapsedTimer timer;
    timer.start();
    if (!run(program, args)) {
        std::fprintf(stderr, "%s did not end well\n", qPrintable(program));
        std::exit(1);
    }
    return timer.nsecsElapsed() / 1e6;
}

// Says "painted" once the event in which it was painted has been handled (the window is on
// the screen), and ends the program.
void sayPaintedAndQuit()
{
    std::puts("painted");
    std::fflush(stdout);
    QCoreApplication::quit();
}

// A window of the toolkit alone with a line of text in the application font.
class BareWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("1"));
        static_cast<BenchApplication *>(qApp)->afterThisEvent(sayPaintedAndQuit);
    }
};

// Milliseconds from starting a fresh copy of this program with the arguments until it says
// its window is painted: what a user waits for (the copy's ending is not; it must end well).
double freshPaintedMs(const QStringList &args)
{
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), args);
    double painted = -1;
    while (painted < 0 && p.waitForReadyRead(-1))
        if (p.readAllStandardOutput().contains("painted"))
            painted = timer.nsecsElapsed() / 1e6;
    if (painted < 0 || !p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        std::fprintf(stderr, "the fresh copy did not paint its window and end well\n");
        std::exit(1);
    }
    return painted;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    PDFLoadProbe::programPath() = QStringLiteral(ZEMBO_PDF_PROBE);
    if (argc == 3 && std::strcmp(argv[1], "--first-page") == 0) {
        // As the program starts with a document named: the probe first, then the application
        // and the fonts beside the screen.
        PDFLoadProbe::startEarly({QByteArray(argv[2])});
        BenchApplication app(argc, argv);
        FittedFont::loadInBackground();
        // Said at once: what the program does next (the print button, say) is nobody's wait.
        firstPagePainted(QString::fromLocal8Bit(argv[2]), [] {
            std::puts("painted");
            std::fflush(stdout);
        });
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--bare-window") == 0) {
        BenchApplication app(argc, argv);
        BareWindow window;
        window.resize(1024, 768);
        window.show();
        return app.exec();
    }
    BenchApplication app(argc, argv);
    int pages = 1000;
    for (int i = 1; i + 1 < argc; ++i)
        if (QString(argv[i]) == "--pages")
            pages = QString(argv[i + 1]).toInt();
    QTemporaryDir dir;
    const QString one = dir.filePath("one.pdf");
    {
        QPdfWriter writer(one);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPointSize(200);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::AlignCenter, "1");
    }
    const QString many = dir.filePath("many.pdf");
    QStringList args{"--empty", "--pages"};
    for (int i = 0; i < pages; ++i)
        args << one;
    args << "--" << many;
    if (!run("qpdf", args)) {
        std::fprintf(stderr, "qpdf could not make the document\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    if (!run("pdftoppm", {"-f", "1", "-l", "1", "-r", "96", "-png", many, dir.filePath("tool")}))
        return 1;
    const double tool = timer.nsecsElapsed() / 1e6;
    firstPagePainted(one); // warms the engine up
    const double single = firstPagePainted(one);
    const double ours = firstPagePainted(many);
    std::printf("first page of %d pages painted: %.1f ms, pdftoppm: %.1f ms, ratio %.2f (goal <= 2)\n", pages,
                ours, tool, ours / tool);
    std::printf("one-page document: %.1f ms, ratio %.2f (goal <= 1.3)\n", single, ours / single);

    QList<double> fresh, bare, tools;
    for (int i = 0; i < 11; ++i) {
        fresh << freshPaintedMs({"--first-page", one});
        bare << freshPaintedMs({"--bare-window"});
        tools << processMs("pdftoppm",
                           {"-r", "72", "-f", "1", "-l", "1", "-png", one, dir.filePath("fresh")});
    }
    std::printf("first page in a fresh process: %.1f ms, pdftoppm process: %.1f ms, ratio %.2f (goal <= 2)\n",
                median(fresh), median(tools), median(fresh) / median(tools));
    std::printf("a bare window with a line of text in a fresh process: %.1f ms, ratio %.2f to the pdftoppm "
                "process (the toolkit's own start, the floor of the line above)\n",
                median(bare), median(bare) / median(tools));
    return 0;
}
