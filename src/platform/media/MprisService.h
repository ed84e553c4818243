#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace zembo {

// Publishes a player on the session bus as an MPRIS media player, through which media keys,
// headset buttons, the desktop's media controls and lock screens reach it: the bus name
// "org.mpris.MediaPlayer2.zembo" (".instance<pid>" appended when the name is taken), the
// object /org/mpris/MediaPlayer2 with the root and player interfaces. Commands arrive as
// commandReceived with the remote-control subtypes 100 play, 101 pause, 102 stop,
// 103 play/pause, 104 next, 105 previous. Seeking is not offered. Main thread only.
class MprisService : public QObject
{
    Q_OBJECT
public:
    enum Command { Play = 100, Pause = 101, Stop = 102, PlayPause = 103, Next = 104, Previous = 105 };

    explicit MprisService(QObject *parent = nullptr);
    ~MprisService() override;

    // Takes the bus name and exports the object; false (logged once per run) without a
    // session bus or when the name cannot be had.
    bool registerService();
    // Releases the name and withdraws the object.
    void unregisterService();
    bool isRegistered() const { return m_registered; }
    QString serviceName() const { return m_serviceName; }

    // "Playing", "Paused" or "Stopped".
    QString playbackStatus() const { return m_playbackStatus; }
    void setPlaybackStatus(const QString &status);
    QVariantMap metadata() const { return m_metadata; }
    // MPRIS metadata ("mpris:trackid", "xesam:title", ...).
    void setMetadata(const QVariantMap &metadata);
    bool canPlay() const { return m_canPlay; }
    bool canGoNext() const { return m_canGoNext; }
    bool canGoPrevious() const { return m_canGoPrevious; }
    void setCapabilities(bool canPlay, bool canGoPrevious, bool canGoNext);
    qlonglong position() const { return m_positionUs; }
    void setPosition(qlonglong microseconds) { m_positionUs = microseconds; }

    // Writes the cover as PNG into the user's private runtime folder ($XDG_RUNTIME_DIR/zembo,
    // mode 0700; the file 0600, written under an exclusive temporary name and renamed) and
    // answers its file URL; empty on failure or for a null image.
    static QString writeCover(const QImage &cover);
    static void removeCover();

    // Called by the adaptors.
    void command(Command command);

signals:
    void commandReceived(int subtype);

private:
    void propertiesChanged(const QVariantMap &changed);

    bool m_registered = false;
    QString m_serviceName;
    QString m_playbackStatus = QStringLiteral("Stopped");
    QVariantMap m_metadata;
    bool m_canPlay = false;
    bool m_canGoNext = false;
    bool m_canGoPrevious = false;
    qlonglong m_positionUs = 0;
};

} // namespace zembo
