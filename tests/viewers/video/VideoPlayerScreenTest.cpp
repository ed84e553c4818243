#include "viewers/video/VideoPlayerScreen.h"
#include "core/types/ViewerHost.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QAudioDevice>
#include <QFile>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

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
    ASSERT_TRUE(test::waitFor([&] { return !host.finished.isEmpty(); }, test::kGuardMs));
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
    ASSERT_TRUE(test::waitFor([&] { return !host.finished.isEmpty(); }, test::kGuardMs));
    EXPECT_FALSE(host.finished.first().isEmpty());
    // The screen, left open under the message, shows the clip stopped: Play, which does
    // nothing, and the host told so.
    const auto stopped = [&] {
        return screen.playButton()->text() == "Play" && !screen.playButton()->isEnabled() &&
               !host.states.isEmpty() && host.states.last() == 0;
    };
    EXPECT_TRUE(stopped()) << host.finished.first().toStdString();
    // Whatever the player reports later.
    ASSERT_TRUE(test::queuedEventsHandled());
    EXPECT_TRUE(stopped());
    QTest::mouseClick(screen.playButton(), Qt::LeftButton);
    EXPECT_TRUE(stopped());
}

// A clip that has not loaded within the player's limit is given up with the player's message
// (some broken files leave the media back end waiting for ever without a word). With no time
// at all every clip is late, whether the timer or the load reaches the screen first; the
// clip that loads after that does not play, and the screen closes while it is held.
TEST(VideoPlayerScreen, AClipNotLoadedInTimeIsGivenUp)
{
    if (!test::requireTool("ffmpeg"))
        return;
    QTemporaryDir dir;
    const QString clip = makeClip(dir);
    struct LimitScope
    {
        LimitScope() { VideoPlayerScreen::setLoadingLimitMs(0); }
        ~LimitScope() { VideoPlayerScreen::setLoadingLimitMs(-1); }
    } limit;
    RecordingHost host;
    VideoPlayerScreen screen(clip, &host);
    screen.show();
    ASSERT_TRUE(test::waitFor([&] { return !host.finished.isEmpty(); }, test::kGuardMs));
    EXPECT_EQ(host.finished, QStringList{"The movie cannot be played."});
    // The load came after all, and the player stands paused.
    ASSERT_TRUE(test::waitFor(
        [&] {
            const QMediaPlayer::MediaStatus status = screen.player()->mediaStatus();
            return status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia &&
                   screen.player()->playbackState() == QMediaPlayer::PausedState;
        },
        test::kGuardMs));
    EXPECT_EQ(host.finished.size(), 1);
}

// The buttons are finger-sized and the bar shows the time elapsed and remaining, which add up
// to the clip's length as it plays.
TEST(VideoPlayerScreen, TouchSizedButtonsAndTimes)
{
    struct Case
    {
        qint64 ms;
        const char *text;
    };
    for (const Case &c : {Case{0, "0:00"}, Case{999, "0:00"}, Case{61000, "1:01"}, Case{3599000, "59:59"},
                          Case{3723000, "1:02:03"}, Case{-5, "0:00"}})
        EXPECT_EQ(VideoPlayerScreen::timeText(c.ms), QString::fromLatin1(c.text)) << c.ms;

    if (!test::requireTool("ffmpeg"))
        return;
    QTemporaryDir dir;
    const QString clip = makeClip(dir);
    RecordingHost host;
    VideoPlayerScreen screen(clip, &host);
    screen.resize(320, 240);
    screen.show();
    for (QWidget *button :
         {static_cast<QWidget *>(screen.doneButton()), static_cast<QWidget *>(screen.playButton())}) {
        EXPECT_GE(button->width(), VideoPlayerScreen::kTouchSize);
        EXPECT_GE(button->height(), VideoPlayerScreen::kTouchSize);
    }
    EXPECT_TRUE(screen.elapsedLabel()->isVisible());
    EXPECT_TRUE(screen.remainingLabel()->isVisible());
    ASSERT_TRUE(test::waitFor([&] { return screen.player()->duration() > 0; }, test::kGuardMs));
    const auto seconds = [](QString text) {
        text.remove(QLatin1Char('-'));
        return text.section(QLatin1Char(':'), 0, 0).toInt() * 60 +
               text.section(QLatin1Char(':'), 1, 1).toInt();
    };
    // Whenever looked at while playing, elapsed and remaining add up to the length.
    QStringList seen;
    while (host.finished.isEmpty() && seen.size() < 3) {
        const QString elapsed = screen.elapsedLabel()->text();
        EXPECT_TRUE(screen.remainingLabel()->text().startsWith(QLatin1Char('-')));
        EXPECT_EQ(seconds(elapsed) + seconds(screen.remainingLabel()->text()),
                  int(screen.player()->duration() / 1000));
        if (!seen.contains(elapsed))
            seen << elapsed;
        test::waitFor([&] { return screen.elapsedLabel()->text() != elapsed || !host.finished.isEmpty(); },
                      test::kGuardMs);
    }
    EXPECT_GE(seen.size(), 2) << "the elapsed time moved on: " << seen.join(' ').toStdString();
}

// Where nothing can be heard (no sound server for this program, no sound card) a clip with a
// sound track plays its picture to the end, as one without sound does.
TEST(VideoPlayerScreen, AClipWithSoundPlaysWithoutAnAudioOutput)
{
    if (!test::requireTool("ffmpeg"))
        return;
    test::ScratchHome home;
    ASSERT_TRUE(test::leaveNoSoundServer(home));
    ASSERT_TRUE(QMediaDevices::audioOutputs().isEmpty()) << "the stage: no sound server and no sound card";

    QTemporaryDir dir(test::scratchTemplate());
    const QString clip = dir.filePath("clip.webm");
    ASSERT_EQ(test::runTool("ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i",
                                       "testsrc=duration=4:size=320x240:rate=25", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=4", "-c:v", "libvpx", "-deadline",
                                       "realtime", "-c:a", "libopus", "-shortest", clip}),
              0);
    RecordingHost host;
    VideoPlayerScreen screen(clip, &host);
    screen.resize(320, 240);
    screen.show();
    ASSERT_TRUE(test::waitFor([&] { return !host.finished.isEmpty(); }, test::kGuardMs))
        << "stands at " << screen.elapsedLabel()->text().toStdString() << " under "
        << screen.playButton()->text().toStdString();
    EXPECT_EQ(host.finished, QStringList{QString()});
    EXPECT_TRUE(host.states.contains(1)); // it played
    EXPECT_GE(screen.player()->position(), 3500) << "the picture went on to the end";
    EXPECT_EQ(screen.playButton()->text(), "Play");
}
