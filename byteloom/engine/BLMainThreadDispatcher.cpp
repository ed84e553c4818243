/*
 * Keeps the one dispatcher the program shares, with g_queueMutex guarding each read and
 * replacement of it.
 */
#include "BLMainThreadDispatcher.h"

#include "BLAssert.h"

#include <mutex>

namespace byteloom {

namespace {
std::mutex g_queueMutex;
std::shared_ptr<BLMainThreadDispatcher> g_shared;
} // namespace

BLMainThreadDispatcher::Timer::~Timer() = default;
BLMainThreadDispatcher::~BLMainThreadDispatcher() = default;

// The returned pointer owns nothing: it is good only while g_shared or another shared_ptr keeps
// the dispatcher.
BLMainThreadDispatcher *BLMainThreadDispatcher::shared()
{
    std::lock_guard<std::mutex> lock(g_queueMutex);
    BL_ASSERT(g_shared != nullptr); // the program installs one at start-up
    return g_shared.get();
}

void BLMainThreadDispatcher::setShared(std::shared_ptr<BLMainThreadDispatcher> dispatcher)
{
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g_shared = std::move(dispatcher);
}

} // namespace byteloom
