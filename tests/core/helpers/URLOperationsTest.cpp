/*
 * Checks how URLs are sorted by scheme, whether they exist and can be opened, and how free names
 * and root URLs are derived from them. Local URLs are tested against real files, folders and
 * links. Other stores are answered without any server: from the scheme alone, or through account
 * checks that are installed as callbacks and stay in force until they are replaced. One test
 * changes the process's user ids and needs a scratch user.
 */
#include "core/helpers/URLOperations.h"

#include "platform/foundation/MobileUserScope.h"
#include "support/ScratchUserIdentity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;

TEST(URLOperations, SchemeTests)
{
    // http and https both count as WebDAV, but only https as secure; sftp and ftps count as FTP. A
    // local file is supported without being remote, and smb is neither.
    const struct
    {
        const char *url;
        bool dropbox, box, flashair, webdav, secure, ftp, remote, supported;
    } cases[] = {
        {"file:///tmp/a", false, false, false, false, false, false, false, true},
        {"dropbox:///Photos/", true, false, false, false, false, false, true, true},
        {"box:///0/", false, true, false, false, false, false, true, true},
        {"flashair://card/DCIM/", false, false, true, false, false, false, true, true},
        {"http://h/dav/", false, false, false, true, false, false, true, true},
        {"https://h/dav/", false, false, false, true, true, false, true, true},
        {"ftp://u@h:21/", false, false, false, false, false, true, true, true},
        {"sftp://h/", false, false, false, false, false, true, true, true},
        {"ftps://h/", false, false, false, false, false, true, true, true},
        // QUrl keeps schemes in lower case (they are case-insensitive by RFC 3986), so a
        // capitalised scheme names the same store.
        {"FTP://h/", false, false, false, false, false, true, true, true},
        {"HTTPS://h/", false, false, false, true, true, false, true, true},
        {"smb://h/share", false, false, false, false, false, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(URLOperations::isDropboxURL(url), c.dropbox);
        EXPECT_EQ(URLOperations::isBoxURL(url), c.box);
        EXPECT_EQ(URLOperations::isFlashAirURL(url), c.flashair);
        EXPECT_EQ(URLOperations::isWebDAVURL(url), c.webdav);
        EXPECT_EQ(URLOperations::isSecureWebDAVURL(url), c.secure);
        EXPECT_EQ(URLOperations::isFTPURL(url), c.ftp);
        EXPECT_EQ(URLOperations::isSupportedRemoteURL(url), c.remote);
        EXPECT_EQ(URLOperations::isSupported(url), c.supported);
    }
}

TEST(URLOperations, LocalExistence)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("file.txt");
    // Creates an empty file: the unnamed QFile is closed again at the end of the statement.
    QFile(file).open(QIODevice::WriteOnly);
    const QString folder = dir.filePath("folder");
    QDir().mkdir(folder);
    const QString linkToFolder = dir.filePath("link-to-folder");
    ASSERT_EQ(symlink(QFile::encodeName(folder).constData(), QFile::encodeName(linkToFolder).constData()), 0);
    const QString dangling = dir.filePath("dangling");
    ASSERT_EQ(symlink("/nonexistent/zembo", QFile::encodeName(dangling).constData()), 0);

    // A dangling link exists, since its name is taken, but it cannot be accessed. For ftp, WebDAV
    // and flashair the answer is yes even for a missing file, so "exists" is no proof there.
    // Dropbox without a linked account does not exist yet counts as accessible, so the two answers
    // must not be swapped for one another.
    const struct
    {
        const char *name;
        QUrl url;
        bool exists, isDir, accessable;
    } cases[] = {
        {"file", QUrl::fromLocalFile(file), true, false, true},
        {"folder", QUrl::fromLocalFile(folder), true, true, true},
        {"link to folder", QUrl::fromLocalFile(linkToFolder), true, true, true},
        {"dangling link", QUrl::fromLocalFile(dangling), true, false, false},
        {"missing", QUrl::fromLocalFile(dir.filePath("missing")), false, false, false},
        {"empty path", QUrl("file:"), false, false, false},
        {"ftp", QUrl("ftp://h/missing"), true, false, true},
        {"webdav", QUrl("https://h/missing"), true, false, true},
        {"flashair", QUrl("flashair://card/x"), true, false, true},
        {"dropbox unlinked", QUrl("dropbox:///x"), false, false, true},
        {"other scheme", QUrl("smb://h/x"), false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(URLOperations::fileExists(c.url), c.exists);
        EXPECT_EQ(URLOperations::fileIsDir(c.url), c.isDir);
        EXPECT_EQ(URLOperations::isAccessable(c.url), c.accessable);
    }
}

// While the window is inactive the real user id is the mobile user's and the effective one
// stays root: a folder only root may read is still listed (as root), so it is accessible;
// with the mobile user's file-system ids it is not.
TEST(URLOperations, AccessIsAskedAsTheIdentityThatLists)
{
    const test::ScratchUser *user = test::ScratchUser::shared();
    if (!user)
        return;
    test::ScratchUserIdentity identity(*user);
    QTemporaryDir dir;
    const QString folder = dir.filePath("root-only");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    const QString open = dir.filePath("open");
    ASSERT_TRUE(QDir().mkdir(open));
    // QTemporaryDir creates its folder for the owner alone. Without this the mobile user could not
    // pass through it, and the open folder would be refused as well.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);

    ASSERT_TRUE(identity.actForMobileUser());
    // The real user id has to be the mobile user's for the next check to mean anything: access(2)
    // asks for the real id and would refuse the root-only folder, although the effective root can
    // list it.
    ASSERT_EQ(::getuid(), user->uid);
    EXPECT_TRUE(URLOperations::isAccessable(QUrl::fromLocalFile(folder)));
    EXPECT_TRUE(URLOperations::isAccessable(QUrl::fromLocalFile(open)));
    {
        // The scope is confined to this block, so both folders are asked about again while it is
        // active: the closed one is now refused and the open one is not.
        MobileUserScope scope;
        ASSERT_TRUE(scope.isActive());
        EXPECT_FALSE(URLOperations::isAccessable(QUrl::fromLocalFile(folder)));
        EXPECT_TRUE(URLOperations::isAccessable(QUrl::fromLocalFile(open)));
    }
    ASSERT_TRUE(identity.actAsRoot());
    EXPECT_TRUE(URLOperations::isAccessable(QUrl::fromLocalFile(folder)));
}

TEST(URLOperations, CloudStoresAnswerThroughTheirAccountChecks)
{
    bool linked = true;
    // The callback holds linked by reference. Changing the variable below changes the next answer,
    // which shows that the check is asked again and its first reply is not kept.
    URLOperations::setDropboxAccountCheck([&] { return linked; });
    URLOperations::setBoxAccountCheck([] { return false; });
    EXPECT_TRUE(URLOperations::fileExists(QUrl("dropbox:///a")));
    linked = false;
    EXPECT_FALSE(URLOperations::fileExists(QUrl("dropbox:///a")));
    EXPECT_FALSE(URLOperations::fileExists(QUrl("box:///a")));
    // The callback refers to a local variable and would outlive it, so it is removed before the
    // test ends. With no check installed the store counts as not existing.
    URLOperations::setDropboxAccountCheck({});
    URLOperations::setBoxAccountCheck({});
    EXPECT_FALSE(URLOperations::fileExists(QUrl("dropbox:///a")));
}

TEST(URLOperations, NextUniqueAndRootURLs)
{
    // The counter goes before the extension, and a number already there is raised: (2) becomes
    // (3). A folder keeps its closing slash, and the root itself gets a name made of the counter
    // alone. The root URL keeps the user, host and port.
    const struct
    {
        const char *url, *next, *root;
    } cases[] = {
        {"file:///home/u/report.pdf", "file:///home/u/report%20(1).pdf", "file:///"},
        {"file:///a.txt", "file:///a%20(1).txt", "file:///"},
        {"ftp://u@h:2121/dir/x%20(2).txt", "ftp://u@h:2121/dir/x%20(3).txt", "ftp://u@h:2121/"},
        {"https://h/dav/Folder/", "https://h/dav/Folder%20(1)/", "https://h/"},
        {"dropbox:///Makefile", "dropbox:///Makefile%20(1)", "dropbox:///"},
        {"file:///", "file:///%20(1)", "file:///"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url = QUrl::fromEncoded(c.url);
        // The encoded forms are compared, so a space has to come out as %20 and the brackets as
        // they are.
        EXPECT_EQ(URLOperations::nextUniqueURL(url).toEncoded(), QByteArray(c.next));
        EXPECT_EQ(URLOperations::rootURL(url).toEncoded(), QByteArray(c.root));
    }
    // A URL without a path comes back unchanged, with no slash added.
    EXPECT_EQ(URLOperations::rootURL(QUrl("ftp://h")), QUrl("ftp://h"));
}
