// The bookmark list and editor offscreen on both layouts, over the run's store in a scratch
// home, with the scripted alert presenter.
#include "places/BookmarkStore.h"
#include "places/BookmarksViewController.h"
#include "places/BookmarksViewControllerDelegate.h"
#include "places/EditableBookmarkViewController.h"

#include "core/ui/FolderChooserController.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace zembo {
namespace {

using Ptr = BookmarkNode::Ptr;

// Keeps the two calls in separate lists, so a test can tell a bookmark opened in place from one
// opened in a new tab.
struct RecordingDelegate : BookmarksViewControllerDelegate
{
    QList<QUrl> selected, added;
    void bookmarkSelected(const QUrl &url) override { selected << url; }
    void addBrowserWithBookmark(const QUrl &url) override { added << url; }
};

// The bar folder holds one bookmark and the other folder is empty. Row 0 inside the browser's
// folder is therefore itself a folder, which a tap would normally open.
const char *kBrowserTree = R"JSON({"roots": {
  "bookmark_bar": {"type": "folder", "name": "Bar", "guid": "bar", "children": [
    {"type": "url", "name": "Web", "url": "https://w.example/", "guid": "w"}]},
  "other": {"type": "folder", "name": "Other", "guid": "other", "children": []}}})JSON";

// Each test runs once per layout, and expectations that differ ask Idiom::isPad(). The store, the
// preferences and the alert presenter are shared by the process, so SetUp and TearDown put them
// back around each test.
class BookmarkScreensTest : public testing::TestWithParam<Idiom::Kind>
{
protected:
    void SetUp() override
    {
        // The layout is chosen before a test builds its screens, because the expectations and the
        // popover flag follow it.
        Idiom::setCurrent(GetParam());
        m_previous = AlertPresenter::setShared(&m_alerts);
        // Drops the tree left by an earlier test, so this one starts from its own scratch home.
        BookmarkStore::shared().reset();
        // The root is remembered as the last folder, so that a list does not start by opening the
        // folder some earlier test visited.
        Preferences::shared().setBookmarkFolderUUID(QStringLiteral("ZemboBookmarkRoot"));
    }
    void TearDown() override
    {
        // The screens go first, while the store and the scripted presenter they may use are still
        // in place. Tests that build their own controllers leave this null, which delete accepts.
        delete m_nav;
        BookmarkStore::shared().reset();
        AlertPresenter::setShared(m_previous);
    }
    // Tests call this before fillTree() or the first list, so the browser's file exists by the
    // time the store builds its tree.
    void withBrowserTree()
    {
        const QString path = m_home.path() + "/.config/chromium/Default/Bookmarks";
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // A failed ASSERT in a helper returns from the helper only; the test that called it
        // carries on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is flushed and closed when f goes out of scope, before the store can read it.
        f.write(kBrowserTree);
    }
    // The root of the store with folders and leaves: [browser?] Work[Deep] Leaf
    void fillTree()
    {
        // The nodes go into the shared in-memory tree and nothing is written here. Work is row 0
        // and Home row 1, or rows 1 and 2 when the browser's folder stands first.
        Ptr root = BookmarkStore::shared().bookmarks();
        m_work = BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("Work"));
        m_deep = BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("Deep"));
        m_leaf = BookmarkNode::bookmarkWithURLTitle(QUrl::fromLocalFile(m_home.path() + "/"),
                                                    QStringLiteral("Home"));
        root->addChild(m_work);
        // Deep is attached after Work has joined the root; the pointers are shared, so the order
        // makes no difference.
        m_work->addChild(m_deep);
        root->addChild(m_leaf);
    }
    BookmarksViewController *showRootList(bool toolbar = true)
    {
        m_list = BookmarksViewController::forStoreRoot();
        m_list->setSelectedDelegate(&m_delegate);
        // Without the toolbar the list is only for picking, and a tapped leaf then goes to
        // addBrowserWithBookmark() instead of bookmarkSelected().
        m_list->setShowToolbar(toolbar);
        m_list->setPopOver(Idiom::isPad());
        // The title and address of the current page, which the add form starts with. Created
        // bookmarks therefore appear as "Here" unless a test types another name.
        m_list->setBookmarkTitle(QStringLiteral("Here"));
        m_list->setBookmarkAddress(QUrl(QStringLiteral("file:///tmp/")));
        m_nav = new NavigationController(m_list);
        // A fixed size gives the rows real rectangles, which tap() needs to aim its clicks.
        m_nav->resize(400, 600);
        m_nav->show();
        return m_list;
    }
    BookmarksViewController *topList() const
    {
        // Null when the top screen is not a list, for example while an editor is open, so waits
        // check the pointer before comparing it.
        return qobject_cast<BookmarksViewController *>(m_nav->topScreen());
    }
    static void tap(TableView *table, int row, int section = 0)
    {
        // The rectangle is in content coordinates and the click in viewport ones, so the scroll
        // offset is taken off: a row centred at 500 with an offset of 100 is clicked at 400. The
        // row has to be in view, since nothing scrolls to it.
        const QRectF r = table->rectForRowAtIndexPath({section, row});
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          QPointF(r.center().x(), r.center().y() - table->contentOffset()).toPoint());
    }
    static QStringList rowTitles(BookmarksViewController *list)
    {
        QStringList out;
        // Reads the folder's nodes, not the table's cells; tests that care about the table also
        // check its row count.
        for (const Ptr &n : list->shownFolder()->children())
            out << n->title();
        return out;
    }
    static QStringList fileTitles()
    {
        QStringList out;
        // Reads the saved bookmarks afresh rather than asking the store, so it shows what was
        // written and not just what memory holds.
        const Ptr read = BookmarkNode::ZemboBookmarks();
        for (const Ptr &n : read->children())
            out << n->title();
        return out;
    }
    // The editor presented by a list ("add" or "New Folder").
    EditableBookmarkViewController *presentedEditor() const
    {
        // Depending on who presented it, the form hangs on the top list or on the navigation
        // controller, so both are asked. The form sits inside a navigation controller of its own.
        // Null means no form is open, which tests use to wait for closing.
        Screen *presented = m_nav->topScreen()->presentedScreen();
        if (!presented)
            presented = m_nav->presentedScreen();
        auto *nav = qobject_cast<NavigationController *>(presented);
        return nav ? qobject_cast<EditableBookmarkViewController *>(nav->topScreen()) : nullptr;
    }
    void setTitleField(EditableBookmarkViewController *editor, const QString &text)
    {
        // Section 0, row 0 holds the name field, and row 1 the address.
        auto *cell = editor->tableView()->cellForRowAtIndexPath({0, 0});
        ASSERT_TRUE(cell);
        auto *field = cell->findChild<QLineEdit *>();
        ASSERT_TRUE(field);
        field->setText(text);
        // QLineEdit sends textEdited only for typing by the user, not for setText(), so it is sent
        // by hand. Without it the form would not be told of the new text.
        emit field->textEdited(text);
    }

    // Declared first and so destroyed last, which keeps the scratch home in place while the other
    // members go.
    test::ScratchHome m_home;
    ScriptedAlertPresenter m_alerts;
    AlertPresenter *m_previous = nullptr;
    RecordingDelegate m_delegate;
    NavigationController *m_nav = nullptr;
    BookmarksViewController *m_list = nullptr;
    Ptr m_work, m_deep, m_leaf;
};

