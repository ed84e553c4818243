#pragma once

#include "platform/net/ServiceDiscovery.h"

#include <QStringList>

#include <memory>

namespace zembo {

// A ServiceDiscovery that tests drive: they announce and withdraw services to the running
// browses and answer the running resolves, and see what was asked. Like the real one it
// allows a handle to be destroyed from inside its own callback.
class ScriptedServiceDiscovery : public ServiceDiscovery
{
public:
    ScriptedServiceDiscovery();
    ~ScriptedServiceDiscovery() override;

    std::unique_ptr<Handle> browse(const QString &type, const QString &domain, BrowseCallback onEvent,
                                   ErrorCallback onError) override;
    std::unique_ptr<Handle> resolve(const QString &name, const QString &type, const QString &domain,
                                    std::uint32_t interfaceIndex, ResolveCallback onResolved,
                                    ErrorCallback onError) override;
    std::unique_ptr<Handle> publish(const Publication &publication, PublishCallback onRegistered,
                                    ErrorCallback onError) override;

    // false: every operation fails to start, as without a daemon.
    void setAvailable(bool available) { m_available = available; }

    // Sends a browse event to every running browse of the event's type.
    void announce(const QString &type, const QString &name, std::uint32_t interfaceIndex = 1,
                  bool moreComing = false);
    void withdraw(const QString &type, const QString &name, std::uint32_t interfaceIndex = 1,
                  bool moreComing = false);
    // Ends every running browse of the type with an error, as when the daemon goes away;
    // false when none runs.
    bool failBrowses(const QString &type, int code);
    // Types of the running browses, in the order they started.
    QStringList browsedTypes() const;

    // Answers (or fails) every running resolve of the service name; false when none runs.
    bool answerResolve(const QString &name, const Resolution &resolution);
    bool failResolve(const QString &name, int code);
    // Names of the running resolves; how many resolves were started in all.
    QStringList resolvingNames() const;
    int resolvesStarted() const { return m_resolvesStarted; }

    // The running publications.
    QList<Publication> publications() const;

    struct Live;

private:
    void send(const BrowseEvent &event);

    bool m_available = true;
    int m_resolvesStarted = 0;
    std::shared_ptr<QList<std::weak_ptr<Live>>> m_live;
};

} // namespace zembo
