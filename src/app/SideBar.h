#pragma once

#include <QColor>
#include <QString>
#include <QUrl>

#include <optional>

class QWidget;

namespace zembo {

// What the application delegate needs of the pad layout's side bar (shortcuts and
// bookmarks beside the main view). The side bar registers a factory in AppComponents.
class SideBar
{
public:
    virtual ~SideBar() = default;

    // The split view holding the side bar and the main view; the window shows it and owns it.
    virtual QWidget *splitView() = 0;

    // The side bar's "Shortcuts"/"Bookmarks" switch: 0 shortcuts, 1 bookmarks.
    virtual int selectedSegment() const = 0;
    virtual void showShortcuts() = 0;
    // Shows the bookmark list restored to the folder with this bookmark id (the root when
    // there is no such folder).
    virtual void showBookmarksAtFolderUUID(const QString &uuid) = 0;

    // Defaults for a new bookmark or shortcut: the current folder's name and URL.
    virtual void updateBookmarkWithNameURL(const QString &name, const QUrl &url) = 0;
    // Bar colour and the colour of bar text and controls; no bar colour: white bars and
    // the plain controls.
    virtual void setBarColors(const std::optional<QColor> &barTintColor,
                              const std::optional<QColor> &tintColor) = 0;
    // Off (dimmed, no touches) while the main window shows its tab overview.
    virtual void setInteractionEnabled(bool enabled) = 0;
    // The bookmark list reads the files again (each time the main view comes on screen).
    virtual void reloadBookmarks() = 0;
};

} // namespace zembo
