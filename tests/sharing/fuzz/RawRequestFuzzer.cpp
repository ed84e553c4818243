// libFuzzer entry for whole raw requests into a running web server over a scratch root: the
// input's first byte picks the login (off, Basic, Digest), the rest is written to a fresh
// connection on 127.0.0.1 as it stands, the sending side is then closed and the reply read to
// its end. No crash, no hang (a reply must end within 10 s), and nothing beside the served
// root changes: the canary keeps its bytes and the scratch folder holds only it and the root.
#include "sharing/WebServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zembo;

namespace {

struct Server
{
    QTemporaryDir dir;
    std::unique_ptr<WebServer> server;
    WebServerSettings settings;

    QString root() const { return dir.path() + QStringLiteral("/root"); }
    QString canary() const { return dir.path() + QStringLiteral("/canary"); }

    Server()
    {
        QDir().mkpath(root() + QStringLiteral("/folder"));
        QFile(root() + QStringLiteral("/file.txt")).open(QIODevice::WriteOnly);
        QFile c(canary());
        c.open(QIODevice::WriteOnly);
        c.write("canary");
        c.close();
        ::symlink("../canary", (root() + QStringLiteral("/out")).toLocal8Bit().constData());
        settings.username = QStringLiteral("user");
        settings.password = QStringLiteral("pass");
        WebServer::Configuration c2;
        c2.root = root();
        c2.port = 0;
        c2.settings = [this] { return settings; };
        c2.limits.idleTimeoutSeconds = 2;
        c2.limits.drainTime = std::chrono::milliseconds(500);
        server = std::make_unique<WebServer>(c2);
        if (server->start() != 0) {
            std::fprintf(stderr, "the web server did not start\n");
            std::abort();
        }
    }

    void checkOutside() const
    {
        QFile c(canary());
        if (!c.open(QIODevice::ReadOnly) || c.readAll() != "canary")
            std::abort();
        const QStringList entries =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        if (entries != QStringList({QStringLiteral("canary"), QStringLiteral("root")}))
            std::abort();
    }
};

Server &shared()
{
    static int argc = 1;
    static char name[] = "fuzzer";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Server server;
    return server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Server &s = shared();
    if (size == 0)
        return 0;
    static const char *const modes[] = {"", "Basic", "Digest"};
    const char *mode = modes[data[0] % 3];
    s.settings.authentication = *mode != 0;
    s.settings.authenticationMode = QString::fromLatin1(*mode ? mode : "Digest");

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s.server->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        std::abort();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Writes while reading, so that a reply sent before the whole request is taken never
    // blocks both sides.
    size_t sent = 1;
    bool writing = true;
    char buffer[65536];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            std::fprintf(stderr, "the reply did not end within 10 s\n");
            std::abort();
        }
        pollfd p{fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, int(left.count())) < 0)
            break;
        if (p.revents & POLLIN || p.revents & (POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
        }
        if (writing && (p.revents & POLLOUT)) {
            const ssize_t n = sent < size ? ::send(fd, data + sent, size - sent, MSG_NOSIGNAL) : 0;
            if (n > 0)
                sent += size_t(n);
            if (n < 0 || sent >= size) {
                ::shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
    }
    ::close(fd);
    QCoreApplication::processEvents();
    s.checkOutside();
    return 0;
}
