#pragma once

#include "core/store/ListingPreferences.h"

#include <QString>

namespace zembo {

class Preferences;
class Screen;
class ServerDetailsViewControllerDelegate;

// Hands the lower layers what they need from the application: the stores get the listing
// preferences read from the user's preferences (the one source the stores and the browser
// tabs both read), the pictures, and the main window for progress overlays and prompts; the
// type registry gets the theme the user chose. Also registers the local store for file URLs
// and the viewer screens of the viewer libraries.
// Called once at start-up, before the main window is built.
class AppServices
{
public:
    static void install();

    static ListingPreferences listingPreferencesFrom(const Preferences &preferences);

    // The saved-passwords list, for the screens that open it (the preferences push it).
    static Screen *makePasswordListScreen();
    // The server form of a type ("FTP", "FTPS", "HTTP", "HTTPS") reporting to the delegate.
    static Screen *makeServerForm(const QString &type, ServerDetailsViewControllerDelegate *delegate);
};

} // namespace zembo
