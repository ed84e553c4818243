#include "platform/net/DNSSDServiceDiscovery.h"

#include "platform/foundation/Log.h"

#include <QSocketNotifier>
#include <QSysInfo>

#include <arpa/inet.h>
#include <dns_sd.h>

#include <mutex>
#include <optional>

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

    // A publication: what it registers, and the name it tries now.
    struct Registration
    {
        QByteArray name; // as asked (empty: the host name)
        QByteArray type;
        QByteArray domain;
        quint16 port = 0;
        QByteArray txt;
        int attempt = 1; // 1: the name as asked; n: "<name> (n)"
    };
    std::optional<Registration> registration;
    bool renamePending = false; // the name was taken: register again under the next one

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
        if (error != kDNSServiceErr_NoError) {
            fail(error, "Reading the DNS-SD answer");
            return;
        }
        if (renamePending)
            registerUnderNextName(self);
    }

    void registerUnderNextName(const std::shared_ptr<Operation> &self);
};

class OperationHandle : public ServiceDiscovery::Handle
{
public:
    explicit OperationHandle(std::shared_ptr<Operation> operation) : m_operation(std::move(operation)) {}
    ~OperationHandle() override { m_operation->end(); }

private:
    std::shared_ptr<Operation> m_operation;
};

// Starts watching the operation's descriptor; false when it has none.
bool startWatching(const std::shared_ptr<Operation> &operation)
{
    const int fd = DNSServiceRefSockFD(operation->ref);
    if (fd < 0)
        return false;
    operation->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    const std::weak_ptr<Operation> weak = operation;
    QObject::connect(operation->notifier, &QSocketNotifier::activated, operation->notifier, [weak] {
        if (const std::shared_ptr<Operation> op = weak.lock())
            op->readable(op);
    });
    return true;
}

// Starts watching the operation's descriptor and answers the caller's handle.
std::unique_ptr<ServiceDiscovery::Handle> watch(const std::shared_ptr<Operation> &operation)
{
    if (!startWatching(operation))
        return nullptr;
    return std::make_unique<OperationHandle>(operation);
}

// How many names a publication tries before it reports the conflict.
constexpr int kMaxNameAttempts = 100;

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
    // Taken on the network after all: the next name, once this answer has been read.
    if (error == kDNSServiceErr_NameConflict && op->registration &&
        op->registration->attempt < kMaxNameAttempts) {
        op->renamePending = true;
        return;
    }
    if (error != kDNSServiceErr_NoError) {
        op->fail(error, "Publishing");
        return;
    }
    if (op->onRegistered)
        op->onRegistered(text(name));
}

// The name a publication asks for at its attempt: as given (null: the daemon takes the host
// name), then "<name> (2)", "<name> (3)", …
QByteArray nameAt(const Operation::Registration &r)
{
    if (r.attempt <= 1)
        return r.name;
    QByteArray base = r.name;
    if (base.isEmpty()) {
        // The daemon's own choice is the host name without its domain.
        base = QSysInfo::machineHostName().toUtf8();
        base.truncate(base.indexOf('.') < 0 ? base.size() : base.indexOf('.'));
    }
    return base + " (" + QByteArray::number(r.attempt) + ')';
}

// Registers the publication under the name of its attempt, going on to the next names while
// the daemon says at once that one is taken (Avahi's compatibility library does not rename
// by itself, not even for the host name: a second program on the same host got no
// announcement at all).
DNSServiceErrorType startRegistration(Operation &op)
{
    Operation::Registration &r = *op.registration;
    for (;;) {
        const QByteArray n = nameAt(r);
        const DNSServiceErrorType error = DNSServiceRegister(
            &op.ref, 0, kDNSServiceInterfaceIndexAny, n.isEmpty() ? nullptr : n.constData(),
            r.type.constData(), r.domain.isNull() ? nullptr : r.domain.constData(), nullptr, htons(r.port),
            uint16_t(r.txt.size()), r.txt.constData(), registerReply, &op);
        if (error == kDNSServiceErr_NoError)
            return error;
        op.ref = nullptr;
        if (error != kDNSServiceErr_NameConflict || r.attempt >= kMaxNameAttempts)
            return error;
        ++r.attempt;
    }
}

void Operation::registerUnderNextName(const std::shared_ptr<Operation> &self)
{
    renamePending = false;
    release();
    ++registration->attempt;
    const DNSServiceErrorType error = startRegistration(*this);
    if (error != kDNSServiceErr_NoError) {
        fail(error, "Publishing");
        return;
    }
    if (!startWatching(self))
        fail(kDNSServiceErr_Unknown, "Publishing");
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
    Operation::Registration r;
    r.name = publication.name.toUtf8();
    r.type = publication.type.toUtf8();
    r.domain = domainOrDefault(publication.domain);
    r.port = publication.port;
    r.txt = QByteArray(static_cast<const char *>(txt.bytes()), txt.length());
    op->registration = std::move(r);
    const DNSServiceErrorType error = startRegistration(*op);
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
