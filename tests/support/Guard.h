#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zembo::test {

// How long a wait for work goes on before it counts as hung: a guard, never a bound on the
// work. A loaded two-core machine may take minutes where a quiet one takes milliseconds, so
// waits for transfers, extractions, listings, fixtures and servers use it (or nothing
// shorter); the test program's own time limit is the last resort.
inline constexpr int kGuardMs = 10 * 60 * 1000;

// A count one thread raises and another waits for, asleep until it changes (no polling), up
// to the guard.
class CountWait
{
public:
    void add()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_count;
        }
        m_changed.notify_all();
    }
    int count() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    // Whether the count reached `least` before the guard ran out.
    bool waitUntil(int least)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kGuardMs),
                                  [&] { return m_count >= least; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

} // namespace zembo::test
