/*
 * Turns browse events, which come per interface, into found and removed reports about whole
 * services. handle() keeps the table of services under a normalised key and queues a report when a
 * service appears or loses its last interface; flush() emits the queue once an event says no more
 * is coming. Stopping drops the browse handle and the queue but leaves the table.
 */
#include "platform/net/NetServiceBrowser.h"

#include "platform/net/NetService.h"

#include <QPointer>

namespace zembo {

namespace {
// DNS names compare without regard to case; a trailing dot changes nothing.
QString keyOf(const QString &name, const QString &type, const QString &domain)
{
    // "Local." and "local" both become "local", so either spelling leads to the same entry.
    auto cut = [](QString s) {
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
        return s.toLower();
    };
    return name + QLatin1Char('\n') + cut(type) + QLatin1Char('\n') + cut(domain);
}
} // namespace

NetServiceBrowser::NetServiceBrowser(ServiceDiscovery *discovery, QObject *parent)
    : QObject(parent), m_discovery(discovery ? discovery : ServiceDiscovery::shared())
{}

NetServiceBrowser::~NetServiceBrowser()
{
    stop();
}

bool NetServiceBrowser::searchForServicesOfTypeInDomain(const QString &type, const QString &domain)
{
    stop();
    m_type = type;
    m_domain = domain;
    if (!m_discovery)
        return false;
    m_browse = m_discovery->browse(
        type, domain, [this](const ServiceDiscovery::BrowseEvent &event) { handle(event); },
        [this](int, const QString &) {
            // Both are cleared before the signal, so a slot already sees isSearching() as false.
            m_pending.clear();
            m_browse.reset();
            emit didStopSearch();
        });
    return m_browse != nullptr;
}

void NetServiceBrowser::stop()
{
    m_browse.reset();
    m_pending.clear();
}

QList<NetService *> NetServiceBrowser::services() const
{
    return m_services.values();
}

void NetServiceBrowser::handle(const ServiceDiscovery::BrowseEvent &event)
{
    const QString key = keyOf(event.name, event.type, event.domain);
    NetService *service = m_services.value(key);
    if (event.added) {
        if (!service) {
            service = new NetService(m_discovery, event.domain, event.type, event.name, this);
            m_services.insert(key, service);
            m_pending << Report{service, true};
        }
        // Announced on interfaces 2 and 3, a service is queued as found once; losing 2 keeps it,
        // losing 3 as well removes it.
        service->addInterface(event.interfaceIndex);
    } else if (service) {
        service->removeInterface(event.interfaceIndex);
        if (service->interfaceIndexes().isEmpty()) {
            m_services.remove(key);
            // Found and gone within one batch: nobody hears of it.
            bool cancelled = false;
            for (qsizetype i = 0; i < m_pending.size(); ++i)
                if (m_pending[i].service == service && m_pending[i].found) {
                    m_pending.removeAt(i);
                    cancelled = true;
                    break;
                }
            if (cancelled)
                service->deleteLater();
            else
                m_pending << Report{service, false};
        }
    }
    if (!event.moreComing)
        flush();
}

void NetServiceBrowser::flush()
{
    // Emptied before any slot runs, so reports queued meanwhile start a new batch instead of
    // changing this one.
    const QList<Report> batch = std::exchange(m_pending, {});
    const QPointer<NetServiceBrowser> alive(this);
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const bool more = i + 1 < batch.size();
        if (batch[i].found) {
            emit didFindServiceMoreComing(batch[i].service, more);
        } else {
            batch[i].service->stop();
            emit didRemoveServiceMoreComing(batch[i].service, more);
            batch[i].service->deleteLater();
        }
        // A slot may have deleted the browser or stopped the search, which ends the batch. `alive`
        // is tested first because m_browse goes with the browser.
        if (!alive || !m_browse)
            return;
    }
}

} // namespace zembo
