/*
 * Runs the PDF viewer screen against documents written on the spot, and checks page turning,
 * passwords, printing, the bars and the separate probe process that has to read a document before
 * the viewer loads it. The fixture writes a three-page PDF, and its open() puts a viewer in a
 * navigation controller and waits until loading has ended, with or without a document. Alerts are
 * answered from a script that is filled before the step that raises them. The printer factory, the
 * probe program path and the probe time limit are process-wide, so tests that change them rely on
 * the fixture to set them back. The last test runs in a child process that another test starts.
 */
#include "viewers/pdf/PDFViewController.h"

#include "core/types/ViewerScreenRegistry.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/image/ViewerFileActions.h"
#include "viewers/pages/NoFadeTiledLayer.h"
#include "viewers/pages/PDFScrollView.h"
#include "viewers/pages/PDFTileDrawer.h"
#include "viewers/pages/PagingStrip.h"
#include "viewers/pdf/PDFLoadProbe.h"
#include "viewers/pdf/PDFViewerRegistration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// Each colour has a different dominant channel, so a page can be told by its colour alone. The
// print test relies on the order: page n has the colour at (n - 1) % 3.
const QColor kPageColours[] = {QColor(220, 30, 30), QColor(30, 200, 30), QColor(30, 30, 220)};

// Pages of 200 x 150 points, each filled with its colour and carrying its number in large
// type, written by QPdfWriter.
void writePages(const QString &path, int pages)
{
    // At 72 dots per inch one painter unit is one point, so the rectangle 200 x 150 below covers
    // the whole page. Size and margins are set before the painter begins, because the first page
    // is laid out at that moment.
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(200, 150), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        // The first page exists as soon as the painter begins; a newPage() there would put an
        // empty page in front and make every count one too high.
        if (i > 0)
            writer.newPage();
        painter.fillRect(QRect(0, 0, 200, 150), kPageColours[i % 3]);
        painter.fillRect(QRect(20, 20, 60, 40), Qt::black);
        QFont font = painter.font();
        font.setPixelSize(60);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 60, 200, 90), Qt::AlignCenter, QString::number(i + 1));
    }
}

// The processes this one started that have ended and are not collected yet.
int endedChildren()
{
    // Counts entries of /proc in state Z (ended, not yet waited for) whose parent is this process.
    int count = 0;
    const QString self = QString::number(::getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Directories that are no process, and processes gone since the listing, have no stat file
        // to open and are skipped.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        // Cutting after the last ')' leaves the state and the parent in front whatever the name
        // holds: "12 (a (b) c) Z 7 0" gives "Z", "7", "0".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // The size is checked first, so an empty or short line adds 0 instead of reading past the
        // list; a match adds 1.
        count += fields.size() > 1 && fields[0] == "Z" && fields[1] == self.toLatin1();
    }
    return count;
}

// A document whose page tree lists itself among its own kids (463 bytes were enough to keep
// the PDF library busy for good), with a correct cross-reference table.
QByteArray selfListingPageTree()
{
    // The references number the objects from 1 in the order given, so the second one, the page
    // tree, names itself as its first kid. A reader that follows kids without remembering where it
    // has been comes back to the same node without end.
    return PDFTileDrawer::pdfFile({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] >>",
    });
}

// Gives each test its own files, scripted alerts and navigation controller, and puts the
// process-wide settings back to a known state around it.
class PDFViewControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Written anew for each test, so a test may lock, print or copy it without regard to the
        // others.
        writePages(path("three.pdf"), 3);
        ViewerFileActions::setPrinterFactory({});
        // Set here rather than restored in TearDown: a test that leaves another program path
        // behind does not reach the next one.
        PDFLoadProbe::programPath() = QStringLiteral(ZEMBO_PDF_PROBE);
    }
    void TearDown() override
    {
        ViewerFileActions::setPrinterFactory({});
        // Several tests shorten the limit to a second or less, or raise it to an hour; left in
        // place it would decide how later tests end.
        PDFLoadProbe::timeLimit() = m_timeLimit;
    }
    void writeSelfListing(const QString &name)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes reach the disk at the latest when the QFile goes out of scope, so the file is
        // complete once this returns.
        file.write(selfListingPageTree());
    }
    QString path(const QString &name) const { return m_home.path() + "/" + name; }

    // The viewer in a navigation controller with its toolbar, shown and loaded.
    // Shown as the navigation shows it; beforeShow sees the viewer first.
    PDFViewController *open(const QString &file,
                            const std::function<void(PDFViewController *)> &beforeShow = {})
    {
        // The steps run in a fixed order: create, let beforeShow connect to signals, wrap, show,
        // announce the appearance, wait. A connection made after this returns would miss what
        // happens during loading.
        auto *viewer = new PDFViewController(file);
        if (beforeShow)
            beforeShow(viewer);
        // Assigning here destroys the controller of an earlier open(), so tests that loop over
        // documents have one viewer window at a time and should not use the previous viewer
        // afterwards.
        m_navigation = std::make_unique<NavigationController>(viewer);
        m_navigation->setToolbarHidden(false);
        m_navigation->resize(420, 320);
        m_navigation->show();
        viewer->viewWillAppear(false);
        viewer->viewDidAppear(false);
        // isLoaded() tells that loading has ended, not that there are pages: it also becomes true
        // for a file that is no PDF. EXPECT is used because ASSERT needs a function that returns
        // void.
        EXPECT_TRUE(waitFor([&] { return viewer->isLoaded(); }, test::kGuardMs));
        return viewer;
    }
    QString pageTitle(PDFViewController *viewer) const { return viewer->pageItem()->title(); }

    // Members are destroyed in reverse order, so the navigation controller goes before the alert
    // presenter and the home directory.
    ScratchHome m_home;
    ScriptedAlertPresenter m_alerts;
    std::unique_ptr<NavigationController> m_navigation;
    // Read when the fixture is constructed, before SetUp and the test body, so it holds the limit
    // in force before the test changes it.
    const std::chrono::milliseconds m_timeLimit = PDFLoadProbe::timeLimit();
};

