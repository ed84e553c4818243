#pragma once

#include "support/Guard.h"

#include <cstdint>
#include <functional>

namespace zembo::test {

// Free TCP ports on 127.0.0.1 for servers the tests start, found by binding at run time.
class PeerPorts
{
public:
    // A port nobody listens on now (0 when none could be had).
    static std::uint16_t freePort();
    // The first of `count` consecutive free ports (0 when none could be had).
    static std::uint16_t freeRange(int count);
    // True once something accepts connections on the port.
    static bool accepts(std::uint16_t port);
    // Waits until the port accepts connections; false when the server is gone (serverGone
    // answers true) or the guard runs out.
    static bool waitUntilAccepting(std::uint16_t port, const std::function<bool()> &serverGone = {},
                                   int timeoutMs = kGuardMs);
};

} // namespace zembo::test
