/*
 * Resolves one announced service through ServiceDiscovery under a time limit and reports the
 * outcome by signal. resolveWithTimeout() first ends any earlier attempt and clears its results;
 * then a resolution, an error or the timer ends the new one through stop(), which runs before the
 * signal is emitted.
 */
#include "platform/net/NetService.h"

#include <QCollator>

#include <cmath>

namespace zembo {

NetService::NetService(ServiceDiscovery *discovery, const QString &domain, const QString &type,
                       const QString &name, QObject *parent)
    : QObject(parent), m_discovery(discovery), m_domain(domain), m_type(type), m_name(name)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finishWithError(0); });
}

NetService::~NetService() = default;

void NetService::addInterface(std::uint32_t index)
{
    if (!m_interfaces.contains(index))
        m_interfaces << index;
}

void NetService::removeInterface(std::uint32_t index)
{
    m_interfaces.removeAll(index);
}

void NetService::resolveWithTimeout(double timeout)
{
    stop();
    m_hostName.clear();
    m_port = -1;
    m_txt.clear();
    // With several interfaces only the first added is asked; 0 is passed when none is known.
    const std::uint32_t interface = m_interfaces.isEmpty() ? 0 : m_interfaces.first();
    if (m_discovery)
        m_resolve = m_discovery->resolve(
            m_name, m_type, m_domain, interface,
            [this](const ServiceDiscovery::Resolution &r) {
                // The results are copied before stop() releases the operation that delivered them.
                m_hostName = r.hostName;
                m_port = r.port;
                m_txt = r.txt;
                // Ending an operation from its own callback is allowed.
                stop();
                emit didResolveAddress(this);
            },
            [this](int code, const QString &) { finishWithError(code); });
    if (!m_resolve) {
        // Reported from the event loop, as every other outcome, unless stopped before.
        const int attempt = m_attempt;
        // If the attempt was 4 when this was queued, a stop() or new resolve makes it 5 and the
        // report is dropped.
        QTimer::singleShot(0, this, [this, attempt] {
            if (attempt == m_attempt)
                emit didNotResolve(this, 0);
        });
        return;
    }
    // Seconds become milliseconds with a floor of one second: 0.2 gives 1000, 2.5 gives 2500.
    m_timeout.start(int(std::lround(std::max(1.0, timeout) * 1000)));
}

void NetService::stop()
{
    ++m_attempt;
    m_timeout.stop();
    m_resolve.reset();
}

void NetService::finishWithError(int code)
{
    // Stopping first lets a slot start a new resolve without it being ended here.
    stop();
    emit didNotResolve(this, code);
}

int NetService::localizedCaseInsensitiveCompareByName(const NetService &other) const
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator.compare(m_name, other.m_name);
}

} // namespace zembo
