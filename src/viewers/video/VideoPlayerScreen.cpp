#include "viewers/video/VideoPlayerScreen.h"

#include "core/types/ViewerHost.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/StringTable.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <unistd.h>

namespace zembo {

namespace {

int loadingLimitMs = VideoPlayerScreen::kLoadingLimitMs;

// What the player's own error text says, or the player's message when it says nothing.
QString playingError(const QString &text)
{
    return text.isEmpty() ? localizedString("The movie cannot be played.") : text;
}

} // namespace

void VideoPlayerScreen::setLoadingLimitMs(int milliseconds)
{
    loadingLimitMs = milliseconds >= 0 ? milliseconds : kLoadingLimitMs;
}

VideoPlayerScreen::VideoPlayerScreen(const QString &path, ViewerHost *host, QWidget *parent)
    : VideoPlayerScreen(QFile::encodeName(path), host, parent)
{}

VideoPlayerScreen::VideoPlayerScreen(const QByteArray &path, ViewerHost *host, QWidget *parent)
    : Screen(parent), m_host(host), m_player(new QMediaPlayer(this)), m_video(new QVideoWidget(this)),
      m_playButton(new QToolButton(this)), m_slider(new QSlider(Qt::Horizontal, this)),
      m_loadingWatch(new QTimer(this)), m_standingWatch(new QTimer(this))
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    m_doneButton = new QToolButton(this);
    m_doneButton->setText(localizedString("Done"));
    m_playButton->setText(localizedString("Pause"));
    // Finger-sized buttons and times in light text on the dark bar under the picture.
    const QString light = QStringLiteral("color: white;");
    for (QToolButton *button : {m_doneButton, m_playButton}) {
        button->setMinimumSize(kTouchSize, kTouchSize);
        QFont font = button->font();
        font.setPixelSize(17);
        font.setBold(button == m_doneButton);
        button->setFont(font);
        button->setAutoRaise(true);
        button->setStyleSheet(QStringLiteral("QToolButton { color: white; padding: 0 10px; }"));
    }
    m_elapsedLabel = new QLabel(timeText(0), this);
    m_remainingLabel = new QLabel(QStringLiteral("-") + timeText(0), this);
    for (QLabel *label : {m_elapsedLabel, m_remainingLabel}) {
        label->setStyleSheet(light);
        QFont font = label->font();
        font.setPixelSize(15);
        font.setStyleHint(QFont::Monospace);
        label->setFont(font);
        label->setMinimumWidth(QFontMetrics(font).horizontalAdvance(QStringLiteral("-00:00:00")));
    }
    m_elapsedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_slider->setMinimumHeight(kTouchSize);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(6, 0, 6, 0);
    bar->addWidget(m_doneButton);
    bar->addWidget(m_playButton);
    bar->addWidget(m_elapsedLabel);
    bar->addWidget(m_slider, 1);
    bar->addWidget(m_remainingLabel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_video, 1);
    layout->addLayout(bar);

    // Without a sound server or card the sound has nowhere to go, and a stream that cannot
    // reach one holds the picture too: the picture then plays alone.
    if (!QMediaDevices::audioOutputs().isEmpty())
        m_player->setAudioOutput(new QAudioOutput(this));
    m_player->setVideoOutput(m_video);
    connect(m_doneButton, &QToolButton::clicked, this, &VideoPlayerScreen::doneAction);
    connect(m_playButton, &QToolButton::clicked, this, &VideoPlayerScreen::playPause);
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 d) {
        m_slider->setRange(0, int(d));
        showTimes(m_player->position());
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 at) {
        if (!m_slider->isSliderDown())
            m_slider->setValue(int(at));
        showTimes(at);
    });
    connect(m_slider, &QSlider::sliderMoved, m_player, [this](int at) { m_player->setPosition(at); });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (m_failed)
            return; // shows stopped: see finish()
        // As the host numbers them: 0 stopped, 1 playing, 2 paused.
        const int code = state == QMediaPlayer::PlayingState ? 1 : state == QMediaPlayer::PausedState ? 2 : 0;
        m_playButton->setText(code == 1 ? localizedString("Pause") : localizedString("Play"));
        if (code == 1)
            m_standingWatch->start();
        else
            m_standingWatch->stop();
        m_standingTicks = 0;
        if (m_host)
            m_host->movieStateChangedAction(code);
    });
    m_standingWatch->setInterval(kStandingTickMs);
    connect(m_standingWatch, &QTimer::timeout, this, &VideoPlayerScreen::checkClockMoves);
    m_loadingWatch->setSingleShot(true);
    connect(m_loadingWatch, &QTimer::timeout, this, &VideoPlayerScreen::giveUp);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia)
            loadingEnded();
        if (status == QMediaPlayer::EndOfMedia)
            finish({});
        else if (status == QMediaPlayer::InvalidMedia)
            finish(playingError(m_player->errorString()));
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &text) { finish(playingError(text)); });
    // Only a regular file goes to the player: a FIFO or device in a movie's place would hold
    // its pipeline, and this thread with it, in the file's open.
    QString refusal;
    const int fd = RegularFile::openForReading(path, RegularFile::Links::Follow, nullptr, &refusal);
    if (fd < 0) {
        QString text = localizedStringWithArgument("%@ cannot be opened: %@",
                                                   QFileInfo(QFile::decodeName(path)).fileName());
        text.replace(text.lastIndexOf(QLatin1String("%@")), 2, refusal);
        QTimer::singleShot(0, this, [this, text] { finish(text); });
        return;
    }
    if (path.isValidUtf8()) {
        ::close(fd);
        m_player->setSource(QUrl::fromLocalFile(QString::fromUtf8(path)));
    } else {
        // A name that is no text: the player opens the very file checked, through its descriptor.
        m_sourceFd = fd;
        m_player->setSource(QUrl::fromLocalFile(QStringLiteral("/proc/self/fd/%1").arg(fd)));
    }
    if (!m_finished) // a source refused at once has finished already
        m_loadingWatch->start(loadingLimitMs);
    m_player->play();
}

