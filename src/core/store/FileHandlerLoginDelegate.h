#pragma once

namespace zembo {

class FileHandler;

// Told the outcome of `FileHandler::loginToURLWithPassword`.
class FileHandlerLoginDelegate
{
public:
    virtual ~FileHandlerLoginDelegate() = default;
    virtual void fileHandlerLoggedInWithStatus(FileHandler *handler, bool ok) = 0;
};

} // namespace zembo
