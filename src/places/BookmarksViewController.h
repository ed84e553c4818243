#pragma once

#include "places/BookmarkNode.h"
#include "places/EditableBookmarkViewControllerDelegate.h"
#include "platform/ui/PopoverContent.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TableViewDelegate.h"

#include <QUrl>

namespace zembo {

class BarItem;
class BookmarksViewControllerDelegate;

// One folder of the bookmark tree as a table: open a bookmark, walk into a folder (a new
// list is pushed), add, edit, delete and reorder. The tree is the run's BookmarkStore tree;
// a list whose folder leaves the tree goes back to its nearest remaining ancestor. The
// browser's tree (child 0 of the root) is read only. The shown folder is remembered in the
// preference BookmarkFolderUUID.
class BookmarksViewController : public Screen,
                                public PopoverContent,
                                public EditableBookmarkViewControllerDelegate,
                                private TableViewDataSource,
                                private TableViewDelegate
{
    Q_OBJECT
public:
    // stack: the folders from the tree's root down to the shown one (never empty).
    BookmarksViewController(const BookmarkNode::Stack &stack, const BookmarkNode::Ptr &bookmarks,
                            const BookmarkNode::Ptr &safariBookmarks, QWidget *parent = nullptr);
    ~BookmarksViewController() override;
    // A list of the store's root.
    static BookmarksViewController *forStoreRoot();

    // Pushes lists down to path[level] below this one (path starts at this list's root).
    void restoreWithStackForLevel(const BookmarkNode::Stack &path, int level);
    bool isSafariBookmark(const BookmarkNode::Ptr &node) const;
    void updateToolbar();
    void storeBookmarks();
    void doneAction() override;
    void addAction();
    void addFolderAction();
    void updateContents() override;
    // Reads the files again when they changed, goes back to this list and restores the
    // remembered folder below it.
    void reloadBookmarks();
    void setEditing(bool editing, bool animated);
    bool isEditing() const { return m_table->isEditing(); }

    DismissalRule popoverDismissalRule() const override { return DismissalRule::ApplyDone; }

    const BookmarkNode::Stack &bookmarkStack() const { return m_bookmarkStack; }
    BookmarkNode::Ptr bookmarks() const { return m_bookmarks; }
    BookmarkNode::Ptr safariBookmarks() const { return m_safariBookmarks; }
    BookmarkNode::Ptr shownFolder() const { return m_bookmarkStack.last(); }
    QString bookmarkTitle() const { return m_bookmarkTitle; }
    void setBookmarkTitle(const QString &title) { m_bookmarkTitle = title; }
    QUrl bookmarkAddress() const { return m_bookmarkAddress; }
    void setBookmarkAddress(const QUrl &address) { m_bookmarkAddress = address; }
    bool isPopOver() const { return m_popOver; }
    void setPopOver(bool popOver);
    bool shouldShowToolbar() const { return m_showToolbar; }
    void setShowToolbar(bool show);
    BarItem *centerButton() const { return m_centerButton; }
    void setCenterButton(BarItem *item);
    BookmarksViewControllerDelegate *selectedDelegate() const { return m_selectedDelegate; }
    void setSelectedDelegate(BookmarksViewControllerDelegate *d) { m_selectedDelegate = d; }

    TableView *tableView() const { return m_table; }
    BarItem *editItem() const { return m_editItem; }
    BarItem *addItem() const { return m_addItem; }
    BarItem *addFolderItem() const { return m_addFolderItem; }
    BarItem *doneItem() const { return m_doneButton; }

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewCanMoveRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewMoveRowAtIndexPathToIndexPath(TableView *tableView, IndexPath from, IndexPath to) override;
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView *tableView, EditingStyle style,
                                                      IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    BookmarksViewController *makeList(const BookmarkNode::Stack &stack) const;
    void presentEditor(const BookmarkNode::Ptr &node);
    void storeChanged();
    void rememberFolder();

    BookmarkNode::Stack m_bookmarkStack;
    BookmarkNode::Ptr m_bookmarks;
    BookmarkNode::Ptr m_safariBookmarks;
    QString m_bookmarkTitle;
    QUrl m_bookmarkAddress;
    bool m_popOver = false;
    bool m_showToolbar = true;
    BarItem *m_centerButton = nullptr;
    BookmarksViewControllerDelegate *m_selectedDelegate = nullptr;
    BarItem *m_editItem, *m_doneButton, *m_flexItem, *m_addItem, *m_addFolderItem, *m_spacerItem;
    TableView *m_table;
};

} // namespace zembo
