#include "sharing/HttpListener.h"

#include "platform/foundation/Log.h"
#include "sharing/HttpRequestHandler.h"

#include <microhttpd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace zembo {

namespace {

// The last of the numbers a file under /proc/sys holds; 0 when it cannot be read.
long lastProcSysNumber(const char *path)
{
    FILE *f = std::fopen(path, "re");
    if (!f)
        return 0;
    long value = 0;
    long number = 0;
    while (std::fscanf(f, "%ld", &number) == 1)
        value = number;
    std::fclose(f);
    return value;
}

} // namespace

// The ceiling the kernel's automatic sizing would reach (the last figure of tcp_wmem), where
// the system lets a socket have that much; else none, and the automatic sizing stays. Files
// go in pieces, each after a wait for room; with a buffer that starts small, those waits cost
// about a quarter of the speed on a fast link.
int HttpListener::downloadSendBuffer()
{
    static const int size = [] {
        const long ceiling = lastProcSysNumber("/proc/sys/net/ipv4/tcp_wmem");
        const long allowed = lastProcSysNumber("/proc/sys/net/core/wmem_max");
        return ceiling > 0 && allowed >= ceiling && ceiling <= INT_MAX ? int(ceiling) : 0;
    }();
    return size;
}

struct HttpListener::Connection
{
    QByteArray target;
    // Where the target began in the library's copy of the request line.
    const char *targetStart = nullptr;
    std::unique_ptr<HttpTransaction> transaction;
    bool begun = false;
    bool body = false;        // the request's header announced a body
    bool draining = false;    // the early reply waits for the body to be dropped
    bool refusedBody = false; // receive() asked for no more
    bool answered = false;
    // The reply a worker made for a lengthy finish().
    std::optional<HttpResponse> ready;
    uint64_t drained = 0;
    std::chrono::steady_clock::time_point drainStart;
};

namespace {

// "a.b.c.d" of an IPv4 address (what inet_ntop writes, without its formatted printing).
QByteArray dottedAddress(in_addr address)
{
    const auto *b = reinterpret_cast<const unsigned char *>(&address.s_addr);
    char text[16];
    char *p = text;
    for (int i = 0; i < 4; ++i) {
        const unsigned v = b[i];
        if (v >= 100)
            *p++ = char('0' + v / 100);
        if (v >= 10)
            *p++ = char('0' + v / 10 % 10);
        *p++ = char('0' + v % 10);
        if (i < 3)
            *p++ = '.';
    }
    return QByteArray(text, p - text);
}

} // namespace

struct HttpListenerCallbacks
{
    // The method or version as bytes: the usual ones shared, not copied per request.
    static QByteArray commonWord(const char *word)
    {
        static const QByteArray common[] = {"GET", "HEAD", "HTTP/1.1", "HTTP/1.0"};
        for (const QByteArray &w : common)
            if (w == word)
                return w;
        return QByteArray(word);
    }

    static void *uriLog(void *, const char *uri, MHD_Connection *)
    {
        auto *c = new HttpListener::Connection;
        c->target = QByteArray(uri);
        c->targetStart = uri;
        return c;
    }

    // Paths stay as sent: the handlers decode them per segment.
    static size_t unescape(void *, MHD_Connection *, char *s) { return strlen(s); }

