#include "app/window/FileViewController.h"
#include "app/browser/FileBrowserView.h"
#include "core/local/FileHandlerLocal.h"
#include "platform/ui/BarItem.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

struct Window
{
    SavedTabs saved;
    std::unique_ptr<FileViewController> controller;

    void start()
    {
        FileHandlerLocal::registerForFileURLs();
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        controller = std::make_unique<FileViewController>(store);
        controller->resize(800, 600);
        controller->show();
        ASSERT_TRUE(controller->isViewLoaded());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, 5000));
    }
    QStringList tabFolders() const
    {
        QStringList folders;
        for (FileBrowserView *b : controller->browserViews())
            folders << b->currentDirectoryURL().toString();
        return folders;
    }
};

} // namespace

TEST(FileViewController, RestartRestoresTabsAndTheActiveOne)
{
    test::ScratchHome home;
    const QString a = QUrl::fromLocalFile(home.path() + "/a/").toString();
    const QString b = QUrl::fromLocalFile(home.path() + "/b/").toString();
    QDir().mkpath(home.path() + "/a");
    QDir().mkpath(home.path() + "/b");
    Window w;
    w.saved = SavedTabs{{a, QUrl::fromLocalFile(home.path() + "/gone/").toString(), b}, 1, true};
    w.start();
    EXPECT_EQ(w.tabFolders(), (QStringList{a, b}));
    EXPECT_EQ(w.controller->currentIndex(), 1);
    EXPECT_EQ(w.saved.restoreURLs, (QStringList{a, b}));

    // Browse in the current tab, switch to the first, close nothing; a restart shows the same.
    w.controller->goToDirectoryURLAnimated(QUrl::fromLocalFile(home.path() + "/"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.controller->isUpdating(); }, 5000));
    w.controller->selectTab(0);
    const SavedTabs kept = w.saved;
    EXPECT_EQ(kept.activeTab, 0);
    EXPECT_EQ(kept.restoreURLs[1], QUrl::fromLocalFile(home.path() + "/").toString());
    w.controller.reset();

    Window again;
    again.saved = kept;
    again.start();
    EXPECT_EQ(again.tabFolders(), kept.restoreURLs);
    EXPECT_EQ(again.controller->currentIndex(), 0);
}

TEST(FileViewController, NinthTabIsRefusedAndClosingKeepsTheList)
{
    test::ScratchHome home;
    Window w;
    w.start();
    ASSERT_EQ(w.controller->browserViews().size(), 1);
    for (int i = 2; i <= 8; ++i)
        ASSERT_TRUE(w.controller->addBrowserWithURL(QUrl::fromLocalFile(home.path() + "/")));
    EXPECT_EQ(w.controller->browserViews().size(), 8);
    EXPECT_EQ(w.controller->currentIndex(), 7);
    w.controller->updateToolbar();
    EXPECT_FALSE(w.controller->addBrowserItem()->isEnabled());
    EXPECT_FALSE(w.controller->addBrowserWithURL(QUrl::fromLocalFile(home.path() + "/")));
    EXPECT_EQ(w.controller->browserViews().size(), 8);
    EXPECT_EQ(w.saved.restoreURLs.size(), 8);

    w.controller->deleteBrowserAtIndex(7);
    EXPECT_EQ(w.controller->browserViews().size(), 7);
    EXPECT_EQ(w.controller->currentIndex(), 6);
    EXPECT_EQ(w.saved.restoreURLs.size(), 7);
    EXPECT_EQ(w.saved.activeTab, 6);
    EXPECT_TRUE(w.controller->addBrowserItem()->isEnabled());

    // Swipes: next on the last tab does nothing and neither changes ActiveTab.
    w.controller->showNextTab();
    EXPECT_EQ(w.controller->currentIndex(), 6);
    w.controller->showPreviousTab();
    EXPECT_EQ(w.controller->currentIndex(), 5);
    EXPECT_EQ(w.saved.activeTab, 6);
}

TEST(FileViewController, TabTitles)
{
    test::ScratchHome home;
    Window w;
    w.start();
    EXPECT_EQ(w.controller->tabTitle(0), QStringLiteral("Local Directory"));
    EXPECT_EQ(w.controller->tabSubtitle(0), home.path() + "/");
    EXPECT_EQ(w.controller->tabTitle(3), QString());
}
