/*
 * Shows the last folder of a stack of folders as table rows and turns taps, edits and moves into
 * changes of the shared tree. Walking into a folder pushes another list whose stack is one longer,
 * so the navigation screens mirror the path through the tree. Changes are announced through the
 * store's signal, on which each list finds its own folders again and steps back if its folder is
 * gone. The tree is written when editing ends, after a deletion, when a bookmark is opened and
 * when a list is left. Anything in the browser's tree is refused for editing by one test,
 * isSafariBookmark.
 */
#include "places/BookmarksViewController.h"

#include "core/store/StoreServices.h"
#include "places/BookmarkStore.h"
#include "places/BookmarksViewControllerDelegate.h"
#include "places/EditableBookmarkViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace zembo {

namespace {

constexpr int kSpacerWidth = 29;

// The image lookup may be unset; the result is then a null pixmap and the row shows text only.
QPixmap picture(const QString &name)
{
    const auto &imageNamed = StoreServices::shared().imageNamed;
    return imageNamed ? QPixmap::fromImage(imageNamed(name)) : QPixmap();
}

} // namespace

BookmarksViewController::BookmarksViewController(const BookmarkNode::Stack &stack,
                                                 const BookmarkNode::Ptr &bookmarks,
                                                 const BookmarkNode::Ptr &safariBookmarks, QWidget *parent)
    : Screen(parent), m_bookmarkStack(stack), m_bookmarks(bookmarks), m_safariBookmarks(safariBookmarks),
      m_editItem(BarItem::systemItem(BarItem::SystemEdit, this)),
      m_doneButton(BarItem::systemItem(BarItem::SystemDone, this)), m_flexItem(BarItem::flexibleSpace(this)),
      m_addItem(BarItem::systemItem(BarItem::SystemAdd, this)),
      m_addFolderItem(new BarItem(localizedString("New Folder"), this)),
      m_spacerItem(BarItem::fixedSpace(kSpacerWidth, this)), m_table(new TableView(TableView::Plain, this))
{
    // shownFolder() takes the last element of the stack, so the stack must hold at least the root
    // before the title is worked out below.
    if (m_bookmarkStack.isEmpty())
        m_bookmarkStack = {m_bookmarks};
    setObjectName(QStringLiteral("BookmarksViewController"));
    const QString folderTitle = shownFolder()->title();
    setTitle(folderTitle.isEmpty() ? localizedString("Bookmarks")
                                   : BookmarkNode::localizeBookmark(folderTitle));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    m_addFolderItem->setStyle(BarItem::Bordered);
    connect(m_editItem, &BarItem::triggered, this, [this] { setEditing(!isEditing(), true); });
    connect(m_doneButton, &BarItem::triggered, this, &BookmarksViewController::doneAction);
    connect(m_addItem, &BarItem::triggered, this, &BookmarksViewController::addAction);
    connect(m_addFolderItem, &BarItem::triggered, this, &BookmarksViewController::addFolderAction);
    // This list hears the signal too when it is the one that sends it, so storeChanged() also runs
    // for changes made here.
    connect(&BookmarkStore::shared(), &BookmarkStore::changed, this, &BookmarksViewController::storeChanged);
    updateToolbar();
}

BookmarksViewController::~BookmarksViewController()
{
    // The table is a child widget and is deleted by the base class destructor, when the data
    // source and delegate parts of this object are already gone. It is detached here so that it
    // cannot call them.
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
}

BookmarksViewController *BookmarksViewController::forStoreRoot()
{
    BookmarkStore &store = BookmarkStore::shared();
    store.reloadIfChanged();
    const BookmarkNode::Ptr root = store.bookmarks();
    return new BookmarksViewController({root}, root, store.safariBookmarks());
}

// The constructor has already built a toolbar from the default flags, so it is built again once
// this list's settings are copied. The copied delegate and centre button stay the same objects,
// shared by all lists of the chain.
BookmarksViewController *BookmarksViewController::makeList(const BookmarkNode::Stack &stack) const
{
    auto *list = new BookmarksViewController(stack, m_bookmarks, m_safariBookmarks);
    list->m_popOver = m_popOver;
    list->m_selectedDelegate = m_selectedDelegate;
    list->m_bookmarkTitle = m_bookmarkTitle;
    list->m_bookmarkAddress = m_bookmarkAddress;
    list->m_showToolbar = m_showToolbar;
    list->m_centerButton = m_centerButton;
    list->setPreferredContentSize(preferredContentSize());
    list->updateToolbar();
    return list;
}

