#pragma once

#include "AudioPlaybackRules.h"
#include "AudioPlaylist.h"

#include "platform/ui/Screen.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TableViewDelegate.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>
#include <random>

class QAudioOutput;
class QGraphicsOpacityEffect;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QSlider;
class QToolButton;

namespace zembo {

class ArtworkMirrorView;
class AudioRouteWatcher;
class BarItem;
class DelayedCall;
class MprisService;
class SleepWatcher;
class TableView;
class TapGestureRecognizer;

// The audio player screen: plays the chosen song with its folder's songs (or a playlist
// file's) over one media player, with previous, play/pause, next, a volume slider, a seek
// bar, repeat and shuffle, the artwork with its mirror image and the song list on its back.
// Space plays or pauses, Left and Right go to the previous and next song, Escape is Done.
//
// The playlist is built and the tags are read off the main thread; rows show the file name
// until a song's tags have arrived.
class AudioPlayerController : public Screen, public TableViewDataSource, public TableViewDelegate
{
    Q_OBJECT
public:
    using Entry = AudioPlaylist::Entry;

    // What the screen needs of its surroundings; tests inject these.
    struct Environment
    {
        // The iPod-import framework's presence (never on Linux).
        bool existsGremlin = false;
        // The seed of the shuffled orders; nothing: a new one per run.
        std::optional<quint32> shuffleSeed;
        // Publish the player on the session bus (while on display) and watch outputs and sleep.
        bool desktopServices = true;
    };

    AudioPlayerController(const QString &audioPath, const std::optional<QStringList> &audioPaths,
                          QWidget *parent = nullptr);
    AudioPlayerController(const QString &audioPath, const std::optional<QStringList> &audioPaths,
                          const Environment &environment, QWidget *parent = nullptr);
    // Paths given as the bytes the system sees (a name need not be UTF-8).
    AudioPlayerController(const QByteArray &audioPath, const std::optional<QList<QByteArray>> &audioPaths,
                          const Environment &environment, QWidget *parent = nullptr);
    ~AudioPlayerController() override;

    // The player screen that exists, if any.
    static AudioPlayerController *sharedInstance();

    // Playlist (ready once playlistReady() is emitted).
    bool isPlaylistReady() const { return m_playlistReady; }
    const AudioPlaylist &playlist() const { return m_playlist; }
    Entry audioFile() const { return m_playlist.audioFile(); }
    QList<Entry> audioFiles() const { return m_playlist.audioFiles(); }
    QList<Entry> backupAudioFiles() const { return m_playlist.backupAudioFiles(); }
    AudioPlaylist::RepeatMode repeatMode() const { return m_repeatMode; }
    bool shuffleMode() const { return m_playlist.shuffleMode(); }
    bool isPaused() const { return m_paused; }
    bool isDisplaying() const { return m_isDisplaying; }
    // True when the current song could be loaded (the player exists).
    bool hasPlayer() const;
    QMediaPlayer *audioPlayer() const { return m_player; }
    QAudioOutput *audioOutput() const { return m_audioOutput; }
    MprisService *mprisService() const { return m_mpris; }
    AudioRouteWatcher *routeWatcher() const { return m_routeWatcher; }
    // Whether the tags of an entry have arrived from the reader.
    bool hasTags(const Entry &entry) const { return m_tagsRead.contains(entry.get()); }

    // Playback.
    void playSong();
    void pauseSong();
    void setPlaying(bool playing);
    void setSongWithFile(const Entry &file);
    bool playSongWithIndex(AudioPlaybackRules::Direction direction);
    void initSeekBar();
    void updateSeekBar();
    void updateSeekLabels();
    void updateSongPosition();
    void updateRepeatMode();
    void updateRepeatModeButton();
    void updateShuffleMode();
    void setPreviousNextControlEnabledState();
    void audioPlayerDidFinishPlayingSuccessfully(bool successfully);
    void audioPlayerBeginInterruption();
    void audioPlayerEndInterruption();
    // The output the stream was playing on is gone (named after the new default output).
    void audioRouteChanged(const QString &routeName);
    // Whether the machine offers an audio output (a sound server or card) to play to.
    static bool hasAudioOutput();
    void alertViewClickedButtonAtIndex(int tag, int buttonIndex);
    // Remote commands by subtype: 100 play, 101 pause, 102 stop, 103 toggle, 104 next,
    // 105 previous; others are ignored.
    void remoteControlReceivedWithEvent(int subtype);
    void setNowPlayingInfo(const Entry &file);
    // What was published for the current song, by the now-playing keys.
    QVariantMap nowPlayingInfo() const { return m_nowPlayingInfo; }
    void doneAction();
    void showBookmarks();

