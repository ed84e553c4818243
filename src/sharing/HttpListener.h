#pragma once

#include "sharing/HttpResponse.h"
#include "sharing/HttpTransaction.h"

#include <QByteArray>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;

namespace zembo {

class HttpRequestHandler;

// The HTTP transport of the web server, and the only code that sees the HTTP library
// (libmicrohttpd). A front thread of our own, which accepts every connection, answers plain
// requests itself (see parsePlainRequestHead: a GET or HEAD whose head came whole, read
// without taking it from the socket first; a head still arriving is waited for, up to what
// the front peeks at, and one holding a zero byte is answered 400); the first request that is
// not plain, or whose head is longer or cut off by the client's end, hands the connection with
// its unread bytes to the library, which keeps it from then on: a few threads serving by
// poll, IPv4 on any address, persistent connections, chunked bodies and "Expect:
// 100-continue", caps per server and per client address, an idle timeout, file parts sent by
// the kernel. Each request goes to the handler once its header has arrived; its body follows
// piece by piece on the same thread. A transaction whose finish() is lengthy has its
// connection suspended while a worker runs it, so that the other connections of that thread
// go on.
//
// A refusal decided before the body reaches the client whole: with "Expect: 100-continue"
// it takes the place of the "100 Continue"; otherwise the rest of the body is read and
// dropped (up to `drainBytes` or `drainTime`) before the reply, and only beyond that bound
// is the connection closed after it (the sending side first, the rest of the body dropped
// for a moment more, so that no reset destroys the reply).
//
// Clients that send slowly cannot hold the server: each request's header must arrive whole
// within `headerTimeout` of the connection's start (or of the previous reply's end), and a
// body must bring `minimumBodyRate` bytes a second over every `bodyRateWindow`, however
// their bytes trickle in; a watchdog thread closes the connections that fall behind. When
// the server holds `connections` connections, a new one takes the place of the connection
// that has waited longest for its header, or when none waits for one, of the connection whose
// reply has gone nowhere longest, at least `stalledReply` (its client takes none of the bytes
// waiting for it: a download that is never read cannot hold the server); when a client
// address holds `perAddress` of them, a new one from there takes the place of that address's
// connection that has waited longest.
class HttpListener
{
public:
    struct Limits
    {
        unsigned connections = 64;
        unsigned perAddress = 16;
        unsigned idleTimeoutSeconds = 30;
        std::chrono::milliseconds headerTimeout{10000};
        std::chrono::milliseconds stalledReply{5000};
        uint64_t minimumBodyRate = 1024;
        std::chrono::milliseconds bodyRateWindow{10000};
        // What the library keeps per connection: a request's header must fit in it (32 KiB
        // takes a target and a Destination each of a full-length path, percent-encoded), and
        // half of it is the buffer a body is read into. The library clears all of it before
        // each request on a kept connection, which at 64 KiB cost a tenth of a small GET.
        size_t memoryPerConnection = 32 * 1024;
        uint64_t drainBytes = 64ull * 1024 * 1024;
        std::chrono::milliseconds drainTime{10000};
        // Threads serving the connections, and workers for lengthy work.
        unsigned threads = 2;
        unsigned workers = 16;
    };

    HttpListener(HttpRequestHandler &handler, Limits limits);
    ~HttpListener();
    HttpListener(const HttpListener &) = delete;
    HttpListener &operator=(const HttpListener &) = delete;

    // Binds the port (0: any free one) and starts serving; 0 on success, else the errno of
    // the socket call that failed.
    int start(uint16_t port);
    // The port bound, read back after binding.
    uint16_t port() const { return m_port; }
    // Connections whose reply has gone nowhere for `stalledReply` or longer (any thread).
    size_t stalledReplies();
    bool isRunning() const { return m_daemon != nullptr; }
    // Stops accepting (the port is free afterwards), waits for the workers, shuts every
    // connection down and joins the threads. Blocks until then: call it on a worker, never
    // on the main thread.
    void stop();

private:
    struct Connection;
    friend struct HttpListenerCallbacks;
    using Clock = std::chrono::steady_clock;

    // What the watchdog knows of one connection (the library's or the front's, keyed by
    // their own objects); `socket` is a descriptor of its own for the connection's socket, so
    // a shutdown never reaches a descriptor reused meanwhile.
    struct Watched
    {
        enum class Phase { Header, Body, Busy };
        int socket = -1;
        Phase phase = Phase::Header;
        Clock::time_point since;
        uint64_t windowBytes = 0;
        uint32_t address = 0; // the client's IPv4 address, network order
        bool closing = false;
        bool front = false;
        Clock::time_point handedAt; // when the front handed it to the library
    };

    // Adds a connection at the caps' rules: at the server's cap the connection that has waited
    // longest for its header among those of the address holding the most makes room, at its
    // address's cap the one of that address that has; without one, the new connection goes
    // (closed, or for the front refused: false).
    bool admitLocked(const void *key, Watched w);
    // The open connection from the address that has waited longest for its header; null when
    // none waits for one. One whose whole head already waits in its socket is passed over: it
    // is being served, not trickling.
    Watched *longestWaitingLocked(uint32_t address);
    // The open connection from the address whose reply has gone nowhere longest, at least
    // `stalledReply`; null when there is none.
    Watched *longestStalledLocked(uint32_t address);
    // How long the reply on the connection's socket has gone nowhere: bytes wait in its send
    // queue and none has been sent for that long. Zero when nothing waits.
    static std::chrono::milliseconds stalledFor(const Watched &w);
    // The open connections from one client address.
    size_t openFromLocked(uint32_t address) const;
    void watchStarted(MHD_Connection *connection);
    void watchClosed(const void *key);
    // The request's header has arrived; with a body to come or not.
    void watchHeaderDone(const void *key, bool body, Clock::time_point now = Clock::now());
    void watchBodyBytes(const void *key, uint64_t bytes);
    void watchBodyDone(const void *key);
    void watchRequestDone(const void *key, Clock::time_point now = Clock::now());
    void closeWatched(Watched &w, const char *why);
    void watchdog();

