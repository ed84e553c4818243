#include "AudioPlayerController.h"

#include "ArtworkMirrorView.h"
#include "AudioPlayerImages.h"

#include "core/helpers/URLOperations.h"
#include "core/ui/BookmarkEditorRegistry.h"
#include "core/ui/DismissableNavigationController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/VisibleName.h"
#include "platform/media/AudioRouteWatcher.h"
#include "platform/media/MprisService.h"
#include "platform/media/SleepWatcher.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace zembo {

namespace {

constexpr int routeAlertTag = 2;
constexpr int noOutputAlertTag = 3;
// Slider drags are applied at most this often: one seek pending, the newest value wins.
constexpr int seekCoalesceMs = 50;

double seconds(qint64 ms)
{
    return double(ms) / 1000.0;
}

} // namespace

void AudioPlayerController::initAudio()
{
    m_audioOutput = new QAudioOutput(this);
    m_audioOutput->setVolume(float(m_volumeSlider->value()) / 100.0f);
    m_player = new QMediaPlayer(this);
    m_player->setAudioOutput(m_audioOutput);
    connect(new QMediaDevices(this), &QMediaDevices::audioOutputsChanged, this,
            [this] { m_outputLost = false; });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) { mediaStatusChanged(int(status)); });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this] { mediaError(); });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this] { initSeekBar(); });
    m_updateTimer.setInterval(1000);
    connect(&m_updateTimer, &QTimer::timeout, this, &AudioPlayerController::updateSeekBar);
    connect(&m_updateTimer, &QTimer::timeout, this, &AudioPlayerController::checkPlaybackMoves);
    m_seekApplyTimer.setSingleShot(true);
    m_seekApplyTimer.setInterval(seekCoalesceMs);
    connect(&m_seekApplyTimer, &QTimer::timeout, this, &AudioPlayerController::applyPendingSeek);
    if (m_environment.desktopServices)
        startDesktopServices();
    if (const Entry current = m_playlist.audioFile()) {
        loadSource(current);
        setNowPlayingInfo(current);
    }
}

void AudioPlayerController::loadSource(const Entry &file)
{
    m_loadFailed = false;
    m_retried = false;
    m_sourceSet = true;
    m_pendingSeekMs.reset();
    m_seekApplyTimer.stop();
    // Only a regular file goes to the player: a FIFO or device in a song's place would hold
    // its pipeline, and this thread with it, in the file's open.
    QString refusal;
    const int fd =
        RegularFile::openForReading(file->pathBytes(), RegularFile::Links::Follow, nullptr, &refusal);
    if (fd < 0) {
        setPlayerSource(QUrl());
        songCannotBePlayed(file->filePath(), refusal);
        return;
    }
    ::close(fd);
    const QUrl url = sourceURL(file);
    if (currentSource() == url && m_mediaLoaded) {
        playerStop(); // the same file again (a duplicate entry): the player keeps it loaded
    } else {
        if (currentSource() == url)
            setPlayerSource(QUrl()); // the player ignores the source it has; load it anew
        setPlayerSource(url);
    }
    if (m_covers.contains(file.get()))
        return;
    // The cover (and the tags, when the list's reader has not been there yet) off the main
    // thread: a slow mount must not freeze the screen.
    QPointer<AudioPlayerController> self(this);
    const QByteArray path = file->pathBytes();
    runInBackground([self, file, path] {
        AudioFile reader(path);
        reader.initFileInfo();
        const QVariantMap tags = reader.fileInfoDict();
        const QImage cover = reader.cover();
        runOnMain([self, file, tags, cover] {
            if (self && !self->m_done)
                self->currentTagsRead(file, tags, cover);
        });
    });
}

bool AudioPlayerController::hasPlayer() const
{
    return m_player && m_sourceSet && !m_loadFailed;
}

