#include "app/browser/BrowserLocations.h"
#include "core/helpers/URLOperations.h"
#include "platform/prefs/ServiceSettings.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using zembo::BrowserLocations;

TEST(BrowserLocations, BackButtonKeepsSchemeUserAndPort)
{
    struct Case
    {
        const char *current;
        QStringList titles;
        const char *expected;
    };
    const Case cases[] = {
        {"ftp://anna@example.org:2121/pub/docs/", {"/", "pub", "docs"}, "ftp://anna@example.org:2121/pub/"},
        {"ftp://example.org/pub/docs/", {"/", "pub", "docs"}, "ftp://example.org/pub/"},
        {"https://j%40doe@dav.example.org:8443/a/b/",
         {"/", "a", "b"},
         "https://j%40doe@dav.example.org:8443/a/"},
        {"file:///home/user/Music/", {"/", "home", "user", "Music"}, "file:///home/user/"},
        {"file:///home/", {"/", "home"}, "file:///"},
        {"file:///tmp/with%20space/x/", {"/", "tmp", "with space", "x"}, "file:///tmp/with%20space/"},
    };
    for (const Case &c : cases) {
        const QUrl back = BrowserLocations::backButtonURL(QUrl(QString::fromUtf8(c.current)), c.titles);
        EXPECT_EQ(back, QUrl(QString::fromUtf8(c.expected)))
            << c.current << " gave " << back.toString().toStdString();
    }
    // A user name with characters that would end the user part stays one user name.
    const QUrl odd =
        BrowserLocations::backButtonURL(QUrl(QStringLiteral("ftp://x@h/a/b/")).adjusted({}), {"/", "a", "b"});
    EXPECT_EQ(odd.userName(), QStringLiteral("x"));
    QUrl withAt(QStringLiteral("ftp://h/a/b/"));
    withAt.setUserName(QStringLiteral("me@home:x"));
    const QUrl back = BrowserLocations::backButtonURL(withAt, {"/", "a", "b"});
    EXPECT_EQ(back.userName(), QStringLiteral("me@home:x"));
    EXPECT_EQ(back.host(), QStringLiteral("h"));
    EXPECT_EQ(back.path(), QStringLiteral("/a/"));

    // Back out of a folder below one whose name is not UTF-8 returns to that folder, not to
    // the folder whose name reads the same.
    const QUrl below = zembo::URLOperations::fileURLWithPathBytes("/t/Odd\xff/sub/");
    EXPECT_EQ(
        BrowserLocations::backButtonURL(below, {"/", "t", QString::fromUtf8("Odd\uFFFD"), "sub"}).toEncoded(),
        "file:///t/Odd%FF/");
}

TEST(BrowserLocations, HomeAndNavigationTitles)
{
    EXPECT_EQ(BrowserLocations::homeURL("/home/anna"), QUrl("file:///home/anna/"));
    EXPECT_EQ(BrowserLocations::homeURL("/"), QUrl("file:///"));
    EXPECT_EQ(BrowserLocations::homeURL("/tmp/a b"), QUrl::fromLocalFile("/tmp/a b/"));
    EXPECT_EQ(BrowserLocations::navigationTitles("/"), QStringList{"/"});
    EXPECT_EQ(BrowserLocations::navigationTitles("/usr//share/"), (QStringList{"/", "usr", "share"}));
}

TEST(BrowserLocations, CardRootFollowsTheHostNameSetting)
{
    using zembo::ServiceSetting;
    using zembo::ServiceSettings;
    const auto restore =
        qScopeGuard([] { ServiceSettings::shared().setValue(ServiceSetting::FlashAirHostName, {}); });
    const struct
    {
        const char *setting;
        const char *root;
    } cases[] = {
        {"", "flashair://flashair/"},
        {"card.local", "flashair://card.local/"},
        {"Photos-Card", "flashair://photos-card/"},
        {"192.168.0.1", "flashair://192.168.0.1/"},
        {"fe80::1", "flashair://[fe80::1]/"},
        // Not a host name: the default, never a path or another URL part.
        {"card/evil", "flashair://flashair/"},
        {"card:8080", "flashair://flashair/"},
        {"user@card", "flashair://flashair/"},
        {"a b", "flashair://flashair/"},
    };
    for (const auto &c : cases) {
        ServiceSettings::shared().setValue(ServiceSetting::FlashAirHostName, QString::fromUtf8(c.setting));
        EXPECT_EQ(BrowserLocations::flashAirRootURL().toString(), QString::fromUtf8(c.root)) << c.setting;
    }
}

