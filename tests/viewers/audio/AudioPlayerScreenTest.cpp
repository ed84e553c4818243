// The player's screen offscreen: artwork and mirror, the options panel and its taps, the
// flip to the song list, the rows and title filled by the tag reader.
#include "PulseAudioServer.h"

#include "platform/prefs/Preferences.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/audio/ArtworkMirrorView.h"
#include "viewers/audio/AudioPlayerController.h"
#include "viewers/audio/SongCell.h"
#include "viewers/audio/SongView.h"
#include "viewers/audio/ViewTransition.h"

#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"

#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace zembo;

namespace {

// Each test synthesises sine tones with ffmpeg into its own temporary directory, opens a
// controller on them and then checks widgets, grabbed pixels or stored preferences. GoogleTest
// builds a new fixture object for every test, so a cover or song written by one is not beside the
// songs of the next. Preferences are the exception: they are shared, so a test that depends on the
// options panel sets its flag before opening the player.
class PlayerScreen : public ::testing::Test
{
protected:
    // Both a failure and a skip raised here keep the test body from running, so the bodies can
    // take the sound server and ffmpeg for granted.
    void SetUp() override
    {
        if (!test::PulseAudioServer::shared() || !test::requireTool("ffmpeg")) {
            // A peer missing in CI is a failure, never a quiet skip.
            if (test::inCI())
                FAIL() << "no sound server or ffmpeg";
            GTEST_SKIP() << "no sound server or ffmpeg";
        }
        // The preferences object is shared, so the repeat mode is set again for each test instead
        // of being inherited from the one before.
        Preferences::shared().setRepeatMode(QStringLiteral("Song"));
    }