TEST_P(BookmarkScreensTest, EmptyRootShowsNoRowsWithAddEnabled)
{
    auto *list = showRootList();
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 0);
    EXPECT_TRUE(list->addItem()->isEnabled());
    EXPECT_EQ(list->title(), QStringLiteral("Bookmarks"));
    // The done button belongs to the phone layout only. The pointer is tested first, so a list
    // without such a button counts as not showing one.
    EXPECT_EQ(list->doneItem() && list->navigationItem()->rightBarButtonItems().contains(list->doneItem()),
              !Idiom::isPad());
}

TEST_P(BookmarkScreensTest, LeafGoesToTheDelegateFolderPushesAList)
{
    fillTree();
    auto *list = showRootList();
    // Row 1 is the leaf "Home" and row 0 the folder "Work", as there is no browser tree here.
    tap(list->tableView(), 1);
    EXPECT_EQ(m_delegate.selected, QList<QUrl>{m_leaf->URL()});
    EXPECT_EQ(fileTitles(), (QStringList{"Work", "Home"})); // written on choice
    tap(list->tableView(), 0);
    // The push may come after the click has returned, so the test waits for a different list on
    // top.
    ASSERT_TRUE(test::waitFor([&] { return topList() && topList() != list; }));
    EXPECT_EQ(topList()->shownFolder(), m_work);
    EXPECT_EQ(topList()->title(), QStringLiteral("Work"));
    // Opening a folder also remembers its id, which is what a later reload returns to. This too
    // may settle a little after the push.
    ASSERT_TRUE(test::waitFor([&] { return Preferences::shared().bookmarkFolderUUID() == m_work->UUID(); }));
}