// Giving the media player a source takes its audio output out of the pipeline and starts the
// pipeline; the new decoder's first audio pad, announced on the streaming thread while that
// thread holds the parser's stream lock, puts the output back and sets its state, which waits
// for the output's state lock. The player meanwhile seeks to the start from inside setSource,
// on this thread: the seek holds the output's state lock on its way up and waits for the
// parser's stream lock. The two threads deadlock (rarely: the pad must come in between).
// So the output is put back here, from the player's "loading" news, which it sends from inside
// setSource after the old pipeline has stopped and before it starts the new one: when the pad
// comes the output is connected already and the streaming thread leaves it alone.
//
// Besides, a new source waits until the one loading has loaded or failed, and play, pause,
// stop and seeks wait until the source is loaded; the newest of each is applied then,
// positions first. The player's notifications are answered after they return.
void AudioPlayerController::setPlayerSource(const QUrl &url)
{
    ++m_sourceGeneration;
    m_mediaLoaded = false;
    m_pendingPlay.reset();
    m_pendingPositionMs.reset();
    if (m_sourceLoading) {
        m_queuedSource = url;
        return;
    }
    m_queuedSource.reset();
    giveSource(url);
}

void AudioPlayerController::giveSource(const QUrl &url)
{
    // The player reports on the source it drops from inside setSource ("loaded", as it stops
    // it); that news is not about the new one.
    m_givingSource = true;
    m_player->setSource(url);
    m_givingSource = false;
    m_sourceLoading = !url.isEmpty();
    if (!m_sourceLoading)
        return;
    // The new source may have loaded (or failed) before setSource returned.
    switch (m_player->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
        mediaStatusChanged(int(QMediaPlayer::LoadedMedia));
        break;
    case QMediaPlayer::InvalidMedia:
        mediaStatusChanged(int(QMediaPlayer::InvalidMedia));
        break;
    default:
        break;
    }
}

// Called from inside setSource while the pipeline is stopped (see above): taking the output
// away and giving it back links it into the new pipeline here, on this thread.
void AudioPlayerController::reconnectAudioOutput()
{
    m_player->setAudioOutput(nullptr);
    m_player->setAudioOutput(m_audioOutput);
}

QUrl AudioPlayerController::sourceURL(const Entry &file)
{
    const QByteArray bytes = file->pathBytes();
    if (bytes == QFile::encodeName(file->filePath()))
        return QUrl::fromLocalFile(file->filePath());
    const int fd = ::open(bytes.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return URLOperations::fileURLWithPathBytes(bytes); // fails to load and is reported so
    if (m_sourceFd >= 0)
        ::close(m_sourceFd);
    m_sourceFd = fd;
    return QUrl::fromLocalFile(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

QUrl AudioPlayerController::currentSource() const
{
    return m_queuedSource.value_or(m_player->source());
}

// The source that was loading has loaded or failed: the one waiting, if any, goes in now.
void AudioPlayerController::sourceLoadingEnded()
{
    m_sourceLoading = false;
    if (!m_queuedSource)
        return;
    // Not from inside the player's notification; even after Done (the empty source).
    QPointer<AudioPlayerController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self || !self->m_queuedSource || self->m_sourceLoading)
                return;
            const QUrl url = *std::exchange(self->m_queuedSource, std::nullopt);
            if (url == self->m_player->source()) {
                // The player keeps the source it has: it is loaded already.
                if (!self->m_done)
                    self->sourceLoaded();
                return;
            }
            self->giveSource(url);
        },
        Qt::QueuedConnection);
}

void AudioPlayerController::playerPlay()
{
    if (m_mediaLoaded)
        m_player->play();
    else
        m_pendingPlay = true;
}

void AudioPlayerController::playerPause()
{
    if (m_mediaLoaded)
        m_player->pause();
    else
        m_pendingPlay = false;
}

void AudioPlayerController::playerStop()
{
    if (m_mediaLoaded) {
        m_player->stop();
    } else {
        // A loaded source rests stopped at its start.
        m_pendingPlay.reset();
        m_pendingPositionMs.reset();
    }
}

void AudioPlayerController::playerSetPosition(qint64 ms)
{
    if (m_mediaLoaded)
        m_player->setPosition(ms);
    else
        m_pendingPositionMs = ms;
}