    // Returns the full path of a generated tone. ffmpeg picks the container and codec from the
    // extension in the name, so the same arguments serve "a.wav" and "a.mp3". Each metadata entry
    // is a "key=value" string.
    QString tone(const QString &name, double seconds, const QStringList &metadata = {})
    {
        QStringList args{"-loglevel",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
        // ffmpeg applies options to the file named after them, so the tags have to come before the
        // output path.
        for (const QString &m : metadata)
            args << "-metadata" << m;
        args << m_dir.filePath(name);
        // An ASSERT would not compile in a function that returns a value. A failed run is recorded
        // and the path is still returned.
        EXPECT_EQ(test::runTool("ffmpeg", args), 0);
        return m_dir.filePath(name);
    }

    // Returns a shown player whose playlist is ready; the caller owns it. No paths means a single
    // song is opened without a list. The default size is portrait, which the pixel positions in
    // the tests count on.
    std::unique_ptr<AudioPlayerController> open(const QString &path, const std::optional<QStringList> &paths,
                                                QSize size = {320, 480}, bool gremlin = false)
    {
        AudioPlayerController::Environment environment;
        environment.desktopServices = false;
        // Decides whether the import button exists: the tests expect none when this is false and
        // one when it is true.
        environment.existsGremlin = gremlin;
        auto player = std::make_unique<AudioPlayerController>(path, paths, environment);
        player->resize(size);
        player->show();
        EXPECT_TRUE(test::waitFor([&] { return player->isPlaylistReady(); }, test::kGuardMs));
        return player;
    }

    // Removed with its contents when the fixture goes, which is after the players local to a test
    // body have been destroyed.
    QTemporaryDir m_dir{test::scratchTemplate()};
};

} // namespace

TEST_F(PlayerScreen, ArtworkSquareWithItsMirrorInPortraitAndCentredInLandscape)
{
    // A red cover beside the song.
    QImage cover(200, 200, QImage::Format_RGB32);
    cover.fill(Qt::red);
    ASSERT_TRUE(cover.save(m_dir.filePath("cover.jpg")));
    const QString song = tone("a.wav", 3);
    auto player = open(song, std::nullopt);
    // The cover is not expected to be there as soon as the player opens. JPEG is lossy, so red is
    // tested against a threshold and not for an exact value.
    ASSERT_TRUE(test::waitFor([&] { return player->artworkView()->image().pixelColor(5, 5).red() > 200; }));
    EXPECT_EQ(player->artworkView()->artworkFrame(), QRect(0, 0, 320, 320));
    Preferences::shared().setShowAudioOptions(false);
    QImage shot = player->grab().toImage();
    EXPECT_GT(shot.pixelColor(160, 200).red(), 200) << "the artwork";
    // The artwork fills rows 0 to 319, so row 323 already belongs to the mirror, and row 370 below
    // is fifty rows into it.
    EXPECT_GT(shot.pixelColor(160, 323).red(), 200) << "the mirror right under it";
    EXPECT_GT(shot.pixelColor(160, 370).red(), 200);

    player->resize(480, 320);
    // The square takes the shorter side, 320, and is centred in the width: (480 - 320) / 2 = 80.
    // The point at x = 40 below lies in the strip left free.
    EXPECT_EQ(player->artworkView()->artworkFrame(), QRect(80, 0, 320, 320));
    shot = player->grab().toImage();
    EXPECT_LT(shot.pixelColor(40, 200).red(), 100) << "left of the centred square";
    EXPECT_GT(shot.pixelColor(240, 200).red(), 200);
}

TEST_F(PlayerScreen, OptionsPanelFollowsThePreferenceAndSingleTaps)
{
    Preferences::shared().setShowAudioOptions(true);
    auto player = open(tone("a.wav", 5), std::nullopt);
    EXPECT_TRUE(player->optionsVisible());
    // The panel covers the top 75 rows, so the tap at y = 30 lands on it and the taps at y = 250
    // land on the artwork.
    EXPECT_EQ(player->optionsView()->geometry(), QRect(0, 0, 320, 75));
    EXPECT_EQ(player->iPodImportButton(), nullptr);
    // A tap on the panel's slider leaves it.
    QTest::mouseClick(player->artworkContainerView(), Qt::LeftButton, {}, QPoint(160, 30));
    // Past the half second a tap on the artwork waits.
    ASSERT_TRUE(test::timersShorterThanHandled(700));
    EXPECT_TRUE(player->optionsVisible());
    // A tap on the artwork hides it after half a second and stores NO.
    QTest::mouseClick(player->artworkContainerView(), Qt::LeftButton, {}, QPoint(160, 250));
    // Handles only what is already queued, so the panel still showing proves that the hiding waits
    // for a timer.
    ASSERT_TRUE(test::queuedEventsHandled());
    EXPECT_TRUE(player->optionsVisible()) << "not at once";
    ASSERT_TRUE(test::waitFor([&] { return !player->optionsVisible(); }, test::kGuardMs));
    EXPECT_FALSE(Preferences::shared().showAudioOptions());
    QTest::mouseClick(player->artworkContainerView(), Qt::LeftButton, {}, QPoint(160, 250));
    ASSERT_TRUE(test::waitFor([&] { return player->optionsVisible(); }, test::kGuardMs));
    EXPECT_TRUE(Preferences::shared().showAudioOptions());
}

TEST_F(PlayerScreen, HiddenPanelAtOpeningAndTheImportButtonOnlyWithItsFramework)
{
    Preferences::shared().setShowAudioOptions(false);
    auto player = open(tone("a.wav", 2), std::nullopt, {320, 480}, true);
    EXPECT_FALSE(player->optionsVisible());
    ASSERT_NE(player->iPodImportButton(), nullptr);
    EXPECT_EQ(player->iPodImportButton()->geometry(), QRect(140, 38, 40, 40));
}

TEST_F(PlayerScreen, DoubleTapFlipsToTheSongListWithTagsFromTheReader)
{
    Preferences::shared().setShowAudioOptions(false);
    // The length of 59.6 seconds tells rounding from truncation: the list must show "1:00", where
    // cutting off the fraction would give "0:59".
    const QString a = tone("a.mp3", 59.6, {"title=Tone A", "artist=Sine", "album=Tests"});
    const QString b = tone("b.wav", 2);
    auto player = open(a, QStringList{a, b});
    // Waits for the second file's tags; the checks on the first song rely on its tags being in by
    // then too.
    ASSERT_TRUE(test::waitFor([&] { return player->hasTags(player->audioFiles().at(1)); }));
    EXPECT_EQ(player->titleLabel()->text(), "Tone A");
    EXPECT_EQ(player->artistLabel()->text(), "Sine");
    EXPECT_EQ(player->albumLabel()->text(), "Tests");
    // Two clicks with no wait between them make the double tap.
    QTest::mouseClick(player->artworkContainerView(), Qt::LeftButton, {}, QPoint(160, 250));
    QTest::mouseClick(player->artworkContainerView(), Qt::LeftButton, {}, QPoint(160, 250));
    ASSERT_TRUE(test::waitFor([&] { return player->isShowingList(); }));
    // The panel starts hidden, so a single tap wrongly counted would show it, but only after its
    // half second. The check means something only once that time has passed.
    ASSERT_TRUE(test::timersShorterThanHandled(700));
    EXPECT_FALSE(player->optionsVisible()) << "a double tap is no single tap";
    TableView *list = player->songTableView();
    EXPECT_TRUE(list->isVisible());
    ASSERT_EQ(list->numberOfRowsInSection(0), 2);
    auto *first = static_cast<SongCell *>(list->cellForRowAtIndexPath({0, 0}));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->songView()->title(), "Tone A");
    EXPECT_EQ(first->songView()->artist(), "Sine");
    EXPECT_TRUE(first->songView()->isPlaying());
    EXPECT_EQ(SongView::durationText(first->songView()->duration()), "1:00");
    auto *second = static_cast<SongCell *>(list->cellForRowAtIndexPath({0, 1}));
    // This file was made without a title, so the row falls back to the file name without its
    // extension.
    EXPECT_EQ(second->songView()->title(), "b");
    // Rows are even or odd counting from one, so index 1 is the second and even row.
    EXPECT_TRUE(second->songView()->isEven());
    // A tapped row plays.
    player->tableViewDidSelectRowAtIndexPath(list, {0, 1});
    EXPECT_EQ(player->audioFile(), player->audioFiles().at(1));
    player->toggleViews();
    EXPECT_FALSE(player->isShowingList());
    EXPECT_TRUE(player->artworkContainerView()->isVisible());
}

