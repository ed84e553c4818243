// The pad side bar as the application builds it: the "Shortcuts"/"Bookmarks" switch, the bar
// colours on the side bar's own bars, the bookmark list read again each time the main window
// comes on screen, and the row pictures rendered at build time.
#include "app/sidebar/PadSideBar.h"
#include "app/AppComponents.h"
#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/browser/BrowserImages.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "core/store/StoreServices.h"
#include "places/BookmarkNode.h"
#include "places/BookmarkStore.h"
#include "places/BookmarksViewController.h"
#include "places/ShortcutsViewController.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace zembo {
namespace {

class PadSideBarTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(m_home.path() + "/Documents");
        BookmarkStore::shared().reset();
        AppServices::install();
        FileViewController::registerComponents();
        PadSideBar::registerSideBar();
    }
    void launch()
    {
        m_delegate = std::make_unique<AppDelegate>();
        m_delegate->applicationDidFinishLaunchingWithOptions({});
        m_sideBar = dynamic_cast<PadSideBar *>(m_delegate->sideBar());
        ASSERT_TRUE(m_sideBar);
        m_controller = dynamic_cast<FileViewController *>(m_delegate->fileViewController());
        ASSERT_TRUE(m_controller);
        ASSERT_TRUE(test::waitFor([&] { return m_sideBar->splitView()->isVisible(); }));
    }
    void TearDown() override
    {
        m_delegate.reset();
        BookmarkStore::shared().reset();
        AppComponents::shared() = AppComponents();
        StoreServices::shared() = StoreServices{};
    }
    // A tap on one half of the "Shortcuts"/"Bookmarks" control.
    void tapSegment(int index) const
    {
        const auto buttons =
            m_sideBar->segmentedControl()->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly);
        ASSERT_GT(buttons.size(), index);
        QTest::mouseClick(buttons.at(index), Qt::LeftButton);
    }
    BookmarksViewController *topBookmarkList() const
    {
        return qobject_cast<BookmarksViewController *>(m_sideBar->bookmarksNavigation()->topScreen());
    }

    test::ScratchHome m_home;
    std::unique_ptr<AppDelegate> m_delegate;
    PadSideBar *m_sideBar = nullptr;
    FileViewController *m_controller = nullptr;
};

TEST_F(PadSideBarTest, SegmentsSwitchTheListsAndTheControlMovesAlong)
{
    launch();
    NavigationController *shortcuts = m_sideBar->shortcutsNavigation();
    NavigationController *bookmarks = m_sideBar->bookmarksNavigation();
    SegmentedControl *segments = m_sideBar->segmentedControl();
    EXPECT_EQ(m_sideBar->selectedSegment(), 0);
    EXPECT_TRUE(shortcuts->isVisible());
    EXPECT_FALSE(bookmarks->isVisible());
    EXPECT_TRUE(shortcuts->toolbar()->isAncestorOf(segments));

    tapSegment(1);
    ASSERT_TRUE(test::waitFor([&] { return bookmarks->isVisible(); }));
    EXPECT_FALSE(shortcuts->isVisible());
    EXPECT_EQ(m_sideBar->selectedSegment(), 1);
    EXPECT_TRUE(segments->isVisible());
    EXPECT_TRUE(bookmarks->toolbar()->isAncestorOf(segments));
    // The list takes the current folder as the defaults of a new bookmark (its name used to
    // be empty: a folder's URL ends in "/").
    EXPECT_EQ(m_sideBar->bookmarks()->bookmarkAddress(), m_controller->getCurrentURL());
    const QString title = m_sideBar->bookmarks()->bookmarkTitle();
    EXPECT_FALSE(title.isEmpty());
    EXPECT_TRUE(m_controller->getCurrentURL().path().endsWith(u'/' + title + u'/')) << title.toStdString();

    tapSegment(0);
    ASSERT_TRUE(test::waitFor([&] { return shortcuts->isVisible(); }));
    EXPECT_FALSE(bookmarks->isVisible());
    EXPECT_TRUE(shortcuts->toolbar()->isAncestorOf(segments));
}

