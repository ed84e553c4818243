/*
 * Checks how saved passwords are written, found, listed and deleted. Tests write through
 * KeychainItemWrapper and read back through FileHandler::passwordForURL; the two meet only in the
 * secret store behind them, so a rule changed on one side shows up as a mismatch. The
 * parameterised suite runs once with an in-memory store installed as the shared SecretStore and
 * once with none installed, after a private Secret Service has been started. The last test brings
 * in secret-tool as an independent client, to check that the stored attributes and text are
 * readable from outside. The service outlives single tests, so saved items must be cleared before
 * each one that uses it.
 */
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

// Each call builds its own wrapper, so a second save for the same login has to find the existing
// item in the store and cannot lean on state kept from the first.
void savePassword(const QString &url, const QString &password, const QString &group = kGroup)
{
    KeychainItemWrapper item(QUrl(url), group);
    item.setObjectForKey(password, KeychainItemWrapper::ValueData);
}

// One private Secret Service per test process, started on first use.
SecretServicePeer *secretService()
{
    // The peer pointer is set before start() is tried, so a failed start is reported once and not
    // repeated. Later calls learn of it from the empty bus address and return null.
    static std::unique_ptr<SecretServicePeer> peer;
    if (!peer) {
        peer = std::make_unique<SecretServicePeer>();
        if (!peer->start())
            ADD_FAILURE() << "Secret Service did not start: " << peer->error().toStdString();
    }
    return peer->busAddress().isEmpty() ? nullptr : peer.get();
}

// The service is shared by the whole process, so items from an earlier test would otherwise change
// counts and lookups. The shared store is reset first, so that the deletes do not go to a memory
// store. A test that saves under a further group must have that group added here.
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
        // GetParam() is a plain C string; the QString makes this a comparison of text, not of
        // addresses.
        if (QString(GetParam()) == "memory") {
            m_memory = std::make_unique<MemorySecretStore>();
            SecretStore::setShared(m_memory.get());
            return;
        }
        if (!requireTool("gnome-keyring-daemon") || !requireTool("dbus-run-session"))
            GTEST_SKIP();
        // A fatal failure in SetUp keeps the test body from running, so no test writes passwords
        // without the private service.
        ASSERT_TRUE(secretService());
        clearSavedPasswords();
    }
    // Runs before the fixture's members are destroyed, so the shared pointer is dropped while the
    // memory store it points to still exists.
    void TearDown() override { SecretStore::setShared(nullptr); }

    // Owns the store that setShared() knows by raw pointer. It stays null on the Secret Service,
    // and tests use that to decide whether writeCount() can be checked.
    std::unique_ptr<MemorySecretStore> m_memory;
};

} // namespace

TEST_P(SavedPasswords, LookupMatchesAccountProtocolServerAndPort)
{
    // Alice has items with and without a port, gina only one with a port, and hank two with
    // different ports. This separates the three lookup rules: exact port, no port with one
    // candidate, and no port with several.
    savePassword("ftp://alice@example.com/", "pw-ftp");
    savePassword("ftp://alice@example.com:2121/some/dir/", "pw-ftp-2121");
    savePassword("https://alice@example.com/dav/", "pw-https");
    savePassword("ftps://bob@example.com/", "pw-bob");
    savePassword("ftp://anonymous@example.com/", "pw-anon");
    savePassword("ftp://carol@example.com/", "pw-other-group", "other.group");
    savePassword("ftp://gina@example.com:2121/", "pw-gina-2121");
    savePassword("http://hank@example.com:8080/", "pw-hank-8080");
    savePassword("http://hank@example.com:8443/", "pw-hank-8443");
    savePassword("sftp://ivan@example.com/", "pw-sftp");
    savePassword("sftp://ivan@example.com:2222/", "pw-sftp-2222");

    struct Case
    {
        const char *url;
        const char *expected; // nullptr: no password
    } cases[] = {
        {"ftp://alice@example.com/", "pw-ftp"}, // the item without a port before the one with
        {"ftp://alice@example.com/other/path/", "pw-ftp"},
        {"ftp://alice@example.com:2121/", "pw-ftp-2121"},
        {"ftp://alice@example.com:21/", nullptr}, // never the item saved without a port
        {"ftp://alice@example.com:3000/", nullptr},
        {"ftp://gina@example.com/", "pw-gina-2121"}, // without a port: whatever port it was saved with
        {"ftp://gina@example.com:21/", nullptr},
        {"http://hank@example.com/", "pw-hank-8080"}, // several ports: the lowest
        {"http://hank@example.com:8443/", "pw-hank-8443"},
        {"https://hank@example.com/", nullptr},
        {"http://alice@example.com/", nullptr}, // never another protocol's password
        {"https://alice@example.com/", "pw-https"},
        {"https://alice@example.com:443/", nullptr},
        {"sftp://alice@example.com/", nullptr}, // the FTP item is not SFTP's
        {"sftp://ivan@example.com/", "pw-sftp"},
        {"sftp://ivan@example.com:2222/", "pw-sftp-2222"},
        {"ftp://ivan@example.com/", nullptr},
        {"ftps://ivan@example.com/", nullptr},
        {"dropbox://ivan@example.com/", nullptr}, // no saved-password protocol at all
        {"ftp://ALICE@example.com/", nullptr},
        {"ftp://alice@other.example.com/", nullptr},
        {"ftp://example.com/", nullptr},
        {"ftp://@example.com/", nullptr},
        {"ftp://anonymous@example.com/", nullptr}, // never read back
        {"ftps://bob@example.com/", "pw-bob"},
        {"ftp://bob@example.com/", nullptr},
        {"ftp://carol@example.com/", nullptr}, // another access group
    };
    // One handler answers all cases, though its own URL is plain FTP without a user: protocol,
    // account, server and port come from the URL passed to the lookup.
    FileHandler store(QUrl("ftp://example.com/"));
    for (const Case &c : cases) {
        const QString password = store.passwordForURL(QUrl(c.url));
        if (c.expected) {
            EXPECT_EQ(password.toStdString(), c.expected) << c.url;
        } else {
            // Null is stricter than empty: an item found with an empty password would give a
            // string that is empty but not null, and would fail here.
            EXPECT_TRUE(password.isNull()) << c.url << " gave " << password.toStdString();
        }
    }
}

