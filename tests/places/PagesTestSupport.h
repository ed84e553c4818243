#pragma once

#include "places/PreferencesViewControllerDelegate.h"
#include "platform/ui/Screen.h"

namespace zembo::test {

// Records what a preference page tells its opener.
class SpyPreferencesDelegate : public PreferencesViewControllerDelegate
{
public:
    Screen *preferencesParentController() override { return parent; }
    void filePreferencesChanged() override { ++changes; }
    void dismissPopover() override { ++dismissals; }

    Screen *parent = nullptr;
    int changes = 0;
    int dismissals = 0;
};

} // namespace zembo::test