bool AudioPlayerController::playerWillPlay() const
{
    return m_mediaLoaded ? m_player->playbackState() == QMediaPlayer::PlayingState
                         : m_pendingPlay.value_or(false);
}

void AudioPlayerController::sourceLoaded()
{
    if (m_mediaLoaded || m_loadFailed || m_done)
        return;
    m_mediaLoaded = true;
    const std::optional<qint64> position = std::exchange(m_pendingPositionMs, std::nullopt);
    const std::optional<bool> play = std::exchange(m_pendingPlay, std::nullopt);
    if (position)
        m_player->setPosition(*position);
    if (play)
        *play ? m_player->play() : m_player->pause();
}

void AudioPlayerController::mediaStatusChanged(int status)
{
    if (m_givingSource) {
        if (QMediaPlayer::MediaStatus(status) == QMediaPlayer::LoadingMedia)
            reconnectAudioOutput();
        return;
    }
    // Loaded: prerolled, so the decoder's pads are linked (buffering news may come earlier).
    const QMediaPlayer::MediaStatus mediaStatus = QMediaPlayer::MediaStatus(status);
    const bool loadingEnded =
        mediaStatus == QMediaPlayer::LoadedMedia || mediaStatus == QMediaPlayer::InvalidMedia;
    if (m_sourceLoading && loadingEnded)
        sourceLoadingEnded();
    if (m_queuedSource)
        return; // news of the source being replaced
    const quint64 generation = m_sourceGeneration;
    const auto later = [this, generation](void (AudioPlayerController::*step)()) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, step] {
                if (generation == m_sourceGeneration && !m_done)
                    (this->*step)();
            },
            Qt::QueuedConnection);
    };
    switch (QMediaPlayer::MediaStatus(status)) {
    case QMediaPlayer::EndOfMedia:
        // Only a source that has loaded (and played) can end; anything else is stale news.
        if (m_mediaLoaded)
            later(&AudioPlayerController::songFinished);
        break;
    case QMediaPlayer::InvalidMedia:
        mediaError();
        break;
    case QMediaPlayer::LoadedMedia:
        m_atOpening = false;
        if (!m_mediaLoaded)
            later(&AudioPlayerController::sourceLoaded);
        break;
    default:
        break;
    }
}

void AudioPlayerController::songFinished()
{
    audioPlayerDidFinishPlayingSuccessfully(true);
}

void AudioPlayerController::mediaError()
{
    if (m_givingSource)
        return;
    if (m_sourceLoading)
        sourceLoadingEnded();
    if (m_loadFailed || m_queuedSource)
        return;
    if (m_player->error() == QMediaPlayer::ResourceError && m_mediaLoaded) {
        // A song that loaded fails as it plays: its output went (the sound server ended, which
        // the list of outputs does not always show).
        audioOutputLost();
        return;
    }
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
                        status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
    if (loaded && m_player->duration() > 0 && !m_atOpening) {
        audioPlayerDidFinishPlayingSuccessfully(false);
        return;
    }
    songCannotBePlayed(m_player->source().toLocalFile(), m_player->errorString());
}

// The song cannot be played at all: there is no player for it.
void AudioPlayerController::songCannotBePlayed(const QString &path, const QString &reason)
{
    m_loadFailed = true;
    m_pendingPlay.reset();
    m_pendingPositionMs.reset();
    ZLOG("Cannot play %s: %s", qUtf8Printable(path), qUtf8Printable(reason));
    stopSeekTimer();
    if (m_atOpening) {
        setPlaying(false);
        setTransportEnabled(false);
    } else {
        m_titleLabel->setText(visibleName(QFileInfo(path).fileName()));
    }
}

void AudioPlayerController::setTransportEnabled(bool enabled)
{
    for (QPushButton *button : {m_playItem, m_pauseItem, m_previousItem, m_nextItem})
        button->setEnabled(enabled);
}

bool AudioPlayerController::hasAudioOutput()
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

