#include "platform/media/AudioRouteWatcher.h"

#include <QAudioOutput>
#include <QMediaDevices>

namespace zembo {

AudioRouteWatcher::AudioRouteWatcher(QAudioOutput *output, QObject *parent)
    : QObject(parent), m_devices(new QMediaDevices(this))
{
    m_device = output->device().isNull() ? QMediaDevices::defaultAudioOutput() : output->device();
    m_poll.setInterval(1000);
    connect(&m_poll, &QTimer::timeout, this, &AudioRouteWatcher::check);
    connect(m_devices, &QMediaDevices::audioOutputsChanged, this, &AudioRouteWatcher::check);
}

void AudioRouteWatcher::setPolling(bool on)
{
    if (on && !m_poll.isActive()) {
        // An output that went while nothing played (the list's change signal does not always
        // come) interrupted nothing: playing starts where the sound server moved the stream.
        if (!deviceIsPresent())
            m_device = QMediaDevices::defaultAudioOutput();
        m_poll.start();
    } else if (!on) {
        m_poll.stop();
    }
}

bool AudioRouteWatcher::deviceIsPresent() const
{
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    for (const QAudioDevice &device : outputs)
        if (device.id() == m_device.id())
            return true;
    return false;
}

void AudioRouteWatcher::check()
{
    if (deviceIsPresent())
        return;
    const QAudioDevice fallback = QMediaDevices::defaultAudioOutput();
    m_device = fallback;
    emit outputGone(fallback.description());
}

} // namespace zembo