// Turns pages by method and by key and checks that title, buttons and index agree after each move.
TEST_F(PDFViewControllerTest, OpensAtPageOneAndTurnsPages)
{
    PDFViewController *viewer = open(path("three.pdf"));
    EXPECT_EQ(viewer->title(), "three");
    EXPECT_EQ(pageTitle(viewer), "1/3");
    EXPECT_FALSE(viewer->previousItem()->isEnabled());
    EXPECT_TRUE(viewer->nextItem()->isEnabled());
    // Each page takes one full strip width, with 10 pixels kept free on either side. Page indexes
    // count from 1: for a strip 420 wide, page 2 starts at 420 + 10 = 430 and is 420 - 20 = 400
    // wide.
    const int w = viewer->pagingScrollView()->width();
    EXPECT_EQ(viewer->contentSizeForPagingScrollView(), QSize(w * 3, viewer->pagingScrollView()->height()));
    EXPECT_EQ(viewer->frameForPageAtIndex(2), QRect(w + 10, 0, w - 20, viewer->pagingScrollView()->height()));

    viewer->nextPage();
    viewer->nextPage();
    EXPECT_EQ(pageTitle(viewer), "3/3");
    EXPECT_EQ(viewer->currentIndex(), 3);
    EXPECT_TRUE(viewer->previousItem()->isEnabled());
    EXPECT_FALSE(viewer->nextItem()->isEnabled());
    // Turning past the last page leaves the viewer where it is.
    viewer->nextPage();
    EXPECT_EQ(pageTitle(viewer), "3/3");

    struct Key
    {
        Qt::Key key;
        const char *title;
    };
    // Each key starts from the page the previous one reached, beginning at page 3, so the order of
    // the list matters: Left gives 2/3 only because End came before it.
    for (const Key &k : {Key{Qt::Key_Home, "1/3"}, Key{Qt::Key_PageDown, "2/3"}, Key{Qt::Key_End, "3/3"},
                         Key{Qt::Key_Left, "2/3"}, Key{Qt::Key_PageUp, "1/3"}, Key{Qt::Key_Right, "2/3"}}) {
        QTest::keyClick(viewer, k.key);
        EXPECT_EQ(pageTitle(viewer), k.title) << k.key;
    }
    // Every page view draws from the one document the screen loaded.
    for (PDFScrollView *page : viewer->visiblePageViews())
        EXPECT_EQ(page->pdf(), viewer->document());
    // Views on screen and views kept for reuse together stay at three or fewer, which holds only
    // if turning pages reuses views instead of adding new ones. The thousand-page test checks the
    // same bound.
    EXPECT_LE(viewer->visiblePageViews().size() + viewer->pagingScrollView()->recycledPageCount(), 3);
}

