#include "AudioPlayerController.h"

#include "ArtworkMirrorView.h"
#include "AudioPlayerImages.h"

#include "core/ui/BookmarkEditorRegistry.h"
#include "core/ui/DismissableNavigationController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/media/AudioRouteWatcher.h"
#include "platform/media/MprisService.h"
#include "platform/media/SleepWatcher.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QThreadPool>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace zembo {

namespace {

constexpr int routeAlertTag = 2;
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
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) { mediaStatusChanged(int(status)); });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this] { mediaError(); });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this] { initSeekBar(); });
    m_updateTimer.setInterval(1000);
    connect(&m_updateTimer, &QTimer::timeout, this, &AudioPlayerController::updateSeekBar);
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
    m_player->setSource(QUrl::fromLocalFile(file->filePath()));
    if (m_covers.contains(file.get()))
        return;
    // The cover (and the tags, when the list's reader has not been there yet) off the main
    // thread: a slow mount must not freeze the screen.
    QPointer<AudioPlayerController> self(this);
    const QString path = file->filePath();
    QThreadPool::globalInstance()->start([self, file, path] {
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

void AudioPlayerController::mediaStatusChanged(int status)
{
    switch (QMediaPlayer::MediaStatus(status)) {
    case QMediaPlayer::EndOfMedia:
        audioPlayerDidFinishPlayingSuccessfully(true);
        break;
    case QMediaPlayer::InvalidMedia:
        mediaError();
        break;
    case QMediaPlayer::LoadedMedia:
        m_atOpening = false;
        break;
    default:
        break;
    }
}

void AudioPlayerController::mediaError()
{
    if (m_loadFailed)
        return;
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
                        status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
    if (loaded && m_player->duration() > 0 && !m_atOpening) {
        audioPlayerDidFinishPlayingSuccessfully(false);
        return;
    }
    // The song cannot be played at all: there is no player for it.
    m_loadFailed = true;
    ZLOG("Cannot play %s: %s", qUtf8Printable(m_player->source().toLocalFile()),
         qUtf8Printable(m_player->errorString()));
    stopSeekTimer();
    if (m_atOpening) {
        setPlaying(false);
        setTransportEnabled(false);
    } else {
        m_titleLabel->setText(QFileInfo(m_player->source().toLocalFile()).fileName());
    }
}

void AudioPlayerController::setTransportEnabled(bool enabled)
{
    for (QPushButton *button : {m_playItem, m_pauseItem, m_previousItem, m_nextItem})
        button->setEnabled(enabled);
}

void AudioPlayerController::playSong()
{
    if (hasPlayer())
        m_player->play();
    m_paused = false;
    setPlaying(true);
    startSeekTimer();
}

void AudioPlayerController::pauseSong()
{
    if (hasPlayer())
        m_player->pause();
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
        m_player->pause();
    m_titleLabel->setText(QFileInfo(file->filePath()).fileName());
    loadSource(file);
    updateTitleAndArtwork();
    initSeekBar();
    if (!m_paused)
        m_player->play();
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
            m_player->setPosition(0);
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
            m_player->setPosition(qint64(*to * 1000));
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
        m_player->setPosition(to);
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
            const QUrl source = m_player->source();
            m_player->setSource(QUrl());
            m_player->setSource(source);
            m_player->play();
        }
        break;
    case SongEnd::GiveUp:
        ZLOG("Decoding failed again, giving up on %s.", qUtf8Printable(m_player->source().toLocalFile()));
        m_player->stop();
        stopSeekTimer();
        setPlaying(false);
        break;
    case SongEnd::RewindAndPause:
        m_player->setPosition(0);
        updateSeekBar();
        m_player->pause();
        setPlaying(false);
        break;
    case SongEnd::RewindAndPlay:
        m_player->setPosition(0);
        updateSeekBar();
        m_player->play();
        setPlaying(true);
        break;
    case SongEnd::Next:
        setPlaying(playSongWithIndex(AudioPlaybackRules::Direction::Next));
        break;
    case SongEnd::NextOrSameAgain:
        if (!playSongWithIndex(AudioPlaybackRules::Direction::Next)) {
            m_player->setPosition(0);
            m_player->play();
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
        m_player->pause();
    setPlaying(false);
    m_interruptedOnPlayback = true;
}

void AudioPlayerController::audioPlayerEndInterruption()
{
    ZLOG("Interruption ended. Resuming audio playback.");
    if (!m_interruptedOnPlayback)
        return;
    if (hasPlayer())
        m_player->play();
    setPlaying(true);
    m_interruptedOnPlayback = false;
}

void AudioPlayerController::audioRouteChanged(const QString &routeName)
{
    if (!m_player || m_player->playbackState() != QMediaPlayer::PlayingState) {
        ZLOG("Audio route change while stopped.");
        return;
    }
    ZLOG("Audio route is %s.", qUtf8Printable(routeName));
    m_player->pause();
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
            m_player->play();
        setPlaying(true);
        m_interruptedOnPlayback = false;
    } else if (!m_paused) {
        if (hasPlayer())
            m_player->pause();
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
            m_player->stop();
            m_player->setPosition(0);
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
    const QString path = file->filePath();
    if (Screen *editor = BookmarkEditorRegistry::editorForNewBookmark(QUrl::fromLocalFile(path),
                                                                      QFileInfo(path).completeBaseName()))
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
        m_player->stop();
        m_player->setSource(QUrl());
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