// A writer without a port updates the item a lookup without a port reads, so both agree.
TEST_P(SavedPasswords, SavingWithoutPortUpdatesTheItemItFinds)
{
    // The listing gives no value at all when the group has no items, so that case has to be turned
    // into 0 before counting.
    auto itemCount = [] {
        const auto items = KeychainItemWrapper::keychainItemsForAccessGroup(kGroup);
        return items ? items->size() : 0;
    };
    // The second save names no port, finds the item for 2121 and overwrites it. Had it made an
    // item of its own, the count would be 2 and the lookup with port 2121 would still answer
    // "old".
    savePassword("ftp://gina@example.com:2121/", "old");
    savePassword("ftp://gina@example.com/", "new");
    EXPECT_EQ(itemCount(), 1);
    FileHandler store(QUrl("ftp://example.com/"));
    EXPECT_EQ(store.passwordForURL(QUrl("ftp://gina@example.com:2121/")), "new");
    EXPECT_EQ(store.passwordForURL(QUrl("ftp://gina@example.com/")), "new");

    // A writer with another port makes an item of its own.
    savePassword("ftp://gina@example.com:2200/", "other");
    EXPECT_EQ(itemCount(), 2);
    EXPECT_EQ(store.passwordForURL(QUrl("ftp://gina@example.com:2121/")), "new");
    EXPECT_EQ(store.passwordForURL(QUrl("ftp://gina@example.com:2200/")), "other");
}

