// The audio player playing real files (made by ffmpeg) on a PulseAudio null sink; pactl
// tells what is heard: whether our stream exists, on which sink, corked or not.
#include "PulseAudioServer.h"

#include "platform/media/AudioRouteWatcher.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/audio/AudioPlayerController.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <csignal>
#include <unistd.h>

using namespace zembo;
using test::PulseAudioServer;

namespace {

// A sine tone of the given length with tags, by ffmpeg.
QString makeTone(const QString &path, double seconds, const QString &title = {}, const QString &artist = {})
{
    QStringList args{"-loglevel",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
    if (!title.isEmpty())
        args << "-metadata"
             << "title=" + title;
    if (!artist.isEmpty())
        args << "-metadata"
             << "artist=" + artist;
    args << path;
    EXPECT_EQ(test::runTool("ffmpeg", args), 0) << qPrintable(path);
    return path;
}

// Ends the program with a message when the block it guards has not finished within the guard:
// a test of code that could deadlock then says so instead of only hanging until the runner's
// timeout.
class Watchdog
{
public:
    explicit Watchdog(const char *what)
        : m_thread([this, what] {
              const std::chrono::milliseconds limit(test::kGuardMs);
              std::unique_lock lock(m_mutex);
              if (!m_ended.wait_for(lock, limit, [this] { return m_done; })) {
                  std::fprintf(stderr, "Watchdog: %s did not finish within %lld ms (deadlock?)\n", what,
                               static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::abort();
              }
          })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

class Playback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server = PulseAudioServer::shared();
        if (!m_server || !test::requireTool("ffmpeg")) {
            // A peer missing in CI is a failure, never a quiet skip.
            if (test::inCI())
                FAIL() << "no sound server or ffmpeg";
            GTEST_SKIP() << "no sound server or ffmpeg";
        }
        Preferences::shared().setRepeatMode(QStringLiteral("Song"));
        Preferences::shared().setShowAudioOptions(false);
    }

    std::unique_ptr<AudioPlayerController> open(const QString &path, const std::optional<QStringList> &paths)
    {
        AudioPlayerController::Environment environment;
        environment.desktopServices = false;
        environment.shuffleSeed = 7;
        auto player = std::make_unique<AudioPlayerController>(path, paths, environment);
        player->resize(320, 480);
        player->show();
        EXPECT_TRUE(test::waitFor([&] { return player->isPlaylistReady(); }, test::kGuardMs));
        return player;
    }

    // Our one stream, when there is exactly one.
    std::optional<PulseAudioServer::SinkInput> stream() const
    {
        const QList<PulseAudioServer::SinkInput> inputs = m_server->sinkInputs();
        if (inputs.size() != 1)
            return std::nullopt;
        return inputs.first();
    }

    // Each look runs pactl: a few looks a second.
    static constexpr int pactlPollMs = 50;

    bool waitForStream(bool corked, int timeoutMs = test::kGuardMs)
    {
        return test::waitFor(
            [&] {
                const auto s = stream();
                return s && s->corked == corked;
            },
            timeoutMs, pactlPollMs);
    }

    bool waitForNoStream(int timeoutMs = test::kGuardMs)
    {
        return test::waitFor([&] { return m_server->sinkInputs().isEmpty(); }, timeoutMs, pactlPollMs);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    PulseAudioServer *m_server = nullptr;
    QTemporaryDir m_dir{test::scratchTemplate()};
};

} // namespace

TEST_F(Playback, FolderSongPlaysOnTheDefaultSinkAndPauseCorks)
{
    makeTone(path("a.mp3"), 3, "Tone A", "Sine");
    QFile text(path("b.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    makeTone(path("c.wav"), 3);
    auto player = open(path("c.wav"), QStringList{path("a.mp3"), path("b.txt"), path("c.wav")});
    ASSERT_EQ(player->audioFiles().size(), 2);
    EXPECT_EQ(player->trackNumberLabel()->text(), "2 of 2");
    ASSERT_TRUE(waitForStream(false));
    EXPECT_EQ(stream()->sink, "Headphones");
    EXPECT_TRUE(player->pauseItem()->isVisibleTo(player.get()));
    player->pauseSong();
    EXPECT_TRUE(waitForStream(true));
    EXPECT_TRUE(player->playItem()->isVisibleTo(player.get()));
    player->playSong();
    EXPECT_TRUE(waitForStream(false));
    player->doneAction();
    EXPECT_TRUE(waitForNoStream());
}

// End of a song per repeat mode, for a one-song list and for the last of several songs.
TEST_F(Playback, EndOfASongPerRepeatMode)
{
    makeTone(path("1.wav"), 1);
    makeTone(path("2.wav"), 1);
    struct Case
    {
        AudioPlaylist::RepeatMode mode;
        bool severalSongs;
        bool playsOn;      // the pause button is shown afterwards
        bool wrapsToFirst; // the first song becomes current
    };
    const Case cases[] = {
        {AudioPlaylist::Song, false, false, false},
        {AudioPlaylist::Song, true, false, false},
        {AudioPlaylist::SongRepeat, false, true, false},
        {AudioPlaylist::SongRepeat, true, true, false},
        {AudioPlaylist::PlayList, false, false, false},
        {AudioPlaylist::PlayList, true, false, false},
        {AudioPlaylist::PlayListRepeat, false, true, false},
        {AudioPlaylist::PlayListRepeat, true, true, true},
    };
    // Each end seeks, pauses or loads another song; a deadlock with the backend fails the test.
    Watchdog watchdog("ends of songs");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.severalSongs ? " several" : " one"));
        Preferences::shared().setRepeatMode(AudioPlaylist::wordForRepeatMode(c.mode));
        const std::optional<QStringList> list =
            c.severalSongs ? std::optional<QStringList>(QStringList{path("1.wav"), path("2.wav")})
                           : std::nullopt;
        auto player = open(path("2.wav"), list);
        ASSERT_EQ(player->repeatMode(), c.mode);
        const auto last = player->audioFile();
        QSignalSpy ends(player->audioPlayer(), &QMediaPlayer::mediaStatusChanged);
        ASSERT_TRUE(test::waitFor(
            [&] {
                for (const QList<QVariant> &e : ends)
                    if (e.at(0).value<QMediaPlayer::MediaStatus>() == QMediaPlayer::EndOfMedia)
                        return true;
                return false;
            },
            test::kGuardMs));
        // The player takes up the end from the event loop.
        ASSERT_TRUE(test::queuedEventsHandled());
        EXPECT_EQ(player->pauseItem()->isVisibleTo(player.get()), c.playsOn);
        EXPECT_EQ(player->audioFile() == player->audioFiles().first() && c.severalSongs, c.wrapsToFirst);
        if (!c.wrapsToFirst) {
            EXPECT_EQ(player->audioFile(), last);
        }
        if (c.playsOn) {
            EXPECT_TRUE(waitForStream(false));
        }
        player->doneAction();
        ASSERT_TRUE(waitForNoStream());
    }
}

// A very short song, repeated: each end rewinds and plays again, and the song keeps ending for
// as long as it is left to play. (The sound server's stream now and then stops taking data
// after such a rewind; the player notices that the position stands still and reloads.)
TEST_F(Playback, VeryShortSongRepeatsOn)
{
    makeTone(path("short.wav"), 0.25);
    Preferences::shared().setRepeatMode(QStringLiteral("SongRepeat"));
    auto player = open(path("short.wav"), std::nullopt);
    Watchdog watchdog("a short song repeating");
    int ends = 0;
    QObject::connect(player->audioPlayer(), &QMediaPlayer::mediaStatusChanged, player.get(),
                     [&ends](QMediaPlayer::MediaStatus status) {
                         if (status == QMediaPlayer::EndOfMedia)
                             ++ends;
                     });
    for (int round = 1; round <= 20; ++round) {
        ASSERT_TRUE(test::waitFor([&] { return ends >= round; }, test::kGuardMs))
            << "the song stopped after " << ends << " ends";
    }
    EXPECT_TRUE(player->pauseItem()->isVisibleTo(player.get()));
    player->doneAction();
    EXPECT_TRUE(waitForNoStream());
}

TEST_F(Playback, NextPreviousAndTheFiveSecondRestart)
{
    makeTone(path("1.wav"), 10);
    makeTone(path("2.wav"), 10);
    Preferences::shared().setRepeatMode(QStringLiteral("PlayList"));
    const QStringList list{path("1.wav"), path("2.wav")};
    auto player = open(path("1.wav"), list);
    ASSERT_TRUE(waitForStream(false));
    const auto first = player->audioFile();
    QTest::mouseClick(player->previousItem(), Qt::LeftButton);
    EXPECT_EQ(player->audioFile(), first) << "no wrap backwards";
    QTest::mouseClick(player->nextItem(), Qt::LeftButton);
    const auto second = player->audioFile();
    EXPECT_NE(second, first);
    EXPECT_EQ(player->trackNumberLabel()->text(), "2 of 2");
    QTest::mouseClick(player->nextItem(), Qt::LeftButton);
    EXPECT_EQ(player->audioFile(), second) << "mode 1: no wrap forwards";
    // After 5 s of play previous restarts the song, before it goes back.
    ASSERT_TRUE(
        test::waitFor([&] { return player->audioPlayer()->mediaStatus() == QMediaPlayer::BufferedMedia; }));
    player->audioPlayer()->setPosition(6000);
    ASSERT_TRUE(test::waitFor([&] { return player->audioPlayer()->position() >= 6000; }));
    QTest::mouseClick(player->previousItem(), Qt::LeftButton);
    EXPECT_EQ(player->audioFile(), second);
    EXPECT_TRUE(test::waitFor([&] { return player->audioPlayer()->position() < 3000; }));
    QTest::mouseClick(player->previousItem(), Qt::LeftButton);
    EXPECT_EQ(player->audioFile(), first);
    player->remoteControlReceivedWithEvent(104);
    EXPECT_EQ(player->audioFile(), second);
    player->remoteControlReceivedWithEvent(105);
    EXPECT_EQ(player->audioFile(), first);
}

TEST_F(Playback, HoldingNextSeeksTwoSecondsEveryTenthAfterOneSecond)
{
    makeTone(path("long.mp3"), 59.6);
    auto player = open(path("long.mp3"), std::nullopt);
    ASSERT_TRUE(waitForStream(false));
    ASSERT_TRUE(test::waitFor([&] { return player->audioPlayer()->duration() > 0; }));
    EXPECT_EQ(player->remainderLabel()->text(), "-01:00");
    EXPECT_EQ(player->positionLabel()->text(), "00:00");
    // Held until eight steps of 2 s are past. Play moves the position by no more than the time
    // held, so whatever lies beyond that is steps: none in the first second, then no more than
    // one a tenth.
    const qint64 before = player->audioPlayer()->position();
    QElapsedTimer held;
    held.start();
    QTest::mousePress(player->nextItem(), Qt::LeftButton);
    const auto moved = [&] { return player->audioPlayer()->position() - before; };
    const bool stepped = test::waitFor([&] { return moved() >= 16000; });
    QTest::mouseRelease(player->nextItem(), Qt::LeftButton);
    const qint64 heldMs = held.elapsed();
    ASSERT_TRUE(stepped) << "moved " << moved() << " ms in " << heldMs << " ms";
    EXPECT_GT(heldMs, 1000) << "no step in the first second";
    // (A coarse timer may fire up to a twentieth early.)
    EXPECT_LE(moved(), heldMs + 2000 * ((heldMs - 950) / 95 + 1)) << "held " << heldMs << " ms";
    // Released: the steps stop. The witness is a timer of several steps' length started after
    // the release; by then play alone has moved the position.
    const qint64 released = player->audioPlayer()->position();
    QElapsedTimer after;
    after.start();
    ASSERT_TRUE(test::timersShorterThanHandled(5 * 100));
    EXPECT_LT(player->audioPlayer()->position() - released, after.elapsed() + 1000)
        << "releasing stops the seeking";
    EXPECT_EQ(player->audioFiles().size(), 1);
}

TEST_F(Playback, RepeatButtonCyclesAndStoresTheWord)
{
    makeTone(path("a.wav"), 1);
    auto player = open(path("a.wav"), std::nullopt);
    const QStringList expected{"SongRepeat", "PlayListRepeat", "PlayList", "Song"};
    for (const QString &word : expected) {
        QTest::mouseClick(player->repeatButton(), Qt::LeftButton);
        EXPECT_EQ(Preferences::shared().repeatMode(), word);
        EXPECT_EQ(AudioPlaylist::wordForRepeatMode(player->repeatMode()), word);
    }
}

TEST_F(Playback, UnplayableSongDisablesTheTransportButtons)
{
    QFile bad(path("bad.mp3"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray(4096, 'x'));
    bad.close();
    auto player = open(path("bad.mp3"), std::nullopt);
    ASSERT_TRUE(test::waitFor([&] { return !player->hasPlayer(); }, test::kGuardMs));
    EXPECT_FALSE(player->playItem()->isEnabled());
    EXPECT_FALSE(player->pauseItem()->isEnabled());
    EXPECT_FALSE(player->previousItem()->isEnabled());
    EXPECT_FALSE(player->nextItem()->isEnabled());
    EXPECT_TRUE(m_server->sinkInputs().isEmpty());
}

// A Latin-1 playlist naming a song whose name holds that raw byte plays it (the player gets
// the name's bytes); a playlist without a playable entry says so and plays nothing.
TEST_F(Playback, ALatinOnePlaylistEntryPlaysAndAnEmptyPlaylistIsNamed)
{
    makeTone(path("tone.wav"), 3);
    const QByteArray raw = QFile::encodeName(m_dir.path()) + "/caf\xe9.wav";
    ASSERT_EQ(::rename(QFile::encodeName(path("tone.wav")).constData(), raw.constData()), 0);
    QFile list(path("latin.m3u"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("#EXTM3U\r\ncaf\xe9.wav\r\n");
    list.close();
    ScriptedAlertPresenter alerts;
    auto player = open(path("latin.m3u"), std::nullopt);
    ASSERT_EQ(player->audioFiles().size(), 1);
    EXPECT_EQ(player->audioFiles().first()->pathBytes(), raw);
    ASSERT_TRUE(waitForStream(false));
    player->doneAction();
    EXPECT_TRUE(waitForNoStream());
    EXPECT_TRUE(alerts.presented().isEmpty());

    QFile none(path("none.m3u"));
    ASSERT_TRUE(none.open(QIODevice::WriteOnly));
    none.write("missing.mp3\nlatin.m3u\n");
    none.close();
    auto empty = open(path("none.m3u"), std::nullopt);
    ASSERT_TRUE(test::waitFor([&] { return !alerts.presented().isEmpty(); }, test::kGuardMs));
    EXPECT_EQ(alerts.presented().first().message, "The playlist holds no entry that can be played.");
    EXPECT_FALSE(empty->playItem()->isEnabled());
    EXPECT_TRUE(m_server->sinkInputs().isEmpty());
    ::unlink(raw.constData());
}

TEST_F(Playback, ShuffleKeepsTheCurrentSongPlaying)
{
    QStringList list;
    for (int i = 0; i < 6; ++i)
        list << makeTone(path(QStringLiteral("%1.wav").arg(i)), 3);
    auto player = open(list.at(2), list);
    ASSERT_TRUE(waitForStream(false));
    const auto current = player->audioFile();
    const auto order = player->audioFiles();
    QTest::mouseClick(player->shuffleButton(), Qt::LeftButton);
    EXPECT_TRUE(player->shuffleMode());
    EXPECT_EQ(player->audioFile(), current);
    EXPECT_NE(player->audioFiles(), order);
    EXPECT_TRUE(waitForStream(false));
    QTest::mouseClick(player->shuffleButton(), Qt::LeftButton);
    EXPECT_EQ(player->audioFiles(), order);
    EXPECT_EQ(player->audioFile(), current);
}

TEST_F(Playback, OutputGoneWhilePlayingPausesAndResumeGoesOnTheNewDefault)
{
    makeTone(path("a.wav"), 30);
    ScriptedAlertPresenter alerts;
    AudioPlayerController::Environment environment;
    environment.desktopServices = true;
    AudioPlayerController player(path("a.wav"), std::nullopt, environment);
    player.resize(320, 480);
    player.show();
    ASSERT_TRUE(waitForStream(false));
    EXPECT_EQ(stream()->sink, "Headphones");
    ASSERT_TRUE(m_server->unloadSink("Headphones"));
    ASSERT_TRUE(test::waitFor([&] { return alerts.pendingCount() == 1; }, test::kGuardMs));
    EXPECT_EQ(alerts.presented().first().title, "Playback Paused");
    EXPECT_EQ(alerts.presented().first().message, "Audio output got changed.");
    EXPECT_EQ(alerts.presented().first().tag, 2);
    EXPECT_TRUE(waitForStream(true));
    ASSERT_TRUE(alerts.respond(2, 1)); // Resume
    ASSERT_TRUE(waitForStream(false));
    EXPECT_EQ(stream()->sink, "Speaker");

    // The same while paused: only a log line.
    ASSERT_EQ(test::runTool("pactl", {"load-module", "module-null-sink", "sink_name=Headphones",
                                      "sink_properties=device.description=Headphones"}),
              0);
    ASSERT_EQ(test::runTool("pactl", {"set-default-sink", "Headphones"}), 0);
    player.pauseSong();
    ASSERT_TRUE(waitForStream(true));
    ASSERT_TRUE(m_server->unloadSink("Speaker"));
    ASSERT_TRUE(test::waitFor([&] { return stream() && stream()->sink == "Headphones"; }, test::kGuardMs));
    EXPECT_TRUE(player.isPaused());
    // Played again, the song goes on where the stream now is, with no question. The witness is
    // a whole round of the output watcher's once-a-second look while playing.
    player.playSong();
    ASSERT_TRUE(waitForStream(false));
    ASSERT_TRUE(test::waitFor([&] { return player.routeWatcher()->isPolling(); }));
    ASSERT_TRUE(test::timersShorterThanHandled(1500));
    EXPECT_EQ(alerts.presented().size(), 1);
    EXPECT_FALSE(player.isPaused());
    EXPECT_TRUE(waitForStream(false));
}

// A song whose decoding fails during playback is tried again once, then ends with the play
// button (it used to be restarted on every failure report, for ever). GStreamer resyncs over
// damaged frames, so the failure reports are given to the player as the backend sends them.
TEST_F(Playback, DecodingFailureIsRetriedOnceNotForever)
{
    makeTone(path("t.wav"), 10);
    auto player = open(path("t.wav"), std::nullopt);
    ASSERT_TRUE(waitForStream(false));
    player->audioPlayer()->stop();
    player->audioPlayerDidFinishPlayingSuccessfully(false);
    EXPECT_TRUE(waitForStream(false)) << "the first failure plays the song again";
    EXPECT_TRUE(player->pauseItem()->isVisibleTo(player.get()));
    player->audioPlayer()->stop();
    player->audioPlayerDidFinishPlayingSuccessfully(false);
    EXPECT_TRUE(player->playItem()->isVisibleTo(player.get())) << "the second ends it";
    EXPECT_TRUE(test::waitFor(
        [&] {
            const auto s = stream();
            return !s || s->corked;
        },
        20000, pactlPollMs));
    EXPECT_EQ(player->audioPlayer()->playbackState(), QMediaPlayer::StoppedState);
}

// Transport commands as fast as a user (or a media key held down) can give them, most of them
// while the song just chosen is still loading; the player ends up playing the song it shows.
// Every new source used to risk a deadlock inside setSource (the backend's seek against its
// streaming thread linking the output); the watchdog turns a deadlock into a failure rather
// than a hang.
TEST_F(Playback, CommandsWhileSongsLoadNeverHang)
{
    const QStringList list{makeTone(path("1.wav"), 2, "One"), makeTone(path("2.mp3"), 2, "Two"),
                           makeTone(path("3.wav"), 2, "Three")};
    Preferences::shared().setRepeatMode(QStringLiteral("PlayListRepeat"));
    auto player = open(list.at(0), list);
    Watchdog watchdog("commands while loading");
    std::mt19937 random(11);
    for (int i = 0; i < 400; ++i) {
        switch (random() % 7) {
        case 0:
        case 1:
            player->remoteControlReceivedWithEvent(104); // next
            break;
        case 2:
            player->remoteControlReceivedWithEvent(105); // previous
            break;
        case 3:
            player->remoteControlReceivedWithEvent(102); // stop
            break;
        case 4:
            player->remoteControlReceivedWithEvent(103); // play or pause
            break;
        case 5:
            player->seekBar()->setValue(int(random() % 1500));
            break;
        case 6:
            player->forwardSong(); // a held button: steps every tenth until released
            break;
        }
        if (random() % 4 == 0)
            QTest::qWait(int(random() % 30));
        else
            QCoreApplication::processEvents();
    }
    player->forwardSongReleased();
    player->remoteControlReceivedWithEvent(100);
    EXPECT_TRUE(waitForStream(false));
    EXPECT_TRUE(test::waitFor([&] {
        return player->audioPlayer()->source() == QUrl::fromLocalFile(player->audioFile()->filePath());
    }));
    player->doneAction();
    EXPECT_TRUE(waitForNoStream());
}

// The test programs' sound server ends with the program, even one that crashes; the crashed
// program's scratch folder goes at the next cleaning (the next run's first use).
TEST(PulseAudioServerHelper, ServerEndsAndScratchFolderGoesWhenTheProgramCrashes)
{
    if (!test::requireTool("pulseaudio") || !test::requireTool("pactl"))
        return;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The crashing child is this program run again: it finds the file to write through the
    // environment it inherits.
    QString pidFile = qEnvironmentVariable("ZEMBO_TEST_PULSE_PID_FILE");
    if (pidFile.isEmpty()) {
        pidFile = QDir(test::runScratchDir()).filePath(QStringLiteral("pulse.pid"));
        QFile::remove(pidFile);
        qputenv("ZEMBO_TEST_PULSE_PID_FILE", pidFile.toLocal8Bit());
    }
    EXPECT_DEATH(
        {
            if (PulseAudioServer *server = PulseAudioServer::shared()) {
                QFile file(pidFile);
                if (file.open(QIODevice::WriteOnly))
                    file.write(QByteArray::number(server->pid()) + '\n' + test::runScratchDir().toUtf8());
            }
            std::abort();
        },
        "");
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the server did not start";
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.remove();
    ASSERT_EQ(lines.size(), 2);
    const pid_t pid = pid_t(lines.at(0).toInt());
    const QString childScratch = QString::fromUtf8(lines.at(1));
    EXPECT_NE(childScratch, test::runScratchDir());
    ASSERT_GT(pid, 0);
    // Gone, or a zombie nobody reaps (the container's first process may not).
    const auto alive = [pid] {
        if (kill(pid, 0) != 0)
            return false;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || line.mid(close + 2, 1) != "Z";
    };
    const bool ended = test::waitFor([&] { return !alive(); }, test::kGuardMs);
    if (!ended)
        kill(pid, SIGKILL);
    EXPECT_TRUE(ended);
    // The crash left the folder (unless another program's cleaning was quicker); cleaned once
    // the server, which writes there until it has ended, is gone.
    test::removeStaleRunScratchDirs();
    EXPECT_FALSE(QFileInfo::exists(childScratch));
    EXPECT_TRUE(QFileInfo(test::runScratchDir()).isDir()) << "a running program's folder stays";
}
