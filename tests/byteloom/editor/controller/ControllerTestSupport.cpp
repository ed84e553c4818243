/*
 * Gives controller tests timers and posted calls that run only on request, and an editor whose
 * display is already sized when a test starts.
 */
#include "ControllerTestSupport.h"

#include "BLUndoManager.h"

#include <algorithm>

namespace byteloom::test {

ManualDispatcher::ManualTimer::~ManualTimer()
{
    auto &list = owner->timers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::unique_ptr<BLMainThreadDispatcher::Timer> ManualDispatcher::startRepeatingTimer(double,
                                                                                     std::function<void()> fn)
{
    auto timer = std::make_unique<ManualTimer>();
    timer->owner = this;
    timer->fn = std::move(fn);
    timers.push_back(timer.get());
    return timer;
}

void ManualDispatcher::runUntil(const std::function<bool()> &done)
{
    while (!done() && !posted.empty()) {
        // Taken off the queue before it runs, since the call may post more.
        auto fn = std::move(posted.front());
        posted.erase(posted.begin());
        fn();
    }
}

void ManualDispatcher::fireTimers()
{
    // A callback may destroy timers, its own included, so the loop walks a copy and skips those no
    // longer listed.
    const auto copy = timers;
    for (ManualTimer *timer : copy)
        if (std::find(timers.begin(), timers.end(), timer) != timers.end())
            timer->fn();
}

Editor::Editor(const BLByteArrayRef &array, double lines, std::uint64_t bytesPerLine)
{
    undo = std::make_shared<BLUndoManager>();
    controller->setUndoManager(undo);
    representer->bytesPerLineStep = bytesPerLine;
    representer->pointsPerLine = 10;
    representer->setFrame(double(bytesPerLine) * 10, lines * 10);
    controller->addRepresenter(representer);
    controller->setByteArray(array);
    // Reports the new frame, so the controller asks for its sizes; the batches this causes are
    // then dropped.
    controller->representerChangedProperties(representer.get(),
                                             BLPropertyBytesPerLine | BLPropertyDisplayedLines);
    representer->batches.clear();
}

} // namespace byteloom::test
