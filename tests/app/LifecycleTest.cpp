#include "LaunchedApp.h"

#include "app/SideBar.h"

#include "platform/foundation/RecordingProcessIdentity.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::Launched;
using zembo::test::ScratchHome;

// The real user id is the mobile user's only while the program is inactive; the launch
// ends acting as root.
TEST(Lifecycle, RealUserIdFollowsTheApplicationState)
{
    ScratchHome home;
    RecordingProcessIdentity identity;
    RecordingProcessIdentity::Installer installed(identity);
    Launched app;
    EXPECT_EQ(identity.realUid(), 0u);
    EXPECT_EQ(identity.effectiveUid(), 0u);
    app.delegate.applicationWillResignActive();
    EXPECT_EQ(identity.realUid(), 501u);
    EXPECT_EQ(identity.effectiveUid(), 0u);
    app.delegate.applicationDidBecomeActive();
    EXPECT_EQ(identity.realUid(), 0u);
}

// Background entry and termination store the preferences; termination unmounts first and
// happens once.
TEST(Lifecycle, BackgroundAndTerminationStoreThePreferences)
{
    ScratchHome home;
    QStringList events;
    Launched app;
    AppComponents::shared().unmountRemovableDrives = [&] {
        events.append(QFileInfo::exists(UserDefaults::standardPath()) ? "unmount after store" : "unmount");
    };
    app.delegate.preferences().setSortCriteria(2);
    app.delegate.applicationDidEnterBackground();
    UserDefaults stored;
    ASSERT_TRUE(stored.load());
    EXPECT_EQ(stored.objectForKey("SortCriteria").toInt64(), 2);

    QFile::remove(UserDefaults::standardPath());
    app.delegate.preferences().setSortCriteria(3);
    app.delegate.applicationWillTerminate();
    app.delegate.applicationWillTerminate();
    EXPECT_EQ(events, QStringList{"unmount"});
    ASSERT_TRUE(stored.load());
    EXPECT_EQ(stored.objectForKey("SortCriteria").toInt64(), 3);
}

TEST(Lifecycle, TintReachesTheMainView)
{
    ScratchHome home;
    Launched app;
    app.delegate.preferences().setTintColor(0xB31A1AFF);
    app.delegate.updateTintColor();
    app.delegate.preferences().setTintColor(0x100000000LL);
    app.delegate.updateTintColor();
    EXPECT_EQ(app.calls(), (QStringList{"tint #ffb31a1a", "tint none"}));
}

// A change of a preference or of the tab list reaches the file about a second after it is
// made, without any lifecycle event (a crash loses at most that second); changes close
// together are written once, and a store while inactive keeps the mobile user's real id.
TEST(Lifecycle, ChangedPreferencesReachTheFileShortlyAfter)
{
    ScratchHome home;
    RecordingProcessIdentity identity;
    RecordingProcessIdentity::Installer installed(identity);
    Launched app;
    ASSERT_TRUE(test::waitFor([&] { return !app.delegate.hasPendingPreferenceStore(); }));
    QFile::remove(UserDefaults::standardPath());

    const QStringList tabs{QUrl::fromLocalFile(home.path() + "/a/").toString(),
                           QUrl::fromLocalFile(home.path() + "/b/").toString()};
    app.delegate.preferences().setSortCriteria(2);
    app.delegate.preferences().setSavedURLs(tabs);
    app.delegate.preferences().setActiveTab(1);
    EXPECT_TRUE(app.delegate.hasPendingPreferenceStore());
    ASSERT_TRUE(
        test::waitFor([] { return QFileInfo::exists(UserDefaults::standardPath()); }, test::kGuardMs));
    EXPECT_FALSE(app.delegate.hasPendingPreferenceStore()) << "three changes, one write";
    UserDefaults stored;
    ASSERT_TRUE(stored.load());
    EXPECT_EQ(stored.objectForKey("SortCriteria").toInt64(), 2);
    EXPECT_EQ(stored.objectForKey("ActiveTab").toInt64(), 1);
    EXPECT_EQ(stored.objectForKey("RestoreURLs").toArray().size(), 2);

    // Setting a value it already holds is no change.
    app.delegate.preferences().setSortCriteria(2);
    EXPECT_FALSE(app.delegate.hasPendingPreferenceStore());

    // Losing the window stores at once; a later store while inactive leaves the real id.
    app.delegate.preferences().setShowHiddenFiles(true);
    app.delegate.applicationWillResignActive();
    EXPECT_FALSE(app.delegate.hasPendingPreferenceStore());
    ASSERT_TRUE(stored.load());
    EXPECT_TRUE(stored.objectForKey("ShowHiddenFiles").toBool());
    EXPECT_EQ(identity.realUid(), 501u);
    app.delegate.preferences().setSortCriteria(3);
    ASSERT_TRUE(test::waitFor([&] { return !app.delegate.hasPendingPreferenceStore(); }));
    ASSERT_TRUE(stored.load());
    EXPECT_EQ(stored.objectForKey("SortCriteria").toInt64(), 3);
    EXPECT_EQ(identity.realUid(), 501u);
}

