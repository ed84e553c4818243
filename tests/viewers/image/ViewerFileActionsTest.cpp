// The viewer's file actions through the image viewer: delete and trash (twins kept), an
// injected printer that prints into a PDF read back by pdftoppm, the photo-library copy by cmp.
#include "viewers/image/ViewerFileActions.h"
#include "core/types/ScreenScale.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/image/ImageViewController.h"
#include "viewers/image/ImageViewControllerDelegate.h"

#include <QChildEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPrinter>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// Counts how often a viewer reports deletions. The report belongs to Done and not to the single
// deletion, so the count stays 0 while files go and becomes 1 afterwards, however many were
// removed.
struct DeletionCounter : ImageViewControllerDelegate
{
    void filesDeleted() override { ++count; }
    int count = 0;
};

// Three red pictures in a folder of a scratch home, opened in a viewer whose alerts are answered
// by a script. The actions finish later than the calls that start them, so each test waits for a
// visible result or a signal before it looks at the files.
class ViewerFileActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ScreenScale::setMainScreenScale(1.0);
        m_ok = requireTool("convert");
        if (!m_ok)
            return;
        QDir().mkpath(folder());
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
            ASSERT_EQ(runTool("convert", {"-size", "90x60", "xc:red", path(name)}), 0);
    }
    void TearDown() override
    {
        ScreenScale::setMainScreenScale(0);
        // The factory is static; an empty function takes away the printer a test has injected,
        // which would otherwise serve later tests too.
        ViewerFileActions::setPrinterFactory({});
    }
    QString folder() const { return m_home.path() + "/Pictures/shots"; }
    QString path(const QString &name) const { return folder() + "/" + name; }
    QStringList all() const { return {path("a.jpg"), path("b.jpg"), path("c.jpg")}; }
    ImageViewController *open(const QString &chosen, const QStringList &paths)
    {
        auto *viewer = new ImageViewController(chosen, paths);
        m_navigation = std::make_unique<NavigationController>(viewer);
        m_navigation->resize(400, 300);
        m_navigation->show();
        viewer->viewWillAppear(false);
        return viewer;
    }
    // Returns true for a deletion as well as for a reported failure, so callers must check
    // afterwards which of the two happened. False means that neither came in time.
    bool answerDelete(ScriptedAlertPresenter &alerts, ImageViewController *viewer)
    {
        // Scripted before the action starts, as the sheet it answers is presented by deleteAction.
        // The second value picks the button: 0 deletes, 1 cancels.
        alerts.answer(0, 0);
        const int before = viewer->imageCount();
        // Counted from the present state, because one presenter serves several deletions. With
        // nothing shown before, the sheet makes one alert and an error the second, and only 2 is
        // greater than 0 + 1.
        const qsizetype shown = alerts.presented().size();
        viewer->deleteAction();
        // Deleted, or the sheet and then the error alert shown.
        return waitFor(
            [&] { return viewer->imageCount() != before || alerts.presented().size() > shown + 1; });
    }

    ScratchHome m_home;
    bool m_ok = false;
    std::unique_ptr<NavigationController> m_navigation;
};

} // namespace

