// The listener's front: a thread that accepts every connection and answers plain GET and HEAD
// requests itself, with one epoll set over the connections it keeps, no copy of the head until
// it is known to be plain, and the reply's head and a small body in one send. What is not
// plain goes to the library with the connection, the request's bytes still unread.
//
// Where the socket keeps a peek offset, the heads answered stay in it, to be taken a few
// kilobytes at a time: one call per request instead of a peek and a read. The socket then
// stays readable, so the epoll set is told of new bytes only (edge-triggered).
#include "sharing/HttpListener.h"

#include "platform/foundation/Log.h"
#include "sharing/HttpRequestHandler.h"
#include "sharing/HttpRequestHead.h"

#include <microhttpd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace zembo {

namespace {

// A request head read by the front at most; a longer one goes to the library.
constexpr size_t frontHeadBytes = 8 * 1024;
// Heads answered are left unread in a socket that keeps a peek offset up to this many bytes.
constexpr size_t answeredBytes = 4 * 1024;
// What a connection between requests waits for: new bytes, or the client's end.
constexpr uint32_t readingEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;
// A file part up to this size is read and sent with the head; a longer one by the kernel.
constexpr uint64_t smallFileBytes = 64 * 1024;
// A produced body is sent in chunks of at most this much.
constexpr size_t chunkBytes = 64 * 1024;
// The most bytes one sendfile call is asked for (a 1 GiB download to a client on this machine
// ran at 0.7-0.9 of lighttpd's speed with 8 MiB calls, 0.95-1.06 with 128-512 KiB ones), and
// the most one connection sends in one round of the front's loop: a client that takes a large
// reply as fast as it comes does not keep the others waiting.
constexpr size_t sendfileBytes = 256 * 1024;
constexpr size_t bytesPerRound = 8 * 1024 * 1024;

// Epoll data of the two descriptors that are not connections.
void *const listenTag = reinterpret_cast<void *>(1);
void *const wakeTag = reinterpret_cast<void *>(2);

QByteArray dotted(uint32_t address)
{
    char text[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = address;
    return ::inet_ntop(AF_INET, &a, text, sizeof text) ? QByteArray(text) : QByteArray();
}

bool bodyless(int status)
{
    return status < 200 || status == 204 || status == 304;
}

// Wakes a front's loop through its wake-up descriptor.
void wake(int eventFd)
{
    const uint64_t one = 1;
    (void)!::write(eventFd, &one, sizeof one);
}

} // namespace

bool HttpListener::frontStart()
{
    // One front: a second one spent more processor time on each request (each front sleeps
    // and wakes more often with fewer requests a round), and one answers more requests a
    // second than a client on the same machine sends.
    auto f = std::make_unique<Front>();
    f->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    f->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event listen{}, woken{};
    listen.events = EPOLLIN;
    listen.data.ptr = listenTag;
    woken.events = EPOLLIN;
    woken.data.ptr = wakeTag;
    if (f->epoll < 0 || f->wake < 0 || ::epoll_ctl(f->epoll, EPOLL_CTL_ADD, f->wake, &woken) != 0 ||
        ::epoll_ctl(f->epoll, EPOLL_CTL_ADD, m_listenFd, &listen) != 0) {
        const int e = errno;
        for (int fd : {f->epoll, f->wake})
            if (fd >= 0)
                ::close(fd);
        errno = e;
        return false;
    }
    m_frontStopping = false;
    m_acceptResting.reset();
    f->swept = Clock::now();
    Front &front = *f;
    m_front = std::move(f);
    front.thread = std::thread([this, &front] {
        ::pthread_setname_np(::pthread_self(), "http-front");
        frontLoop(front);
    });
    return true;
}

void HttpListener::frontStop()
{
    if (!m_front)
        return;
    Front &f = *m_front;
    m_frontStopping = true;
    wake(f.wake);
    f.thread.join();
    for (auto &[key, c] : f.connections) {
        if (c->transaction)
            c->transaction->abandon();
        if (c->file >= 0)
            ::close(c->file);
        watchClosed(c.get());
        ::close(c->fd);
    }
    ::close(f.epoll);
    ::close(f.wake);
    m_front.reset();
    ::close(m_listenFd);
}

void HttpListener::frontLoop(Front &f)
{
    epoll_event events[64];
    while (!m_frontStopping) {
        const int timeout = !f.readAgain.empty() ? 0 : m_acceptResting ? 100 : 1000;
        const int n = ::epoll_wait(f.epoll, events, 64, timeout);
        if (n < 0 && errno != EINTR)
            break;
        f.now = Clock::now();
        for (int i = 0; i < n && !m_frontStopping; ++i) {
            void *tag = events[i].data.ptr;
            if (tag == listenTag) {
                frontAccept(f);
                continue;
            }
            if (tag == wakeTag) {
                uint64_t count;
                (void)!::read(f.wake, &count, sizeof count);
                frontTakeWorkerReplies(f);
                continue;
            }
            // A connection closed earlier in this round has left the table.
            const auto it = f.connections.find(static_cast<FrontConnection *>(tag));
            if (it == f.connections.end())
                continue;
            FrontConnection &c = *it->second;
            if (c.waitingForWorker)
                continue;
            if (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                c.peerEnded = true;
            if (c.transaction)
                frontPump(c);
            else
                frontRead(c);
        }
        std::vector<FrontConnection *> again;
        again.swap(f.readAgain);
        for (FrontConnection *key : again) {
            const auto it = f.connections.find(key);
            if (it != f.connections.end() && !it->second->transaction && !it->second->waitingForWorker)
                frontRead(*it->second);
        }
        // The round's requests are begun once all have been looked at and the handler has
        // taken the changes on disk after that: each request came before, so a change made
        // before it came is known without a look per request.
        if (!f.looked.empty()) {
            m_handler.takeChanges();
            std::vector<FrontConnection *> looked;
            looked.swap(f.looked);
            for (FrontConnection *key : looked) {
                const auto it = f.connections.find(key);
                if (it != f.connections.end() && it->second->looked)
                    frontBegin(*it->second);
            }
        }
        if (m_acceptResting && f.now - *m_acceptResting >= std::chrono::milliseconds(500))
            frontListenAgain();
        if (f.now - f.swept >= std::chrono::seconds(1))
            frontSweep(f);
    }
}

void HttpListener::frontListenAgain()
{
    if (!m_acceptResting)
        return;
    m_acceptResting.reset();
    epoll_event listen{};
    listen.events = EPOLLIN;
    listen.data.ptr = listenTag;
    ::epoll_ctl(m_front->epoll, EPOLL_CTL_ADD, m_listenFd, &listen);
}

void HttpListener::frontAccept(Front &f)
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors, the listening socket stays readable: it rests for a moment
            // (or until one of the front's connections closes) instead of waking the loop at
            // once again. Anything else (a connection gone before its accept) waits for the
            // next one.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                ::epoll_ctl(f.epoll, EPOLL_CTL_DEL, m_listenFd, nullptr);
                m_acceptResting = Clock::now();
            }
            return;
        }
        auto c = std::make_unique<FrontConnection>();
        c->fd = fd;
        c->peer = peer;
        c->address = peer.sin_addr.s_addr;
        Watched w;
        w.front = true;
        w.since = Clock::now();
        w.address = c->address;
        w.socket = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        bool admitted;
        {
            std::lock_guard lock(m_watchMutex);
            admitted = w.socket >= 0 && admitLocked(c.get(), w);
        }
        if (!admitted) {
            if (w.socket >= 0)
                ::close(w.socket);
            ::close(fd);
            continue;
        }
        const int one = 1, zero = 0;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c->peekOffset = ::setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &zero, sizeof zero) == 0;
        c->addressText = dotted(c->address);
        frontAdd(f, std::move(c));
    }
}

