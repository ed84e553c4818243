#include "sharing/WebServer.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/StringTable.h"
#include "sharing/WebDAVHandler.h"
#include "sharing/WebServerPages.h"

#include <QHostInfo>
#include <QMetaMethod>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <numeric>
#include <thread>

namespace zembo {

namespace {

// The mobile user's file-system ids for the rest of the calling thread (the listener's
// threads and workers). False when the switch failed: the thread still has root's rights
// and must serve nothing (the next request tries again).
bool takeMobileUserIds()
{
    thread_local std::unique_ptr<MobileUserScope> scope;
    if (!scope || !scope->isActive()) {
        scope.reset();
        scope = std::make_unique<MobileUserScope>();
    }
    if (scope->isActive())
        return true;
    ZLOG("WebServer: Error: could not take the user's ids; the request is refused");
    return false;
}

HttpResponse withoutUserIds()
{
    return HttpResponse::error(500, QStringLiteral("The server could not take the user's rights"));
}

// Adds the headers every reply carries.
class DecoratedTransaction : public HttpTransaction
{
public:
    explicit DecoratedTransaction(std::unique_ptr<HttpTransaction> inner) : m_inner(std::move(inner))
    {
        // The reply decided now moves here: the listener reads this one only.
        if (m_inner->early) {
            early = std::move(*m_inner->early);
            m_inner->early.reset();
            decorateInPlace(*early);
        }
        lengthy = m_inner->lengthy;
    }
    bool receive(const char *data, size_t size) override { return m_inner->receive(data, size); }
    HttpResponse finish() override
    {
        // A lengthy finish runs on one of the listener's workers.
        if (!takeMobileUserIds()) {
            m_inner->abandon();
            return decorate(withoutUserIds());
        }
        return decorate(m_inner->finish());
    }
    void abandon() override { m_inner->abandon(); }
    std::optional<HttpResponse> interruptedReply() override
    {
        std::optional<HttpResponse> r = m_inner->interruptedReply();
        if (r)
            decorateInPlace(*r);
        return r;
    }

    static HttpResponse decorate(HttpResponse r)
    {
        decorateInPlace(r);
        return r;
    }
    static void decorateInPlace(HttpResponse &r)
    {
        r.setHeader(QByteArrayLiteral("Server"), WebServer::serverName());
        r.setHeader(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
    }

private:
    std::unique_ptr<HttpTransaction> m_inner;
};

std::unique_ptr<HttpTransaction> answer(HttpResponse r)
{
    auto t = std::make_unique<HttpTransaction>();
    t->early = std::move(r);
    return t;
}

// A handling that may take long (copying, moving or removing a tree), made once the request
// has ended, on one of the listener's workers; a body is dropped.
class LengthyHandling : public HttpTransaction
{
public:
    explicit LengthyHandling(std::function<std::unique_ptr<HttpTransaction>()> handle)
        : m_handle(std::move(handle))
    {
        lengthy = true;
    }
    HttpResponse finish() override
    {
        const std::unique_ptr<HttpTransaction> t = m_handle();
        return t->early ? *t->early : t->finish();
    }

private:
    std::function<std::unique_ptr<HttpTransaction>()> m_handle;
};

bool isStateChanging(const QByteArray &method)
{
    return method != "GET" && method != "HEAD" && method != "OPTIONS" && method != "PROPFIND";
}

// The methods that change the served files; without a login they are refused.
bool needsLogin(const HttpRequest &request)
{
    static const QList<QByteArray> writing{"PUT",  "DELETE",    "MKCOL", "COPY",
                                           "MOVE", "PROPPATCH", "LOCK",  "UNLOCK"};
    return writing.contains(request.method) || (request.method == "POST" && request.path() == "/upload");
}

// Only bytes 1 to 127 may appear in the request line and header, its parts are separated by
// single blanks, and the target holds no white space or control character (a raw UTF-8 path
// must come percent-escaped).
bool isWellFormed(const HttpRequest &request)
{
    const auto plain = [](const QByteArray &bytes) {
        return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c > 0; });
    };
    if (request.target.isEmpty() || !std::all_of(request.target.cbegin(), request.target.cend(),
                                                 [](char c) { return c > 0x20 && c < 0x7f; }))
        return false;
    if (!request.singleSpaced || !plain(request.method) || !plain(request.version))
        return false;
    return std::all_of(request.headers.cbegin(), request.headers.cend(),
                       [&](const auto &h) { return plain(h.first) && plain(h.second); });
}

} // namespace

