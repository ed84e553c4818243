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
    if (on && !m_poll.isActive())
        m_poll.start();
    else if (!on)
        m_poll.stop();
}

void AudioRouteWatcher::check()
{
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    for (const QAudioDevice &device : outputs)
        if (device.id() == m_device.id())
            return;
    const QAudioDevice fallback = QMediaDevices::defaultAudioOutput();
    m_device = fallback;
    emit outputGone(fallback.description());
}

} // namespace zembo
