// One contract for file stores, run against the local store and the FTP store on pure-ftpd
// (plain and explicit TLS): listing with hidden names by preference, folder creation,
// rename, deleting a file and a tree (a linked outside folder survives), and pasting a tree
// into the store's folder and back out (checked with diff). The disk is the oracle: the FTP
// server serves a folder of this machine. Each store says what it offers; a store that
// cannot write skips the writing parts.
#include "remote/FileHandlerFTP.h"

#include "StoreTestSupport.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/FileHandlerRegistry.h"
#include "peers/PureFtpdPeer.h"
#include "peers/TestCertificateAuthority.h"
#include "platform/net/ServerTrust.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zembo {
namespace {

using test::PureFtpdPeer;

struct Environment
{
    test::ScratchHome home;
    test::TestCertificateAuthority ca;
    PureFtpdPeer server;
    QTemporaryDir localRoot;
    QString error;

    Environment()
    {
        FileHandlerLocal::registerForFileURLs();
        FileHandlerFTP::registerForFTPURLs();
        if (!ca.create()) {
            error = ca.error();
            return;
        }
        const auto certificate = ca.issue(test::TestCertificateAuthority::Kind::ForLoopback);
        QDir().mkpath(ServerTrust::certificatesFolder());
        QFile::copy(ca.certificatePath(), ServerTrust::certificatesFolder() + "/test-ca.pem");
        if (!server.start({PureFtpdPeer::Tls::Allowed, certificate.keyAndCertificate}))
            error = server.error();
    }
};

Environment *environment = nullptr;

// How a store under the contract is reached.
struct StoreKind
{
    const char *name;
    const char *scheme; // "file", "ftp", "ftps"
    bool writes = true;

    bool remote() const { return std::string(scheme) != "file"; }
    QString diskRoot() const { return remote() ? environment->server.root() : environment->localRoot.path(); }
    // The URL of a folder below the root, as the store is opened on it.
    QUrl folderURL(const QString &relative) const
    {
        if (!remote())
            return QUrl::fromLocalFile(diskRoot() + "/" + relative + "/");
        return QUrl(environment->server.url(scheme, "/" + relative + "/"));
    }
    void handOver() const
    {
        if (remote())
            environment->server.handOver();
    }
};

void PrintTo(const StoreKind &kind, std::ostream *os)
{
    *os << kind.name;
}

class StoreContractTest : public ::testing::TestWithParam<StoreKind>
{
protected:
    static void SetUpTestSuite()
    {
        if (!environment)
            environment = new Environment;
    }

    static void TearDownTestSuite()
    {
        delete environment;
        environment = nullptr;
    }

    void SetUp() override
    {
        SecretStore::setShared(&m_secrets);
        m_prefs.prefs().useTrash = false;
    }
    void TearDown() override { SecretStore::setShared(nullptr); }

    bool ready()
    {
        if (GetParam().remote() && !test::requireTool("pure-ftpd"))
            return false;
        EXPECT_TRUE(environment->error.isEmpty()) << environment->error.toStdString();
        return environment->error.isEmpty();
    }

    QString disk(const QString &relative) const { return GetParam().diskRoot() + "/" + relative; }

    std::unique_ptr<FileHandler> open(const QString &relative)
    {
        const QUrl url = GetParam().folderURL(relative);
        if (GetParam().remote()) {
            KeychainItemWrapper item(url, QString::fromLatin1(FileHandler::KeychainAccessGroup));
            item.setObjectForKey(PureFtpdPeer::password(), KeychainItemWrapper::ValueData);
        }
        auto store = FileHandlerRegistry::fileHandlerForURL(url);
        store->setDelegate(&m_delegate);
        return store;
    }

