/*
 * Shows a form for one bookmark node, with rows for its title, its address when it is a leaf, and
 * the folder that holds it. Typed text collects in m_bookmarkTitle and m_address, and
 * updateBookmark copies it into the node once it passes the checks. In create mode createAction
 * then puts the node into the chosen folder and saves if asked, while in edit mode leaving the
 * screen applies the text and moves the node. The folder row pushes a chooser that answers with a
 * UUID, and m_choosingFolder keeps that push from counting as leaving the form.
 */
#include "places/EditableBookmarkViewController.h"

#include "core/ui/FolderChooserController.h"
#include "core/ui/TableTextCell.h"
#include "places/BookmarkStore.h"
#include "places/EditableBookmarkViewControllerDelegate.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

namespace zembo {

namespace {

// Each kind of row has its own reuse identifier, so a dequeued cell already holds the right view:
// a line edit for title and address, a label for the folder.
const char *kTitleCell = "bookmarkTitleCell_ID";
const char *kAddressCell = "bookmarkAddressCell_ID";
const char *kFolderCell = "folderCell_ID";
constexpr int kAlertTag = 5104;

// The child indexes from the root down to the folder: the folder chooser's path.
QVariantList pathOf(const BookmarkNode::Stack &stack)
{
    // The loop starts at 1 because the root has no parent to be counted in. A stack of root, A, B
    // gives the index of A in the root and then that of B in A; the root alone gives an empty
    // path.
    QVariantList path;
    for (qsizetype i = 1; i < stack.size(); ++i)
        path << int(stack.at(i - 1)->indexOfChild(stack.at(i)));
    return path;
}

} // namespace

EditableBookmarkViewController::EditableBookmarkViewController(const BookmarkNode::Ptr &bookmark,
                                                               const BookmarkNode::Ptr &bookmarks,
                                                               bool create, QWidget *parent)
    : Screen(parent), m_bookmark(bookmark), m_bookmarks(bookmarks), m_isFolder(bookmark->isFolder()),
      m_bookmarkTitle(bookmark->title()), m_address(bookmark->URLString()), m_shouldCreate(create),
      m_table(new TableView(TableView::Grouped, this))
{
    setObjectName(QStringLiteral("EditableBookmarkViewController"));
    // A null result falls back to the root, and create mode starts at the root whatever was found.
    // The caller can still preset another folder with setFolderItem.
    m_folderItem = m_bookmarks->folderForBookmark(m_bookmark);
    if (!m_folderItem || create)
        m_folderItem = m_bookmarks;
    // The two bar items exist only in create mode, so createItem() and cancelItem() return null
    // for an edit form. That form needs no buttons because viewWillDisappear applies it.
    if (create) {
        setTitle(m_isFolder ? localizedString("Add Folder") : localizedString("Add Bookmark"));
        m_cancelItem = BarItem::systemItem(BarItem::SystemCancel, this);
        m_createItem = new BarItem(localizedString("Create"), this);
        m_createItem->setStyle(BarItem::Done);
        connect(m_cancelItem, &BarItem::triggered, this, &EditableBookmarkViewController::cancelAction);
        connect(m_createItem, &BarItem::triggered, this, &EditableBookmarkViewController::createAction);
        navigationItem()->setLeftBarButtonItem(m_cancelItem);
        navigationItem()->setRightBarButtonItem(m_createItem);
    } else {
        setTitle(m_isFolder ? localizedString("Edit Folder") : localizedString("Edit Bookmark"));
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    // The table is in editing mode from the start, so selection has to be allowed there for a
    // press on the folder row to open the chooser.
    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    m_table->setEditing(true, false);
}

EditableBookmarkViewController::~EditableBookmarkViewController()
{
    // The table is a child widget and is destroyed after this body has run, when the overrides of
    // this class are already gone. Unlinking it here keeps it from calling them.
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
}

EditableBookmarkViewController *EditableBookmarkViewController::createForNewBookmark(const QUrl &url,
                                                                                     const QString &title)
{
    BookmarkStore &store = BookmarkStore::shared();
    // The reload comes before bookmarks() is read, so the form holds the tree the store has after
    // it. createAction later compares that pointer with the store's to decide how to save.
    store.reloadIfChanged();
    auto *editor = new EditableBookmarkViewController(BookmarkNode::bookmarkWithURLTitle(url, title),
                                                      store.bookmarks(), true);
    editor->setShouldSave(true);
    return editor;
}

QString EditableBookmarkViewController::folderTitle() const
{
    // A folder without a title, or no folder at all, is shown as "Bookmarks"; other titles go
    // through localizeBookmark.
    const QString title = m_folderItem ? m_folderItem->title() : QString();
    return title.isEmpty() ? localizedString("Bookmarks") : BookmarkNode::localizeBookmark(title);
}

void EditableBookmarkViewController::showError(const QString &message)
{
    AlertPresenter::shared().present(AlertRequest::error(message, kAlertTag), this, {});
}

QLineEdit *EditableBookmarkViewController::fieldAt(int row) const
{
    // The result is null when the table gives no text cell for the row or the cell's view is not a
    // line edit, as for row 1 of a folder form. Callers must test it.
    auto *cell = qobject_cast<TableTextCell *>(m_table->cellForRowAtIndexPath({0, row}));
    return cell ? qobject_cast<QLineEdit *>(cell->view()) : nullptr;
}

void EditableBookmarkViewController::readFields()
{
    // A row without a field leaves the stored text as it was. The address is skipped for folders,
    // which have no such row, and in create mode, where it is fixed.
    if (QLineEdit *title = fieldAt(0))
        m_bookmarkTitle = title->text();
    if (QLineEdit *address = m_isFolder ? nullptr : fieldAt(1); address && !m_shouldCreate)
        m_address = address->text();
}

void EditableBookmarkViewController::cancelAction()
{
    // The new node joins the tree only in createAction, so there is nothing to undo here.
    // viewWillDisappear does not apply the fields in create mode either.
    dismissScreen(true);
}

bool EditableBookmarkViewController::updateBookmark()
{
    // The node is changed only after all checks have passed, so a false result means an alert was
    // shown and the node kept its old title and address.
    if (m_isFolder) {
        if (m_bookmarkTitle.isEmpty()) {
            showError(localizedString("Bookmark folder name must not be empty."));
            return false;
        }
        m_bookmark->setTitle(m_bookmarkTitle);
        return true;
    }
    if (m_bookmarkTitle.isEmpty() || m_address.isEmpty()) {
        showError(localizedString("Bookmark name and address must not be empty."));
        return false;
    }
    m_bookmark->setTitle(m_bookmarkTitle);
    m_bookmark->setURLWithString(m_address);
    return true;
}

void EditableBookmarkViewController::createAction()
{
    // The visible text is fetched first because updateBookmark looks at the members, not at the
    // fields.
    readFields();
    if (!updateBookmark())
        return;
    const BookmarkNode::Ptr folder = m_folderItem ? m_folderItem : m_bookmarks;
    if (m_isFolder) {
        // In the program's root a new folder goes behind the first child, which keeps its place:
        // X, Y becomes X, new, Y. In other folders, or in an empty root, it goes to index 0, so X,
        // Y becomes new, X, Y. Leaves are appended at the end.
        const bool programRoot = folder->UUID() == QLatin1String("ZemboBookmarkRoot");
        folder->insertChildAtIndex(m_bookmark, programRoot && !folder->children().isEmpty() ? 1 : 0);
    } else {
        folder->addChild(m_bookmark);
    }
    m_created = true;
    // All that is needed after the dismissal is copied to locals, since members can't be read once
    // the form is gone. The shared pointer also keeps the tree alive until it is written.
    EditableBookmarkViewControllerDelegate *delegate = m_delegate;
    const bool save = m_shouldSave;
    const BookmarkNode::Ptr tree = m_bookmarks;
    dismissScreen(true); // this form is gone after this line
    if (delegate)
        delegate->updateContents();
    if (save) {
        // When the form worked on the store's own tree, the store writes it and tells its
        // listeners. Another tree is written straight to the bookmarks file, without that notice.
        if (tree == BookmarkStore::shared().bookmarks()) {
            BookmarkStore::shared().storeBookmarks();
            BookmarkStore::shared().notifyChanged();
        } else {
            tree->writeToFilePath(BookmarkNode::ZemboBookmarksFilePath());
        }
    }
}

void EditableBookmarkViewController::folderSelected(const QString &uuid)
{
    // The root is matched by its own UUID when the search gives an empty stack. A UUID that is not
    // found leaves the path empty and the folder unchanged.
    BookmarkNode::Stack path = m_bookmarks->stackForUUID(uuid);
    if (path.isEmpty() && uuid == m_bookmarks->UUID())
        path = {m_bookmarks};
    // A folder never goes into itself or one of its own subfolders.
    if (!path.isEmpty() && !path.contains(m_bookmark))
        m_folderItem = path.last();
    // The pop is for the chooser. If this form is already the top screen, popping would remove the
    // form itself.
    if (navigationController() && navigationController()->topScreen() != this)
        navigationController()->popScreen(true);
    m_table->reloadData();
}

void EditableBookmarkViewController::showFolderChooser()
{
    if (!navigationController())
        return;
    // The text must be stored before the push: viewWillDisappear skips reading while the chooser
    // covers the form, and viewWillAppear refills the fields from the members on return.
    readFields();
    // The chooser works on a snapshot; its choice is found again by identifier.
    auto *chooser =
        new FolderChooserController(m_bookmarks->propertyList(), FolderChooserController::BookmarkFolders);
    chooser->setTitle(localizedString("Bookmarks"));
    chooser->setSelectedItem(pathOf(m_bookmarks->stackForBookmark(m_folderItem)));
    FolderChooserControllerDelegate delegate;
    // The callback is held by the chooser, so it checks a QPointer and does nothing if the form
    // has been destroyed meanwhile.
    QPointer<EditableBookmarkViewController> self(this);
    delegate.folderSelected = [self](const FolderChoice &choice, const QVariantList &) {
        if (self)
            self->folderSelected(choice.value.value(QStringLiteral("WebBookmarkUUID")).toString());
    };
    chooser->setDelegate(delegate);
    // Set before the push, because viewWillDisappear tests it. Otherwise opening the chooser in
    // edit mode would already apply the fields and move the node.
    m_choosingFolder = true;
    navigationController()->pushScreen(chooser, true);
}

void EditableBookmarkViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    // Cleared on return, so the next disappearance counts as leaving the form again. The reload
    // then comes before fieldAt, which needs the title cell to exist.
    m_choosingFolder = false;
    m_table->reloadData();
    if (QLineEdit *title = fieldAt(0))
        title->setFocus();
}

void EditableBookmarkViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    if (m_choosingFolder)
        return; // the folder chooser covers the form; it is not left
    // In edit mode an empty field brings up the alert, and the node keeps its old text and its old
    // folder. The change is made in the tree in memory; m_shouldSave is not consulted here, so
    // writing the file is up to the owner of the tree.
    readFields();
    if (!m_shouldCreate && updateBookmark())
        m_bookmarks->moveBookmarkToFolder(m_bookmark, m_folderItem);
}

