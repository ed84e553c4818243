/*
 * Lists the machine's IPv4 addresses by walking the system's interface list, and uses the routing
 * table only to decide which of them come first.
 */
#include "platform/net/NetworkAddresses.h"

#include <QFile>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace zembo {

namespace {

// The interface holding the default route, from the kernel's routing table.
QByteArray defaultRouteInterface()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return {};
    // The first line holds the column titles.
    routes.readLine();
    while (!routes.atEnd()) {
        const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
        bool ok = false;
        // Without `ok`, a missing or malformed field would also read as 0 and pass for the default
        // route.
        const uint destination = fields.value(1).toUInt(&ok, 16);
        const uint flags = fields.value(3).toUInt(nullptr, 16);
        if (ok && destination == 0 && (flags & 1 /* RTF_UP */))
            return fields.value(0);
    }
    return {};
}

} // namespace

QList<QHostAddress> NetworkAddresses::localIPv4Addresses()
{
    const QByteArray routed = defaultRouteInterface();
    QList<QHostAddress> first, rest;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    for (const ifaddrs *i = list; i; i = i->ifa_next) {
        // An entry may carry no address at all, so the pointer is tested before the family.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) ||
            !(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING))
            continue;
        // The socket address is in network byte order, while QHostAddress takes the number in host
        // order.
        const QHostAddress address(
            ntohl(reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr));
        if (address.isLoopback())
            continue;
        (!routed.isEmpty() && routed == i->ifa_name ? first : rest) << address;
    }
    freeifaddrs(list);
    // With no default route found, `first` is empty and the system's order stands.
    return first + rest;
}

} // namespace zembo