void HttpListener::frontAdd(Front &f, std::unique_ptr<FrontConnection> c)
{
    FrontConnection &kept = *c;
    f.connections.emplace(c.get(), std::move(c));
    // Bytes that came before are told at once.
    epoll_event e{};
    e.events = kept.events = readingEvents;
    e.data.ptr = &kept;
    if (::epoll_ctl(f.epoll, EPOLL_CTL_ADD, kept.fd, &e) != 0)
        frontClose(kept, false);
}

void HttpListener::frontWatch(FrontConnection &c, uint32_t events)
{
    if (c.events == events)
        return;
    c.events = events;
    epoll_event e{};
    e.events = events;
    e.data.ptr = &c;
    ::epoll_ctl(m_front->epoll, EPOLL_CTL_MOD, c.fd, &e);
}

void HttpListener::frontRead(FrontConnection &c)
{
    if (c.looked)
        return;
    char head[frontHeadBytes];
    // From past the heads answered (the peek moves the offset past what it saw).
    ssize_t n;
    {
        std::lock_guard lock(c.reading);
        n = ::recv(c.fd, head, sizeof head, MSG_PEEK);
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        frontClose(c, false);
        return;
    }
    if (n < 0)
        return;
    HttpRequest request;
    bool closeAfter = false;
    const std::optional<size_t> length = parsePlainRequestHead(head, size_t(n), request, closeAfter);
    if (!length) {
        // A zero byte in the head so far (up to its blank line, when that has come) makes the
        // request unreadable: answered here, as the library would cut the line short there
        // unseen. A head longer than the front reads is looked at up to what the library
        // takes of it (waited for as it arrives, within the header deadline), so a zero byte
        // is caught wherever it lies.
        size_t seen = size_t(n), cap = sizeof head;
        const char *end = static_cast<const char *>(memmem(head, seen, "\r\n\r\n", 4));
        bool zero = std::memchr(head, '\0', end ? size_t(end - head) : seen);
        std::unique_ptr<char[]> whole;
        if (!zero && !end && seen == sizeof head && m_limits.memoryPerConnection > sizeof head) {
            cap = m_limits.memoryPerConnection;
            whole.reset(new char[cap]);
            frontPeekPastAnswered(c);
            ssize_t m;
            {
                std::lock_guard lock(c.reading);
                m = ::recv(c.fd, whole.get(), cap, MSG_PEEK);
            }
            if (m > 0) {
                seen = size_t(m);
                end = static_cast<const char *>(memmem(whole.get(), seen, "\r\n\r\n", 4));
                zero = std::memchr(whole.get(), '\0', end ? size_t(end - whole.get()) : seen);
            }
        }
        if (zero) {
            ZLOG("Web Server: Error occurred while receiving file.");
            // What has come is taken (a close with it unread could reset the connection
            // before the client reads the reply); the reply ends the connection.
            c.answered += seen;
            frontTakeAnswered(c);
            watchHeaderDone(&c, false, m_front->now);
            c.closeAfter = true;
            c.progress = m_front->now;
            HttpResponse r = HttpResponse::error(400, QStringLiteral("Bad request"));
            r.closeConnection = true;
            c.transaction = std::make_unique<HttpTransaction>();
            frontReply(c, std::move(r));
            return;
        }
        // A head still arriving is waited for here (woken by new bytes only, as they stay
        // unread), so that all of it is looked at; one longer than the front reads, or one
        // whose client has ended its sending, goes to the library as it is.
        if (!end && seen < cap && !c.peerEnded) {
            frontPeekPastAnswered(c);
            return;
        }
        frontHandOver(c);
        return;
    }
    c.answered += *length;
    c.sawMore = n > ssize_t(*length);
    if (c.sawMore)
        frontPeekPastAnswered(c);
    if ((!c.peekOffset || c.answered > answeredBytes) && !frontTakeAnswered(c)) {
        frontClose(c, false);
        return;
    }
    request.peerAddress = c.addressText;
    request.changesTaken = true;
    watchHeaderDone(&c, false, m_front->now);
    c.looked = std::move(request);
    c.closeAfter = closeAfter;
    m_front->looked.push_back(&c);
}

