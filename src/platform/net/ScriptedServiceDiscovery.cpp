/*
 * Plays the network for discovery clients from a list of weak references to their operations.
 * browse(), resolve() and publish() each add an entry, and the scripted calls walk the list and
 * run the stored callbacks directly on the caller's stack. The returned handle holds the only
 * lasting strong reference, so destroying it ends the operation: its entry no longer locks, is
 * passed over, and is removed when a later operation starts.
 */
#include "platform/net/ScriptedServiceDiscovery.h"

namespace zembo {

namespace {
// Brings both accepted spellings to one form for comparing: "_HTTP._tcp." and "_http._tcp" both
// give "_http._tcp". One trailing dot is dropped, not several.
QString plainType(QString type)
{
    if (type.endsWith(QLatin1Char('.')))
        type.chop(1);
    return type.toLower();
}
} // namespace

// One running operation.
struct ScriptedServiceDiscovery::Live
{
    // Decides which callbacks are filled: onEvent for Browse, onResolved for Resolve, and neither
    // for Publish, which keeps just onError.
    enum Kind { Browse, Resolve, Publish } kind;
    QString type;
    QString name;
    Publication publication;
    BrowseCallback onEvent;
    // Emptied once the resolve was answered or failed: this tells a finished resolve from a
    // running one while its handle still exists.
    ResolveCallback onResolved;
    ErrorCallback onError;
};

namespace {
class LiveHandle : public ServiceDiscovery::Handle
{
public:
    explicit LiveHandle(std::shared_ptr<ScriptedServiceDiscovery::Live> live) : m_live(std::move(live)) {}

private:
    // Held just for its lifetime: releasing it lets the weak entry in the list expire, so no
    // destructor is needed.
    std::shared_ptr<ScriptedServiceDiscovery::Live> m_live;
};
} // namespace

ScriptedServiceDiscovery::ScriptedServiceDiscovery() : m_live(std::make_shared<QList<std::weak_ptr<Live>>>())
{}

ScriptedServiceDiscovery::~ScriptedServiceDiscovery() = default;

std::unique_ptr<ServiceDiscovery::Handle> ScriptedServiceDiscovery::browse(const QString &type,
                                                                           const QString &,
                                                                           BrowseCallback onEvent,
                                                                           ErrorCallback onError)
{
    if (!m_available)
        return nullptr;
    auto live =
        std::make_shared<Live>(Live{Live::Browse, type, {}, {}, std::move(onEvent), {}, std::move(onError)});
    // Readers skip expired entries anyway; sweeping here keeps the list from growing with every
    // operation started.
    m_live->removeIf([](const std::weak_ptr<Live> &w) { return w.expired(); });
    m_live->append(live);
    return std::make_unique<LiveHandle>(live);
}

std::unique_ptr<ServiceDiscovery::Handle>
ScriptedServiceDiscovery::resolve(const QString &name, const QString &type, const QString &, std::uint32_t,
                                  ResolveCallback onResolved, ErrorCallback onError)
{
    if (!m_available)
        return nullptr;
    // Counted after the availability check, so a refused start does not count.
    ++m_resolvesStarted;
    auto live = std::make_shared<Live>(
        Live{Live::Resolve, type, name, {}, {}, std::move(onResolved), std::move(onError)});
    m_live->removeIf([](const std::weak_ptr<Live> &w) { return w.expired(); });
    m_live->append(live);
    return std::make_unique<LiveHandle>(live);
}

std::unique_ptr<ServiceDiscovery::Handle> ScriptedServiceDiscovery::publish(const Publication &publication,
                                                                            PublishCallback onRegistered,
                                                                            ErrorCallback onError)
{
    if (!m_available)
        return nullptr;
    auto live = std::make_shared<Live>(
        Live{Live::Publish, publication.type, publication.name, publication, {}, {}, std::move(onError)});
    m_live->removeIf([](const std::weak_ptr<Live> &w) { return w.expired(); });
    m_live->append(live);
    // Runs before the caller has its handle. The entry is already listed and `live` keeps it
    // alive, so publications() called from the callback includes it. The name is passed on
    // unchanged, even when empty.
    if (onRegistered)
        onRegistered(publication.name);
    return std::make_unique<LiveHandle>(live);
}

void ScriptedServiceDiscovery::send(const BrowseEvent &event)
{
    // Callbacks may end operations and start others: work on a snapshot of live ones.
    const QList<std::weak_ptr<Live>> snapshot = *m_live;
    for (const std::weak_ptr<Live> &weak : snapshot) {
        // Locked one at a time, so an operation ended by an earlier callback of this pass is
        // skipped. The strong reference also keeps the entry alive when a callback destroys its
        // own handle.
        const std::shared_ptr<Live> live = weak.lock();
        if (!live || live->kind != Live::Browse || plainType(live->type) != plainType(event.type))
            continue;
        // A copy, because the callback may call failBrowses(), which clears onEvent; the function
        // being run must not be destroyed under itself.
        const BrowseCallback report = live->onEvent;
        if (report)
            report(event);
    }
}

void ScriptedServiceDiscovery::announce(const QString &type, const QString &name,
                                        std::uint32_t interfaceIndex, bool moreComing)
{
    // The type goes out in the network's spelling whatever the caller wrote: "_HTTP._tcp" is sent
    // as "_http._tcp.".
    send(BrowseEvent{true, name, plainType(type) + QLatin1Char('.'), QStringLiteral("local."), interfaceIndex,
                     moreComing});
}

void ScriptedServiceDiscovery::withdraw(const QString &type, const QString &name,
                                        std::uint32_t interfaceIndex, bool moreComing)
{
    send(BrowseEvent{false, name, plainType(type) + QLatin1Char('.'), QStringLiteral("local."),
                     interfaceIndex, moreComing});
}

QStringList ScriptedServiceDiscovery::browsedTypes() const
{
    QStringList types;
    for (const std::weak_ptr<Live> &weak : *m_live)
        if (const auto live = weak.lock(); live && live->kind == Live::Browse)
            types << live->type;
    return types;
}

bool ScriptedServiceDiscovery::answerResolve(const QString &name, const Resolution &resolution)
{
    bool any = false;
    const QList<std::weak_ptr<Live>> snapshot = *m_live;
    for (const std::weak_ptr<Live> &weak : snapshot) {
        const std::shared_ptr<Live> live = weak.lock();
        // The name alone decides: running resolves of the same name but different types are all
        // answered.
        if (!live || live->kind != Live::Resolve || live->name != name || !live->onResolved)
            continue;
        any = true;
        // Both callbacks are emptied before the report, so a callback that calls answerResolve()
        // or failResolve() for the same name cannot end this resolve twice.
        const ResolveCallback report = std::exchange(live->onResolved, {});
        live->onError = nullptr;
        report(resolution);
    }
    return any;
}

bool ScriptedServiceDiscovery::failResolve(const QString &name, int code)
{
    bool any = false;
    const QList<std::weak_ptr<Live>> snapshot = *m_live;
    for (const std::weak_ptr<Live> &weak : snapshot) {
        const std::shared_ptr<Live> live = weak.lock();
        if (!live || live->kind != Live::Resolve || live->name != name || !live->onError)
            continue;
        any = true;
        const ErrorCallback report = std::exchange(live->onError, {});
        // Takes the name out of resolvingNames() and makes a later answerResolve() pass this entry
        // by.
        live->onResolved = nullptr;
        report(code, QStringLiteral("scripted failure"));
    }
    return any;
}

bool ScriptedServiceDiscovery::failBrowses(const QString &type, int code)
{
    bool any = false;
    const QList<std::weak_ptr<Live>> snapshot = *m_live;
    for (const std::weak_ptr<Live> &weak : snapshot) {
        const std::shared_ptr<Live> live = weak.lock();
        if (!live || live->kind != Live::Browse || plainType(live->type) != plainType(type) || !live->onError)
            continue;
        any = true;
        const ErrorCallback report = std::exchange(live->onError, {});
        // The entry stays listed while its handle lives, so a later send() still reaches it but
        // finds nothing to report to.
        live->onEvent = nullptr;
        report(code, QStringLiteral("scripted failure"));
    }
    return any;
}

QStringList ScriptedServiceDiscovery::resolvingNames() const
{
    QStringList names;
    // Needs no snapshot, unlike the calls above: no callback runs inside this loop, so the list
    // cannot change under it.
    for (const std::weak_ptr<Live> &weak : *m_live)
        if (const auto live = weak.lock(); live && live->kind == Live::Resolve && live->onResolved)
            names << live->name;
    return names;
}

QList<ServiceDiscovery::Publication> ScriptedServiceDiscovery::publications() const
{
    QList<Publication> list;
    // Entries are appended and swept in place, so the copies come in the order the publications
    // started.
    for (const std::weak_ptr<Live> &weak : *m_live)
        if (const auto live = weak.lock(); live && live->kind == Live::Publish)
            list << live->publication;
    return list;
}

} // namespace zembo
