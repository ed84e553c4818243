// The audio player in the running program: a tapped song plays to the sound server with its
// folder as the playlist, shows its title in the bar and publishes it on the session bus;
// the desktop's "next" moves to the folder's other song, and Done silences the player and
// takes it off the bus.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "PrivateBus.h"
#include "ProgramUnderX.h"
#include "PulseAudioServer.h"

#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "support/TestSupport.h"
#include "viewers/audio/AudioPlayerController.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::PulseAudioServer;
using zembo::test::requireTool;

namespace {

// A sine tone by ffmpeg; tags, when given, written afterwards by id3v2 as a tagging program
// would.
bool makeSong(const QString &path, int seconds, const QStringList &id3v2Tags = {})
{
    if (test::runTool("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), path}) != 0)
        return false;
    return id3v2Tags.isEmpty() || test::runTool("id3v2", id3v2Tags + QStringList{path}) == 0;
}

// The one stream the sound server plays for the program, when there is exactly one.
std::optional<PulseAudioServer::SinkInput> onlyStream(PulseAudioServer *pulse)
{
    const QList<PulseAudioServer::SinkInput> inputs = pulse->sinkInputs();
    if (inputs.size() != 1)
        return std::nullopt;
    return inputs.first();
}

// What the player shows, taken from the same screens drawn offscreen.
struct PlayerPositions
{
    QImage listing;    // the window before the tap
    QRect row;         // the song's row in the listing
    QRect titleView;   // artist, title and album in the player's bar
    QImage titleShown; // the title view with the song's tags
    QPoint done;       // the player's Done
};

// Opens the song in the window rebuilt here as the tap does, waits for its tags and takes the
// positions; the player here is closed again and its stream gone before the program starts.
PlayerPositions positionsFromReplica(const QString &folder, const QString &song, PulseAudioServer *pulse)
{
    PlayerPositions p;
    test::OffscreenReplica replica({folder}, kPhoneWindow);
    p.listing = replica.picture();
    p.row = replica.rowRect(0, QFileInfo(song).fileName());
    FileBrowserView *tab = replica.tab(0);
    qRegisterMetaType<zembo::Screen *>();
    QSignalSpy presented(tab, &FileBrowserView::viewerScreenPresented);
    tab->viewFileAtURLWithMimeType(QUrl::fromLocalFile(song), QStringLiteral("audio/mpeg"));
    if (!test::eventually([&] { return !presented.isEmpty(); })) {
        ADD_FAILURE() << "no player presented";
        return p;
    }
    auto *nav = qobject_cast<NavigationController *>(presented[0][0].value<Screen *>());
    auto *player = nav ? qobject_cast<AudioPlayerController *>(nav->topScreen()) : nullptr;
    if (!player) {
        ADD_FAILURE() << "the presented screen is not the player";
        return p;
    }
    EXPECT_TRUE(
        test::eventually([&] { return player->isPlaylistReady() && player->hasTags(player->audioFile()); }));
    QWidget *titleView = player->titleLabel()->parentWidget();
    p.titleView = QRect(titleView->mapTo(replica.window(), QPoint(0, 0)), titleView->size());
    // The presentation has ended when two pictures in a row agree.
    QImage last;
    EXPECT_TRUE(test::eventually([&] {
        const QImage now = replica.picture().copy(p.titleView);
        const bool settled = now == last;
        last = now;
        return settled;
    }));
    p.titleShown = replica.picture();
    for (QAbstractButton *b : replica.window()->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->text() == localizedString("Done"))
            p.done = b->mapTo(replica.window(), b->rect().center());
    EXPECT_NE(p.done, QPoint()) << "no Done button";
    player->doneAction();
    EXPECT_TRUE(test::eventually([&] { return pulse->sinkInputs().isEmpty(); }));
    return p;
}

// playerctl as the desktop runs it, on the program's session bus. It also asks the system
// bus for players and gives up when that bus refuses it (a socket left by a stopped daemon):
// it is pointed at a path where no bus is, which it takes as no system bus.
int playerctlRun(test::ProgramUnderX &program, const QStringList &arguments, QByteArray *out = nullptr)
{
    const QString noBus =
        QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=unix:path=%1/zembo-test-no-system-bus").arg(QDir::tempPath());
    return program.run(QStringLiteral("env"), QStringList{noBus, QStringLiteral("playerctl")} + arguments,
                       out);
}

QByteArray playerctl(test::ProgramUnderX &program, const QStringList &arguments)
{
    QByteArray out;
    playerctlRun(program, QStringList{QStringLiteral("--player=zembo")} + arguments, &out);
    return out.trimmed();
}

} // namespace

TEST(AudioEndToEnd, TappedSongPlaysShowsItsTitleAndTheDesktopDrivesIt)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil", "ffmpeg", "id3v2", "playerctl"})
        if (!requireTool(QLatin1String(tool)))
            return;
    // The sound server and the session bus of this program; the program started below
    // inherits both.
    PulseAudioServer *pulse = PulseAudioServer::shared();
    ASSERT_NE(pulse, nullptr) << "PulseAudio did not start";
    static test::PrivateBus sessionBus("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(sessionBus.isRunning()) << "no session bus";

    test::ScratchHome home;
    const QString folder = home.path() + "/Music";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Long enough to be still playing when the test has looked at everything.
    const QString a = folder + "/a.mp3";
    ASSERT_TRUE(
        makeSong(a, 60, {"--song", "Tone A", "--artist", "Sine", "--album", "Tests", "--track", "1"}));
    ASSERT_TRUE(makeSong(folder + "/c.wav", 60));
    ASSERT_TRUE(test::writePreferences(
        {folder},
        QStringLiteral("<key>ExternalViewers</key><false/><key>RepeatMode</key><string>PlayList</string>")));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Phone);
    const PlayerPositions p = positionsFromReplica(folder, a, pulse);
    ASSERT_FALSE(p.row.isEmpty());
    ASSERT_FALSE(p.titleShown.isNull());

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), p.listing, p.row) <= 0.02;
    })) << program.log().toStdString();
    program.tap(p.row.center());

    // Heard: one stream, playing.
    EXPECT_TRUE(test::eventually([&] {
        const auto stream = onlyStream(pulse);
        return stream && !stream->corked;
    })) << program.log().toStdString();
    // Seen: the bar shows the song's artist, title and album as drawn here.
    EXPECT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), p.titleShown, p.titleView) <= 0.02;
    })) << program.log().toStdString();
    // Published: the desktop's media controls see the song.
    EXPECT_TRUE(test::eventually([&] {
        return playerctl(program, {"metadata", "xesam:title"}) == "Tone A";
    })) << program.log().toStdString();
    EXPECT_EQ(playerctl(program, {"metadata", "xesam:artist"}), "Sine");
    EXPECT_EQ(playerctl(program, {"status"}), "Playing");

    // The desktop's "next" plays the folder's other song, named by its file.
    EXPECT_EQ(playerctlRun(program, {QStringLiteral("--player=zembo"), QStringLiteral("next")}), 0);
    EXPECT_TRUE(test::eventually([&] {
        return playerctl(program, {"metadata", "xesam:title"}) == "c";
    })) << program.log().toStdString();
    EXPECT_TRUE(test::eventually([&] {
        const auto stream = onlyStream(pulse);
        return stream && !stream->corked;
    })) << program.log().toStdString();

    // Done: nothing plays on and the player is gone from the bus.
    program.tap(p.done);
    EXPECT_TRUE(test::eventually([&] { return pulse->sinkInputs().isEmpty(); }))
        << program.log().toStdString();
    EXPECT_TRUE(test::eventually([&] {
        QByteArray players;
        playerctlRun(program, {QStringLiteral("--list-all")}, &players);
        return !players.contains("zembo");
    })) << program.log().toStdString();
    EXPECT_TRUE(program.isRunning());
    program.stop();
    StoreServices::shared() = StoreServices{};
}
