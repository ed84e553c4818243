/*
 * Forwards D-Bus property reads and transport calls to the service and keeps no playback state of
 * its own. A read returns what the service's setters last stored. A transport call becomes a
 * service command, which the service emits as a signal, so the reported status changes only when
 * setPlaybackStatus() is called.
 */
#include "platform/media/MprisPlayerAdaptor.h"

#include "platform/media/MprisService.h"

namespace zembo {

// The service is also the QObject parent, which is how QtDBus finds the adaptor when the object is
// exported with its adaptors.
MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService *service)
    : QDBusAbstractAdaptor(service), m_service(service)
{}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return m_service->playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_service->metadata();
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_service->position();
}

bool MprisPlayerAdaptor::canGoNext() const
{
    return m_service->canGoNext();
}

bool MprisPlayerAdaptor::canGoPrevious() const
{
    return m_service->canGoPrevious();
}

bool MprisPlayerAdaptor::canPlay() const
{
    return m_service->canPlay();
}

void MprisPlayerAdaptor::Next()
{
    m_service->command(MprisService::Next);
}

void MprisPlayerAdaptor::Previous()
{
    m_service->command(MprisService::Previous);
}

void MprisPlayerAdaptor::Pause()
{
    m_service->command(MprisService::Pause);
}

void MprisPlayerAdaptor::PlayPause()
{
    m_service->command(MprisService::PlayPause);
}

void MprisPlayerAdaptor::Stop()
{
    m_service->command(MprisService::Stop);
}

void MprisPlayerAdaptor::Play()
{
    m_service->command(MprisService::Play);
}

} // namespace zembo