TEST_P(SavedPasswords, WritesOnlyWhatChanged)
{
    auto itemCount = [] {
        const auto items = KeychainItemWrapper::keychainItemsForAccessGroup(kGroup);
        return items ? items->size() : 0;
    };
    // With nothing saved the result is unset, not an empty list; callers must test it before
    // dereferencing.
    EXPECT_FALSE(KeychainItemWrapper::keychainItemsForAccessGroup(kGroup));

    // An empty password for an account without an item writes nothing.
    savePassword("ftp://dave@example.com/", "");
    EXPECT_EQ(itemCount(), 0);
    if (m_memory) {
        EXPECT_EQ(m_memory->writeCount(), 0);
    }

    // Both saves lead to the same item although their paths differ, and the second finds "first"
    // already there, so the write count stays at 1.
    savePassword("ftp://dave@example.com/", "first");
    savePassword("ftp://dave@example.com/elsewhere/", "first"); // same password: no write
    if (m_memory) {
        EXPECT_EQ(m_memory->writeCount(), 1);
    }
    savePassword("ftp://dave@example.com/x/", "second"); // paths share one item
    EXPECT_EQ(itemCount(), 1);

    FileHandler store(QUrl("ftp://example.com/"));
    EXPECT_EQ(store.passwordForURL(QUrl("ftp://dave@example.com/")), "second");

    // Port 0 in a URL counts as no port, so this new wrapper opens the item saved above without
    // one. Reading server and account as well shows that the attributes come back from the store.
    KeychainItemWrapper item(QUrl("ftp://dave@example.com:0/"), kGroup);
    EXPECT_EQ(item.objectForKey(KeychainItemWrapper::ValueData).toString(), "second");
    EXPECT_EQ(item.objectForKey(KeychainItemWrapper::Server).toString(), "example.com");
    EXPECT_EQ(item.objectForKey(KeychainItemWrapper::Account).toString(), "dave");

    // A scheme without protocol saves nothing; SFTP logins have a protocol of their own.
    savePassword("dropbox://dave@example.com/", "secret");
    EXPECT_EQ(itemCount(), 1);
    savePassword("sftp://dave@example.com/", "secret");
    EXPECT_EQ(itemCount(), 2);
    EXPECT_EQ(store.passwordForURL(QUrl("sftp://dave@example.com/")), "secret");
    // The SFTP save for the same account and server must leave the FTP item as it was.
    EXPECT_EQ(store.passwordForURL(QUrl("ftp://dave@example.com/")), "second");

    // The writers do not test for "anonymous"; the reader skips it.
    savePassword("ftp://anonymous@example.com/", "guest");
    // The count rises from 2 to 3, which proves the item exists. The null password below therefore
    // comes from the reader's rule and not from a save that did nothing.
    EXPECT_EQ(itemCount(), 3);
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
    // The order in which a store lists its items is not part of the check, so the names are sorted
    // before comparing.
    servers.sort();
    EXPECT_EQ(servers, QStringList({"a.example", "b.example"}));

    QVariantMap bob;
    for (const QVariantMap &item : *items) {
        if (item.value(KeychainItemWrapper::Server) == "b.example")
            bob = item;
    }
    EXPECT_EQ(bob.value(KeychainItemWrapper::Port).toString(), "8080");
    // The map from the listing serves as the key for the delete, so it must carry enough
    // attributes to pick out one item. Repeating the call with the same map reports ItemNotFound
    // rather than success.
    EXPECT_EQ(KeychainItemWrapper::deleteKeychainItemForAccessGroup(bob, kGroup),
              KeychainItemWrapper::Success);
    EXPECT_EQ(KeychainItemWrapper::deleteKeychainItemForAccessGroup(bob, kGroup),
              KeychainItemWrapper::ItemNotFound);
    EXPECT_EQ(KeychainItemWrapper::keychainItemsForAccessGroup(kGroup)->size(), 1);

    // Clearing one group must leave the others alone: carol's item in "other.group" is still
    // listed afterwards.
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
    // Needed here because this test has no fixture to clear what the suite above left in the
    // service.
    clearSavedPasswords();
    // The umlauts show that the text is stored as UTF-8, and the lookup below names no path
    // because the path is not part of the item.
    savePassword("http://erin@dav.example:8080/dav/", "pässwörd with spaces");
    QByteArray out;
    ASSERT_EQ(runTool("secret-tool",
                      {"lookup", "xdg:schema", SecretServiceStore::SchemaName, "account", "erin", "protocol",
                       "http", "server", "dav.example", "port", "8080", "accessGroup", kGroup},
                      &out),
              0);
    EXPECT_EQ(QString::fromUtf8(out), "pässwörd with spaces");

    // Port "0" is the stored form of a login without a port, so the lookup below, whose URL has
    // none, finds this item. The last argument is the password handed to the tool.
    ASSERT_EQ(
        runTool("secret-tool",
                {"store", "--label=zembo test", "xdg:schema", SecretServiceStore::SchemaName, "account",
                 "frank", "protocol", "ftps", "server", "files.example", "port", "0", "accessGroup", kGroup},
                nullptr, "from-secret-tool"),
        0);
    FileHandler store(QUrl("ftps://files.example/"));
    EXPECT_EQ(store.passwordForURL(QUrl("ftps://frank@files.example/home/")), "from-secret-tool");
    EXPECT_TRUE(store.passwordForURL(QUrl("ftp://frank@files.example/")).isNull());

    // An SFTP login is saved under a protocol of its own.
    savePassword("sftp://gail@shell.example/home/gail/", "sftp secret");
    ASSERT_EQ(runTool("secret-tool",
                      {"lookup", "xdg:schema", SecretServiceStore::SchemaName, "account", "gail", "protocol",
                       "sftp", "server", "shell.example", "port", "0", "accessGroup", kGroup},
                      &out),
              0);
    EXPECT_EQ(QString::fromUtf8(out), "sftp secret");

    // Items saved by secret-tool with ports: a lookup without a port finds one, the exact port
    // its own, another protocol none.
    for (const char *port : {"2121", "990"}) {
        // The higher port is saved first, so a lookup that took the first item saved would answer
        // "port-2121" and fail below.
        ASSERT_EQ(runTool("secret-tool",
                          {"store", "--label=zembo test", "xdg:schema", SecretServiceStore::SchemaName,
                           "account", "hugo", "protocol", "ftp", "server", "files.example", "port", port,
                           "accessGroup", kGroup},
                          nullptr, QByteArray("port-") + port),
                  0);
    }
    // The lowest port is meant as a number: 990 comes before 2121, whereas compared as text "2121"
    // would come first.
    EXPECT_EQ(store.passwordForURL(QUrl("ftp://hugo@files.example/")), "port-990");
    EXPECT_EQ(store.passwordForURL(QUrl("ftp://hugo@files.example:2121/")), "port-2121");
    EXPECT_TRUE(store.passwordForURL(QUrl("ftp://hugo@files.example:21/")).isNull());
    EXPECT_TRUE(store.passwordForURL(QUrl("sftp://hugo@files.example/")).isNull());
    // The port matches a saved item here, but that item's protocol is ftp, so it must not be used
    // for ftps.
    EXPECT_TRUE(store.passwordForURL(QUrl("ftps://hugo@files.example:990/")).isNull());
}

// The parameter doubles as the test name suffix, which must consist of letters, digits and
// underscores. SetUp treats every value other than "memory" as the real service.
INSTANTIATE_TEST_SUITE_P(Backends, SavedPasswords, ::testing::Values("memory", "secretservice"),
                         [](const auto &info) { return std::string(info.param); });
