#pragma once

namespace zembo {

class Screen;

// What the preference pages ask of the main window: the screen that presents their modal
// screens, and a reload of the current tab after the file list's settings changed. On the
// pad the preferences popover is closed before that screen presents anything.
class PreferencesViewControllerDelegate
{
public:
    virtual ~PreferencesViewControllerDelegate() = default;
    virtual Screen *preferencesParentController() = 0;
    virtual void filePreferencesChanged() = 0;
    virtual void dismissPopover() {}
};

} // namespace zembo
