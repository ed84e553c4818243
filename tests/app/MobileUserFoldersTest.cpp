// The shell's work in the mobile user's folders, run as root for a scratch account made by
// the test: each link or hard link the user plants leads to a refusal or to an operation as
// the user, never to a root-made or user-owned entry in a place of root.
#include "app/AppDelegate.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/prefs/UserDefaults.h"
#include "support/ScratchUserIdentity.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using zembo::test::entryExists;
using zembo::test::lstatOf;
using zembo::test::ScratchUser;
using zembo::test::ScratchUserIdentity;

namespace {

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

class ShellAsScratchUser : public zembo::test::ScratchUserTest
{
protected:
    void writeUserFile(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        ASSERT_EQ(::chown(enc(path).constData(), account->uid, account->gid), 0);
    }
};

} // namespace

// With ~/.local/share linked to a folder like /usr/lib the next root run made a user-owned
// "zembo" folder there (the parent of the tweak folder); a plain home gets its inbox with
// every folder on the way owned by the user.
TEST_F(ShellAsScratchUser, InboxFoldersAreMadeAsTheUser)
{
    AppDelegate delegate;
    delegate.checkLinksAndDirectories();
    for (const QString &relative :
         {QStringLiteral(".local"), QStringLiteral(".local/share"), QStringLiteral(".local/share/zembo"),
          QStringLiteral(".local/share/zembo/Inbox")}) {
        SCOPED_TRACE(relative.toStdString());
        EXPECT_EQ(lstatOf(account->home + u'/' + relative).st_uid, account->uid);
    }
    clearHome();

    for (const QString &target : {systemLike.path(), rootOnly.path()}) {
        plantLink(QStringLiteral(".local/share"), target);
        delegate.checkLinksAndDirectories();
        EXPECT_FALSE(entryExists(target + QStringLiteral("/zembo")));
        clearHome();
    }
}

// The preference folder: with ~/.config linked to a root-only folder nothing is made there;
// otherwise ~/.config and its zembo folder are the user's, never root:root.
TEST_F(ShellAsScratchUser, PreferenceFolderIsMadeAsTheUser)
{
    plantLink(QStringLiteral(".config"), rootOnly.path());
    UserDefaults linked(UserDefaults::standardPath());
    linked.setObjectForKey(PlistValue(true), QStringLiteral("UseTrash"));
    EXPECT_FALSE(linked.synchronize());
    EXPECT_FALSE(entryExists(rootOnly.filePath(QStringLiteral("zembo"))));
    clearHome();

    UserDefaults plain(UserDefaults::standardPath());
    plain.setObjectForKey(PlistValue(true), QStringLiteral("UseTrash"));
    ASSERT_TRUE(plain.synchronize());
    for (const QString &relative : {QStringLiteral(".config"), QStringLiteral(".config/zembo")})
        EXPECT_EQ(lstatOf(account->home + u'/' + relative).st_uid, account->uid) << relative.toStdString();
}

// With ~/.config linked to a root-only folder that already holds a "zembo" folder, the
// preference file was written there by root; written as the user, it is refused.
TEST_F(ShellAsScratchUser, PreferenceFileIsWrittenAsTheUser)
{
    ASSERT_TRUE(QDir().mkpath(rootOnly.filePath(QStringLiteral("zembo"))));
    plantLink(QStringLiteral(".config"), rootOnly.path());
    UserDefaults linked(UserDefaults::standardPath());
    linked.setObjectForKey(PlistValue(true), QStringLiteral("UseTrash"));
    EXPECT_FALSE(linked.synchronize());
    EXPECT_EQ(QDir(rootOnly.filePath(QStringLiteral("zembo")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

// fixPreferences made the file owner-only and gave it to the user by path: a hard link
// planted in its place handed a file of root to the user. Now a root file stays root's
// with its mode; the user's own file is made owner-only.
TEST_F(ShellAsScratchUser, FixPreferencesNeverHandsOverAHardLinkedFile)
{
    const QString rootFile = systemLike.filePath(QStringLiteral("secret"));
    {
        QFile file(rootFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(enc(rootFile).constData(), 0644), 0);
    userFolder(QStringLiteral(".config/zembo"));
    const QString preferences = UserDefaults::standardPath();
    ASSERT_EQ(::link(enc(rootFile).constData(), enc(preferences).constData()), 0);
    EXPECT_FALSE(AppDelegate::fixPreferences());
    EXPECT_EQ(lstatOf(rootFile).st_uid, 0u);
    EXPECT_EQ(lstatOf(rootFile).st_mode & 07777, 0644u);

    ASSERT_TRUE(QFile::remove(preferences));
    writeUserFile(preferences, "<plist><dict/></plist>");
    ASSERT_EQ(::chmod(enc(preferences).constData(), 0666), 0);
    EXPECT_TRUE(AppDelegate::fixPreferences());
    EXPECT_EQ(lstatOf(preferences).st_mode & 07777, 0600u);

    // A file an older run left as root's in the user's folder goes back to the user.
    ASSERT_TRUE(QFile::remove(preferences));
    {
        QFile file(preferences);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(AppDelegate::fixPreferences());
    EXPECT_EQ(lstatOf(preferences).st_uid, account->uid);
}

// Handed-over files move from the inbox into Documents as the user; a Documents folder that
// user-dirs.dirs places outside the home is not used.
TEST_F(ShellAsScratchUser, InboxMoveRunsAsTheUser)
{
    userFolder(QStringLiteral(".config"));
    writeUserFile(account->home + QStringLiteral("/.config/user-dirs.dirs"),
                  "XDG_DOCUMENTS_DIR=\"" + enc(systemLike.path()) + "\"\n");
    EXPECT_EQ(StandardFolders::documentsPath(), account->home + QStringLiteral("/Documents"));

    const QString inbox = userFolder(QStringLiteral(".local/share/zembo/Inbox"));
    const QString handed = inbox + QStringLiteral("/report.txt");
    writeUserFile(handed, "report");
    AppDelegate delegate;
    const QUrl moved = delegate.moveInboxFileWithURL(QUrl::fromLocalFile(handed));
    EXPECT_EQ(moved.toLocalFile(), account->home + QStringLiteral("/Documents/report.txt"));
    EXPECT_TRUE(entryExists(moved.toLocalFile()));
    EXPECT_EQ(lstatOf(account->home + QStringLiteral("/Documents")).st_uid, account->uid);
    EXPECT_FALSE(entryExists(systemLike.filePath(QStringLiteral("report.txt"))));

    // Documents linked to a folder of root: the move is refused and the file stays.
    ASSERT_TRUE(QDir(account->home + QStringLiteral("/Documents")).removeRecursively());
    plantLink(QStringLiteral("Documents"), rootOnly.path());
    writeUserFile(handed, "again");
    delegate.moveInboxFileWithURL(QUrl::fromLocalFile(handed));
    EXPECT_TRUE(entryExists(handed));
    EXPECT_FALSE(entryExists(rootOnly.filePath(QStringLiteral("report.txt"))));
}
