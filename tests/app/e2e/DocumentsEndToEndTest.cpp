// The document viewers in the running program: a database row opens the table list, a table
// its rows, an edited cell reaches the file (the sqlite3 tool reads it back) and Done closes
// the browser; a PDF row shows page 1 as pdftoppm draws it; an HTML page chosen for the web
// viewer shows its title in the bar.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "core/types/MimeTypes.h"
#include "core/types/viewerInfo.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/web/TouchWebView.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/pages/PDFScrollView.h"
#include "viewers/pdf/PDFViewController.h"
#include "viewers/sqlite/SQLite3SQLView.h"
#include "viewers/sqlite/SQLite3TableViewController.h"
#include "viewers/sqlite/SQLiteResultModel.h"
#include "viewers/web/DocuViewController.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

// mapTo needs window to be an ancestor of widget. The tests use the resulting points as tap
// positions in the running program, so its window must have the replica's size.
QPoint toWindow(const QWidget *widget, QPoint local, const QWidget *window)
{
    return widget->mapTo(window, local);
}

QRect rectInWindow(const QWidget *widget, QRect local, const QWidget *window)
{
    // Only the corner is mapped, the size is kept. A null rectangle therefore stays null, which
    // lets settledRect go on waiting while a view has no place for an item yet.
    return QRect(toWindow(widget, local.topLeft(), window), local.size());
}

// Where a button of the viewer sheet over the phone window is: the sheet is drawn here over a
// window of the same size.
QPoint viewerSheetButton(const QStringList &viewers, int index)
{
    AlertRequest sheet;
    sheet.style = AlertRequest::Style::ActionSheet;
    sheet.otherButtonTitles = viewers;
    sheet.cancelButtonTitle = QStringLiteral("Cancel");
    return test::alertButtonOver(sheet, index, kPhoneWindow);
}

// Takes the first visible button whose text matches exactly. Without one the test is marked as
// failed but goes on, with a point outside the window.
QPoint visibleDocumentButton(const QWidget *window, const QString &text)
{
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->text() == text)
            return toWindow(b, b->rect().center(), window);
    ADD_FAILURE() << "no button " << text.toStdString();
    return {-1, -1};
}

// The rectangle once it is there and the screen holding it has slid into place; empty on
// time-out.
QRect settledRect(const std::function<QRect()> &where)
{
    // The place is asked for twice: the first answer only shows that the item exists and may be
    // taken in the middle of a slide, so the one returned is measured after the animations.
    if (!QTest::qWaitFor([&] { return !where().isNull(); }, test::kGuardMs) || !test::animationsEnded())
        return QRect();
    return where();
}

// Finds a viewer by its full id, the fixed prefix followed by word, such as pdfviewer. An unknown
// word marks the test as failed and yields a default viewerInfo.
viewerInfo builtInViewer(const QString &word)
{
    for (const viewerInfo &v : MimeTypes::sharedInstance()->allViewers())
        if (v.ViewerID == QLatin1String("eu.brumvek.zembo.") + word)
            return v;
    ADD_FAILURE() << "no viewer " << word.toStdString();
    return {};
}

// Opens the file in the replica's tab with the viewer and answers the screen presented.
Screen *presentInReplica(test::OffscreenReplica &replica, const QString &file, const QString &word)
{
    FileBrowserView *tab = replica.tab(0);
    qRegisterMetaType<zembo::Screen *>();
    // The spy listens before the file is opened, so a signal sent during the call itself is caught
    // too. The pointer type is registered first because the spy stores arguments as QVariant.
    QSignalSpy presented(tab, &FileBrowserView::viewerScreenPresented);
    tab->viewFileAtURLWithViewer(QUrl::fromLocalFile(file), builtInViewer(word));
    // On time-out the null pointer passes through the callers' qobject_cast, and their ASSERT_TRUE
    // ends the test.
    if (!QTest::qWaitFor([&] { return !presented.isEmpty(); }, test::kGuardMs))
        return nullptr;
    // The presentation slides in.
    EXPECT_TRUE(test::animationsEnded());
    return presented.first().first().value<Screen *>();
}

