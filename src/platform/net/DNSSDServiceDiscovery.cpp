#include "platform/net/DNSSDServiceDiscovery.h"

#include "platform/foundation/Log.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <dns_sd.h>

#include <mutex>

namespace zembo {

namespace {

// One running DNS-SD operation. The handle given to the caller and the descriptor's watcher
// share it; it outlives a handle destroyed from inside its own callback, so the reference is
// deallocated only once DNSServiceProcessResult has returned.
struct Operation
{
    DNSServiceRef ref = nullptr;
    QSocketNotifier *notifier = nullptr;
    bool processing = false;
    bool ended = false; // the handle is gone or the operation reported its end
    ServiceDiscovery::BrowseCallback onEvent;
    ServiceDiscovery::ResolveCallback onResolved;
    ServiceDiscovery::PublishCallback onRegistered;
    ServiceDiscovery::ErrorCallback onError;

    ~Operation() { release(); }

    void release()
    {
        // Possibly inside the notifier's own signal: it goes once that has returned.
        if (notifier)
            notifier->deleteLater();
        notifier = nullptr;
        if (ref)
            DNSServiceRefDeallocate(ref);
        ref = nullptr;
    }

    void end()
    {
        ended = true;
        onEvent = nullptr;
        onResolved = nullptr;
        onRegistered = nullptr;
        onError = nullptr;
        if (notifier)
            notifier->setEnabled(false);
        if (!processing)
            release();
    }

    void fail(int code, const char *what)
    {
        const ServiceDiscovery::ErrorCallback report = onError;
        end();
        if (report)
            report(code, QStringLiteral("%1 failed with DNS-SD error %2").arg(QLatin1String(what)).arg(code));
    }

    // Reads what is waiting on the descriptor; the callbacks run from inside.
    void readable(const std::shared_ptr<Operation> &self)
    {
        if (ended || !ref)
            return;
        processing = true;
        const DNSServiceErrorType error = DNSServiceProcessResult(ref);
        processing = false;
        if (self->ended) {
            release();
            return;
        }
        if (error != kDNSServiceErr_NoError)
            fail(error, "Reading the DNS-SD answer");
    }
};

class OperationHandle : public ServiceDiscovery::Handle
{
public:
    explicit OperationHandle(std::shared_ptr<Operation> operation) : m_operation(std::move(operation)) {}
    ~OperationHandle() override { m_operation->end(); }

private:
    std::shared_ptr<Operation> m_operation;
};

// Starts watching the operation's descriptor and answers the caller's handle.
std::unique_ptr<ServiceDiscovery::Handle> watch(const std::shared_ptr<Operation> &operation)
{
    const int fd = DNSServiceRefSockFD(operation->ref);
    if (fd < 0)
        return nullptr;
    operation->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    const std::weak_ptr<Operation> weak = operation;
    QObject::connect(operation->notifier, &QSocketNotifier::activated, operation->notifier, [weak] {
        if (const std::shared_ptr<Operation> op = weak.lock())
            op->readable(op);
    });
    return std::make_unique<OperationHandle>(operation);
}

QString text(const char *utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

QByteArray domainOrDefault(const QString &domain)
{
    return domain.isEmpty() ? QByteArray() : domain.toUtf8();
}

void browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                 const char *name, const char *type, const char *domain, void *context)
{
    auto *op = static_cast<Operation *>(context);
    if (op->ended)
        return;
    if (error != kDNSServiceErr_NoError) {
        op->fail(error, "Browsing");
        return;
    }
    ServiceDiscovery::BrowseEvent event;
    event.added = (flags & kDNSServiceFlagsAdd) != 0;
    event.name = text(name);
    event.type = text(type);
    event.domain = text(domain);
    event.interfaceIndex = interfaceIndex;
    event.moreComing = (flags & kDNSServiceFlagsMoreComing) != 0;
    if (op->onEvent)
        op->onEvent(event);
}

void resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char *,
                  const char *host, uint16_t port, uint16_t txtLength, const unsigned char *txt,
                  void *context)
{
    auto *op = static_cast<Operation *>(context);
    if (op->ended)
        return;
    if (error != kDNSServiceErr_NoError) {
        op->fail(error, "Resolving");
        return;
    }
    ServiceDiscovery::Resolution resolution;
    resolution.hostName = text(host);
    resolution.port = ntohs(port);
    resolution.txt = DNSSDServiceDiscovery::txtItems(
        QByteArray(reinterpret_cast<const char *>(txt), txt ? int(txtLength) : 0));
    // A resolve answers once.
    const ServiceDiscovery::ResolveCallback report = op->onResolved;
    op->end();
    if (report)
        report(resolution);
}

void registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char *name, const char *,
                   const char *, void *context)
{
    auto *op = static_cast<Operation *>(context);
    if (op->ended)
        return;
    if (error != kDNSServiceErr_NoError) {
        op->fail(error, "Publishing");
        return;
    }
    if (op->onRegistered)
        op->onRegistered(text(name));
}

