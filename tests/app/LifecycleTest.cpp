#include "LaunchedApp.h"

#include "platform/foundation/RecordingProcessIdentity.h"
#include "platform/prefs/UserDefaults.h"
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
