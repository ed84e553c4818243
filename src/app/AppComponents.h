#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace zembo {

class AppDelegate;
class DropboxSession;
class MainWindowController;
class SideBar;
struct DropboxConfiguration;

// The screens and services that the launch builds but that live in other parts of the
// program. Each part registers its factory here before the launch (main() calls the
// registration functions); an empty factory leaves its launch step out.
struct AppComponents
{
    // The main window controller. The main navigation controller owns its view, and the
    // controller lives as long as that view (typically it is the view).
    std::function<MainWindowController *(AppDelegate &)> makeMainWindowController;
    // The pad layout's side bar around the main navigation controller (mainView).
    std::function<std::unique_ptr<SideBar>(AppDelegate &, QWidget *mainView)> makeSideBar;
    // The shared Dropbox session for a configuration.
    std::function<std::unique_ptr<DropboxSession>(AppDelegate &, const DropboxConfiguration &)>
        makeDropboxSession;
    // Unmounts every removable drive and disk image (at termination).
    std::function<void()> unmountRemovableDrives;
    // Starts the removable-drive watcher; it runs until the answer is released. The launch
    // holds one when no side bar was made (the pad's shortcut list holds its own).
    std::function<std::shared_ptr<void>()> watchRemovableDrives;

    static AppComponents &shared();
};

} // namespace zembo