TEST_P(BookmarkScreensTest, PickOnlyListHasNoBarsAndOpensANewTab)
{
    fillTree();
    auto *list = showRootList(false);
    EXPECT_TRUE(list->toolbarItems().isEmpty());
    EXPECT_TRUE(list->navigationItem()->rightBarButtonItems().isEmpty());
    EXPECT_TRUE(m_nav->isToolbarHidden());
    tap(list->tableView(), 1);
    EXPECT_TRUE(m_delegate.selected.isEmpty());
    // The same tap that selects in the full list asks for a new tab here, and the selected list
    // stays empty.
    EXPECT_EQ(m_delegate.added, QList<QUrl>{m_leaf->URL()});
}

TEST_P(BookmarkScreensTest, BrowserTreeIsProtected)
{
    withBrowserTree();
    fillTree();
    auto *list = showRootList();
    EXPECT_EQ(rowTitles(list).first(), QStringLiteral("Browser Bookmarks"));
    list->setEditing(true, false);
    // The browser's row offers no way into an editor, while the user's own row below it shows the
    // disclosure arrow.
    EXPECT_EQ(list->tableView()->cellForRowAtIndexPath({0, 0})->editingAccessoryType(),
              TableViewCell::AccessoryNone);
    EXPECT_EQ(list->tableView()->cellForRowAtIndexPath({0, 1})->editingAccessoryType(),
              TableViewCell::AccessoryDisclosureIndicator);
    // Dragging a row onto the browser's folder lands at row 1.
    list->tableView()->dataSource()->tableViewMoveRowAtIndexPathToIndexPath(list->tableView(), {0, 2},
                                                                            {0, 0});
    // Home is dragged from row 2 to row 0, but row 0 is reserved, so it stops at 1 and pushes Work
    // down to 2.
    EXPECT_EQ(rowTitles(list), (QStringList{"Browser Bookmarks", "Home", "Work"}));
    // A tap on the browser's folder while editing opens nothing.
    tap(list->tableView(), 0);
    // Nothing is expected to happen, so there is no change to wait for. Queued events are run
    // first, otherwise a late push would go unnoticed.
    ASSERT_TRUE(test::queuedEventsHandled());
    EXPECT_EQ(m_nav->topScreen(), list);
    list->setEditing(false, false);
    // The file has the new order and leaves out the browser's folder, which is merged in for
    // display only.
    EXPECT_EQ(fileTitles(), (QStringList{"Home", "Work"}));

    tap(list->tableView(), 0);
    ASSERT_TRUE(test::waitFor([&] { return topList() != list; }));
    BookmarksViewController *browser = topList();
    // The protection covers the inside of the browser's tree as well as its top folder.
    EXPECT_FALSE(browser->addItem()->isEnabled());
    EXPECT_FALSE(browser->addFolderItem()->isEnabled());
    browser->setEditing(true, false);
    EXPECT_EQ(browser->tableView()->cellForRowAtIndexPath({0, 0})->editingAccessoryType(),
              TableViewCell::AccessoryNone);
    tap(browser->tableView(), 0);
    ASSERT_TRUE(test::queuedEventsHandled());
    EXPECT_EQ(m_nav->topScreen(), browser);
    // Called directly, past the disabled button: the action itself also has to refuse, so no form
    // appears.
    browser->addAction();
    EXPECT_FALSE(presentedEditor());

    // Deleting a root row keeps the browser's folder first and out of the file.
    m_nav->popToScreen(list, false);
    list->setEditing(true, false);
    // Calls the data source as the table does when a delete is confirmed. Row 1 is Home by now,
    // which leaves Work as the only row of the user's own.
    list->tableView()->dataSource()->tableViewCommitEditingStyleForRowAtIndexPath(
        list->tableView(), EditingStyle::Delete, {0, 1});
    EXPECT_EQ(rowTitles(list), (QStringList{"Browser Bookmarks", "Work"}));
    EXPECT_EQ(fileTitles(), (QStringList{"Work"}));
}