TEST_F(PDFViewControllerTest, GoToPageAcceptsOnlyPagesOfTheDocument)
{
    PDFViewController *viewer = open(path("three.pdf"));
    struct Case
    {
        const char *typed;
        const char *title;
        const char *error;
    };
    // The cases share one viewer, so a refused entry has to show the title left by the accepted
    // one before it: 2/3 stays through "0", "4", "-1" and "abc". Text that is no number is
    // reported as page 0.
    const Case cases[] = {
        {"2", "2/3", nullptr},
        {"2", "2/3", nullptr},
        {"0", "2/3", "Page 0 does not exist. Please choose value between 1 and 3."},
        {"4", "2/3", "Page 4 does not exist. Please choose value between 1 and 3."},
        {"-1", "2/3", "Page -1 does not exist. Please choose value between 1 and 3."},
        {"abc", "2/3", "Page 0 does not exist. Please choose value between 1 and 3."},
        {"3", "3/3", nullptr},
    };
    for (const Case &c : cases) {
        const int before = int(m_alerts.presented().size());
        // Tag 1 is the question for the page and tag 0 the error that may follow. Both answers are
        // scripted before gotoPage(), since the alerts come up while it is at work.
        m_alerts.answer(1, 1, {c.typed});
        m_alerts.answer(0, 0);
        viewer->gotoPage();
        // Both answers delivered, and whatever they set going on this thread done.
        ASSERT_TRUE(waitFor([&] { return !m_alerts.isShowing(1) && !m_alerts.isShowing(0); }));
        ASSERT_TRUE(queuedEventsHandled());
        const QList<AlertRequest> &shown = m_alerts.presented();
        // Stops the test before shown[before] is read, which would be out of range if no alert had
        // come up.
        ASSERT_GT(shown.size(), before);
        EXPECT_EQ(shown[before].tag, 1);
        EXPECT_EQ(shown[before].message, "Enter the page number to display\n(1-3).");
        EXPECT_EQ(pageTitle(viewer), c.title) << c.typed;
        // A refused page raises two alerts, the question and the error; an accepted one raises the
        // question alone.
        if (c.error) {
            ASSERT_EQ(shown.size(), before + 2) << c.typed;
            EXPECT_EQ(shown.last().title, "Error");
            EXPECT_EQ(shown.last().message, c.error);
        } else {
            EXPECT_EQ(shown.size(), before + 1) << c.typed;
        }
    }
}

TEST_F(PDFViewControllerTest, EncryptedDocumentAsksUntilTheRightPassword)
{
    if (!requireTool("qpdf"))
        return;
    ASSERT_EQ(
        runTool("qpdf", {"--encrypt", "user", "owner", "256", "--", path("three.pdf"), path("locked.pdf")}),
        0);
    // Answers are used up in order: "wrong" makes the viewer ask again and "user" opens the
    // document, which gives the two alerts of tag 2 expected below.
    m_alerts.answer(2, 1, {"wrong"});
    m_alerts.answer(2, 1, {"user"});
    PDFViewController *viewer = open(path("locked.pdf"));
    // The page count is what shows that the password was accepted; isLoaded() is also true when
    // the question was cancelled.
    ASSERT_TRUE(waitFor([&] { return viewer->pageCount() == 3; }, test::kGuardMs));
    EXPECT_EQ(m_alerts.presentedTags(), QList<int>({2, 2}));
    EXPECT_EQ(m_alerts.presented()[0].title, "Password");
    EXPECT_TRUE(m_alerts.presented()[0].textFields.value(0).secure);
    EXPECT_EQ(pageTitle(viewer), "1/3");
    EXPECT_EQ(viewer->contentSizeForPagingScrollView().width(), viewer->pagingScrollView()->width() * 3);
    ASSERT_TRUE(viewer->currentPageView());
    EXPECT_TRUE(viewer->currentPageView()->hasPage());
}

