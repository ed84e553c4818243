// The WebDAV store end to end against apache2 with mod_dav (Basic, Digest and TLS) and rclone,
// started once for the program, with the served folder on this machine as the oracle; and
// exact exchanges against a scripted HTTP server that logs every request.
#include "remote/FileHandlerWebDAV.h"

#include "StoreTestSupport.h"
#include "core/store/FileHandlerLoginDelegate.h"
#include "peers/ApacheDavPeer.h"
#include "peers/RcloneDavPeer.h"
#include "peers/ScriptedHttpPeer.h"
#include "peers/TestCertificateAuthority.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/net/ServerTrust.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace zembo {
namespace {

using test::ApacheDavPeer;
using test::RcloneDavPeer;
using test::ScriptedHttpPeer;
using test::TestCertificateAuthority;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int diffTrees(const QString &a, const QString &b)
{
    QByteArray out;
    const int status = test::runTool("diff", {"-r", "--no-dereference", a, b}, &out);
    if (status != 0)
        ADD_FAILURE() << out.toStdString();
    return status;
}

// The names and sizes of a served folder's entries as `find` prints them (the oracle).
QStringList findListing(const QString &folder, bool hidden)
{
    QByteArray out;
    test::runTool("find", {folder, "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\\t%y\\t%s\\n"}, &out);
    QStringList lines;
    for (const QString &line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u'\t');
        if (!hidden && (parts[0].startsWith(u'.') || parts[0].startsWith(QLatin1String(":2e"))))
            continue;
        lines << (parts[1] == "d" ? parts[0] + "/" : parts[0] + " " + parts[2]);
    }
    lines.sort();
    return lines;
}

QStringList storeListing(const FileHandler &store)
{
    QStringList lines;
    for (const FileInfoPtr &info : store.files())
        lines << (info->isFolder ? info->fileName + "/"
                                 : info->fileName + " " + QString::number(info->fileSize));
    lines.sort();
    return lines;
}

class LoginRecorder : public FileHandlerLoginDelegate
{
public:
    QList<bool> results;
    void fileHandlerLoggedInWithStatus(FileHandler *, bool ok) override { results << ok; }
};

class FileHandlerWebDAVTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_home = new test::ScratchHome;
        FileHandlerWebDAV::registerForWebDAVURLs();
        s_ca = new TestCertificateAuthority;
        s_apache = new ApacheDavPeer;
        s_rclone = new RcloneDavPeer;
        s_scripted = new ScriptedHttpPeer;
        if (!s_ca->create()) {
            s_startError = s_ca->error();
            return;
        }
        s_certificate =
            new TestCertificateAuthority::Issued(s_ca->issue(TestCertificateAuthority::Kind::ForLoopback));
        if (!s_apache->start(s_certificate->keyAndCertificate))
            s_startError = s_apache->error();
        else if (!s_rclone->start())
            s_startError = s_rclone->error();
        else if (!s_scripted->start())
            s_startError = s_scripted->error();
    }

    static void TearDownTestSuite()
    {
        delete s_scripted;
        delete s_rclone;
        delete s_apache;
        delete s_certificate;
        delete s_ca;
        delete s_home;
    }

    void SetUp() override
    {
        SecretStore::setShared(&m_secrets);
        ServerTrust::shared().forgetAccepted();
        QDir(ServerTrust::certificatesFolder()).removeRecursively();
        QDir(StandardFolders::webdavCachePath()).removeRecursively();
    }

    void TearDown() override { SecretStore::setShared(nullptr); }

    bool havePeers()
    {
        if (!test::requireTool("apache2") || !test::requireTool("rclone"))
            return false;
        EXPECT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        return s_startError.isEmpty();
    }

    static void savePassword(const QUrl &url, const QString &password)
    {
        KeychainItemWrapper item(url, QString::fromLatin1(FileHandler::KeychainAccessGroup));
        item.setObjectForKey(password, KeychainItemWrapper::ValueData);
    }

    std::unique_ptr<FileHandlerWebDAV> makeStore(const QUrl &url, const QString &password = QString())
    {
        if (!password.isEmpty())
            savePassword(url, password);
        auto store = std::make_unique<FileHandlerWebDAV>(url);
        store->setDelegate(&m_delegate);
        return store;
    }

    bool listed(FileHandler &store, const QUrl &url)
    {
        m_delegate.calls.clear();
        store.contentOfURL(url);
        if (!test::waitFor([&] { return m_delegate.calls.contains("sortFilesAndUpdateTable"); }, 30000))
            return false;
        store.setupSectionsForFiles(store.files());
        return true;
    }

    bool waitForCall(const QString &call, int ms = 30000)
    {
        return test::waitFor([&] { return m_delegate.calls.contains(call); }, ms);
    }

    static QString apacheRoot() { return s_apache->root(); }

    MemorySecretStore m_secrets;
    test::RecordingDelegate m_delegate;
    ScriptedAlertPresenter m_alerts;
    test::PreferencesScope m_prefs{ListingPreferences()};
    static inline test::ScratchHome *s_home = nullptr;
    static inline TestCertificateAuthority *s_ca = nullptr;
    static inline TestCertificateAuthority::Issued *s_certificate = nullptr;
    static inline ApacheDavPeer *s_apache = nullptr;
    static inline RcloneDavPeer *s_rclone = nullptr;
    static inline ScriptedHttpPeer *s_scripted = nullptr;
    static inline QString s_startError;
};