// Taps a row, waits for the viewer sheet to stand still where its button goes (it slides in),
// then taps the button.
void chooseFromSheet(test::ProgramUnderX &program, QPoint row, QPoint button)
{
    // Taken before the tap: it is the picture the sheet's arrival is measured against. A failed
    // assertion below returns from this helper only, leaving the button untapped, and the calling
    // test runs on.
    const QImage before = program.screenshot();
    program.tap(row);
    ASSERT_TRUE(test::changesAndSettles(program, before, test::around(button)))
        << program.log().toStdString();
    program.tap(button);
}

// Dismisses the screen presented in the replica (or the one presenting it) and waits until it
// is gone.
void dismissInReplica(Screen *presented, const std::function<void()> &done)
{
    // The QPointer turns null when the screen is destroyed, so the wait is for its deletion, not
    // just for it to leave the window. Since done may delete it at once, the pointer is wrapped
    // beforehand.
    QPointer<Screen> shown(presented);
    done();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.isNull(); }, test::kGuardMs));
}

// Waits until the rectangle of the screen shows what the replica drew there.
bool documentShows(test::ProgramUnderX &program, const QImage &replica, const QRect &rect,
                   double share = 0.05)
{
    // share is the part of the rectangle that may differ, 0.05 if the caller names none. The
    // screenshot is taken anew on each try, and false means the time ran out.
    return test::eventually(
        [&] { return test::differingShare(program.screenshot(), replica, rect) <= share; });
}

// Saves the whole X screen in the temporary folder, for example as DocumentsEndToEnd-tables.png,
// where a later failure at the same step overwrites it.
void keepDocumentScreenshot(test::ProgramUnderX &program, const QString &name)
{
    program.run(QStringLiteral("import"),
                {QStringLiteral("-window"), QStringLiteral("root"),
                 QDir::temp().filePath(QStringLiteral("DocumentsEndToEnd-%1.png").arg(name))});
}

QString sqliteValue(const QString &db, const QString &query)
{
    QByteArray out;
    // A failed call gives a text no expected value equals, so polling simply goes on and the text
    // turns up in the failure message.
    if (test::runTool("sqlite3", {db, query}, &out) != 0)
        return QStringLiteral("<sqlite3 failed>");
    return QString::fromUtf8(out).trimmed();
}

} // namespace