    // Names and values as long as the library measured them: a zero byte inside stays and
    // makes the request ill-formed (the handler refuses it), instead of cutting it short.
    static MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, size_t keySize,
                                    const char *value, size_t valueSize)
    {
        static_cast<HttpRequest *>(cls)->headers.append(
            {QByteArray(key, qsizetype(keySize)),
             value ? QByteArray(value, qsizetype(valueSize)) : QByteArray("")});
        return MHD_YES;
    }

    // The library hands the request line's parts over as zero-terminated strings, cut where
    // it put a terminator in place of a blank; a zero byte the client sent inside a part cuts
    // it short unseen. The parts point into one copy of the line: the bytes between them
    // show such a byte. The method must be followed by its terminator and blanks only, and the
    // target (as the URI callback saw it, before the query was split off) by its terminator
    // right before the version. Pointers that are not into one line say nothing.
    static bool hidesZeroByte(const char *method, const char *target, const char *targetStart,
                              size_t targetLength, const char *version, size_t lineLimit)
    {
        const auto m = reinterpret_cast<uintptr_t>(method), t = reinterpret_cast<uintptr_t>(targetStart),
                   u = reinterpret_cast<uintptr_t>(target), v = reinterpret_cast<uintptr_t>(version);
        if (!(m < u && u == t && t < v && v - m <= lineLimit))
            return false;
        for (const char *p = method + std::strlen(method) + 1; p < target; ++p)
            if (*p != ' ' && *p != '\t')
                return true;
        return v - t != targetLength + 1;
    }

    struct Field
    {
        const char *name;
        const char *value;
        size_t valueSize;
    };

    static MHD_Result collectField(void *cls, MHD_ValueKind, const char *key, size_t, const char *value,
                                   size_t valueSize)
    {
        static_cast<std::vector<Field> *>(cls)->push_back({key, value, valueSize});
        return MHD_YES;
    }

    // The library turns each header line's end into zero bytes (two for CR LF, one for LF)
    // and measures a value up to the first zero byte: one the client sent inside a value, or
    // at its end, cuts it short unseen. The bytes from the version's or a value's end to the
    // next name are the line's end alone: zero bytes, at most two. The last value is followed
    // by its line end and the blank line's, both zero. Pointers that are not into one head,
    // in order, say nothing of that line. (A folded line leaves more between them: refused as
    // well, as a server may.)
    static bool fieldsHideZeroByte(const char *version, const std::vector<Field> &fields, size_t headLimit)
    {
        const char *end = version + std::strlen(version);
        for (const Field &f : fields) {
            const auto from = reinterpret_cast<uintptr_t>(end), to = reinterpret_cast<uintptr_t>(f.name);
            if (end && from < to && to - from <= headLimit &&
                (to - from > 2 || std::any_of(end, f.name, [](char c) { return c != '\0'; })))
                return true;
            end = f.value ? f.value + f.valueSize : nullptr;
        }
        return end && !fields.empty() && (end[0] != '\0' || end[1] != '\0');
    }

    static ssize_t produce(void *cls, uint64_t, char *buf, size_t max)
    {
        auto *producer = static_cast<std::shared_ptr<HttpResponse::Producer> *>(cls);
        const qint64 n = (**producer)(buf, max);
        return n > 0 ? ssize_t(n) : ssize_t(MHD_CONTENT_READER_END_OF_STREAM);
    }

    static void freeBody(void *cls) { delete static_cast<QByteArray *>(cls); }

    static void freeProducer(void *cls)
    {
        delete static_cast<std::shared_ptr<HttpResponse::Producer> *>(cls);
    }

    static MHD_Result queue(MHD_Connection *connection, HttpListener::Connection *c, HttpResponse r)
    {
        c->answered = true;
        MHD_Response *response = nullptr;
        if (r.producer) {
            response = MHD_create_response_from_callback(
                MHD_SIZE_UNKNOWN, 64 * 1024, &produce,
                new std::shared_ptr<HttpResponse::Producer>(r.producer), &freeProducer);
        } else if (r.fileDescriptor >= 0) {
            response = MHD_create_response_from_fd_at_offset64(r.fileLength, r.fileDescriptor, r.fileOffset);
            if (!response)
                ::close(r.fileDescriptor);
            const int buffer = HttpListener::downloadSendBuffer();
            const MHD_ConnectionInfo *info =
                buffer > 0 && r.fileLength > uint64_t(buffer)
                    ? MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)
                    : nullptr;
            if (info)
                ::setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        } else {
            // The body is shared with the reply, not copied (a listing page runs to megabytes).
            auto *body = new QByteArray(r.body);
            response = MHD_create_response_from_buffer_with_free_callback_cls(
                size_t(body->size()), const_cast<char *>(body->constData()), &freeBody, body);
            if (!response)
                delete body;
        }
        if (!response)
            return MHD_NO;
        for (const auto &h : std::as_const(r.headers)) {
            if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
                continue;
            MHD_add_response_header(response, h.first.constData(), h.second.constData());
        }
        if (r.closeConnection)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result ok = MHD_queue_response(connection, unsigned(r.status), response);
        MHD_destroy_response(response);
        return ok;
    }

    // The library passes over extra spaces between the method and the target and shows
    // neither the line nor the spaces; both strings point into the request line as received,
    // so the bytes between them tell. Only a short run of blanks right after the method's
    // end counts; pointers that are not into one line say nothing.
    static bool blanksBeforeTarget(const char *method, const char *url)
    {
        const size_t length = std::strlen(method);
        const auto m = reinterpret_cast<uintptr_t>(method), u = reinterpret_cast<uintptr_t>(url);
        if (u <= m + length + 1 || u > m + length + 16)
            return false;
        for (const char *p = method + length + 1; p != url; ++p) {
            if (*p != ' ' && *p != '\t')
                return false;
        }
        return true;
    }

    static MHD_Result access(void *cls, MHD_Connection *connection, const char *url, const char *method,
                             const char *version, const char *uploadData, size_t *uploadSize, void **context)
    {
        auto *self = static_cast<HttpListener *>(cls);
        auto *c = static_cast<HttpListener::Connection *>(*context);
        if (!c)
            return MHD_NO;
        if (!c->begun) {
            c->begun = true;
            HttpRequest request;
            request.method = commonWord(method);
            request.target = c->target;
            request.version = commonWord(version);
            request.headers.reserve(16);
            request.singleSpaced = !blanksBeforeTarget(method, url);
            if (hidesZeroByte(method, url, c->targetStart, size_t(c->target.size()), version,
                              self->m_limits.memoryPerConnection))
                request.target.append('\0');
            MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &collectHeader, &request);
            std::vector<Field> fields;
            fields.reserve(size_t(request.headers.size()));
            MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &collectField, &fields);
            if (fieldsHideZeroByte(version, fields, self->m_limits.memoryPerConnection) &&
                !request.headers.isEmpty())
                request.headers.last().second.append('\0');
            if (const MHD_ConnectionInfo *info =
                    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
                const auto *in = reinterpret_cast<const sockaddr_in *>(info->client_addr);
                if (in && in->sin_family == AF_INET)
                    request.peerAddress = dottedAddress(in->sin_addr);
            }
            c->transaction = self->m_handler.begin(request);
            if (!c->transaction)
                return MHD_NO;
            c->body = request.hasBody();
            self->watchHeaderDone(connection, c->body);
            // A reply without a body to read waits for the request's last call: one queued in
            // this first call counts as early and closes the connection after it.
            if (c->transaction->early && c->body) {
                if (request.expectsContinue())
                    return queue(connection, c, *c->transaction->early);
                c->draining = true;
                c->drainStart = std::chrono::steady_clock::now();
            }
            return MHD_YES;
        }
        if (c->answered) {
            *uploadSize = 0;
            return MHD_YES;
        }
        if (*uploadSize) {
            const size_t n = *uploadSize;
            *uploadSize = 0;
            self->watchBodyBytes(connection, n);
            if (c->draining) {
                c->drained += n;
                if (c->drained > self->m_limits.drainBytes ||
                    std::chrono::steady_clock::now() - c->drainStart > self->m_limits.drainTime) {
                    c->answered = true;
                    self->replyAndClose(connection, *c->transaction->early);
                    // The library closes the connection without a reply of its own.
                    return MHD_NO;
                }
                return MHD_YES;
            }
            if (!c->refusedBody && !c->transaction->receive(uploadData, n))
                c->refusedBody = true;
            return MHD_YES;
        }
        if (c->body)
            self->watchBodyDone(connection);
        if (c->ready) {
            HttpResponse r = std::move(*c->ready);
            c->ready.reset();
            return queue(connection, c, std::move(r));
        }
        if (c->transaction->early)
            return queue(connection, c, *c->transaction->early);
        if (c->transaction->lengthy && self->finishOnWorker(connection, c))
            return MHD_YES;
        return queue(connection, c, c->transaction->finish());
    }

    static void notifyConnection(void *cls, MHD_Connection *connection, void **,
                                 MHD_ConnectionNotificationCode code)
    {
        auto *self = static_cast<HttpListener *>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            self->watchStarted(connection);
        else
            self->watchClosed(connection);
    }

    static void completed(void *cls, MHD_Connection *connection, void **context,
                          MHD_RequestTerminationCode code)
    {
        static_cast<HttpListener *>(cls)->watchRequestDone(connection);
        auto *c = static_cast<HttpListener::Connection *>(*context);
        if (!c)
            return;
        if (c->transaction && !c->answered &&
            (code == MHD_REQUEST_TERMINATED_CLIENT_ABORT || code == MHD_REQUEST_TERMINATED_READ_ERROR)) {
            if (const std::optional<HttpResponse> r = c->transaction->interruptedReply())
                static_cast<HttpListener *>(cls)->replyInterrupted(connection, *r);
        }
        if (c->transaction && (code != MHD_REQUEST_TERMINATED_COMPLETED_OK || !c->answered))
            c->transaction->abandon();
        delete c;
        *context = nullptr;
    }
};