TEST_P(BookmarkScreensTest, RememberedFolderGoneOpensAtTheRoot)
{
    fillTree();
    auto *list = showRootList();
    // Deep lies in Work, so the reload rebuilds the whole path, giving three screens: root, Work
    // and Deep. Going back then passes through Work.
    Preferences::shared().setBookmarkFolderUUID(m_deep->UUID());
    list->reloadBookmarks();
    EXPECT_EQ(m_nav->screens().size(), 3);
    EXPECT_EQ(topList()->shownFolder()->UUID(), m_deep->UUID());
    // An id that is no longer in the tree has no path, so the pushed lists are dropped and the
    // root list remains.
    Preferences::shared().setBookmarkFolderUUID(QStringLiteral("gone"));
    list->reloadBookmarks();
    EXPECT_EQ(m_nav->screens().size(), 1);
    EXPECT_EQ(topList(), list);
}

TEST_P(BookmarkScreensTest, CreateValidatesAndPlacesNewNodes)
{
    withBrowserTree();
    fillTree();
    auto *list = showRootList();
    list->addFolderAction();
    EditableBookmarkViewController *editor = presentedEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->title(), QStringLiteral("Add Folder"));
    // The name is still empty: an alert is shown and the form stays open, so the same editor can
    // be filled in below.
    editor->createAction();
    ASSERT_EQ(m_alerts.presented().size(), 1);
    EXPECT_EQ(m_alerts.presented().last().message, QStringLiteral("Bookmark folder name must not be empty."));
    setTitleField(editor, QStringLiteral("New"));
    editor->createAction();
    ASSERT_TRUE(test::waitFor([&] { return !presentedEditor(); }));
    // Row 0 belongs to the browser's folder, so the new folder takes the first free row, 1. The
    // user's rows move down by one.
    EXPECT_EQ(rowTitles(list),
              (QStringList{"Browser Bookmarks", "New", "Work", "Home"})); // row 1 in the root
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 4);

    list->addAction();
    editor = presentedEditor();
    ASSERT_TRUE(editor);
    // The address comes from the list, set in showRootList().
    EXPECT_EQ(editor->address(), QStringLiteral("file:///tmp/"));
    // One empty field is enough to refuse: the address is filled in and only the name is cleared.
    setTitleField(editor, QString());
    editor->createAction();
    EXPECT_EQ(m_alerts.presented().last().message,
              QStringLiteral("Bookmark name and address must not be empty."));
    setTitleField(editor, QStringLiteral("Tmp"));
    editor->createAction();
    ASSERT_TRUE(test::waitFor([&] { return !presentedEditor(); }));
    // Unlike a folder, a new bookmark is appended, making 5 rows out of 4.
    EXPECT_EQ(rowTitles(list).last(), QStringLiteral("Tmp"));
    EXPECT_EQ(rowTitles(list).size(), 5);

    // In any other folder and in an empty root a new folder goes to row 0.
    EditableBookmarkViewController inWork(BookmarkNode::bookmarkFolderWithTitle("F"), list->bookmarks(),
                                          true);
    // Work already holds Deep, so finding F at index 0 shows that it was put in front and not
    // appended.
    inWork.setFolderItem(m_work);
    setTitleField(&inWork, QStringLiteral("F"));
    inWork.createAction();
    EXPECT_EQ(m_work->childAtIndex(0)->title(), QStringLiteral("F"));
    // A root without children and without the browser's folder. Row 1 would lie past its count of
    // 0, and insertChildAtIndex() drops such an insert with only a log line, so the folder has to
    // go to row 0.
    const Ptr emptyRoot = BookmarkNode::dictionaryForBookmarks();
    EditableBookmarkViewController inEmpty(BookmarkNode::bookmarkFolderWithTitle("E"), emptyRoot, true);
    setTitleField(&inEmpty, QStringLiteral("E"));
    inEmpty.createAction();
    EXPECT_EQ(emptyRoot->childAtIndex(0)->title(), QStringLiteral("E"));
}

