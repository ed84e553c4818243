#pragma once

#include <QtGlobal>

#include <functional>

namespace zembo {

// Time source and one-shot timers of the gesture recognizers; tests swap in a manual clock.
class GestureClock
{
public:
    virtual ~GestureClock();
    virtual qint64 nowMs() const = 0;
    // Calls fn once after ms milliseconds; answers an id for cancel().
    virtual int callAfter(qint64 ms, std::function<void()> fn) = 0;
    virtual void cancel(int id) = 0;

    // The real clock (monotonic time, Qt timers on the calling thread's event loop).
    static GestureClock &system();
};

} // namespace zembo