TEST(BrowserLocations, SavedCacheFileGoesBackWhereItCameFrom)
{
    const BrowserLocations::CacheRoots roots{"/c/Dropbox", "/c/FTP", "/c/WebDAV", "/c/Box"};
    struct Case
    {
        const char *path;
        const char *store;
        std::optional<const char *> expected;
    };
    const Case cases[] = {
        {"/c/Dropbox/Work/a.txt", "dropbox:///Other/", "dropbox:///Work/a.txt"},
        // The tab now shows another folder: the file still goes to the folder it came from.
        {"/c/FTP/ftp.example.org/pub/notes.txt", "ftp://anna@ftp.example.org:2121/other/",
         "ftp://anna@ftp.example.org:2121/pub/notes.txt"},
        {"/c/WebDAV/dav.example.org/docs/x.txt", "https://dav.example.org/",
         "https://dav.example.org/docs/x.txt"},
        // Another server than the tab's store: nothing is uploaded anywhere.
        {"/c/FTP/other.example.org/pub/notes.txt", "ftp://ftp.example.org/pub/", std::nullopt},
        {"/c/FTP/ftp.example.org/pub/notes.txt", "https://ftp.example.org/pub/", std::nullopt},
        // A Box copy goes back to its path, as a Dropbox one.
        {"/c/Box/a.txt", "box:///", "box:///a.txt"},
        {"/c/Box/Work/50%.txt", "box:///Other/", "box:///Work/50%25.txt"},
        {"/c/Box", "box:///", std::nullopt},
        {"/home/a.txt", "file:///home/", std::nullopt},
        {"/c/FTPX/h/a.txt", "ftp://h/", std::nullopt},
        {"/c/FTP/../FTP2/h/a.txt", "ftp://h/", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto target = BrowserLocations::uploadTargetForSavedFile(QString::fromUtf8(c.path), roots,
                                                                       QUrl(QString::fromUtf8(c.store)));
        ASSERT_EQ(target.has_value(), c.expected.has_value()) << c.path;
        if (target) {
            EXPECT_EQ(target->toString(), QString::fromUtf8(*c.expected)) << c.path;
        }
    }
}

TEST(BrowserLocations, SecondLine)
{
    EXPECT_EQ(BrowserLocations::secondLine("/m", "/m/", "a.mp3", "Song"), QStringLiteral("a.mp3"));
    EXPECT_EQ(BrowserLocations::secondLine("/m", "/m/", "a.mp3", "a.mp3"), QString());
    EXPECT_EQ(BrowserLocations::secondLine("/m/a/b", "/m/", "x", "x"), QStringLiteral("a/b"));
    EXPECT_EQ(BrowserLocations::secondLine("/a/b", "/", "x", "x"), QStringLiteral("a/b"));
}

// A tab with nothing else to show starts at the home folder, or, when that is missing, at its
// nearest parent that exists.
TEST(BrowserLocations, StartURLIsTheNearestExistingFolderOfHome)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString root = scratch.path();
    ASSERT_TRUE(QDir().mkpath(root + "/home/anna"));
    EXPECT_EQ(BrowserLocations::startURL(root + "/home/anna"), QUrl::fromLocalFile(root + "/home/anna/"));
    EXPECT_EQ(BrowserLocations::startURL(root + "/home/gone/deeper"), QUrl::fromLocalFile(root + "/home/"));
    // A file where the home folder should be is no folder to start in.
    QFile file(root + "/home/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(BrowserLocations::startURL(root + "/home/file"), QUrl::fromLocalFile(root + "/home/"));
    EXPECT_EQ(BrowserLocations::startURL("/"), QUrl("file:///"));
}
