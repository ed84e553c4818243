// The main window's two interactive paths beside plain references, in one run:
//
//   bench_window [--frames N] [--entries N] [--rounds R]
//
//   overview  one frame of the tab overview (7 pictures in perspective with their mirrors,
//             1280x800) against drawing the same 7 pictures unscaled with drawImage; the
//             fling redraws every 0.03 s, so a frame should take under 10 ms;
//   search    search as you type in a folder of N entries (default 100,000): the time from a
//             keystroke in the search bar to the results table reloaded and drawn, against
//             `grep -ci` over the same names; goal under 50 ms per keystroke.
// The best of R rounds (default 3) is printed with the ratio ours / reference.
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileBrowserViewDelegate.h"
#include "app/window/TabrolaView.h"
#include "app/window/TabrolaViewDelegate.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "core/types/MimeTypes.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/SearchDisplayController.h"
#include "platform/ui/TableView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace zembo;

namespace {

// Shared by the view, the tab pictures and the reference frame, so the reference draws each
// picture one to one, with no scaling.
constexpr QSize kScreen(1280, 800);
// Tied to setIndex(3) in benchOverview, the middle of indexes 0 to 6, and to the "7" in that
// report's label; change them together.
constexpr int kPictures = 7;

// Takes the lowest time because interference from the rest of the system only adds to a run. The
// run is called once per round, so it has to put back any state it changes. With no rounds the
// 1e18 start value would come out; main keeps rounds at 1 or more.
double best(int rounds, const std::function<double()> &run)
{
    double result = 1e18;
    for (int r = 0; r < rounds; ++r)
        result = std::min(result, run());
    return result;
}

// Only our own time is held against the goal; the ratio is for information. With ours 5 ms, theirs
// 2 ms and a goal of 10, it prints ratio 2.50 and "met". A missed goal changes the text alone, not
// the exit code.
void report(const char *what, double oursMs, const char *tool, double theirsMs, double goalMs)
{
    std::printf("%-9s ours %8.3f ms   %-22s %8.3f ms   ratio %6.2f   goal < %g ms: %s\n", what, oursMs, tool,
                theirsMs, oursMs / theirsMs, goalMs, oursMs < goalMs ? "met" : "MISSED");
}

// A listing as a tab shows it: a bar, rows of text with icons, a toolbar.
QImage tabPicture(int index)
{
    QImage image(kScreen, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(0, 0, kScreen.width(), 44, QColor(247, 247, 247));
    p.drawText(QRect(0, 0, kScreen.width(), 44), Qt::AlignCenter, QStringLiteral("Tab %1").arg(index));
    // Row 16 is the last to pass (16 * 44 + 44 = 748 < 756), which gives 17 rows.
    for (int row = 0; row * 44 + 44 < kScreen.height() - 44; ++row) {
        const int y = 44 + row * 44;
        // The remainder keeps the hue within the 0 to 359 that fromHsv takes: tab 6, row 16 gives
        // 448, so 88.
        p.fillRect(8, y + 6, 32, 32, QColor::fromHsv((index * 40 + row * 13) % 360, 160, 220));
        p.drawText(48, y + 28, QStringLiteral("file %1 in tab %2.txt").arg(row).arg(index));
        p.setPen(QColor(220, 220, 220));
        p.drawLine(48, y + 43, kScreen.width(), y + 43);
        // The next row's text is drawn with this pen and would otherwise come out in the grey of
        // the line.
        p.setPen(Qt::black);
    }
    // Painted after the rows because the last one spans 748 to 792 and runs under the toolbar,
    // which starts at 756.
    p.fillRect(0, kScreen.height() - 44, kScreen.width(), 44, QColor(247, 247, 247));
    return image;
}

// Renders the pictures once, in the constructor, so that making them stays out of both timings.
// The view gets them through the delegate calls and the reference loop reads the same list
// directly.
class Pictures : public TabrolaViewDelegate
{
public:
    Pictures()
    {
        for (int i = 0; i < kPictures; ++i)
            images << tabPicture(i);
    }
    int tabrolaNumberImages(TabrolaView *) override { return int(images.size()); }
    // An index outside the list gives a null image, as QList::value returns a default-made one.
    QImage tabrolaCover(TabrolaView *, int index) override { return images.value(index); }
    void tabrolaDidSelect(TabrolaView *, int) override {}
    void deleteBrowserAction() override {}
    QList<QImage> images;
};

// Times the view and the reference alike: each round gives the mean over its frames, and best
// keeps the lowest mean.
void benchOverview(int frames, int rounds)
{
    // Nothing here sets this back, so the search benchmark that main runs afterwards also has the
    // Pad idiom.
    Idiom::setCurrent(Idiom::Pad);
    // Declared before the view, which is given a pointer to it, so it is destroyed after the view.
    Pictures pictures;
    TabrolaView view;
    view.setDelegate(&pictures);
    view.resize(kScreen);
    // The middle of the row: three neighbours on each side, all seven drawn.
    view.setIndex(3);
    // The pictures become textures once (kept in the cache), as when the overview opens.
    (void)view.grabFrame();
    const double ours = best(rounds, [&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < frames; ++i)
            (void)view.grabFrame();
        return double(t.nsecsElapsed()) / 1e6 / frames;
    });
    const double reference = best(rounds, [&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < frames; ++i) {
            // A new image starts with undefined pixels; that does no harm here, since the pictures
            // are opaque and cover it whole. The painter is declared after the image and so ends
            // before the image goes.
            QImage frame(kScreen, QImage::Format_ARGB32_Premultiplied);
            QPainter p(&frame);
            for (const QImage &image : std::as_const(pictures.images))
                p.drawImage(0, 0, image);
        }
        return double(t.nsecsElapsed()) / 1e6 / frames;
    });
    report("overview", ours, "drawImage 7 unscaled", reference, 10);
}

