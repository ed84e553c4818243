#pragma once

#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

struct MHD_Connection;
struct MHD_Daemon;

namespace zembo {

class HttpRequestHandler;
struct HttpResponse;

// The HTTP transport of the web server, and the only code that sees the HTTP library
// (libmicrohttpd): a few threads serving every connection by poll, IPv4 on any address,
// persistent connections, chunked bodies and "Expect: 100-continue", caps per server and
// per client address, an idle timeout, file parts sent by the kernel. Each request goes to
// the handler once its header has arrived; its body follows piece by piece on the same
// thread. A transaction whose finish() is lengthy has its connection suspended while a
// worker runs it, so that the other connections of that thread go on.
//
// A refusal decided before the body reaches the client whole: with "Expect: 100-continue"
// it takes the place of the "100 Continue"; otherwise the rest of the body is read and
// dropped (up to `drainBytes` or `drainTime`) before the reply, and only beyond that bound
// is the connection closed after it (the sending side first, the rest of the body dropped
// for a moment more, so that no reset destroys the reply).
class HttpListener
{
public:
    struct Limits
    {
        unsigned connections = 64;
        unsigned perAddress = 16;
        unsigned idleTimeoutSeconds = 30;
        size_t memoryPerConnection = 64 * 1024;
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
    bool isRunning() const { return m_daemon != nullptr; }
    // Stops accepting (the port is free afterwards), waits for the workers, shuts every
    // connection down and joins the threads. Blocks until then: call it on a worker, never
    // on the main thread.
    void stop();

private:
    struct Connection;
    friend struct HttpListenerCallbacks;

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
};

} // namespace zembo
