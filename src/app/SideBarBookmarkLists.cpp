/*
 * Builds a bookmark list from a request, either bare for the caller to place or as the root of its
 * own navigation controller.
 */
#include "app/SideBarBookmarkLists.h"

#include "places/BookmarksViewController.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/NavigationController.h"

namespace zembo {

Screen *SideBarBookmarkLists::make(const FileViewController::BookmarkListRequest &request)
{
    BookmarksViewController *list = BookmarksViewController::forStoreRoot();
    list->setSelectedDelegate(request.delegate);
    list->setShowToolbar(request.showsToolbar);
    list->setPopOver(request.inPopover);
    list->setBookmarkTitle(request.newBookmarkName);
    list->setBookmarkAddress(request.newBookmarkURL);
    if (!request.ownNavigation)
        return list;
    auto *nav = new NavigationController(list);
    nav->setToolbarHidden(!request.showsToolbar);
    const BookmarkNode::Stack path =
        list->bookmarks()->stackForUUID(Preferences::shared().bookmarkFolderUUID());
    // Reopens the folder whose id is in the preferences. This comes after the list is in its
    // navigation controller, and applies only to a list with its own navigation.
    list->restoreWithStackForLevel(path, 1);
    return nav;
}

} // namespace zembo
