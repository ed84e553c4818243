// The built program under Xvfb, started with the ftp:// URL of a pure-ftpd folder on its
// command line: screenshots are taken until the window's rows are the rows of a browser tab
// drawn here, offscreen, on the same FTP folder.
#include "remote/TabPicture.h"

#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileCell.h"
#include "core/store/StoreServices.h"
#include "peers/PureFtpdPeer.h"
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

namespace {

// Largest share of differing pixels at which a screen row still counts as the reference row. The
// two limits lie ten times apart: the right row must differ by at most 2 percent, and a
// neighbouring row by more than 20 percent, so a match cannot come from rows that all look alike.
constexpr double kSameRow = 0.02;
constexpr double kOtherRow = 0.2;

} // namespace

TEST(FtpEndToEnd, ACommandLineURLOpensTheServersFolder)
{
    if (!test::requireTool("xvfb-run") || !test::requireTool("import") || !test::requireTool("pure-ftpd"))
        return;
    test::ScratchHome scratch;
    test::PureFtpdPeer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    for (const char *name : {"served notes.txt", "served photo.png", "served report.pdf"}) {
        QFile f(server.root() + "/shown/" + QLatin1String(name));
        QDir().mkpath(server.root() + "/shown");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("zembo over ftp");
    }
    QDir().mkpath(server.root() + "/shown/served folder");
    server.handOver();
    QUrl url(server.url("ftp", "/shown/"));
    // The program gets nothing but this URL, so the password has to travel in it; toString with
    // FullyEncoded keeps it.
    url.setPassword(test::PureFtpdPeer::password());

    AppServices::install();
    // The pad layout's side bar comes before the tab.
    constexpr int kLeft = SplitViewController::kSideBarWidth + 1;
    // The pad window fills its 1024 x 768 screen.
    constexpr int kWidth = 1024 - kLeft;
    test::TabPicture reference;
    ASSERT_TRUE(reference.draw(url, kWidth));
    // Three files and one folder were put into the served folder.
    ASSERT_EQ(reference.names.size(), 4) << reference.names.join(", ").toStdString();

    QTemporaryDir shots;
    const QString shot = shots.path() + "/shot.png";
    const QString stop = shots.path() + "/stop";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A value inherited from the test run, such as offscreen, would keep the program from drawing
    // on the Xvfb screen that is photographed.
    env.remove("QT_QPA_PLATFORM");
    env.remove("ZEMBO_USER");
    env.remove("SUDO_USER");
    // The shell runs the program in the background and photographs the screen about four times a
    // second at most, until the stop file exists or the rounds run out; a guard of 30000 ms would
    // give 120 rounds. Each picture is written under another name and then renamed, so the test
    // does not read a half-written one. All five values go in through one arg() call, so escapes
    // such as %20 in the URL are not taken for place markers.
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
        const QDateTime modified = QFileInfo(shot).lastModified();
        // A picture with the time of the last one was already judged, so the wait goes on until a
        // newer one arrives.
        if (!modified.isValid() || modified == seen)
            return false;
        seen = modified;
        screen = QImage(shot).convertToFormat(QImage::Format_RGB32);
        if (screen.isNull())
            return false;
        // Rows are measured in the reference, which has no side bar: a row starting at x = 0 there
        // is looked for at x = kLeft on the screen. One row over the limit rejects the whole
        // picture.
        for (const QRect &r : std::as_const(reference.rows))
            if (test::differingShare(screen, reference.picture, r.translated(kLeft, 0), r) > kSameRow)
                return false;
        return true;
    };
    const bool shown = test::waitFor(matches);
    // The empty file ends the shell's loop, which then kills the program. This comes before the
    // assertion so that a failed match also shuts the program down.
    QFile(stop).open(QIODevice::WriteOnly);
    program.waitForFinished(zembo::test::kGuardMs);
    if (!shown && !screen.isNull())
        screen.save(QStringLiteral("/tmp/ftpe2e/last.png"));
    ASSERT_TRUE(shown) << QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
    // The comparison tells rows apart: a row's name does not pass for its neighbour's.
    for (int i = 0; i + 1 < reference.rows.size(); ++i)
        EXPECT_GT(test::differingShare(screen, reference.picture, reference.rows[i + 1].translated(kLeft, 0),
                                       reference.rows[i]),
                  kOtherRow)
            << reference.names[i].toStdString();
    // Puts default services back, so that later tests in this process do not work with the ones
    // used here.
    StoreServices::shared() = StoreServices{};
}