// Two ways to end without a document: a password that is not given, and a file whose name ends in
// .pdf but whose content is something else.
TEST_F(PDFViewControllerTest, CancelledPasswordAndNonPDFShowNoPages)
{
    if (!requireTool("qpdf"))
        return;
    ASSERT_EQ(
        runTool("qpdf", {"--encrypt", "user", "owner", "256", "--", path("three.pdf"), path("locked.pdf")}),
        0);
    QFile text(path("notes.pdf"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a PDF document");
    text.close();
    struct Case
    {
        const char *file;
        int alerts;
    };
    // The encrypted file raises one question, the text file none, since there is nothing in it to
    // unlock.
    for (const Case &c : {Case{"locked.pdf", 1}, Case{"notes.pdf", 0}}) {
        const int before = int(m_alerts.presented().size());
        // Button 0 cancels the password question, where the other tests press 1 to submit it.
        m_alerts.answer(2, 0);
        PDFViewController *viewer = open(path(c.file));
        // The document was read on the pool and its report handled, with the question it raised.
        ASSERT_TRUE(backgroundPool().waitForDone(test::kGuardMs));
        // The order makes the alert count final: first the reading ends, then its report is
        // handled, then a question is answered, then what the answer queued is done. Counting
        // earlier could take an alert still to come for none.
        ASSERT_TRUE(queuedEventsHandled());
        ASSERT_TRUE(waitFor([&] { return !m_alerts.isShowing(2); }));
        ASSERT_TRUE(queuedEventsHandled());
        EXPECT_EQ(m_alerts.presented().size() - before, c.alerts) << c.file;
        EXPECT_EQ(pageTitle(viewer), "1/0") << c.file;
        EXPECT_FALSE(viewer->previousItem()->isEnabled());
        EXPECT_FALSE(viewer->nextItem()->isEnabled());
        // The viewer may still show page views without a document, but none of them may hold a
        // page.
        for (PDFScrollView *page : viewer->visiblePageViews())
            EXPECT_FALSE(page->hasPage()) << c.file;
    }
}

TEST_F(PDFViewControllerTest, APageTreeListingItselfEndsAsNoDocumentWhileOthersOpen)
{
    writeSelfListing(QStringLiteral("loop.pdf"));
    // The endless document comes first, so the ordinary one after it also shows that a killed
    // probe does not keep the next load from working.
    const struct
    {
        const char *file;
        std::chrono::milliseconds limit;
        const char *title;
    } cases[] = {
        // The probe that loads it is killed at the limit: shown as a file that is no PDF.
        {"loop.pdf", std::chrono::milliseconds(1000), "1/0"},
        {"three.pdf", m_timeLimit, "1/3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Set before open(), because the load that starts there is the one the limit has to end.
        // One second keeps the endless case short.
        PDFLoadProbe::timeLimit() = c.limit;
        PDFViewController *viewer = open(path(c.file));
        EXPECT_EQ(pageTitle(viewer), c.title);
        EXPECT_TRUE(viewer->isScreenTimerRunning()) << "the bars go their usual way once it is read";
        // Pages and document go together: there is either a document with pages or neither.
        EXPECT_EQ(viewer->pageCount() > 0, viewer->document() != nullptr);
        if (viewer->pageCount() > 0) {
            ASSERT_TRUE(viewer->currentPageView());
            EXPECT_TRUE(viewer->currentPageView()->hasPage());
        }
        for (PDFScrollView *page : viewer->visiblePageViews())
            EXPECT_EQ(page->hasPage(), viewer->pageCount() > 0);
        // The next case changes the limit, so no probe of this one may still be running.
        EXPECT_TRUE(waitFor([] { return PDFLoadProbe::running() == 0; }));
    }
}

// A check can be started early, before the viewer exists, for a file named on the command line.
// Its answer may serve only the very file it looked at, so each case varies what happens between
// that start and the opening.
TEST_F(PDFViewControllerTest, ADocumentNamedAtTheStartIsCheckedForThatFileOnly)
{
    writeSelfListing(QStringLiteral("loop.pdf"));
    writePages(path("swap.pdf"), 3);
    writeSelfListing(QStringLiteral("swap-loop.pdf"));
    writePages(path("rewritten.pdf"), 3);
    const QString missing = path("no-probe-program");
    const QString probe = QStringLiteral(ZEMBO_PDF_PROBE);
    const std::chrono::milliseconds second(1000);
    enum class Change { None, Replaced, Rewritten }; // between the start and the opening
    // The last two files are well formed when the early check starts and list themselves by the
    // time they open. A title of 1/3 there would mean the early answer had been used for content
    // it never saw.
    const struct
    {
        const char *named;
        Change change;
        QString programAtOpening;
        std::chrono::milliseconds limit;
        const char *title;
    } cases[] = {
        // No probe program to run when it opens: only the check begun at the start lets it load.
        {"three.pdf", Change::None, missing, m_timeLimit, "1/3"},
        // The early check of a page tree that lists itself is ended at the limit too.
        {"loop.pdf", Change::None, probe, second, "1/0"},
        // Another file under the name, or the file written anew, is checked anew.
        {"swap.pdf", Change::Replaced, probe, second, "1/0"},
        {"rewritten.pdf", Change::Rewritten, probe, second, "1/0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        PDFLoadProbe::timeLimit() = c.limit;
        // The names are passed as encoded bytes, like program arguments. The document stands
        // second, after a name that is no PDF, so the first case also shows that the check finds
        // it further down the list.
        PDFLoadProbe::startEarly({QFile::encodeName(path("notes.txt")), QFile::encodeName(path(c.named))});
        if (c.change == Change::Replaced) {
            // Renaming puts a different file under the same path, whereas the rewriting below
            // keeps the file and changes its content. Both have to be noticed.
            ASSERT_EQ(::rename(QFile::encodeName(path("swap-loop.pdf")).constData(),
                               QFile::encodeName(path(c.named)).constData()),
                      0);
        } else if (c.change == Change::Rewritten) {
            QFile file(path(c.named));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(selfListingPageTree());
        }
        // Changed only after the early check has begun, so a missing program affects the opening
        // and not that check.
        PDFLoadProbe::programPath() = c.programAtOpening;
        PDFViewController *viewer = open(path(c.named));
        PDFLoadProbe::programPath() = QStringLiteral(ZEMBO_PDF_PROBE);
        EXPECT_EQ(pageTitle(viewer), c.title);
        EXPECT_EQ(viewer->document() != nullptr, viewer->pageCount() > 0);
        EXPECT_TRUE(waitFor([] { return PDFLoadProbe::running() == 0; }));
        // Closes this viewer before the next case sets another limit and changes files.
        m_navigation.reset();
    }
}

TEST_F(PDFViewControllerTest, AnEarlyCheckNoLoadTakesIsEndedAndCollectedAtTheTimeLimit)
{
    PDFLoadProbe::timeLimit() = std::chrono::milliseconds(200);
    // The counts of 1 and 0 below mean something only if no ended child is left over from before.
    ASSERT_EQ(endedChildren(), 0);
    PDFLoadProbe::startEarly({QFile::encodeName(path("three.pdf"))});
    // It answers and ends; no load takes its answer, so it waits to be collected.
    ASSERT_TRUE(waitFor([] { return endedChildren() == 1; }, test::kGuardMs));
    // The program runs: the answer is kept for a load until the limit has passed.
    PDFLoadProbe::prepare();
    EXPECT_EQ(endedChildren(), 1);
    // No load asks for the answer here; the child has to be collected once the 200 ms are over, or
    // it would stay in the process table as long as this program runs.
    ASSERT_TRUE(waitFor([] { return endedChildren() == 0; }, test::kGuardMs));
    // The next document finds a probe as before.
    PDFViewController *viewer = open(path("three.pdf"));
    EXPECT_EQ(pageTitle(viewer), "1/3");
}

// The check by copy needs a process without other threads, which this one no longer is. The test
// therefore starts its own executable again and lets it run just the disabled test at the end,
// with the document and expected page count handed over in the environment.
TEST_F(PDFViewControllerTest, AFreshProgramChecksTheDocumentItNamesInACopyOfItself)
{
    writeSelfListing(QStringLiteral("loop.pdf"));
    const struct
    {
        const char *named;
        int pages;
    } cases[] = {{"three.pdf", 3}, {"loop.pdf", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZEMBO_TEST_PDF_NAMED"), path(c.named));
        environment.insert(QStringLiteral("ZEMBO_TEST_PDF_PAGES"), QString::number(c.pages));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The test is disabled so that a normal run passes it by; the flag and the filter together
        // make the child run it and nothing else.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=PDFFreshProgram.*"});
        ASSERT_TRUE(child.waitForFinished(-1));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // The exit code is also 0 when the filter matches no test, so the output has to show that
        // one really ran and passed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
    }
}

// The document never finishes loading, so each way of closing has to work while the load is under
// way and has to end the probe as well.
TEST_F(PDFViewControllerTest, DoneClosesTheViewerWhileADocumentLoads)
{
    writeSelfListing(QStringLiteral("loop.pdf"));
    // No time limit strikes during the test: only the close ends the load.
    PDFLoadProbe::timeLimit() = std::chrono::hours(1);
    const struct
    {
        const char *way;
        std::function<void(PDFViewController *)> close;
    } ways[] = {
        {"Done", [](PDFViewController *viewer) { viewer->doneItem()->trigger(); }},
        {"Escape", [](PDFViewController *viewer) { QTest::keyClick(viewer, Qt::Key_Escape); }},
        {"the overlay's Cancel",
         [](PDFViewController *viewer) {
             // A failed ASSERT leaves only this lambda; the test goes on and then also misses the
             // dismissed signal.
             auto *overlay = viewer->findChild<QPProgressHUD *>();
             ASSERT_TRUE(overlay && overlay->isVisible());
             auto *cancel = overlay->findChild<QPushButton *>();
             ASSERT_TRUE(cancel && cancel->isVisible());
             QTest::mouseClick(cancel, Qt::LeftButton);
         }},
    };
    for (const auto &w : ways) {
        SCOPED_TRACE(w.way);
        Screen host;
        host.resize(420, 320);
        host.show();
        auto *viewer = new PDFViewController(path("loop.pdf"));
        auto *navigation = new NavigationController(viewer);
        navigation->setToolbarHidden(false);
        // Connected before the screen is presented, so a dismissal cannot come unnoticed.
        QSignalSpy closed(navigation, &Screen::dismissed);
        host.presentScreen(navigation, false);
        viewer->viewWillAppear(false);
        viewer->viewDidAppear(false);
        // Closing before the probe has started would test nothing, so the test first waits for
        // exactly one.
        ASSERT_TRUE(waitFor([] { return PDFLoadProbe::running() == 1; }, test::kGuardMs));
        EXPECT_FALSE(viewer->isLoaded());
        EXPECT_FALSE(viewer->isScreenTimerRunning()) << "the bars stay up while it loads";
        EXPECT_FALSE(navigation->isNavigationBarHidden());
        w.close(viewer);
        // The signal may have come during the call above already. wait() waits for a further one,
        // so the count is looked at first.
        EXPECT_TRUE(closed.count() == 1 || closed.wait(test::kGuardMs));
        // The probe still loading was killed.
        EXPECT_TRUE(waitFor([] { return PDFLoadProbe::running() == 0; }, test::kGuardMs));
    }
}

TEST_F(PDFViewControllerTest, PageOneMatchesTheToolsRendering)
{
    if (!requireTool("pdftoppm"))
        return;
    // At 72 dots per inch one pixel is one point, which gives an image of 200 x 150, the size the
    // viewer shows at zoom 1.0. The two can then be compared pixel by pixel without scaling.
    ASSERT_EQ(runTool("pdftoppm", {"-r", "72", "-png", "-singlefile", "-f", "1", "-l", "1", path("three.pdf"),
                                   path("reference")}),
              0);
    const QImage reference = QImage(path("reference.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(reference.size(), QSize(200, 150));
    PDFViewController *viewer = open(path("three.pdf"));
    PDFScrollView *page = viewer->currentPageView();
    ASSERT_TRUE(page && page->contentView());
    EXPECT_DOUBLE_EQ(page->zoomScale(), 1.0);
    // Tiles are drawn when the view is painted, so each round grabs the page to ask for them again
    // until none is missing.
    ASSERT_TRUE(waitFor([&] {
        page->grab();
        return page->tiledLayer()->isComplete();
    }));
    const QImage shown = page->contentView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), reference.size());
    qint64 total = 0;
    int worst = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QColor a = shown.pixelColor(x, y);
            const QColor b = reference.pixelColor(x, y);
            // The difference of a pixel is that of its worst channel, from 0 to 255. The mean over
            // 30000 pixels must stay below 4, so the total below 120000: 600 pixels off by 200
            // would already fail.
            const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue())});
            total += d;
            worst = std::max(worst, d);
        }
    }
    // Anti-aliased glyph edges differ between the two renderers; areas do not.
    EXPECT_LT(double(total) / (shown.width() * shown.height()), 4.0);
}