// Each new list pushes the next one, until the level reaches the path's length. For a path of
// root, A, B and level 1, this list pushes root, A; that one pushes root, A, B at level 2; level 3
// equals the size and ends the chain. Going back then passes through every folder on the way.
void BookmarksViewController::restoreWithStackForLevel(const BookmarkNode::Stack &path, int level)
{
    if (path.isEmpty() || level < 0 || level >= path.size() || !navigationController())
        return;
    BookmarksViewController *list = makeList(path.mid(0, level + 1));
    navigationController()->pushScreen(list, false);
    list->restoreWithStackForLevel(path, level + 1);
}

// Inside the browser's tree the second folder of the stack is the browser's root, and the answer
// is true for any node, null included. Elsewhere only the node's UUID counts. So null asks about
// the list itself: in the program's root it gives false, while the browser's folder shown there as
// a row gives true.
bool BookmarksViewController::isSafariBookmark(const BookmarkNode::Ptr &node) const
{
    if (m_bookmarkStack.size() > 1 && m_safariBookmarks && m_bookmarkStack.at(1) == m_safariBookmarks)
        return true;
    return node && node->UUID() == QLatin1String("Root");
}

void BookmarksViewController::setPopOver(bool popOver)
{
    m_popOver = popOver;
    updateToolbar();
}

void BookmarksViewController::setShowToolbar(bool show)
{
    m_showToolbar = show;
    updateToolbar();
}

void BookmarksViewController::setCenterButton(BarItem *item)
{
    m_centerButton = item;
    updateToolbar();
}

void BookmarksViewController::updateToolbar()
{
    const bool inBrowserTree = isSafariBookmark(nullptr);
    m_addItem->setEnabled(!inBrowserTree);
    m_addFolderItem->setEnabled(!inBrowserTree);
    m_editItem->setTitle(isEditing() ? localizedString("Done") : localizedString("Edit"));
    QList<BarItem *> right;
    // With a centre button the edit item moves up to the navigation bar, as the bottom bar has no
    // place for it. Otherwise the done item goes there, except in a popover, which gets neither.
    if (m_showToolbar && m_centerButton)
        right << m_editItem;
    else if (m_showToolbar && !m_popOver)
        right << m_doneButton;
    navigationItem()->setRightBarButtonItems(right);
    if (!m_showToolbar) {
        setToolbarItems({});
        return;
    }
    QList<BarItem *> items;
    // While editing, only a new folder can be added; otherwise the add item makes a bookmark. The
    // fixed space takes up room on the left as the add item does on the right.
    if (m_centerButton) {
        if (isEditing())
            items << m_flexItem << m_addFolderItem;
        else
            items << m_spacerItem << m_flexItem << m_centerButton << BarItem::flexibleSpace(this)
                  << m_addItem;
    } else {
        items << m_editItem << m_flexItem << (isEditing() ? m_addFolderItem : m_addItem);
    }
    setToolbarItems(items);
}

void BookmarksViewController::storeBookmarks()
{
    BookmarkStore &store = BookmarkStore::shared();
    // The store's own tree must go through the store, which renews its file stamp after writing.
    // Without that, the next reloadIfChanged() would take this write for a change from outside and
    // replace the tree.
    if (m_bookmarks == store.bookmarks()) {
        store.storeBookmarks();
        return;
    }
    // A tree of its own (not the store's): written by the same rule.
    const qsizetype at = m_safariBookmarks ? m_bookmarks->indexOfChild(m_safariBookmarks) : -1;
    if (at >= 0)
        m_bookmarks->removeChildAtIndex(at);
    m_bookmarks->writeToFilePath(BookmarkNode::ZemboBookmarksFilePath());
    if (at >= 0)
        m_bookmarks->insertChildAtIndex(m_safariBookmarks, 0);
}

void BookmarksViewController::doneAction()
{
    storeBookmarks();
    dismissScreen(true);
}

// The new node is only handed to the editor; nothing is put into the tree here.
void BookmarksViewController::addAction()
{
    presentEditor(BookmarkNode::bookmarkWithURLTitle(m_bookmarkAddress, m_bookmarkTitle));
}

void BookmarksViewController::addFolderAction()
{
    presentEditor(BookmarkNode::bookmarkFolderWithTitle(QString()));
}

void BookmarksViewController::presentEditor(const BookmarkNode::Ptr &node)
{
    // The add items are disabled in the browser's tree, but the actions are public, so the rule is
    // checked here as well.
    if (isSafariBookmark(nullptr))
        return;
    auto *editor = new EditableBookmarkViewController(node, m_bookmarks, true);
    editor->setDelegate(this);
    // The shown folder is offered as the place for the new node.
    editor->setFolderItem(shownFolder());
    auto *nav = new NavigationController(editor);
    // The form's bar looks like this list's (on the pad the form sheet keeps the plain bar).
    if (NavigationController *own = navigationController(); own && !Idiom::isPad())
        if (const auto tint = own->navigationBar()->barTintColor())
            nav->navigationBar()->setBarTintColor(tint);
    presentScreen(nav, true, m_popOver ? FormSheet : FullScreen);
}

