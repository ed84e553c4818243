/*
 * Tells the Linux desktop what is playing and lets it drive the player over MPRIS. A song's tags
 * are gathered into m_nowPlayingInfo, which is then translated into MPRIS metadata and sent out
 * together with the commands possible at that moment. Player state and position are forwarded
 * through signal connections, while route changes, sleep and remote commands come back as calls on
 * the controller. The connections need the player and its audio output to exist, and nothing is
 * published until the MPRIS service has been created.
 */
#include "AudioPlayerController.h"

#include "platform/foundation/Log.h"
#include "platform/media/AudioRouteWatcher.h"
#include "platform/media/MprisService.h"
#include "platform/media/SleepWatcher.h"

#include <QDBusObjectPath>
#include <QMediaPlayer>

#include <QJsonDocument>
#include <QJsonObject>

namespace zembo {

// Rebuilds the information from an empty map, so no field of the previous song can linger. A null
// file leaves the last published information standing.
void AudioPlayerController::setNowPlayingInfo(const Entry &file)
{
    if (!file)
        return;
    QVariantMap info;
    const auto text = [&info](const char *key, const QString &value) {
        // An empty value leaves its key out altogether, because publishMetadata decides by the
        // key's presence what to send.
        if (!value.isEmpty())
            info.insert(QLatin1String(key), value);
    };
    const auto number = [&info](const char *key, const QVariant &value) {
        if (value.isValid() && !value.isNull())
            info.insert(QLatin1String(key), value);
    };
    // Tags are used only once the reader has brought them (no file is read here).
    const bool known = hasTags(file);
    if (known) {
        text("MPMediaItemPropertyAlbumTitle", file->album());
        number("MPMediaItemPropertyTrackNumber", file->trackNumber());
        number("MPMediaItemPropertyDiskNumber", file->diskNumber());
        text("MPMediaItemPropertyArtist", file->artist());
        if (!m_covers.value(file.get()).isNull())
            info.insert(QStringLiteral("MPMediaItemPropertyArtwork"), m_covers.value(file.get()));
        text("MPMediaItemPropertyComposer", file->composer());
        text("MPMediaItemPropertyGenre", file->genre());
        number("MPMediaItemPropertyPlaybackDuration", file->duration());
    }
    // Outside the tag check, so a song whose tags have not been read yet still shows a title.
    text("MPMediaItemPropertyTitle", titleOf(file));
    // Must be stored before publishMetadata runs, which reads the member and takes only the track
    // id and the cover from the file.
    m_nowPlayingInfo = info;
    QVariantMap logged = info;
    // An image has no useful JSON form, so it is kept out of the log line only; m_nowPlayingInfo
    // still holds it.
    logged.remove(QStringLiteral("MPMediaItemPropertyArtwork"));
    ZLOG("InfoCenter: %s",
         QJsonDocument(QJsonObject::fromVariantMap(logged)).toJson(QJsonDocument::Compact).constData());
    publishMetadata(file);
    emit nowPlayingInfoChanged();
}

// The now-playing information as MPRIS metadata.
void AudioPlayerController::publishMetadata(const Entry &file)
{
    if (!m_mpris)
        return;
    QVariantMap metadata;
    const int entry = int(m_playlist.backupAudioFiles().indexOf(file));
    metadata.insert(
        QStringLiteral("mpris:trackid"),
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/eu/brumvek/zembo/track/%1").arg(entry))));
    const QVariantMap &info = m_nowPlayingInfo;
    const auto string = [&](const char *from, const char *to) {
        if (info.contains(QLatin1String(from)))
            metadata.insert(QLatin1String(to), info.value(QLatin1String(from)).toString());
    };
    // MPRIS defines artist, composer and genre as lists of strings, so the single tag value is
    // wrapped in a list of one.
    const auto list = [&](const char *from, const char *to) {
        if (info.contains(QLatin1String(from)))
            metadata.insert(QLatin1String(to), QStringList{info.value(QLatin1String(from)).toString()});
    };
    const auto integer = [&](const char *from, const char *to) {
        if (info.contains(QLatin1String(from)))
            metadata.insert(QLatin1String(to), info.value(QLatin1String(from)).toInt());
    };
    string("MPMediaItemPropertyTitle", "xesam:title");
    list("MPMediaItemPropertyArtist", "xesam:artist");
    string("MPMediaItemPropertyAlbumTitle", "xesam:album");
    integer("MPMediaItemPropertyTrackNumber", "xesam:trackNumber");
    integer("MPMediaItemPropertyDiskNumber", "xesam:discNumber");
    list("MPMediaItemPropertyComposer", "xesam:composer");
    list("MPMediaItemPropertyGenre", "xesam:genre");
    // MPRIS counts length in microseconds: 215.5 seconds becomes 215500000. The 64-bit type
    // matters, since an int would overflow after about 35 minutes.
    if (info.contains(QStringLiteral("MPMediaItemPropertyPlaybackDuration")))
        metadata.insert(
            QStringLiteral("mpris:length"),
            qlonglong(info.value(QStringLiteral("MPMediaItemPropertyPlaybackDuration")).toDouble() * 1e6));
    const QImage cover = m_covers.value(file.get());
    if (!cover.isNull()) {
        // MPRIS takes cover art as a URL, not as pixels. When no URL comes back the song is
        // published without art.
        const QString url = MprisService::writeCover(cover);
        if (!url.isEmpty())
            metadata.insert(QStringLiteral("mpris:artUrl"), url);
    }
    m_mpris->setMetadata(metadata);
    updateRemoteCapabilities();
}

// Called for new metadata and for each playback state change, as both can alter what is possible.
// With three songs, index 2 allows previous, but next only when the playlist repeats; a single
// song never wraps, and index -1 allows neither.
void AudioPlayerController::updateRemoteCapabilities()
{
    if (!m_mpris)
        return;
    const int current = m_playlist.indexOf(m_playlist.audioFile());
    const int count = int(m_playlist.audioFiles().size());
    const bool wraps = m_repeatMode == AudioPlaylist::PlayListRepeat && count > 1;
    m_mpris->setCapabilities(hasPlayer(), current > 0, current >= 0 && (current < count - 1 || wraps));
}

// Runs from initAudio before the first song is loaded, so that song's metadata already finds
// m_mpris set.
void AudioPlayerController::startDesktopServices()
{
    m_routeWatcher = new AudioRouteWatcher(m_audioOutput, this);
    connect(m_routeWatcher, &AudioRouteWatcher::outputGone, this, &AudioPlayerController::audioRouteChanged);
    m_sleepWatcher = new SleepWatcher(this);
    connect(m_sleepWatcher, &SleepWatcher::interruptionBegan, this,
            &AudioPlayerController::audioPlayerBeginInterruption);
    connect(m_sleepWatcher, &SleepWatcher::interruptionEnded, this,
            &AudioPlayerController::audioPlayerEndInterruption);
    m_mpris = new MprisService(this);
    connect(m_mpris, &MprisService::commandReceived, this,
            &AudioPlayerController::remoteControlReceivedWithEvent);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        // The route is polled only during playback; audioRouteChanged would ignore a change while
        // the player is stopped anyway.
        m_routeWatcher->setPolling(state == QMediaPlayer::PlayingState);
        m_mpris->setPlaybackStatus(state == QMediaPlayer::PlayingState  ? QStringLiteral("Playing")
                                   : state == QMediaPlayer::PausedState ? QStringLiteral("Paused")
                                                                        : QStringLiteral("Stopped"));
        updateRemoteCapabilities();
    });
    // With m_mpris as context the connection ends when stopEverything deletes the service.
    // Positions go from milliseconds to microseconds: 1500 becomes 1500000.
    connect(m_player, &QMediaPlayer::positionChanged, m_mpris,
            [this](qint64 ms) { m_mpris->setPosition(ms * 1000); });
    if (m_isDisplaying)
        m_mpris->registerService();
}

} // namespace zembo