TEST_F(FileHandlerWebDAVTest, ListsServedFoldersAsFindSeesThem)
{
    if (!havePeers())
        return;
    const QString base = apacheRoot() + "/names";
    for (const char *name : {"with space.txt", "ünïcødé ✓.txt", "hash#.txt", "per%cent.txt", "what?.txt",
                             ".hidden", ":2eencoded"})
        writeFile(base + "/" + QString::fromUtf8(name), name);
    QDir().mkpath(base + "/empty folder");
    {
        QFile sparse(base + "/sparse.bin");
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(5LL << 30));
    }
    s_apache->handOver();
    for (const bool hidden : {false, true}) {
        m_prefs.prefs().showHiddenFiles = hidden;
        for (const QString &location : {QString("dav"), QString("digest")}) {
            auto store = makeStore(QUrl(s_apache->url("/names/", location)), ApacheDavPeer::password());
            ASSERT_TRUE(listed(*store, store->directoryURL())) << m_delegate.calls.join('\n').toStdString();
            EXPECT_EQ(storeListing(*store), findListing(base, hidden)) << location.toStdString();
            EXPECT_TRUE(m_alerts.presented().isEmpty());
            const FileInfoPtr hash = store->fileInfoForFileName("hash#.txt");
            ASSERT_TRUE(hash);
            EXPECT_TRUE(hash->modificationDate.isValid());
            EXPECT_EQ(hash->modificationDate.toSecsSinceEpoch(),
                      QFileInfo(base + "/hash#.txt").lastModified().toSecsSinceEpoch());
        }
    }
    // The empty folder lists as empty, and the footer names the host.
    auto store = makeStore(QUrl(s_apache->url("/names/empty%20folder/")), ApacheDavPeer::password());
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    EXPECT_TRUE(store->files().isEmpty());
    EXPECT_TRUE(m_delegate.calls.contains("updateStatus 127.0.0.1"));

    // rclone writes its answers differently (and leaves GET out of a folder's Allow).
    writeFile(s_rclone->root() + "/names/a b.txt", "ab");
    writeFile(s_rclone->root() + "/names/.dot", "d");
    QDir().mkpath(s_rclone->root() + "/names/sub");
    m_prefs.prefs().showHiddenFiles = false;
    auto rclone = makeStore(QUrl(s_rclone->url("/names/")), RcloneDavPeer::password());
    ASSERT_TRUE(listed(*rclone, rclone->directoryURL())) << m_delegate.calls.join('\n').toStdString();
    EXPECT_EQ(storeListing(*rclone), findListing(s_rclone->root() + "/names", false));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
}

TEST_F(FileHandlerWebDAVTest, PastesTreesDownAndUpAndCopiesOnTheServer)
{
    if (!havePeers())
        return;
    const QString served = apacheRoot() + "/tree";
    writeFile(served + "/top.txt", "top");
    writeFile(served + "/.dot", "dot");
    writeFile(served + "/a/one.bin", QByteArray(300000, '1'));
    writeFile(served + "/a/b/two words.txt", "two");
    s_apache->handOver();
    QTemporaryDir local;
    test::TestPasteboard pasteboard;

    auto store = makeStore(QUrl(s_apache->url("/")), ApacheDavPeer::password());
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    const FileInfoPtr tree = store->fileInfoForFileName("tree");
    ASSERT_TRUE(tree);
    pasteboard.setFileURLs({tree->fileURL});
    store->setFileAction(FileHandler::CopyAction);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(QUrl::fromLocalFile(local.path()));
    ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_EQ(diffTrees(served, local.path() + "/tree"), 0);
    EXPECT_TRUE(store->fileQueue().isEmpty());

    // Back up under another name, moved: the local tree goes once the server holds it.
    QDir().rename(local.path() + "/tree", local.path() + "/uptree");
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/uptree")});
    store->setFileAction(FileHandler::MoveAction);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(store->directoryURL());
    ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_EQ(diffTrees(served, apacheRoot() + "/uptree"), 0);
    EXPECT_FALSE(QFileInfo::exists(local.path() + "/uptree"));

    // A folder copied within the server is one COPY.
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    pasteboard.setFileURLs({store->fileInfoForFileName("tree")->fileURL});
    store->setFileAction(FileHandler::CopyAction);
    QDir().mkpath(apacheRoot() + "/copies");
    s_apache->handOver();
    const int before = s_apache->requestLog().size();
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(QUrl(s_apache->url("/copies/")));
    ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_EQ(diffTrees(served, apacheRoot() + "/copies/tree"), 0);
    EXPECT_EQ(s_apache->requestLog().mid(before).filter("COPY ").size(), 1)
        << s_apache->requestLog().join('\n').toStdString();
}

