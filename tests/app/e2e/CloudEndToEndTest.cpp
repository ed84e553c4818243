// The built program signs in to the cloud stand-ins (fake_dropbox.py, fake_box.py) with
// `zembo --link=dropbox` and `zembo --link=box`: the "browser" is a script fetching the
// authorize address with curl, the refresh token lands in a private gnome-keyring, the tab
// lists the stand-in's root, and after quitting no token is anywhere under HOME.
#include "EndToEndFiles.h"
#include "ProgramUnderX.h"

#include "SecretServicePeer.h"
#include "peers/FakeCloudPeer.h"
#include "platform/secrets/SecretServiceStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace zembo;
using zembo::test::requireTool;

namespace {

struct Service
{
    QString script;   // the stand-in
    QString clientId; // its app key or client id
    QString scheme;
    // The preference file's keys pointing at the stand-in at url (ending in "/").
    std::function<QString(const QString &url)> settings;
    // Whether a journal entry is the root listing with a token.
    std::function<bool(const QJsonObject &entry)> isRootListing;
    QString accountId;
};

void linkOpensTheTabAndKeepsTheTokenOnlyInTheKeyring(const Service &service)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil", "curl", "/usr/bin/python3",
                             "secret-tool", "gnome-keyring-daemon", "dbus-run-session"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    ASSERT_TRUE(test::SecretServicePeer::shared());
    test::FakeCloudPeer fake(service.script);
    ASSERT_TRUE(fake.start(service.clientId)) << fake.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(fake.root() + "/Shared Photos"));
    QFile note(fake.root() + "/readme.txt");
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("hello");
    note.close();

    const QString browser = home.path() + "/browser.sh";
    QFile script(browser);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec curl -sL -o /dev/null \"$1\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("BROWSER", browser.toUtf8());

    ASSERT_TRUE(test::writePreferences({home.path()}, service.settings(fake.url("/"))));

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone", "--link=" + service.scheme})) << program.log().toStdString();
    // The tab lists the root of the account once the sign-in is through.
    EXPECT_TRUE(test::eventually(
        [&] {
            for (const QJsonObject &entry : fake.journal())
                if (service.isRootListing(entry) && entry.value("token").toBool())
                    return true;
            return false;
        },
        30000))
        << program.log().toStdString();
    EXPECT_FALSE(fake.journalFor("/oauth2/token").isEmpty());

    QByteArray found;
    EXPECT_EQ(test::runTool("secret-tool",
                            {"lookup", "xdg:schema", SecretServiceStore::SchemaName, "protocol", "oauth2",
                             "server", service.scheme},
                            &found),
              0);
    EXPECT_TRUE(found.contains("\"refresh_token\":\"rt-")) << program.log().toStdString();
    EXPECT_TRUE(found.contains("tester@example.org"));
    QByteArray byAccount;
    EXPECT_EQ(
        test::runTool("secret-tool",
                      {"lookup", "xdg:schema", SecretServiceStore::SchemaName, "account", service.accountId},
                      &byAccount),
        0);
    EXPECT_EQ(byAccount, found);
    program.stop();
    qunsetenv("BROWSER");

    // The stand-ins issue tokens named "rt-N" and "at-N": none may be written anywhere in
    // HOME, nor in what the program logged.
    QByteArray grep;
    EXPECT_NE(test::runTool("grep", {"-rE", "(rt|at)-[0-9]+", home.path()}, &grep), 0) << grep.toStdString();
    EXPECT_FALSE(QRegularExpression("(rt|at)-[0-9]+").match(program.log()).hasMatch());
}

} // namespace

TEST(DropboxEndToEnd, LinkOpensTheTabAndKeepsTheTokenOnlyInTheKeyring)
{
    linkOpensTheTabAndKeepsTheTokenOnlyInTheKeyring(
        {"fake_dropbox.py", "e2ekey", "dropbox",
         [](const QString &url) {
             return QString("<key>DropboxAppKey</key><string>e2ekey</string>"
                            "<key>DropboxAPIURL</key><string>%1</string>"
                            "<key>DropboxContentURL</key><string>%1</string>"
                            "<key>DropboxAuthorizeURL</key><string>%1oauth2/authorize</string>"
                            "<key>DropboxRedirectURI</key><string>http://127.0.0.1:0/dropbox</string>")
                 .arg(url);
         },
         [](const QJsonObject &entry) {
             return entry.value("path").toString() == "/2/files/list_folder" &&
                    entry.value("arg").toObject().value("path").toString().isEmpty();
         },
         "dbid:fake"});
}

TEST(BoxEndToEnd, SignInOpensTheTabAndKeepsTheTokenOnlyInTheKeyring)
{
    linkOpensTheTabAndKeepsTheTokenOnlyInTheKeyring(
        {"fake_box.py", "e2eclient", "box",
         [](const QString &url) {
             return QString("<key>BoxClientID</key><string>e2eclient</string>"
                            "<key>BoxClientSecret</key><string>secret</string>"
                            "<key>BoxAPIURL</key><string>%1</string>"
                            "<key>BoxUploadURL</key><string>%1api</string>"
                            "<key>BoxAuthorizeURL</key><string>%1oauth2/authorize</string>"
                            "<key>BoxRedirectURI</key><string>http://127.0.0.1:0/box</string>")
                 .arg(url);
         },
         [](const QJsonObject &entry) { return entry.value("path").toString() == "/2.0/folders/0/items"; },
         "11446498"});
}