TEST_F(PadSideBarTest, BarColoursReachTheSideBarsBarsAndControl)
{
    launch();
    NavigationController *shortcuts = m_sideBar->shortcutsNavigation();
    const QColor dark(30, 60, 90);
    m_sideBar->setBarColors(dark, QColor(Qt::white));
    QCoreApplication::processEvents();
    Toolbar *toolbar = shortcuts->toolbar();
    QImage picture = toolbar->grab().toImage();
    // Left of the centred control: the bar's own colour; the control drawn in white on it.
    EXPECT_EQ(picture.pixelColor(3, picture.height() / 2), dark);
    SegmentedControl *segments = m_sideBar->segmentedControl();
    EXPECT_EQ(segments->tintColor(), QColor(Qt::white));
    const QRect control(segments->mapTo(toolbar, QPoint(0, 0)), segments->size());
    bool white = false;
    for (int x = control.left(); x <= control.right() && !white; ++x)
        white = picture.pixelColor(x, control.center().y()) == QColor(Qt::white);
    EXPECT_TRUE(white);
    // A dark bar gets light text.
    NavigationBar *bar = shortcuts->navigationBar();
    const QImage barPicture = bar->grab().toImage();
    EXPECT_EQ(barPicture.pixelColor(3, 3), dark);
    EXPECT_EQ(bar->titleLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(m_sideBar->shortcuts()->preferredStatusBarStyle(), StatusBarStyle::Light);

    m_sideBar->setBarColors(QColor(Qt::white), std::nullopt);
    QCoreApplication::processEvents();
    picture = toolbar->grab().toImage();
    EXPECT_EQ(picture.pixelColor(3, picture.height() / 2), QColor(Qt::white));
    EXPECT_EQ(m_sideBar->shortcuts()->preferredStatusBarStyle(), StatusBarStyle::Default);
    // Without a colour the control is the plain blue one (it used to turn black).
    EXPECT_EQ(segments->tintColor(), QColor(0, 122, 255));
    EXPECT_EQ(m_sideBar->bookmarksNavigation()->toolbar()->barTintColor(), QColor(Qt::white));
}

// The side bar's list is read again whenever the main window comes on screen: a folder
// added to the file meanwhile appears, and the list opens at the remembered folder.
TEST_F(PadSideBarTest, MainWindowComingOnScreenReloadsTheBookmarks)
{
    launch();
    tapSegment(1);
    ASSERT_TRUE(test::waitFor([&] { return m_sideBar->bookmarksNavigation()->isVisible(); }));
    EXPECT_EQ(m_sideBar->bookmarks()->tableView()->numberOfRowsInSection(0), 0);

    // Another run (or another program) writes the file.
    const auto root = BookmarkNode::ZemboBookmarks();
    const auto work = BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("Work"));
    work->addChild(BookmarkNode::bookmarkWithURLTitle(QUrl("file:///tmp/"), QStringLiteral("Tmp")));
    root->addChild(work);
    ASSERT_TRUE(root->writeToFilePath(BookmarkNode::ZemboBookmarksFilePath()));
    Preferences::shared().setBookmarkFolderUUID(work->UUID());

    // A full-screen screen over the main window goes away: the window is on screen again.
    auto *cover = new Screen;
    m_controller->presentScreen(cover, false);
    m_controller->dismissScreen(false);
    ASSERT_TRUE(
        test::waitFor([&] { return topBookmarkList() && topBookmarkList() != m_sideBar->bookmarks(); }));
    EXPECT_EQ(topBookmarkList()->shownFolder()->UUID(), work->UUID());
    EXPECT_EQ(topBookmarkList()->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_EQ(m_sideBar->bookmarks()->tableView()->numberOfRowsInSection(0), 1);
}

TEST_F(PadSideBarTest, RowsShowThePicturesRenderedFromTheIconTheme)
{
    for (const char *name :
         {"Folder_7.png", "Bookmark_7.png", "Bookmarks-Internal.png", "Bookmarks-Removable.png",
          "Bookmarks-HomeFolderIcon.png", "Bookmarks-ApplicationFile.png", "Bookmarks-Documents.png",
          "Bookmarks-PicturesFolderIcon.png", "Bookmarks-MusicFolderIcon.png",
          "Bookmarks-GenericFolderIcon.png", "Bookmarks-TrashIcon.png", "Bookmarks-FileServer.png",
          "Bookmarks-FlashAir.png", "Bookmarks-DiskImage.png", "Bookmarks-Remove.png", "TabTypeDropBox.png",
          "TabTypeBox.png"}) {
        const QImage image = BrowserImages::imageNamed(QLatin1String(name));
        EXPECT_FALSE(image.isNull()) << name;
    }
    EXPECT_NE(BrowserImages::imageNamed("Folder_7.png"), BrowserImages::imageNamed("Bookmark_7.png"));
    EXPECT_TRUE(BrowserImages::imageNamed("../themes/Nothing.png").isNull());

    const auto root = BookmarkNode::ZemboBookmarks();
    root->addChild(BookmarkNode::bookmarkFolderWithTitle(QStringLiteral("Work")));
    root->addChild(BookmarkNode::bookmarkWithURLTitle(QUrl("file:///tmp/"), QStringLiteral("Tmp")));
    ASSERT_TRUE(root->writeToFilePath(BookmarkNode::ZemboBookmarksFilePath()));
    launch();
    TableView *shortcutRows = m_sideBar->shortcuts()->tableView();
    ASSERT_TRUE(test::waitFor([&] { return shortcutRows->numberOfRowsInSection(1) > 0; }));
    TableViewCell *home = shortcutRows->cellForRowAtIndexPath({1, 0});
    ASSERT_TRUE(home);
    EXPECT_EQ(home->textLabel()->text(), "Home");
    EXPECT_EQ(home->imageView()->pixmap().toImage(),
              BrowserImages::imageNamed("Bookmarks-HomeFolderIcon.png")
                  .convertToFormat(home->imageView()->pixmap().toImage().format()));

    tapSegment(1);
    TableView *bookmarkRows = m_sideBar->bookmarks()->tableView();
    ASSERT_TRUE(test::waitFor([&] { return bookmarkRows->numberOfRowsInSection(0) == 2; }));
    for (int row : {0, 1}) {
        TableViewCell *cell = bookmarkRows->cellForRowAtIndexPath({0, row});
        ASSERT_TRUE(cell);
        EXPECT_FALSE(cell->imageView()->pixmap().isNull()) << row;
    }
}

// The tab overview dims the side bar and takes its touches while it shows; the pages give
// them back.
TEST_F(PadSideBarTest, TabOverviewDimsTheSideBarUntilThePagesReturn)
{
    launch();
    QWidget *side = m_sideBar->split()->sideBar();
    ASSERT_TRUE(test::waitFor([&] { return !m_controller->glassPane(); }));
    EXPECT_FALSE(m_sideBar->dimmingView());
    EXPECT_TRUE(side->isEnabled());

    m_controller->toggleTabOverview();
    ASSERT_TRUE(test::waitFor([&] { return !m_controller->isTransitioning(); }));
    ASSERT_TRUE(m_controller->isOverviewShown());
    QWidget *veil = m_sideBar->dimmingView();
    ASSERT_TRUE(veil);
    EXPECT_EQ(veil->property("tag").toInt(), 2000);
    EXPECT_EQ(veil->geometry(), side->rect());
    EXPECT_TRUE(veil->isVisible());
    EXPECT_FALSE(side->isEnabled());
    EXPECT_FALSE(m_sideBar->shortcuts()->isEnabled());
    // Turning it off twice leaves one veil.
    m_sideBar->setInteractionEnabled(false);
    EXPECT_EQ(m_sideBar->dimmingView(), veil);
    EXPECT_EQ(side->findChildren<QWidget *>("dimmingView").size(), 1);

    m_controller->cancelCoverFlowAction();
    EXPECT_FALSE(m_sideBar->dimmingView()) << "the side bar is on again as the grow starts";
    EXPECT_TRUE(side->isEnabled());
    ASSERT_TRUE(test::waitFor([&] { return !m_controller->isTransitioning(); }));
    EXPECT_FALSE(m_controller->isOverviewShown());
}

// A tall window hides the side bar: every navigation item of the tabs carries the "Sidebar"
// button beside its title, new ones too; a wide window takes the button away again.
TEST_F(PadSideBarTest, TallWindowPutsTheSidebarButtonIntoTheTabsTitles)
{
    launch();
    ASSERT_TRUE(test::waitFor([&] { return !m_controller->glassPane(); }));
    QWidget *window = m_sideBar->splitView()->window();
    const auto titleView = [](NavigationItem *item) -> QWidget * {
        QWidget *view = item->titleView();
        return view && view->objectName() == QLatin1String("sidebarTitleView") ? view : nullptr;
    };
    FileBrowserView *tab = m_controller->browserView();
    ASSERT_TRUE(tab);
    window->resize(1024, 700);
    ASSERT_TRUE(test::waitFor([&] { return !m_sideBar->split()->isSideBarCollapsed(); }));
    for (NavigationItem *item : tab->navigationItems())
        EXPECT_FALSE(item->titleView());

    window->resize(700, 1000);
    ASSERT_TRUE(test::waitFor([&] { return m_sideBar->split()->isSideBarCollapsed(); }));
    BarItem *sidebar = m_controller->sidebarItem();
    ASSERT_TRUE(sidebar);
    EXPECT_EQ(sidebar->title(), QStringLiteral("Sidebar"));
    ASSERT_FALSE(tab->navigationItems().isEmpty());
    for (NavigationItem *item : tab->navigationItems()) {
        QWidget *view = titleView(item);
        ASSERT_TRUE(view) << item->title().toStdString();
        auto *label = view->findChild<QLabel *>("sidebarTitle");
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), item->title());
        EXPECT_TRUE(label->font().bold());
        EXPECT_EQ(label->font().pixelSize(), 16);
        auto *bar = qobject_cast<Toolbar *>(view);
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->items().value(0), sidebar);
    }
    // The title shown in the bar is the view; its button shows the side bar over the tab.
    NavigationItem *top = tab->navigationItems().last();
    ASSERT_TRUE(test::waitFor([&] { return titleView(top) && titleView(top)->isVisible(); }));
    auto *bar = qobject_cast<Toolbar *>(titleView(top));
    auto *button = qobject_cast<QAbstractButton *>(bar->widgetForItem(sidebar));
    ASSERT_TRUE(button);
    EXPECT_FALSE(m_sideBar->split()->sideBar()->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(m_sideBar->split()->sideBar()->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(m_sideBar->split()->sideBar()->isVisible());

    // A folder entered: its new item gets the button too.
    tab->goToDirectoryURLAnimated(QUrl::fromLocalFile(m_home.path() + "/Documents/"), false);
    ASSERT_TRUE(test::waitFor([&] { return !tab->isUpdating(); }));
    ASSERT_FALSE(tab->navigationItems().isEmpty());
    EXPECT_TRUE(titleView(tab->navigationItems().last()));

    window->resize(1024, 700);
    ASSERT_TRUE(test::waitFor([&] { return !m_sideBar->split()->isSideBarCollapsed(); }));
    EXPECT_FALSE(m_controller->sidebarItem());
    for (NavigationItem *item : tab->navigationItems())
        EXPECT_FALSE(item->titleView());
    // Wide: a new item gets no title view.
    auto *item = new NavigationItem(m_controller);
    item->setTitle("wide");
    m_controller->setTitleViewOnItem(item);
    EXPECT_FALSE(item->titleView());
}

// The title's colour follows the bar colour: black on the plain bar and on a light colour,
// white on a dark one.
TEST_F(PadSideBarTest, SidebarTitleColourFollowsTheBarColour)
{
    launch();
    struct Case
    {
        std::optional<QColor> tint;
        QColor text;
    };
    const QList<Case> cases{{std::nullopt, Qt::black},
                            {QColor(20, 30, 120), Qt::white},
                            {QColor(200, 220, 240), Qt::black},
                            {QColor(128, 128, 128), Qt::black},
                            {QColor(127, 127, 127), Qt::white}};
    for (const Case &c : cases) {
        m_controller->setTintColor(c.tint);
        std::unique_ptr<QWidget> view(m_controller->customViewWithTitleAndButton("Title", nullptr));
        auto *bar = qobject_cast<Toolbar *>(view.get());
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->barTintColor(), c.tint);
        auto *label = view->findChild<QLabel *>("sidebarTitle");
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->styleSheet().contains(c.text.name())) << label->styleSheet().toStdString();
    }
}

} // namespace
} // namespace zembo