void BookmarksViewController::updateContents()
{
    m_table->reloadData();
    BookmarkStore::shared().notifyChanged();
}

void BookmarksViewController::reloadBookmarks()
{
    BookmarkStore &store = BookmarkStore::shared();
    store.reloadIfChanged();
    m_bookmarks = store.bookmarks();
    m_safariBookmarks = store.safariBookmarks();
    // The identifier is read before any list is popped, because viewDidAppear() of a list
    // overwrites this preference.
    const QString uuid = Preferences::shared().bookmarkFolderUUID();
    BookmarkNode::Stack path = uuid.isEmpty() ? BookmarkNode::Stack() : m_bookmarks->stackForUUID(uuid);
    // The path is also empty when the root itself was remembered, since the lookup never compares
    // the receiver's own UUID. A path of the root alone makes the restore at level 1 push nothing.
    if (path.isEmpty())
        path = {m_bookmarks};
    // This list becomes the root's list. The screens above it are popped first, so that the
    // restored chain starts directly on top of it, and the tree members are already renewed
    // because makeList() passes them on.
    m_bookmarkStack = {m_bookmarks};
    if (navigationController())
        navigationController()->popToScreen(this, false);
    updateToolbar();
    restoreWithStackForLevel(path, 1);
    m_table->reloadData();
}

void BookmarksViewController::storeChanged()
{
    BookmarkStore &store = BookmarkStore::shared();
    const BookmarkNode::Ptr root = store.bookmarks();
    // Find this list's folders again in the tree as it is now (by identifier when the tree
    // was read anew); the ones that are gone are cut off.
    BookmarkNode::Stack kept{root};
    for (qsizetype i = 1; i < m_bookmarkStack.size(); ++i) {
        const BookmarkNode::Stack path = root->stackForBookmark(m_bookmarkStack.at(i));
        // The length test comes first: an empty path fails it, so last() is never called on one. A
        // folder that now lies at another depth counts as lost. One moved to another parent at the
        // same depth stays, and its new path is taken over whole: root, A, B becomes root, C, B.
        if (path.size() != i + 1 || path.last()->UUID() != m_bookmarkStack.at(i)->UUID())
            break;
        kept = path;
    }
    // Counted before the stack is replaced. If B is gone from root, A, B, the kept stack is root,
    // A and one level is lost.
    const qsizetype lost = m_bookmarkStack.size() - kept.size();
    m_bookmarks = root;
    m_safariBookmarks = store.safariBookmarks();
    m_bookmarkStack = kept;
    m_table->reloadData();
    updateToolbar();
    NavigationController *nav = navigationController();
    if (lost <= 0 || !nav)
        return;
    const QList<Screen *> screens = nav->screens();
    // One screen is stepped back for each lost folder: a list at index 2 that lost one goes to
    // index 1. If this list is not among the screens, indexOf gives -1 and the result is negative,
    // so nothing is popped.
    const qsizetype at = screens.indexOf(this) - lost;
    if (at >= 0 && qobject_cast<BookmarksViewController *>(screens.at(at)))
        nav->popToScreen(screens.at(at), false);
}

void BookmarksViewController::setEditing(bool editing, bool animated)
{
    // The old state is read before the table changes it, so the tree is written only on a real end
    // of editing and not on a repeated false.
    const bool was = isEditing();
    m_table->setEditing(editing, animated);
    updateToolbar();
    if (was && !editing)
        storeBookmarks();
}

void BookmarksViewController::rememberFolder()
{
    Preferences::shared().setBookmarkFolderUUID(shownFolder()->UUID());
}

void BookmarksViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    if (NavigationController *nav = navigationController()) {
        // The toolbar belongs to the navigation controller and is shared by its screens, so each
        // list sets its visibility and colour again on appearing.
        nav->setToolbarHidden(!m_showToolbar);
        // Outside a popover or the side bar the toolbar takes the navigation bar's colours.
        if (const auto tint = nav->navigationBar()->barTintColor(); !m_popOver && tint)
            nav->toolbar()->setBarTintColor(tint);
    }
    m_table->reloadData();
    if (const auto p = m_table->indexPathForSelectedRow())
        m_table->deselectRowAtIndexPath(*p, false);
    updateToolbar();
}

void BookmarksViewController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    // Every list does this on appearing, so the preference follows the user both into folders and
    // back out.
    rememberFolder();
}

void BookmarksViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    storeBookmarks();
}

// ---------------------------------------------------------------- table

int BookmarksViewController::tableViewNumberOfRowsInSection(TableView *, int)
{
    // Row number and child index are the same throughout the table methods.
    return int(shownFolder()->children().size());
}

