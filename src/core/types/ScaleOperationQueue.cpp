/*
 * Runs thumbnail jobs on a private thread pool and keeps weak references to them for cancelling.
 * Each pool task shares ownership of its job, so the list itself never prolongs a job's life.
 */
#include "core/types/ScaleOperationQueue.h"

#include "core/types/ScaleOperation.h"

#include <QThread>

#include <algorithm>

namespace zembo {

ScaleOperationQueue::ScaleOperationQueue()
{
    m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

ScaleOperationQueue::~ScaleOperationQueue()
{
    cancelAllOperations();
    m_pool.waitForDone();
}

void ScaleOperationQueue::addOperation(std::shared_ptr<ScaleOperation> operation)
{
    {
        std::lock_guard lock(m_mutex);
        // Drops the entries of jobs already freed, so the list does not grow with every job added.
        std::erase_if(m_operations, [](const std::weak_ptr<ScaleOperation> &op) { return op.expired(); });
        m_operations.push_back(operation);
    }
    m_pool.start([operation = std::move(operation)] { operation->main(); });
}

void ScaleOperationQueue::cancelAllOperations()
{
    std::lock_guard lock(m_mutex);
    for (const std::weak_ptr<ScaleOperation> &weak : m_operations) {
        if (std::shared_ptr<ScaleOperation> operation = weak.lock())
            operation->cancel();
    }
    m_operations.clear();
    // Discards the tasks still queued; running ones stop at their next isCancelled() check.
    m_pool.clear();
}

bool ScaleOperationQueue::waitUntilAllOperationsAreFinished(int msecs)
{
    return m_pool.waitForDone(msecs);
}

int ScaleOperationQueue::maxConcurrentOperationCount() const
{
    return m_pool.maxThreadCount();
}

} // namespace zembo
