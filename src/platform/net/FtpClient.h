#pragma once

#include "platform/net/FtpListingEntry.h"
#include "platform/net/FtpRequest.h"
#include "platform/net/FtpResult.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zembo {

// The process's FTP and FTPS client over libcurl: one worker thread drives every request
// through one multi handle, with a limit of connections per server. Download bytes are
// written on the worker; listing entries, progress (at most every 50 ms) and the outcome
// reach the main thread addressed to the object that made the request, and to nobody once
// it is gone. Only FTP is spoken; "ftps" is explicit TLS (required, never a fall-back to
// plain) on any port but 990 and implicit TLS on 990, with data connections protected and
// the server verified against the system's authorities and `ServerTrust`.
class FtpClient
{
public:
    struct Callbacks
    {
        std::function<void(std::vector<FtpListingEntry> &&entries)> listed;
        std::function<void(std::int64_t done, std::int64_t total)> progress;
        std::function<void(const FtpResult &result)> finished;
    };

    // A started request. Cancel ends it with `FtpFailureKind::Cancelled`.
    class Handle
    {
    public:
        Handle() = default;
        void cancel() const;
        bool isValid() const { return bool(m_cancelled); }
        bool operator==(const Handle &other) const { return m_cancelled == other.m_cancelled; }

    private:
        friend class FtpClient;
        explicit Handle(std::shared_ptr<std::atomic<bool>> cancelled) : m_cancelled(std::move(cancelled)) {}
        std::shared_ptr<std::atomic<bool>> m_cancelled;
    };

    static constexpr int kConnectTimeoutSeconds = 20;
    static constexpr int kStallTimeoutSeconds = 60;
    static constexpr int kImplicitTlsPort = 990;
    static constexpr int kConnectionsPerServer = 4;

    // The time limits and the port that speaks TLS from the first byte; tests shorten the
    // limits and move the port to one of their own. Read by each request as it starts.
    struct Limits
    {
        int connectTimeoutSeconds = kConnectTimeoutSeconds;
        int stallTimeoutSeconds = kStallTimeoutSeconds;
        int implicitTlsPort = kImplicitTlsPort;
    };
    static Limits limits();
    static void setLimits(const Limits &limits);

    static FtpClient &shared();
    ~FtpClient();

    // Starts the request; the callbacks run on the main thread while `receiver` lives.
    // `finished` comes exactly once (unless the receiver is gone).
    Handle start(const FtpRequest &request, QObject *receiver, Callbacks callbacks);

    struct Transfer;

private:
    FtpClient();
    void run();
    void wake();

    std::mutex m_mutex;
    std::deque<std::shared_ptr<Transfer>> m_incoming;
    std::atomic<bool> m_stopping{false};
    void *m_multi = nullptr;
    std::thread m_worker;
};

} // namespace zembo