TableViewCell *BookmarksViewController::tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath p)
{
    const QString identifier = QStringLiteral("BookmarksCell");
    TableViewCell *cell = tableView->dequeueReusableCellWithIdentifier(identifier);
    if (!cell)
        cell = new TableViewCell(TableViewCell::StyleDefault, identifier);
    cell->setSelectionStyle(TableViewCell::SelectionBlue);
    const BookmarkNode::Ptr node = shownFolder()->childAtIndex(p.row);
    if (!node)
        return cell;
    // A reused cell still carries its former row, so both branches set the text, the picture and
    // the accessory.
    if (node->isFolder()) {
        cell->textLabel()->setText(BookmarkNode::localizeBookmark(node->title()));
        cell->imageView()->setPixmap(picture(QStringLiteral("Folder_7.png")));
        cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
    } else {
        cell->textLabel()->setText(node->title());
        cell->imageView()->setPixmap(picture(QStringLiteral("Bookmark_7.png")));
        cell->setAccessoryType(TableViewCell::AccessoryNone);
    }
    // Protected rows show no arrow while editing, since selecting them then does nothing.
    cell->setEditingAccessoryType(isSafariBookmark(node) ? TableViewCell::AccessoryNone
                                                         : TableViewCell::AccessoryDisclosureIndicator);
    return cell;
}

bool BookmarksViewController::tableViewCanEditRowAtIndexPath(TableView *, IndexPath p)
{
    return !isSafariBookmark(shownFolder()->childAtIndex(p.row));
}

bool BookmarksViewController::tableViewCanMoveRowAtIndexPath(TableView *, IndexPath p)
{
    return !isSafariBookmark(shownFolder()->childAtIndex(p.row));
}

EditingStyle BookmarksViewController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath p)
{
    return isSafariBookmark(shownFolder()->childAtIndex(p.row)) ? EditingStyle::None : EditingStyle::Delete;
}

void BookmarksViewController::tableViewMoveRowAtIndexPathToIndexPath(TableView *, IndexPath from,
                                                                     IndexPath to)
{
    const BookmarkNode::Ptr folder = shownFolder();
    int target = to.row;
    // Nothing lands on or above a protected row (the browser's folder at the root).
    if (isSafariBookmark(folder->childAtIndex(target)))
        target = 1;
    folder->moveChildFromIndexToIndex(from.row, qMin<qsizetype>(target, folder->children().size() - 1));
    // The row may have landed elsewhere than where it was dropped, so the table is read anew. The
    // new order reaches the file when editing ends or the list is left.
    m_table->reloadData();
    BookmarkStore::shared().notifyChanged();
}

void BookmarksViewController::tableViewCommitEditingStyleForRowAtIndexPath(TableView *, EditingStyle style,
                                                                           IndexPath p)
{
    if (style != EditingStyle::Delete || isSafariBookmark(shownFolder()->childAtIndex(p.row)))
        return;
    // The child goes first, because the table's row count comes from the folder and must already
    // be one less when the row is removed.
    shownFolder()->removeChildAtIndex(p.row);
    m_table->deleteRowsAtIndexPaths({p}, TableView::RowAnimationFade);
    storeBookmarks();
    BookmarkStore::shared().notifyChanged();
}

void BookmarksViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath p)
{
    const BookmarkNode::Ptr node = shownFolder()->childAtIndex(p.row);
    if (!node)
        return;
    // While editing, a tap opens the editor for folders and bookmarks alike, so no folder is
    // entered in that state.
    if (isEditing()) {
        if (isSafariBookmark(node))
            return;
        auto *editor = new EditableBookmarkViewController(node, m_bookmarks, false);
        if (Idiom::isPad())
            editor->setPreferredContentSize(preferredContentSize());
        if (navigationController())
            navigationController()->pushScreen(editor, true);
        return;
    }
    if (node->isLeaf()) {
        storeBookmarks();
        tableView->deselectRowAtIndexPath(p, false);
        if (!m_selectedDelegate)
            return;
        // The toolbar flag also decides where the address opens: with a toolbar in the current
        // tab, without one in a new tab.
        if (m_showToolbar)
            m_selectedDelegate->bookmarkSelected(node->URL());
        else
            m_selectedDelegate->addBrowserWithBookmark(node->URL());
        return;
    }
    if (node->isFolder()) {
        if (navigationController())
            navigationController()->pushScreen(makeList(m_bookmarkStack + BookmarkNode::Stack{node}), true);
        return;
    }
    // Reached by a node that is neither leaf nor folder; such a row is shown but cannot be opened.
    ZLOG("BookmarksViewController: didSelectRowAtIndexPath has wrong bookmark type: %s",
         qUtf8Printable(node->type()));
}

} // namespace zembo
