#pragma once

#include "BLMainThreadDispatcher.h"

namespace byteloom {

// The engine's event-loop needs served by Qt: queued calls on the application's thread,
// QTimer for repeating timers, and a local event loop for waiting on a worker.
class BLQtMainThreadDispatcher final : public BLMainThreadDispatcher
{
public:
    bool isMainThread() const override;
    void postToMainThread(std::function<void()> fn) override;
    std::unique_ptr<Timer> startRepeatingTimer(double intervalSeconds, std::function<void()> fn) override;
    void runUntil(const std::function<bool()> &done) override;
    void wake() override;

    // Installs a shared instance for the engine (call once the QCoreApplication exists).
    static void install();
};

} // namespace byteloom
