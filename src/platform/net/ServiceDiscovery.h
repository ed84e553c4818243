#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace zembo {

// DNS-SD (Bonjour) on the local network: browsing for the services of one type, resolving
// one found service to its host name, port and TXT record, and announcing a service of
// our own. Every operation answers a handle and runs until the handle is destroyed; no
// callback comes after that. Operations are started and callbacks arrive on the main thread.
//
// Service types are written "_webdav._tcp" or "_webdav._tcp." (both are accepted); an
// empty domain means the default one ("local.").
class ServiceDiscovery
{
public:
    // Owns one running operation; destroying it ends the operation (a publication is
    // withdrawn from the network).
    class Handle
    {
    public:
        virtual ~Handle() = default;
        Handle() = default;
        Handle(const Handle &) = delete;
        Handle &operator=(const Handle &) = delete;
    };

    // One announcement of a service seen by a browse, on one network interface: a service
    // announced on two interfaces comes twice, with two interface indexes.
    struct BrowseEvent
    {
        bool added = true; // false: this announcement went away
        QString name;
        QString type;   // as the network gives it ("_webdav._tcp.")
        QString domain; // as the network gives it ("local.")
        std::uint32_t interfaceIndex = 0;
        bool moreComing = false; // further events follow at once
    };

    // A resolved service.
    struct Resolution
    {
        QString hostName; // as the network gives it ("nas.local.", with the trailing dot)
        quint16 port = 0; // in host byte order
        QMap<QByteArray, QByteArray>
            txt; // TXT record: keys lower-cased, a key without "=" has an empty value
    };

    // A service of our own to announce.
    struct Publication
    {
        QString type;     // "_http._tcp"
        QString name;     // empty: the host name (the network renames it on a conflict)
        quint16 port = 0; // in host byte order
        QList<QPair<QByteArray, QByteArray>> txt; // key=value records, in this order
        QString domain;                           // empty: the default domain
    };

    using BrowseCallback = std::function<void(const BrowseEvent &event)>;
    using ResolveCallback = std::function<void(const Resolution &resolution)>;
    // The name the service was registered under (after any renaming on a conflict).
    using PublishCallback = std::function<void(const QString &registeredName)>;
    // The operation failed and will report nothing more (the handle may still be destroyed).
    // `code` is the DNS-SD error code (0 when there is none, e.g. a time limit), `message`
    // a text for the log.
    using ErrorCallback = std::function<void(int code, const QString &message)>;

    virtual ~ServiceDiscovery() = default;

    // Each answers nullptr when the operation cannot be started (no daemon running, a
    // malformed request); the reason is logged and no callback follows.
    virtual std::unique_ptr<Handle> browse(const QString &type, const QString &domain, BrowseCallback onEvent,
                                           ErrorCallback onError) = 0;
    // Resolves the service seen by a browse (its name, type, domain and interface index);
    // answers once at most. The caller sets the time limit by destroying the handle.
    virtual std::unique_ptr<Handle> resolve(const QString &name, const QString &type, const QString &domain,
                                            std::uint32_t interfaceIndex, ResolveCallback onResolved,
                                            ErrorCallback onError) = 0;
    // Announces the service until the handle is destroyed; `onRegistered` may come again
    // when the name changes.
    virtual std::unique_ptr<Handle> publish(const Publication &publication, PublishCallback onRegistered,
                                            ErrorCallback onError) = 0;

    // The discovery every caller uses: none until the application (or a test) installs one.
    static ServiceDiscovery *shared() { return slot().load(); }
    // Installs a discovery (not owned; nullptr removes it) and answers the one installed before.
    static ServiceDiscovery *setShared(ServiceDiscovery *discovery) { return slot().exchange(discovery); }

private:
    static std::atomic<ServiceDiscovery *> &slot()
    {
        static std::atomic<ServiceDiscovery *> installed{nullptr};
        return installed;
    }
};

} // namespace zembo
