#include "app/window/NetworkReachability.h"

#include "platform/foundation/MainThread.h"
#include "platform/net/NetworkAddresses.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zembo {

NetworkReachability::NetworkReachability(QString hostName, QObject *parent)
    : QObject(parent), m_hostName(std::move(hostName))
{}

NetworkReachability::~NetworkReachability() = default;

bool NetworkReachability::isWifiReachableWithoutRequiringConnection(unsigned flags)
{
    return (flags & Reachable) && !(flags & ConnectionRequired);
}

bool NetworkReachability::isAdhocReachable()
{
    const QHostAddress linkLocal(QStringLiteral("169.254.0.0"));
    const QList<QHostAddress> addresses = NetworkAddresses::localIPv4Addresses();
    return std::any_of(addresses.begin(), addresses.end(),
                       [&](const QHostAddress &a) { return a.isInSubnet(linkLocal, 16); });
}

bool NetworkReachability::isHostReachable(const QString &hostName)
{
    // The name is not looked up: a LAN without a name service is a network to share on.
    return !hostName.isEmpty() && !NetworkAddresses::localIPv4Addresses().isEmpty();
}

void NetworkReachability::refresh()
{
    if (m_checking.exchange(true))
        return;
    QPointer<NetworkReachability> self(this);
    const QString host = m_hostName;
    // The worker holds no pointer to this object beyond the guarded one it hands back.
    (void)QtConcurrent::run(&backgroundPool(), [self, host] {
        const bool reachable = isAdhocReachable() || isHostReachable(host);
        runOnMain([self, reachable] {
            if (!self)
                return;
            self->m_checking = false;
            if (self->m_reachable.exchange(reachable) != reachable)
                emit self->reachabilityChanged(reachable);
        });
    });
}

} // namespace zembo