TEST_F(PDFViewControllerTest, RotationKeepsTheFractionScrolled)
{
    PDFViewController *viewer = open(path("three.pdf"));
    PagingStrip *strip = viewer->pagingScrollView();
    // 1.25 strip widths is a quarter of the way from page 2 to page 3. At a width of 420 that is
    // 525 pixels; after turning to 300 it has to become 375. Keeping the 525 pixels would give
    // 1.75, half a page further on.
    strip->setContentOffsetX(strip->width() * 1.25);
    m_navigation->resize(300, 420);
    EXPECT_NEAR(strip->contentOffsetX() / strip->width(), 1.25, 0.01);
    m_navigation->resize(420, 320);
    EXPECT_NEAR(strip->contentOffsetX() / strip->width(), 1.25, 0.01);
}

// The document is one page repeated a thousand times, which is enough to show that a jump to the
// end makes no view for the pages in between.
TEST_F(PDFViewControllerTest, ThousandPagesJumpToTheEndWithFewPageViews)
{
    if (!requireTool("qpdf"))
        return;
    writePages(path("one.pdf"), 1);
    QStringList arguments{"--empty", "--pages"};
    for (int i = 0; i < 1000; ++i)
        arguments << path("one.pdf");
    arguments << "--" << path("thousand.pdf");
    ASSERT_EQ(runTool("qpdf", arguments), 0);
    PDFViewController *viewer = open(path("thousand.pdf"));
    EXPECT_EQ(pageTitle(viewer), "1/1000");
    QTest::keyClick(viewer, Qt::Key_End);
    EXPECT_EQ(pageTitle(viewer), "1000/1000");
    ASSERT_TRUE(viewer->currentPageView());
    EXPECT_EQ(viewer->currentPageView()->pageNumber(), 1000u);
    EXPECT_TRUE(viewer->currentPageView()->hasPage());
    EXPECT_LE(viewer->visiblePageViews().size() + viewer->pagingScrollView()->recycledPageCount(), 3);
}

