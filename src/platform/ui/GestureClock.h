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
    // When an input event happened, from the timestamp it carries (0: none). The real clock
    // answers the event's own time, so that speeds stay true when events arrive bunched up
    // behind a busy main thread; a manual clock answers its own time.
    virtual qint64 eventTimeMs(quint64 /*timestamp*/) const { return nowMs(); }
    // Calls fn once after ms milliseconds; answers an id for cancel().
    virtual int callAfter(qint64 ms, std::function<void()> fn) = 0;
    virtual void cancel(int id) = 0;

    // The real clock (monotonic time, Qt timers on the calling thread's event loop).
    static GestureClock &system();
};

} // namespace zembo
