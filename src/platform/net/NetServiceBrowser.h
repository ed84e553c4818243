#pragma once

#include "platform/net/ServiceDiscovery.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <memory>

namespace zembo {

class NetService;

// Searches for the services of one type in one domain and reports them found and removed.
// A service announced on several interfaces is found once and removed with its last
// announcement. Reports come in batches: `moreComing` is true on every report of a batch
// but the last. The browser owns the services it reports; a removed one is deleted once
// the removal has been reported. Main thread only.
class NetServiceBrowser : public QObject
{
    Q_OBJECT
public:
    // `discovery` nullptr: the shared one.
    explicit NetServiceBrowser(ServiceDiscovery *discovery = nullptr, QObject *parent = nullptr);
    ~NetServiceBrowser() override;

    // Starts the search; false when it cannot be started (no discovery, no daemon).
    // A running search is stopped first.
    bool searchForServicesOfTypeInDomain(const QString &type, const QString &domain);
    // Ends the search; no report follows. The services found stay until the browser goes.
    void stop();
    bool isSearching() const { return m_browse != nullptr; }
    QList<NetService *> services() const;

signals:
    void didFindServiceMoreComing(NetService *service, bool moreComing);
    void didRemoveServiceMoreComing(NetService *service, bool moreComing);
    // The search ended by itself (the daemon went away).
    void didStopSearch();

private:
    struct Report
    {
        NetService *service;
        bool found;
    };
    void handle(const ServiceDiscovery::BrowseEvent &event);
    void flush();

    ServiceDiscovery *m_discovery;
    QString m_type;
    QString m_domain;
    std::unique_ptr<ServiceDiscovery::Handle> m_browse;
    QHash<QString, NetService *> m_services; // by name, type and domain (lower-cased)
    QList<Report> m_pending;
};

} // namespace zembo