TEST_F(FileHandlerWebDAVTest, UploadNeverReplacesWithoutAsking)
{
    if (!havePeers())
        return;
    writeFile(apacheRoot() + "/clash/same.txt", "server");
    s_apache->handOver();
    QTemporaryDir local;
    writeFile(local.path() + "/same.txt", "local");
    test::TestPasteboard pasteboard;

    auto store = makeStore(QUrl(s_apache->url("/clash/")), ApacheDavPeer::password());
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/same.txt")});
    store->setFileAction(FileHandler::CopyAction);
    m_alerts.answer(FileHandler::UploadExistsTag, 0);
    store->processFilesWithTargetURL(store->directoryURL());
    ASSERT_TRUE(test::waitFor([&] { return m_alerts.presentedTags().contains(FileHandler::UploadExistsTag); },
                              30000));
    test::settleEvents();
    EXPECT_EQ(readFile(apacheRoot() + "/clash/same.txt"), "server");
    EXPECT_TRUE(store->fileQueue().isEmpty());

    // Rename keeps both; Overwrite replaces.
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/same.txt")});
    m_alerts.answer(FileHandler::UploadExistsTag, 1);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(store->directoryURL());
    ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_EQ(readFile(apacheRoot() + "/clash/same.txt"), "server");
    EXPECT_EQ(QDir(apacheRoot() + "/clash").entryList(QDir::Files).size(), 2);

    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/same.txt")});
    m_alerts.answer(FileHandler::UploadExistsTag, 2);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(store->directoryURL());
    ASSERT_TRUE(waitForCall("updateBrowsers"));
    EXPECT_EQ(readFile(apacheRoot() + "/clash/same.txt"), "local");
}

TEST_F(FileHandlerWebDAVTest, DeletesRenamesCreatesAndViews)
{
    if (!havePeers())
        return;
    writeFile(apacheRoot() + "/ops/old.txt", "old");
    writeFile(apacheRoot() + "/ops/deep/er/x.txt", "x");
    writeFile(apacheRoot() + "/ops/deep/y.txt", "y");
    s_apache->handOver();
    auto store = makeStore(QUrl(s_apache->url("/ops/")), ApacheDavPeer::password());
    ASSERT_TRUE(listed(*store, store->directoryURL()));

    store->createDirectoryAtURLAttributes(QUrl(s_apache->url("/ops/new%20folder")), {});
    ASSERT_TRUE(waitForCall("fileCreated"));
    EXPECT_TRUE(QFileInfo(apacheRoot() + "/ops/new folder").isDir());

    store->setFileAction(FileHandler::MoveAction);
    m_delegate.calls.clear();
    store->renameURLToURL(store->fileInfoForFileName("old.txt")->fileURL,
                          QUrl(s_apache->url("/ops/renamed.txt")));
    ASSERT_TRUE(waitForCall("updateBrowsers"));
    EXPECT_EQ(readFile(apacheRoot() + "/ops/renamed.txt"), "old");
    // A rename onto a name that is taken is refused and deletes nothing.
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    store->renameURLToURL(store->fileInfoForFileName("renamed.txt")->fileURL,
                          store->fileInfoForFileName("deep")->fileURL);
    ASSERT_TRUE(test::waitFor([&] { return !m_alerts.presented().isEmpty(); }, 30000));
    EXPECT_EQ(m_alerts.presented().last().message, "The file renamed.txt could not be moved.");
    EXPECT_TRUE(QFileInfo::exists(apacheRoot() + "/ops/deep/y.txt"));

    // A single download for viewing.
    QString viewed;
    m_delegate.onView = [&](const QUrl &url, const QString &) { viewed = url.toLocalFile(); };
    const QString cache = store->cacheFilePath(store->fileInfoForFileName("renamed.txt")->fileURL);
    store->viewURLIntoPath(store->fileInfoForFileName("renamed.txt")->fileURL, cache);
    ASSERT_TRUE(test::waitFor([&] { return !viewed.isEmpty(); }, 30000));
    EXPECT_EQ(readFile(viewed), "old");
    EXPECT_EQ(viewed.toStdString(),
              (StandardFolders::webdavCachePath() + "/127.0.0.1/dav/ops/renamed.txt").toStdString());

    // A tree delete.
    m_delegate.calls.clear();
    store->deleteURLs(
        {store->fileInfoForFileName("deep")->fileURL, store->fileInfoForFileName("renamed.txt")->fileURL});
    ASSERT_TRUE(waitForCall("sortFilesAndUpdateTable")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(apacheRoot() + "/ops/deep"));
    EXPECT_FALSE(QFileInfo::exists(apacheRoot() + "/ops/renamed.txt"));
    EXPECT_EQ(m_alerts.presented().size(), 1);
}

