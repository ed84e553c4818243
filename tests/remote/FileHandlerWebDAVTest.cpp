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
        lines << (info->isFolder ? info->fileName + "/" : info->fileName + " " + QString::number(info->fileSize));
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
            EXPECT_EQ(hash->modificationDate.toSecsSinceEpoch(), QFileInfo(base + "/hash#.txt").lastModified().toSecsSinceEpoch());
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

} // namespace
} // namespace zembo