TEST_P(BookmarkScreensTest, EditingAppliesWhenLeftAndRefusesEmptyFields)
{
    fillTree();
    auto *list = showRootList();
    list->setEditing(true, false);
    // In editing mode a tap on the leaf opens its form instead of sending it to the delegate.
    tap(list->tableView(), 1);
    ASSERT_TRUE(
        test::waitFor([&] { return qobject_cast<EditableBookmarkViewController *>(m_nav->topScreen()); }));
    auto *editor = qobject_cast<EditableBookmarkViewController *>(m_nav->topScreen());
    EXPECT_EQ(editor->title(), QStringLiteral("Edit Bookmark"));
    auto *address = editor->tableView()->cellForRowAtIndexPath({0, 1})->findChild<QLineEdit *>();
    ASSERT_TRUE(address);
    EXPECT_FALSE(address->isReadOnly());
    address->setText(QString());
    emit address->textEdited(QString());
    const QString before = m_leaf->URLString();
    // The edit form applies its fields when it is left, so going back is the save. With the
    // address empty it shows the alert and keeps the old values, but the pop still goes through.
    m_nav->popScreen(false);
    ASSERT_TRUE(test::waitFor([&] { return m_nav->topScreen() == list; }));
    EXPECT_EQ(m_alerts.presented().last().message,
              QStringLiteral("Bookmark name and address must not be empty."));
    EXPECT_EQ(m_leaf->URLString(), before);

    // A new title and another folder apply when the form is left.
    tap(list->tableView(), 1);
    ASSERT_TRUE(
        test::waitFor([&] { return qobject_cast<EditableBookmarkViewController *>(m_nav->topScreen()); }));
    editor = qobject_cast<EditableBookmarkViewController *>(m_nav->topScreen());
    setTitleField(editor, QStringLiteral("Renamed"));
    // Picking a folder changes only what the form shows. The leaf moves to Deep when the form is
    // popped below.
    editor->folderSelected(m_deep->UUID());
    EXPECT_EQ(editor->folderTitle(), QStringLiteral("Deep"));
    m_nav->popScreen(false);
    ASSERT_TRUE(test::waitFor([&] { return m_nav->topScreen() == list; }));
    // The same node is compared by pointer: the leaf is moved and renamed, not copied, and the
    // root keeps only Work.
    EXPECT_EQ(m_deep->childAtIndex(0), m_leaf);
    EXPECT_EQ(m_leaf->title(), QStringLiteral("Renamed"));
    EXPECT_EQ(rowTitles(list), QStringList{"Work"});
}

TEST_P(BookmarkScreensTest, FolderNeverGoesIntoItself)
{
    fillTree();
    const Ptr root = BookmarkStore::shared().bookmarks();
    EditableBookmarkViewController editor(m_work, root, false);
    // An existing node's form starts with the folder that holds it.
    EXPECT_EQ(editor.folderItem(), root);
    // Work is refused as its own folder, and so is Deep below, which lies inside Work. Either move
    // would make a loop cut off from the root. The earlier choice stays.
    editor.folderSelected(m_work->UUID());
    EXPECT_EQ(editor.folderItem(), root);
    editor.folderSelected(m_deep->UUID());
    EXPECT_EQ(editor.folderItem(), root);
    editor.folderSelected(QStringLiteral("ZemboBookmarkRoot"));
    EXPECT_EQ(editor.folderItem(), root);

    // The chooser lists the folders, the browser's left out, and its choice is found by id.
    auto nav =
        std::make_unique<NavigationController>(new EditableBookmarkViewController(m_leaf, root, false));
    nav->show();
    auto *form = qobject_cast<EditableBookmarkViewController *>(nav->topScreen());
    form->showFolderChooser();
    ASSERT_TRUE(test::waitFor([&] { return qobject_cast<FolderChooserController *>(nav->topScreen()); }));
    auto *chooser = qobject_cast<FolderChooserController *>(nav->topScreen());
    // The rows are the root, Work and Deep. The leaf is in the root, so row 0 is selected at
    // first, and row 2 used below is Deep.
    EXPECT_EQ(chooser->choices().size(), 3);
    EXPECT_EQ(chooser->selectedIndex(), 0);
    // Hands the choice to the form through the delegate, as picking the row would.
    chooser->delegate().folderSelected(chooser->choices().at(2), chooser->pathOfRow(2));
    EXPECT_EQ(form->folderItem(), m_deep);
}

