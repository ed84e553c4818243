#pragma once

// Waiting in GoogleTest widget tests. Qt's QTRY_* macros report to QTest, which is not
// running here: a failed QTRY would only return from the test. Use
//   ASSERT_TRUE(waitFor([&] { return cond; }));
#include <QDeadlineTimer>
#include <QTest>

namespace zembo::test {

// The default deadline is generous: it costs nothing when the condition comes, and a loaded
// two-core machine may take seconds where a quiet one takes milliseconds.
template <typename Predicate> bool waitFor(Predicate predicate, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace zembo::test
