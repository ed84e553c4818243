#pragma once

#include "sharing/HttpResponse.h"

#include <optional>

namespace zembo {

// The handling of one request. A handler may decide its reply before the body (a refusal,
// or a request without body); otherwise it is given the body as it arrives and asked for
// the reply at its end. Runs on one of the listener's threads; a lengthy finish() on one of
// its workers.
class HttpTransaction
{
public:
    virtual ~HttpTransaction() = default;

    // The reply decided before the body; none while the body is wanted.
    std::optional<HttpResponse> early;
    // finish() may take long (it reads a whole folder, copies or removes a tree, waits for
    // the disk): the listener calls it on a worker, off the threads that serve connections.
    bool lengthy = false;

    // A piece of the body; false stops taking it (the reply is then `finish()`'s, and the
    // rest of the body is dropped).
    virtual bool receive(const char *data, size_t size)
    {
        (void)data;
        (void)size;
        return true;
    }
    // The reply once the body has ended (or receive() refused more).
    virtual HttpResponse finish() { return early ? *early : HttpResponse::empty(500); }
    // The connection ended before the reply (the body was cut off).
    virtual void abandon() {}
    // The reply to a client that ended its body early (it closed its sending side), sent
    // while the connection still takes it; none: the connection just closes.
    virtual std::optional<HttpResponse> interruptedReply() { return std::nullopt; }
};

} // namespace zembo