TEST(DocumentsEndToEnd, EditedDatabaseCellReachesTheFileAndDoneClosesTheBrowser)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil", "sqlite3"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString folder = home.path() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString db = folder + "/people.sqlite";
    // Bob is the second row inserted and the one with age 41. The grid index and the later queries
    // rely on both.
    ASSERT_EQ(test::runTool("sqlite3", {db, "CREATE TABLE people(name TEXT, age INTEGER);"
                                            "INSERT INTO people VALUES ('Ada', 36), ('Bob', 41);"}),
              0);
    ASSERT_TRUE(test::writePreferences({folder}, QStringLiteral("<key>ExternalViewers</key><false/>")));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Phone);

    // Every place and every screen as the program shows them, from the same screens here.
    QRect row, tableRow, cell;
    QPoint back, done;
    QImage listing, tables, grid;
    {
        // The replica lives in this block only. What the steps below need is copied out as
        // rectangles, points and pictures, so it is gone before the program starts.
        test::OffscreenReplica replica({folder}, kPhoneWindow);
        listing = replica.picture();
        row = replica.rowRect(0, QStringLiteral("people.sqlite"));
        auto *nav = qobject_cast<NavigationController *>(presentInReplica(replica, db, "sqlite3editor"));
        ASSERT_TRUE(nav);
        auto *list = qobject_cast<SQLite3TableViewController *>(nav->topScreen());
        ASSERT_TRUE(list);
        tableRow = settledRect([&] {
            for (TableViewCell *c : list->tableView()->visibleCells())
                if (c->textLabel() && c->textLabel()->text() == QLatin1String("people"))
                    return rectInWindow(c, c->rect(), replica.window());
            return QRect();
        });
        ASSERT_FALSE(tableRow.isNull());
        tables = replica.picture();
        // Measured while the table list is on top, because Done is tapped there at the end, after
        // going back from the rows.
        done = visibleDocumentButton(replica.window(), QStringLiteral("Done"));

        // Opens the rows by calling the selection handler directly. Index 0, 0 is people, the one
        // table in the database.
        list->tableViewDidSelectRowAtIndexPath(list->tableView(), IndexPath{0, 0});
        ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<SQLite3SQLView *>(nav->topScreen()); },
                                    test::kGuardMs));
        auto *rows = qobject_cast<SQLite3SQLView *>(nav->topScreen());
        ASSERT_TRUE(QTest::qWaitFor([&] { return rows->tableView()->isVisible(); }, test::kGuardMs));
        QTableView *view = rows->tableView();
        // "Bob" in the name column, once the pushed screen has slid in.
        cell = settledRect([&] {
            // Row 1, column 0 counts from zero, hence Bob. visualRect answers in viewport
            // coordinates, so the viewport is mapped; mapping from the view itself would be off by
            // the headers.
            return rectInWindow(view->viewport(), view->visualRect(view->model()->index(1, 0)),
                                replica.window());
        });
        grid = replica.picture();
        back = toWindow(nav->navigationBar()->backButton(),
                        nav->navigationBar()->backButton()->rect().center(), replica.window());
        nav->popScreen(false);
        dismissInReplica(list, [&] { list->doneAction(); });
    }
    const auto at = [](QPoint q) { return QStringLiteral("(%1, %2)").arg(q.x()).arg(q.y()).toStdString(); };
    // Adds the tap positions to the failure messages from here on, since a missed tap otherwise
    // shows only as a picture that never comes.
    SCOPED_TRACE("row " + at(row.center()) + " table " + at(tableRow.center()) + " cell " +
                 at(cell.center()) + " back " + at(back) + " done " + at(done));

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(documentShows(program, listing, row, 0.02)) << program.log().toStdString();
    program.tap(row.center());
    if (!documentShows(program, tables, tableRow))
        keepDocumentScreenshot(program, "tables");
    ASSERT_TRUE(documentShows(program, tables, tableRow)) << program.log().toStdString();
    program.tap(tableRow.center());
    if (!documentShows(program, grid, cell))
        keepDocumentScreenshot(program, "grid");
    ASSERT_TRUE(documentShows(program, grid, cell)) << program.log().toStdString();

    // The tap makes the cell current, which opens its field; the typed text replaces "Bob".
    const QImage before = program.screenshot();
    program.tap(cell.center());
    // Keys go to whatever has the focus, so typing waits until more than 1 % of the cell has
    // changed, the sign that its field is open.
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), before, cell) > 0.01;
    })) << program.log().toStdString();
    program.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")});
    // The apostrophe makes the name a test of quoting: put unescaped into an SQL string it would
    // end the string early.
    program.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                            QStringLiteral("60"), QStringLiteral("Zoe O'Neil")});
    program.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    // Asks by age, as the name is what changes. The query runs in a process of its own and so sees
    // only what has been committed to the file.
    const bool written = test::eventually(
        [&] { return sqliteValue(db, "SELECT name FROM people WHERE age = 41") == "Zoe O'Neil"; });
    if (!written)
        keepDocumentScreenshot(program, "edit");
    EXPECT_TRUE(written) << sqliteValue(db, "SELECT name FROM people WHERE age = 41").toStdString() << "\n"
                         << program.log().toStdString();

    program.tap(back);
    ASSERT_TRUE(documentShows(program, tables, tableRow)) << program.log().toStdString();
    program.tap(done);
    // The listing again, its bars and folder above the row (the row itself shows the new size
    // and date, and its highlight).
    const bool closed = documentShows(program, listing, QRect(0, 0, kPhoneWindow.width(), row.top()));
    if (!closed)
        keepDocumentScreenshot(program, "done");
    EXPECT_TRUE(closed) << program.log().toStdString();
    // quote doubles the apostrophe, giving 'Zoe O''Neil', and typeof shows that age is still
    // stored as an integer in both rows. Ada's name must have stayed as it was.
    EXPECT_EQ(sqliteValue(db, "SELECT group_concat(quote(name) || ':' || typeof(age), ',') FROM people"),
              "'Ada':integer,'Zoe O''Neil':integer");
    program.stop();
    // The shared services outlive the test, so they are set back to their default for the next one
    // in this process.
    StoreServices::shared() = StoreServices{};
}

