/*
 * Carries progress from a worker to the main thread and cancellation back, through atomics. A
 * repeating timer reads the counter and passes a changed fraction to the indicator and delegate.
 * Set the maximum before beginTrackingProgress, and pair each begin with one end.
 */
#include "BLProgressTracker.h"

#include "BLAssert.h"
#include "BLRange.h"

namespace byteloom {

BLProgressTrackerDelegate::~BLProgressTrackerDelegate() = default;
void BLProgressTrackerDelegate::progressTrackerDidChangeProgressTo(BLProgressTracker &, double) {}
void BLProgressTrackerDelegate::progressTrackerDidFinish(BLProgressTracker &) {}

BLProgressIndicator::~BLProgressIndicator() = default;

// The sink holds only addresses, so a given tracker must outlive this holder.
BLProgressSinkHolder::BLProgressSinkHolder(BLProgressTracker *tracker)
    : m_sink(tracker ? tracker->sink() : BLProgressSink{&m_dummyProgress, &m_dummyCancel})
{}

std::shared_ptr<BLProgressTracker> BLProgressTracker::create()
{
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<BLProgressTracker>(new BLProgressTracker);
}

BLProgressTracker::~BLProgressTracker() = default;

void BLProgressTracker::updateProgress()
{
    const std::uint64_t current = currentProgress.load(std::memory_order_relaxed);
    const std::uint64_t total = maxProgress();
    // 32,768 of 65,536 gives 0.5; a total still at 0 gives 0 instead of a division by zero.
    const double fraction = current == 0 || total == 0 ? 0.0 : double(current) / double(total);
    if (fraction == m_lastSetValue)
        return;
    m_lastSetValue = fraction;
    if (m_indicator)
        m_indicator->setProgressAnimated(ld2f(fraction), true);
    if (m_delegate)
        m_delegate->progressTrackerDidChangeProgressTo(*this, m_lastSetValue);
}

void BLProgressTracker::beginTrackingProgress()
{
    BL_ASSERT(m_timer == nullptr);
    // The tracker owns the timer, so a shared pointer in its callback would keep both alive.
    std::weak_ptr<BLProgressTracker> weak = weak_from_this();
    m_timer = BLMainThreadDispatcher::shared()->startRepeatingTimer(1.0 / 30.0, [weak] {
        if (auto tracker = weak.lock())
            tracker->updateProgress();
    });
    updateProgress();
}

void BLProgressTracker::endTrackingProgress()
{
    BL_ASSERT(m_timer != nullptr);
    m_timer.reset();
}

void BLProgressTracker::requestCancel()
{
    cancelRequested.store(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void BLProgressTracker::noteFinished()
{
    BLMainThreadDispatcher *dispatcher = BLMainThreadDispatcher::shared();
    if (dispatcher->isMainThread()) {
        if (m_delegate)
            m_delegate->progressTrackerDidFinish(*this);
        return;
    }
    // The posted call takes the branch above, and its shared pointer keeps the tracker alive until
    // then.
    dispatcher->postToMainThread([tracker = shared_from_this()] { tracker->noteFinished(); });
}

} // namespace byteloom
