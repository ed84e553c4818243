#pragma once

#include <QUrl>

namespace zembo {

// What a bookmark list tells the main window: a bookmark chosen in the side bar's list
// (the current tab opens it) or in the list of the new-tab screen (a new tab opens it).
class BookmarksViewControllerDelegate
{
public:
    virtual ~BookmarksViewControllerDelegate() = default;
    virtual void bookmarkSelected(const QUrl &url) = 0;
    virtual void addBrowserWithBookmark(const QUrl &url) = 0;
};

} // namespace zembo
