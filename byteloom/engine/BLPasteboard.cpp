/*
 * Keeps one process-wide pasteboard behind a mutex: setGeneral replaces it, and general returns a
 * plain pointer to it, null while none is installed.
 */
#include "BLPasteboard.h"

#include <mutex>

namespace byteloom {

namespace {
std::mutex g_pasteboardMutex;
std::shared_ptr<BLPasteboard> g_general;
} // namespace

BLPasteboard::~BLPasteboard() = default;

BLPasteboard *BLPasteboard::general()
{
    std::lock_guard<std::mutex> lock(g_pasteboardMutex);
    return g_general.get();
}

void BLPasteboard::setGeneral(std::shared_ptr<BLPasteboard> pasteboard)
{
    std::lock_guard<std::mutex> lock(g_pasteboardMutex);
    g_general = std::move(pasteboard);
}

} // namespace byteloom
