/*
 * Checks the service settings from three sides: the fixed table of names and defaults, the one
 * default that depends on the environment, and a round trip through a preference file. The round
 * trip runs from UserDefaults through loadFrom(), setValue() and storeTo() to synchronize(), and a
 * second UserDefaults on the same path shows what reached the disk. The rule under test is that
 * only a usable string that differs from its default counts as set, and that storing leaves the
 * keys this run did not change as they were.
 */
#include "platform/prefs/ServiceSettings.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/prefs/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zembo;

TEST(ServiceSettings, TableNamesEveryKeyOnceWithItsDefault)
{
    struct Case
    {
        ServiceSetting key;
        const char *name;
        QString expected;
    } cases[] = {
        {ServiceSetting::DropboxAppKey, "DropboxAppKey", ""},
        {ServiceSetting::DropboxAppSecret, "DropboxAppSecret", ""},
        {ServiceSetting::DropboxAPIURL, "DropboxAPIURL", "https://api.dropboxapi.com"},
        {ServiceSetting::DropboxContentURL, "DropboxContentURL", "https://content.dropboxapi.com"},
        {ServiceSetting::DropboxAuthorizeURL, "DropboxAuthorizeURL",
         "https://www.dropbox.com/oauth2/authorize"},
        {ServiceSetting::DropboxRedirectURI, "DropboxRedirectURI", "http://127.0.0.1:53710/dropbox"},
        {ServiceSetting::BoxClientID, "BoxClientID", ""},
        {ServiceSetting::BoxClientSecret, "BoxClientSecret", ""},
        {ServiceSetting::BoxAPIURL, "BoxAPIURL", "https://api.box.com"},
        {ServiceSetting::BoxUploadURL, "BoxUploadURL", "https://upload.box.com/api"},
        {ServiceSetting::BoxAuthorizeURL, "BoxAuthorizeURL", "https://account.box.com/api/oauth2/authorize"},
        {ServiceSetting::BoxRedirectURI, "BoxRedirectURI", "http://127.0.0.1:53710/box"},
        {ServiceSetting::WebServerRoot, "WebServerRoot", StandardFolders::homePath()},
        {ServiceSetting::FlashAirHostName, "FlashAirHostName", "flashair"},
    };
    // Stops when a setting has no row above, as the loop below would pass without ever looking at
    // it.
    ASSERT_EQ(std::size(cases), size_t(kServiceSettingCount));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ServiceSettings::name(c.key), c.name);
        EXPECT_EQ(ServiceSettings::find(c.name), c.key);
        EXPECT_EQ(ServiceSettings::defaultValue(c.key), c.expected);
        // The key doubles as the index into definitions(), so that table has to keep the order of
        // the enum.
        EXPECT_EQ(ServiceSettings::definitions()[size_t(c.key)].key, c.key);
    }
    // Names match by exact case: this spelling differs from DropboxAppKey in nothing else.
    EXPECT_FALSE(ServiceSettings::find("dropboxappkey").has_value());
}

TEST(ServiceSettings, WebServerRootFollowsTheHomeFolder)
{
    QTemporaryDir home;
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    // Built while HOME points at the temporary folder, so the check holds whether the default is
    // read in the constructor or in value().
    ServiceSettings settings;
    EXPECT_EQ(settings.value(ServiceSetting::WebServerRoot), home.path());
    qputenv("HOME", saved);
}

TEST(ServiceSettings, LoadsStringsStoresChangesAndLeavesOtherKeysAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.plist");
    {
        // Scoped so that this writer is gone before the next object opens the path; the file alone
        // carries the values over.
        UserDefaults file(path);
        file.setObjectForKey(PlistValue(QStringLiteral("abc123")), "DropboxAppKey");
        file.setObjectForKey(PlistValue(QStringLiteral("http://127.0.0.1:9/")), "BoxAPIURL");
        file.setObjectForKey(PlistValue(qint64(7)), "BoxClientID"); // wrong kind: ignored, kept
        file.setObjectForKey(PlistValue(QStringLiteral("")), "BoxUploadURL");
        file.setObjectForKey(PlistValue(QStringLiteral("kept")), "SomethingElse");
        ASSERT_TRUE(file.synchronize());
    }
    UserDefaults file(path);
    ASSERT_TRUE(file.load());
    ServiceSettings settings;
    settings.loadFrom(file);
    EXPECT_EQ(settings.value(ServiceSetting::DropboxAppKey), "abc123");
    EXPECT_EQ(settings.value(ServiceSetting::BoxAPIURL), "http://127.0.0.1:9/");
    EXPECT_EQ(settings.value(ServiceSetting::BoxClientID), "");
    EXPECT_FALSE(settings.isSet(ServiceSetting::BoxClientID));
    // The file holds an empty string for this key, which counts as no value, so the default shows
    // through.
    EXPECT_EQ(settings.value(ServiceSetting::BoxUploadURL), "https://upload.box.com/api");

    settings.setValue(ServiceSetting::WebServerRoot, "/srv/share");
    settings.setValue(ServiceSetting::DropboxAppKey, ""); // back to the default
    // Setting exactly the default clears the key: the address loaded from the file is dropped and
    // isSet() turns false, so storeTo() later removes the entry instead of writing the default
    // out.
    settings.setValue(ServiceSetting::BoxAPIURL, ServiceSettings::defaultValue(ServiceSetting::BoxAPIURL));
    EXPECT_FALSE(settings.isSet(ServiceSetting::BoxAPIURL));
    // Goes into the object that loaded the file, so SomethingElse and the integer under
    // BoxClientID are already there and survive the write.
    settings.storeTo(file);
    ASSERT_TRUE(file.synchronize());

    UserDefaults again(path);
    ASSERT_TRUE(again.load());
    const PlistDictionary &stored = again.persistentDomain();
    EXPECT_EQ(stored.value("WebServerRoot").toString(), "/srv/share");
    EXPECT_FALSE(stored.value("DropboxAppKey").isValid());
    EXPECT_FALSE(stored.value("BoxAPIURL").isValid());
    EXPECT_EQ(stored.value("BoxClientID").toInt64(), 7);
    EXPECT_EQ(stored.value("SomethingElse").toString(), "kept");
    // A key the user wrote and this run did not set stays, even when it is empty.
    EXPECT_TRUE(stored.value("BoxUploadURL").isStringObject());

    // Loading a file without a key brings that key back to its default.
    ServiceSettings fresh;
    // Set before loading, so the check can tell a load that replaces the earlier state from one
    // that merely adds the file's keys to it.
    fresh.setValue(ServiceSetting::DropboxAPIURL, "http://127.0.0.1:1");
    fresh.loadFrom(again);
    EXPECT_EQ(fresh.value(ServiceSetting::DropboxAPIURL), "https://api.dropboxapi.com");
    EXPECT_EQ(fresh.value(ServiceSetting::WebServerRoot), "/srv/share");
}