QByteArray HttpListener::rawReply(const HttpResponse &r)
{
    const char *reason = MHD_get_reason_phrase_for(unsigned(r.status));
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + (reason ? reason : "") + "\r\n";
    for (const auto &h : std::as_const(r.headers)) {
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
            h.first.compare("Connection", Qt::CaseInsensitive) == 0)
            continue;
        reply += h.first + ": " + h.second + "\r\n";
    }
    return reply + "Content-Length: " + QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n" +
           r.body;
}

void HttpListener::replyInterrupted(MHD_Connection *connection, const HttpResponse &r)
{
    // The library closes the connection after this call: the reply goes as far as the
    // socket takes it at once.
    std::lock_guard lock(m_watchMutex);
    const auto it = m_watched.find(connection);
    if (it == m_watched.end() || it->second.socket < 0 || it->second.closing || r.producer ||
        r.fileDescriptor >= 0)
        return;
    const QByteArray reply = rawReply(r);
    ::send(it->second.socket, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void HttpListener::replyAndClose(MHD_Connection *connection, const HttpResponse &r)
{
    // The library takes a reply only before the body or after its end: this one, given in
    // the middle of a body, goes straight to the socket, which the library then closes.
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info || r.producer || r.fileDescriptor >= 0)
        return;
    const int fd = info->connect_fd;
    const QByteArray reply = rawReply(r);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const auto waitFor = [&](short events) {
        while (!m_stopping) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd, events, 0};
            const int n = ::poll(&p, 1, int(std::min<qint64>(left.count(), 100)));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
        return false;
    };
    qsizetype at = 0;
    while (at < reply.size()) {
        const ssize_t n = ::send(fd, reply.constData() + at, size_t(reply.size() - at), MSG_NOSIGNAL);
        if (n > 0)
            at += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT))
            continue;
        else
            return;
    }
    // A close with body bytes still unread would reset the connection, and a reset can
    // destroy the reply before the client has read it: the reply ends the sending side,
    // and the rest of the body is dropped on a worker until the client closes (bounded in
    // time), through a second descriptor that keeps the socket open after the library has
    // closed its own.
    ::shutdown(fd, SHUT_WR);
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0)
        return;
    std::lock_guard lock(m_workMutex);
    if (m_stopping) {
        ::close(kept);
        return;
    }
    m_workers.start([this, kept] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        char sink[16 * 1024];
        while (!m_stopping && std::chrono::steady_clock::now() < deadline) {
            pollfd p{kept, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready <= 0)
                continue;
            const ssize_t n = ::recv(kept, sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                break;
        }
        ::close(kept);
    });
}