// Runs through playing, paused, next song, previous song and playing again. The last Space resumes
// only because moving between songs left the player paused.
TEST_F(PlayerScreen, KeysPlayPauseAndMove)
{
    const QString a = tone("a.wav", 5);
    const QString b = tone("b.wav", 5);
    auto player = open(a, QStringList{a, b});
    ASSERT_FALSE(player->isPaused());
    QTest::keyClick(player.get(), Qt::Key_Space);
    EXPECT_TRUE(player->isPaused());
    QTest::keyClick(player.get(), Qt::Key_Right);
    EXPECT_EQ(player->audioFile(), player->audioFiles().at(1));
    QTest::keyClick(player.get(), Qt::Key_Left);
    EXPECT_EQ(player->audioFile(), player->audioFiles().at(0));
    QTest::keyClick(player.get(), Qt::Key_Space);
    EXPECT_FALSE(player->isPaused());
}

TEST_F(PlayerScreen, FlipsTurnTheArtworkIntoTheListOverOneSecond)
{
    Preferences::shared().setShowAudioOptions(false);
    QImage cover(200, 200, QImage::Format_RGB32);
    cover.fill(Qt::red);
    ASSERT_TRUE(cover.save(m_dir.filePath("cover.jpg")));
    const QString a = tone("a.wav", 5);
    const QString b = tone("b.wav", 5);
    auto player = open(a, QStringList{a, b});
    ASSERT_TRUE(test::waitFor([&] { return player->artworkView()->image().pixelColor(5, 5).red() > 200; }));
    // The flip runs over the parent that holds the artwork container, so that is the widget to ask
    // for a running transition.
    QWidget *background = player->artworkContainerView()->parentWidget();

    player->toggleViews();
    ViewTransition *flip = ViewTransition::runningOver(background);
    ViewTransition *buttonFlip = ViewTransition::runningOver(player->toggleButton());
    ASSERT_NE(flip, nullptr);
    ASSERT_NE(buttonFlip, nullptr);
    EXPECT_EQ(flip->kind(), ViewTransition::FlipFromRight);
    EXPECT_EQ(buttonFlip->kind(), ViewTransition::FlipFromRight);
    EXPECT_EQ(flip->animation()->duration(), 1000);
    EXPECT_EQ(buttonFlip->animation()->duration(), 1000);
    // Before the half: the artwork turned partly away, its edges gone; after it, the list.
    flip->animation()->pause();
    flip->animation()->setCurrentTime(400);
    QImage shot = player->grab().toImage();
    EXPECT_GT(shot.pixelColor(160, 160).red(), 200) << "the artwork, turning";
    EXPECT_LT(shot.pixelColor(8, 160).red(), 60) << "its edge has turned away";
    // Past the middle of the 1000 ms the other side faces the viewer, so the centre is no longer
    // red.
    flip->animation()->setCurrentTime(600);
    shot = player->grab().toImage();
    EXPECT_LT(shot.pixelColor(160, 160).red(), 100) << "the list coming round";
    flip->animation()->resume();
    ASSERT_TRUE(test::waitFor([&] {
        return !ViewTransition::runningOver(background) &&
               !ViewTransition::runningOver(player->toggleButton());
    }));
    EXPECT_TRUE(player->songTableView()->isVisible());

    // Back to the artwork from the left; a tapped row fades the list over half a second.
    player->toggleViews();
    ASSERT_NE(ViewTransition::runningOver(background), nullptr);
    EXPECT_EQ(ViewTransition::runningOver(background)->kind(), ViewTransition::FlipFromLeft);
    // Turns back to the list without waiting for the flip from the left to end, so that a row can
    // be selected.
    player->toggleViews();
    player->tableViewDidSelectRowAtIndexPath(player->songTableView(), {0, 1});
    // The fade runs over the table itself and not over the background, so it is looked up there.
    ViewTransition *fade = ViewTransition::runningOver(player->songTableView());
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->kind(), ViewTransition::Fade);
    EXPECT_EQ(fade->animation()->duration(), 500);
}