TEST_F(FileHandlerWebDAVTest, PromptsForPasswordsOnBasicAndDigest)
{
    if (!havePeers())
        return;
    writeFile(apacheRoot() + "/auth/a.txt", "a");
    s_apache->handOver();
    for (const QString &location : {QString("dav"), QString("digest")}) {
        SCOPED_TRACE(location.toStdString());
        MemorySecretStore secrets;
        SecretStore::setShared(&secrets);
        m_alerts.presented();
        const QUrl url(s_apache->url("/auth/", location));
        // No saved password: the prompt names the realm and fills in the URL's user; the typed
        // password is saved once the listing it answered succeeded.
        auto store = makeStore(url);
        m_alerts.answer(FileHandlerWebDAV::PasswordPromptTag, 1,
                        {ApacheDavPeer::user(), ApacheDavPeer::password()});
        ASSERT_TRUE(listed(*store, url)) << m_delegate.calls.join('\n').toStdString();
        EXPECT_EQ(test::namesOf(store->files()), QStringList{"a.txt"});
        ASSERT_FALSE(m_alerts.presented().isEmpty());
        const AlertRequest prompt = m_alerts.presented().last();
        EXPECT_EQ(prompt.tag, FileHandlerWebDAV::PasswordPromptTag);
        EXPECT_EQ(prompt.message,
                  location == "dav" ? ApacheDavPeer::basicRealm() : ApacheDavPeer::digestRealm());
        ASSERT_EQ(prompt.textFields.size(), 2);
        EXPECT_EQ(prompt.textFields[0].text, ApacheDavPeer::user());
        EXPECT_TRUE(prompt.textFields[1].secure);
        EXPECT_EQ(store->passwordForURL(url), ApacheDavPeer::password());

        // Three wrong answers bring the prompt again; the fourth is refused without one.
        MemorySecretStore empty;
        SecretStore::setShared(&empty);
        const int before = int(m_alerts.presented().size());
        auto wrong = makeStore(url);
        for (int i = 0; i < 4; ++i)
            m_alerts.answer(FileHandlerWebDAV::PasswordPromptTag, 1, {ApacheDavPeer::user(), "wrong"});
        ASSERT_TRUE(listed(*wrong, url)) << m_delegate.calls.join('\n').toStdString();
        EXPECT_EQ(m_alerts.presentedTags().mid(before).count(FileHandlerWebDAV::PasswordPromptTag), 4);
        EXPECT_TRUE(wrong->files().isEmpty());
        EXPECT_TRUE(wrong->passwordForURL(url).isEmpty());

        // A restored tab and the login test never prompt and save nothing.
        const int quiet = int(m_alerts.presented().size());
        auto restored = makeStore(url);
        restored->setIgnorePassword(true);
        ASSERT_TRUE(listed(*restored, url));
        EXPECT_TRUE(m_delegate.calls.contains("unlockGUI") || restored->files().isEmpty());
        EXPECT_EQ(m_alerts.presentedTags().mid(quiet).count(FileHandlerWebDAV::PasswordPromptTag), 0);

        LoginRecorder login;
        FileHandlerWebDAV tester(url);
        tester.setLoginDelegate(&login);
        tester.loginToURLWithPassword(url, "wrong");
        ASSERT_TRUE(test::waitFor([&] { return !login.results.isEmpty(); }, 30000));
        EXPECT_EQ(login.results, QList<bool>{false});
        EXPECT_EQ(m_alerts.presented().last().title, "Connection Refused");
        tester.loginToURLWithPassword(url, ApacheDavPeer::password());
        ASSERT_TRUE(test::waitFor([&] { return login.results.size() == 2; }, 30000));
        EXPECT_TRUE(login.results.last());
        EXPECT_EQ(m_alerts.presentedTags().mid(quiet).count(FileHandlerWebDAV::PasswordPromptTag), 0);
        EXPECT_TRUE(tester.passwordForURL(url).isEmpty());
        SecretStore::setShared(&m_secrets);
    }
}

