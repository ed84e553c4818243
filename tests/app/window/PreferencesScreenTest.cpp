// The main window's preferences: the root is made once and kept with its pages' state; on
// the pad it sits in the window's popover and closing that applies the page on top.
#include "app/window/PreferencesScreen.h"
#include "WindowTestScopes.h"
#include "app/window/FileViewController.h"
#include "core/local/FileHandlerLocal.h"
#include "places/FileManagerPreferencesViewController.h"
#include "places/PreferencesViewController.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Switch.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// Members are destroyed in reverse order: the controller goes first, while the saved tabs its
// store writes to and the scratch folder they point at still exist.
struct PreferencesWindow
{
    // Each test starts with no kept preferences and leaves none.
    test::PreferencesScreenScope preferences;
    test::ScratchHome home;
    SavedTabs saved;
    std::unique_ptr<FileViewController> controller;

    PreferencesWindow()
    {
        saved = SavedTabs{{QUrl::fromLocalFile(home.path() + "/").toString()}, 0, true};
        FileHandlerLocal::registerForFileURLs();
        // The kept preferences start at their root, whatever an earlier test left open.
        if (NavigationController *kept = PreferencesScreen::navigationController())
            kept->popToRootScreen(false);
        FileViewController::Services services;
        services.showPreferences = [](FileViewController *w) { PreferencesScreen::show(w); };
        // Both lambdas hold this struct's address, so it must stay where it was built for as long
        // as the controller lives.
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        controller = std::make_unique<FileViewController>(store, services);
        controller->resize(1024, 700);
        controller->show();
        // gtest's ASSERT macros cannot be used in a constructor, so a timeout here is recorded as
        // a failure and the test body still runs.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, test::kGuardMs));
    }
};

} // namespace

TEST(PreferencesScreen, PadPopoverKeepsTheRootAndAppliesThePageOnClosing)
{
    // Set before the window is built, so that the controller is made under the pad idiom, and
    // undone only after the window is gone.
    test::IdiomScope idiom(Idiom::Pad);
    Preferences::shared().resetToDefaults();
    PreferencesWindow w;
    PreferencesScreen::show(w.controller.get());
    ASSERT_TRUE(w.controller->isPopOverVisible());
    Popover *popover = w.controller->currentPopOverController();
    // The fixture makes the window 700 high, so the content is expected to be 700 - 80 = 620 high;
    // the page's preferred size below has the same 320 x 620.
    EXPECT_EQ(popover->popoverContentSize(), QSize(320, 700 - 80));
    // A QPointer turns null when its object is deleted, which is how the later checks can tell
    // that the controller outlived the popover.
    QPointer<NavigationController> nav = PreferencesScreen::navigationController();
    ASSERT_TRUE(nav);
    auto *root = qobject_cast<PreferencesViewController *>(nav->topScreen());
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->navigationItem()->rightBarButtonItems().isEmpty());
    root->selectRow(PreferencesViewController::FileManager);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !nav->isAnimating(); }, test::kGuardMs));
    auto *page = qobject_cast<FileManagerPreferencesViewController *>(nav->topScreen());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->preferredContentSize(), QSize(320, 620));
    // Turning the switch changes only the control: the stored preference still reads true on the
    // next line and turns false only once the popover closes.
    page->switchOf(FileManagerPreferencesViewController::UseTrash)->setOn(false);
    EXPECT_TRUE(Preferences::shared().useTrash());

    w.controller->dismissPopover();
    // processEvents alone may leave deleteLater requests pending, so they are delivered here by
    // name; otherwise a controller already marked for deletion would still pass the check on nav.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.controller->isPopOverVisible());
    EXPECT_FALSE(Preferences::shared().useTrash()) << "closing the popover applies the page";
    ASSERT_TRUE(nav) << "the kept preferences went with the popover";

    PreferencesScreen::show(w.controller.get());
    ASSERT_TRUE(w.controller->isPopOverVisible());
    EXPECT_EQ(PreferencesScreen::navigationController(), nav.data());
    EXPECT_EQ(nav->topScreen(), page) << "the page's state is kept between showings";
    w.controller->dismissPopover();
}

TEST(PreferencesScreen, PhoneShowsTheKeptRootModally)
{
    test::IdiomScope idiom(Idiom::Phone);
    PreferencesWindow w;
    PreferencesScreen::show(w.controller.get());
    QPointer<NavigationController> nav = PreferencesScreen::navigationController();
    ASSERT_TRUE(nav);
    EXPECT_EQ(w.controller->presentedScreen(), nav.data());
    // value(0) gives null on an empty list, so a missing root fails the ASSERT below instead of
    // reading out of range.
    auto *root = qobject_cast<PreferencesViewController *>(nav->screens().value(0));
    ASSERT_TRUE(root);
    nav->popToRootScreen(false);
    root->doneAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.controller->presentedScreen(); }, test::kGuardMs));
    // Pending deletions are carried out before nav is tested, as in the pad test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ASSERT_TRUE(nav) << "the kept preferences went with the modal presentation";
    PreferencesScreen::show(w.controller.get());
    EXPECT_EQ(w.controller->presentedScreen(), nav.data());
    EXPECT_EQ(nav->topScreen(), root);
}
