#pragma once

#include "platform/ui/Screen.h"

class QLabel;
class QMediaPlayer;
class QSlider;
class QTimer;
class QToolButton;
class QVideoWidget;

namespace zembo {

class ViewerHost;

// Plays one local video file full screen: Done, play/pause, the time elapsed, a position
// slider and the time remaining. Tells the
// host each playback state and the end of playback (with the player's error text, if any).
class VideoPlayerScreen : public Screen
{
    Q_OBJECT
public:
    VideoPlayerScreen(const QString &path, ViewerHost *host, QWidget *parent = nullptr);
    // A path given as the bytes the system sees (a name need not be UTF-8).
    VideoPlayerScreen(const QByteArray &path, ViewerHost *host, QWidget *parent = nullptr);
    ~VideoPlayerScreen() override;

    // Buttons at least this wide and high, as the toolbars' items are.
    static constexpr int kTouchSize = 44;

    QMediaPlayer *player() const { return m_player; }
    QToolButton *doneButton() const { return m_doneButton; }
    QToolButton *playButton() const { return m_playButton; }
    QLabel *elapsedLabel() const { return m_elapsedLabel; }
    QLabel *remainingLabel() const { return m_remainingLabel; }
    // "m:ss", or "h:mm:ss" from an hour on.
    static QString timeText(qint64 milliseconds);
    bool isFinished() const { return m_finished; }
    // How long a clip may take to load before the player gives up on it ("The movie cannot be
    // played."): some broken files leave the media back end waiting for ever without a word.
    // Tests shorten it; a negative limit puts the default back.
    static constexpr int kLoadingLimitMs = 30 * 1000;
    static void setLoadingLimitMs(int milliseconds);
    // A clip whose clock has not moved for this many looks, this far apart, while playing ends
    // with a message.
    static constexpr int kStandingTicks = 4;
    static constexpr int kStandingTickMs = 1000;
    void playPause();
    void doneAction();

signals:
    void finished(const QString &errorText);

private:
    void finish(const QString &errorText);
    void showTimes(qint64 position);
    void loadingEnded();
    void giveUp();
    void checkClockMoves();

    ViewerHost *m_host;
    QMediaPlayer *m_player;
    QVideoWidget *m_video;
    QToolButton *m_doneButton = nullptr;
    QToolButton *m_playButton;
    QLabel *m_elapsedLabel = nullptr;
    QLabel *m_remainingLabel = nullptr;
    QSlider *m_slider;
    QTimer *m_loadingWatch;  // runs while the clip loads
    QTimer *m_standingWatch; // runs while the clip plays
    qint64 m_lastTickPosition = -1;
    int m_standingTicks = 0;
    bool m_finished = false;
    bool m_failed = false; // finished with an error: the player is left alone
    bool m_gaveUp = false; // finished because the clip did not load in time
    int m_sourceFd = -1;   // the movie opened by its bytes, played through /proc/self/fd
};

} // namespace zembo