WebServer::WebServer(Configuration configuration, QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration)),
      m_tree({m_configuration.root, m_configuration.assetFolder, m_configuration.propertyDatabase,
              m_configuration.settings,
              [this](const char *text, const QByteArray &name) { postLine(text, name); }})
{
    m_progressTimer.setInterval(100);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        takeLines();
        publishProgress();
        logHeldBack(false);
        // A file kept open holds its drive busy: not for long after its last request.
        m_tree.files().dropIdle(std::chrono::seconds(2));
    });
}

WebServer::~WebServer()
{
    if (m_listener)
        m_listener->stop();
}

QByteArray WebServer::serverName()
{
    // Static bytes: the copy each reply takes counts no shared reference.
    return QByteArrayLiteral("Zembo/" ZEMBO_VERSION);
}

int WebServer::start()
{
    if (m_listener)
        return EALREADY;
    int opened = 0;
    {
        // Never with root's rights: without the user's ids the server does not start.
        MobileUserScope asUser;
        if (!asUser.isActive())
            return EPERM;
        opened = m_tree.open();
    }
    if (opened)
        return opened;
    // The names and addresses a Host field may give for this machine.
    m_localNames = {"localhost"};
    const QByteArray host = QHostInfo::localHostName().toUtf8().toLower();
    if (!host.isEmpty()) {
        m_localNames << host;
        if (!host.endsWith(".local"))
            m_localNames << host + ".local";
    }
    m_localIPv4.clear();
    m_localIPv6 = {QByteArray(reinterpret_cast<const char *>(&in6addr_loopback), sizeof(in6_addr))};
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr)
                continue;
            if (i->ifa_addr->sa_family == AF_INET)
                m_localIPv4 << reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr;
            else if (i->ifa_addr->sa_family == AF_INET6)
                m_localIPv6 << QByteArray(
                    reinterpret_cast<const char *>(&reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr),
                    sizeof(in6_addr));
        }
        freeifaddrs(list);
    }
    m_listener = std::make_unique<HttpListener>(*this, m_configuration.limits);
    const int error = m_listener->start(m_configuration.port);
    if (error) {
        m_listener.reset();
        m_tree.close();
        return error;
    }
    m_serving = true;
    m_progressTimer.start();
    return 0;
}

void WebServer::stop()
{
    if (!m_listener) {
        emit stopped();
        return;
    }
    m_serving = false;
    m_stopping = true;
    m_progressTimer.stop();
    std::shared_ptr<HttpListener> listener(m_listener.release());
    QPointer<WebServer> self(this);
    std::thread([listener, self] {
        listener->stop();
        runOnMain([self] {
            if (!self)
                return;
            self->m_stopping = false;
            self->m_tree.close();
            // The lines of the last requests, before the word that the server stopped.
            self->takeLines();
            self->logHeldBack(true);
            emit self->stopped();
            if (self->m_deleteWhenStopped)
                self->deleteLater();
        });
    }).detach();
}

void WebServer::logHeldBack(bool now)
{
    if (m_heldBack.load(std::memory_order_relaxed) == 0 ||
        (!now && m_heldBackLogged.isValid() && m_heldBackLogged.elapsed() < heldBackSummarySeconds * 1000))
        return;
    const qint64 count = m_heldBack.exchange(0);
    ZLOG("WebServer: %lld logins held back after repeated failures%s", static_cast<long long>(count),
         m_heldBackLogged.isValid() ? " since the last such line" : "");
    m_heldBackLogged.start();
}

void WebServer::stopAndDelete()
{
    m_deleteWhenStopped = true;
    if (m_listener)
        stop();
    else if (!m_stopping)
        deleteLater();
}

void WebServer::postLine(const char *text, const QByteArray &name)
{
    // Lines wait in one list that the main thread takes with the progress, ten times a
    // second, and makes then: a busy server neither posts an event nor wakes the main
    // thread per request, and its threads do not translate or format.
    QMutexLocker lock(&m_reportMutex);
    m_pendingLines.emplace_back(text, name);
}