TEST_P(BookmarkScreensTest, ViewerFormWritesANewLeafAtTheEndOfTheRoot)
{
    fillTree();
    const QUrl url = QUrl::fromLocalFile(m_home.path() + "/doc.txt");
    // This form stands alone without a list, so the test owns its navigation controller, which is
    // freed when the test ends.
    auto screen = std::make_unique<NavigationController>(
        EditableBookmarkViewController::createForNewBookmark(url, QStringLiteral("doc")));
    NavigationController *nav = screen.get();
    nav->resize(400, 600);
    nav->show();
    // Lets the form lay out its rows; the cells are looked up right after.
    QCoreApplication::processEvents();
    auto *editor = qobject_cast<EditableBookmarkViewController *>(nav->topScreen());
    // No list is behind this form to write the file, so it has to save on its own.
    EXPECT_TRUE(editor->shouldSave());
    EXPECT_EQ(editor->folderTitle(), QStringLiteral("Bookmarks"));
    ASSERT_TRUE(editor->tableView()->cellForRowAtIndexPath({0, 1}));
    auto *address = editor->tableView()->cellForRowAtIndexPath({0, 1})->findChild<QLineEdit *>();
    ASSERT_TRUE(address);
    // The address is that of the open document and cannot be changed here, unlike in the form
    // opened from a list.
    EXPECT_TRUE(address->isReadOnly());
    // The field shows the percent-encoded form, so a space in the path would appear as %20.
    EXPECT_EQ(address->text(), url.toString(QUrl::FullyEncoded));
    editor->createAction();
    EXPECT_EQ(fileTitles(), (QStringList{"Work", "Home", "doc"}));
}

TEST_P(BookmarkScreensTest, AddsFromSeveralListsAreAllKept)
{
    withBrowserTree();
    // The side bar's list lives while the browser's popover list adds a bookmark.
    auto *sideBar = showRootList();
    // A second list over the same store. Both have to work on one tree, as separate copies would
    // overwrite each other's additions when saved.
    auto *popoverList = BookmarksViewController::forStoreRoot();
    NavigationController popover(popoverList);
    popover.show();
    popoverList->setBookmarkAddress(QUrl(QStringLiteral("file:///srv/")));
    popoverList->setBookmarkTitle(QStringLiteral("Srv"));
    popoverList->addAction();
    auto *form = qobject_cast<EditableBookmarkViewController *>(
        qobject_cast<NavigationController *>(popoverList->presentedScreen())->topScreen());
    form->createAction();
    popoverList->doneAction();
    // The side bar's list was created before the add and has not been reloaded by the test, yet it
    // shows the new row.
    EXPECT_EQ(rowTitles(sideBar), (QStringList{"Browser Bookmarks", "Srv"}));

    // A viewer's form, then the side bar adds and leaves the screen.
    std::unique_ptr<EditableBookmarkViewController> viewer(
        EditableBookmarkViewController::createForNewBookmark(QUrl("file:///v"), "V"));
    // The viewer's form adds V while the side bar's list is still alive.
    viewer->createAction();
    // Creates "Here" from the title and address given in showRootList().
    sideBar->addAction();
    presentedEditor()->createAction();
    // Leaving the screen makes the side bar's list write. Were it holding an older tree, Srv or V
    // would be missing from the file; instead the three appear in the order they were added.
    sideBar->viewWillDisappear(false);
    EXPECT_EQ(fileTitles(), (QStringList{"Srv", "V", "Here"}));
}

