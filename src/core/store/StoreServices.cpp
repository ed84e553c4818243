/*
 * Holds the one process-wide services object, built on first use, and reads listing preferences
 * through it.
 */
#include "store/StoreServices.h"

namespace zembo {

StoreServices &StoreServices::shared()
{
    static StoreServices services;
    return services;
}

ListingPreferences StoreServices::preferences()
{
    const auto &s = shared();
    return s.listingPreferences ? s.listingPreferences() : ListingPreferences{};
}

} // namespace zembo
