#pragma once

#include "platform/net/ServiceDiscovery.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace zembo {

// One service announced on the network (name, type, domain), as a browse found it, and its
// resolution into host name, port and TXT record. Main thread only.
class NetService : public QObject
{
    Q_OBJECT
public:
    NetService(ServiceDiscovery *discovery, const QString &domain, const QString &type, const QString &name,
               QObject *parent = nullptr);
    ~NetService() override;

    QString name() const { return m_name; }
    QString type() const { return m_type; }
    QString domain() const { return m_domain; }

    // The interfaces the service is announced on (a browse adds and removes them).
    QList<std::uint32_t> interfaceIndexes() const { return m_interfaces; }
    void addInterface(std::uint32_t index);
    void removeInterface(std::uint32_t index);

    // Starts resolving (a running resolve is restarted); didResolveAddress or didNotResolve
    // follows within `timeout` seconds (at least one).
    void resolveWithTimeout(double timeout);
    bool isResolving() const { return m_resolve != nullptr; }
    // Ends a running resolve; no signal follows.
    void stop();

    // After didResolveAddress: the host name as the network gave it, the port, the TXT items.
    QString hostName() const { return m_hostName; }
    int port() const { return m_port; }
    QMap<QByteArray, QByteArray> txtRecordData() const { return m_txt; }

    // Orders by name, locale-aware and case-insensitive (<0, 0, >0).
    int localizedCaseInsensitiveCompareByName(const NetService &other) const;

signals:
    void didResolveAddress(NetService *service);
    // `code`: the DNS-SD error, 0 for the time limit or a resolve that could not start.
    void didNotResolve(NetService *service, int code);

private:
    void finishWithError(int code);

    ServiceDiscovery *m_discovery;
    QString m_domain;
    QString m_type;
    QString m_name;
    QList<std::uint32_t> m_interfaces;
    std::unique_ptr<ServiceDiscovery::Handle> m_resolve;
    QTimer m_timeout;
    int m_attempt = 0; // counts stops, so that a late report of an ended resolve is dropped
    QString m_hostName;
    int m_port = -1;
    QMap<QByteArray, QByteArray> m_txt;
};

} // namespace zembo
