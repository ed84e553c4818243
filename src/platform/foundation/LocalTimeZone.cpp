/*
 * Sets TZ only when absent; an empty value counts as given.
 */
#include "platform/foundation/LocalTimeZone.h"

#include <cstdlib>

namespace zembo {

void LocalTimeZone::readOnce()
{
    if (!std::getenv("TZ"))
        ::setenv("TZ", ":/etc/localtime", 0);
}

} // namespace zembo
