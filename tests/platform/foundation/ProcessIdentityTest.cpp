/*
 * Checks how the user to work for is chosen from ZEMBO_USER and SUDO_USER, and how file access is
 * switched to that user and back. Resolution runs against the real account database, so its
 * expected results depend on whether the tests run as root. The scope tests use a recording
 * identity instead, whose ids and call log can be compared under any account. The last test
 * changes the ids of the real process and stops early when it is not root.
 */
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/RecordingProcessIdentity.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;

namespace {

// Sets an environment variable for a scope.
class EnvGuard
{
public:
    // The old value and its presence are read before the body changes the variable. Only the
    // pointer to the name is kept, so the name must outlive the guard; the callers pass literals.
    EnvGuard(const char *name, const QByteArray &value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        // A null array means unset; an empty but non-null one would set the variable to an empty
        // value.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvGuard()
    {
        // A variable that was set but empty comes back as set, not removed.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

// An account other than root that exists on every Debian system.
const char *kOther = "nobody";

} // namespace

TEST(ProcessIdentity, MobileUserResolution)
{
    const passwd *nobody = getpwnam(kOther);
    ASSERT_NE(nobody, nullptr);
    // getpwnam returns storage that a later lookup may overwrite, so the fields are copied before
    // resolveMobileUser runs.
    const uid_t nobodyUid = nobody->pw_uid;
    const QString nobodyHome = QString::fromLocal8Bit(nobody->pw_dir);
    const bool root = geteuid() == 0;
    struct Case
    {
        const char *name;
        QByteArray zemboUser, sudoUser;
        bool expectOther; // when running as root
    };
    // With "root" as the sudo user, the precedence case can only yield nobody's uid if ZEMBO_USER
    // is looked at first.
    const Case cases[] = {
        {"no setting", QByteArray(), QByteArray(), false},
        {"sudo user", QByteArray(), kOther, true},
        {"zembo user wins", kOther, "root", true},
        {"unknown zembo user falls back to sudo user", "no-such-account-zembo", kOther, true},
        {"unknown names only", "no-such-account-zembo", "no-such-account-either", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard zembo("ZEMBO_USER", c.zemboUser);
        EnvGuard sudo("SUDO_USER", c.sudoUser);
        const ProcessIdentity::User user = ProcessIdentity::resolveMobileUser();
        if (root && c.expectOther) {
            EXPECT_EQ(user.uid, nobodyUid);
            EXPECT_EQ(user.name, kOther);
            EXPECT_EQ(user.home, nobodyHome);
            EXPECT_FALSE(user.isProcessUser);
        } else {
            // An ordinary user always works for itself, whatever the settings say.
            EXPECT_EQ(user.uid, geteuid());
            EXPECT_TRUE(user.isProcessUser);
        }
    }
}

TEST(ProcessIdentity, ScopeSwitchesOnlyForRootAndRestores)
{
    struct Case
    {
        const char *name;
        bool root;
        // A root identity switches to 501 and back to 0, giving two entries; an ordinary one
        // already has 501 and must make no call.
        QStringList expected;
    };
    const Case cases[] = {
        {"root", true, {"fsids 501 501", "fsids 0 0"}},
        {"ordinary user", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingProcessIdentity identity(c.root);
        const uid_t realBefore = identity.realUid();
        const uid_t fsBefore = identity.fileIds().uid;
        {
            MobileUserScope scope(identity);
            EXPECT_TRUE(scope.isActive());
            EXPECT_EQ(identity.fileIds().uid, 501u);
            // For root only the file ids change; the effective uid stays 0 inside the scope.
            EXPECT_EQ(identity.effectiveUid(), c.root ? 0u : 501u);
        }
        EXPECT_EQ(identity.realUid(), realBefore);
        EXPECT_EQ(identity.fileIds().uid, fsBefore);
        EXPECT_EQ(identity.calls(), c.expected);
    }
}

TEST(ProcessIdentity, NestedScopesRestoreTheOuterIdentity)
{
    RecordingProcessIdentity identity(true);
    {
        MobileUserScope outer(identity);
        {
            MobileUserScope inner(identity);
        }
        // The inner scope must put back what it found, 501, and not the 0 the identity started
        // with.
        EXPECT_EQ(identity.fileIds().uid, 501u);
    }
    EXPECT_EQ(identity.fileIds().uid, 0u);
}

TEST(ProcessIdentity, CurrentIsReplaceableForTests)
{
    ProcessIdentity &system = ProcessIdentity::current();
    {
        RecordingProcessIdentity identity(true);
        // Declared after the identity, so it is destroyed first and current() never refers to a
        // dead object.
        RecordingProcessIdentity::Installer installed(identity);
        EXPECT_EQ(&ProcessIdentity::current(), &identity);
        ProcessIdentity::current().giveToMobileUser("/tmp/file");
        EXPECT_EQ(identity.calls(), QStringList{"chown /tmp/file 501 501"});
    }
    EXPECT_EQ(&ProcessIdentity::current(), &system);
}

// The real process: switching as root really changes the real id and comes back; files
// given to the user change owner without following links.
TEST(ProcessIdentity, RealSwitchingAndOwnership)
{
    ProcessIdentity &identity = ProcessIdentity::current();
    if (!identity.runsAsRoot()) {
        EXPECT_TRUE(identity.setReUid(0, 0)); // no-op for an ordinary user
        EXPECT_EQ(getuid(), identity.realUid());
        GTEST_SKIP() << "ownership checks need root";
    }
    const passwd *nobody = getpwnam(kOther);
    ASSERT_NE(nobody, nullptr);
    // Only the real uid changes; the effective uid stays 0, which is what permits the switch back.
    ASSERT_TRUE(identity.setReUid(nobody->pw_uid, 0));
    EXPECT_EQ(getuid(), nobody->pw_uid);
    EXPECT_EQ(geteuid(), 0u);
    ASSERT_TRUE(identity.setReUid(0, 0));
    EXPECT_EQ(getuid(), 0u);

    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    const QString link = dir.filePath("link");
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    const ProcessIdentity::User user = identity.mobileUser();
    // Only entries of a folder of the mobile user are given.
    ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), user.uid, user.gid), 0);
    ASSERT_TRUE(identity.giveToMobileUser(link));
    struct stat st
    {
    };
    // lstat looks at the link itself, so this shows that the link was given away.
    ASSERT_EQ(lstat(QFile::encodeName(link).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, user.uid);
    EXPECT_EQ(st.st_gid, user.gid);
    EXPECT_FALSE(identity.giveToMobileUser(dir.filePath("missing")));
}