void AudioPlayerController::noAudioOutput()
{
    ZLOG("No audio output: playback stopped.");
    if (hasPlayer())
        playerPause();
    showNoAudioOutput();
}

// The player's stream lost its output: the player stops (it would stay "playing" with nothing
// to play on), and playing gets the same answer until the list of outputs changes.
void AudioPlayerController::audioOutputLost()
{
    ZLOG("Audio output lost: %s", qUtf8Printable(m_player->errorString()));
    m_outputLost = true;
    m_player->stop();
    showNoAudioOutput();
}

bool AudioPlayerController::canBeHeard() const
{
    return !m_outputLost && hasAudioOutput();
}

void AudioPlayerController::showNoAudioOutput()
{
    m_paused = true;
    setPlaying(false);
    stopSeekTimer();
    if (m_noOutputAlertShown)
        return;
    m_noOutputAlertShown = true;
    QPointer<AudioPlayerController> self(this);
    AlertPresenter::shared().present(
        AlertRequest::error(localizedString("There is no audio output: the song cannot be heard."),
                            noOutputAlertTag),
        this, [self](const AlertAnswer &) {
            if (self)
                self->m_noOutputAlertShown = false;
        });
}

void AudioPlayerController::dismissNoAudioOutputAlert()
{
    if (m_noOutputAlertShown)
        AlertPresenter::shared().dismiss(noOutputAlertTag, 0);
}

void AudioPlayerController::playSong()
{
    // Without a sound server or card the player would seem to play and never be heard.
    if (!canBeHeard()) {
        noAudioOutput();
        return;
    }
    if (hasPlayer())
        playerPlay();
    m_paused = false;
    setPlaying(true);
    startSeekTimer();
}

void AudioPlayerController::pauseSong()
{
    if (hasPlayer())
        playerPause();
    m_paused = true;
    setPlaying(false);
    stopSeekTimer();
}

void AudioPlayerController::setPlaying(bool playing)
{
    m_pauseItem->setVisible(playing);
    m_playItem->setVisible(!playing);
    emit playingChanged(playing);
}

void AudioPlayerController::startSeekTimer()
{
    if (!m_updateTimer.isActive())
        m_updateTimer.start();
}

void AudioPlayerController::stopSeekTimer()
{
    m_updateTimer.stop();
}

void AudioPlayerController::setSongWithFile(const Entry &file)
{
    if (!file)
        return;
    if (hasPlayer())
        playerPause();
    m_titleLabel->setText(visibleName(QFileInfo(file->filePath()).fileName()));
    loadSource(file);
    updateTitleAndArtwork();
    initSeekBar();
    if (!m_paused && !canBeHeard())
        noAudioOutput();
    if (!m_paused)
        playerPlay();
    setPlaying(!m_paused);
    setNowPlayingInfo(file);
    updateSongTableForFile(file);
}

bool AudioPlayerController::playSongWithIndex(AudioPlaybackRules::Direction direction)
{
    const QList<Entry> files = m_playlist.audioFiles();
    const int current = m_playlist.indexOf(m_playlist.audioFile());
    const std::optional<int> moved =
        AudioPlaybackRules::movedIndex(current, int(files.size()), direction, m_repeatMode);
    if (!moved)
        return false;
    m_atOpening = false;
    m_playlist.setAudioFile(files.at(*moved));
    setSongWithFile(m_playlist.audioFile());
    m_artworkView->slideIn(*moved > current ? ArtworkMirrorView::FromRight : ArtworkMirrorView::FromLeft);
    emit songChanged();
    return true;
}

void AudioPlayerController::setPreviousNextControlEnabledState()
{
    const int current = m_playlist.indexOf(m_playlist.audioFile());
    const int count = int(m_playlist.audioFiles().size());
    m_previousItem->setEnabled(current > 0);
    m_nextItem->setEnabled(current >= 0 && current < count - 1);
}

void AudioPlayerController::cancelPendingCalls()
{
    m_seekCall->cancel();
    m_optionsCall->cancel();
}

