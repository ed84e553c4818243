// The player on the desktop: MPRIS on a private session bus driven by playerctl, and sleep
// on a private bus standing for the system bus, where the test owns logind's name.
#include "PrivateBus.h"
#include "PulseAudioServer.h"

#include "platform/media/MprisService.h"
#include "platform/media/SleepWatcher.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/audio/AudioPlayerController.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zembo;
using test::PulseAudioServer;

namespace {

// The buses are made before anything connects, once per program.
test::PrivateBus &sessionBus()
{
    static test::PrivateBus bus("DBUS_SESSION_BUS_ADDRESS");
    return bus;
}

test::PrivateBus &systemBus()
{
    static test::PrivateBus bus("DBUS_SYSTEM_BUS_ADDRESS");
    return bus;
}

// playerctl run while our event loop turns (the player answers it from the main thread).
QByteArray playerctl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player=zembo")} + arguments);
    EXPECT_TRUE(process.waitForStarted(test::kGuardMs));
    EXPECT_TRUE(test::waitFor([&] { return process.state() == QProcess::NotRunning; }, test::kGuardMs));
    EXPECT_EQ(process.exitCode(), 0) << qPrintable(arguments.join(' '))
                                     << process.readAllStandardError().constData();
    return process.readAllStandardOutput().trimmed();
}

QString makeTone(const QString &path, double seconds, const QStringList &metadata = {})
{
    QStringList args{"-loglevel",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
    for (const QString &m : metadata)
        args << "-metadata" << m;
    args << path;
    EXPECT_EQ(test::runTool("ffmpeg", args), 0);
    return path;
}

class Desktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pulse = PulseAudioServer::shared();
        if (!m_pulse || !test::requireTool("ffmpeg") || !test::requireTool("playerctl") ||
            !sessionBus().isRunning() || !systemBus().isRunning()) {
            // A peer missing in CI is a failure, never a quiet skip.
            if (test::inCI())
                FAIL() << "no sound server, bus or tool";
            GTEST_SKIP() << "no sound server, bus or tool";
        }
        Preferences::shared().setRepeatMode(QStringLiteral("PlayList"));
    }

    // Each look runs pactl: a few looks a second.
    static constexpr int pactlPollMs = 50;

    bool corked(bool value)
    {
        return test::waitFor(
            [&] {
                const auto inputs = m_pulse->sinkInputs();
                return inputs.size() == 1 && inputs.first().corked == value;
            },
            10000, pactlPollMs);
    }

    PulseAudioServer *m_pulse = nullptr;
    QTemporaryDir m_dir{test::scratchTemplate()};
};

} // namespace

TEST_F(Desktop, MediaKeysAndMetadataOverMpris)
{
    const QString a = makeTone(m_dir.filePath("a.mp3"), 20,
                               {"title=Tone A", "artist=Sine", "album=Tests", "track=3", "genre=Test"});
    const QString c = makeTone(m_dir.filePath("c.wav"), 20);
    auto *player = new AudioPlayerController(a, QStringList{a, c});
    player->resize(320, 480);
    player->show();
    ASSERT_TRUE(test::waitFor([&] { return player->isPlaylistReady(); }, test::kGuardMs));
    player->viewDidAppear(false);
    ASSERT_TRUE(player->mprisService()->isRegistered());
    EXPECT_EQ(player->mprisService()->serviceName(), "org.mpris.MediaPlayer2.zembo");
    ASSERT_TRUE(corked(false));
    ASSERT_TRUE(test::waitFor([&] { return player->hasTags(player->audioFile()); }));

    EXPECT_EQ(playerctl({"status"}), "Playing");
    EXPECT_EQ(playerctl({"metadata", "xesam:title"}), "Tone A");
    EXPECT_EQ(playerctl({"metadata", "xesam:artist"}), "Sine");
    EXPECT_EQ(playerctl({"metadata", "xesam:album"}), "Tests");
    EXPECT_EQ(playerctl({"metadata", "xesam:trackNumber"}), "3");
    const qlonglong length = playerctl({"metadata", "mpris:length"}).toLongLong();
    EXPECT_NEAR(double(length), 20e6, 0.5e6);

    playerctl({"pause"});
    EXPECT_TRUE(corked(true));
    EXPECT_TRUE(player->isPaused());
    playerctl({"play-pause"});
    EXPECT_TRUE(corked(false));
    playerctl({"next"});
    EXPECT_EQ(player->audioFile()->filePath(), c);
    EXPECT_EQ(playerctl({"metadata", "xesam:title"}), "c");
    playerctl({"previous"});
    EXPECT_EQ(player->audioFile()->filePath(), a);
    playerctl({"stop"});
    EXPECT_TRUE(
        test::waitFor([&] { return player->audioPlayer()->playbackState() == QMediaPlayer::StoppedState; }));
    playerctl({"play"});
    EXPECT_TRUE(corked(false));

    // Done: silence, and the name is gone.
    player->viewWillDisappear(false);
    player->doneAction();
    delete player;
    EXPECT_TRUE(test::waitFor([&] { return m_pulse->sinkInputs().isEmpty(); }, 20000, pactlPollMs));
    EXPECT_FALSE(QDBusConnection::sessionBus()
                     .interface()
                     ->isServiceRegistered(QStringLiteral("org.mpris.MediaPlayer2.zembo"))
                     .value());
}

