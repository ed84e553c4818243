#include "BLByteSearchWorker.h"

#include "BLMainThreadDispatcher.h"

namespace byteloom {

BLByteSearchWorker::BLByteSearchWorker() : m_current(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

BLByteSearchWorker::~BLByteSearchWorker()
{
    cancel();
}

void BLByteSearchWorker::cancel()
{
    m_current->store(0);
    if (m_tracker)
        m_tracker->requestCancel();
    if (m_thread.joinable())
        m_thread.join();
    m_tracker.reset();
}

void BLByteSearchWorker::startSearch(const BLByteArray &array, const BLByteArray &needle, BLRange range,
                                     bool forwards, Completion completion)
{
    cancel();
    const std::uint64_t generation = ++m_generation;
    m_current->store(generation);
    // Snapshots: copying a tree copies nodes only; the slices are shared and immutable.
    std::shared_ptr<BLByteArray> haystack = array.mutableCopy();
    std::shared_ptr<BLByteArray> pattern = needle.mutableCopy();
    auto tracker = BLProgressTracker::create();
    m_tracker = tracker;
    BLMainThreadDispatcher *dispatcher = BLMainThreadDispatcher::shared();
    m_thread = std::thread([=, current = m_current, completion = std::move(completion)] {
        std::uint64_t index = BLNotFound;
        try {
            // The pages leave the cache afterwards: the scan lets go of them as it goes, so
            // that a long range never becomes resident in this process all at once.
            index = haystack->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                *pattern, range, forwards, tracker.get(), BLByteArray::ScannedPages::Release);
        } catch (const std::exception &) {
            // A read that failed (file changed behind our back) finds nothing.
        }
        if (tracker->isCancelled())
            return;
        dispatcher->postToMainThread([current, generation, index, completion] {
            if (current->load() == generation)
                completion(index);
        });
        // With the answer on its way, what the search read leaves the cache (up to the match);
        // a newer search cancels this.
        BLRange scanned = range;
        if (index != BLNotFound && forwards)
            scanned.length = BLMin(index + pattern->length(), BLMaxRange(range)) - range.location;
        else if (index != BLNotFound)
            scanned = BLRange{index, BLMaxRange(range) - index};
        const BLProgressSink sink = tracker->sink();
        haystack->dropCachedFileBytesInRange(scanned, &sink);
    });
}

} // namespace byteloom