void AudioPlayerController::rewindSongPressed()
{
    buttonPressed(AudioPlaybackRules::Direction::Previous);
}

void AudioPlayerController::rewindSongReleased()
{
    buttonReleased(AudioPlaybackRules::Direction::Previous);
}

void AudioPlayerController::forwardSongPressed()
{
    buttonPressed(AudioPlaybackRules::Direction::Next);
}

void AudioPlayerController::forwardSongReleased()
{
    buttonReleased(AudioPlaybackRules::Direction::Next);
}

void AudioPlayerController::buttonPressed(AudioPlaybackRules::Direction direction)
{
    m_pressTimer.start();
    QPointer<AudioPlayerController> self(this);
    m_seekCall->start(AudioPlaybackRules::holdBeforeSeekMs, [self, direction] {
        if (self)
            self->seekStep(direction);
    });
}

void AudioPlayerController::buttonReleased(AudioPlaybackRules::Direction direction)
{
    const bool tap = m_pressTimer.isValid() && m_pressTimer.elapsed() <= TapGestureRecognizer::maximumPressMs;
    m_pressTimer.invalidate();
    cancelPendingCalls();
    if (!tap)
        return; // the end of a hold: seeking stops
    if (direction == AudioPlaybackRules::Direction::Previous) {
        if (hasPlayer() && seconds(m_player->position()) >= AudioPlaybackRules::restartAfterSeconds)
            playerSetPosition(0);
        else
            playSongWithIndex(direction);
    } else {
        playSongWithIndex(direction);
    }
}

void AudioPlayerController::rewindSong()
{
    seekStep(AudioPlaybackRules::Direction::Previous);
}

void AudioPlayerController::forwardSong()
{
    seekStep(AudioPlaybackRules::Direction::Next);
}

void AudioPlayerController::seekStep(AudioPlaybackRules::Direction direction)
{
    if (hasPlayer()) {
        if (const std::optional<double> to = AudioPlaybackRules::seekStep(
                seconds(m_player->position()), seconds(m_player->duration()), direction))
            playerSetPosition(qint64(*to * 1000));
    }
    QPointer<AudioPlayerController> self(this);
    m_seekCall->start(AudioPlaybackRules::seekStepMs, [self, direction] {
        if (self)
            self->seekStep(direction);
    });
}

void AudioPlayerController::initSeekBar()
{
    const int position = m_playlist.indexOf(m_playlist.audioFile());
    QString track;
    if (position >= 0) {
        // The strings table keeps the printf form; its two numbers in order.
        track = localizedString("%d of %d");
        const qsizetype first = track.indexOf(QStringLiteral("%d"));
        track.replace(first, 2, QString::number(position + 1));
        const qsizetype second = track.indexOf(QStringLiteral("%d"), first);
        if (second >= 0)
            track.replace(second, 2, QString::number(m_playlist.audioFiles().size()));
    }
    m_trackNumberLabel->setText(track);
    m_updatingSeekBar = true;
    m_seekBar->setRange(0, int(std::max<qint64>(0, hasPlayer() ? m_player->duration() : 0)));
    m_updatingSeekBar = false;
    updateSeekBar();
}

void AudioPlayerController::updateSeekBar()
{
    if (!m_seekBar->isSliderDown() && !m_pendingSeekMs) {
        m_updatingSeekBar = true;
        m_seekBar->setValue(int(std::max<qint64>(0, hasPlayer() ? m_player->position() : 0)));
        m_updatingSeekBar = false;
    }
    updateSeekLabels();
}