bool HttpListener::finishOnWorker(MHD_Connection *connection, Connection *c)
{
    std::lock_guard lock(m_workMutex);
    // While stopping, the reply is made where the request ended: no connection may stay
    // suspended when the daemon stops.
    if (m_stopping)
        return false;
    MHD_suspend_connection(connection);
    m_workers.start([connection, c] {
        c->ready = c->transaction->finish();
        // The library calls the request's handler again, which sends the reply.
        MHD_resume_connection(connection);
    });
    return true;
}

HttpListener::HttpListener(HttpRequestHandler &handler, Limits limits) : m_handler(handler), m_limits(limits)
{
    m_workers.setMaxThreadCount(int(limits.workers));
}

HttpListener::~HttpListener()
{
    stop();
}

int HttpListener::start(uint16_t port)
{
    if (m_daemon)
        return EALREADY;
    // A write to a connection the client has closed must fail, not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    m_port = ntohs(addr.sin_port);
    // poll, not epoll: the library's edge-triggered epoll can miss a close that arrives with
    // the last bytes of a body, and then holds a dropped upload (and its temporary file)
    // until the idle timeout. The library listens on no socket: the front accepts and hands
    // it the connections it does not answer itself, and keeps the caps (per server and per
    // address). The library's own cap is split among its threads, and a connection handed to
    // a thread at its share (counted only once the thread takes it from its queue) leaves a
    // lock of that thread held, which hangs the thread at the next stop: its cap is far above
    // anything the front lets through, closing connections included.
    m_daemon = MHD_start_daemon(
        MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET, 0,
        nullptr, nullptr, &HttpListenerCallbacks::access, this, MHD_OPTION_THREAD_POOL_SIZE, m_limits.threads,
        MHD_OPTION_CONNECTION_LIMIT, m_limits.connections * 8 * m_limits.threads,
        MHD_OPTION_CONNECTION_TIMEOUT, m_limits.idleTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        m_limits.memoryPerConnection, MHD_OPTION_URI_LOG_CALLBACK, &HttpListenerCallbacks::uriLog, nullptr,
        MHD_OPTION_UNESCAPE_CALLBACK, &HttpListenerCallbacks::unescape, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
        &HttpListenerCallbacks::completed, this, MHD_OPTION_NOTIFY_CONNECTION,
        &HttpListenerCallbacks::notifyConnection, this, MHD_OPTION_END);
    if (!m_daemon) {
        ::close(fd);
        return EIO;
    }
    m_listenFd = fd;
    if (!frontStart()) {
        const int e = errno;
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
        ::close(fd);
        m_listenFd = -1;
        return e ? e : EIO;
    }
    m_watchStop = false;
    m_watchdog = std::thread([this] { watchdog(); });
    return 0;
}