TEST_F(FileHandlerWebDAVTest, UnknownCertificatesAreAcceptedOnlyByTheUser)
{
    if (!havePeers())
        return;
    writeFile(apacheRoot() + "/tls/t.txt", "t");
    s_apache->handOver();
    const QUrl url(s_apache->url("/tls/", "dav", true));

    // Cancel: "Access forbidden." and not one request reached the server.
    int logged = int(s_apache->requestLog().size());
    auto store = makeStore(url, ApacheDavPeer::password());
    m_alerts.answer(FileHandlerWebDAV::CertificateTag, 0);
    m_delegate.calls.clear();
    store->contentOfURL(url);
    ASSERT_TRUE(waitForCall("updateStatus Access forbidden."));
    ASSERT_EQ(m_alerts.presentedTags(), QList<int>{FileHandlerWebDAV::CertificateTag});
    EXPECT_TRUE(m_alerts.presented().last().message.contains(
        ServerTrust::fingerprintText(ServerTrust::fingerprint(readFile(s_certificate->der)))));
    EXPECT_EQ(s_apache->requestLog().size(), logged);

    // A restored tab is refused without a question.
    auto restored = makeStore(url, ApacheDavPeer::password());
    restored->setIgnorePassword(true);
    m_delegate.calls.clear();
    restored->contentOfURL(url);
    ASSERT_TRUE(waitForCall("updateStatus Access forbidden."));
    EXPECT_EQ(m_alerts.presented().size(), 1);
    EXPECT_EQ(s_apache->requestLog().size(), logged);

    // Accept lists; another tab on the same host and port is silent.
    m_alerts.answer(FileHandlerWebDAV::CertificateTag, 1);
    ASSERT_TRUE(listed(*store, url)) << m_delegate.calls.join('\n').toStdString();
    EXPECT_EQ(test::namesOf(store->files()), QStringList{"t.txt"});
    auto other = makeStore(url, ApacheDavPeer::password());
    ASSERT_TRUE(listed(*other, url));
    EXPECT_EQ(test::namesOf(other->files()), QStringList{"t.txt"});
    EXPECT_EQ(m_alerts.presented().size(), 2);
    EXPECT_EQ(ServerTrust::shared().acceptedCertificate("127.0.0.1", s_apache->port()), std::nullopt);

    // Another certificate than the accepted one on that host and port is refused unasked.
    ServerTrust::shared().forgetAccepted();
    ServerTrust::shared().acceptCertificate("127.0.0.1", s_apache->tlsPort(), QByteArray(32, 'x'));
    auto changed = makeStore(url, ApacheDavPeer::password());
    m_delegate.calls.clear();
    changed->contentOfURL(url);
    ASSERT_TRUE(waitForCall("updateStatus Access forbidden."));
    EXPECT_EQ(m_alerts.presented().size(), 2);

    // The test authority in the certificates folder: trusted without a question.
    ServerTrust::shared().forgetAccepted();
    QDir().mkpath(ServerTrust::certificatesFolder());
    QFile::copy(s_ca->certificatePath(), ServerTrust::certificatesFolder() + "/test-ca.pem");
    auto anchored = makeStore(url, ApacheDavPeer::password());
    ASSERT_TRUE(listed(*anchored, url));
    EXPECT_EQ(test::namesOf(anchored->files()), QStringList{"t.txt"});
    EXPECT_EQ(m_alerts.presented().size(), 2);
}

TEST_F(FileHandlerWebDAVTest, CacheFilePathStaysInTheCache)
{
    FileHandlerWebDAV store(QUrl("http://h/d/"));
    const QString root = StandardFolders::webdavCachePath();
    EXPECT_EQ(store.cacheFilePath(QUrl("http://h/d/a%20b.txt")), root + "/h/d/a b.txt");
    EXPECT_EQ(store.cacheFilePath(QUrl("http://h/d/%2E%2E/%2E%2E/x")), QString());
    EXPECT_EQ(store.cacheFilePath(QUrl("http://h/d/a%2Fb")), QString());
    EXPECT_EQ(store.cacheFilePath(QUrl("ftp://h/d/x")), QString());
}

} // namespace
} // namespace zembo
