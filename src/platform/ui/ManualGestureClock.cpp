/*
 * Holds delayed calls by id and runs them from advance(), with nowMs() reading each call's own due
 * time while it runs.
 */
#include "platform/ui/ManualGestureClock.h"

namespace zembo {

int ManualGestureClock::callAfter(qint64 ms, std::function<void()> fn)
{
    const int id = ++m_nextId;
    m_calls.emplace(id, Call{m_now + ms, std::move(fn)});
    return id;
}

void ManualGestureClock::cancel(int id)
{
    m_calls.erase(id);
}

void ManualGestureClock::advance(qint64 ms)
{
    const qint64 target = m_now + ms;
    for (;;) {
        auto next = m_calls.end();
        // The strict comparison lets the lower id, scheduled earlier, win a tie.
        for (auto it = m_calls.begin(); it != m_calls.end(); ++it)
            if (it->second.due <= target && (next == m_calls.end() || it->second.due < next->second.due))
                next = it;
        if (next == m_calls.end())
            break;
        m_now = std::max(m_now, next->second.due);
        auto fn = std::move(next->second.fn);
        // Erased before it runs, so fn may schedule calls; those due by target run in this
        // advance() too.
        m_calls.erase(next);
        fn();
    }
    m_now = target;
}

} // namespace zembo
