#pragma once

#include "platform/net/ServiceDiscovery.h"

namespace zembo {

// ServiceDiscovery over the DNS-SD C API (Avahi's compatibility library, which talks to the
// avahi-daemon over the system D-Bus). Each operation owns its DNSServiceRef; the reference's
// descriptor is watched on the main thread and read only when readable, so nothing blocks.
// Without a running daemon every operation answers nullptr and one log line says why. A
// publication whose name is taken (by another program on this host or by another host) goes
// on under "<name> (2)", "<name> (3)", … as the API promises; Avahi's library leaves that to
// its caller.
class DNSSDServiceDiscovery : public ServiceDiscovery
{
public:
    DNSSDServiceDiscovery();
    ~DNSSDServiceDiscovery() override;

    std::unique_ptr<Handle> browse(const QString &type, const QString &domain, BrowseCallback onEvent,
                                   ErrorCallback onError) override;
    std::unique_ptr<Handle> resolve(const QString &name, const QString &type, const QString &domain,
                                    std::uint32_t interfaceIndex, ResolveCallback onResolved,
                                    ErrorCallback onError) override;
    std::unique_ptr<Handle> publish(const Publication &publication, PublishCallback onRegistered,
                                    ErrorCallback onError) override;

    // The key/value items of a raw TXT record (keys lower-cased; the first of equal keys wins).
    static QMap<QByteArray, QByteArray> txtItems(const QByteArray &record);

private:
    // Logs a failure to start, once until an operation starts again.
    void startFailed(const char *what, int code);
    int m_lastFailure = 0;
};

} // namespace zembo