bool EditableBookmarkViewController::textFieldShouldBeginEditing(QLineEdit *textField)
{
    // The other row leaves its editing look.
    for (int row = 0; row < 2; ++row) {
        auto *cell = qobject_cast<TableTextCell *>(m_table->cellForRowAtIndexPath({0, row}));
        if (cell && cell->view() != textField)
            cell->setEditingMode(false);
    }
    return m_table->isEditing();
}

void EditableBookmarkViewController::textFieldDidBeginEditing(QLineEdit *textField)
{
    // The row being typed in goes to the top, above a touch keyboard.
    const int row = textField == fieldAt(1) ? 1 : 0;
    m_table->scrollToRowAtIndexPath({0, row}, TableView::ScrollTop, true);
}

void EditableBookmarkViewController::textFieldDidEndEditing(QLineEdit *textField)
{
    // The sender is recognised by comparing it with the fields now in the table, so a field that
    // is no longer shown there changes nothing.
    if (textField == fieldAt(0))
        m_bookmarkTitle = textField->text();
    else if (textField == fieldAt(1) && !m_shouldCreate)
        m_address = textField->text();
}

// ---------------------------------------------------------------- table

int EditableBookmarkViewController::numberOfSectionsInTableView(TableView *)
{
    return 2;
}

int EditableBookmarkViewController::tableViewNumberOfRowsInSection(TableView *, int section)
{
    // Section 0 holds the text rows, two for a leaf and one for a folder. Section 1 holds the
    // single folder row.
    return section == 0 && !m_isFolder ? 2 : 1;
}