// After a rewind and play (a very short song repeated, above all) the sound server's stream
// sometimes stops taking data: the output waits for room that never comes, the position
// stands still and the song never ends, whatever the player is told. A new stream plays on,
// so a song that stands still while playing for two ticks of the seek timer is loaded anew
// and goes on from where it stood.
void AudioPlayerController::checkPlaybackMoves()
{
    const bool playing = hasPlayer() && m_mediaLoaded && !m_queuedSource &&
                         m_player->playbackState() == QMediaPlayer::PlayingState &&
                         m_player->mediaStatus() == QMediaPlayer::BufferedMedia;
    const qint64 position = playing ? m_player->position() : -1;
    if (!playing || position != m_lastTickPositionMs) {
        m_lastTickPositionMs = position;
        m_standingTicks = 0;
        return;
    }
    if (++m_standingTicks < 2)
        return;
    m_lastTickPositionMs = -1;
    m_standingTicks = 0;
    const QUrl source = currentSource();
    ZLOG("Playback of %s stands still at %lld ms; loading it again.", qUtf8Printable(source.toLocalFile()),
         static_cast<long long>(position));
    setPlayerSource(QUrl());
    setPlayerSource(source);
    playerSetPosition(position);
    playerPlay();
}

void AudioPlayerController::updateSeekLabels()
{
    const double current = m_pendingSeekMs ? seconds(*m_pendingSeekMs)
                           : hasPlayer()   ? seconds(m_player->position())
                                           : 0;
    const double duration = hasPlayer() ? seconds(m_player->duration()) : 0;
    m_positionLabel->setText(stringForInterval(current));
    m_remainderLabel->setText(AudioPlaybackRules::remainderText(duration, current));
}

void AudioPlayerController::updateSongPosition()
{
    if (m_updatingSeekBar || !hasPlayer())
        return;
    m_pendingSeekMs = m_seekBar->value();
    if (!m_seekApplyTimer.isActive())
        m_seekApplyTimer.start();
    updateSeekLabels();
}

void AudioPlayerController::applyPendingSeek()
{
    if (!m_pendingSeekMs)
        return;
    const qint64 to = *m_pendingSeekMs;
    m_pendingSeekMs.reset();
    if (hasPlayer())
        playerSetPosition(to);
}

void AudioPlayerController::updateRepeatMode()
{
    m_repeatMode = AudioPlaybackRules::nextRepeatMode(m_repeatMode);
    Preferences::shared().setRepeatMode(AudioPlaylist::wordForRepeatMode(m_repeatMode));
    updateRepeatModeButton();
}

void AudioPlayerController::updateRepeatModeButton()
{
    static const char *const names[] = {"AudioPlayerRepeatNone_7.png", "AudioPlayerRepeatOff_7.png",
                                        "AudioPlayerRepeatOn_7.png", "AudioPlayerRepeatSingle_7.png"};
    m_repeatButton->setIcon(
        QPixmap::fromImage(AudioPlayerImages::imageNamed(QLatin1String(names[m_repeatMode]))));
}

void AudioPlayerController::audioPlayerDidFinishPlayingSuccessfully(bool successfully)
{
    using AudioPlaybackRules::SongEnd;
    switch (AudioPlaybackRules::songEnded(successfully, m_retried, m_repeatMode)) {
    case SongEnd::Retry:
        if (!m_paused && m_player->playbackState() != QMediaPlayer::PlayingState) {
            m_retried = true;
            ZLOG("Decoding failed, playing %s again.", qUtf8Printable(m_player->source().toLocalFile()));
            const QUrl source = currentSource();
            setPlayerSource(QUrl());
            setPlayerSource(source);
            playerPlay();
        }
        break;
    case SongEnd::GiveUp:
        ZLOG("Decoding failed again, giving up on %s.", qUtf8Printable(m_player->source().toLocalFile()));
        playerStop();
        stopSeekTimer();
        setPlaying(false);
        break;
    case SongEnd::RewindAndPause:
        playerSetPosition(0);
        updateSeekBar();
        playerPause();
        setPlaying(false);
        break;
    case SongEnd::RewindAndPlay:
        playerSetPosition(0);
        updateSeekBar();
        playerPlay();
        setPlaying(true);
        break;
    case SongEnd::Next:
        setPlaying(playSongWithIndex(AudioPlaybackRules::Direction::Next));
        break;
    case SongEnd::NextOrSameAgain:
        if (!playSongWithIndex(AudioPlaybackRules::Direction::Next)) {
            playerSetPosition(0);
            playerPlay();
        }
        setPlaying(true);
        break;
    }
}

