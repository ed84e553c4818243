#pragma once

#include "BLByteArray.h"
#include "BLProgressTracker.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace byteloom {

// Runs one byte search at a time on a worker thread over a snapshot of the array, so edits
// made meanwhile never change the bytes under it. Starting a newer search cancels the older
// one, whose result is dropped. The search lets go of the file pages it maps as it scans
// them, so that the process holds a step of the file at a time; after delivering a result,
// the worker drops the pages the search read from the cache. Main thread only.
class BLByteSearchWorker
{
public:
    using Completion = std::function<void(std::uint64_t index)>;

    BLByteSearchWorker();
    ~BLByteSearchWorker();
    BLByteSearchWorker(const BLByteSearchWorker &) = delete;
    BLByteSearchWorker &operator=(const BLByteSearchWorker &) = delete;

    void startSearch(const BLByteArray &array, const BLByteArray &needle, BLRange range, bool forwards,
                     Completion completion);
    // Cancels the running search; its completion is not called.
    void cancel();
    // The running search's tracker (progress in bytes), or null.
    const std::shared_ptr<BLProgressTracker> &tracker() const { return m_tracker; }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> m_current;
    std::uint64_t m_generation = 0;
    std::shared_ptr<BLProgressTracker> m_tracker;
    std::thread m_thread;
};

} // namespace byteloom
