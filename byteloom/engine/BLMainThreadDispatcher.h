#pragma once

#include <functional>
#include <memory>

namespace byteloom {

// What the engine needs from the program's event loop: main-thread delivery, a repeating
// timer on the calling thread, and waiting for a worker while events keep flowing. The
// program installs one implementation at start-up (the Qt adapter in byteloom/engine/qt).
class BLMainThreadDispatcher
{
public:
    // A running timer; destroying it stops the timer.
    class Timer
    {
    public:
        virtual ~Timer();
    };

    virtual ~BLMainThreadDispatcher();

    virtual bool isMainThread() const = 0;
    // Runs fn later on the main thread; never waits.
    virtual void postToMainThread(std::function<void()> fn) = 0;
    // Calls fn every interval seconds on the calling thread's event loop.
    virtual std::unique_ptr<Timer> startRepeatingTimer(double intervalSeconds, std::function<void()> fn) = 0;
    // Runs the calling thread's event loop until done() is true; timers and posted work keep
    // running meanwhile. wake() makes a waiting loop look at done() again.
    virtual void runUntil(const std::function<bool()> &done) = 0;
    virtual void wake() = 0;

    static BLMainThreadDispatcher *shared();
    static void setShared(std::shared_ptr<BLMainThreadDispatcher> dispatcher);
};

} // namespace byteloom
