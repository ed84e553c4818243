#pragma once

#include "peers/ChildProcess.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace zembo::test {

// avahi-daemon in a network namespace of the test's own (only its loopback, multicast on,
// IPv4), so that nothing is announced on a real network, reached through a system D-Bus the
// peer starts for itself. Services are announced with `avahi-publish -s` and read back with
// `avahi-browse -rpt` as the oracle.
//
// The program using it lives in a mount namespace of its own (isolateProcess): the system
// bus socket, the daemon's pid file and socket (through which ".local" names resolve for the
// program and whatever it starts), the network namespace's handle and the daemon's static
// services are the program's alone. A daemon or bus the machine runs is neither seen nor
// touched, and programs using the peer run beside each other.
class AvahiPeer
{
public:
    AvahiPeer() = default;
    ~AvahiPeer();

    // Gives this program, while it has a single thread, a mount namespace of its own with
    // empty folders of its own on /run/dbus, /run/avahi-daemon, /run/netns and
    // /etc/avahi/services, and names the system bus there as the program's. Needs root.
    // Called before main, at the top of the test file of each program using the peer:
    //   const bool isolated = AvahiPeer::isolateProcess();
    // start() fails with the reason when it was not or could not be done.
    static bool isolateProcess();

    bool start();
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
    // Withdraws every announcement of this peer and waits until the daemon lists none of them.
    bool withdrawAll();
    // The resolved services of the type that avahi-browse sees now.
    QList<Resolved> browse(const QString &type) const;
    // The names of the services of the type that avahi-browse lists now, resolved or not.
    QStringList names(const QString &type) const;

private:
    int announce(const QString &name, const QString &type, const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_namespace;
    ChildProcess m_daemon;
    ChildProcess m_bus;
    QList<std::shared_ptr<ChildProcess>> m_publishers;
    // (name, type) of each announcement, by index.
    QList<QPair<QString, QString>> m_announced;
    QString m_error;
};

} // namespace zembo::test