    // The front (HttpListenerFront.cpp): a thread with one epoll set over the listening
    // socket, a wake-up descriptor and the connections it keeps.
    struct FrontConnection
    {
        int fd = -1;
        sockaddr_in peer{};
        uint32_t address = 0;
        QByteArray addressText;
        // The request being answered, and what of its reply is still to go.
        std::unique_ptr<HttpTransaction> transaction;
        uint32_t events = 0; // what the epoll set waits for
        bool waitingForWorker = false;
        bool headRequest = false;
        bool closeAfter = false;
        bool peerEnded = false; // the client has ended its sending (or the socket failed)
        // Whether the socket's peeks start at an offset it keeps (SO_PEEK_OFF: a peek moves
        // it on, a read back), past the heads answered but left unread (taken in one go
        // now and then, and before the socket is closed or handed over); and whether the
        // last peek saw bytes past the head it answered (a request sent before that reply).
        bool peekOffset = false;
        size_t answered = 0;
        bool sawMore = false;
        // Held by whatever reads the socket or moves its peek offset: its front, or the
        // admission of another connection looking whether a whole head waits in it.
        mutable std::mutex reading;
        // A plain request taken off the socket in this round, begun once the round's
        // requests have all been looked at.
        std::optional<HttpRequest> looked;
        // What of the reply is still to go from memory: its head (or a chunk's size line),
        // then its body (or the chunk); `sent` counts the bytes of the two already sent.
        std::string head;
        QByteArray body;
        size_t sent = 0;
        int file = -1;
        off_t fileOffset = 0;
        uint64_t fileLeft = 0;
        std::shared_ptr<HttpResponse::Producer> producer;
        Clock::time_point progress;
    };
    // A lengthy reply a worker made.
    struct FrontReply
    {
        FrontConnection *connection;
        HttpResponse response;
    };
    struct Front
    {
        int epoll = -1;
        int wake = -1;
        std::thread thread;
        std::unordered_map<FrontConnection *, std::unique_ptr<FrontConnection>> connections;
        // Workers' replies, handed over from their threads.
        std::mutex mutex;
        std::vector<FrontReply> replies;
        Clock::time_point swept;
        // When the loop last woke: the time of everything it does in that round.
        Clock::time_point now;
        // Connections whose socket held another request when their reply was sent: read
        // again in the next round (no new bytes will wake them).
        std::vector<FrontConnection *> readAgain;
        // Connections whose request was looked at in this round, to be begun at its end.
        std::vector<FrontConnection *> looked;
        time_t dateSecond = 0;
        QByteArray date;
    };
    void frontLoop(Front &f);
    void frontAccept(Front &f);
    void frontAdd(Front &f, std::unique_ptr<FrontConnection> c);
    void frontRead(FrontConnection &c);
    void frontBegin(FrontConnection &c);
    void frontReply(FrontConnection &c, HttpResponse r);
    void frontPump(FrontConnection &c);
    void frontRequestDone(FrontConnection &c);
    void frontHandOver(FrontConnection &c);
    void frontClose(FrontConnection &c, bool abandoned);
    void frontWatch(FrontConnection &c, uint32_t events);
    bool frontTakeAnswered(FrontConnection &c);
    void frontPeekPastAnswered(FrontConnection &c);
    void frontTakeWorkerReplies(Front &f);
    void frontSweep(Front &f);
    // Takes connections again after a rest at the descriptor limit.
    void frontListenAgain();
    bool frontStart();
    void frontStop();

    // The send buffer a large file download asks for (0: the kernel's automatic sizing).
    static int downloadSendBuffer();
    // A reply as bytes on the wire, closing the connection after it.
    static QByteArray rawReply(const HttpResponse &r);
    // Sends the reply to a client that ended its body early, before the library closes.
    void replyInterrupted(MHD_Connection *connection, const HttpResponse &r);
    // Writes the reply to the connection's socket in the middle of a body and closes the
    // sending side (the caller then has the library close the connection).
    void replyAndClose(MHD_Connection *connection, const HttpResponse &r);
    // Suspends the connection and has a worker make the reply; false while stopping (the
    // caller makes it then).
    bool finishOnWorker(MHD_Connection *connection, Connection *c);

    HttpRequestHandler &m_handler;
    Limits m_limits;
    MHD_Daemon *m_daemon = nullptr;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_workMutex;
    QThreadPool m_workers;
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_watchStop = false;
    std::unordered_map<const void *, Watched> m_watched;
    // The sockets handed to the library that it has not yet reported taking, by descriptor:
    // they keep their place under the caps, the watchdog and the header deadline meanwhile.
    std::unordered_map<int, Watched> m_handed;
    std::thread m_watchdog;

    std::unique_ptr<Front> m_front;
    std::atomic<bool> m_frontStopping{false};
    // The front's: since when accepting rests at the descriptor limit.
    std::optional<Clock::time_point> m_acceptResting;
};

} // namespace zembo
