#include "app/window/NetworkReachability.h"

#include "platform/foundation/MainThread.h"

#include <QNetworkInterface>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <netdb.h>
#include <sys/socket.h>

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
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address.isInSubnet(linkLocal, 16))
            return true;
    }
    return false;
}

bool NetworkReachability::isHostReachable(const QString &hostName)
{
    if (hostName.isEmpty())
        return false;
    bool interfaceUp = false;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const auto f = iface.flags();
        if ((f & QNetworkInterface::IsUp) && (f & QNetworkInterface::IsRunning) &&
            !(f & QNetworkInterface::IsLoopBack))
            interfaceUp = true;
    }
    if (!interfaceUp)
        return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *result = nullptr;
    const int rc = getaddrinfo(hostName.toUtf8().constData(), nullptr, &hints, &result);
    if (result)
        freeaddrinfo(result);
    return rc == 0;
}

void NetworkReachability::refresh()
{
    if (m_checking.exchange(true))
        return;
    QPointer<NetworkReachability> self(this);
    const QString host = m_hostName;
    // The worker holds no pointer to this object beyond the guarded one it hands back.
    (void)QtConcurrent::run([self, host] {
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
