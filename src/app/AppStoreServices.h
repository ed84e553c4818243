#pragma once

#include "core/store/ListingPreferences.h"

namespace zembo {

class Preferences;

// Hands the stores what they need from the application: the listing preferences read from
// the user's preferences (the one source the stores and the browser tabs both read), the
// pictures, and the main window for progress overlays and prompts. Also registers the local
// store for file URLs. Called once at start-up, before the main window is built.
class AppStoreServices
{
public:
    static void install();

    static ListingPreferences listingPreferencesFrom(const Preferences &preferences);
};

} // namespace zembo
