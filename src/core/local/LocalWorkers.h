#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace zembo {

// The worker threads of the local stores. A store starts its workers here and never waits
// for them: each worker holds shared ownership of what it needs and ends on its own (a store
// that goes away sets its workers' stop flags). Ended threads are joined when the next one
// starts; waitForAll() joins the rest, for the end of the program and for tests, and the
// registry does the same when the process ends. A worker never waits for the main thread
// (reports are queued), so waiting for it there cannot deadlock.
class LocalWorkers
{
public:
    // Runs work on a new thread; `finished` becomes true after work has returned.
    static void start(std::function<void()> work, std::shared_ptr<std::atomic<bool>> finished);
    // Waits until every worker started so far has ended. Never called by a store.
    static void waitForAll();
    // Workers that have not ended yet.
    static int runningCount();
};

} // namespace zembo