namespace {

// True when the socket holds a whole request head not yet read (past the heads the front
// answered, when its peeks keep an offset): its client is no trickler, only not served yet
// (on a busy machine the front may read it a while later). A peek moves such an offset on:
// it is put back, while the caller keeps the socket's other readers out.
bool wholeHeadWaits(int socket)
{
    if (socket < 0)
        return false;
    int offset = -1;
    socklen_t size = sizeof offset;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) != 0)
        offset = -1;
    char head[8 * 1024];
    const ssize_t n = ::recv(socket, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (offset >= 0)
        ::setsockopt(socket, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset);
    return n > 0 && memmem(head, size_t(n), "\r\n\r\n", 4);
}

} // namespace

HttpListener::Watched *HttpListener::longestWaitingLocked(uint32_t address)
{
    std::vector<const Watched *> passedOver;
    for (;;) {
        Watched *oldest = nullptr;
        const void *oldestKey = nullptr;
        const auto consider = [&](const void *key, Watched &o) {
            if (!o.closing && o.phase == Watched::Phase::Header && o.address == address &&
                (!oldest || o.since < oldest->since) &&
                std::find(passedOver.begin(), passedOver.end(), &o) == passedOver.end()) {
                oldest = &o;
                oldestKey = key;
            }
        };
        for (auto &[key, w] : m_watched)
            consider(key, w);
        for (auto &[fd, w] : m_handed)
            consider(nullptr, w);
        if (!oldest)
            return nullptr;
        // A front's connection (alive while watched) is read by its front's thread meanwhile.
        std::unique_lock<std::mutex> reading;
        if (oldest->front)
            reading = std::unique_lock(static_cast<const FrontConnection *>(oldestKey)->reading);
        if (!wholeHeadWaits(oldest->socket))
            return oldest;
        passedOver.push_back(oldest);
    }
}

