#pragma once

#include <QObject>
#include <QString>

#include <atomic>

namespace zembo {

// Whether the web-server item can be offered: the machine has an IPv4 address on a network,
// i.e. not loopback, on an interface that is up and has a link (a link-local address counts).
// No name service is needed: sharing works on an offline LAN. The answer is cached; refresh()
// asks again on a worker thread and reports changes on the main thread.
class NetworkReachability : public QObject
{
    Q_OBJECT
public:
    // Flag bits of a reachability answer.
    enum Flags : unsigned { Reachable = 1u << 1, ConnectionRequired = 1u << 2 };

    explicit NetworkReachability(QString hostName = QStringLiteral("www.debian.org"),
                                 QObject *parent = nullptr);
    ~NetworkReachability() override;

    bool isReachable() const { return m_reachable; }
    // Starts a check unless one is running.
    void refresh();
    bool isChecking() const { return m_checking; }

    static bool isWifiReachableWithoutRequiringConnection(unsigned flags);
    // The checks themselves. Adhoc: a link-local (169.254/16) address is up. Host: the name is
    // not empty and the machine has a network address (see NetworkAddresses); the name itself
    // is not looked up.
    static bool isAdhocReachable();
    static bool isHostReachable(const QString &hostName);

signals:
    void reachabilityChanged(bool reachable);

private:
    QString m_hostName;
    std::atomic<bool> m_reachable{false};
    std::atomic<bool> m_checking{false};
};

} // namespace zembo
