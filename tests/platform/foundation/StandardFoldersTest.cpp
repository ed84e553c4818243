/*
 * Checks the paths that StandardFolders returns, both for an ordinary process user and for root
 * working on behalf of another account. Each test installs a recording identity first, because the
 * lookups take the home folder from the identity in force, and then compares the results with
 * paths below a temporary home. One table of functions and suffixes serves both kinds of user. The
 * other tests put a user-dirs.dirs file or a FIFO into .config and watch the documents and
 * pictures folders follow it or fall back to their defaults.
 */
#include "platform/foundation/StandardFolders.h"

#include "platform/foundation/RecordingProcessIdentity.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zembo;

namespace {

struct Row
{
    const char *name;
    // A plain function pointer, so only static lookups without arguments fit the table;
    // mountPointPath(3) and the applicationsPaths() list are checked by hand in the tests.
    QString (*path)();
    // An empty suffix stands for the home itself, so every other suffix brings its own leading
    // slash.
    const char *expected; // relative to the scratch home
};

const Row kRows[] = {
    {"home", &StandardFolders::homePath, ""},
    {"documents", &StandardFolders::documentsPath, "/Documents"},
    {"library", &StandardFolders::libraryPath, "/.local/share/zembo"},
    {"preferences", &StandardFolders::preferencesPath, "/.config/zembo"},
    {"dropbox", &StandardFolders::dropboxCachePath, "/.cache/zembo/Dropbox"},
    {"box", &StandardFolders::boxCachePath, "/.cache/zembo/Box"},
    {"ftp", &StandardFolders::ftpCachePath, "/.cache/zembo/FTP"},
    {"webdav", &StandardFolders::webdavCachePath, "/.cache/zembo/WebDAV"},
    {"flashair", &StandardFolders::flashAirCachePath, "/.cache/zembo/FlashAir"},
    {"trash", &StandardFolders::trashPath, "/.local/share/zembo/Trash"},
    {"inbox", &StandardFolders::inboxPath, "/.local/share/zembo/Inbox"},
    {"images", &StandardFolders::imagesPath, "/Pictures"},
    {"applications", &StandardFolders::applicationsPath, "/.local/share/applications"},
};

} // namespace

TEST(StandardFolders, FollowHomeAndXdgOfTheProcessUser)
{
    test::ScratchHome home;
    RecordingProcessIdentity identity(false);
    // Locals go in reverse order, so the installer ends before the identity it was given.
    RecordingProcessIdentity::Installer installed(identity);
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.path(), home.path() + row.expected);
    }
    // value(0) yields an empty string for an empty list, so a lookup without results fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(StandardFolders::applicationsPaths().value(0), home.path() + "/.local/share/applications");
    // The number is appended to the name, so 3 gives mount3. An ordinary user's mount points lie
    // below the scratch home here, while the root test expects the fixed /run/zembo/mnt.
    EXPECT_EQ(StandardFolders::mountPointPath(3), home.path() + "/run/zembo/mnt/mount3");
    // Nothing is created by asking.
    EXPECT_FALSE(QFile::exists(StandardFolders::libraryPath()));
    EXPECT_FALSE(QFile::exists(StandardFolders::documentsPath()));
}

TEST(StandardFolders, UserDirsOfTheProcessUserAreHonoured)
{
    test::ScratchHome home;
    RecordingProcessIdentity identity(false);
    RecordingProcessIdentity::Installer installed(identity);
    QFile dirs(home.path() + "/.config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // The trailing slash of the second value has to vanish: "$HOME/Bilder/" is expected as home
    // plus "/Bilder".
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\nXDG_PICTURES_DIR=\"$HOME/Bilder/\"\n");
    // QFile buffers its writes; without the close the lookup could still find an empty file.
    dirs.close();
    EXPECT_EQ(StandardFolders::documentsPath(), home.path() + "/Papiere");
    EXPECT_EQ(StandardFolders::imagesPath(), home.path() + "/Bilder");
}

