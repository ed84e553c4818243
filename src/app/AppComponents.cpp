/*
 * Holds the one process-wide factory table, created on first use.
 */
#include "app/AppComponents.h"

namespace zembo {

AppComponents &AppComponents::shared()
{
    static AppComponents components;
    return components;
}

} // namespace zembo
