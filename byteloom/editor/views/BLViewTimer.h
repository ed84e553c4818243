#pragma once

#include <functional>

namespace zembo {
class GestureClock;
}

namespace byteloom {

// A one-shot or repeating timer of a view, on the gesture clock that the views share (the
// system clock unless a test installs a manual one). It is stopped when it goes, so a view
// that is destroyed in the middle of a gesture is never called back.
class BLViewTimer
{
public:
    BLViewTimer() = default;
    ~BLViewTimer();
    BLViewTimer(const BLViewTimer &) = delete;
    BLViewTimer &operator=(const BLViewTimer &) = delete;

    void startOnce(double seconds, std::function<void()> fn);
    void startRepeating(double seconds, std::function<void()> fn);
    void stop();
    bool isActive() const { return m_id != 0; }

    // The clock every view timer and recognizer of the hex views uses.
    static zembo::GestureClock &clock();
    // Null restores the system clock.
    static void setClock(zembo::GestureClock *clock);

private:
    void arm();

    int m_id = 0;
    long long m_intervalMs = 0;
    bool m_repeating = false;
    std::function<void()> m_fn;
};

} // namespace byteloom
