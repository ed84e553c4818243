#include "SecretServicePeer.h"
#include "StoreTestSupport.h"
#include "support/TestSupport.h"

#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/secrets/SecretServiceStore.h"
#include "store/FileHandler.h"

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

const QString kGroup = QString::fromLatin1(FileHandler::KeychainAccessGroup);

void savePassword(const QString &url, const QString &password, const QString &group = kGroup)
{
    KeychainItemWrapper item(QUrl(url), group);
    item.setObjectForKey(password, KeychainItemWrapper::ValueData);
}

// One private Secret Service per test process, started on first use.
SecretServicePeer *secretService()
{
    static std::unique_ptr<SecretServicePeer> peer;
    if (!peer) {
        peer = std::make_unique<SecretServicePeer>();
        if (!peer->start())
            ADD_FAILURE() << "Secret Service did not start: " << peer->error().toStdString();
    }
    return peer->busAddress().isEmpty() ? nullptr : peer.get();
}

void clearSavedPasswords()
{
    SecretStore::setShared(nullptr);
    KeychainItemWrapper::deleteKeychainItemsForAccessGroup(kGroup);
    KeychainItemWrapper::deleteKeychainItemsForAccessGroup("other.group");
}

// Runs each test on the in-memory store and on a real Secret Service.
class SavedPasswords : public ::testing::TestWithParam<const char *>
{

protected:
    void SetUp() override
    {
        if (QString(GetParam()) == "memory") {
            m_memory = std::make_unique<MemorySecretStore>();
            SecretStore::setShared(m_memory.get());
            return;
        }
        if (!requireTool("gnome-keyring-daemon") || !requireTool("dbus-run-session"))
            GTEST_SKIP();
        ASSERT_TRUE(secretService());
        clearSavedPasswords();
    }
    void TearDown() override { SecretStore::setShared(nullptr); }

    std::unique_ptr<MemorySecretStore> m_memory;
};

} // namespace

TEST_P(SavedPasswords, LookupMatchesAccountProtocolServerAndPort)
{
    savePassword("ftp://alice@example.com/", "pw-ftp");
    savePassword("ftp://alice@example.com:2121/some/dir/", "pw-ftp-2121");
    savePassword("https://alice@example.com/dav/", "pw-https");
    savePassword("ftps://bob@example.com/", "pw-bob");
    savePassword("ftp://anonymous@example.com/", "pw-anon");
    savePassword("ftp://carol@example.com/", "pw-other-group", "other.group");

    struct Case
    {
        const char *url;
        const char *expected; // nullptr: no password
    } cases[] = {
        {"ftp://alice@example.com/", "pw-ftp"},
        {"ftp://alice@example.com/other/path/", "pw-ftp"},
        {"ftp://alice@example.com:2121/", "pw-ftp-2121"},
        {"ftp://alice@example.com:21/", nullptr}, // never the item saved without a port
        {"ftp://alice@example.com:3000/", nullptr},
        {"http://alice@example.com/", nullptr}, // never another protocol's password
        {"https://alice@example.com/", "pw-https"},
        {"https://alice@example.com:443/", nullptr},
        {"sftp://alice@example.com/", nullptr}, // no saved-password protocol of its own
        {"ftp://ALICE@example.com/", nullptr},
        {"ftp://alice@other.example.com/", nullptr},
        {"ftp://example.com/", nullptr},
        {"ftp://@example.com/", nullptr},
        {"ftp://anonymous@example.com/", nullptr}, // never read back
        {"ftps://bob@example.com/", "pw-bob"},
        {"ftp://bob@example.com/", nullptr},
        {"ftp://carol@example.com/", nullptr}, // another access group
    };
    FileHandler store(QUrl("ftp://example.com/"));
    for (const Case &c : cases) {
        const QString password = store.passwordForURL(QUrl(c.url));
        if (c.expected) {
            EXPECT_EQ(password.toStdString(), c.expected) << c.url;
        } else {
            EXPECT_TRUE(password.isNull()) << c.url << " gave " << password.toStdString();
        }
    }
}

