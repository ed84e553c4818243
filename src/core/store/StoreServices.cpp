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

QString StoreServices::text(const char *english)
{
    const QString key = QString::fromUtf8(english);
    const auto &s = shared();
    return s.localized ? s.localized(key) : key;
}

} // namespace zembo
