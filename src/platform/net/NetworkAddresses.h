#pragma once

#include <QHostAddress>
#include <QList>

namespace zembo {

// The machine's own IPv4 addresses on its networks: not loopback, on interfaces that are up
// and running. Those of the interface holding the default route come first, the others follow
// in the system's order. Read from the kernel each time (quick; no name is looked up).
class NetworkAddresses
{
public:
    static QList<QHostAddress> localIPv4Addresses();
};

} // namespace zembo