    bool list(FileHandler &store, const QUrl &url)
    {
        m_delegate.calls.clear();
        store.loadDirectoryURL(url);
        if (!test::waitFor([&] { return m_delegate.calls.contains("sortFilesAndUpdateTable"); }, 30000))
            return false;
        store.setupSectionsForFiles(store.files());
        return true;
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static bool same(const QString &a, const QString &b)
    {
        QByteArray out;
        const bool equal = test::runTool("diff", {"-r", "--no-dereference", a, b}, &out) == 0;
        if (!equal)
            ADD_FAILURE() << out.toStdString();
        return equal;
    }

    MemorySecretStore m_secrets;
    test::RecordingDelegate m_delegate;
    ScriptedAlertPresenter m_alerts;
    test::PreferencesScope m_prefs{ListingPreferences()};
};

TEST_P(StoreContractTest, ListsWithHiddenNamesByPreference)
{
    if (!ready())
        return;
    const QString base = QString("list-%1").arg(GetParam().scheme);
    writeFile(disk(base + "/visible.txt"), "v");
    writeFile(disk(base + "/.hidden"), "h");
    QDir().mkpath(disk(base + "/folder"));
    GetParam().handOver();
    for (const bool showHidden : {false, true}) {
        m_prefs.prefs().showHiddenFiles = showHidden;
        auto store = open(base);
        ASSERT_TRUE(list(*store, GetParam().folderURL(base)));
        QStringList names = test::namesOf(store->files());
        names.sort();
        QStringList expected = {"folder", "visible.txt"};
        if (showHidden)
            expected.prepend(".hidden");
        EXPECT_EQ(names, expected) << "showHidden " << showHidden;
        const FileInfoPtr folder = store->fileInfoForFileName("folder");
        ASSERT_TRUE(folder);
        EXPECT_TRUE(folder->isFolder);
        EXPECT_EQ(store->fileInfoForFileName("visible.txt")->fileSize, 1u);
    }
}

TEST_P(StoreContractTest, CreatesRenamesAndDeletes)
{
    if (!ready() || !GetParam().writes)
        return;
    const QString base = QString("write-%1").arg(GetParam().scheme);
    writeFile(disk(base + "/old name.txt"), "o");
    writeFile(disk(base + "/tree/sub/deep.txt"), "d");
    writeFile(disk(base + "/tree/top.txt"), "t");
    QTemporaryDir outside;
    writeFile(outside.path() + "/precious", "p");
    ::symlink(outside.path().toLocal8Bit().constData(), disk(base + "/tree/link").toLocal8Bit().constData());
    GetParam().handOver();
    auto store = open(base);
    const QUrl folder = GetParam().folderURL(base);
    ASSERT_TRUE(list(*store, folder));

    store->createDirectoryAtURLAttributes(FileHandler::urlByAppendingName(folder, "made here"), {});
    EXPECT_TRUE(test::waitFor([&] { return QFileInfo(disk(base + "/made here")).isDir(); }, 30000));

    store->setFileAction(FileHandler::MoveAction);
    store->renameURLToURL(store->fileInfoForFileName("old name.txt")->fileURL,
                          FileHandler::urlByAppendingName(folder, "new name.txt"));
    EXPECT_TRUE(test::waitFor(
        [&] {
            return QFileInfo::exists(disk(base + "/new name.txt")) &&
                   !QFileInfo::exists(disk(base + "/old name.txt"));
        },
        30000));

    ASSERT_TRUE(list(*store, folder));
    store->deleteURLs(
        {store->fileInfoForFileName("new name.txt")->fileURL, store->fileInfoForFileName("tree")->fileURL});
    EXPECT_TRUE(test::waitFor(
        [&] {
            return !QFileInfo::exists(disk(base + "/tree")) &&
                   !QFileInfo::exists(disk(base + "/new name.txt"));
        },
        30000));
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/precious"));
    EXPECT_TRUE(QFileInfo(disk(base + "/made here")).isDir());
}

TEST_P(StoreContractTest, PastesATreeInAndOut)
{
    if (!ready() || !GetParam().writes)
        return;
    const QString base = QString("paste-%1").arg(GetParam().scheme);
    QDir().mkpath(disk(base));
    GetParam().handOver();
    QTemporaryDir local;
    writeFile(local.path() + "/src/a.txt", "a");
    writeFile(local.path() + "/src/inner/b.bin", QByteArray(70000, 'b'));
    test::TestPasteboard pasteboard;
    auto store = open(base);
    const QUrl folder = GetParam().folderURL(base);
    ASSERT_TRUE(list(*store, folder));

    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/src")});
    store->setFileAction(FileHandler::CopyAction);
    store->processFilesWithTargetURL(folder);
    ASSERT_TRUE(
        test::waitFor([&] { return QFileInfo(disk(base + "/src/inner/b.bin")).size() == 70000; }, 30000));
    test::waitFor([&] { return store->fileQueue().isEmpty(); }, 30000);
    EXPECT_TRUE(same(local.path() + "/src", disk(base + "/src")));

    ASSERT_TRUE(list(*store, folder));
    QTemporaryDir down;
    pasteboard.setFileURLs({store->fileInfoForFileName("src")->fileURL});
    store->processFilesWithTargetURL(QUrl::fromLocalFile(down.path()));
    ASSERT_TRUE(
        test::waitFor([&] { return QFileInfo(down.path() + "/src/inner/b.bin").size() == 70000; }, 30000));
    test::waitFor([&] { return store->fileQueue().isEmpty(); }, 30000);
    EXPECT_TRUE(same(local.path() + "/src", down.path() + "/src"));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreContractTest,
                         ::testing::Values(StoreKind{"Local", "file"}, StoreKind{"FTP", "ftp"},
                                           StoreKind{"FTPS", "ftps"}),
                         [](const ::testing::TestParamInfo<StoreKind> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace zembo