    // Previous and next buttons: press and release (a release within the tap time is a tap).
    void rewindSongPressed();
    void rewindSongReleased();
    void forwardSongPressed();
    void forwardSongReleased();
    void rewindSong();
    void forwardSong();

    // Views.
    TableView *songTableView() const { return m_songTableView; }
    void updateSongTableForFile(const Entry &file);
    void toggleViews();
    bool isShowingList() const { return m_showingList; }
    void showHideOptions();
    bool optionsVisible() const { return m_optionsVisible; }
    void handleSingleTap(QPointF point);
    void handleDoubleTap();
    void updateTitleAndArtwork();
    void updateToggleButtonImage();
    QWidget *optionsView() const { return m_optionsView; }
    QWidget *artworkContainerView() const { return m_artworkContainerView; }
    ArtworkMirrorView *artworkView() const { return m_artworkView; }
    QWidget *controlBar() const { return m_controlBar; }
    QSlider *seekBar() const { return m_seekBar; }
    QSlider *volumeSlider() const { return m_volumeSlider; }
    QLabel *trackNumberLabel() const { return m_trackNumberLabel; }
    QLabel *positionLabel() const { return m_positionLabel; }
    QLabel *remainderLabel() const { return m_remainderLabel; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *artistLabel() const { return m_artistLabel; }
    QLabel *albumLabel() const { return m_albumLabel; }
    QToolButton *repeatButton() const { return m_repeatButton; }
    QToolButton *shuffleButton() const { return m_shuffleButton; }
    QToolButton *iPodImportButton() const { return m_iPodImportButton; }
    QToolButton *bookmarkButton() const { return m_bookmarkButton; }
    QPushButton *playItem() const { return m_playItem; }
    QPushButton *pauseItem() const { return m_pauseItem; }
    QPushButton *previousItem() const { return m_previousItem; }
    QPushButton *nextItem() const { return m_nextItem; }
    QToolButton *toggleButton() const { return m_toggleButton; }
    QSize toggleButtonSize() const { return m_toggleButtonSize; }
    static QString stringForInterval(double seconds)
    {
        return AudioPlaybackRules::stringForInterval(seconds);
    }

    // Table.
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override;

signals:
    void playlistReady();
    // The current song changed (next, previous, a row, the end of a song).
    void songChanged();
    // The player's state as shown: playing or not.
    void playingChanged(bool playing);
    void nowPlayingInfoChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Playlist and tags (AudioPlayerController.cpp).
    void playlistBuilt(AudioPlaylist playlist);
    void readTagsFromFiles();
    void tagsRead(const QList<std::pair<int, QVariantMap>> &tags);
    void currentTagsRead(const Entry &file, const QVariantMap &tags, const QImage &cover);
    void createSongTableView();
    QString titleOf(const Entry &file) const;

    // Playback (AudioPlayerControllerPlayback.cpp).
    void initAudio();
    void loadSource(const Entry &file);
    // The URL the media player is given for a song (see m_sourceFd).
    QUrl sourceURL(const Entry &file);
    // The media player's transport, held back while a source loads (see the .cpp).
    void setPlayerSource(const QUrl &url);
    QUrl currentSource() const;
    void giveSource(const QUrl &url);
    void reconnectAudioOutput();
    void sourceLoadingEnded();
    // Playing was asked for where nothing can be heard: the player stops and says why. The
    // message goes with the screen.
    void noAudioOutput();
    void audioOutputLost();
    void showNoAudioOutput();
    bool canBeHeard() const;
    void dismissNoAudioOutputAlert();
    void playerPlay();
    void playerPause();
    void playerStop();
    void playerSetPosition(qint64 ms);
    bool playerWillPlay() const;
    void sourceLoaded();
    void songFinished();
    void mediaStatusChanged(int status);
    void mediaError();
    void songCannotBePlayed(const QString &path, const QString &reason);
    void startSeekTimer();
    void stopSeekTimer();
    void cancelPendingCalls();
    void buttonPressed(AudioPlaybackRules::Direction direction);
    void buttonReleased(AudioPlaybackRules::Direction direction);
    void seekStep(AudioPlaybackRules::Direction direction);
    void applyPendingSeek();
    void checkPlaybackMoves();
    void setTransportEnabled(bool enabled);
    void startDesktopServices();
    void publishMetadata(const Entry &file);
    void updateRemoteCapabilities();
    void stopEverything();

    // Views (AudioPlayerControllerViews.cpp).
    void loadView();
    void createControlBar();
    void createArtworkView();
    void createPlayOptionsView();
    void createTitleView();
    void layoutViews();
    void updateArtworkLayout();
    void updateTitleViewForOrientation();
    void updateToggleButtonImageSize();
    void setOptionsAlpha(double alpha, bool animated);
    bool isPortrait() const;

    Environment m_environment;
    AudioPlaylist m_playlist;
    bool m_playlistReady = false;
    AudioPlaylist::RepeatMode m_repeatMode = AudioPlaylist::Song;
    std::mt19937 m_shuffleGenerator;
    bool m_paused = true;
    bool m_interruptedOnPlayback = false;
    bool m_noOutputAlertShown = false;
    bool m_outputLost = false; // the stream lost its output while the list still shows one
    bool m_isDisplaying = false;
    bool m_done = false;
    QVariantMap m_nowPlayingInfo;
    QSet<const AudioFile *> m_tagsRead;
    QHash<const AudioFile *, QImage> m_covers;
    std::shared_ptr<std::atomic<bool>> m_stopTagReader;

    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_audioOutput = nullptr;
    bool m_sourceSet = false;
    // The source is loaded: commands go to the player at once; before, the newest wait.
    bool m_mediaLoaded = false;
    // A source is loading; one given meanwhile waits here.
    bool m_sourceLoading = false;
    bool m_givingSource = false;
    std::optional<QUrl> m_queuedSource;
    // A song whose name is not UTF-8 has no file URL the media framework opens (it reads the
    // URL back as text): it is opened here by its bytes and given as /proc/self/fd/N, this
    // descriptor, held until the next such song or the end.
    int m_sourceFd = -1;
    quint64 m_sourceGeneration = 0;
    std::optional<bool> m_pendingPlay;
    std::optional<qint64> m_pendingPositionMs;
    bool m_loadFailed = false;
    bool m_retried = false;
    bool m_atOpening = true;
    QTimer m_updateTimer;
    QTimer m_seekApplyTimer;
    std::optional<qint64> m_pendingSeekMs;
    bool m_updatingSeekBar = false;
    // The position at the seek timer's last tick while playing, and for how many ticks since.
    qint64 m_lastTickPositionMs = -1;
    int m_standingTicks = 0;
    DelayedCall *m_seekCall;
    DelayedCall *m_optionsCall;
    QElapsedTimer m_pressTimer;
    AudioRouteWatcher *m_routeWatcher = nullptr;
    SleepWatcher *m_sleepWatcher = nullptr;
    MprisService *m_mpris = nullptr;

    QWidget *m_backgroundView = nullptr;
    QLabel *m_backgroundPicture = nullptr;
    QWidget *m_artworkContainerView = nullptr;
    ArtworkMirrorView *m_artworkView = nullptr;
    QImage m_artworkDefaultImage;
    QWidget *m_optionsView = nullptr;
    QGraphicsOpacityEffect *m_optionsOpacity = nullptr;
    bool m_optionsVisible = false;
    QSlider *m_seekBar = nullptr;
    QLabel *m_trackNumberLabel = nullptr;
    QLabel *m_positionLabel = nullptr;
    QLabel *m_remainderLabel = nullptr;
    QToolButton *m_repeatButton = nullptr;
    QToolButton *m_shuffleButton = nullptr;
    QToolButton *m_iPodImportButton = nullptr;
    QToolButton *m_bookmarkButton = nullptr;
    QWidget *m_controlBar = nullptr;
    QPushButton *m_playItem = nullptr;
    QPushButton *m_pauseItem = nullptr;
    QPushButton *m_previousItem = nullptr;
    QPushButton *m_nextItem = nullptr;
    QSlider *m_volumeSlider = nullptr;
    BarItem *m_doneItem = nullptr;
    QToolButton *m_toggleButton = nullptr;
    QSize m_toggleButtonSize;
    QWidget *m_titleView = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_artistLabel = nullptr;
    QLabel *m_albumLabel = nullptr;
    TableView *m_songTableView = nullptr;
    TapGestureRecognizer *m_singleTap = nullptr;
    TapGestureRecognizer *m_doubleTap = nullptr;
    bool m_showingList = false;

    static QPointer<AudioPlayerController> s_sharedInstance;
};

} // namespace zembo
