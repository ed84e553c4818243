#pragma once

#include <QThreadPool>

#include <memory>
#include <mutex>
#include <vector>

namespace zembo {

class ScaleOperation;

// The operation queue of one browser tab: runs thumbnail jobs on as many threads as the
// machine has cores. Destroying the queue cancels its jobs and waits for the running ones,
// so no job outlives it.
class ScaleOperationQueue
{
public:
    ScaleOperationQueue();
    ~ScaleOperationQueue();
    ScaleOperationQueue(const ScaleOperationQueue &) = delete;
    ScaleOperationQueue &operator=(const ScaleOperationQueue &) = delete;

    void addOperation(std::shared_ptr<ScaleOperation> operation);
    // Cancels every job not finished yet (queued ones never start).
    void cancelAllOperations();
    // Waits for the running and queued jobs; false when the time ran out (msecs >= 0).
    bool waitUntilAllOperationsAreFinished(int msecs = -1);
    int maxConcurrentOperationCount() const;

private:
    QThreadPool m_pool;
    std::mutex m_mutex;
    std::vector<std::weak_ptr<ScaleOperation>> m_operations;
};

} // namespace zembo