TEST_P(SavedPasswords, WritesOnlyWhatChanged)
{
    auto itemCount = [] {
        const auto items = KeychainItemWrapper::keychainItemsForAccessGroup(kGroup);
        return items ? items->size() : 0;
    };
    EXPECT_FALSE(KeychainItemWrapper::keychainItemsForAccessGroup(kGroup));

    // An empty password for an account without an item writes nothing.
    savePassword("ftp://dave@example.com/", "");
    EXPECT_EQ(itemCount(), 0);
    if (m_memory) {
        EXPECT_EQ(m_memory->writeCount(), 0);
    }

    savePassword("ftp://dave@example.com/", "first");
    savePassword("ftp://dave@example.com/elsewhere/", "first"); // same password: no write
    if (m_memory) {
        EXPECT_EQ(m_memory->writeCount(), 1);
    }
    savePassword("ftp://dave@example.com/x/", "second"); // paths share one item
    EXPECT_EQ(itemCount(), 1);

    FileHandler store(QUrl("ftp://example.com/"));
    EXPECT_EQ(store.passwordForURL(QUrl("ftp://dave@example.com/")), "second");

    KeychainItemWrapper item(QUrl("ftp://dave@example.com:0/"), kGroup);
    EXPECT_EQ(item.objectForKey(KeychainItemWrapper::ValueData).toString(), "second");
    EXPECT_EQ(item.objectForKey(KeychainItemWrapper::Server).toString(), "example.com");
    EXPECT_EQ(item.objectForKey(KeychainItemWrapper::Account).toString(), "dave");

    // A scheme without protocol saves nothing.
    savePassword("sftp://dave@example.com/", "secret");
    EXPECT_EQ(itemCount(), 1);

    // The writers do not test for "anonymous"; the reader skips it.
    savePassword("ftp://anonymous@example.com/", "guest");
    EXPECT_EQ(itemCount(), 2);
    EXPECT_TRUE(store.passwordForURL(QUrl("ftp://anonymous@example.com/")).isNull());
}

TEST_P(SavedPasswords, ListsAndDeletesByGroup)
{
    savePassword("ftp://alice@a.example/", "1");
    savePassword("http://bob@b.example:8080/", "2");
    savePassword("ftp://carol@c.example/", "3", "other.group");

    const auto items = KeychainItemWrapper::keychainItemsForAccessGroup(kGroup);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2);
    QStringList servers;
    for (const QVariantMap &item : *items) {
        servers << item.value(KeychainItemWrapper::Server).toString();
        EXPECT_FALSE(item.contains(KeychainItemWrapper::ValueData)) << "lists carry no passwords";
    }
    servers.sort();
    EXPECT_EQ(servers, QStringList({"a.example", "b.example"}));

    QVariantMap bob;
    for (const QVariantMap &item : *items) {
        if (item.value(KeychainItemWrapper::Server) == "b.example")
            bob = item;
    }
    EXPECT_EQ(bob.value(KeychainItemWrapper::Port).toString(), "8080");
    EXPECT_EQ(KeychainItemWrapper::deleteKeychainItemForAccessGroup(bob, kGroup),
              KeychainItemWrapper::Success);
    EXPECT_EQ(KeychainItemWrapper::deleteKeychainItemForAccessGroup(bob, kGroup),
              KeychainItemWrapper::ItemNotFound);
    EXPECT_EQ(KeychainItemWrapper::keychainItemsForAccessGroup(kGroup)->size(), 1);

    KeychainItemWrapper::deleteKeychainItemsForAccessGroup(kGroup);
    EXPECT_FALSE(KeychainItemWrapper::keychainItemsForAccessGroup(kGroup));
    EXPECT_TRUE(KeychainItemWrapper::keychainItemsForAccessGroup("other.group"));
}

// secret-tool, the Secret Service's own client, reads what we save and saves what we read.
TEST(SecretServiceOracle, AgreesWithSecretTool)
{
    if (!requireTool("gnome-keyring-daemon") || !requireTool("dbus-run-session") ||
        !requireTool("secret-tool"))
        return;
    ASSERT_TRUE(secretService());
    clearSavedPasswords();
    savePassword("http://erin@dav.example:8080/dav/", "pässwörd with spaces");
    QByteArray out;
    ASSERT_EQ(runTool("secret-tool",
                      {"lookup", "xdg:schema", SecretServiceStore::SchemaName, "account", "erin", "protocol",
                       "http", "server", "dav.example", "port", "8080", "accessGroup", kGroup},
                      &out),
              0);
    EXPECT_EQ(QString::fromUtf8(out), "pässwörd with spaces");

    ASSERT_EQ(
        runTool("secret-tool",
                {"store", "--label=zembo test", "xdg:schema", SecretServiceStore::SchemaName, "account",
                 "frank", "protocol", "ftps", "server", "files.example", "port", "0", "accessGroup", kGroup},
                nullptr, "from-secret-tool"),
        0);
    FileHandler store(QUrl("ftps://files.example/"));
    EXPECT_EQ(store.passwordForURL(QUrl("ftps://frank@files.example/home/")), "from-secret-tool");
    EXPECT_TRUE(store.passwordForURL(QUrl("ftp://frank@files.example/")).isNull());
}

INSTANTIATE_TEST_SUITE_P(Backends, SavedPasswords, ::testing::Values("memory", "secretservice"),
                         [](const auto &info) { return std::string(info.param); });