TEST_F(ViewerFileActionsTest, TrashKeepsFoldersAndATwinAndLastDeletionLeavesAnEmptyViewer)
{
    if (!m_ok)
        return;
    Preferences::shared().setUseTrash(true);
    const QString trash = StandardFolders::trashPath();
    // A twin from an earlier deletion lies at the same place in the trash.
    QDir().mkpath(trash + folder());
    // The trash repeats the file's whole path beneath its own folder, so pictures of the same name
    // from different folders don't meet. Only a file deleted earlier from this very place can be
    // in the way.
    QFile twin(trash + path("c.jpg"));
    ASSERT_TRUE(twin.open(QIODevice::WriteOnly));
    twin.write("older twin");
    twin.close();

    ScriptedAlertPresenter alerts;
    DeletionCounter delegate;
    ImageViewController *viewer = open(path("c.jpg"), all());
    viewer->setDelegate(&delegate);
    ASSERT_TRUE(answerDelete(alerts, viewer));
    EXPECT_EQ(alerts.presented().first().destructiveButtonTitle, "Move File to Trash");
    EXPECT_FALSE(QFile::exists(path("c.jpg")));
    QFile kept(trash + path("c.jpg"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The newcomer gives way: the older file keeps its name and contents, and the new one gets a
    // number before its extension.
    EXPECT_EQ(kept.readAll(), "older twin");
    EXPECT_TRUE(QFile::exists(trash + path("c (1).jpg")));
    // The last picture went: the one before it is shown.
    EXPECT_EQ(viewer->imageFilePath(), path("b.jpg"));
    // Index 2 of three pictures no longer exists once two are left, so the viewer falls back to
    // index 1.
    EXPECT_EQ(viewer->currentIndex(), 1);

    // Inside the trash, deletion is for good, though the button reads "Move File to Trash".
    ImageViewController *inTrash = open(trash + path("c.jpg"), {trash + path("c.jpg")});
    ASSERT_TRUE(answerDelete(alerts, inTrash));
    EXPECT_FALSE(QFile::exists(trash + path("c.jpg")));
    // Deleting the only picture leaves a viewer without one: title and size are empty, and the
    // items that need a picture are disabled.
    EXPECT_EQ(inTrash->imageCount(), 0);
    EXPECT_TRUE(inTrash->titleText().isEmpty());
    EXPECT_TRUE(inTrash->sizeText().isEmpty());
    EXPECT_FALSE(inTrash->deleteItem()->isEnabled());
    EXPECT_FALSE(inTrash->storeToCameraRollItem()->isEnabled());
    // Neither viewer was closed with Done, so nothing has been reported yet.
    EXPECT_EQ(delegate.count, 0);
}

TEST_F(ViewerFileActionsTest, DeleteForGoodAndDoneReportsOnce)
{
    if (!m_ok)
        return;
    Preferences::shared().setUseTrash(false);
    ScriptedAlertPresenter alerts;
    DeletionCounter delegate;
    ImageViewController *viewer = open(path("a.jpg"), all());
    viewer->setDelegate(&delegate);
    ASSERT_TRUE(answerDelete(alerts, viewer));
    EXPECT_EQ(alerts.presented().first().destructiveButtonTitle, "Delete File");
    EXPECT_FALSE(QFile::exists(path("a.jpg")));
    // With the trash turned off, no copy may turn up there either.
    EXPECT_FALSE(QFile::exists(StandardFolders::trashPath() + path("a.jpg")));
    // The first picture went, so the next one moves up into its place; the viewer steps back only
    // when the last one is deleted.
    EXPECT_EQ(viewer->imageFilePath(), path("b.jpg"));
    ASSERT_TRUE(answerDelete(alerts, viewer));
    // Cancel keeps the file.
    alerts.answer(0, 1);
    viewer->deleteAction();
    // Every answer restarts the bar timer, Cancel included.
    ASSERT_TRUE(waitFor([&] { return viewer->isScreenTimerRunning(); }));
    // One sheet for each of the three requests and no error alert among them.
    EXPECT_EQ(alerts.presented().size(), 3);
    EXPECT_TRUE(QFile::exists(path("c.jpg")));
    viewer->doneAction();
    // Two files were deleted, but closing the viewer reports them together, once.
    EXPECT_EQ(delegate.count, 1);
}

TEST_F(ViewerFileActionsTest, DeleteFailureShowsTheErrorAndKeepsTheList)
{
    if (!m_ok)
        return;
    // The trash cannot be made: a file stands where its folder should be.
    Preferences::shared().setUseTrash(true);
    // Only the parent folder is made, so that a plain file can take the trash's own name. No
    // folder can then be created beneath it and the move has to fail.
    QDir().mkpath(QFileInfo(StandardFolders::trashPath()).path());
    QFile blocker(StandardFolders::trashPath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ScriptedAlertPresenter alerts;
    ImageViewController *viewer = open(path("a.jpg"), all());
    ASSERT_TRUE(answerDelete(alerts, viewer));
    EXPECT_TRUE(QFile::exists(path("a.jpg")));
    // The sheet came first and the error second, which is why the message is read from entry 1.
    ASSERT_EQ(alerts.presented().size(), 2);
    EXPECT_EQ(alerts.presented().at(1).message,
              QString("The file %1 could not be deleted.").arg(path("a.jpg")));
    EXPECT_EQ(viewer->imageCount(), 3);
}

TEST_F(ViewerFileActionsTest, PrintIntoAPdfByAnInjectedPrinter)
{
    if (!m_ok || !requireTool("pdftoppm"))
        return;
    const QString pdf = m_home.path() + "/printed.pdf";
    // Overwrites the red picture of the fixture with a blue one, so the colour on the page proves
    // that the chosen file was printed and not one of its neighbours.
    ASSERT_EQ(runTool("convert", {"-size", "90x60", "xc:blue", path("b.jpg")}), 0);
    // The path is captured by value, as the factory is kept and called only later, when the viewer
    // prints.
    ViewerFileActions::setPrinterFactory([pdf] {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        printer->setResolution(72);
        return printer;
    });
    ScriptedAlertPresenter alerts;
    ImageViewController *viewer = open(path("b.jpg"), all());
    ASSERT_TRUE(viewer->printerItem());
    QSignalSpy finished(viewer->fileActions(), &ViewerFileActions::printFinished);
    viewer->printAction();
    // Printing may have finished before printAction returned; the count covers that case, and the
    // wait covers a later signal.
    ASSERT_TRUE(finished.count() == 1 || finished.wait(test::kGuardMs));
    EXPECT_TRUE(finished.first().first().toBool());
    ASSERT_EQ(alerts.presented().size(), 1);
    EXPECT_EQ(alerts.presented().first().message, "Printing of file b.jpg completed successfully.");
    // With -singlefile the page number is left out of the output name, so the result is
    // printed.png.
    ASSERT_EQ(runTool("pdftoppm", {"-png", "-r", "20", "-singlefile", pdf, m_home.path() + "/printed"}), 0);
    const QImage page(m_home.path() + "/printed.png");
    ASSERT_FALSE(page.isNull());
    const QColor centre = page.pixelColor(page.width() / 2, page.height() / 2);
    // JPEG compression and scaling may shift the colour a little, so the centre is checked against
    // limits and not for pure blue.
    EXPECT_LT(centre.red(), 30);
    EXPECT_GT(centre.blue(), 220);
    // The picture is fitted across the page's width: the top corner is paper.
    EXPECT_EQ(page.pixelColor(page.width() / 2, 2), QColor(Qt::white));
}

TEST_F(ViewerFileActionsTest, PhotoLibraryGetsAByteCopyUnderAFreeName)
{
    if (!m_ok || !requireTool("cmp"))
        return;
    const QString pictures = StandardFolders::imagesPath();
    QDir().mkpath(pictures);
    // Takes the name the copy would get, so the copy has to become "b (1).jpg" and leave this file
    // alone.
    QFile existing(pictures + "/b.jpg");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("someone else's");
    existing.close();
    ScriptedAlertPresenter alerts;
    ImageViewController *viewer = open(path("b.jpg"), all());
    QSignalSpy stored(viewer->fileActions(), &ViewerFileActions::storedToCameraRoll);
    viewer->storeToCameraRoll();
    ASSERT_TRUE(stored.count() == 1 || stored.wait(test::kGuardMs));
    const QString copy = stored.first().first().toString();
    EXPECT_EQ(copy, pictures + "/b (1).jpg");
    // Compares the bytes, which a picture decoded and saved again would hardly match.
    EXPECT_EQ(runTool("cmp", {path("b.jpg"), copy}), 0);
    ASSERT_EQ(alerts.presented().size(), 1);
    EXPECT_EQ(alerts.presented().first().message, "The image got successfully added to the camera roll.");

    // A file that does not decode is not added, and nothing is shown.
    QFile junk(path("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("no picture");
    junk.close();
    ImageViewController *broken = open(path("junk.png"), {path("junk.png")});
    EXPECT_EQ(broken->sizeText(), "0 x 0");
    broken->storeToCameraRoll();
    // Any copy started has ended and its report has been handled.
    ASSERT_TRUE(backgroundPool().waitForDone(test::kGuardMs));
    ASSERT_TRUE(test::queuedEventsHandled());
    EXPECT_EQ(alerts.presented().size(), 1);
    EXPECT_FALSE(QFile::exists(pictures + "/junk.png"));
}

// The removal runs under the overlay: the overlay shows before the file goes, and it is gone
// once the viewer shows the next picture.
TEST_F(ViewerFileActionsTest, DeleteRunsUnderTheOverlay)
{
    if (!m_ok)
        return;
    Preferences::shared().setUseTrash(false);
    ScriptedAlertPresenter alerts;
    ImageViewController *viewer = open(path("a.jpg"), all());
    // Watches the viewer for an overlay becoming its child and notes, at that moment, whether the
    // file still exists. Looking after the deletion would be too late to tell which came first.
    struct OverlayWatch : QObject
    {
        QString file;
        int seen = 0;
        bool fileThere = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // ChildAdded would come too early: it is sent while the child's base class is being
            // constructed, when the cast to the overlay's type still fails. ChildPolished comes
            // once the child is complete and about to show.
            if (event->type() == QEvent::ChildPolished &&
                qobject_cast<QPProgressHUD *>(static_cast<QChildEvent *>(event)->child())) {
                ++seen;
                fileThere = QFile::exists(file);
            }
            // The event is only observed; returning false lets it go on to the viewer.
            return false;
        }
    } watch;
    watch.file = path("a.jpg");
    viewer->installEventFilter(&watch);
    ASSERT_TRUE(answerDelete(alerts, viewer));
    viewer->removeEventFilter(&watch);
    // Exactly one overlay for one deletion.
    EXPECT_EQ(watch.seen, 1);
    EXPECT_TRUE(watch.fileThere);
    EXPECT_FALSE(QFile::exists(path("a.jpg")));
    EXPECT_EQ(viewer->imageFilePath(), path("b.jpg"));
    EXPECT_TRUE(waitFor([&] { return !viewer->findChild<QPProgressHUD *>(); }));
}