// Owns a TXT record under construction.
class TxtRecord
{
public:
    TxtRecord() { TXTRecordCreate(&m_record, 0, nullptr); }
    ~TxtRecord() { TXTRecordDeallocate(&m_record); }
    TxtRecord(const TxtRecord &) = delete;
    TxtRecord &operator=(const TxtRecord &) = delete;
    bool set(const QByteArray &key, const QByteArray &value)
    {
        if (value.size() > 255)
            return false;
        return TXTRecordSetValue(&m_record, key.constData(), uint8_t(value.size()), value.constData()) ==
               kDNSServiceErr_NoError;
    }
    uint16_t length() const { return TXTRecordGetLength(&m_record); }
    const void *bytes() const { return TXTRecordGetBytesPtr(&m_record); }

private:
    TXTRecordRef m_record;
};

} // namespace

DNSSDServiceDiscovery::DNSSDServiceDiscovery()
{
    // The compatibility library warns on standard error at its first use unless told not to.
    static std::once_flag quiet;
    std::call_once(quiet, [] { qputenv("AVAHI_COMPAT_NOWARN", "1"); });
}

DNSSDServiceDiscovery::~DNSSDServiceDiscovery() = default;

void DNSSDServiceDiscovery::startFailed(const char *what, int code)
{
    if (code != m_lastFailure)
        ZLOG("%s could not start (DNS-SD error %d); is avahi-daemon running?", what, code);
    m_lastFailure = code;
}

std::unique_ptr<ServiceDiscovery::Handle> DNSSDServiceDiscovery::browse(const QString &type,
                                                                        const QString &domain,
                                                                        BrowseCallback onEvent,
                                                                        ErrorCallback onError)
{
    auto op = std::make_shared<Operation>();
    op->onEvent = std::move(onEvent);
    op->onError = std::move(onError);
    const QByteArray t = type.toUtf8(), d = domainOrDefault(domain);
    const DNSServiceErrorType error =
        DNSServiceBrowse(&op->ref, 0, kDNSServiceInterfaceIndexAny, t.constData(),
                         d.isNull() ? nullptr : d.constData(), browseReply, op.get());
    if (error != kDNSServiceErr_NoError) {
        op->ref = nullptr;
        startFailed("Browsing for services", error);
        return nullptr;
    }
    m_lastFailure = 0;
    return watch(op);
}

std::unique_ptr<ServiceDiscovery::Handle>
DNSSDServiceDiscovery::resolve(const QString &name, const QString &type, const QString &domain,
                               std::uint32_t interfaceIndex, ResolveCallback onResolved,
                               ErrorCallback onError)
{
    auto op = std::make_shared<Operation>();
    op->onResolved = std::move(onResolved);
    op->onError = std::move(onError);
    const QByteArray n = name.toUtf8(), t = type.toUtf8(), d = domain.isEmpty() ? "local." : domain.toUtf8();
    const DNSServiceErrorType error = DNSServiceResolve(&op->ref, 0, interfaceIndex, n.constData(),
                                                        t.constData(), d.constData(), resolveReply, op.get());
    if (error != kDNSServiceErr_NoError) {
        op->ref = nullptr;
        startFailed("Resolving a service", error);
        return nullptr;
    }
    m_lastFailure = 0;
    return watch(op);
}

std::unique_ptr<ServiceDiscovery::Handle> DNSSDServiceDiscovery::publish(const Publication &publication,
                                                                         PublishCallback onRegistered,
                                                                         ErrorCallback onError)
{
    TxtRecord txt;
    for (const auto &[key, value] : publication.txt) {
        if (key.isEmpty() || key.contains('=') || !txt.set(key, value)) {
            ZLOG("Publishing a service: TXT item '%s' cannot be sent.", key.constData());
            return nullptr;
        }
    }
    auto op = std::make_shared<Operation>();
    op->onRegistered = std::move(onRegistered);
    op->onError = std::move(onError);
    const QByteArray n = publication.name.toUtf8(), t = publication.type.toUtf8(),
                     d = domainOrDefault(publication.domain);
    const DNSServiceErrorType error =
        DNSServiceRegister(&op->ref, 0, kDNSServiceInterfaceIndexAny, n.isEmpty() ? nullptr : n.constData(),
                           t.constData(), d.isNull() ? nullptr : d.constData(), nullptr,
                           htons(publication.port), txt.length(), txt.bytes(), registerReply, op.get());
    if (error != kDNSServiceErr_NoError) {
        op->ref = nullptr;
        startFailed("Publishing a service", error);
        return nullptr;
    }
    m_lastFailure = 0;
    return watch(op);
}

QMap<QByteArray, QByteArray> DNSSDServiceDiscovery::txtItems(const QByteArray &record)
{
    QMap<QByteArray, QByteArray> items;
    const auto length = uint16_t(std::min<qsizetype>(record.size(), 65535));
    const uint16_t count = TXTRecordGetCount(length, record.constData());
    for (uint16_t i = 0; i < count; ++i) {
        char key[256];
        uint8_t valueLength = 0;
        const void *value = nullptr;
        if (TXTRecordGetItemAtIndex(length, record.constData(), i, sizeof key, key, &valueLength, &value) !=
            kDNSServiceErr_NoError)
            continue;
        const QByteArray k = QByteArray(key).toLower();
        if (k.isEmpty() || items.contains(k))
            continue;
        items.insert(k, value ? QByteArray(static_cast<const char *>(value), valueLength) : QByteArray());
    }
    return items;
}

} // namespace zembo