// Prints to a PDF file and looks at the colours of the result, so it shows which pages were
// printed and not just how many.
TEST_F(PDFViewControllerTest, PrintsTheChosenPageRange)
{
    if (!requireTool("pdftoppm") || !requireTool("qpdf"))
        return;
    ASSERT_EQ(
        runTool("qpdf", {"--encrypt", "user", "owner", "256", "--", path("three.pdf"), path("locked.pdf")}),
        0);
    // A plain document, and an encrypted one printed with the password that unlocked it.
    for (const QString &document : {QStringLiteral("three.pdf"), QStringLiteral("locked.pdf")}) {
        SCOPED_TRACE(document.toStdString());
        const QString printed = path("printed-" + document);
        // The path is captured by value, since the factory stays in place beyond this round of the
        // loop and may be called later.
        ViewerFileActions::setPrinterFactory([printed] {
            auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(printed);
            printer->setResolution(72);
            printer->setPrintRange(QPrinter::PageRange);
            printer->setFromTo(2, 3);
            return printer;
        });
        // Scripted before open(), because the password question comes up while the document loads.
        // Printing itself should need no second answer.
        if (document == QLatin1String("locked.pdf"))
            m_alerts.answer(2, 1, {"user"});
        PDFViewController *viewer = open(path(document));
        ASSERT_TRUE(waitFor([&] { return viewer->pageCount() == 3; }, test::kGuardMs));
        // The printers are asked for once the document is read.
        ASSERT_TRUE(waitFor([&] { return viewer->printerItem() != nullptr; }, test::kGuardMs));
        QSignalSpy finished(viewer->fileActions(), &ViewerFileActions::printFinished);
        viewer->printAction();
        ASSERT_TRUE(finished.count() == 1 || finished.wait(test::kGuardMs));
        EXPECT_TRUE(finished.first().first().toBool());
        QPdfDocument result;
        ASSERT_EQ(result.load(printed), QPdfDocument::Error::None);
        ASSERT_EQ(result.pageCount(), 2);
        const QString pages = path("pages-" + QFileInfo(document).completeBaseName());
        ASSERT_EQ(runTool("pdftoppm", {"-png", "-r", "20", printed, pages}), 0);
        for (int i = 0; i < 2; ++i) {
            const QImage page(pages + QString("-%1.png").arg(i + 1));
            ASSERT_FALSE(page.isNull());
            // The middle of a source page is clear of the black box. Two pixels further up, about
            // 7 points at 20 dots per inch, keep the sample away from the white number below.
            const QColor centre = page.pixelColor(page.width() / 2, page.height() / 2 - 2);
            // The range 2 to 3 shifts the colours by one: the first printed page is source page 2,
            // green, and the second is page 3, blue. The 40 allowed per channel is far less than
            // the distance between them.
            const QColor expected = kPageColours[i + 1];
            EXPECT_NEAR(centre.red(), expected.red(), 40) << "printed page " << i + 1;
            EXPECT_NEAR(centre.green(), expected.green(), 40) << "printed page " << i + 1;
            EXPECT_NEAR(centre.blue(), expected.blue(), 40) << "printed page " << i + 1;
        }
    }
}

