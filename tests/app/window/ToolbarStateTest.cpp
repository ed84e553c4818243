#include "app/window/ToolbarState.h"
#include "app/window/NetworkReachability.h"

#include <gtest/gtest.h>

using zembo::ToolbarInputs;
using zembo::ToolbarState;

TEST(ToolbarState, EnablingTable)
{
    struct Case
    {
        const char *name;
        ToolbarInputs in;
        bool add, remove, pack, bluetooth, clipboard, addBrowser;
    };
    auto in = [](bool S, bool T, bool C, bool L, bool F, bool A, int tabs = 1, bool bt = false) {
        ToolbarInputs i;
        i.hasSelections = S;
        i.hasTrashItems = T;
        i.clipboardHasFiles = C;
        i.localFolder = L;
        i.flashAirFolder = F;
        i.searchActive = A;
        i.tabCount = tabs;
        i.bluetoothAvailable = bt;
        return i;
    };
    const Case cases[] = {
        {"nothing", in(false, false, false, true, false, false), true, false, false, false, false, true},
        {"local selection", in(true, false, false, true, false, false, 1, true), true, true, true, true, true,
         true},
        {"trash only", in(false, true, false, true, false, false), true, true, false, false, false, true},
        {"trash in remote folder", in(false, true, false, false, false, false), true, false, false, false,
         false, true},
        {"clipboard", in(false, false, true, true, false, false), true, false, false, false, true, true},
        {"flashair selection", in(true, false, true, false, true, false), false, false, false, false, true,
         true},
        {"flashair clipboard", in(false, false, true, false, true, false), false, false, false, false, false,
         true},
        {"search active", in(false, false, false, true, false, true), false, false, false, false, false,
         true},
        {"remote selection", in(true, false, false, false, false, false, 1, true), true, true, false, false,
         true, true},
        {"seven tabs", in(false, false, false, true, false, false, 7), true, false, false, false, false,
         true},
        {"eight tabs", in(false, false, false, true, false, false, 8), true, false, false, false, false,
         false},
    };
    for (const Case &c : cases) {
        const ToolbarState s = ToolbarState::forInputs(c.in);
        EXPECT_EQ(s.add, c.add) << c.name;
        EXPECT_EQ(s.remove, c.remove) << c.name;
        EXPECT_EQ(s.pack, c.pack) << c.name;
        EXPECT_EQ(s.email, c.pack) << c.name;
        EXPECT_EQ(s.bluetooth, c.bluetooth) << c.name;
        EXPECT_EQ(s.clipboard, c.clipboard) << c.name;
        EXPECT_EQ(s.addBrowser, c.addBrowser) << c.name;
    }
}

TEST(NetworkReachability, FlagsAndEmptyHost)
{
    using zembo::NetworkReachability;
    EXPECT_TRUE(NetworkReachability::isWifiReachableWithoutRequiringConnection(2));
    EXPECT_FALSE(NetworkReachability::isWifiReachableWithoutRequiringConnection(6));
    EXPECT_FALSE(NetworkReachability::isWifiReachableWithoutRequiringConnection(0));
    EXPECT_FALSE(NetworkReachability::isWifiReachableWithoutRequiringConnection(4));
    EXPECT_FALSE(NetworkReachability::isHostReachable(QString()));
}
