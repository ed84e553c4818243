/*
 * Runs work on threads of its own and keeps them in one process-wide list until they are joined.
 * start() takes workers whose flag is set out of that list, adds the new one, and joins the ended
 * ones after the mutex is released. waitForAll() and the registry's destructor empty the list
 * through joinAll().
 */
#include "local/LocalWorkers.h"

#include <mutex>
#include <thread>
#include <vector>

namespace zembo {

namespace {

struct Registry
{
    struct Worker
    {
        std::shared_ptr<std::atomic<bool>> finished;
        std::thread thread;
    };

    std::mutex mutex;
    std::vector<Worker> workers;

    ~Registry() { joinAll(); }

    void joinAll()
    {
        // Joins run without the mutex, so a worker can call start() meanwhile; the loop repeats
        // until a round finds the list empty.
        for (;;) {
            std::vector<Worker> taken;
            {
                std::lock_guard lock(mutex);
                taken.swap(workers);
            }
            if (taken.empty())
                return;
            for (Worker &w : taken)
                w.thread.join();
        }
    }
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

void LocalWorkers::start(std::function<void()> work, std::shared_ptr<std::atomic<bool>> finished)
{
    Registry &r = registry();
    std::vector<Registry::Worker> ended;
    {
        std::lock_guard lock(r.mutex);
        for (auto it = r.workers.begin(); it != r.workers.end();) {
            // The flag is dereferenced here and in the thread, so finished must not be null.
            if (*it->finished) {
                ended.push_back(std::move(*it));
                it = r.workers.erase(it);
            } else {
                ++it;
            }
        }
        r.workers.push_back(
            Registry::Worker{finished, std::thread([work = std::move(work), finished]() mutable {
                                 work();
                                 // Whoever sees the flag true can rely on the captures of work
                                 // being destroyed.
                                 work = nullptr; // what it held goes first
                                 *finished = true;
                             })});
    }
    // Their functions have returned: joining only collects the threads.
    for (Registry::Worker &w : ended)
        w.thread.join();
}

void LocalWorkers::waitForAll()
{
    registry().joinAll();
}

int LocalWorkers::runningCount()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    int count = 0;
    for (const Registry::Worker &w : r.workers)
        count += *w.finished ? 0 : 1;
    return count;
}

} // namespace zembo