void HttpListener::frontBegin(FrontConnection &c)
{
    const HttpRequest request = std::move(*c.looked);
    c.looked.reset();
    c.transaction = m_handler.begin(request);
    if (!c.transaction) {
        frontClose(c, false);
        return;
    }
    c.progress = m_front->now;
    c.headRequest = request.method == "HEAD";
    if (c.transaction->early) {
        frontReply(c, *c.transaction->early);
    } else if (c.transaction->lengthy) {
        std::unique_lock lock(m_workMutex);
        if (m_stopping) {
            lock.unlock();
            frontReply(c, c.transaction->finish());
        } else {
            // Nothing is read from the connection until the worker's reply is sent.
            c.waitingForWorker = true;
            ::epoll_ctl(m_front->epoll, EPOLL_CTL_DEL, c.fd, nullptr);
            FrontConnection *connection = &c;
            Front *front = m_front.get();
            HttpTransaction *transaction = c.transaction.get();
            m_workers.start([front, connection, transaction] {
                HttpResponse r = transaction->finish();
                {
                    std::lock_guard replies(front->mutex);
                    front->replies.push_back({connection, std::move(r)});
                }
                wake(front->wake);
            });
        }
    } else {
        frontReply(c, c.transaction->finish());
    }
}

void HttpListener::frontTakeWorkerReplies(Front &f)
{
    std::vector<FrontReply> replies;
    {
        std::lock_guard lock(f.mutex);
        replies.swap(f.replies);
    }
    for (FrontReply &r : replies) {
        const auto it = f.connections.find(r.connection);
        if (it == f.connections.end())
            continue;
        FrontConnection &c = *it->second;
        c.waitingForWorker = false;
        epoll_event e{};
        e.events = c.events = readingEvents;
        e.data.ptr = &c;
        ::epoll_ctl(f.epoll, EPOLL_CTL_ADD, c.fd, &e);
        frontReply(c, std::move(r.response));
    }
}