VideoPlayerScreen::~VideoPlayerScreen()
{
    // A player that failed is not stopped: a stop first waits (up to a second, on this
    // thread) for its pipeline to pause, which a failed one never does. Deleting the player
    // takes the pipeline down at once.
    if (!m_failed)
        m_player->stop();
    // The player goes first: its pipeline may still read through the descriptor.
    delete m_player;
    if (m_sourceFd >= 0)
        ::close(m_sourceFd);
}

QString VideoPlayerScreen::timeText(qint64 milliseconds)
{
    const qint64 seconds = qMax<qint64>(0, milliseconds) / 1000;
    const qint64 h = seconds / 3600, m = (seconds / 60) % 60, s = seconds % 60;
    const QString mmss =
        QStringLiteral("%1:%2")
            .arg(h > 0 ? QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')) : QString::number(m))
            .arg(s, 2, 10, QLatin1Char('0'));
    return h > 0 ? QString::number(h) + QLatin1Char(':') + mmss : mmss;
}

void VideoPlayerScreen::showTimes(qint64 position)
{
    const qint64 duration = qMax<qint64>(0, m_player->duration());
    position = qBound<qint64>(0, position, duration);
    m_elapsedLabel->setText(timeText(position));
    // In whole seconds, so that elapsed and remaining add up to the length shown.
    m_remainingLabel->setText(QStringLiteral("-") + timeText((duration / 1000 - position / 1000) * 1000));
}

void VideoPlayerScreen::loadingEnded()
{
    // A clip that loaded only after the limit counts as not loaded, whichever of the two
    // reached this thread first; one given up does not play behind the message.
    if (m_loadingWatch->isActive() && m_loadingWatch->remainingTime() == 0)
        giveUp();
    m_loadingWatch->stop();
    if (m_gaveUp)
        m_player->pause();
}

void VideoPlayerScreen::giveUp()
{
    m_gaveUp = !m_finished;
    finish(playingError({}));
}

// A clip whose clock stands still while it plays (its sound held by an output that takes
// nothing, the picture waiting for the sound) would show "Pause" over a stopped time for good:
// after a few ticks without a move it ends, saying why.
void VideoPlayerScreen::checkClockMoves()
{
    const qint64 position = m_player->position();
    const QMediaPlayer::MediaStatus status = m_player->mediaStatus();
    // A clip still loading has its own limit.
    const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
                        status == QMediaPlayer::BufferedMedia;
    if (position != m_lastTickPosition || !loaded) {
        m_lastTickPosition = position;
        m_standingTicks = 0;
        return;
    }
    if (++m_standingTicks < kStandingTicks)
        return;
    finish(QMediaDevices::audioOutputs().isEmpty()
               ? localizedString("There is no audio output: the movie cannot be played.")
               : playingError({}));
}

void VideoPlayerScreen::playPause()
{
    if (m_failed)
        return;
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
    else
        m_player->play();
}

void VideoPlayerScreen::finish(const QString &errorText)
{
    if (m_finished)
        return;
    m_finished = true;
    m_loadingWatch->stop();
    m_standingWatch->stop();
    m_failed = !errorText.isEmpty();
    if (!m_failed) { // see the destructor
        m_player->stop();
    } else {
        // The player is left as it stands; the screen shows it stopped, and Play does nothing.
        m_playButton->setText(localizedString("Play"));
        m_playButton->setEnabled(false);
        if (m_host)
            m_host->movieStateChangedAction(0);
    }
    if (m_host)
        m_host->movieFinishedAction(errorText);
    emit finished(errorText);
}

void VideoPlayerScreen::doneAction()
{
    finish({});
    dismissScreen(true);
}

} // namespace zembo
