/*
 * Declares the D-Bus face of the player, which QtDBus builds from the meta-object: properties,
 * public slots and signals are exported under their C++ names, so renaming one changes the bus
 * interface. The properties have no NOTIFY signal; the service announces changes itself.
 */
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace zembo {

class MprisService;

// The MPRIS player interface: transport commands to the service, its state as properties.
// Seeking is not offered (CanSeek false; Seek and SetPosition do nothing).
class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPlay)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    explicit MprisPlayerAdaptor(MprisService *service);

    QString playbackStatus() const;
    // Serves as the current, minimum and maximum rate alike, which tells clients that the speed is
    // fixed.
    double rate() const { return 1.0; }
    QVariantMap metadata() const;
    // In microseconds, as last given to the service; it does not advance by itself between
    // updates.
    qlonglong position() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPlay() const;
    bool canSeek() const { return false; }
    bool canControl() const { return true; }

public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath &, qlonglong) {}
    // Accepts the call and ignores the address.
    void OpenUri(const QString &) {}

signals:
    void Seeked(qlonglong position);

private:
    // Not owned; as the parent, it deletes this adaptor.
    MprisService *m_service;
};

} // namespace zembo