void HttpListener::frontReply(FrontConnection &c, HttpResponse r)
{
    Front &f = *m_front;
    const time_t now = ::time(nullptr);
    if (now != f.dateSecond) {
        f.dateSecond = now;
        f.date = httpDate(now);
    }
    // The head is written into the connection's own string, whose room stays from one reply
    // to the next; the body goes beside it, uncopied.
    std::string &out = c.head;
    const auto add = [&out](const QByteArray &bytes) { out.append(bytes.constData(), size_t(bytes.size())); };
    const auto named = [](const QByteArray &name, QByteArrayView wanted) {
        return name.size() == wanted.size() && name.compare(wanted, Qt::CaseInsensitive) == 0;
    };
    const char *reason = MHD_get_reason_phrase_for(unsigned(r.status));
    out.clear();
    out += "HTTP/1.1 ";
    out += std::to_string(r.status);
    out += ' ';
    out += reason ? reason : "";
    out += "\r\n";
    bool hasDate = false;
    for (const auto &h : std::as_const(r.headers)) {
        if (named(h.first, "Content-Length") || named(h.first, "Transfer-Encoding") ||
            named(h.first, "Connection"))
            continue;
        hasDate = hasDate || named(h.first, "Date");
        add(h.first);
        out += ": ";
        add(h.second);
        out += "\r\n";
    }
    if (!hasDate && !f.date.isEmpty()) {
        out += "Date: ";
        add(f.date);
        out += "\r\n";
    }
    const bool noBody = bodyless(r.status);
    const bool headOnly = c.headRequest;
    if (!noBody) {
        if (r.producer) {
            out += "Transfer-Encoding: chunked\r\n";
        } else {
            out += "Content-Length: ";
            out += std::to_string(r.fileDescriptor >= 0 ? r.fileLength : quint64(r.body.size()));
            out += "\r\n";
        }
    }
    c.closeAfter = c.closeAfter || r.closeConnection;
    if (c.closeAfter)
        out += "Connection: close\r\n";
    out += "\r\n";
    c.sent = 0;
    c.body = QByteArray();
    if (noBody || headOnly) {
        if (r.fileDescriptor >= 0)
            ::close(r.fileDescriptor);
    } else if (r.producer) {
        c.producer = std::move(r.producer);
        if (r.fileDescriptor >= 0)
            ::close(r.fileDescriptor);
    } else if (r.fileDescriptor >= 0) {
        c.file = r.fileDescriptor;
        c.fileOffset = off_t(r.fileOffset);
        c.fileLeft = r.fileLength;
        if (c.fileLeft <= smallFileBytes) {
            // Small: read now and sent with the head.
            c.body = QByteArray(qsizetype(c.fileLeft), Qt::Uninitialized);
            const ssize_t got = ::pread(c.file, c.body.data(), size_t(c.fileLeft), c.fileOffset);
            ::close(c.file);
            c.file = -1;
            if (got != ssize_t(c.fileLeft)) {
                // The file got shorter since its size was told: the reply cannot be whole.
                c.fileLeft = 0;
                frontClose(c, true);
                return;
            }
            c.fileLeft = 0;
        } else if (const int buffer = downloadSendBuffer(); buffer > 0 && c.fileLeft > uint64_t(buffer)) {
            ::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        }
    } else {
        c.body = std::move(r.body);
    }
    frontPump(c);
}