TEST_F(PDFViewControllerTest, ThePrintButtonComesOnceTheFirstPageIsOnTheScreen)
{
    // Asking for printers waits on the print system: the first page does not wait for it.
    ViewerFileActions::setPrinterFactory([] { return std::make_unique<QPrinter>(); });
    int drawnPages = 0;
    bool printButtonBefore = false;
    // The connections are made before the viewer is shown. The page view is connected once the
    // document has loaded, and the first drawing is noted from there.
    PDFViewController *viewer = open(path("three.pdf"), [&](PDFViewController *viewer) {
        QObject::connect(viewer, &PDFViewController::documentLoaded, viewer, [&, viewer] {
            ASSERT_TRUE(viewer->currentPageView());
            QObject::connect(viewer->currentPageView(), &PageScrollView::contentDrawn, viewer, [&, viewer] {
                // Only the first drawing counts: drawnPages is 0 just once, and later drawings
                // must not overwrite the answer.
                if (drawnPages++ == 0)
                    printButtonBefore = viewer->printerItem() != nullptr;
            });
        });
    });
    ASSERT_TRUE(waitFor([&] { return viewer->printerItem() != nullptr; }, test::kGuardMs));
    // Without a drawing printButtonBefore would still be false from its start value and prove
    // nothing.
    EXPECT_GT(drawnPages, 0);
    EXPECT_FALSE(printButtonBefore);
    EXPECT_TRUE(viewer->toolbarItems().contains(viewer->printerItem()));
}