void WebServer::takeLines()
{
    std::vector<std::pair<const char *, QByteArray>> lines;
    {
        QMutexLocker lock(&m_reportMutex);
        lines.swap(m_pendingLines);
        // As busy a tenth of a second as this one is the likeliest: room made once for it.
        m_pendingLines.reserve(lines.size());
    }
    // Made only when shown.
    static const QMetaMethod signal = QMetaMethod::fromSignal(&WebServer::statusLine);
    if (!isSignalConnected(signal))
        return;
    const size_t first = lines.size() > size_t(keptStatusLines) ? lines.size() - size_t(keptStatusLines) : 0;
    for (size_t i = first; i < lines.size(); ++i)
        emit statusLine(ServedTree::statusLine(lines[i].first, lines[i].second));
}

void WebServer::publishProgress()
{
    const int permille = m_tree.progressPermille();
    if (permille == m_shownPermille)
        return;
    m_shownPermille = permille;
    emit progressChanged(float(permille) / 1000.0f);
}

bool WebServer::hostIsLocal(const QByteArray &hostField) const
{
    // A port, when there is one: ":" and up to five digits, nothing else.
    const auto isPort = [](QByteArrayView port) {
        return !port.isEmpty() && port.size() <= 5 &&
               std::all_of(port.cbegin(), port.cend(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The name is looked at in place (no copy per request).
    QByteArrayView name = QByteArrayView(hostField).trimmed();
    if (name.startsWith('[')) {
        // An IPv6 literal of this machine, exactly as it is written between the brackets.
        const qsizetype end = name.indexOf(']');
        if (end < 0 || end > 1 + INET6_ADDRSTRLEN)
            return false;
        const QByteArrayView rest = name.sliced(end + 1);
        if (!rest.isEmpty() && !(rest.startsWith(':') && isPort(rest.sliced(1))))
            return false;
        char text[INET6_ADDRSTRLEN + 1] = {};
        std::copy(name.begin() + 1, name.begin() + end, text);
        in6_addr address{};
        if (::inet_pton(AF_INET6, text, &address) != 1)
            return false;
        const QByteArrayView bytes(reinterpret_cast<const char *>(&address), sizeof address);
        return std::any_of(m_localIPv6.cbegin(), m_localIPv6.cend(),
                           [bytes](const QByteArray &local) { return bytes == local; });
    }
    const qsizetype colon = name.indexOf(':');
    if (colon >= 0) {
        if (!isPort(name.sliced(colon + 1)))
            return false;
        name.truncate(colon);
    }
    if (name.endsWith('.'))
        name.chop(1);
    if (name.isEmpty())
        return false;
    // An IPv4 literal: four decimal parts of 0 to 255 written without leading zeros, in
    // 127.0.0.0/8 or one of this machine's addresses.
    if (std::all_of(name.cbegin(), name.cend(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
        quint32 value = 0;
        int parts = 0;
        for (qsizetype at = 0; at <= name.size(); ++at) {
            qsizetype end = name.indexOf('.', at);
            if (end < 0)
                end = name.size();
            const QByteArrayView part = name.sliced(at, end - at);
            if (++parts > 4 || part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == '0'))
                return false;
            const int n = std::accumulate(part.cbegin(), part.cend(), 0,
                                          [](int v, char c) { return v * 10 + (c - '0'); });
            if (n > 255)
                return false;
            value = value << 8 | quint32(n);
            at = end;
        }
        return parts == 4 && (value >> 24 == 127 || m_localIPv4.contains(htonl(value)));
    }
    // "localhost", the machine's own name and its ".local" name, in any case.
    return std::any_of(m_localNames.cbegin(), m_localNames.cend(), [name](const QByteArray &local) {
        return name.compare(local, Qt::CaseInsensitive) == 0;
    });
}

void WebServer::takeChanges()
{
    m_tree.files().takeReports();
}

std::unique_ptr<HttpTransaction> WebServer::begin(const HttpRequest &request)
{
    auto decorated = [](std::unique_ptr<HttpTransaction> t) -> std::unique_ptr<HttpTransaction> {
        return std::make_unique<DecoratedTransaction>(std::move(t));
    };
    if (!takeMobileUserIds())
        return decorated(answer(withoutUserIds()));
    if (!isWellFormed(request)) {
        ZLOG("WebServer: Error: request was improperly formed");
        return decorated(answer(HttpResponse::error(400, QStringLiteral("Bad request"))));
    }
    const WebServerSettings s = m_tree.settings();
    const QByteArray host = request.header("Host");
    if (host.isNull() && request.version != "HTTP/1.0")
        return decorated(answer(HttpResponse::error(400, QStringLiteral("Host field not set"))));
    if (!s.authentication && !host.isNull() && !hostIsLocal(host)) {
        ZLOG("WebServer: refused a request for the foreign host %s", host.constData());
        return decorated(answer(HttpResponse::error(403, QStringLiteral("Unknown host"))));
    }
    const QByteArray origin = request.header("Origin");
    if (isStateChanging(request.method) && !origin.isNull()) {
        const QUrl o(QString::fromUtf8(origin));
        const QByteArray originHost =
            (o.host() + (o.port() >= 0 ? QStringLiteral(":%1").arg(o.port()) : QString())).toUtf8().toLower();
        if (origin == "null" || originHost != host.trimmed().toLower())
            return decorated(
                answer(HttpResponse::error(403, QStringLiteral("Cross-origin request refused"))));
    }
    if (s.authentication) {
        qint64 retryAfter = 0;
        const auto verdict =
            m_authenticator.check(request, s.authenticationMode, s.username, s.password, &retryAfter);
        if (verdict == HttpAuthenticator::Verdict::HeldBack) {
            // Counted, not logged one by one: guessing sends them by the thousand.
            m_heldBack.fetch_add(1, std::memory_order_relaxed);
            HttpResponse r = HttpResponse::error(
                429, QStringLiteral("Too many failed logins: try again in %1 seconds").arg(retryAfter));
            r.setHeader("Retry-After", QByteArray::number(retryAfter));
            r.closeConnection = true;
            return decorated(answer(r));
        }
        if (verdict != HttpAuthenticator::Verdict::Pass) {
            if (request.hasHeader("Authorization"))
                ZLOG("WebServer: Authentication Required");
            HttpResponse r = HttpResponse::error(401, QStringLiteral("Authentication required"));
            r.setHeader("WWW-Authenticate",
                        m_authenticator.challenge(s.authenticationMode,
                                                  verdict == HttpAuthenticator::Verdict::Stale));
            // A failed login ends the connection: the next guess costs a new one. The first
            // request of a client, without a login, keeps it (as does a stale nonce).
            r.closeConnection =
                verdict == HttpAuthenticator::Verdict::Challenge && request.hasHeader("Authorization");
            return decorated(answer(r));
        }
    }
    if (!s.authentication && needsLogin(request)) {
        ZLOG("WebServer: %s refused: changes need the login",
             ServedTree::escapeControls(QString::fromUtf8(request.method)).toUtf8().constData());
        return decorated(answer(HttpResponse::error(403, ServedTree::loginNeededText())));
    }
    // A request served as asked leaves no line on standard error (a busy server would write
    // one per request); the server's own log shows what was asked, refusals and errors are
    // logged where they happen.
    const QByteArray &m = request.method;
    if (m == "GET" || m == "HEAD")
        return decorated(WebServerPages(m_tree).handleGetRequest(request));
    if (m == "POST") {
        if (request.path() == "/upload")
            return decorated(WebServerPages(m_tree).handlePostRequest(request));
        return decorated(answer(HttpResponse::error(
            400, localizedString("POST request %1 not supported.\n")
                     .arg(ServedTree::escapeControls(QString::fromUtf8(request.path()))))));
    }
    if (m == "COPY" || m == "MOVE" || m == "DELETE")
        return decorated(std::make_unique<LengthyHandling>(
            [this, request] { return WebDAVHandler(m_tree).handle(request); }));
    if (WebDAVHandler::handles(m))
        return decorated(WebDAVHandler(m_tree).handle(request));
    ZLOG("Web Server: unsupported request type '%s'",
         ServedTree::escapeControls(QString::fromUtf8(m)).toUtf8().constData());
    return decorated(answer(HttpResponse::empty(501)));
}

} // namespace zembo
