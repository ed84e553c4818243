#pragma once

#include "BLMainThreadDispatcher.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace byteloom {

class BLProgressTracker;

// What a tracker tells its delegate; both optional.
class BLProgressTrackerDelegate
{
public:
    virtual ~BLProgressTrackerDelegate();
    // From the timer, on the thread that began tracking, when the fraction changed.
    virtual void progressTrackerDidChangeProgressTo(BLProgressTracker &tracker, double fraction);
    // On the main thread, after noteFinished().
    virtual void progressTrackerDidFinish(BLProgressTracker &tracker);
};

// A bar that shows a fraction.
class BLProgressIndicator
{
public:
    virtual ~BLProgressIndicator();
    virtual void setProgressAnimated(float progress, bool animated) = 0;
};

// What a worker's inner loops use: one counter to add to and one flag to poll. Without a
// tracker both point at local dummies, so the loops never test for a missing tracker.
struct BLProgressSink
{
    std::atomic<std::uint64_t> *progress;
    const std::atomic<std::int32_t> *cancel;

    bool cancelled() const { return cancel->load(std::memory_order_relaxed) != 0; }
    void add(std::uint64_t amount) const { progress->fetch_add(amount, std::memory_order_relaxed); }
};

// Holds a sink over a tracker, or over its own dummies when there is none.
class BLProgressSinkHolder
{
public:
    explicit BLProgressSinkHolder(BLProgressTracker *tracker);
    const BLProgressSink &sink() const { return m_sink; }

private:
    std::atomic<std::uint64_t> m_dummyProgress{0};
    std::atomic<std::int32_t> m_dummyCancel{0};
    BLProgressSink m_sink;
};

// Progress counter and cancel flag shared by one worker thread and the main thread, with a
// 1/30 s timer on the main thread that turns the counter into a fraction for an indicator
// and a delegate. Used for one operation and then discarded.
class BLProgressTracker : public std::enable_shared_from_this<BLProgressTracker>
{
public:
    static std::shared_ptr<BLProgressTracker> create();
    ~BLProgressTracker();

    // Written by the worker only (relaxed adds), read by the timer.
    std::atomic<std::uint64_t> currentProgress{0};
    // 0 while the operation may go on; 1 once cancellation was requested; never reset.
    std::atomic<std::int32_t> cancelRequested{0};

    void setMaxProgress(std::uint64_t value) { m_maxProgress.store(value, std::memory_order_relaxed); }
    std::uint64_t maxProgress() const { return m_maxProgress.load(std::memory_order_relaxed); }
    void setProgressIndicator(std::shared_ptr<BLProgressIndicator> indicator)
    {
        m_indicator = std::move(indicator);
    }
    const std::shared_ptr<BLProgressIndicator> &progressIndicator() const { return m_indicator; }
    void setDelegate(BLProgressTrackerDelegate *delegate) { m_delegate = delegate; }
    BLProgressTrackerDelegate *delegate() const { return m_delegate; }
    void setUserInfo(std::map<std::string, std::string> info) { m_userInfo = std::move(info); }
    const std::map<std::string, std::string> &userInfo() const { return m_userInfo; }

    // The timer's action: shows a changed fraction.
    void updateProgress();
    // Starts the 1/30 s timer on the calling thread and updates once at once.
    void beginTrackingProgress();
    void endTrackingProgress();
    bool isTracking() const { return m_timer != nullptr; }
    // From any thread, any number of times.
    void requestCancel();
    bool isCancelled() const { return cancelRequested.load(std::memory_order_relaxed) != 0; }
    // The worker's last step: the delegate hears progressTrackerDidFinish on the main thread.
    void noteFinished();

    BLProgressSink sink() { return BLProgressSink{&currentProgress, &cancelRequested}; }

private:
    BLProgressTracker() = default;

    std::atomic<std::uint64_t> m_maxProgress{0};
    std::shared_ptr<BLProgressIndicator> m_indicator;
    std::unique_ptr<BLMainThreadDispatcher::Timer> m_timer;
    double m_lastSetValue = 0.0;
    std::map<std::string, std::string> m_userInfo;
    BLProgressTrackerDelegate *m_delegate = nullptr;
};

} // namespace byteloom
