#pragma once

#include "peers/ChildProcess.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace zembo::test {

// avahi-daemon in a network namespace of the test's own (only its loopback, multicast on,
// IPv4), reached through the system D-Bus (started when none answers), so that nothing is
// announced on a real network. Services are announced with `avahi-publish -s` and read back
// with `avahi-browse -rpt` as the oracle. One daemon per machine can own the bus name: tests
// using this peer take the CTest resource lock "avahi".
class AvahiPeer
{
public:
    AvahiPeer() = default;
    ~AvahiPeer();

    // With `privateBus` the daemon answers on a system bus of the peer's own (its address in
    // DBUS_SYSTEM_BUS_ADDRESS of this process and of what it starts from then on, until
    // stop), so that programs of other tests running meanwhile announce nothing to it.
    bool start(bool privateBus = false);
    void stop();
    bool running() const { return m_daemon.running(); }
    const QString &error() const { return m_error; }

    // What `avahi-browse -rpt` tells of a resolved service.
    struct Resolved
    {
        QString name;
        QString host;
        int port = -1;
        QStringList txt;
    };

    // Announces a service until withdrawn (or the peer stops); waits until the daemon has
    // it. An index for withdraw, or -1.
    int publish(const QString &name, const QString &type, int port, const QStringList &txt = {});
    // Announces a service on a host name nobody announces (`avahi-publish -s -H`): it is
    // listed but never resolves to an address. Waits until the daemon lists it.
    int publishOnUnknownHost(const QString &name, const QString &type, int port, const QString &host);
    void withdraw(int index);
    // Withdraws every announcement and waits until the daemon has none left.
    void withdrawAll();
    // The resolved services of the type that avahi-browse sees now.
    QList<Resolved> browse(const QString &type) const;
    // The names of the services of the type that avahi-browse lists now, resolved or not.
    QStringList names(const QString &type) const;

private:
    bool ensureSystemBus();

    QTemporaryDir m_dir;
    QString m_namespace;
    ChildProcess m_daemon;
    ChildProcess m_bus;
    QByteArray m_savedBusAddress;
    bool m_busAddressSet = false;
    QList<std::shared_ptr<ChildProcess>> m_publishers;
    QString m_error;
};

} // namespace zembo::test
