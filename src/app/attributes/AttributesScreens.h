#pragma once

#include "core/store/fileInfo.h"

namespace zembo {

class AttributesViewController;
class FileBrowserView;

// Opens the attributes screen for a browser tab: modal in a navigation controller whose bar
// takes the browser bar's look (a form sheet on the pad layout), the browser as delegate.
class AttributesScreens
{
public:
    // The screen of one listed entry (the row's accessory button); nothing when a local
    // entry cannot be examined.
    static AttributesViewController *showAttributesForEntry(FileBrowserView *browser,
                                                            const FileInfoPtr &entry);
    // The screen in creation mode for the tab's current folder (the toolbar's add item).
    static AttributesViewController *showCreationScreen(FileBrowserView *browser);
};

} // namespace zembo
