/*
 * Finds loopback ports by binding and closing a socket, and tells whether a server is up by
 * connecting to it. Nothing is reserved: a port found here is released again before the caller
 * gets its number. Failures come back as 0 or false.
 */
#include "peers/PeerPorts.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zembo::test {

namespace {

// Binds a listening socket to the port (0: any); answers the port bound, 0 on failure.
std::uint16_t bindPort(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::uint16_t bound = 0;
    socklen_t length = sizeof address;
    // Binding alone shows whether the port is taken. For port 0 the kernel picks one, and
    // getsockname reads which.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        bound = ntohs(address.sin_port);
    ::close(fd);
    return bound;
}

} // namespace

std::uint16_t PeerPorts::freePort()
{
    return bindPort(0);
}

std::uint16_t PeerPorts::freeRange(int count)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The upper bound is exclusive: with a count of 16 the first port is at most 59983 and the
        // last of the range 59998. One taken port drops the whole range, and another start is
        // drawn.
        const auto first = std::uint16_t(QRandomGenerator::global()->bounded(20000, 60000 - count));
        bool free = true;
        for (int i = 0; i < count && free; ++i)
            free = bindPort(std::uint16_t(first + i)) != 0;
        if (free)
            return first;
    }
    return 0;
}

bool PeerPorts::accepts(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool PeerPorts::waitUntilAccepting(std::uint16_t port, const std::function<bool()> &serverGone, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The port is tried before the deadline is looked at, so even a timeout of 0 makes one
    // attempt.
    while (!accepts(port)) {
        if (deadline.hasExpired() || (serverGone && serverGone()))
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace zembo::test
