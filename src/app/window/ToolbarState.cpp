/*
 * Computes the enabled toolbar items purely from the inputs, keeping no state between calls.
 */
#include "app/window/ToolbarState.h"

namespace zembo {

ToolbarState ToolbarState::forInputs(const ToolbarInputs &in)
{
    ToolbarState s;
    s.add = !in.searchActive && !in.flashAirFolder;
    // Trash items in a local folder are enough, even without a selection.
    s.remove = (in.hasSelections && !in.flashAirFolder) || (in.localFolder && in.hasTrashItems);
    s.pack = in.hasSelections && in.localFolder;
    s.email = s.pack;
    s.bluetooth = in.hasSelections && in.localFolder && in.bluetoothAvailable;
    s.clipboard = in.hasSelections || (in.clipboardHasFiles && !in.flashAirFolder);
    // True at 7 tabs, false from 8.
    s.addBrowser = in.tabCount < kMaximumTabs;
    s.wifi = in.networkReachable;
    return s;
}

} // namespace zembo