// Leaves an empty file at the path, emptying one that is already there. A failure ends the
// program, since a missing entry would make the folder differ from the list grep reads.
void touch(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    ::close(fd);
}

// Counts the browser's update calls; benchSearch waits for the first one before it types.
class Listed : public FileBrowserViewDelegate
{
public:
    void updatedBrowser(FileBrowserView *) override { ++updates; }
    int updates = 0;
};

// Asks the browser for the numbers it would give this table, summed over the sections, and not the
// table itself.
int shownRows(FileBrowserView &browser, TableView *table)
{
    int rows = 0;
    for (int s = 0; s < browser.numberOfSectionsInTableView(table); ++s)
        rows += browser.tableViewNumberOfRowsInSection(table, s);
    return rows;
}

// The time covers starting the process as well as the search. The exit code is left unchecked
// because grep exits with 1 when no line matches, and it still prints the count 0. The list holds
// one name per line, so counted lines are counted files.
double runGrep(const QString &pattern, const QString &names, int *count)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("grep"), {QStringLiteral("-ci"), QStringLiteral("--"), pattern, names});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "grep failed\n");
        std::exit(1);
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    *count = p.readAllStandardOutput().trimmed().toInt();
    return ms;
}

// Fills a folder and a list with the same names, then types a query one character at a time. For
// each prefix grep supplies both the reference time and the row count that the browser has to
// reach.
void benchSearch(const QString &scratch, int entries, int rounds)
{
    static const char *const words[] = {"holiday", "report", "invoice", "scan", "photo", "draft", "notes"};
    static const char *const types[] = {"txt", "jpg", "pdf", "png", "md"};
    const QString dir = scratch + "/search";
    QDir().mkpath(dir);
    QFile list(scratch + "/names.txt");
    if (!list.open(QIODevice::WriteOnly))
        std::exit(1);
    for (int i = 0; i < entries; ++i) {
        // Entry 4217 becomes "scan 4217 46.pdf" and entry 42176 "report 42176 78.jpg". With the
        // default 100,000 entries the latter is the one name that holds "report 4217".
        const QString name = QStringLiteral("%1 %2 %3.%4")
                                 .arg(QLatin1String(words[i % 7]))
                                 .arg(i)
                                 .arg(i % 97)
                                 .arg(QLatin1String(types[i % 5]));
        touch(dir + "/" + name);
        list.write(name.toUtf8() + '\n');
    }
    // Writes out what is still buffered, so that grep, a separate process, reads the whole list.
    list.close();

    ListingPreferences prefs;
    prefs.searchStringFormat = QStringLiteral("Simple");
    // The closure holds its own copy of prefs, so it doesn't depend on this function's local
    // variable.
    StoreServices::shared().listingPreferences = [prefs] { return prefs; };
    FileHandlerLocal::registerForFileURLs();
    // Outlives the browser, which is declared after it and gets a pointer to it.
    Listed listed;
    FileBrowserView browser(QRect(QPoint(0, 0), kScreen), nullptr);
    browser.setDelegate(&listed);
    browser.show();
    browser.initializeWithURL(QUrl::fromLocalFile(dir + "/"));
    // processEvents returns at once when nothing is pending, so the short sleep keeps this wait
    // from taking a whole core.
    while (listed.updates == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    SearchBar *bar = browser.searchbar();
    QLineEdit *field = bar->textField();
    field->setFocus();
    browser.searchBarShouldBeginEditing(bar);
    TableView *results = browser.searchController()->searchResultsTableView();

    // "report 4217": the results narrow with each keystroke.
    const QString typed = QStringLiteral("report 4217");
    double oursTotal = 0, grepTotal = 0;
    for (int k = 1; k <= typed.size(); ++k) {
        const QString text = typed.left(k);
        int expected = 0;
        // Has to run before our own measurement, which waits for the count stored in expected.
        const double grep = best(rounds, [&] { return runGrep(text, list.fileName(), &expected); });
        const double ours = best(rounds, [&] {
            // Each round starts again from the previous prefix, so that it times the same single
            // keystroke: for k = 3 the bar is set to "re" and "p" is typed. This and the events it
            // causes are handled before the timer starts.
            bar->setText(typed.left(k - 1));
            QCoreApplication::processEvents();
            QElapsedTimer t;
            t.start();
            // The key code is 0 because the line edit inserts the event's text, not its code.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, typed.mid(k - 1, 1));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, typed.mid(k - 1, 1));
            QCoreApplication::sendEvent(field, &press);
            QCoreApplication::sendEvent(field, &release);
            // The count alone isn't enough: "report" and "report " match the same names, so it can
            // fit before the new search has run. The finished flag is therefore required too.
            while (shownRows(browser, results) != expected ||
                   !browser.fileHandler()->currentSearchFinshed.load()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                // A count that still differs from grep's after a minute ends the program, so the
                // wait also checks the search's result.
                if (t.elapsed() > 60000) {
                    std::fprintf(stderr, "'%s': %d rows shown, grep counts %d\n", qPrintable(text),
                                 shownRows(browser, results), expected);
                    std::exit(1);
                }
            }
            // repaint draws before it returns, where update would only queue the drawing, so the
            // painting falls within the measured time.
            results->viewport()->repaint();
            return double(t.nsecsElapsed()) / 1e6;
        });
        // Confirms that the key events reached the field; otherwise the times would belong to
        // another text.
        if (field->text() != text) {
            std::fprintf(stderr, "typed '%s', the bar holds '%s'\n", qPrintable(text),
                         qPrintable(field->text()));
            std::exit(1);
        }
        std::printf("  keystroke '%-11s' %6d rows   ours %8.3f ms   grep -ci %8.3f ms\n", qPrintable(text),
                    expected, ours, grep);
        oursTotal += ours;
        grepTotal += grep;
    }
    // The goal is judged on the mean over the 11 keystrokes, so a single one may take longer than
    // 50 ms; the lines printed above show each.
    report("search", oursTotal / typed.size(), "grep -ci per keystroke", grepTotal / typed.size(), 50);
    // The shared services outlive this function, so the provider set above is taken out again.
    StoreServices::shared().listingPreferences = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, whose constructor picks the platform plugin. A value set by
    // the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int frames = 50, entries = 100000, rounds = 3;
    // Reads key and value in pairs; a last key without a value and unknown keys are skipped. Text
    // that is no number reads as 0 and is raised to 1, so neither the divisions by frames nor best
    // ever see 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *key = argv[i];
        const int value = int(std::strtol(argv[i + 1], nullptr, 10));
        if (!std::strcmp(key, "--frames"))
            frames = std::max(1, value);
        else if (!std::strcmp(key, "--entries"))
            entries = std::max(1, value);
        else if (!std::strcmp(key, "--rounds"))
            rounds = std::max(1, value);
    }
    // Listings type every entry: timed without the type table they would measure less work.
    if (!MimeTypes::sharedInstance()->mimeTypes()) {
        std::fprintf(stderr, "No type table: the themes folder is missing beside %s\n", argv[0]);
        return 1;
    }
    // Removes the folder with all its entries when main returns.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    benchOverview(frames, rounds);
    benchSearch(scratch.path(), entries, rounds);
    return 0;
}