void AudioPlayerController::audioPlayerBeginInterruption()
{
    ZLOG("Interrupted. The system has stopped audio playback.");
    if (m_paused)
        return;
    if (hasPlayer())
        playerPause();
    setPlaying(false);
    m_interruptedOnPlayback = true;
}

void AudioPlayerController::audioPlayerEndInterruption()
{
    ZLOG("Interruption ended. Resuming audio playback.");
    if (!m_interruptedOnPlayback)
        return;
    if (hasPlayer())
        playerPlay();
    setPlaying(true);
    m_interruptedOnPlayback = false;
}

void AudioPlayerController::audioRouteChanged(const QString &routeName)
{
    if (!m_player || !playerWillPlay()) {
        ZLOG("Audio route change while stopped.");
        return;
    }
    if (!hasAudioOutput()) {
        // The last output went: there is nothing to go on with.
        noAudioOutput();
        return;
    }
    ZLOG("Audio route is %s.", qUtf8Printable(routeName));
    playerPause();
    ZLOG("New audio route is %s.", qUtf8Printable(routeName));
    AlertRequest request;
    request.tag = routeAlertTag;
    request.title = localizedString("Playback Paused");
    request.message = localizedString("Audio output got changed.");
    request.cancelButtonTitle = localizedString("Stop");
    request.otherButtonTitles = {localizedString("Resume")};
    QPointer<AudioPlayerController> self(this);
    AlertPresenter::shared().present(request, this, [self](const AlertAnswer &answer) {
        if (self)
            self->alertViewClickedButtonAtIndex(answer.tag, answer.buttonIndex);
    });
}

void AudioPlayerController::alertViewClickedButtonAtIndex(int tag, int buttonIndex)
{
    if (tag != routeAlertTag || m_done)
        return;
    if (buttonIndex != 0) {
        if (hasPlayer())
            playerPlay();
        setPlaying(true);
        m_interruptedOnPlayback = false;
    } else if (!m_paused) {
        if (hasPlayer())
            playerPause();
        setPlaying(false);
    }
}

void AudioPlayerController::remoteControlReceivedWithEvent(int subtype)
{
    switch (subtype) {
    case 100:
        playSong();
        break;
    case 101:
        pauseSong();
        break;
    case 102:
        if (m_player) {
            playerStop();
            playerSetPosition(0);
        }
        break;
    case 103:
        m_paused ? playSong() : pauseSong();
        break;
    case 104:
        playSongWithIndex(AudioPlaybackRules::Direction::Next);
        break;
    case 105:
        playSongWithIndex(AudioPlaybackRules::Direction::Previous);
        break;
    default:
        break;
    }
}

void AudioPlayerController::showBookmarks()
{
    const Entry file = m_playlist.audioFile();
    if (!file)
        return;
    if (Screen *editor = BookmarkEditorRegistry::editorForNewBookmark(
            URLOperations::fileURLWithPathBytes(file->pathBytes()),
            QFileInfo(file->filePath()).completeBaseName()))
        presentScreen(new DismissableNavigationController(editor), true, Screen::FormSheet);
}

void AudioPlayerController::stopEverything()
{
    m_done = true;
    m_stopTagReader->store(true);
    cancelPendingCalls();
    m_updateTimer.stop();
    m_seekApplyTimer.stop();
    if (m_player) {
        playerStop();
        setPlayerSource(QUrl());
    }
    if (m_sourceFd >= 0) {
        ::close(m_sourceFd);
        m_sourceFd = -1;
    }
    delete m_mpris;
    m_mpris = nullptr;
    delete m_routeWatcher;
    m_routeWatcher = nullptr;
    delete m_sleepWatcher;
    m_sleepWatcher = nullptr;
    if (s_sharedInstance == this)
        s_sharedInstance = nullptr;
}

void AudioPlayerController::doneAction()
{
    if (m_done)
        return;
    stopEverything();
    dismissScreen(true);
}

} // namespace zembo