namespace {

// A side bar that is only a widget: the pad layout's split view stands in for the real one.
class PlainSideBar : public SideBar
{
public:
    explicit PlainSideBar(QWidget *mainView) : m_view(new QWidget) { mainView->setParent(m_view); }
    QWidget *splitView() override { return m_view; }
    int selectedSegment() const override { return 0; }
    void showShortcuts() override {}
    void showBookmarksAtFolderUUID(const QString &) override {}
    void updateBookmarkWithNameURL(const QString &, const QUrl &) override {}
    void setBarColors(const std::optional<QColor> &, const std::optional<QColor> &) override {}
    void setInteractionEnabled(bool) override {}
    void reloadBookmarks() override {}

private:
    QWidget *m_view;
};

} // namespace

// USB drives are watched in both layouts: the phone window's delegate holds the watcher until
// termination; on the pad the side bar's shortcut list holds it and the delegate starts none.
TEST(Lifecycle, DrivesAreWatchedInBothLayouts)
{
    ScratchHome home;
    struct Reset
    {
        ~Reset() { AppComponents::shared() = AppComponents(); }
    } reset;
    int watching = 0;
    int started = 0;
    AppComponents &components = AppComponents::shared();
    components.makeMainWindowController = [](AppDelegate &) {
        return static_cast<MainWindowController *>(new test::RecordingMainWindowController);
    };
    components.makeDropboxSession = [](AppDelegate &, const DropboxConfiguration &) {
        return std::make_unique<test::FakeDropboxSession>();
    };
    components.watchRemovableDrives = [&] {
        ++started;
        ++watching;
        return std::shared_ptr<void>(nullptr, [&](void *) { --watching; });
    };
    components.makeSideBar = [](AppDelegate &, QWidget *mainView) -> std::unique_ptr<SideBar> {
        return std::make_unique<PlainSideBar>(mainView);
    };
    {
        AppDelegate phone;
        LaunchOptions options;
        options.idiom = Idiom::Phone;
        phone.applicationDidFinishLaunchingWithOptions(options);
        EXPECT_FALSE(phone.sideBar());
        EXPECT_EQ(watching, 1);
        phone.applicationWillTerminate();
        EXPECT_EQ(watching, 0) << "the watcher ends before the drives are unmounted";
    }
    EXPECT_EQ(started, 1);
    {
        AppDelegate pad;
        LaunchOptions options;
        options.idiom = Idiom::Pad;
        pad.applicationDidFinishLaunchingWithOptions(options);
        EXPECT_TRUE(pad.sideBar()) << "the witness: the pad layout was built";
        EXPECT_EQ(started, 1) << "the side bar's shortcut list watches the drives on the pad";
    }
    // A pad window without a side bar still watches, and lets go when the delegate goes.
    components.makeSideBar = nullptr;
    {
        AppDelegate pad;
        LaunchOptions options;
        options.idiom = Idiom::Pad;
        pad.applicationDidFinishLaunchingWithOptions(options);
        EXPECT_EQ(watching, 1);
    }
    EXPECT_EQ(watching, 0);
}
