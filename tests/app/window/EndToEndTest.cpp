// Starts the built program under Xvfb on a prepared home folder, takes screenshots with
// ImageMagick and compares the rows on screen with the rows of a browser tab drawn here on the
// same folder: the window must show the listed names (and icons, sizes, dates) row by row.
#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileCell.h"
#include "core/store/StoreServices.h"
#include "places/SplitViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/PictureCompare.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::requireTool;

namespace {

// Horizontal bands of the icon column that hold coloured (not white or grey) pixels.
int iconRows(const QImage &shot, int top, int bottom, int left)
{
    int rows = 0;
    bool inRow = false;
    for (int y = top; y < bottom; ++y) {
        bool coloured = false;
        for (int x = left + 12; x < left + 40 && !coloured; ++x) {
            const QColor c = shot.pixelColor(x, y);
            coloured = c.saturation() > 60 && c.value() > 60;
        }
        if (coloured && !inRow)
            ++rows;
        inRow = coloured;
    }
    return rows;
}

constexpr double kSameRow = 0.02;
constexpr double kOtherRow = 0.2;

// The same folder in a browser tab of the window's width, drawn on the offscreen platform.
struct Reference : FileBrowserViewDelegate
{
    void updatedBrowser(FileBrowserView *) override { ++listings; }
    int listings = 0;
    std::unique_ptr<FileBrowserView> view;
    QImage picture;
    QStringList entries; // of the folder when it was drawn
    QList<QRect> rows;   // in the tab's coordinates, top to bottom
    QStringList names;

    bool draw(const QString &folder, int width)
    {
        // Drawn again only when the folder changed: the program makes folders of its own at start.
        const QStringList now =
            QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        if (view && now == entries)
            return !rows.isEmpty();
        entries = now;
        if (!view) {
            view = std::make_unique<FileBrowserView>(QRect(0, 0, width, 600), nullptr);
            view->setDelegate(this);
            view->show();
        }
        const int before = listings;
        view->initializeWithURL(QUrl::fromLocalFile(folder + "/"));
        if (!test::waitFor([&] { return listings > before; }))
            return false;
        picture = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        rows.clear();
        names.clear();
        TableView *table = view->browserTableView();
        for (const IndexPath &p : table->indexPathsForVisibleRows()) {
            auto *cell = qobject_cast<FileCell *>(table->cellForRowAtIndexPath(p));
            if (!cell)
                continue;
            // The row less its separator line and the disclosure button.
            const QRect r(cell->mapTo(view.get(), QPoint(0, 0)),
                          QSize(cell->width() - 50, cell->height() - 2));
            rows << r;
            names << cell->fileView()->fileName();
        }
        return !rows.isEmpty();
    }
};

struct ProgramRun
{
    QImage shot;
    Reference reference;
    QString log;
};

// Starts `zembo --idiom=<idiom>` under xvfb-run; screenshots are taken until one shows every
// row of the reference (or the run ends, or the guard is up). The last screenshot is kept in
// the result.
void runProgram(ProgramRun &run, const QString &home, const QString &idiom, int width, int left)
{
    QTemporaryDir shots;
    const QString shot = shots.path() + "/shot.png";
    const QString stop = shots.path() + "/stop";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("ZEMBO_USER");
    env.remove("SUDO_USER");
    // The shell takes a screenshot every quarter second until the test leaves a stop file;
    // each one replaces the last in a single rename.
    const QString script =
        QStringLiteral("\"%1\" --idiom=%2 & pid=$!; "
                       "while [ ! -e \"%4\" ]; do "
                       "sleep 0.25; import -window root \"%3.tmp.png\" && mv \"%3.tmp.png\" \"%3\"; "
                       "done; kill $pid; wait $pid")
            .arg(QStringLiteral(ZEMBO_BUILD_DIR "/src/app/zembo"), idiom, shot, stop);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("xvfb-run", {"-a", "-s", "-screen 0 1024x768x24", "sh", "-c", script});
    QDateTime seen;
    const auto matches = [&] {
        // Each new screenshot once.
        const QDateTime modified = QFileInfo(shot).lastModified();
        if (!modified.isValid() || modified == seen)
            return false;
        seen = modified;
        run.shot = QImage(shot).convertToFormat(QImage::Format_RGB32);
        if (run.shot.isNull() || !run.reference.draw(home, width))
            return false;
        for (const QRect &r : std::as_const(run.reference.rows))
            if (test::differingShare(run.shot, run.reference.picture, r.translated(left, 0), r) > kSameRow)
                return false;
        return true;
    };
    test::waitFor([&] { return p.state() == QProcess::NotRunning || matches(); }, test::kGuardMs);
    QFile(stop).open(QIODevice::WriteOnly);
    p.waitForFinished(test::kGuardMs);
    run.log = QString::fromLocal8Bit(p.readAllStandardError());
}

} // namespace