void HttpListener::frontPump(FrontConnection &c)
{
    // Whether to go on after a write: with no room the connection waits for some; after an
    // error (or a file that ended early) the reply cannot be whole and the connection goes.
    size_t budget = bytesPerRound;
    const auto wrote = [&](ssize_t n) {
        if (n > 0 || (n < 0 && errno == EINTR)) {
            c.progress = m_front->now;
            budget -= std::min(budget, size_t(std::max<ssize_t>(n, 0)));
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            frontWatch(c, EPOLLOUT);
        else
            frontClose(c, true);
        return false;
    };
    for (;;) {
        if (budget == 0) {
            // The rest in a later round (the socket most likely has room at once).
            frontWatch(c, EPOLLOUT);
            return;
        }
        const size_t headSize = c.head.size(), total = headSize + size_t(c.body.size());
        while (c.sent < total) {
            // The rest of the head and the body in one call.
            iovec parts[2];
            int count = 0;
            if (c.sent < headSize)
                parts[count++] = {c.head.data() + c.sent, headSize - c.sent};
            const size_t bodyAt = c.sent > headSize ? c.sent - headSize : 0;
            if (bodyAt < size_t(c.body.size()))
                // Read only: the body may share its bytes with the reply it came from.
                parts[count++] = {const_cast<char *>(c.body.constData()) + bodyAt,
                                  size_t(c.body.size()) - bodyAt};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = size_t(count);
            const ssize_t n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL);
            if (!wrote(n))
                return;
            c.sent += size_t(std::max<ssize_t>(n, 0));
        }
        c.head.clear();
        c.sent = 0;
        if (c.fileLeft > 0) {
            const ssize_t n = ::sendfile(c.fd, c.file, &c.fileOffset,
                                         size_t(std::min<uint64_t>(c.fileLeft, sendfileBytes)));
            if (!wrote(n))
                return;
            c.fileLeft -= uint64_t(std::max<ssize_t>(n, 0));
            continue;
        }
        if (c.producer) {
            // The chunk's bytes in the body (its room kept from one chunk to the next), its
            // size line as the head.
            c.body.resize(qsizetype(chunkBytes) + 2);
            const qint64 n = (*c.producer)(c.body.data(), chunkBytes);
            if (n <= 0) {
                c.producer.reset();
                c.body = QByteArray();
                c.head = "0\r\n\r\n";
                continue;
            }
            char size[20];
            const int digits =
                std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
            c.head.assign(size, size_t(digits));
            c.body.resize(qsizetype(n));
            c.body += "\r\n";
            continue;
        }
        frontRequestDone(c);
        return;
    }
}

