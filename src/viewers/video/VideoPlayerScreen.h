#pragma once

#include "platform/ui/Screen.h"

class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoWidget;

namespace zembo {

class ViewerHost;

// Plays one local video file full screen: play/pause, a position slider and Done. Tells the
// host each playback state and the end of playback (with the player's error text, if any).
class VideoPlayerScreen : public Screen
{
    Q_OBJECT
public:
    VideoPlayerScreen(const QString &path, ViewerHost *host, QWidget *parent = nullptr);
    // A path given as the bytes the system sees (a name need not be UTF-8).
    VideoPlayerScreen(const QByteArray &path, ViewerHost *host, QWidget *parent = nullptr);
    ~VideoPlayerScreen() override;

    QMediaPlayer *player() const { return m_player; }
    bool isFinished() const { return m_finished; }
    void playPause();
    void doneAction();

signals:
    void finished(const QString &errorText);

private:
    void finish(const QString &errorText);

    ViewerHost *m_host;
    QMediaPlayer *m_player;
    QVideoWidget *m_video;
    QToolButton *m_playButton;
    QSlider *m_slider;
    bool m_finished = false;
    bool m_failed = false; // finished with an error: the player is left alone
    int m_sourceFd = -1;   // the movie opened by its bytes, played through /proc/self/fd
};

} // namespace zembo