// Builds its own controller because the title view takes its height from a navigation bar, which
// open() does not provide.
TEST_F(PlayerScreen, SeekBarShowsItsThumbPictureAndTheTitleViewTakesTheBarHeight)
{
    Preferences::shared().setShowAudioOptions(true);
    const QString a = tone("a.wav", 20);
    AudioPlayerController::Environment environment;
    environment.desktopServices = false;
    auto *player = new AudioPlayerController(a, std::nullopt, environment);
    NavigationController nav(player);
    nav.resize(320, 480);
    nav.show();
    // The maximum must be above zero as well, or the start and the end of the bar would be the
    // same value and the thumb could not move.
    ASSERT_TRUE(test::waitFor([&] { return player->isPlaylistReady() && player->seekBar()->maximum() > 0; }));
    QWidget *titleView = player->titleLabel()->parentWidget();
    EXPECT_EQ(titleView->size(), QSize(220, nav.navigationBar()->height()));

    // Playback would otherwise move the slider between setting its value and grabbing the picture.
    player->pauseSong();
    QSlider *seek = player->seekBar();
    const auto white = [](QColor c) { return c.red() > 230 && c.green() > 230 && c.blue() > 230; };
    // Points of the thumb's disc above the track, at either end of the bar.
    const QPoint start = seek->mapTo(player, QPoint(12, 7));
    const QPoint end = seek->mapTo(player, QPoint(seek->width() - 12, 7));
    seek->setValue(0);
    QImage shot = player->grab().toImage();
    EXPECT_TRUE(white(shot.pixelColor(start))) << "the thumb at the start";
    // The opposite end must not be white, which shows that the white comes from the thumb and not
    // from the bar.
    EXPECT_FALSE(white(shot.pixelColor(end)));
    seek->setValue(seek->maximum());
    shot = player->grab().toImage();
    EXPECT_TRUE(white(shot.pixelColor(end))) << "the thumb at the end";
    EXPECT_FALSE(white(shot.pixelColor(start)));
}