TEST_F(Desktop, CoverIsWrittenPrivatelyAndNeverThroughAPlantedLink)
{
    QImage cover(64, 64, QImage::Format_RGB32);
    cover.fill(Qt::red);
    const QString folder = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + "/zembo";
    const QString url = MprisService::writeCover(cover);
    ASSERT_FALSE(url.isEmpty());
    const QString file = QUrl(url).toLocalFile();
    EXPECT_TRUE(file.startsWith(folder));
    struct stat st
    {
    };
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QImage(file).pixelColor(1, 1), QColor(Qt::red));

    // A link planted where the cover goes is replaced, never written through.
    const QString victim = m_dir.filePath("victim");
    QFile(victim).open(QIODevice::WriteOnly);
    QFile::remove(file);
    ASSERT_TRUE(QFile::link(victim, file));
    ASSERT_FALSE(MprisService::writeCover(cover).isEmpty());
    EXPECT_EQ(QFileInfo(victim).size(), 0);
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    MprisService::removeCover();

    // A runtime folder "zembo" open to others is refused.
    QFile::remove(file);
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0777), 0);
    EXPECT_TRUE(MprisService::writeCover(cover).isEmpty());
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0700), 0);
}

TEST_F(Desktop, SleepPausesAndWakingResumes)
{
    // The test is logind on the stand-in system bus.
    QDBusConnection logind =
        QDBusConnection::connectToBus(QString::fromLatin1(systemBus().address()), "logind");
    ASSERT_TRUE(logind.isConnected());
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    const QString a = makeTone(m_dir.filePath("a.wav"), 20);
    AudioPlayerController player(a, std::nullopt);
    player.resize(320, 480);
    player.show();
    ASSERT_TRUE(corked(false));
    const auto sleep = [&](bool going) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << going;
        ASSERT_TRUE(logind.send(signal));
    };
    sleep(true);
    EXPECT_TRUE(corked(true));
    EXPECT_FALSE(player.isPaused()) << "an interruption is not the user's pause";
    sleep(false);
    EXPECT_TRUE(corked(false));
    // Paused by the user: waking does not start it. The witness is a second watcher on the
    // same bus connection, made after the player's: once it has heard the wake-up, the
    // player's delivery of the same signal, posted with it, has been handled too.
    player.pauseSong();
    ASSERT_TRUE(corked(true));
    SleepWatcher witness;
    ASSERT_TRUE(witness.isConnected());
    QSignalSpy woken(&witness, &SleepWatcher::interruptionEnded);
    sleep(true);
    sleep(false);
    ASSERT_TRUE(test::waitFor([&] { return woken.count() == 1; }));
    ASSERT_TRUE(test::queuedEventsHandled());
    EXPECT_TRUE(player.isPaused());
    EXPECT_NE(player.audioPlayer()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(player.playItem()->isVisibleTo(&player));
    EXPECT_TRUE(corked(true));
}
