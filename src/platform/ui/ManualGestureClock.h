#pragma once

#include "platform/ui/GestureClock.h"

#include <map>

namespace zembo {

// A clock that moves only when told: advance() runs the calls that fall due, in time order.
class ManualGestureClock : public GestureClock
{
public:
    qint64 nowMs() const override { return m_now; }
    int callAfter(qint64 ms, std::function<void()> fn) override;
    void cancel(int id) override;
    void advance(qint64 ms);
    int pendingCalls() const { return int(m_calls.size()); }

private:
    struct Call
    {
        qint64 due;
        std::function<void()> fn;
    };
    qint64 m_now = 0;
    int m_nextId = 0;
    std::map<int, Call> m_calls;
};

} // namespace zembo
