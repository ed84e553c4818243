#pragma once

#include "places/BookmarkNode.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TableViewDelegate.h"
#include "platform/ui/TextFieldDelegate.h"

#include <QPointer>
#include <QVariantList>

namespace zembo {

class BarItem;
class EditableBookmarkViewControllerDelegate;

// The form that adds (create mode: Cancel and "Create", presented modally) or edits (pushed
// from a list while editing; applied when left) one bookmark or folder: title, address of
// a leaf (fixed in create mode) and the folder that holds it.
class EditableBookmarkViewController : public Screen,
                                       public TextFieldDelegate,
                                       private TableViewDataSource,
                                       private TableViewDelegate
{
    Q_OBJECT
public:
    EditableBookmarkViewController(const BookmarkNode::Ptr &bookmark, const BookmarkNode::Ptr &bookmarks,
                                   bool create, QWidget *parent = nullptr);
    ~EditableBookmarkViewController() override;

    // The viewers' bookmark button: a new leaf for the address over the run's tree, in create
    // mode, written to the file after Create. The caller puts it in a navigation controller.
    static EditableBookmarkViewController *createForNewBookmark(const QUrl &url, const QString &title);

    void cancelAction();
    bool updateBookmark();
    void createAction();
    void folderSelected(const QString &uuid);
    void showFolderChooser();

    BookmarkNode::Ptr bookmark() const { return m_bookmark; }
    BookmarkNode::Ptr folderItem() const { return m_folderItem; }
    void setFolderItem(const BookmarkNode::Ptr &folder) { m_folderItem = folder; }
    bool shouldSave() const { return m_shouldSave; }
    void setShouldSave(bool save) { m_shouldSave = save; }
    bool shouldCreate() const { return m_shouldCreate; }
    void setDelegate(EditableBookmarkViewControllerDelegate *delegate) { m_delegate = delegate; }
    QString bookmarkTitle() const { return m_bookmarkTitle; }
    QString address() const { return m_address; }
    TableView *tableView() const { return m_table; }
    BarItem *createItem() const { return m_createItem; }
    BarItem *cancelItem() const { return m_cancelItem; }
    // The folder row's text.
    QString folderTitle() const;

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    bool textFieldShouldBeginEditing(QLineEdit *textField) override;
    void textFieldDidBeginEditing(QLineEdit *textField) override;
    void textFieldDidEndEditing(QLineEdit *textField) override;

private:
    int numberOfSectionsInTableView(TableView *tableView) override;
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    qreal tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    void showError(const QString &message);
    QLineEdit *fieldAt(int row) const;
    void readFields();

    BookmarkNode::Ptr m_bookmark;
    BookmarkNode::Ptr m_bookmarks;
    BookmarkNode::Ptr m_folderItem;
    bool m_isFolder;
    QString m_bookmarkTitle;
    QString m_address;
    bool m_shouldCreate;
    bool m_shouldSave = false;
    bool m_created = false;
    bool m_choosingFolder = false;
    EditableBookmarkViewControllerDelegate *m_delegate = nullptr;
    BarItem *m_cancelItem = nullptr;
    BarItem *m_createItem = nullptr;
    TableView *m_table;
};

} // namespace zembo
