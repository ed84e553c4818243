/*
 * Runs callbacks after a delay on a replaceable clock, with at most one call pending per timer:
 * starting again cancels the previous one.
 */
#include "BLViewTimer.h"

#include "platform/ui/GestureClock.h"

#include <cmath>

namespace byteloom {

namespace {
zembo::GestureClock *g_clock = nullptr;
}

BLViewTimer::~BLViewTimer()
{
    stop();
}

zembo::GestureClock &BLViewTimer::clock()
{
    return g_clock ? *g_clock : zembo::GestureClock::system();
}

void BLViewTimer::setClock(zembo::GestureClock *clock)
{
    g_clock = clock;
}

void BLViewTimer::startOnce(double seconds, std::function<void()> fn)
{
    stop();
    m_intervalMs = std::llround(seconds * 1000);
    m_repeating = false;
    m_fn = std::move(fn);
    arm();
}

void BLViewTimer::startRepeating(double seconds, std::function<void()> fn)
{
    stop();
    // At least 1 ms, so that rearming never uses a zero delay; 1/60 s becomes 17.
    m_intervalMs = std::max(1LL, std::llround(seconds * 1000));
    m_repeating = true;
    m_fn = std::move(fn);
    arm();
}

void BLViewTimer::arm()
{
    m_id = clock().callAfter(m_intervalMs, [this] {
        m_id = 0;
        // The callback may stop or restart this timer, or destroy its owner: keep a copy.
        auto fn = m_fn;
        // Rearmed before the callback runs, so that a stop() inside it cancels the next call.
        if (m_repeating)
            arm();
        fn();
    });
}

void BLViewTimer::stop()
{
    if (m_id) {
        clock().cancel(m_id);
        m_id = 0;
    }
}

} // namespace byteloom
