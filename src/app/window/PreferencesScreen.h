#pragma once

namespace zembo {

class AppDelegate;
class FileViewController;
class NavigationController;

// The main window's preferences: the root page inside a navigation controller, made at the
// first use and kept for the run (its pages keep their state between showings), shown in a
// popover on the pad and modally on the phone. Also hands the pages what they need of the
// application (PreferencesServices).
class PreferencesScreen
{
public:
    // Fills the pages' services from the application and the main window.
    static void install(AppDelegate &app, FileViewController *window);
    static void show(FileViewController *window);
    // The visible page reloads its table; nothing before the first show.
    static void reload();
    // The kept navigation controller (null before the first show).
    static NavigationController *navigationController();
};

} // namespace zembo