bool HttpListener::admitLocked(const void *key, Watched w)
{
    // An address at its cap makes room the same way: everyone behind one router shares it.
    if (openFromLocked(w.address) >= m_limits.perAddress) {
        Watched *oldest = longestWaitingLocked(w.address);
        if (!oldest && w.front) {
            ZLOG("WebServer: connection closed: its address holds too many connections");
            return false;
        }
        closeWatched(oldest ? *oldest : w, "its address holds too many connections");
    }
    const auto isOpen = [](const auto &entry) { return !entry.second.closing; };
    const auto open = std::count_if(m_watched.cbegin(), m_watched.cend(), isOpen) +
                      std::count_if(m_handed.cbegin(), m_handed.cend(), isOpen);
    if (!w.closing && size_t(open) >= m_limits.connections) {
        // The address holding the most connections gives up its longest waiting one (the next
        // address when it has none waiting): a flood from a few addresses reopening its
        // connections never puts out a client from elsewhere that has just connected.
        std::unordered_map<uint32_t, size_t> perAddress;
        const auto count = [&](const auto &entry) {
            if (!entry.second.closing)
                ++perAddress[entry.second.address];
        };
        std::for_each(m_watched.cbegin(), m_watched.cend(), count);
        std::for_each(m_handed.cbegin(), m_handed.cend(), count);
        std::vector<std::pair<size_t, uint32_t>> byCount;
        for (const auto &[address, count] : perAddress)
            byCount.emplace_back(count, address);
        std::sort(byCount.begin(), byCount.end(), std::greater<>());
        Watched *oldest = nullptr;
        for (size_t i = 0; i < byCount.size() && !oldest; ++i)
            oldest = longestWaitingLocked(byCount[i].second);
        // Nobody waits for a header: a reply that its client takes nothing of makes room.
        const char *why = "the server is full";
        for (size_t i = 0; i < byCount.size() && !oldest; ++i) {
            oldest = longestStalledLocked(byCount[i].second);
            if (oldest)
                why = "the server is full and its reply went nowhere";
        }
        if (!oldest && w.front) {
            ZLOG("WebServer: connection closed: the server is full");
            return false;
        }
        closeWatched(oldest ? *oldest : w, why);
    }
    m_watched.insert_or_assign(key, w);
    return true;
}