void HttpListener::frontRequestDone(FrontConnection &c)
{
    if (c.file >= 0) {
        ::close(c.file);
        c.file = -1;
    }
    // The transaction ends with its reply sent (a download counts as done from now).
    c.transaction.reset();
    c.body = QByteArray();
    if (c.closeAfter) {
        frontClose(c, false);
        return;
    }
    watchRequestDone(&c, m_front->now);
    frontWatch(c, readingEvents);
    // Bytes (or the client's end) that came before the reply wake nothing more.
    if (c.sawMore || c.peerEnded)
        m_front->readAgain.push_back(&c);
}

bool HttpListener::frontTakeAnswered(FrontConnection &c)
{
    // MSG_TRUNC drops what a TCP socket would hand over, uncopied; the peek offset goes back
    // by as much.
    if (c.answered == 0)
        return true;
    std::lock_guard lock(c.reading);
    const bool taken = ::recv(c.fd, nullptr, c.answered, MSG_TRUNC) == ssize_t(c.answered);
    c.answered = 0;
    return taken;
}

void HttpListener::frontPeekPastAnswered(FrontConnection &c)
{
    if (!c.peekOffset)
        return;
    const int at = int(c.answered);
    std::lock_guard lock(c.reading);
    ::setsockopt(c.fd, SOL_SOCKET, SO_PEEK_OFF, &at, sizeof at);
}

void HttpListener::frontHandOver(FrontConnection &c)
{
    // The library (and the watchdog) read the socket from its start, peeks too.
    if (!frontTakeAnswered(c)) {
        frontClose(c, false);
        return;
    }
    if (c.peekOffset) {
        const int none = -1;
        std::lock_guard lock(c.reading);
        ::setsockopt(c.fd, SOL_SOCKET, SO_PEEK_OFF, &none, sizeof none);
    }
    ::epoll_ctl(m_front->epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    {
        std::lock_guard lock(m_watchMutex);
        const auto it = m_watched.find(&c);
        if (it != m_watched.end()) {
            // The descriptor of its own goes with it: the watchdog can still close it.
            Watched w = it->second;
            w.front = false;
            w.handedAt = Clock::now();
            m_handed.insert_or_assign(c.fd, w);
            m_watched.erase(it);
        }
    }
    const int fd = c.fd;
    const sockaddr_in peer = c.peer;
    m_front->connections.erase(&c);
    // The library closes the socket when it cannot take it.
    if (MHD_add_connection(m_daemon, fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != MHD_YES) {
        std::lock_guard lock(m_watchMutex);
        const auto it = m_handed.find(fd);
        if (it != m_handed.end()) {
            if (it->second.socket >= 0)
                ::close(it->second.socket);
            m_handed.erase(it);
        }
    }
}

void HttpListener::frontClose(FrontConnection &c, bool abandoned)
{
    if (c.transaction && abandoned)
        c.transaction->abandon();
    c.transaction.reset();
    if (c.file >= 0)
        ::close(c.file);
    watchClosed(&c);
    // Unread bytes would make the close a reset, which can destroy the last reply before
    // the client has read it.
    frontTakeAnswered(c);
    ::close(c.fd);
    m_front->connections.erase(&c);
    // A descriptor is free: accepting goes on, if it rested.
    frontListenAgain();
}

void HttpListener::frontSweep(Front &f)
{
    // A reply the client stopped taking ends after the idle time-out, as in the library.
    f.swept = Clock::now();
    const auto idle = std::chrono::seconds(m_limits.idleTimeoutSeconds);
    std::vector<FrontConnection *> stalled;
    for (auto &[key, c] : f.connections)
        if (c->transaction && !c->waitingForWorker && f.swept - c->progress > idle)
            stalled.push_back(key);
    for (FrontConnection *c : stalled) {
        ZLOG("WebServer: connection closed: its client stopped taking the reply");
        frontClose(*c, true);
    }
}

} // namespace zembo
