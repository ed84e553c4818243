// The built program under Xvfb, started with the flashair:// URL of the fake card on its
// command line: screenshots are taken until the window's rows are the rows of a browser tab
// drawn here, offscreen, on the same card folder. And a card row's thumbnail, drawn
// offscreen: a 160x120 picture shows as a 32x24 icon.
#include "remote/TabPicture.h"

#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileCell.h"
#include "core/store/StoreServices.h"
#include "peers/FakeFlashAirPeer.h"
#include "places/SplitViewController.h"
#include "platform/prefs/Preferences.h"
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

namespace {

// Shares of differing pixels: up to 2 percent still counts as the same row, and two different rows
// must differ by more than 20 percent. The gap leaves room for small drawing differences without
// letting one row pass for another.
constexpr double kSameRow = 0.02;
constexpr double kOtherRow = 0.2;

} // namespace

// The same card folder is drawn twice, by a tab inside this process and by the built program on a
// virtual screen, and the two pictures are compared row by row.
TEST(FlashAirEndToEnd, ACommandLineURLOpensTheCardsFolder)
{
    if (!test::requireTool("xvfb-run") || !test::requireTool("import") || !test::requireTool("python3"))
        return;
    test::ScratchHome scratch;
    test::FakeFlashAirPeer card;
    ASSERT_TRUE(card.start()) << card.error().toStdString();
    for (const char *name : {"card notes.txt", "card photo.png", "card report.pdf"}) {
        QFile f(card.root() + "/DCIM/" + QLatin1String(name));
        QDir().mkpath(card.root() + "/DCIM");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("zembo over flashair");
    }
    const QUrl url(card.url("/DCIM/"));

    AppServices::install();
    // The pad layout's side bar comes before the tab.
    constexpr int kLeft = SplitViewController::kSideBarWidth + 1;
    // The pad window fills its 1024 x 768 screen.
    constexpr int kWidth = 1024 - kLeft;
    // Drawn at the width the tab has beside the side bar, so that text and columns fall on the
    // same pixels in both pictures.
    test::TabPicture reference;
    ASSERT_TRUE(reference.draw(url, kWidth));
    ASSERT_EQ(reference.names.size(), 3) << reference.names.join(", ").toStdString();

    QTemporaryDir shots;
    const QString shot = shots.path() + "/shot.png";
    const QString stop = shots.path() + "/stop";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inherited from the test run, this could keep the program from drawing on the virtual screen,
    // and the screenshots would stay empty.
    env.remove("QT_QPA_PLATFORM");
    env.remove("ZEMBO_USER");
    env.remove("SUDO_USER");
    // Takes a screenshot about every quarter second until the stop file exists or the rounds run
    // out; a guard of 10000 ms would allow 40. Each picture is written under another name and then
    // moved, so a half-written one is never read. All values go into one arg() call, because with
    // chained calls an escape such as %20 in the URL could be taken for a placeholder.
    const QString script =
        QStringLiteral("\"%1\" --idiom=pad \"%2\" & pid=$!; i=0; "
                       "while [ ! -e \"%4\" ] && [ $i -lt %5 ]; do "
                       "sleep 0.25; import -window root \"%3.tmp.png\" && mv \"%3.tmp.png\" \"%3\"; "
                       "i=$((i+1)); done; kill $pid; wait $pid")
            .arg(QStringLiteral(ZEMBO_BUILD_DIR "/src/app/zembo"), url.toString(QUrl::FullyEncoded), shot,
                 stop, QString::number(test::kGuardMs / 250));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start("xvfb-run", {"-a", "-s", "-screen 0 1024x768x24", "sh", "-c", script});
    QImage screen;
    QDateTime seen;
    const auto matches = [&] {
        // Each screenshot is compared once, told by its modification time. The last one read stays
        // in screen for the checks after the wait.
        const QDateTime modified = QFileInfo(shot).lastModified();
        if (!modified.isValid() || modified == seen)
            return false;
        seen = modified;
        screen = QImage(shot).convertToFormat(QImage::Format_RGB32);
        if (screen.isNull())
            return false;
        // A reference row starts at x 0, and the same row on the screen starts to the right of the
        // side bar, hence the shift by kLeft.
        for (const QRect &r : std::as_const(reference.rows))
            if (test::differingShare(screen, reference.picture, r.translated(kLeft, 0), r) > kSameRow)
                return false;
        return true;
    };
    const bool shown = test::waitFor(matches);
    // Creating the file ends the script's loop, which then stops the program. This comes before
    // the assertion, so the program is also stopped when no screenshot matched.
    QFile(stop).open(QIODevice::WriteOnly);
    program.waitForFinished(zembo::test::kGuardMs);
    if (!shown && !screen.isNull()) {
        screen.save(QStringLiteral("/tmp/flashair-e2e-last.png"));
        reference.picture.save(QStringLiteral("/tmp/flashair-e2e-reference.png"));
    }
    ASSERT_TRUE(shown) << QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
    // The comparison tells rows apart: a row's name does not pass for its neighbour's.
    for (int i = 0; i + 1 < reference.rows.size(); ++i)
        EXPECT_GT(test::differingShare(screen, reference.picture, reference.rows[i + 1].translated(kLeft, 0),
                                       reference.rows[i]),
                  kOtherRow)
            << reference.names[i].toStdString();
    // Drops the services installed for this test, so that the next one does not start with them.
    StoreServices::shared() = StoreServices{};
}

TEST(FlashAirThumbnail, A160By120PictureShowsAsA32By24Icon)
{
    if (!test::requireTool("convert") || !test::requireTool("python3"))
        return;
    test::ScratchHome scratch;
    test::FakeFlashAirPeer card;
    ASSERT_TRUE(card.start()) << card.error().toStdString();
    ASSERT_EQ(test::runTool("convert", {"-size", "640x480", "xc:#ff0000", card.root() + "/IMG_0001.JPG"}), 0);
    AppServices::install();
    // Set before the tab is drawn, so that its first listing already asks for the picture.
    Preferences::shared().setShowThumbnails(true);
    test::TabPicture reference;
    ASSERT_TRUE(reference.draw(QUrl(card.url("/")), 600));
    ASSERT_EQ(reference.names, QStringList({"IMG_0001.JPG"}));
    // The picture arrives after the listing; the row is drawn again with it.
    QRect red;
    const bool shown = test::waitFor([&] {
        const QImage image = reference.view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Started afresh for each grab, then grown to the smallest rectangle around all strongly
        // red pixels. The limits leave room for the colour shifts of JPEG, and the width test
        // keeps a few stray red pixels from ending the wait.
        red = QRect();
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (qRed(line[x]) > 200 && qGreen(line[x]) < 60 && qBlue(line[x]) < 60)
                    red |= QRect(x, y, 1, 1);
        }
        return red.width() > 8;
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(red.size(), QSize(32, 24));
    StoreServices::shared() = StoreServices{};
}