TEST(DocumentsEndToEnd, PdfRowShowsPageOneAsPdftoppmDrawsIt)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil", "pdftoppm"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString folder = home.path() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString pdf = folder + "/pages.pdf";
    {
        // Two pages of 300 x 200 points, each a coloured field with a large number.
        QPdfWriter writer(pdf);
        // At 72 dots per inch one painter unit is one point, so the 300 x 200 rectangle filled
        // below covers the page exactly.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(300, 200), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // Declared after the writer and so destroyed before it: the end of the block finishes the
        // painting and then the file, before anything reads it.
        QPainter painter(&writer);
        const QColor colours[] = {QColor(0xe0, 0x60, 0x20), QColor(0x20, 0x80, 0xe0)};
        for (int page = 0; page < 2; ++page) {
            // The writer starts with its first page open; a newPage for page 0 would leave an
            // empty page in front.
            if (page)
                writer.newPage();
            // Different fields keep page 2 from passing for page 1: the colours are 192 apart in
            // red and in blue, against an allowed mean below 6.
            painter.fillRect(QRect(0, 0, 300, 200), colours[page]);
            painter.fillRect(QRect(20, 20, 120, 60), Qt::white);
            QFont font = painter.font();
            font.setPixelSize(90);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QRect(150, 40, 140, 140), Qt::AlignCenter, QString::number(page + 1));
        }
    }
    ASSERT_TRUE(test::writePreferences({folder}, QStringLiteral("<key>ExternalViewers</key><false/>")));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Phone);

    QRect row, page;
    QPoint pdfViewer;
    QImage listing;
    {
        test::OffscreenReplica replica({folder}, kPhoneWindow);
        listing = replica.picture();
        row = replica.rowRect(0, QStringLiteral("pages.pdf"));
        auto *nav = qobject_cast<NavigationController *>(presentInReplica(replica, pdf, "pdfviewer"));
        ASSERT_TRUE(nav);
        auto *viewer = qobject_cast<PDFViewController *>(nav->topScreen());
        ASSERT_TRUE(viewer);
        // The page view is null until the viewer has one to show, and its content view may come
        // later still, hence two waits.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return viewer->isLoaded() && viewer->currentPageView(); }, test::kGuardMs));
        PDFScrollView *pageView = viewer->currentPageView();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pageView->contentView() != nullptr; }, test::kGuardMs));
        QWidget *content = pageView->contentView();
        page = rectInWindow(content, content->rect(), replica.window());
        dismissInReplica(viewer, [&] { viewer->doneAction(); });
    }
    ASSERT_GT(page.width(), 100);
    pdfViewer = viewerSheetButton({QStringLiteral("PDF Viewer"), QStringLiteral("Web Viewer")}, 0);
    // The page as pdftoppm draws it at the size the viewer shows it.
    ASSERT_EQ(test::runTool("pdftoppm", {"-png", "-singlefile", "-f", "1", "-l", "1", "-scale-to-x",
                                         QString::number(page.width()), "-scale-to-y",
                                         QString::number(page.height()), pdf, home.path() + "/reference"}),
              0);
    const QImage reference = QImage(home.path() + "/reference.png").convertToFormat(QImage::Format_RGB32);
    // The loop below reads both pictures with the same x and y, so they must be equal in size.
    ASSERT_EQ(reference.size(), page.size());

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(documentShows(program, listing, row, 0.02)) << program.log().toStdString();
    chooseFromSheet(program, row.center(), pdfViewer);
    // Mean difference per pixel: anti-aliased edges differ between the two renderers, areas
    // do not; a page not (yet) drawn is black or grey and far off.
    double mean = 255;
    // Screenshots are repeated until one is close enough. mean keeps the last value worked out,
    // for the failure message.
    const bool same = test::eventually([&] {
        const QImage shot = program.screenshot();
        if (shot.isNull())
            return false;
        const QImage shown = shot.copy(page);
        qint64 total = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor a = shown.pixelColor(x, y);
                const QColor b = reference.pixelColor(x, y);
                // A pixel counts with its largest channel difference: (224, 96, 32) against (32,
                // 128, 224) gives 192. With such pixels on 3 % of the page and the rest equal, the
                // mean is 5.76 and passes; on 4 % it is 7.68 and fails.
                total += std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                   std::abs(a.blue() - b.blue())});
            }
        mean = double(total) / (shown.width() * shown.height());
        return mean < 6.0;
    });
    if (!same)
        keepDocumentScreenshot(program, "pdf");
    EXPECT_TRUE(same) << "mean difference " << mean << "\n" << program.log().toStdString();
    program.stop();
    StoreServices::shared() = StoreServices{};
}

