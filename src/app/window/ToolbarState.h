#pragma once

namespace zembo {

// Which toolbar items are enabled for the current tab.
struct ToolbarInputs
{
    bool hasSelections = false;     // S
    bool hasTrashItems = false;     // T
    bool clipboardHasFiles = false; // C
    bool localFolder = false;       // L: a file URL
    bool flashAirFolder = false;    // F
    bool searchActive = false;      // A
    int tabCount = 1;
    bool bluetoothAvailable = false; // the receiving session exists and is available
    bool networkReachable = false;
};

struct ToolbarState
{
    bool add = false;
    bool remove = false;
    bool pack = false;
    bool email = false;
    bool bluetooth = false;
    bool clipboard = false;
    bool addBrowser = false;
    bool wifi = false;

    static constexpr int kMaximumTabs = 8;
    static ToolbarState forInputs(const ToolbarInputs &in);
};

} // namespace zembo
