#pragma once

// Waiting in GoogleTest widget tests. Qt's QTRY_* macros report to QTest, which is not
// running here: a failed QTRY would only return from the test. Use
//   ASSERT_TRUE(waitFor([&] { return cond; }));
#include "support/Guard.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace zembo::test {

// Handles the events until the condition holds; false only when the guard ran out. Between two
// looks the events are handled for pollMs (longer for a look that costs, such as running a tool).
template <typename Predicate> bool waitFor(Predicate predicate, int timeoutMs = kGuardMs, int pollMs = 5)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(pollMs);
    }
    return true;
}

// The witness of a check that something did not happen in reaction to what was already
// posted: returns once a call queued now has run, so every event and zero-time timer posted on
// this thread before it has been handled.
inline bool queuedEventsHandled(int timeoutMs = kGuardMs)
{
    bool ran = false;
    QObject context;
    QMetaObject::invokeMethod(
        &context, [&ran] { ran = true; }, Qt::QueuedConnection);
    return waitFor([&] { return ran; }, timeoutMs);
}

// The witness of a check that a timer started earlier did nothing: returns once a precise timer
// started now for `ms` has fired, so every timer started before it with a shorter (or, for a
// coarse timer, clearly shorter) interval has fired and been handled too.
inline bool timersShorterThanHandled(int ms, int timeoutMs = kGuardMs)
{
    bool fired = false;
    QTimer later;
    later.setTimerType(Qt::PreciseTimer);
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, [&fired] { fired = true; });
    later.start(ms);
    return waitFor([&] { return fired; }, std::max(timeoutMs, ms + 1000));
}

} // namespace zembo::test
