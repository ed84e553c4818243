// The audio player where nothing can be heard: no sound server runs for this program and the
// machine has no sound card, so Qt lists no audio output. Playing says so and shows stopped
// (this program starts no sound server, unlike the other playback tests).
#include "viewers/audio/AudioPlayerController.h"

#include "platform/prefs/Preferences.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace zembo;

namespace {

constexpr int kNoOutputTag = 3;
const QString kNoOutput = QStringLiteral("There is no audio output: the song cannot be heard.");

} // namespace

TEST(AudioPlayerWithoutOutput, SaysThereIsNoOutputAndShowsStopped)
{
    if (!test::requireTool("ffmpeg"))
        return;
    // No server to reach and none to start: a runtime folder of its own, no server named.
    test::ScratchHome home;
    ASSERT_TRUE(test::leaveNoSoundServer(home));
    ASSERT_TRUE(QMediaDevices::audioOutputs().isEmpty()) << "the stage: no sound server and no sound card";

    QTemporaryDir dir(test::scratchTemplate());
    QStringList songs;
    for (const char *name : {"one.wav", "two.wav"}) {
        songs << dir.filePath(QLatin1String(name));
        ASSERT_EQ(test::runTool("ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=3", songs.last()}),
                  0);
    }
    Preferences::shared().setShowAudioOptions(false);
    ScriptedAlertPresenter alerts;
    AudioPlayerController::Environment environment;
    environment.desktopServices = false;
    AudioPlayerController player(songs.first(), songs, environment);
    player.resize(320, 480);
    player.show();
    ASSERT_TRUE(test::waitFor([&] { return player.isPlaylistReady(); }, test::kGuardMs));

    // Opening plays at once: here it says why nothing is heard, and shows stopped.
    ASSERT_TRUE(test::waitFor([&] { return alerts.isShowing(kNoOutputTag); }, test::kGuardMs));
    EXPECT_EQ(alerts.presented().last().message, kNoOutput);
    EXPECT_EQ(alerts.presented().last().title, QStringLiteral("Error"));
    EXPECT_TRUE(player.isPaused());
    EXPECT_TRUE(player.playItem()->isVisibleTo(&player));
    EXPECT_FALSE(player.pauseItem()->isVisibleTo(&player));
    EXPECT_NE(player.audioPlayer()->playbackState(), QMediaPlayer::PlayingState);
    ASSERT_TRUE(alerts.respond(kNoOutputTag, 0));

    ASSERT_TRUE(test::waitFor([&] { return !alerts.isShowing(kNoOutputTag); }));

    // Play, tapped, gets the same answer; so does Play on the next song.
    const std::pair<const char *, std::function<void()>> asks[] = {
        {"Play tapped", [&] { QTest::mouseClick(player.playItem(), Qt::LeftButton); }},
        {"Next, then Play",
         [&] {
             player.remoteControlReceivedWithEvent(104);
             QTest::mouseClick(player.playItem(), Qt::LeftButton);
         }},
    };
    for (const auto &[name, ask] : asks) {
        SCOPED_TRACE(name);
        const qsizetype before = alerts.presented().size();
        ask();
        ASSERT_TRUE(test::waitFor([&] { return alerts.isShowing(kNoOutputTag); }, test::kGuardMs));
        EXPECT_EQ(alerts.presented().size(), before + 1);
        EXPECT_TRUE(player.isPaused());
        EXPECT_FALSE(player.pauseItem()->isVisibleTo(&player));
        EXPECT_NE(player.audioPlayer()->playbackState(), QMediaPlayer::PlayingState);
        ASSERT_TRUE(alerts.respond(kNoOutputTag, 0));
        ASSERT_TRUE(test::waitFor([&] { return !alerts.isShowing(kNoOutputTag); }));
    }
    EXPECT_EQ(player.audioFile()->filePath(), songs.last()) << "the witness: Next went on";
    // The message goes with the screen.
    QTest::mouseClick(player.playItem(), Qt::LeftButton);
    ASSERT_TRUE(test::waitFor([&] { return alerts.isShowing(kNoOutputTag); }, test::kGuardMs));
    player.viewWillDisappear(false);
    EXPECT_TRUE(test::waitFor([&] { return !alerts.isShowing(kNoOutputTag); }));
    player.doneAction();
}
