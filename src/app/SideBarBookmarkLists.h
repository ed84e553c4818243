#pragma once

#include "app/window/FileViewController.h"

namespace zembo {

class Screen;

// The bookmark lists the main window asks for (its bookmarks item and the new-tab list's
// "Bookmark" row), made over the run's bookmark store.
class SideBarBookmarkLists
{
public:
    static Screen *make(const FileViewController::BookmarkListRequest &request);
};

} // namespace zembo
