/*
 * Reports a broken contract on stderr and aborts, and holds the process-wide switch for expensive
 * checks. The header's macros call the failure functions with the expression text, file and line.
 * The switch starts on unless NDEBUG is defined and can be changed at run time.
 */
#include "BLAssert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace byteloom {

namespace {
std::atomic<bool> g_expensiveChecks{
#ifndef NDEBUG
    true
#else
    false
#endif
};
} // namespace

void BLAssertionFailed(const char *function, const char *file, int line, const char *expression)
{
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression, function,
                 file, line);
    std::fflush(stderr);
    std::abort();
}

void BLRequireNotNullFailed(const char *parameter, const char *file, int line)
{
    std::fprintf(stderr, "REQUIRE_NOT_NULL failed: NULL value for parameter %s on line %d in file %s\n",
                 parameter, line, file);
    std::fflush(stderr);
    std::abort();
}

void BLExpectClassFailed(const char *expression, const char *description, const char *file, int line)
{
    std::fprintf(stderr, "EXPECT_CLASS failed: Expression %s is %s on line %d in file %s\n", expression,
                 description, line, file);
    std::fflush(stderr);
    std::abort();
}

bool BLExpensiveChecksEnabled()
{
    // Relaxed order is enough because the flag guards no other data.
    return g_expensiveChecks.load(std::memory_order_relaxed);
}

void BLSetExpensiveChecksEnabled(bool enabled)
{
    g_expensiveChecks.store(enabled, std::memory_order_relaxed);
}

} // namespace byteloom
