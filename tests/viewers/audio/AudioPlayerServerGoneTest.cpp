// The audio player when the sound server goes away in the middle of a song: it says there is
// no audio output and shows stopped, as when there is none at the start. The server is killed,
// so this program has one test of its own.
#include "PulseAudioServer.h"

#include "platform/prefs/Preferences.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"
#include "viewers/audio/AudioPlayerController.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using test::PulseAudioServer;

TEST(AudioPlayerServerGone, SaysThereIsNoOutputAndShowsStopped)
{
    PulseAudioServer *server = PulseAudioServer::shared();
    if (!server || !test::requireTool("ffmpeg")) {
        if (test::inCI())
            FAIL() << "no sound server or ffmpeg";
        GTEST_SKIP() << "no sound server or ffmpeg";
    }
    QTemporaryDir dir(test::scratchTemplate());
    const QString song = dir.filePath("long.wav");
    ASSERT_EQ(test::runTool("ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=60", song}),
              0);
    Preferences::shared().setShowAudioOptions(false);
    {
        // As the program opens it: with the desktop's services (the output watcher).
        ScriptedAlertPresenter alerts;
        AudioPlayerController::Environment environment;
        environment.desktopServices = true;
        AudioPlayerController player(song, std::nullopt, environment);
        player.resize(320, 480);
        player.show();
        // Playing: the stream runs on the server.
        ASSERT_TRUE(test::waitFor(
            [&] {
                const auto inputs = server->sinkInputs();
                return inputs.size() == 1 && !inputs.first().corked;
            },
            test::kGuardMs, 50));
        ASSERT_TRUE(player.pauseItem()->isVisibleTo(&player));
        server->kill();
        ASSERT_TRUE(test::waitFor([&] { return alerts.isShowing(3); }, test::kGuardMs))
            << "playing: " << (player.audioPlayer()->playbackState() == QMediaPlayer::PlayingState);
        EXPECT_EQ(alerts.presented().last().message, "There is no audio output: the song cannot be heard.");
        EXPECT_TRUE(player.isPaused());
        EXPECT_TRUE(player.playItem()->isVisibleTo(&player));
        EXPECT_FALSE(player.pauseItem()->isVisibleTo(&player));
        EXPECT_TRUE(test::waitFor(
            [&] { return player.audioPlayer()->playbackState() != QMediaPlayer::PlayingState; }));
        // The loss may be reported more than once while the stream winds down (a late error
        // shows the message again): each is answered until none is up.
        ASSERT_TRUE(test::waitFor(
            [&] {
                if (alerts.isShowing(3))
                    alerts.respond(3, 0);
                return !alerts.isShowing(3);
            },
            test::kGuardMs));
        // Play gets the same answer.
        QTest::mouseClick(player.playItem(), Qt::LeftButton);
        ASSERT_TRUE(test::waitFor([&] { return alerts.isShowing(3); }, test::kGuardMs));
        EXPECT_TRUE(player.isPaused());
        EXPECT_FALSE(player.pauseItem()->isVisibleTo(&player));
        EXPECT_TRUE(test::waitFor(
            [&] { return player.audioPlayer()->playbackState() != QMediaPlayer::PlayingState; }));
        ASSERT_TRUE(alerts.respond(3, 0));
        player.doneAction();
    }
}