TEST_P(BookmarkScreensTest, ListWhoseFolderLeftTheTreeGoesBack)
{
    fillTree();
    auto *list = showRootList();
    // Opens the lists of Work and Deep above the root's, so that two screens depend on folders
    // about to go.
    Preferences::shared().setBookmarkFolderUUID(m_deep->UUID());
    list->reloadBookmarks();
    ASSERT_EQ(m_nav->screens().size(), 3);
    // Another list deletes "Work" (and "Deep" inside it).
    auto *other = BookmarksViewController::forStoreRoot();
    NavigationController otherNav(other);
    // With no browser tree, row 0 is Work. Deleting it takes Deep out of the tree too.
    other->tableView()->dataSource()->tableViewCommitEditingStyleForRowAtIndexPath(
        other->tableView(), EditingStyle::Delete, {0, 0});
    // Both upper lists have lost their folders and must close, not just the top one, which leaves
    // the root list with its remaining row.
    ASSERT_TRUE(test::waitFor([&] { return m_nav->screens().size() == 1; }));
    EXPECT_EQ(rowTitles(list), QStringList{"Home"});
}

TEST_P(BookmarkScreensTest, DeletedRowFadesOutAndFormsTakeTheListsBarColour)
{
    fillTree();
    const QColor dark(20, 40, 60);
    // The list is built by hand, not with showRootList(), because the bar colour has to be set
    // before the controller appears.
    m_list = nullptr;
    auto *list = BookmarksViewController::forStoreRoot();
    list->setPopOver(Idiom::isPad());
    m_nav = new NavigationController(list);
    // Set ahead of viewWillAppear(), after which the toolbar is expected to have taken the colour
    // over.
    m_nav->navigationBar()->setBarTintColor(dark);
    m_nav->resize(400, 600);
    m_nav->show();
    m_nav->viewWillAppear(false); // as the popover or the presentation showing it does
    // Outside a popover the toolbar takes the navigation bar's colour.
    EXPECT_EQ(m_nav->toolbar()->barTintColor(), Idiom::isPad() ? std::optional<QColor>() : dark);

    list->setEditing(true, false);
    TableView *table = list->tableView();
    // The file and the row count change at once. Only a label placed over the viewport is left to
    // fade, so the data does not wait for the animation.
    table->dataSource()->tableViewCommitEditingStyleForRowAtIndexPath(table, EditingStyle::Delete, {0, 1});
    EXPECT_EQ(fileTitles(), QStringList{"Work"});
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
    const auto leaving = [&] { return table->viewport()->findChildren<QLabel *>("leavingRow"); };
    ASSERT_EQ(leaving().size(), 1);
    EXPECT_TRUE(qobject_cast<QGraphicsOpacityEffect *>(leaving().first()->graphicsEffect()));
    // The label has to be removed at the end of the fade, or one would pile up for each deleted
    // row.
    ASSERT_TRUE(test::waitFor([&] { return leaving().isEmpty(); }));
    list->setEditing(false, false);

    // The add form: on the phone its bar is the list's, with light text on the dark bar.
    list->addAction();
    EditableBookmarkViewController *editor = presentedEditor();
    ASSERT_TRUE(editor);
    // The form has a navigation controller of its own, so the colour must be passed on to it and
    // is not simply inherited.
    NavigationBar *bar = editor->navigationController()->navigationBar();
    EXPECT_EQ(bar->barTintColor(), Idiom::isPad() ? std::optional<QColor>() : dark);
    // The dark colour (20, 40, 60) calls for light status text on the phone. On the pad no tint
    // was passed on, so the default style remains.
    EXPECT_EQ(editor->preferredStatusBarStyle(),
              Idiom::isPad() ? StatusBarStyle::Default : StatusBarStyle::Light);
}

// Creates the two runs of each TEST_P above, one per layout.
INSTANTIATE_TEST_SUITE_P(Layouts, BookmarkScreensTest, testing::Values(Idiom::Phone, Idiom::Pad));

} // namespace
} // namespace zembo
