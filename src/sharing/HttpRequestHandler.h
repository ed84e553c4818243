#pragma once

#include "sharing/HttpRequest.h"
#include "sharing/HttpTransaction.h"

#include <memory>

namespace zembo {

// What the listener hands each request to once its header has arrived (any thread).
class HttpRequestHandler
{
public:
    virtual ~HttpRequestHandler() = default;
    virtual std::unique_ptr<HttpTransaction> begin(const HttpRequest &request) = 0;
    // Brings what the handler knows of changes on disk up to date: called by the listener
    // after requests have come, before it begins them, which it then marks `changesTaken`.
    virtual void takeChanges() {}
};

} // namespace zembo
