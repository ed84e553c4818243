/*
 * Holds the one set of service functions, created at first use.
 */
#include "places/PreferencesServices.h"

namespace zembo {

PreferencesServices &PreferencesServices::shared()
{
    static PreferencesServices services;
    return services;
}

} // namespace zembo