TEST(EndToEnd, WindowShowsTheListedNamesInBothLayouts)
{
    if (!requireTool("xvfb-run") || !requireTool("import"))
        return;
    test::ScratchHome scratch;
    const QString home = scratch.path();
    for (const char *sub : {"/Music", "/Pictures"})
        QDir().mkpath(home + QLatin1String(sub));
    for (const char *name : {"/notes.txt", "/photo.png", "/report.pdf"}) {
        QFile f(home + QLatin1String(name));
        f.open(QIODevice::WriteOnly);
        f.write("zembo");
    }
    // The tab drawn here reads the same preferences as the program (the defaults of a new user).
    AppServices::install();

    struct Layout
    {
        const char *idiom;
        int width;  // of the window, and so of its tab
        int height; // of the window
        int left;   // of the tab: the pad layout's side bar comes first
    };
    const int sideBar = SplitViewController::kSideBarWidth + 1;
    for (const Layout &layout : {Layout{"pad", 1024, 768, sideBar}, Layout{"phone", 414, 736, 0}}) {
        SCOPED_TRACE(layout.idiom);
        ProgramRun run;
        runProgram(run, home, QLatin1String(layout.idiom), layout.width - layout.left, layout.left);
        ASSERT_FALSE(run.shot.isNull()) << run.log.toStdString();
        const Reference &ref = run.reference;
        for (const char *name : {"Music", "Pictures", "notes.txt", "photo.png", "report.pdf"})
            EXPECT_TRUE(ref.names.contains(QLatin1String(name))) << name;
        // Each row on screen is the row drawn here, at the same place...
        for (int i = 0; i < ref.rows.size(); ++i)
            EXPECT_LE(test::differingShare(run.shot, ref.picture, ref.rows[i].translated(layout.left, 0),
                                           ref.rows[i]),
                      kSameRow)
                << ref.names[i].toStdString();
        // ...and the comparison tells rows apart: a row's name does not pass for its neighbour's.
        for (int i = 0; i + 1 < ref.rows.size(); ++i)
            EXPECT_GT(test::differingShare(run.shot, ref.picture, ref.rows[i + 1].translated(layout.left, 0),
                                           ref.rows[i]),
                      kOtherRow)
                << ref.names[i].toStdString();
        // Rows with coloured icons below the navigation bar: the folders Music, Pictures and
        // run (the runtime folder), photo.png and report.pdf (the text file's icon is grey).
        EXPECT_EQ(iconRows(run.shot, 50, layout.height - 48, layout.left), 5);
        // The toolbar at the bottom is drawn.
        EXPECT_NE(run.shot.pixelColor(layout.width / 2, layout.height - 23), QColor(Qt::black));
        // Nothing of the window beyond its width; the pad window fills the 1024 x 768 screen.
        if (layout.width < run.shot.width())
            EXPECT_EQ(run.shot.pixelColor(layout.width + 20, 100), QColor(Qt::black));
        else
            EXPECT_EQ(run.shot.size(), QSize(layout.width, layout.height));
    }
    StoreServices::shared() = StoreServices{};
}
