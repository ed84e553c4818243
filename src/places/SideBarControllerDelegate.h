#pragma once

#include <QUrl>

namespace zembo {

// What the side bar's shortcut list tells the main window: the current tab opens the URL.
class SideBarControllerDelegate
{
public:
    virtual ~SideBarControllerDelegate() = default;
    virtual void shortcutSelected(const QUrl &url) = 0;
};

} // namespace zembo