std::chrono::milliseconds HttpListener::stalledFor(const Watched &w)
{
    int waiting = 0;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (w.socket < 0 || ::ioctl(w.socket, TIOCOUTQ, &waiting) != 0 || waiting <= 0 ||
        ::getsockopt(w.socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(info.tcpi_last_data_sent);
}

HttpListener::Watched *HttpListener::longestStalledLocked(uint32_t address)
{
    Watched *stalled = nullptr;
    std::chrono::milliseconds longest = m_limits.stalledReply;
    for (auto &[key, o] : m_watched) {
        if (o.closing || o.phase != Watched::Phase::Busy || o.address != address)
            continue;
        if (const auto gone = stalledFor(o); gone >= longest) {
            stalled = &o;
            longest = gone;
        }
    }
    return stalled;
}

size_t HttpListener::stalledReplies()
{
    std::lock_guard lock(m_watchMutex);
    return size_t(std::count_if(m_watched.cbegin(), m_watched.cend(), [this](const auto &entry) {
        const Watched &o = entry.second;
        return !o.closing && o.phase == Watched::Phase::Busy && stalledFor(o) >= m_limits.stalledReply;
    }));
}

size_t HttpListener::openFromLocked(uint32_t address) const
{
    const auto fromThere = [&](const auto &entry) {
        return !entry.second.closing && entry.second.address == address;
    };
    return size_t(std::count_if(m_watched.cbegin(), m_watched.cend(), fromThere) +
                  std::count_if(m_handed.cbegin(), m_handed.cend(), fromThere));
}

void HttpListener::watchStarted(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo *client =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    Watched w;
    w.socket = info ? ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
    w.since = Clock::now();
    const auto *in = client ? reinterpret_cast<const sockaddr_in *>(client->client_addr) : nullptr;
    if (in && in->sin_family == AF_INET)
        w.address = in->sin_addr.s_addr;
    std::lock_guard lock(m_watchMutex);
    // A socket the front handed over goes on waiting for its header since it began to (and
    // stays closed when it was closed meanwhile).
    const auto handed = info ? m_handed.find(info->connect_fd) : m_handed.end();
    if (handed != m_handed.end()) {
        w.since = handed->second.since;
        w.closing = handed->second.closing;
        if (handed->second.socket >= 0)
            ::close(handed->second.socket);
        m_handed.erase(handed);
        m_watched.insert_or_assign(connection, w);
        return;
    }
    admitLocked(connection, w);
}

void HttpListener::watchClosed(const void *key)
{
    std::lock_guard lock(m_watchMutex);
    const auto it = m_watched.find(key);
    if (it == m_watched.end())
        return;
    if (it->second.socket >= 0)
        ::close(it->second.socket);
    m_watched.erase(it);
}

void HttpListener::watchHeaderDone(const void *key, bool body, Clock::time_point now)
{
    std::lock_guard lock(m_watchMutex);
    const auto it = m_watched.find(key);
    if (it == m_watched.end())
        return;
    it->second.phase = body ? Watched::Phase::Body : Watched::Phase::Busy;
    it->second.since = now;
    it->second.windowBytes = 0;
}

void HttpListener::watchBodyBytes(const void *key, uint64_t bytes)
{
    std::lock_guard lock(m_watchMutex);
    const auto it = m_watched.find(key);
    if (it != m_watched.end())
        it->second.windowBytes += bytes;
}

void HttpListener::watchBodyDone(const void *key)
{
    std::lock_guard lock(m_watchMutex);
    const auto it = m_watched.find(key);
    if (it != m_watched.end() && it->second.phase == Watched::Phase::Body)
        it->second.phase = Watched::Phase::Busy;
}

void HttpListener::watchRequestDone(const void *key, Clock::time_point now)
{
    // A kept connection waits for its next header from now on.
    std::lock_guard lock(m_watchMutex);
    const auto it = m_watched.find(key);
    if (it == m_watched.end())
        return;
    it->second.phase = Watched::Phase::Header;
    it->second.since = now;
}

void HttpListener::closeWatched(Watched &w, const char *why)
{
    // The library sees the connection end at its next poll and closes it.
    if (w.socket >= 0)
        ::shutdown(w.socket, SHUT_RDWR);
    w.closing = true;
    ZLOG("WebServer: connection closed: %s", why);
}

void HttpListener::watchdog()
{
    const auto shortest = std::min(m_limits.headerTimeout, m_limits.bodyRateWindow);
    const auto tick = std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(20),
                                                            std::chrono::milliseconds(1000));
    // The library closes its own idle connections; the front's are closed here.
    const auto idle = std::chrono::seconds(m_limits.idleTimeoutSeconds);
    constexpr auto handedGrace = std::chrono::seconds(5);
    std::unique_lock lock(m_watchMutex);
    while (!m_watchStop) {
        m_watchWake.wait_for(lock, tick);
        const Clock::time_point now = Clock::now();
        // A socket the library never reported taking (it refused it) no longer counts; one
        // it has not taken yet keeps its header deadline.
        std::erase_if(m_handed, [&](auto &entry) {
            if (now - entry.second.handedAt <= handedGrace)
                return false;
            if (entry.second.socket >= 0)
                ::close(entry.second.socket);
            return true;
        });
        for (auto &[fd, w] : m_handed)
            if (!w.closing && now - w.since > m_limits.headerTimeout)
                closeWatched(w, "its header took too long");
        for (auto &[connection, w] : m_watched) {
            if (w.closing)
                continue;
            if (w.phase == Watched::Phase::Header && now - w.since > m_limits.headerTimeout) {
                closeWatched(w, "its header took too long");
            } else if (w.front && w.phase == Watched::Phase::Header && now - w.since > idle) {
                closeWatched(w, "it was idle too long");
            } else if (w.phase == Watched::Phase::Body && now - w.since >= m_limits.bodyRateWindow) {
                const double seconds = std::chrono::duration<double>(now - w.since).count();
                if (double(w.windowBytes) < double(m_limits.minimumBodyRate) * seconds) {
                    closeWatched(w, "its body came too slowly");
                } else {
                    w.since = now;
                    w.windowBytes = 0;
                }
            }
        }
    }
}

void HttpListener::stop()
{
    if (!m_daemon)
        return;
    {
        std::lock_guard lock(m_workMutex);
        m_stopping = true;
    }
    // Workers resume their connections (or hand the front their replies) when done; none is
    // suspended after this.
    m_workers.waitForDone();
    frontStop();
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    {
        std::lock_guard lock(m_watchMutex);
        m_watchStop = true;
    }
    m_watchWake.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
    for (auto &[connection, w] : m_watched)
        if (w.socket >= 0)
            ::close(w.socket);
    m_watched.clear();
    for (auto &[fd, w] : m_handed)
        if (w.socket >= 0)
            ::close(w.socket);
    m_handed.clear();
    m_listenFd = -1;
    m_stopping = false;
}

} // namespace zembo