// A FIFO in place of the process user's own user-dirs.dirs never blocks the lookup (the
// desktop's lookup opened it and waited for a writer for ever, before the first window).
TEST(StandardFolders, FifoInPlaceOfTheProcessUsersUserDirsNeverBlocks)
{
    test::ScratchHome home;
    RecordingProcessIdentity identity(false);
    RecordingProcessIdentity::Installer installed(identity);
    ASSERT_TRUE(QDir().mkpath(home.path() + "/.config"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(home.path() + "/.config/user-dirs.dirs").constData(), 0644), 0);
    EXPECT_EQ(StandardFolders::documentsPath(), home.path() + "/Documents");
    EXPECT_EQ(StandardFolders::imagesPath(), home.path() + "/Pictures");
}

TEST(StandardFolders, RootWorkingForAnotherAccountUsesThatAccountsFolders)
{
    // Gives the process a home of its own, so a lookup that used it instead of alice's would
    // return a different path and fail.
    test::ScratchHome processHome;
    QTemporaryDir otherHome;
    QDir().mkpath(otherHome.path() + "/.config");
    QFile dirs(otherHome.path() + "/.config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("# written by the desktop\nXDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
    dirs.close();

    ProcessIdentity::User alice;
    alice.uid = 1000;
    alice.gid = 1000;
    alice.name = "alice";
    alice.home = otherHome.path();
    alice.isProcessUser = false;
    RecordingProcessIdentity identity(true, alice);
    RecordingProcessIdentity::Installer installed(identity);

    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        // Only the pictures row changes, because the file names no documents folder and
        // "/Documents" stays the default. The match is by text, so the suffix in the table and
        // this one must change together.
        const QString expected = QString(row.expected) == "/Pictures" ? "/Fotos" : row.expected;
        EXPECT_EQ(row.path(), otherHome.path() + expected);
    }
    EXPECT_EQ(StandardFolders::mountPointRoot(), "/run/zembo/mnt");
    EXPECT_EQ(StandardFolders::applicationsPaths().value(0), otherHome.path() + "/.local/share/applications");
    // Then the system's folders (the scratch home names its own in XDG_DATA_DIRS).
    EXPECT_EQ(StandardFolders::applicationsPaths().value(1),
              QFile::decodeName(qgetenv("XDG_DATA_DIRS")).section(':', 0, 0) + "/applications");
}

// Another account's user-dirs.dirs decides only folders inside that account's home (the
// program works there for the user), and a FIFO in its place does not block the lookup.
TEST(StandardFolders, UserDirsOfAnotherAccountStayInItsHome)
{
    QTemporaryDir otherHome;
    ASSERT_TRUE(QDir().mkpath(otherHome.path() + "/.config"));
    const QString dirsPath = otherHome.path() + "/.config/user-dirs.dirs";
    ProcessIdentity::User alice;
    alice.uid = 1000;
    alice.gid = 1000;
    alice.name = "alice";
    alice.home = otherHome.path();
    alice.isProcessUser = false;
    RecordingProcessIdentity identity(true, alice);
    RecordingProcessIdentity::Installer installed(identity);
    struct Case
    {
        const char *line;
        QString expected; // below the home
    };
    // "/etc" lies outside the home. "$HOME/../../etc" starts inside it but climbs out, so both
    // fall back to the default. "$HOME" alone is the home itself and is accepted.
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", "/Docs"},
        {"XDG_DOCUMENTS_DIR=\"/etc\"", "/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/../../etc\"", "/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        QFile::remove(dirsPath);
        QFile dirs(dirsPath);
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write(QByteArray(c.line) + "\n");
        dirs.close();
        EXPECT_EQ(StandardFolders::documentsPath(), otherHome.path() + c.expected);
    }
    // mkfifo fails when the name exists, so the last case's file has to go first.
    QFile::remove(dirsPath);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dirsPath).constData(), 0644), 0);
    EXPECT_EQ(StandardFolders::documentsPath(), otherHome.path() + "/Documents");
}
