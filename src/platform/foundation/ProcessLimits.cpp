/*
 * Adjusts the process's descriptor limit once per call, leaving it alone when it cannot be read or
 * is already high enough.
 */
#include "platform/foundation/ProcessLimits.h"

#include <algorithm>

#include <sys/resource.h>

namespace zembo {

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // A hard limit of 4,096 gives 4,096; an unlimited one gives 65,536.
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
    if (limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace zembo
