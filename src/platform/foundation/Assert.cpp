/*
 * Writes the failed expression and its place to standard error, flushes, then aborts; it never
 * returns.
 */
#include "platform/foundation/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace zembo {

void assertionFailed(const char *expression, const char *file, int line)
{
    std::fprintf(stderr, "zembo: assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace zembo
