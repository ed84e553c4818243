#pragma once

#include <QAudioDevice>
#include <QObject>
#include <QTimer>

class QAudioOutput;
class QMediaDevices;

namespace zembo {

// Tells when the output a player's stream was using is gone (headphones unplugged, a sink
// removed): the sound server has then moved the stream to the default device, where playing
// on continues (the stream's device is not set anew: Qt 6.4's GStreamer output blocks for
// good when its device is changed while the stream is paused). Besides
// the device list's change signal, the list is compared once a second while watching
// closely (the GStreamer backend was seen to update the list without the signal).
class AudioRouteWatcher : public QObject
{
    Q_OBJECT
public:
    explicit AudioRouteWatcher(QAudioOutput *output, QObject *parent = nullptr);

    // Compares the device list once a second while on (the player is playing). Turned on, it
    // first takes the default output, without telling, when the stream's output went meanwhile.
    void setPolling(bool on);
    bool isPolling() const { return m_poll.isActive(); }
    // The device the stream is taken to use.
    QAudioDevice currentDevice() const { return m_device; }

signals:
    // The stream's output is gone; routeName is the description of the new default output.
    void outputGone(const QString &routeName);

private:
    void check();
    bool deviceIsPresent() const;

    QMediaDevices *m_devices;
    QAudioDevice m_device;
    QTimer m_poll;
};

} // namespace zembo