TableViewCell *EditableBookmarkViewController::tableViewCellForRowAtIndexPath(TableView *tableView,
                                                                              IndexPath p)
{
    const bool titleRow = p.section == 0 && p.row == 0;
    const bool addressRow = p.section == 0 && p.row == 1;
    const QString identifier = QString::fromLatin1(titleRow     ? kTitleCell
                                                   : addressRow ? kAddressCell
                                                                : kFolderCell);
    // The view, the connection and the delegate are set up once per cell. Texts and the read-only
    // state are set on each call below, as a reused cell may carry old ones.
    auto *cell = qobject_cast<TableTextCell *>(tableView->dequeueReusableCellWithIdentifier(identifier));
    if (!cell) {
        cell = new TableTextCell(identifier);
        if (titleRow || addressRow) {
            auto *field = new QLineEdit;
            field->setPlaceholderText(titleRow ? localizedString("Title") : localizedString("Address"));
            cell->setDetailViewWithKeyboardType(field, titleRow ? TableTextCell::KeyboardDefault
                                                                : TableTextCell::KeyboardURL);
            // textEdited is sent for typing but not for setText, so refilling a row does not write
            // back into the members. The captured titleRow stays right because title and address
            // cells are never reused for each other.
            connect(field, &QLineEdit::textEdited, this, [this, titleRow](const QString &text) {
                if (titleRow)
                    m_bookmarkTitle = text;
                else if (!m_shouldCreate)
                    m_address = text;
            });
        } else {
            cell->setDetailView(new QLabel);
        }
        cell->setDelegate(this);
    }
    if (titleRow) {
        cell->label()->setText(localizedString("Title"));
        if (auto *field = qobject_cast<QLineEdit *>(cell->view()))
            field->setText(m_bookmarkTitle);
    } else if (addressRow) {
        cell->label()->setText(localizedString("Address"));
        if (auto *field = qobject_cast<QLineEdit *>(cell->view())) {
            field->setText(m_address);
            // The address of a new bookmark stays the one it was made with.
            field->setReadOnly(m_shouldCreate);
        }
    } else {
        cell->label()->setText(localizedString("Folder"));
        if (auto *label = qobject_cast<QLabel *>(cell->view()))
            label->setText(folderTitle());
        cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
        cell->setEditingAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
    }
    return cell;
}

qreal EditableBookmarkViewController::tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath p)
{
    // Before the first layout the viewport can have no width. The shorter side of the screen then
    // stands in, or 320 without a screen, so that the height is measured against a usable width.
    qreal width = tableView->viewport()->width();
    if (width <= 0) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        width = screen ? qMin(screen->size().width(), screen->size().height()) : 320;
    }
    // A throwaway cell with the same kind of view as the real row is measured, so the height
    // follows the row's contents without touching the cells on show.
    TableTextCell probe(QString::fromLatin1(p.section == 0 ? kTitleCell : kFolderCell));
    probe.setDetailView(p.section == 0 ? static_cast<QWidget *>(new QLineEdit) : new QLabel);
    return probe.formRowHeight(width);
}

void EditableBookmarkViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath p)
{
    tableView->deselectRowAtIndexPath(p, false);
    if (p.section == 1)
        showFolderChooser();
}

EditingStyle EditableBookmarkViewController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    // The editing mode serves the fields and the folder row, not deletion or insertion, so rows
    // get no editing control and, below, no indent.
    return EditingStyle::None;
}

bool EditableBookmarkViewController::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

} // namespace zembo