TEST(DocumentsEndToEnd, HtmlChosenForTheWebViewerShowsItsTitleInTheBar)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString folder = home.path() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString html = folder + "/notes.html";
    const QString title = QStringLiteral("Quarterly Notes");
    {
        QFile f(html);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<!DOCTYPE html><html><head><title>" + title.toUtf8() +
                "</title></head><body><h1>Notes</h1><p>Some text.</p></body></html>");
    }
    ASSERT_TRUE(test::writePreferences({folder}, QStringLiteral("<key>ExternalViewers</key><false/>")));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Phone);
    // Comes before the replica, because the web view it opens runs in this process and has to find
    // its environment ready.
    TouchWebView::prepareEnvironment();

    QRect row, titleRect;
    QPoint webViewer;
    QImage listing, titled, untitled;
    {
        test::OffscreenReplica replica({folder}, kPhoneWindow);
        listing = replica.picture();
        row = replica.rowRect(0, QStringLiteral("notes.html"));
        // Here the presented screen is the viewer itself, not a navigation controller around it as
        // for the database and the PDF, so its bar is looked up among its children.
        auto *viewer = qobject_cast<DocuViewController *>(presentInReplica(replica, html, "webviewer"));
        ASSERT_TRUE(viewer);
        NavigationBar *navBar = viewer->findChild<NavigationBar *>();
        ASSERT_TRUE(navBar);
        QLabel *label = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QLabel *l : navBar->findChildren<QLabel *>())
                    if (l->isVisible() && l->text() == title)
                        label = l;
                return label != nullptr;
            },
            test::kGuardMs));
        // The bar has laid the new title out.
        EXPECT_TRUE(test::animationsEnded());
        // Measured and pictured before the text is cleared. The second picture then shows the same
        // bar without its title.
        titleRect = rectInWindow(label, label->rect(), replica.window());
        titled = replica.picture();
        label->setText(QString());
        untitled = replica.picture();
        dismissInReplica(viewer, [&] { viewer->doneAction(); });
    }
    // The sheet offers the text viewer, then the web viewer.
    webViewer = viewerSheetButton({QStringLiteral("Text Viewer"), QStringLiteral("Web Viewer")}, 1);
    // The title is what tells the two bars apart.
    ASSERT_GT(test::differingShare(titled, untitled, titleRect), 0.1);

    // The program sets its own sandbox switch; it does not inherit this process's.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(documentShows(program, listing, row, 0.02)) << program.log().toStdString();
    chooseFromSheet(program, row.center(), webViewer);
    const bool titleShown = documentShows(program, titled, titleRect, 0.02);
    if (!titleShown)
        keepDocumentScreenshot(program, "web");
    EXPECT_TRUE(titleShown) << program.log().toStdString();
    program.stop();
    StoreServices::shared() = StoreServices{};
}
