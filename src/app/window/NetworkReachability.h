#pragma once

#include <QObject>
#include <QString>

#include <atomic>

namespace zembo {

// Whether the web-server item can be offered: a link-local (ad-hoc) network is up, or a
// well-known host name resolves while a non-loopback interface is up. The answer is cached;
// refresh() asks again on a worker thread (name resolution never runs on the main thread)
// and reports changes on the main thread.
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
    // The checks themselves; they block and belong on a worker thread.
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
