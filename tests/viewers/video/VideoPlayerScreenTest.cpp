#include "viewers/video/VideoPlayerScreen.h"
#include "core/types/ViewerHost.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

class RecordingHost : public ViewerHost
{
public:
    void fileUpdated(const QString &) override {}
    void filesDeleted() override {}
    void directoryUpdated() override {}
    void filesExtracted() override {}
    QPProgressHUD *viewerOverlay() override { return nullptr; }
    void goToDirectoryURLAnimated(const QUrl &, bool) override {}
    void deselectViewedRow(bool) override {}
    void movieStateChangedAction(int state) override { states << state; }
    void movieFinishedAction(const QString &error) override { finished << error; }
    QList<int> states;
    QStringList finished;
};

// A 2 s clip by ffmpeg (Motion JPEG in AVI, which the base and good plug-ins play).
QString makeClip(const QTemporaryDir &dir)
{
    const QString path = dir.filePath("clip.avi");
    EXPECT_EQ(test::runTool("ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i",
                                       "testsrc=duration=2:size=160x120:rate=10", "-c:v", "mjpeg", path}),
              0);
    return path;
}

} // namespace

TEST(VideoPlayerScreen, PlaysAClipToTheEnd)
{
    if (!test::requireTool("ffmpeg"))
        return;
    QTemporaryDir dir;
    const QString clip = makeClip(dir);
    RecordingHost host;
    VideoPlayerScreen screen(clip, &host);
    screen.resize(320, 240);
    screen.show();
    ASSERT_TRUE(test::waitFor([&] { return !host.finished.isEmpty(); }, 20000));
    EXPECT_EQ(host.finished, QStringList{QString()});
    EXPECT_TRUE(host.states.contains(1)); // it played
    EXPECT_GE(screen.player()->duration(), 1900);
}

TEST(VideoPlayerScreen, TruncatedClipReportsTheError)
{
    if (!test::requireTool("ffmpeg"))
        return;
    QTemporaryDir dir;
    const QString clip = makeClip(dir);
    QFile f(clip);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.resize(300); // the header only, cut short
    f.close();
    RecordingHost host;
    VideoPlayerScreen screen(clip, &host);
    screen.show();
    ASSERT_TRUE(test::waitFor([&] { return !host.finished.isEmpty(); }, 20000));
    EXPECT_FALSE(host.finished.first().isEmpty());
}