TEST_F(PDFViewControllerTest, PrintsOnlyTheDocumentItLoaded)
{
    // A page tree that lists itself fails its probe; Print must not load the file again in
    // this process (it would never return), but end with an error. The document that loaded
    // prints from what the screen holds.
    writeSelfListing(QStringLiteral("loop.pdf"));
    const struct
    {
        const char *file;
        std::chrono::milliseconds limit;
        bool completed;
    } cases[] = {
        {"loop.pdf", std::chrono::milliseconds(1000), false},
        {"three.pdf", m_timeLimit, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        PDFLoadProbe::timeLimit() = c.limit;
        const QString printed = path(QStringLiteral("printed-") + c.file);
        ViewerFileActions::setPrinterFactory([printed] {
            auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(printed);
            printer->setResolution(72);
            return printer;
        });
        PDFViewController *viewer = open(path(c.file));
        ASSERT_TRUE(viewer->isLoaded());
        // In both cases loading has ended, but only the ordinary file left a document; whether
        // printing completes has to follow from that.
        ASSERT_EQ(viewer->document() != nullptr, c.completed);
        // The printers are asked for once the document is read.
        ASSERT_TRUE(waitFor([&] { return viewer->printerItem() != nullptr; }, test::kGuardMs));
        const qsizetype before = m_alerts.presented().size();
        QSignalSpy finished(viewer->fileActions(), &ViewerFileActions::printFinished);
        viewer->printerItem()->trigger();
        ASSERT_TRUE(finished.count() == 1 || finished.wait(test::kGuardMs));
        EXPECT_EQ(finished.first().first().toBool(), c.completed);
        ASSERT_TRUE(waitFor([&] { return m_alerts.presented().size() > before; }, test::kGuardMs));
        // Alerts raised before printing do not count; the one at position before is the first that
        // followed it.
        const QString message = m_alerts.presented().at(before).message;
        if (c.completed) {
            EXPECT_EQ(message, "Printing of file three.pdf completed successfully.");
            QPdfDocument result;
            ASSERT_EQ(result.load(printed), QPdfDocument::Error::None);
            EXPECT_EQ(result.pageCount(), 3);
        } else {
            EXPECT_TRUE(message.startsWith("Printing failed due to error in domain QPrinter"))
                << message.toStdString();
            // The failure has to come before the printer is started, so not even an empty output
            // file may be left.
            EXPECT_FALSE(QFile::exists(printed));
        }
        EXPECT_EQ(PDFLoadProbe::running(), 0);
    }
}

TEST_F(PDFViewControllerTest, RegisteredForThePDFViewerIdentifier)
{
    // Registers with the shared registry, which the lookup by identifier then reads.
    PDFViewerRegistration::registerPDFViewer();
    const ViewerRegistration *registration =
        ViewerScreenRegistry::shared().registrationForViewerID("eu.brumvek.zembo.pdfviewer");
    ASSERT_TRUE(registration);
    auto presentation = registration->factory({.path = path("three.pdf")});
    ASSERT_TRUE(presentation);
    EXPECT_EQ(presentation->wrap, ViewerPresentation::Wrap::NavigationControllerWithToolbar);
    EXPECT_EQ(presentation->look, ViewerLook::PDF);
    // The factory hands out a plain pointer; taking it here makes sure the screen is deleted at
    // the end of the test.
    std::unique_ptr<Screen> screen(presentation->screen);
    EXPECT_TRUE(qobject_cast<PDFViewController *>(screen.get()));
}

} // namespace

// barsHidden() changes only when the fade has ended, so the test looks once right after the call
// and then waits. The toolbar of the navigation controller has to follow, and the tap has to start
// the screen timer again.
TEST_F(PDFViewControllerTest, BarsFadeOutBeforeTheyHideAndATapBringsThemBack)
{
    PDFViewController *viewer = open(path("three.pdf"));
    EXPECT_TRUE(viewer->isScreenTimerRunning());
    viewer->setBarsHiddenAnimated(true, true);
    EXPECT_FALSE(viewer->barsHidden()) << "still on screen while fading";
    ASSERT_TRUE(waitFor([&] { return viewer->barsHidden(); }));
    EXPECT_TRUE(m_navigation->isToolbarHidden());
    viewer->pagingScrollView()->singleTapped();
    ASSERT_TRUE(waitFor([&] { return !viewer->barsHidden(); }));
    EXPECT_FALSE(m_navigation->isToolbarHidden());
    EXPECT_TRUE(viewer->isScreenTimerRunning());
}

// Run by the test above in a process of its own, as a program just started: no other thread
// yet, so the document it names is checked by a copy of the process. There is no probe program
// beside this one: only that copy's answer can let the document load.
TEST(PDFFreshProgram, DISABLED_OpensTheDocumentItNamed)
{
    // Fails at once when the test is run by hand without the environment that the starting test
    // sets.
    const QByteArray named = qgetenv("ZEMBO_TEST_PDF_NAMED");
    ASSERT_FALSE(named.isEmpty());
    const int pages = qEnvironmentVariableIntValue("ZEMBO_TEST_PDF_PAGES");
    // Each thread has one entry in this directory. It is checked before anything else here,
    // because a second thread would rule out the check by a copy of the process.
    ASSERT_EQ(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    ASSERT_FALSE(QFile::exists(PDFLoadProbe::programPath()));
    // A page count of 0 marks the document that never finishes; the short limit ends its check.
    // For the others the usual limit stays.
    if (pages == 0)
        PDFLoadProbe::timeLimit() = std::chrono::milliseconds(1000);
    PDFLoadProbe::startEarly({named});
    // Created after startEarly(), so the load can take the answer of the check already begun. Here
    // the viewer stands alone, without a navigation controller, and still has to load.
    PDFViewController viewer{QFile::decodeName(named)};
    viewer.resize(420, 320);
    viewer.show();
    ASSERT_TRUE(waitFor([&] { return viewer.isLoaded(); }, test::kGuardMs));
    EXPECT_EQ(viewer.pageCount(), pages);
    EXPECT_EQ(PDFLoadProbe::running(), 0);
}
