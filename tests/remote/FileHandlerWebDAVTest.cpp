// The WebDAV store end to end against apache2 with mod_dav (Basic, Digest and TLS) and rclone,
// started once for the program, with the served folder on this machine as the oracle; and
// exact exchanges against a scripted HTTP server that logs every request.
#include "remote/FileHandlerWebDAV.h"

#include "remote/CacheFileWriter.h"

#include "RemoteTestFiles.h"
#include "SecretServicePeer.h"
#include "SlowKeyringSecretStore.h"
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
#include "platform/secrets/SecretServiceStore.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {
namespace {

using test::ApacheDavPeer;
using test::diffTrees;
using test::RcloneDavPeer;
using test::readFile;
using test::ScriptedHttpPeer;
using test::TestCertificateAuthority;
using test::writeFile;

// The names and sizes of a served folder's entries as `find` prints them (the oracle).
QStringList findListing(const QString &folder, bool hidden)
{
    // The two depth options leave out the folder itself and everything below its direct entries.
    // The doubled backslashes reach `find` as escapes, which it turns into the tab and newline
    // that the loop splits on, so a served name must hold neither.
    QByteArray out;
    test::runTool("find", {folder, "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\\t%y\\t%s\\n"}, &out);
    QStringList lines;
    for (const QString &line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u'\t');
        // Hidden means a leading dot or a leading ":2e", the rule this oracle expects of the
        // store. With `hidden` set, both kinds stay in the list.
        if (!hidden && (parts[0].startsWith(u'.') || parts[0].startsWith(QLatin1String(":2e"))))
            continue;
        // A folder is written as its name and "/", without a size, because the size `find` gives a
        // folder is no property of a listing. A file of three bytes reads "name 3".
        lines << (parts[1] == "d" ? parts[0] + "/" : parts[0] + " " + parts[2]);
    }
    // `find` prints in directory order and the store keeps its own, so both sides are sorted
    // before they are compared.
    lines.sort();
    return lines;
}

// Writes the store's records in the same text form as findListing, so that one EXPECT_EQ compares
// name, kind and size at once and a failure prints both lists.
QStringList storeListing(const FileHandler &store)
{
    QStringList lines;
    for (const FileInfoPtr &info : store.files())
        lines << (info->isFolder ? info->fileName + "/"
                                 : info->fileName + " " + QString::number(info->fileSize));
    lines.sort();
    return lines;
}

// Keeps the outcome of each login attempt in the order it was reported. Tests wait for the list to
// grow and then compare it whole, so an outcome reported twice would show as well.
class LoginRecorder : public FileHandlerLoginDelegate
{
public:
    QList<bool> results;
    void fileHandlerLoggedInWithStatus(FileHandler *, bool ok) override { results << ok; }
};

// The servers are static and shared by the tests of this fixture; the secret store, delegate,
// alert presenter and preferences are members and so are new for each test. The scripted server's
// rules, the accepted certificates and the files on disk outlive a test, which is why each test
// sets its own rules and uses its own folder, and SetUp empties the rest.
class FileHandlerWebDAVTest : public ::testing::Test
{
protected:
    // Makes every peer object before it starts any, so that TearDownTestSuite can delete them
    // however far the start got. The start stops at the first failure and leaves its text in
    // s_startError, which havePeers turns into a failure of each test that needs the servers.
    static void SetUpTestSuite()
    {
        s_home = new test::ScratchHome;
        FileHandlerWebDAV::registerForWebDAVURLs();
        s_ca = new TestCertificateAuthority;
        s_apache = new ApacheDavPeer;
        s_rclone = new RcloneDavPeer;
        s_scripted = new ScriptedHttpPeer;
        // Without the authority there is no certificate for Apache, so nothing is started.
        // s_certificate then stays null, and deleting a null pointer at the end does nothing.
        if (!s_ca->create()) {
            s_startError = s_ca->error();
            return;
        }
        s_certificate =
            new TestCertificateAuthority::Issued(s_ca->issue(TestCertificateAuthority::Kind::ForLoopback));
        // The scripted server has to run before Apache: Apache's start takes its address as the
        // place the "/away/" folder redirects to, and the port is known only once it listens.
        if (!s_scripted->start())
            s_startError = s_scripted->error();
        else if (!s_apache->start(s_certificate->keyAndCertificate, s_scripted->url("/elsewhere/")))
            s_startError = s_apache->error();
        else if (!s_rclone->start())
            s_startError = s_rclone->error();
    }

    // Takes the objects down roughly in the reverse of the order they were made. The scratch home
    // was made first and goes last, so it is still there while the servers end.
    static void TearDownTestSuite()
    {
        delete s_scripted;
        delete s_rclone;
        delete s_apache;
        delete s_certificate;
        delete s_ca;
        delete s_home;
    }

    // Puts the program-wide state back to nothing: an empty secret store, no accepted certificate,
    // no authorities in the certificates folder and no cached downloads. Without this a password,
    // an accepted certificate or a partly loaded file from one test could spare the next one the
    // question or request it is waiting for.
    void SetUp() override
    {
        SecretStore::setShared(&m_secrets);
        ServerTrust::shared().forgetAccepted();
        QDir(ServerTrust::certificatesFolder()).removeRecursively();
        QDir(StandardFolders::webdavCachePath()).removeRecursively();
    }

    // The shared pointer refers to a member of the fixture, so it is taken back before the member
    // is destroyed.
    void TearDown() override { SecretStore::setShared(nullptr); }

    // Each test that talks to a server calls this first and returns when it says false. A missing
    // tool and a failed start both give false; the failed start also fails the test with the text
    // of what went wrong.
    bool havePeers()
    {
        if (!test::requireTool("apache2") || !test::requireTool("rclone"))
            return false;
        EXPECT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        return s_startError.isEmpty();
    }

    // Saves through the same keychain wrapper and access group as the program, into the secret
    // store that is shared at the time of the call. A test with a store of its own has to set it
    // as shared before it calls this or makeStore with a password.
    static void savePassword(const QUrl &url, const QString &password)
    {
        KeychainItemWrapper item(url, QString::fromLatin1(FileHandler::KeychainAccessGroup));
        item.setObjectForKey(password, KeychainItemWrapper::ValueData);
    }

    // An empty password saves nothing, so such a store has to ask or go without. All stores made
    // here report to the one m_delegate: with two stores alive their calls land in the same list.
    std::unique_ptr<FileHandlerWebDAV> makeStore(const QUrl &url, const QString &password = QString())
    {
        if (!password.isEmpty())
            savePassword(url, password);
        auto store = std::make_unique<FileHandlerWebDAV>(url);
        store->setDelegate(&m_delegate);
        return store;
    }

    // Starts a listing and waits for the call that ends it. That call also comes after a refused
    // or failed listing, so true means only that the listing is over; tests look at files(), the
    // footer text or the alerts to learn how it went.
    bool listed(FileHandler &store, const QUrl &url)
    {
        m_delegate.calls.clear();
        store.contentOfURL(url);
        if (!test::waitFor([&] { return m_delegate.calls.contains("sortFilesAndUpdateTable"); }))
            return false;
        store.setupSectionsForFiles(store.files());
        return true;
    }

    // Looks for a whole entry of the recorded calls, arguments included, so "updateStatus Access
    // forbidden." matches just that footer. Entries stay until they are cleared: a test clears the
    // list before the action, or an older equal entry would end the wait at once.
    bool waitForCall(const QString &call, int ms = test::kGuardMs)
    {
        return test::waitFor([&] { return m_delegate.calls.contains(call); }, ms);
    }

    // The same folder on disk is served under the locations "dav", "digest" and "open", so one
    // file written here can be reached with each kind of login and without one.
    static QString apacheRoot() { return s_apache->root(); }

    // Apache's request log from line `from` on, once a line of it contains `text` (or after a
    // minute): the server writes a request's line after its answer has gone, so the client can
    // be done with the answer before the line is there.
    static QStringList logOnceItHolds(int from, const QString &text)
    {
        // The last log read is returned even when the text never came, so the caller's comparison
        // fails with the lines that are there and not with an empty list.
        QStringList log;
        test::waitFor([&] {
            log = s_apache->requestLog().mid(from);
            return !log.filter(text).isEmpty();
        });
        return log;
    }

    MemorySecretStore m_secrets;
    test::RecordingDelegate m_delegate;
    ScriptedAlertPresenter m_alerts;
    // Every test starts from default listing preferences; a test that changes showHiddenFiles
    // works on this scope.
    test::PreferencesScope m_prefs{ListingPreferences()};
    static inline test::ScratchHome *s_home = nullptr;
    static inline TestCertificateAuthority *s_ca = nullptr;
    static inline TestCertificateAuthority::Issued *s_certificate = nullptr;
    static inline ApacheDavPeer *s_apache = nullptr;
    static inline RcloneDavPeer *s_rclone = nullptr;
    static inline ScriptedHttpPeer *s_scripted = nullptr;
    // Text of the first failed start, empty when all servers run. Static, because it is set once
    // for all tests.
    static inline QString s_startError;
};

// An edited cache copy goes back over the file it was opened from: without a question while the
// server's file is the one downloaded (its entity tag, else its size and date), with the question
// saying it changed there otherwise; cmp is the oracle for what the server holds. Apache gives
// entity tags; rclone is the second server.
TEST_F(FileHandlerWebDAVTest, AnEditedCopyGoesBackUnaskedUnlessTheFileChangedOnTheServer)
{
    if (!havePeers())
        return;
    // `root` is where the server's files lie on this machine and `folder` is the address the store
    // uses, so the test can change and read a file behind the store's back.
    struct Server
    {
        const char *name;
        QString root;
        QUrl folder;
        QString password;
    };
    const Server servers[] = {
        {"apache", apacheRoot(), QUrl(s_apache->url("/edit/")), ApacheDavPeer::password()},
        {"rclone", s_rclone->root(), QUrl(s_rclone->url("/edit/")), RcloneDavPeer::password()},
    };
    for (const Server &server : servers) {
        SCOPED_TRACE(server.name);
        const QString served = server.root + "/edit/note.txt";
        writeFile(served, "first line\n");
        s_apache->handOver();
        auto store = makeStore(server.folder, server.password);
        ASSERT_TRUE(listed(*store, server.folder));
        const FileInfoPtr record = store->fileInfoForFileName("note.txt");
        ASSERT_TRUE(record);
        const QUrl url = record->fileURL;
        const QString cache = store->cacheFilePath(url);
        // Viewing is the download that ties the cache copy to a version of the server's file. The
        // write-backs below are compared with that version, so this step can't be replaced by
        // writing the cache file directly.
        m_delegate.calls.clear();
        store->viewURLIntoPath(url, cache);
        ASSERT_TRUE(waitForCall("viewFileAtURLWithMimeType " + cache));

        // Gives 0 when the server's file and the cache copy hold the same bytes.
        const auto cmp = [&] { return test::runTool("cmp", {served, cache}); };
        // What the browser does when the viewer reports the saved copy.
        const auto writeBack = [&](const QByteArray &edited) {
            writeFile(cache, edited);
            m_delegate.calls.clear();
            // The pair is queued directly, without pasteboard or file action: a source that is the
            // cache file of its own target is the store's sign of a write-back.
            store->queueSourceURLAndTargetURL(QUrl::fromLocalFile(cache), url);
            store->processQueue();
        };
        // The presenter keeps its alerts over both rounds, so counts are taken from here. The
        // Apache round shows two questions, so `asked` is 0 there and 2 when the rclone round
        // begins.
        const int asked = int(m_alerts.presented().size());

        writeBack("first line\nand a second one\n");
        // This call ends a write-back in every outcome used here, whether sent at once, cancelled
        // or overwritten. A paste ends with updateBrowsers instead, which must not come.
        ASSERT_TRUE(waitForCall("deselectAllAndUpdateBrowser"));
        EXPECT_EQ(m_alerts.presented().size(), asked);
        EXPECT_EQ(cmp(), 0);
        // The viewer's screen stays; the row has the server's new size and date.
        EXPECT_FALSE(m_delegate.calls.contains("updateBrowsers"));
        // The record is renewed without a new listing: 11 bytes were downloaded and 28 are on the
        // server now. The date is compared in whole seconds, since the protocol's dates carry no
        // fractions.
        EXPECT_EQ(store->fileInfoForURL(url)->fileSize, quint64(QFileInfo(served).size()));
        EXPECT_EQ(store->fileInfoForURL(url)->modificationDate.toSecsSinceEpoch(),
                  QFileInfo(served).lastModified().toSecsSinceEpoch());
        // A second save without another download. It goes through unasked only if the store took
        // over the version its own upload made; still comparing with the downloaded one, it would
        // see a change and ask.
        writeBack("first line\nand a second one\nand a third\n");
        ASSERT_TRUE(waitForCall("deselectAllAndUpdateBrowser"));
        EXPECT_EQ(m_alerts.presented().size(), asked);
        EXPECT_EQ(cmp(), 0);

        // Another client changes the file: same size, a later date.
        const QByteArray before = readFile(served);
        // "THIRD" is as long as "third", so the size can't give the change away and the store has
        // to notice it by tag or date.
        writeFile(served, QByteArray(before).replace("third", "THIRD"));
        {
            QFile file(served);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // An hour ahead makes the date differ in whole seconds. Without it the two writes
            // could fall into the same second, and a server compared by size and date would look
            // unchanged.
            ASSERT_TRUE(file.setFileTime(QFileInfo(served).lastModified().addSecs(3600),
                                         QFile::FileModificationTime));
        }
        s_apache->handOver();
        const QByteArray elsewhere = readFile(served);
        // The buttons of this question are counted from 0: 0 cancels, 1 renames and 2 overwrites.
        // The answer is queued before the save that will ask for it.
        m_alerts.answer(FileHandler::UploadExistsTag, 0);
        writeBack(before + "edited meanwhile\n");
        ASSERT_TRUE(waitForCall("deselectAllAndUpdateBrowser"));
        ASSERT_EQ(m_alerts.presented().size(), asked + 1);
        EXPECT_EQ(m_alerts.presented().last().tag, int(FileHandler::UploadExistsTag));
        EXPECT_EQ(m_alerts.presented().last().message.toStdString(),
                  "The file note.txt was changed on the server since it was opened. Do you want to rename or "
                  "overwrite it?");
        // After Cancel the server still has the other client's text, and the cancelled item is
        // gone from the queue, so it can't hold up or repeat with the next save.
        EXPECT_EQ(readFile(served), elsewhere);
        EXPECT_TRUE(store->fileQueue().isEmpty());

        // Overwrite replaces it; the next save goes back unasked again.
        m_alerts.answer(FileHandler::UploadExistsTag, 2);
        // The same edit again. Cancel must not count as having seen the server's version, so the
        // question comes a second time and the total is `asked` + 2.
        writeBack(before + "edited meanwhile\n");
        ASSERT_TRUE(waitForCall("deselectAllAndUpdateBrowser"));
        EXPECT_EQ(m_alerts.presented().size(), asked + 2);
        EXPECT_EQ(cmp(), 0);
        // Overwriting makes the stored version the current one, and this save brings no third
        // question.
        writeBack(before + "edited meanwhile\nonce more\n");
        ASSERT_TRUE(waitForCall("deselectAllAndUpdateBrowser"));
        EXPECT_EQ(m_alerts.presented().size(), asked + 2);
        EXPECT_EQ(cmp(), 0);
    }
}

// Compares the store's listing with `find` for names that are awkward in an address, for hidden
// names shown and not shown, and over Basic and Digest, which makes four listings of one folder.
// An empty folder and the second server's form of answer follow.
TEST_F(FileHandlerWebDAVTest, ListsServedFoldersAsFindSeesThem)
{
    if (!havePeers())
        return;
    const QString base = apacheRoot() + "/names";
    // Each name tests one step of the encoding: space and non-ASCII letters have to be escaped,
    // "#" and "?" would start a fragment or query if they were not, and "%" must be decoded once
    // and not twice. The last two are the two kinds of hidden names.
    for (const char *name : {"with space.txt", "ünïcødé ✓.txt", "hash#.txt", "per%cent.txt", "what?.txt",
                             ".hidden", ":2eencoded"})
        writeFile(base + "/" + QString::fromUtf8(name), name);
    QDir().mkpath(base + "/empty folder");
    {
        QFile sparse(base + "/sparse.bin");
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // 5 << 30 is 5,368,709,120 bytes, more than 32 bits can hold, so a size cut to 32 bits
        // would differ from what `find` prints. Only the length is set, so the file takes next to
        // no room on disk.
        ASSERT_TRUE(sparse.resize(5LL << 30));
    }
    s_apache->handOver();
    for (const bool hidden : {false, true}) {
        // The preference is set before the store is made and listed, so the listing is made under
        // the setting it is compared with.
        m_prefs.prefs().showHiddenFiles = hidden;
        for (const QString &location : {QString("dav"), QString("digest")}) {
            auto store = makeStore(QUrl(s_apache->url("/names/", location)), ApacheDavPeer::password());
            ASSERT_TRUE(listed(*store, store->directoryURL())) << m_delegate.calls.join('\n').toStdString();
            EXPECT_EQ(storeListing(*store), findListing(base, hidden)) << location.toStdString();
            EXPECT_TRUE(m_alerts.presented().isEmpty());
            // Looked up by its plain name: a "#" left undecoded, or taken for the start of a
            // fragment, would give no such record.
            const FileInfoPtr hash = store->fileInfoForFileName("hash#.txt");
            ASSERT_TRUE(hash);
            EXPECT_TRUE(hash->modificationDate.isValid());
            EXPECT_EQ(hash->modificationDate.toSecsSinceEpoch(),
                      QFileInfo(base + "/hash#.txt").lastModified().toSecsSinceEpoch());
        }
    }
    // The empty folder lists as empty, and the footer names the host.
    auto store = makeStore(QUrl(s_apache->url("/names/empty%20folder/")), ApacheDavPeer::password());
    // The server's answer for an empty folder still has a response for the folder itself. That one
    // must be left out, or the list would hold one entry.
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    EXPECT_TRUE(store->files().isEmpty());
    EXPECT_TRUE(m_delegate.calls.contains("updateStatus 127.0.0.1"));

    // rclone writes its answers differently (and leaves GET out of a folder's Allow).
    writeFile(s_rclone->root() + "/names/a b.txt", "ab");
    writeFile(s_rclone->root() + "/names/.dot", "d");
    QDir().mkpath(s_rclone->root() + "/names/sub");
    // The loop above ended with hidden files shown, so the setting is put back; the oracle below
    // is called with false to match and leaves out ".dot".
    m_prefs.prefs().showHiddenFiles = false;
    auto rclone = makeStore(QUrl(s_rclone->url("/names/")), RcloneDavPeer::password());
    ASSERT_TRUE(listed(*rclone, rclone->directoryURL())) << m_delegate.calls.join('\n').toStdString();
    // Expected are "a b.txt 2" and "sub/", in the same form as for Apache.
    EXPECT_EQ(storeListing(*rclone), findListing(s_rclone->root() + "/names", false));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
}

// One tree goes down as a copy, up as a move and across the server as a copy. The served folder
// stays unchanged all the while, so it is the reference for each of the three comparisons.
TEST_F(FileHandlerWebDAVTest, PastesTreesDownAndUpAndCopiesOnTheServer)
{
    if (!havePeers())
        return;
    const QString served = apacheRoot() + "/tree";
    // The tree has a dot file, a file of 300,000 bytes and a name with a space two folders down.
    // diffTrees looks at the whole tree, so a skipped hidden file, a cut file or a lost level each
    // shows.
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
    // The action is set before the paste: the same call copies or moves depending on it, and picks
    // download, upload or a server operation by where source and target lie.
    store->setFileAction(FileHandler::CopyAction);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(QUrl::fromLocalFile(local.path()));
    ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_EQ(diffTrees(served, local.path() + "/tree"), 0);
    EXPECT_TRUE(store->fileQueue().isEmpty());

    // Back up under another name, moved: the local tree goes once the server holds it.
    QDir().rename(local.path() + "/tree", local.path() + "/uptree");
    // The local tree was renamed first, so the upload meets no "tree" on the server and has
    // nothing to ask about.
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/uptree")});
    store->setFileAction(FileHandler::MoveAction);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(store->directoryURL());
    ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_EQ(diffTrees(served, apacheRoot() + "/uptree"), 0);
    // A move may delete its source only after everything has arrived; the comparison on the line
    // before shows that it had.
    EXPECT_FALSE(QFileInfo::exists(local.path() + "/uptree"));

    // A folder copied within the server is one COPY.
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    // The record is taken from a fresh listing, because the folder gained an entry since the first
    // one.
    pasteboard.setFileURLs({store->fileInfoForFileName("tree")->fileURL});
    store->setFileAction(FileHandler::CopyAction);
    QDir().mkpath(apacheRoot() + "/copies");
    s_apache->handOver();
    // Marks the end of the log so far, so that only requests of this paste are counted.
    const int before = s_apache->requestLog().size();
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(QUrl(s_apache->url("/copies/")));
    ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_EQ(diffTrees(served, apacheRoot() + "/copies/tree"), 0);
    // The tree has seven members with its own folder, so a copy made piece by piece would leave
    // several COPY lines. The log is read by way of logOnceItHolds because the browser update can
    // arrive before Apache has written the line.
    EXPECT_EQ(logOnceItHolds(before, "COPY ").filter("COPY ").size(), 1)
        << s_apache->requestLog().join('\n').toStdString();
}

// Pastes one local file three times onto a name that is taken and answers Cancel, Rename and
// Overwrite in turn. The contents differ ("server" and "local"), so what is on disk afterwards
// tells which file won.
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
    ASSERT_TRUE(
        test::waitFor([&] { return m_alerts.presentedTags().contains(FileHandler::UploadExistsTag); }));
    // The wait above ends as soon as the question is shown. Running the events that are still
    // queued gives an upload started in spite of Cancel the chance to do its damage before the
    // file is read.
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
    // Two files: the server's own under its name and the pasted one under a new name. The test
    // leaves the choice of that name to the store.
    EXPECT_EQ(QDir(apacheRoot() + "/clash").entryList(QDir::Files).size(), 2);

    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/same.txt")});
    m_alerts.answer(FileHandler::UploadExistsTag, 2);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(store->directoryURL());
    ASSERT_TRUE(waitForCall("updateBrowsers"));
    EXPECT_EQ(readFile(apacheRoot() + "/clash/same.txt"), "local");
}

// Walks one store through the remaining operations on one folder: create, rename, refused rename,
// view and delete. Later steps use what earlier ones left, so their order matters: renamed.txt is
// the target of the rename, then the file viewed, then one of those deleted.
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
    // The escaped space in the address has to arrive as a real space in the folder's name on disk.
    EXPECT_TRUE(QFileInfo(apacheRoot() + "/ops/new folder").isDir());

    store->setFileAction(FileHandler::MoveAction);
    m_delegate.calls.clear();
    store->renameURLToURL(store->fileInfoForFileName("old.txt")->fileURL,
                          QUrl(s_apache->url("/ops/renamed.txt")));
    ASSERT_TRUE(waitForCall("updateBrowsers"));
    EXPECT_EQ(readFile(apacheRoot() + "/ops/renamed.txt"), "old");
    // A rename onto a name that is taken is refused and deletes nothing.
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    // The target is a folder with files in it. If the store cleared the way by deleting the target
    // first, deep/y.txt would be gone, and the check below looks for exactly that file.
    store->renameURLToURL(store->fileInfoForFileName("renamed.txt")->fileURL,
                          store->fileInfoForFileName("deep")->fileURL);
    ASSERT_TRUE(test::waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    EXPECT_EQ(m_alerts.presented().last().message, "The file renamed.txt could not be moved.");
    EXPECT_TRUE(QFileInfo::exists(apacheRoot() + "/ops/deep/y.txt"));

    // A single download for viewing.
    QString viewed;
    // The hook gets the address of the file that is ready to be viewed; an empty `viewed`
    // therefore means that the download is still running.
    m_delegate.onView = [&](const QUrl &url, const QString &) { viewed = url.toLocalFile(); };
    const QString cache = store->cacheFilePath(store->fileInfoForFileName("renamed.txt")->fileURL);
    store->viewURLIntoPath(store->fileInfoForFileName("renamed.txt")->fileURL, cache);
    ASSERT_TRUE(test::waitFor([&] { return !viewed.isEmpty(); }));
    EXPECT_EQ(readFile(viewed), "old");
    // The cache path is the cache folder, the host without its port, and then the path of the
    // address with the server's "dav" location in it.
    EXPECT_EQ(viewed.toStdString(),
              (StandardFolders::webdavCachePath() + "/127.0.0.1/dav/ops/renamed.txt").toStdString());

    // A tree delete.
    m_delegate.calls.clear();
    // A folder with members on two levels and a single file in one call. The row update is waited
    // for, and then both are looked for on disk.
    store->deleteURLs(
        {store->fileInfoForFileName("deep")->fileURL, store->fileInfoForFileName("renamed.txt")->fileURL});
    ASSERT_TRUE(waitForCall("sortFilesAndUpdateTable")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(apacheRoot() + "/ops/deep"));
    EXPECT_FALSE(QFileInfo::exists(apacheRoot() + "/ops/renamed.txt"));
    // One alert in the whole test, that of the refused rename; the delete added none.
    EXPECT_EQ(m_alerts.presented().size(), 1);
}

// For Basic and then Digest: a password typed once and saved, four wrong ones, a store told not to
// ask, and the login test. Each part needs a secret store without the right password, or the saved
// one would answer the server before a prompt is shown.
TEST_F(FileHandlerWebDAVTest, PromptsForPasswordsOnBasicAndDigest)
{
    if (!havePeers())
        return;
    writeFile(apacheRoot() + "/auth/a.txt", "a");
    s_apache->handOver();
    for (const QString &location : {QString("dav"), QString("digest")}) {
        SCOPED_TRACE(location.toStdString());
        // New for each location, so that the password saved in the Basic round can't answer for
        // Digest on the same host and port.
        MemorySecretStore secrets;
        SecretStore::setShared(&secrets);
        m_alerts.presented();
        const QUrl url(s_apache->url("/auth/", location));
        // No saved password: the prompt names the realm and fills in the URL's user; the typed
        // password is saved once the listing it answered succeeded.
        auto store = makeStore(url);
        // Button 1 logs in with the texts given for the two fields, first the user and then the
        // password.
        m_alerts.answer(FileHandlerWebDAV::PasswordPromptTag, 1,
                        {ApacheDavPeer::user(), ApacheDavPeer::password()});
        ASSERT_TRUE(listed(*store, url)) << m_delegate.calls.join('\n').toStdString();
        EXPECT_EQ(test::namesOf(store->files()), QStringList{"a.txt"});
        ASSERT_FALSE(m_alerts.presented().isEmpty());
        const AlertRequest prompt = m_alerts.presented().last();
        EXPECT_EQ(prompt.tag, FileHandlerWebDAV::PasswordPromptTag);
        // The server sends a different realm for each location, so the prompt must have taken its
        // text from the answer it got.
        EXPECT_EQ(prompt.message,
                  location == "dav" ? ApacheDavPeer::basicRealm() : ApacheDavPeer::digestRealm());
        ASSERT_EQ(prompt.textFields.size(), 2);
        EXPECT_EQ(prompt.textFields[0].text, ApacheDavPeer::user());
        EXPECT_TRUE(prompt.textFields[1].secure);
        EXPECT_EQ(store->passwordForURL(url), ApacheDavPeer::password());

        // Three wrong answers bring the prompt again; the fourth is refused without one.
        MemorySecretStore empty;
        // Replaces the store that now holds the right password; with it the wrong answers below
        // would never be asked for.
        SecretStore::setShared(&empty);
        const int before = int(m_alerts.presented().size());
        auto wrong = makeStore(url);
        for (int i = 0; i < 4; ++i)
            m_alerts.answer(FileHandlerWebDAV::PasswordPromptTag, 1, {ApacheDavPeer::user(), "wrong"});
        ASSERT_TRUE(listed(*wrong, url)) << m_delegate.calls.join('\n').toStdString();
        // Counts from `before` on, so the prompt of the successful login is left out. Four answers
        // were queued and four prompts are expected: the first one and one after each of the first
        // three refusals.
        EXPECT_EQ(m_alerts.presentedTags().mid(before).count(FileHandlerWebDAV::PasswordPromptTag), 4);
        EXPECT_TRUE(wrong->files().isEmpty());
        EXPECT_TRUE(wrong->passwordForURL(url).isEmpty());

        // A restored tab and the login test never prompt and save nothing.
        const int quiet = int(m_alerts.presented().size());
        auto restored = makeStore(url);
        // Set before the first request. The store meets the same challenge as above with nothing
        // saved, and the listing has to end empty without asking.
        restored->setIgnorePassword(true);
        ASSERT_TRUE(listed(*restored, url));
        EXPECT_TRUE(restored->files().isEmpty());
        EXPECT_EQ(m_alerts.presentedTags().mid(quiet).count(FileHandlerWebDAV::PasswordPromptTag), 0);

        LoginRecorder login;
        // A separate handler that reports to `login`, not to m_delegate. One object runs both
        // attempts, so the wrong password of the first must not spoil the second.
        FileHandlerWebDAV tester(url);
        tester.setLoginDelegate(&login);
        tester.loginToURLWithPassword(url, "wrong");
        ASSERT_TRUE(test::waitFor([&] { return !login.results.isEmpty(); }));
        EXPECT_EQ(login.results, QList<bool>{false});
        EXPECT_EQ(m_alerts.presented().last().title, "Connection Refused");
        tester.loginToURLWithPassword(url, ApacheDavPeer::password());
        ASSERT_TRUE(test::waitFor([&] { return login.results.size() == 2; }));
        EXPECT_TRUE(login.results.last());
        EXPECT_EQ(m_alerts.presentedTags().mid(quiet).count(FileHandlerWebDAV::PasswordPromptTag), 0);
        // Even the attempt that succeeded leaves nothing behind: saving is up to whoever asked for
        // the test.
        EXPECT_TRUE(tester.passwordForURL(url).isEmpty());
        SecretStore::setShared(&m_secrets);
    }
}

// A typed password that the server refused is not saved when another request of the store
// succeeds without it (a folder of the same server open without login).
TEST_F(FileHandlerWebDAVTest, ATypedPasswordIsSavedOnlyWhenARequestMadeWithItSucceeds)
{
    if (!havePeers())
        return;
    MemorySecretStore secrets;
    SecretStore::setShared(&secrets);
    writeFile(apacheRoot() + "/typed/t.txt", "t");
    s_apache->handOver();
    const QUrl url(s_apache->url("/typed/"));
    auto store = makeStore(url);
    // Uses up all the prompts of one listing, so it ends refused and the wrong password is the
    // last thing the store was told.
    for (int i = 0; i < 4; ++i)
        m_alerts.answer(FileHandlerWebDAV::PasswordPromptTag, 1, {ApacheDavPeer::user(), "wrong"});
    ASSERT_TRUE(listed(*store, url)) << m_delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(store->files().isEmpty());

    // The same folder through the location that asks for no login. This listing succeeds whatever
    // password the store still holds, and the success says nothing about that password.
    const QUrl open(s_apache->url("/typed/", "open"));
    ASSERT_TRUE(listed(*store, open)) << m_delegate.calls.join('\n').toStdString();
    EXPECT_EQ(test::namesOf(store->files()), QStringList{"t.txt"});
    EXPECT_TRUE(store->passwordForURL(url).isEmpty());
    // Both addresses are looked up, as the password could have been saved under the one that
    // succeeded or the one it was typed for.
    EXPECT_TRUE(store->passwordForURL(open).isEmpty());

    // The right one, typed, is saved with the request it answered.
    m_alerts.answer(FileHandlerWebDAV::PasswordPromptTag, 1,
                    {ApacheDavPeer::user(), ApacheDavPeer::password()});
    ASSERT_TRUE(listed(*store, url)) << m_delegate.calls.join('\n').toStdString();
    EXPECT_EQ(test::namesOf(store->files()), QStringList{"t.txt"});
    EXPECT_EQ(store->passwordForURL(url), ApacheDavPeer::password());
    SecretStore::setShared(&m_secrets);
}

// The saved password is looked up off the main thread when the server asks for it: while the
// keyring waits to be unlocked the window goes on, and the listing follows the unlock.
TEST_F(FileHandlerWebDAVTest, SavedPasswordIsLookedUpOffTheMainThread)
{
    if (!havePeers())
        return;
    test::SlowKeyringSecretStore keyring;
    SecretStore::setShared(&keyring);
    writeFile(apacheRoot() + "/locked/l.txt", "l");
    s_apache->handOver();
    const QUrl url(s_apache->url("/locked/"));
    // The password is saved into the keyring that was just made the shared store. This happens on
    // the main thread, so the counter is set to 0 afterwards.
    savePassword(url, ApacheDavPeer::password());
    auto store = makeStore(url);
    // Saving it here was the test's own doing.
    keyring.onMainThread = 0;
    m_delegate.calls.clear();
    // contentOfURL is called directly and not through `listed`, which would wait for the end of a
    // listing that can't end while the keyring is locked.
    store->contentOfURL(url);
    ASSERT_TRUE(keyring.waitsWhileTheWindowGoesOn());
    // The look-up is still waiting, so the listing must not have ended, neither with files nor
    // with a failure.
    EXPECT_FALSE(m_delegate.calls.contains("sortFilesAndUpdateTable"));
    keyring.unlock();
    ASSERT_TRUE(waitForCall("sortFilesAndUpdateTable"));
    EXPECT_EQ(test::namesOf(store->files()), QStringList{"l.txt"});
    // Still 0 after the whole listing: no access to the keyring was made on the main thread, which
    // would have stopped the window until the unlock.
    EXPECT_EQ(keyring.onMainThread, 0);
    // The saved password answered the server. A prompt here would mean that the store gave up on a
    // slow look-up.
    EXPECT_EQ(m_alerts.presentedTags().count(FileHandlerWebDAV::PasswordPromptTag), 0);
    // The store goes before the shared pointer is set back and before `keyring` ends with the
    // function, so no look-up of it can reach a keyring that is gone.
    store.reset();
    SecretStore::setShared(&m_secrets);
}

// The typed password lands in the Secret Service (read back with secret-tool, its own
// client) once the server took it, and in no file of the scratch home; a refused one is
// never saved.
TEST_F(FileHandlerWebDAVTest, ATypedPasswordIsSavedInTheSecretService)
{
    if (!havePeers() || !test::requireTool("gnome-keyring-daemon") ||
        !test::requireTool("dbus-run-session") || !test::requireTool("secret-tool"))
        return;
    ASSERT_TRUE(test::SecretServicePeer::shared());
    // With no store set, the program's own choice is used in place of the fixture's memory store.
    // The item read back with secret-tool below shows that this is the Secret Service.
    SecretStore::setShared(nullptr);
    writeFile(apacheRoot() + "/keyring/k.txt", "k");
    s_apache->handOver();
    const QUrl url(s_apache->url("/keyring/"));
    // The attributes are given in pairs and have to be the ones the program saves with, port and
    // access group included, or the look-up finds nothing. The first word is the command; mid(1)
    // leaves the pairs for "clear".
    const QStringList lookup = {"lookup",
                                "xdg:schema",
                                SecretServiceStore::SchemaName,
                                "account",
                                ApacheDavPeer::user(),
                                "protocol",
                                "http",
                                "server",
                                "127.0.0.1",
                                "port",
                                QString::number(s_apache->port()),
                                "accessGroup",
                                QString::fromLatin1(FileHandler::KeychainAccessGroup)};
    // The keyring is the program's: the item saved here goes with the test.
    const auto forget =
        qScopeGuard([&] { test::runTool("secret-tool", QStringList{"clear"} + lookup.mid(1)); });

    // Only a wrong answer so far: nothing is saved.
    auto refused = makeStore(url);
    for (int i = 0; i < 4; ++i)
        m_alerts.answer(FileHandlerWebDAV::PasswordPromptTag, 1, {ApacheDavPeer::user(), "wrong password"});
    ASSERT_TRUE(listed(*refused, url)) << m_delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(refused->files().isEmpty());
    QByteArray out;
    // secret-tool ends with a status other than 0 when no item matches, which is the expected
    // outcome after wrong answers alone.
    EXPECT_NE(test::runTool("secret-tool", lookup, &out), 0) << out.toStdString();

    // A wrong answer, then the right one: the right one is saved after the listing.
    auto store = makeStore(url);
    // The two answers are used in the order they were queued, so the first prompt gets the wrong
    // password and the second the right one.
    m_alerts.answer(FileHandlerWebDAV::PasswordPromptTag, 1, {ApacheDavPeer::user(), "wrong password"});
    m_alerts.answer(FileHandlerWebDAV::PasswordPromptTag, 1,
                    {ApacheDavPeer::user(), ApacheDavPeer::password()});
    ASSERT_TRUE(listed(*store, url)) << m_delegate.calls.join('\n').toStdString();
    EXPECT_EQ(test::namesOf(store->files()), QStringList{"k.txt"});
    out.clear();
    ASSERT_EQ(test::runTool("secret-tool", lookup, &out), 0);
    // Compared without trimming: secret-tool adds a newline only when it writes to a terminal, and
    // here its output is captured.
    EXPECT_EQ(QString::fromUtf8(out), ApacheDavPeer::password());
    QByteArray found;
    // With -F the password is taken as plain text and not as a pattern, and "--" ends the options.
    // grep gives 0 when some file holds the text, and `found` then names it for the failure
    // message.
    EXPECT_NE(test::runTool("grep", {"-rlF", "--", ApacheDavPeer::password(), s_home->path()}, &found), 0)
        << found.toStdString();
    EXPECT_NE(test::runTool("grep", {"-rlF", "--", "wrong password", s_home->path()}, &found), 0)
        << found.toStdString();

    // A new store finds it without asking.
    const int asked = int(m_alerts.presentedTags().count(FileHandlerWebDAV::PasswordPromptTag));
    // A new object shares nothing with the first but the keyring, so its listing shows that the
    // item can be found again by address alone.
    auto again = makeStore(url);
    ASSERT_TRUE(listed(*again, url));
    EXPECT_EQ(test::namesOf(again->files()), QStringList{"k.txt"});
    EXPECT_EQ(m_alerts.presentedTags().count(FileHandlerWebDAV::PasswordPromptTag), asked);
    SecretStore::setShared(&m_secrets);
}

// Takes one TLS address through the ways a certificate is judged: Cancel, a store that may not
// ask, Accept, a different certificate accepted before, and an authority in the certificates
// folder. The number of alerts ends at 2, one for Cancel and one for Accept; each other case must
// add none.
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
    // Button 0 refuses the certificate. The password is saved already, so the certificate is the
    // one thing left to ask about.
    m_alerts.answer(FileHandlerWebDAV::CertificateTag, 0);
    m_delegate.calls.clear();
    store->contentOfURL(url);
    ASSERT_TRUE(waitForCall("updateStatus Access forbidden."));
    ASSERT_EQ(m_alerts.presentedTags(), QList<int>{FileHandlerWebDAV::CertificateTag});
    // The message has to show the fingerprint worked out from the certificate Apache was started
    // with, so the user can compare it with one got elsewhere.
    EXPECT_TRUE(m_alerts.presented().last().message.contains(
        ServerTrust::fingerprintText(ServerTrust::fingerprint(readFile(s_certificate->der)))));
    // The handshake ends before a request is written, so the log doesn't grow and the password is
    // never sent.
    EXPECT_EQ(s_apache->requestLog().size(), logged);

    // A restored tab is refused without a question.
    auto restored = makeStore(url, ApacheDavPeer::password());
    restored->setIgnorePassword(true);
    m_delegate.calls.clear();
    restored->contentOfURL(url);
    ASSERT_TRUE(waitForCall("updateStatus Access forbidden."));
    // Still the one alert from before: the earlier Cancel was not remembered as an answer, and
    // this store refused on its own.
    EXPECT_EQ(m_alerts.presented().size(), 1);
    EXPECT_EQ(s_apache->requestLog().size(), logged);

    // Accept lists; another tab on the same host and port is silent.
    m_alerts.answer(FileHandlerWebDAV::CertificateTag, 1);
    ASSERT_TRUE(listed(*store, url)) << m_delegate.calls.join('\n').toStdString();
    EXPECT_EQ(test::namesOf(store->files()), QStringList{"t.txt"});
    auto other = makeStore(url, ApacheDavPeer::password());
    // The second store never asked. The acceptance lies in the shared ServerTrust and not in the
    // store that got the answer.
    ASSERT_TRUE(listed(*other, url));
    EXPECT_EQ(test::namesOf(other->files()), QStringList{"t.txt"});
    EXPECT_EQ(m_alerts.presented().size(), 2);
    // An acceptance holds for one host and port. The plain HTTP port on the same host must have
    // none, although the TLS port does.
    EXPECT_EQ(ServerTrust::shared().acceptedCertificate("127.0.0.1", s_apache->port()), std::nullopt);

    // Another certificate than the accepted one on that host and port is refused unasked.
    ServerTrust::shared().forgetAccepted();
    // Puts a value that is not the server's fingerprint in as the accepted one, the state after a
    // server has changed its certificate. A different certificate must end in refusal and not in a
    // fresh question that is easily answered with Accept.
    ServerTrust::shared().acceptCertificate("127.0.0.1", s_apache->tlsPort(), QByteArray(32, 'x'));
    auto changed = makeStore(url, ApacheDavPeer::password());
    m_delegate.calls.clear();
    changed->contentOfURL(url);
    ASSERT_TRUE(waitForCall("updateStatus Access forbidden."));
    EXPECT_EQ(m_alerts.presented().size(), 2);

    // The test authority in the certificates folder: trusted without a question.
    ServerTrust::shared().forgetAccepted();
    QDir().mkpath(ServerTrust::certificatesFolder());
    // The accepted entries were cleared above, so the only thing that can let this listing through
    // is the authority's certificate, which signed the one Apache uses.
    QFile::copy(s_ca->certificatePath(), ServerTrust::certificatesFolder() + "/test-ca.pem");
    auto anchored = makeStore(url, ApacheDavPeer::password());
    ASSERT_TRUE(listed(*anchored, url));
    EXPECT_EQ(test::namesOf(anchored->files()), QStringList{"t.txt"});
    EXPECT_EQ(m_alerts.presented().size(), 2);
}

// ---------------------------------------------------------------- exact exchanges

QString multistatus(const QStringList &responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + responses.join("") +
           "</D:multistatus>";
}

// One response with one propstat. The status belongs to the properties and not to the request: a
// 404 here makes a member whose properties were not found, inside an answer that is still 207.
QString davResponse(const QString &href, const QString &props, const QString &status = "HTTP/1.1 200 OK")
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props + "</D:prop><D:status>" +
           status + "</D:status></D:propstat></D:response>";
}

// Names neither PUT nor MKCOL, and the "full list" case below expects a server with this header to
// count as usable.
const QString FullAllow =
    "OPTIONS, GET, HEAD, POST, DELETE, TRACE, PROPFIND, PROPPATCH, COPY, MOVE, LOCK, UNLOCK";
const QJsonObject XmlType{{"Content-Type", "application/xml; charset=\"utf-8\""}};

// A null `allow` sends no Allow header at all, which is a different case from a header that lacks
// a method.
QJsonObject optionsRule(const QString &path, const QString &allow)
{
    return ScriptedHttpPeer::rule("OPTIONS", path, 200,
                                  allow.isNull() ? QJsonObject() : QJsonObject{{"Allow", allow}});
}

// Answers with status 207, the one a multistatus body goes with. The headers can be replaced to
// send the same body under another type.
QJsonObject propfindRule(const QString &path, const QStringList &responses,
                         const QJsonObject &headers = XmlType)
{
    return ScriptedHttpPeer::rule("PROPFIND", path, 207, headers, multistatus(responses));
}

// Keeps the order in which the requests came. Counts taken from it start at the last setRules,
// which begins a new request log; that is why tests can expect exactly one request after several
// rounds.
QList<ScriptedHttpPeer::Request> withMethod(const QList<ScriptedHttpPeer::Request> &requests,
                                            const QString &method)
{
    QList<ScriptedHttpPeer::Request> found;
    for (const auto &r : requests)
        if (r.method == method)
            found << r;
    return found;
}

// Runs the login test and the listing against four Allow headers. A missing COPY makes the server
// unusable; a missing GET does not, and neither does a missing header, since servers leave these
// out for folders that work.
TEST_F(FileHandlerWebDAVTest, AllowHeaderDecidesWhetherTheServerIsUsable)
{
    if (!havePeers())
        return;
    struct Case
    {
        const char *name;
        QString allow;
        bool usable;
    };
    const Case cases[] = {
        {"full list", FullAllow, true},
        {"without COPY", "OPTIONS, GET, HEAD, POST, DELETE, TRACE, PROPFIND, PROPPATCH, MOVE, LOCK, UNLOCK",
         false},
        {"folder without GET", "OPTIONS, LOCK, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND", true},
        {"no Allow", QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s_scripted->setRules(
            {optionsRule("/d/", c.allow),
             propfindRule("/d/", {davResponse("/d/", "<D:resourcetype><D:collection/></D:resourcetype>"),
                                  davResponse("/d/f.txt", "<D:getcontentlength>3</D:getcontentlength>")})});
        const int alerts = int(m_alerts.presented().size());
        LoginRecorder login;
        // Made without the fixture's delegate, so the calls recorded there come from the listing
        // below alone.
        FileHandlerWebDAV tester(QUrl(s_scripted->url("/d/")));
        tester.setLoginDelegate(&login);
        tester.loginToURLWithPassword(QUrl(s_scripted->url("/d/")), QString());
        ASSERT_TRUE(test::waitFor([&] { return !login.results.isEmpty(); }));
        // The result may be reported before the alert is up, and a second result could follow.
        // Both are in place once the queued events have run.
        test::settleEvents();
        EXPECT_EQ(login.results, QList<bool>{c.usable});
        if (!c.usable) {
            ASSERT_EQ(m_alerts.presented().size(), alerts + 1);
            EXPECT_EQ(m_alerts.presented().last().title, "Invalid Server");
        }

        // The listing: refused ends with unlockGUI and the message in the footer.
        auto store = makeStore(QUrl(s_scripted->url("/d/")));
        ASSERT_TRUE(listed(*store, store->directoryURL()));
        if (c.usable) {
            EXPECT_EQ(test::namesOf(store->files()), QStringList{"f.txt"});
        } else {
            EXPECT_TRUE(
                m_delegate.calls.contains("updateStatus Server does not support required WebDAV options."));
            // The decision is taken on the answer to OPTIONS, so a refused server never gets the
            // listing request.
            EXPECT_TRUE(withMethod(s_scripted->requests(), "PROPFIND").isEmpty());
        }
    }
}

// One answer carries twelve responses and four of them are members to be listed. The rest is
// another folder's file, one a level deeper, one on another host, four without properties that
// came back 200, and the folder itself. The request that fetched them is checked header by header.
TEST_F(FileHandlerWebDAVTest, ListingRequestAndAnswerForms)
{
    if (!havePeers())
        return;
    const QString folder = davResponse("/d/", "<D:resourcetype><D:collection/></D:resourcetype>");
    s_scripted->setRules(
        {optionsRule("/d/", FullAllow),
         propfindRule(
             "/d/",
             {davResponse("/d/real%20name.txt",
                          "<D:displayname>Shown</D:displayname><D:getcontentlength>7</D:getcontentlength>"
                          "<D:getlastmodified>Mon, 12 Jan 2015 10:00:00 GMT</D:getlastmodified>"),
              davResponse("/elsewhere/x.txt", ""), davResponse("/d/sub/deeper.txt", ""),
              davResponse("http://other.invalid/d/y.txt", ""), davResponse("/d/a%2Fb", ""),
              // Members whose properties did not come back 200 are not listed.
              davResponse("/d/lone/", "<D:resourcetype/>", "HTTP/1.1 404 Not Found"),
              davResponse("/d/locked.txt", "<D:getcontentlength>9</D:getcontentlength>",
                          "HTTP/1.1 423 Locked"),
              "<D:response><D:href>/d/gone.txt</D:href><D:status>HTTP/1.1 404 Not "
              "Found</D:status></D:response>",
              "<D:response><D:href>/d/bare.txt</D:href></D:response>",
              // One propstat 200 and one 404: listed with what came back 200.
              "<D:response><D:href>/d/mixed.txt</D:href><D:propstat><D:prop><D:displayname/></D:prop>"
              "<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat><D:propstat><D:prop>"
              "<D:getcontentlength>4</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
              "</D:propstat></D:response>",
              davResponse("/d/created.txt", "<D:creationdate>2015-01-12T10:00:00Z</D:creationdate>"),
              folder})});
    auto store = makeStore(QUrl(s_scripted->url("/d/")));
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    // Sorted, because the responses were not sent in the order of their names.
    QStringList names = test::namesOf(store->files());
    names.sort();
    // A name holding an encoded "/" is one member, shown with the "/" as it was sent.
    EXPECT_EQ(names, QStringList({"a%2Fb", "created.txt", "mixed.txt", "real name.txt"}));
    // The address keeps "%2F". Decoded, it would mean a file "b" in a folder "a", and opening the
    // member would ask for something else.
    EXPECT_EQ(store->fileInfoForFileName("a%2Fb")->fileURL, QUrl(s_scripted->url("/d/a%2Fb")));
    // The 404 propstat comes first in that response; the length from the second one must be used
    // all the same.
    EXPECT_EQ(store->fileInfoForFileName("mixed.txt")->fileSize, 4u);
    const FileInfoPtr real = store->fileInfoForFileName("real name.txt");
    ASSERT_TRUE(real);
    // The display name comes from the property and the file name from the href, so a server can't
    // change which file is opened by sending another title.
    EXPECT_EQ(real->displayName, "Shown");
    EXPECT_EQ(real->fileURL, QUrl(s_scripted->url("/d/real%20name.txt")));
    EXPECT_EQ(real->fileSize, 7u);
    EXPECT_EQ(real->modificationDate, QDateTime(QDate(2015, 1, 12), QTime(10, 0), Qt::UTC));
    // This member has no getlastmodified, so its date is taken from creationdate, which is written
    // in the ISO form and not in the HTTP one.
    EXPECT_EQ(store->fileInfoForFileName("created.txt")->modificationDate,
              QDateTime(QDate(2015, 1, 12), QTime(10, 0), Qt::UTC));
    // A file listed without its length has its size unknown, not 0.
    EXPECT_FALSE(real->sizeUnknown);
    EXPECT_TRUE(store->fileInfoForFileName("created.txt")->sizeUnknown);
    // Nothing at all was sent about this member beyond status 200. Without a collection type it
    // counts as a file, and its size is unknown.
    EXPECT_FALSE(store->fileInfoForFileName("a%2Fb")->isFolder);
    EXPECT_TRUE(store->fileInfoForFileName("a%2Fb")->sizeUnknown);

    const auto propfinds = withMethod(s_scripted->requests(), "PROPFIND");
    ASSERT_EQ(propfinds.size(), 1);
    // Depth 1 asks for the folder and its direct members. A deeper request could return a whole
    // server.
    EXPECT_EQ(propfinds[0].header("Depth"), "1");
    EXPECT_EQ(propfinds[0].header("Content-Type"), "text/xml");
    EXPECT_EQ(propfinds[0].header("User-Agent"), "Zembo/2.1.0-1");
    EXPECT_EQ(propfinds[0].header("Accept"), "*/*");
    EXPECT_EQ(propfinds[0].header("Host"), QString("127.0.0.1:%1").arg(s_scripted->port()));
    EXPECT_EQ(propfinds[0].body, FileHandlerWebDAV::listingBody());
    // No challenge was sent, so no login may be sent either.
    EXPECT_TRUE(propfinds[0].header("Authorization").isEmpty());

    // The answer's type: text/html is refused.
    s_scripted->setRules({optionsRule("/d/", FullAllow),
                          propfindRule("/d/", {folder}, QJsonObject{{"Content-Type", "text/html"}})});
    auto html = makeStore(QUrl(s_scripted->url("/d/")));
    ASSERT_TRUE(listed(*html, html->directoryURL()));
    // The status 207 and the XML are as before and only the type differs, so the refusal must come
    // from the type.
    EXPECT_TRUE(m_delegate.calls.contains("updateStatus Directory listing has wrong format."));
}

// The write-back's PUT replaces only the version the copy was downloaded at (If-Match with the
// GET's entity tag): a server that changed the file after the check refuses it with 412, and the
// user is asked as for a change found by the check.
TEST_F(FileHandlerWebDAVTest, AWriteBackPutCarriesTheDownloadsEntityTag)
{
    if (!havePeers())
        return;
    // The listing and the later check give the same size and date, so nothing but the PUT itself
    // can report the change.
    const QString props = "<D:getcontentlength>5</D:getcontentlength>"
                          "<D:getlastmodified>Mon, 12 Jan 2015 10:00:00 GMT</D:getlastmodified>";
    // The check of note.txt returns the tag "v1" that the GET had, so the store finds no change
    // and goes on to the PUT. The 412 there plays a file that changed in the moment between the
    // two requests.
    s_scripted->setRules(
        {optionsRule("/d/", FullAllow),
         propfindRule("/d/", {davResponse("/d/", "<D:resourcetype><D:collection/></D:resourcetype>"),
                              davResponse("/d/note.txt", props)}),
         ScriptedHttpPeer::rule("GET", "/d/note.txt", 200,
                                {{"ETag", "\"v1\""}, {"Last-Modified", "Mon, 12 Jan 2015 10:00:00 GMT"}},
                                "hello"),
         propfindRule("/d/note.txt", {davResponse("/d/note.txt", "<D:getetag>\"v1\"</D:getetag>" + props)}),
         ScriptedHttpPeer::rule("PUT", "/d/note.txt", 412)});
    auto store = makeStore(QUrl(s_scripted->url("/d/")));
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    const FileInfoPtr record = store->fileInfoForFileName("note.txt");
    ASSERT_TRUE(record);
    const QString cache = store->cacheFilePath(record->fileURL);
    m_delegate.calls.clear();
    store->viewURLIntoPath(record->fileURL, cache);
    ASSERT_TRUE(waitForCall("viewFileAtURLWithMimeType " + cache));
    EXPECT_EQ(readFile(cache), "hello");

    writeFile(cache, "hello, edited");
    // Cancel. The answer is queued before the upload, as the question comes only after the server
    // has refused.
    m_alerts.answer(FileHandler::UploadExistsTag, 0);
    m_delegate.calls.clear();
    store->queueSourceURLAndTargetURL(QUrl::fromLocalFile(cache), record->fileURL);
    store->processQueue();
    ASSERT_TRUE(waitForCall("deselectAllAndUpdateBrowser"));
    const auto versions = withMethod(s_scripted->requests(), "PROPFIND");
    ASSERT_FALSE(versions.isEmpty());
    // The last PROPFIND is the check made just before the upload. Depth 0 asks about the file
    // alone, unlike the Depth 1 of the listing.
    EXPECT_EQ(versions.last().header("Depth"), "0");
    EXPECT_EQ(versions.last().body, FileHandlerWebDAV::versionBody());
    const auto puts = withMethod(s_scripted->requests(), "PUT");
    // One PUT: after the refusal the store has to ask and not try again by itself.
    ASSERT_EQ(puts.size(), 1);
    // The tag goes back exactly as it came, with its quotes, since they are part of the value the
    // server compares.
    EXPECT_EQ(puts[0].header("If-Match"), "\"v1\"");
    EXPECT_EQ(puts[0].body, "hello, edited");
    ASSERT_EQ(m_alerts.presented().size(), 1);
    EXPECT_EQ(m_alerts.presented().first().message.toStdString(),
              "The file note.txt was changed on the server since it was opened. Do you want to rename or "
              "overwrite it?");
    // Cancelling the upload must not cost the user the edit, which at this moment exists only in
    // the cache.
    EXPECT_EQ(readFile(cache), "hello, edited");
    EXPECT_TRUE(store->fileQueue().isEmpty());
}

// A member whose name holds an encoded "/" (here one that would climb out of the folder when
// decoded) is listed under the name as it was sent, and opened by its own href into a file
// inside the cache folder.
TEST_F(FileHandlerWebDAVTest, ANameHoldingASlashIsListedAndOpenedByItsHref)
{
    if (!havePeers())
        return;
    // Decoded, the path would read "/t/../../etc/passwd" and lead two folders up. Kept encoded, it
    // is one member of "/t/".
    const QString href = "/t/..%2F..%2Fetc%2Fpasswd";
    s_scripted->setRules(
        {optionsRule("/t/", FullAllow),
         propfindRule(
             "/t/",
             {davResponse("/t/", "<D:resourcetype><D:collection/></D:resourcetype>"),
              davResponse(href, "<D:getcontentlength>6</D:getcontentlength>"
                                "<D:getlastmodified>Mon, 12 Jan 2015 10:00:00 GMT</D:getlastmodified>")}),
         ScriptedHttpPeer::rule("GET", href, 200, {}, "inside")});
    // The name begins with a dot, so with hidden files left out it would not be listed and nothing
    // below could be tested.
    m_prefs.prefs().showHiddenFiles = true;
    auto store = makeStore(QUrl(s_scripted->url("/t/")));
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    EXPECT_EQ(test::namesOf(store->files()), QStringList{"..%2F..%2Fetc%2Fpasswd"});
    const FileInfoPtr member = store->fileInfoForFileName("..%2F..%2Fetc%2Fpasswd");
    ASSERT_TRUE(member);
    EXPECT_EQ(member->fileURL, QUrl(s_scripted->url(href)));
    const QString cache = store->cacheFilePath(member->fileURL);
    const QString root = StandardFolders::webdavCachePath();
    // The escapes stay in the file's name, so the cache path has no separator where the name had
    // "%2F" and can't leave the host's folder.
    EXPECT_EQ(cache, root + "/127.0.0.1/t/..%2F..%2Fetc%2Fpasswd");
    QStringList viewed;
    m_delegate.onView = [&](const QUrl &url, const QString &) { viewed << url.toLocalFile(); };
    store->viewURLIntoPath(member->fileURL, cache);
    ASSERT_TRUE(test::waitFor([&] { return viewed.size() == 1; }));
    EXPECT_EQ(viewed, QStringList{cache});
    EXPECT_EQ(readFile(cache), "inside");
    const auto gets = withMethod(s_scripted->requests(), "GET");
    ASSERT_EQ(gets.size(), 1);
    // The request carries the href as the server sent it; decoding and encoding it again would
    // lose the difference between "/" and "%2F".
    EXPECT_EQ(gets[0].path, href);
    // Nothing else was written: the cache holds the one file, in its server's folder (beside
    // the mark of the cache's naming that the store leaves at its root).
    QByteArray out;
    // Searches the cache from its root, so a file that landed in another folder of the cache would
    // be printed too and the comparison would fail.
    test::runTool("find", {root, "-type", "f", "-not", "-path", root + "/.zembo-cache-names-2"}, &out);
    EXPECT_EQ(QString::fromUtf8(out).trimmed(), cache);
}

// A rule answering PROPFIND on `path` with a multistatus made as it is sent: the folder's own
// response, `item` for each number below `count` (or without end), and the closing tag.
QJsonObject streamedPropfindRule(const QString &path, const QString &item, std::optional<qint64> count)
{
    QJsonObject stream{{"head", "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" +
                                    davResponse(path, "<D:resourcetype><D:collection/></D:resourcetype>")},
                       {"item", item},
                       {"tail", "</D:multistatus>"}};
    // Without "count" the peer goes on without end. JSON numbers are doubles, which hold a count
    // such as 1,000,000 exactly.
    if (count)
        stream["count"] = double(*count);
    QJsonObject rule = ScriptedHttpPeer::rule("PROPFIND", path, 207, XmlType);
    // The rule is made without a body of its own; the stream supplies the head, the items and the
    // tail in its place.
    rule["stream"] = stream;
    return rule;
}

// Listing answers made to take all memory: responses that never end, and an entity of 1,000
// characters referenced 600,000 times inside a property of another namespace. Each ends in the
// listing error, shown as alert and footer, with nothing listed; nothing more of the endless
// one is read.
TEST_F(FileHandlerWebDAVTest, HostileListingAnswersEndInTheListingError)
{
    if (!havePeers())
        return;
    // 600,000 references take 1,800,000 characters in the answer and stand for 600,000,000 once
    // replaced. The note is a property the listing has no use for, so a limit that counted only
    // used properties would miss it.
    const QString entityAnswer =
        "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY e \"" + QString(1000, 'x') +
        "\">]><D:multistatus xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\">" +
        davResponse("/h/", "<D:resourcetype><D:collection/></D:resourcetype>") +
        davResponse("/h/a.txt", "<Z:note>" + QString("&e;").repeated(600000) + "</Z:note>") +
        "</D:multistatus>";
    struct Case
    {
        const char *name;
        QJsonObject rule;
    };
    const Case cases[] = {
        {"endless", streamedPropfindRule("/h/", "<D:response><D:href>/h/{i}</D:href></D:response>", {})},
        {"entities", ScriptedHttpPeer::rule("PROPFIND", "/h/", 207, XmlType, entityAnswer)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // OPTIONS is answered as usual, so the store gets as far as reading the listing.
        s_scripted->setRules({optionsRule("/h/", FullAllow), c.rule});
        const qsizetype alerts = m_alerts.presented().size();
        auto store = makeStore(QUrl(s_scripted->url("/h/")));
        m_delegate.calls.clear();
        store->contentOfURL(store->directoryURL());
        // A failed listing ends with the same call as a good one. For the endless answer this wait
        // is also the proof that reading stops.
        ASSERT_TRUE(waitForCall("sortFilesAndUpdateTable")) << m_delegate.calls.join('\n').toStdString();
        EXPECT_TRUE(store->files().isEmpty());
        EXPECT_TRUE(m_delegate.calls.contains("updateStatus Directory listing parse failed."))
            << m_delegate.calls.join('\n').toStdString();
        // Exactly one alert more than before the case, so the user is told once and not for each
        // part of the answer.
        ASSERT_EQ(m_alerts.presented().size(), alerts + 1);
        EXPECT_EQ(m_alerts.presented().last().message, "Directory listing parse failed.");
    }
}

// The worst listing answer, responses without end that each name a member, is refused by the
// bound on what a listing keeps, with the listing error, before the store holds 1 GiB. It is
// listed in a process of its own whose address space is bounded too: past that bound it would
// die instead of refusing.
TEST_F(FileHandlerWebDAVTest, WorstListingAnswerIsRefusedWithinOneGiB)
{
    if (!havePeers())
        return;
    // A short relative href and an empty property list make each response small on the wire while
    // each still becomes a record, so memory for records grows as fast as it can against the bytes
    // read.
    s_scripted->setRules(
        {optionsRule("/w/", FullAllow),
         streamedPropfindRule("/w/",
                              "<D:response><D:href>{i}/</D:href><D:propstat><D:prop/>"
                              "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
                              {})});
    QProcess child;
    child.setProgram(ZEMBO_BUILD_DIR "/tests/remote/webdav_listing_child");
    child.setArguments({s_scripted->url("/w/")});
    // The modifier runs in the child between fork and exec, so the limit holds for that program
    // and leaves the test's own process alone.
    child.setChildProcessModifier([] {
        // 2 << 30 is 2 GiB of address space, twice the bound being tested, because a process maps
        // more than it ever uses. A failed refusal ends in a dead child and not in a machine
        // without memory.
        const rlimit limit{rlim_t(2) << 30, rlim_t(2) << 30};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    child.start();
    // Up to one hour, in milliseconds. The wait is generous because the child has to take in a
    // very large number of records before it refuses.
    ASSERT_TRUE(child.waitForFinished(60 * 60 * 1000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    // Checked before the exit code, since the code means nothing for a process that was killed.
    // The child's error output goes into the message.
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    ASSERT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains("records 0\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("alert Directory listing parse failed.\n")) << out.toStdString();
    // Refused for what its records would take, after taking many of them.
    EXPECT_TRUE(err.contains("its records would take more than")) << err.toStdString();
    // The child prints its peak as a line of its own. The anchors make sure that no other line
    // with the word is taken, and exactly one must match.
    const QStringList peak = out.split('\n').filter(QRegularExpression("^peak \\d+$"));
    ASSERT_EQ(peak.size(), 1) << out.toStdString();
    // mid(5) drops the word "peak" and the space after it and leaves the digits.
    const qint64 peakKiB = peak.first().mid(5).toLongLong();
    // The figure is in KiB: 1 << 20 KiB is 1 GiB. The lower bound, 256 << 10 KiB or 256 MiB, shows
    // that the refusal came after many records were stored; a listing that failed at the start
    // would stay under the upper bound too.
    EXPECT_LT(peakKiB, qint64(1) << 20);
    EXPECT_GT(peakKiB, qint64(256) << 10);
}

// A record's name is kept as the end of its path's text where it reads the same, and a file's
// path as the text its URL was given: each reads as a text of its own, ends where it should,
// and an edit of one leaves the others as they were. Names that do not read as their path's
// end keep a text of their own.
TEST(WebDAVListingRecords, NamesAndPathsReadAsTheirOwnTexts)
{
    const QUrl folder("http://127.0.0.1:8080/d/");
    // Gives for each href the name, the decoded path and the encoded path expected. A folder's
    // path loses its last "/" while the encoded one keeps it. For "a%2Fb" the path ends in "a/b"
    // and the name is "a%2Fb", so the name can't be the end of the path's text.
    const struct
    {
        const char *href;
        bool isFolder;
        const char *name;
        const char *path;
        const char *encodedPath;
    } cases[] = {
        {"/d/plain.txt", false, "plain.txt", "/d/plain.txt", "/d/plain.txt"},
        {"/d/a%20b.txt", false, "a b.txt", "/d/a b.txt", "/d/a%20b.txt"},
        {"/d/caf%C3%A9/", true, "caf\u00e9", "/d/caf\u00e9", "/d/caf%C3%A9/"},
        {"/d/sub/", true, "sub", "/d/sub", "/d/sub/"},
        {"/d/a%2Fb", false, "a%2Fb", "/d/a/b", "/d/a%2Fb"},
        {"/d/50%25", false, "50%", "/d/50%", "/d/50%25"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.href);
        // The entry is built by hand, so this test needs no server and no parser. Status 200 is
        // required, as a member whose properties did not come back is no record.
        WebDAVPropstat propstat;
        propstat.statusCode = 200;
        propstat.hasResourcetype = true;
        propstat.collection = c.isFolder;
        const WebDAVResponseEntry entry{QString::fromLatin1(c.href), 0, {propstat}};
        // A folder and a file are made by different functions; both have to follow the same rules
        // for names and paths.
        const FileInfoPtr record =
            c.isFolder ? FileHandlerWebDAV::dirInfoForResponseEntryForDirectoryURL(entry, folder)
                       : FileHandlerWebDAV::fileInfoForResponseEntryForDirectoryURL(entry, folder);
        ASSERT_TRUE(record);
        const QString name = QString::fromUtf8(c.name), path = QString::fromUtf8(c.path);
        EXPECT_EQ(record->fileName, name);
        EXPECT_EQ(record->displayName, name);
        EXPECT_EQ(record->filePath, path);
        EXPECT_EQ(record->fileURL.path(QUrl::FullyEncoded), QLatin1String(c.encodedPath));
        // The unit after the last character must be 0, because code that takes utf16() reads up to
        // it. A name that is a piece of a longer text has to end that way as well.
        EXPECT_EQ(record->fileName.utf16()[record->fileName.size()], 0);
        EXPECT_EQ(record->filePath.utf16()[record->filePath.size()], 0);
        // Changes the name at its end and at its start. If the name still wrote into the shared
        // text, the path, the display name or the address would change with it.
        record->fileName.append(u'~');
        record->fileName[0] = u'#';
        EXPECT_EQ(record->filePath, path);
        EXPECT_EQ(record->displayName, name);
        EXPECT_EQ(record->fileURL.path(QUrl::FullyEncoded), QLatin1String(c.encodedPath));
        // The same the other way round: a longer path must not show in the address, whose text it
        // may share.
        record->filePath.append(u'~');
        EXPECT_EQ(record->fileURL.path(QUrl::FullyEncoded), QLatin1String(c.encodedPath));
        EXPECT_EQ(record->displayName, name);
    }
}

// A folder of a million members is well within the answer's limits and lists whole.
TEST_F(FileHandlerWebDAVTest, AMillionMembersAreListed)
{
    if (!havePeers())
        return;
    // The number goes into both the name and the length, so each member differs and a record can
    // be checked against its own number.
    const QString item = davResponse("/m/member-{i}.txt",
                                     "<D:getlastmodified>Mon, 12 Jan 2015 10:00:00 GMT</D:getlastmodified>"
                                     "<D:getcontentlength>{i}</D:getcontentlength><D:resourcetype/>");
    s_scripted->setRules({optionsRule("/m/", FullAllow), streamedPropfindRule("/m/", item, 1000000)});
    auto store = makeStore(QUrl(s_scripted->url("/m/")));
    m_delegate.calls.clear();
    store->contentOfURL(store->directoryURL());
    ASSERT_TRUE(waitForCall("sortFilesAndUpdateTable")) << m_delegate.calls.join('\n').toStdString();
    // The plain host name in the footer is the sign of a successful listing; a limit that was
    // reached would put an error there.
    EXPECT_TRUE(m_delegate.calls.contains("updateStatus 127.0.0.1"))
        << m_delegate.calls.join('\n').toStdString();
    ASSERT_EQ(store->files().size(), 1000000);
    // The numbers run from 0 to 999,999, so the last record has to be member-999999.txt with a
    // length of 999,999. This shows that the end of the answer was read and the order kept.
    const FileInfoPtr last = store->files().last();
    EXPECT_EQ(last->fileName, "member-999999.txt");
    EXPECT_EQ(last->fileSize, 999999u);
    EXPECT_EQ(last->modificationDate, QDateTime(QDate(2015, 1, 12), QTime(10, 0), Qt::UTC));
}

// Checks the footer with a quota answer, and that a server without quota is asked only once.
TEST_F(FileHandlerWebDAVTest, QuotaFooter)
{
    if (!havePeers())
        return;
    // Nothing available but 2,048 bytes used: the footer has to leave out the free part and still
    // show the used one.
    const QString quota0 = davResponse("/d/", "<D:quota-available-bytes>0</D:quota-available-bytes>"
                                              "<D:quota-used-bytes>2048</D:quota-used-bytes>");
    s_scripted->setRules({ScriptedHttpPeer::rule("PROPFIND", "/d/", 207, XmlType, multistatus({quota0}))});
    auto store = makeStore(QUrl(s_scripted->url("/d/")));
    m_delegate.calls.clear();
    store->updateTableFooter();
    ASSERT_TRUE(test::waitFor([&] { return m_delegate.calls.filter("updateStatus").size() == 1; }));
    const QString footer = m_delegate.calls.filter("updateStatus").first();
    EXPECT_TRUE(footer.startsWith("updateStatus 127.0.0.1, ")) << footer.toStdString();
    EXPECT_FALSE(footer.contains("free"));
    EXPECT_TRUE(footer.contains("used"));
    // Depth 0, since the quota is a property of the folder and its members are not needed.
    EXPECT_EQ(withMethod(s_scripted->requests(), "PROPFIND")[0].header("Depth"), "0");
    EXPECT_EQ(withMethod(s_scripted->requests(), "PROPFIND")[0].body, FileHandlerWebDAV::quotaBody());

    s_scripted->setRules({ScriptedHttpPeer::rule(
        "PROPFIND", "/d/", 207, XmlType,
        multistatus({davResponse("/d/", "<D:quota-available-bytes/>", "HTTP/1.1 404 Not Found")}))});
    store->updateTableFooter();
    // The answer is 207 as before, but the property in it came back 404. That is enough for the
    // store to stop asking.
    ASSERT_TRUE(test::waitFor([&] { return !store->supportsQuota(); }));
    // A second update after quota has been found missing. The request log began at the last
    // setRules, so a repeated question would make two PROPFIND requests and not one.
    store->updateTableFooter();
    test::settleEvents();
    EXPECT_EQ(withMethod(s_scripted->requests(), "PROPFIND").size(), 1);
}

// Gives upload, folder creation, delete, copy and move one refusal each and checks what the store
// sends next and what it tells the user. Each part sets new rules, so its request counts start at
// zero.
TEST_F(FileHandlerWebDAVTest, ServerOperationAnswers)
{
    if (!havePeers())
        return;
    const QString folder = davResponse("/d/", "<D:resourcetype><D:collection/></D:resourcetype>");
    const QJsonObject options = optionsRule("/d/", FullAllow);
    const QJsonObject listing =
        propfindRule("/d/", {folder, davResponse("/d/f.txt", "<D:getcontentlength>3</D:getcontentlength>"),
                             davResponse("/d/sub/", "<D:resourcetype><D:collection/></D:resourcetype>")});
    QTemporaryDir local;
    writeFile(local.path() + "/f.txt", "abc");
    test::TestPasteboard pasteboard;

    // A new name is put with If-None-Match; 412 asks the tag-5 question.
    s_scripted->setRules({options, listing, ScriptedHttpPeer::rule("PROPFIND", "/d/sub/f.txt", 404),
                          ScriptedHttpPeer::rule("PUT", "/d/sub/f.txt", 412)});
    // Listed once for all the parts below, which take their records of f.txt from this listing.
    auto store = makeStore(QUrl(s_scripted->url("/d/")));
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/f.txt")});
    store->setFileAction(FileHandler::CopyAction);
    m_alerts.answer(FileHandler::UploadExistsTag, 0);
    // The target is the subfolder. The look at it says 404, so the name is free, and the 412 to
    // the PUT plays a file that appeared in between.
    store->processFilesWithTargetURL(QUrl(s_scripted->url("/d/sub/")));
    ASSERT_TRUE(
        test::waitFor([&] { return m_alerts.presentedTags().contains(FileHandler::UploadExistsTag); }));
    const auto puts = withMethod(s_scripted->requests(), "PUT");
    ASSERT_EQ(puts.size(), 1);
    // "If-None-Match: *" lets the server create the file only while nothing has that name. Without
    // it the upload would replace a file the user was never asked about.
    EXPECT_EQ(puts[0].header("If-None-Match"), "*");
    EXPECT_EQ(puts[0].body, "abc");
    // Lets the cancelled paste come to its end before the rules change, so none of its requests
    // counts in the next part.
    test::settleEvents();

    // MKCOL 409 stops the upload with "Unable to create %@.".
    QDir().mkpath(local.path() + "/tree/inner");
    s_scripted->setRules({options, listing, ScriptedHttpPeer::rule("MKCOL", "/d/sub/tree/", 409)});
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/tree")});
    store->processFilesWithTargetURL(QUrl(s_scripted->url("/d/sub/")));
    ASSERT_TRUE(
        test::waitFor([&] { return m_alerts.presented().last().message == "Unable to create tree."; }));
    EXPECT_TRUE(store->fileQueue().isEmpty());
    // The tree has a folder inside, but only the outer MKCOL was sent: nothing can be made in a
    // folder that was refused. The action is still the copy set above.
    EXPECT_EQ(withMethod(s_scripted->requests(), "MKCOL").size(), 1);

    // A 207 DELETE with a locked member is a failure naming it; the row stays.
    s_scripted->setRules(
        {options, listing,
         ScriptedHttpPeer::rule(
             "DELETE", "/d/f.txt", 207, XmlType,
             multistatus({"<D:response><D:href>/d/f.txt</D:href><D:status>HTTP/1.1 423 Locked"
                          "</D:status></D:response>"}))});
    m_delegate.calls.clear();
    store->deleteURLs({store->fileInfoForFileName("f.txt")->fileURL});
    ASSERT_TRUE(waitForCall("failedRemoveFile"));
    EXPECT_EQ(m_alerts.presented().last().message, "The file f.txt could not be deleted.");
    // The filter tells upper and lower case apart, so "failedRemoveFile" doesn't match
    // "removeFile". An empty result means that the row of the locked file was not taken away.
    EXPECT_TRUE(m_delegate.calls.filter("removeFile").isEmpty());

    // COPY refused with 403 where no target exists: a failure, and nothing is deleted.
    s_scripted->setRules({options, listing, ScriptedHttpPeer::rule("PROPFIND", "/d/sub/f.txt", 404),
                          ScriptedHttpPeer::rule("COPY", "/d/f.txt", 403)});
    pasteboard.setFileURLs({store->fileInfoForFileName("f.txt")->fileURL});
    store->setFileAction(FileHandler::CopyAction);
    store->processFilesWithTargetURL(QUrl(s_scripted->url("/d/sub/")));
    ASSERT_TRUE(test::waitFor(
        [&] { return m_alerts.presented().last().message == "The file f.txt could not be copied."; }));
    EXPECT_TRUE(withMethod(s_scripted->requests(), "DELETE").isEmpty());
    // "F" forbids the server to replace a target, which holds as long as the user has not agreed
    // to it. Without the header a server would assume that it may.
    EXPECT_EQ(withMethod(s_scripted->requests(), "COPY")[0].header("Overwrite"), "F");
    // The destination is the full address with host and port, and the file keeps its name in the
    // new folder.
    EXPECT_EQ(withMethod(s_scripted->requests(), "COPY")[0].header("Destination"),
              s_scripted->url("/d/sub/f.txt"));

    // MOVE 412 under Overwrite: one DELETE of the target, one retry, the source never deleted.
    s_scripted->setRules(
        {options, listing,
         propfindRule("/d/sub/f.txt",
                      {davResponse("/d/sub/f.txt", "<D:getcontentlength>1</D:getcontentlength>")}),
         ScriptedHttpPeer::rule("MOVE", "/d/f.txt", 412),
         ScriptedHttpPeer::rule("DELETE", "/d/sub/f.txt", 204)});
    pasteboard.setFileURLs({store->fileInfoForFileName("f.txt")->fileURL});
    store->setFileAction(FileHandler::MoveAction);
    // Takes the place of the user's agreement, so the move may replace the file that the PROPFIND
    // rule says is there.
    store->setOverwriteAll(true);
    store->processFilesWithTargetURL(QUrl(s_scripted->url("/d/sub/")));
    ASSERT_TRUE(test::waitFor(
        [&] { return m_alerts.presented().last().message == "The file f.txt could not be moved."; }));
    const auto deletes = withMethod(s_scripted->requests(), "DELETE");
    // One DELETE, and its path is the target's. A DELETE of "/d/f.txt" would destroy the only
    // copy, as the move never succeeded.
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes[0].path, "/d/sub/f.txt");
    // The first attempt and one retry after the target was deleted. The peer answers 412 both
    // times, so a store that went on trying would show more.
    EXPECT_EQ(withMethod(s_scripted->requests(), "MOVE").size(), 2);
    EXPECT_EQ(withMethod(s_scripted->requests(), "MOVE")[0].header("Overwrite"), "T");
}

// Refused answers and transport failures reach the user with the store's texts: the login
// test's alert by kind, the listing's footer; a failure to connect never blames the password.
TEST_F(FileHandlerWebDAVTest, FailuresAreReportedByKind)
{
    if (!havePeers())
        return;
    struct Case
    {
        int status;
        QJsonObject headers;
        const char *title;
        const char *message;
    };
    // A 401 with this header asks for a login and so the user name or password is in question. A
    // 401 without it gives nothing to answer, and the two get different texts below.
    const QJsonObject challenge{{"WWW-Authenticate", "Basic realm=\"r\""}};
    const Case cases[] = {
        {401, {}, "Error", "Unauthorized Access."},
        {401, challenge, "Connection Refused", "Please check if user name and password is correct."},
        {403, {}, "Error", "Access forbidden."},
        {404, {}, "Error", "Object not found on server."},
        {405, {}, "Error", "Access method not allowed."},
        {409, {}, "Error", "Access conflict."},
        {412, {}, "Error", "HTTP error 412."},
        {423, {}, "Error", "HTTP error 423."},
        {507, {}, "Error", "Insufficient storage on server."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // The status goes to OPTIONS, the first request of both the login test and the listing, so
        // no later request blurs the result.
        s_scripted->setRules({ScriptedHttpPeer::rule("OPTIONS", "/e/", c.status, c.headers)});
        LoginRecorder login;
        FileHandlerWebDAV tester(QUrl(s_scripted->url("/e/")));
        tester.setLoginDelegate(&login);
        tester.loginToURLWithPassword(QUrl(s_scripted->url("/e/")), QString());
        ASSERT_TRUE(test::waitFor([&] { return !login.results.isEmpty(); }));
        EXPECT_EQ(login.results, QList<bool>{false});
        EXPECT_EQ(m_alerts.presented().last().title, c.title);
        EXPECT_EQ(m_alerts.presented().last().message, c.message);

        // A listing of a restored tab shows the status's text in the footer.
        auto store = makeStore(QUrl(s_scripted->url("/e/")));
        // Keeps the 401 with a challenge from bringing up a prompt, which no queued answer would
        // close.
        store->setIgnorePassword(true);
        ASSERT_TRUE(listed(*store, store->directoryURL()));
        EXPECT_TRUE(store->files().isEmpty());
        // The footer is compared only for the answers without a challenge; the text in the table's
        // challenge row is that of the login alert.
        if (c.headers.isEmpty()) {
            EXPECT_TRUE(m_delegate.calls.contains(QString("updateStatus ") + c.message))
                << m_delegate.calls.join('\n').toStdString();
        }
    }

    // Nobody listens on the port: "Connection Failed", in the login test and nothing else.
    quint16 closedPort = 0;
    {
        // Listening for a moment gets a free port from the system. The socket closes at the end of
        // the block, and a connection to that port is then refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    const QUrl refusedURL(QString("http://127.0.0.1:%1/e/").arg(closedPort));
    const int before = int(m_alerts.presented().size());
    LoginRecorder login;
    FileHandlerWebDAV tester(refusedURL);
    tester.setLoginDelegate(&login);
    tester.loginToURLWithPassword(refusedURL, "pw");
    ASSERT_TRUE(test::waitFor([&] { return !login.results.isEmpty(); }));
    EXPECT_EQ(login.results, QList<bool>{false});
    // One alert for the login test, not one for each attempt to connect.
    ASSERT_EQ(m_alerts.presented().size(), before + 1);
    EXPECT_EQ(m_alerts.presented().last().title, "Connection Failed");
    EXPECT_EQ(m_alerts.presented().last().message, "Please check if server name is correct.");
    auto refused = makeStore(refusedURL);
    ASSERT_TRUE(listed(*refused, refusedURL));
    EXPECT_TRUE(refused->files().isEmpty());
    // Covers the alerts of the login test and of the listing. A server that can't be reached has
    // said nothing about the password, so no text may put the blame there.
    for (const AlertRequest &alert : m_alerts.presented().mid(before))
        EXPECT_NE(alert.title, "Connection Refused");

    // A server that takes the listing request and never answers: the listing ends after its
    // time-out with a message, not "Loading..." for ever.
    QJsonObject silent = propfindRule("/slow/", {davResponse("/slow/", "")});
    // Only the listing request is held back. OPTIONS is answered at once, so it is the time-out of
    // the PROPFIND that ends this.
    silent["delay"] = 25;
    s_scripted->setRules({optionsRule("/slow/", FullAllow), silent});
    auto slow = makeStore(QUrl(s_scripted->url("/slow/")));
    m_delegate.calls.clear();
    slow->contentOfURL(slow->directoryURL());
    ASSERT_TRUE(waitForCall("sortFilesAndUpdateTable")) << m_delegate.calls.join('\n').toStdString();
    // Any text in the footer will do; the test does not fix which message a time-out gives.
    EXPECT_FALSE(m_delegate.calls.filter("updateStatus ").isEmpty());
    EXPECT_TRUE(slow->files().isEmpty());
    EXPECT_NE(m_alerts.presented().last().title, "Connection Refused");
}

// A refused transfer names its file, and a refused upload of a new name leaves nothing behind.
TEST_F(FileHandlerWebDAVTest, RefusedTransfersNameTheirFile)
{
    if (!havePeers())
        return;
    const QJsonObject options = optionsRule("/t/", FullAllow);
    const QJsonObject listing =
        propfindRule("/t/", {davResponse("/t/", "<D:resourcetype><D:collection/></D:resourcetype>"),
                             davResponse("/t/f.txt", "<D:getcontentlength>3</D:getcontentlength>")});
    QTemporaryDir local;
    writeFile(local.path() + "/up.txt", "abc");
    test::TestPasteboard pasteboard;
    auto store = makeStore(QUrl(s_scripted->url("/t/")));
    // The folder is listed first and the rules are replaced afterwards, so each part below allows
    // just the one or two requests it is about.
    s_scripted->setRules({options, listing});
    ASSERT_TRUE(listed(*store, store->directoryURL()));

    // GET 404.
    s_scripted->setRules({ScriptedHttpPeer::rule("GET", "/t/f.txt", 404)});
    const QString cache = store->cacheFilePath(store->fileInfoForFileName("f.txt")->fileURL);
    int before = int(m_alerts.presented().size());
    store->viewURLIntoPath(store->fileInfoForFileName("f.txt")->fileURL, cache);
    ASSERT_TRUE(test::waitFor([&] { return int(m_alerts.presented().size()) > before; }));
    EXPECT_EQ(m_alerts.presented().last().message, "Download of file f.txt failed.");
    // A failed download must leave no file under the cache name, or the next view could take it
    // for a complete copy.
    EXPECT_FALSE(QFileInfo::exists(cache));

    // PUT 507 of a new name: the failure, and the name removed again.
    s_scripted->setRules({ScriptedHttpPeer::rule("PUT", "/t/up.txt", 507),
                          ScriptedHttpPeer::rule("DELETE", "/t/up.txt", 204)});
    before = int(m_alerts.presented().size());
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/up.txt")});
    store->setFileAction(FileHandler::CopyAction);
    store->processFilesWithTargetURL(store->directoryURL());
    ASSERT_TRUE(test::waitFor([&] { return int(m_alerts.presented().size()) > before; }));
    EXPECT_EQ(m_alerts.presented().last().message, "Upload of file up.txt failed.");
    // The removal is sent after the failure has been shown, so it needs a wait of its own.
    ASSERT_TRUE(test::waitFor([&] { return withMethod(s_scripted->requests(), "DELETE").size() == 1; }));
    EXPECT_EQ(withMethod(s_scripted->requests(), "DELETE")[0].path, "/t/up.txt");
    // The local file stays: the upload was a copy, and it failed.
    EXPECT_TRUE(QFileInfo::exists(local.path() + "/up.txt"));

    // DELETE 423.
    s_scripted->setRules({ScriptedHttpPeer::rule("DELETE", "/t/f.txt", 423)});
    m_delegate.calls.clear();
    store->deleteURLs({store->fileInfoForFileName("f.txt")->fileURL});
    ASSERT_TRUE(waitForCall("failedRemoveFile"));
    EXPECT_EQ(m_alerts.presented().last().message, "The file f.txt could not be deleted.");
    EXPECT_TRUE(m_delegate.calls.filter("removeFile").isEmpty());
}

// An upload whose source cannot be read (a FIFO; a file without read permission when not
// running as root) starts no request, ends with the store's failure text, and leaves
// nothing on the server.
TEST_F(FileHandlerWebDAVTest, UnreadableUploadSourcesFailCleanly)
{
    if (!havePeers())
        return;
    QDir().mkpath(apacheRoot() + "/unreadable");
    s_apache->handOver();
    QTemporaryDir local;
    const QString fifo = local.filePath("pipe");
    // Opening a FIFO to read waits until somebody writes to it, which nobody does here. The store
    // has to see that it is no plain file before it opens it, or the test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    QStringList sources{fifo};
    // Root reads files whatever their permissions say, so as root the second source would upload
    // without failure and is left out.
    if (::geteuid() != 0) {
        writeFile(local.filePath("locked.txt"), "secret");
        ASSERT_TRUE(QFile::setPermissions(local.filePath("locked.txt"), QFileDevice::WriteOwner));
        sources << local.filePath("locked.txt");
    }
    test::TestPasteboard pasteboard;
    const QUrl url(s_apache->url("/unreadable/"));
    auto store = makeStore(url, ApacheDavPeer::password());
    ASSERT_TRUE(listed(*store, url));
    for (const QString &source : sources) {
        SCOPED_TRACE(source.toStdString());
        const int before = int(m_alerts.presented().size());
        pasteboard.setFileURLs({QUrl::fromLocalFile(source)});
        store->setFileAction(FileHandler::CopyAction);
        store->processFilesWithTargetURL(url);
        ASSERT_TRUE(test::waitFor([&] { return int(m_alerts.presented().size()) > before; }));
        EXPECT_EQ(m_alerts.presented().last().message,
                  QString("Upload of file %1 failed.").arg(QFileInfo(source).fileName()));
        // Gives a request that started too late the time to run before the queue and the served
        // folder are looked at.
        test::settleEvents();
        EXPECT_TRUE(store->fileQueue().isEmpty());
        // Hidden entries are included, so a work file left by the server would be seen as well as
        // the file itself.
        EXPECT_EQ(QDir(apacheRoot() + "/unreadable")
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
    }
}

// A download that breaks off after 5 of 10 bytes fails and leaves no file under the cache name;
// the next attempt fetches the other 5 and joins them.
TEST_F(FileHandlerWebDAVTest, DownloadsAreCompleteOrResumed)
{
    if (!havePeers())
        return;
    const QString date = "Mon, 12 Jan 2015 10:00:00 GMT";
    const QString listingXml = multistatus(
        {davResponse("/d/", "<D:resourcetype><D:collection/></D:resourcetype>"),
         davResponse("/d/f.bin", "<D:getcontentlength>10</D:getcontentlength><D:getlastmodified>" + date +
                                     "</D:getlastmodified>")});
    // Announces 10 bytes, sends 5 and closes the connection. The status is 200, so the length is
    // the only sign that the body is not complete.
    QJsonObject shortGet = ScriptedHttpPeer::rule("GET", "/d/f.bin", 200, {}, "01234");
    shortGet["content_length"] = 10;
    shortGet["close"] = true;
    s_scripted->setRules({optionsRule("/d/", FullAllow),
                          ScriptedHttpPeer::rule("PROPFIND", "/d/", 207, XmlType, listingXml), shortGet});
    auto store = makeStore(QUrl(s_scripted->url("/d/")));
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    const FileInfoPtr file = store->fileInfoForFileName("f.bin");
    ASSERT_TRUE(file);
    const QString cache = store->cacheFilePath(file->fileURL);
    store->viewURLIntoPath(file->fileURL, cache);
    ASSERT_TRUE(test::waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    EXPECT_EQ(m_alerts.presented().last().message, "Download of file f.bin failed.");
    EXPECT_FALSE(QFileInfo::exists(cache));

    // The next attempt asks for the rest only.
    QJsonObject rest =
        ScriptedHttpPeer::rule("GET", "/d/f.bin", 206, {{"Content-Range", "bytes 5-9/10"}}, "56789");
    // The rule matches only a request with this Range. A store that had thrown away its first 5
    // bytes would ask for the whole file and get no such answer.
    rest["headers_in"] = QJsonObject{{"Range", "bytes=5-"}};
    s_scripted->setRules({rest});
    QString viewed;
    m_delegate.onView = [&](const QUrl &url, const QString &) { viewed = url.toLocalFile(); };
    store->viewURLIntoPath(file->fileURL, cache);
    ASSERT_TRUE(test::waitFor([&] { return !viewed.isEmpty(); }))
        << m_alerts.presented().last().message.toStdString();
    // Bytes 0 to 4 come from the first attempt and 5 to 9 from the second. Sending the rest into
    // an empty file would leave "56789".
    EXPECT_EQ(readFile(cache), "0123456789");
    const auto gets = withMethod(s_scripted->requests(), "GET");
    ASSERT_EQ(gets.size(), 1);
    // Ties the rest to the date the listing gave. Had the file changed, the server would send it
    // whole, and the old half would not be joined to a new one.
    EXPECT_EQ(gets[0].header("If-Range"), date);
}

// A file listed with its date but without its length: its download is complete with every byte
// the answer announced; the listing's unknown size is not taken for 0.
TEST_F(FileHandlerWebDAVTest, AFileListedWithoutItsSizeIsDownloadedWhole)
{
    if (!havePeers())
        return;
    const QString listingXml = multistatus(
        {davResponse("/n/", "<D:resourcetype><D:collection/></D:resourcetype>"),
         davResponse("/n/f.bin", "<D:getlastmodified>Mon, 12 Jan 2015 10:00:00 GMT</D:getlastmodified>")});
    s_scripted->setRules({optionsRule("/n/", FullAllow),
                          ScriptedHttpPeer::rule("PROPFIND", "/n/", 207, XmlType, listingXml),
                          ScriptedHttpPeer::rule("GET", "/n/f.bin", 200, {}, "01234")});
    auto store = makeStore(QUrl(s_scripted->url("/n/")));
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    const FileInfoPtr file = store->fileInfoForFileName("f.bin");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->sizeUnknown);
    const QString cache = store->cacheFilePath(file->fileURL);
    QString viewed;
    m_delegate.onView = [&](const QUrl &url, const QString &) { viewed = url.toLocalFile(); };
    // The wait below ends on success or on a new alert, so a download wrongly called incomplete
    // fails at once and not at the end of the time limit.
    const qsizetype alerts = m_alerts.presented().size();
    store->viewURLIntoPath(file->fileURL, cache);
    ASSERT_TRUE(test::waitFor([&] { return !viewed.isEmpty() || m_alerts.presented().size() > alerts; },
                              test::kGuardMs));
    ASSERT_EQ(m_alerts.presented().size(), alerts) << m_alerts.presented().last().message.toStdString();
    EXPECT_EQ(viewed, cache);
    // All 5 announced bytes. Taking the unknown size for 0 would either cut the file or report a
    // mismatch.
    EXPECT_EQ(readFile(cache), "01234");
}

// Apache answers "/away/" with a redirect to the scripted server. The store has a password for the
// first server and must not carry it, or even a request, to the second.
TEST_F(FileHandlerWebDAVTest, RedirectToAnotherServerIsNotFollowed)
{
    if (!havePeers())
        return;
    // The password saved for the Apache folder must never reach the server it redirects to.
    s_scripted->setRules({optionsRule("/elsewhere/", FullAllow),
                          ScriptedHttpPeer::rule("PROPFIND", "/elsewhere/", 401,
                                                 QJsonObject{{"WWW-Authenticate", "Basic realm=\"trap\""}})});
    auto store = makeStore(QUrl(s_apache->url("/away/")), ApacheDavPeer::password());
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    EXPECT_TRUE(store->files().isEmpty());
    // The second server saw nothing, not even the OPTIONS it has a rule for, so its 401 was never
    // met and could bring no prompt.
    EXPECT_TRUE(s_scripted->requests().isEmpty());
    EXPECT_EQ(m_alerts.presentedTags().count(FileHandlerWebDAV::PasswordPromptTag), 0);
}

// A password written into the address serves this store's requests and then goes no further: not
// into the address the store gives out and not into the saved passwords.
TEST_F(FileHandlerWebDAVTest, APasswordInTheURLIsUsedButNotKept)
{
    if (!havePeers())
        return;
    writeFile(apacheRoot() + "/inurl/i.txt", "i");
    s_apache->handOver();
    QUrl url(s_apache->url("/inurl/", "digest"));
    url.setPassword(ApacheDavPeer::password());
    auto store = makeStore(url);
    ASSERT_TRUE(listed(*store, url));
    EXPECT_EQ(test::namesOf(store->files()), QStringList{"i.txt"});
    // The server asks for a Digest login, and the password from the address answered it without a
    // prompt.
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_TRUE(store->directoryURL().password().isEmpty());
    EXPECT_TRUE(store->passwordForURL(store->directoryURL()).isEmpty());
}

// Checks cacheFilePath by itself, with no server involved. Its results are file paths the store
// writes to, so each address has to give a path below the cache root or an empty string, and two
// different addresses must not give the same path.
TEST_F(FileHandlerWebDAVTest, CacheFilePathStaysInTheCache)
{
    FileHandlerWebDAV store(QUrl("http://h/d/"));
    const QString root = StandardFolders::webdavCachePath();
    EXPECT_EQ(store.cacheFilePath(QUrl("http://h/d/a%20b.txt")), root + "/h/d/a b.txt");
    // "%2E%2E" decodes to "..", and as a whole path segment it would step out of the folder. Such
    // an address gets no cache file at all.
    EXPECT_EQ(store.cacheFilePath(QUrl("http://h/d/%2E%2E/%2E%2E/x")), QString());
    // A name holding "/" or NUL is one name inside the cache folder.
    EXPECT_EQ(store.cacheFilePath(QUrl("http://h/d/a%2Fb")), root + "/h/d/a%2Fb");
    EXPECT_EQ(store.cacheFilePath(QUrl("http://h/d/..%2F..%2Fetc%2Fpasswd")),
              root + "/h/d/..%2F..%2Fetc%2Fpasswd");
    EXPECT_EQ(store.cacheFilePath(QUrl("http://h/d/a%00b")), root + "/h/d/a%00b");
    EXPECT_EQ(store.cacheFilePath(QUrl("ftp://h/d/x")), QString());
    // "%C3%A9" is valid UTF-8 and is decoded to the letter. "%E9" alone is not, so on the next
    // line it stays as it was sent; decoding it to a replacement character would make different
    // names equal.
    EXPECT_EQ(store.cacheFilePath(QUrl::fromEncoded("http://h/d/caf%C3%A9")), root + "/h/d/caf\u00e9");
    EXPECT_EQ(store.cacheFilePath(QUrl::fromEncoded("http://h/d/caf%E9")), root + "/h/d/caf%E9");
    // Names that are not UTF-8 never share a cache file with another name.
    const struct
    {
        const char *a;
        const char *b;
    } pairs[] = {
        {"http://h/caf%E9", "http://h/caf%C3%A9"},
        {"http://h/%E9%FF", "http://h/%25E9%FF"},
        {"http://h/%E9/x", "http://h/%C3%A9/x"},
    };
    // The second pair is the subtle one: "%25E9" decodes to the text "%E9", the same text that an
    // undecoded "%E9" leaves behind. The third has the difference in a folder's name and not in
    // the file's.
    for (const auto &p : pairs) {
        SCOPED_TRACE(std::string(p.a) + " " + p.b);
        const QString a = store.cacheFilePath(QUrl::fromEncoded(p.a));
        const QString b = store.cacheFilePath(QUrl::fromEncoded(p.b));
        EXPECT_FALSE(a.isEmpty());
        EXPECT_NE(a, b);
    }
}

// An ISO 8859-1 name and the UTF-8 name its display text spells ("caf\u00e9.txt" both) are
// two files on the server and get two cache files.
TEST_F(FileHandlerWebDAVTest, LatinOneAndUtf8SpellingsOfANameHaveTheirOwnCacheFiles)
{
    if (!havePeers())
        return;
    QDir().mkpath(apacheRoot() + "/twins");
    for (const auto &[name, bytes] : {std::pair<QByteArray, QByteArray>{"caf\xe9.txt", "latin"},
                                      std::pair<QByteArray, QByteArray>{"caf\xc3\xa9.txt", "utf-8"}}) {
        // Opened with the system call because the names are given as bytes. Going through a
        // QString would write the Latin-1 name in another form, and there would be no such twin on
        // disk.
        const int fd = ::open((QFile::encodeName(apacheRoot() + "/twins/") + name).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
    s_apache->handOver();
    auto store = makeStore(QUrl(s_apache->url("/twins/")), ApacheDavPeer::password());
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    FileInfoPtr latin, utf8;
    for (const FileInfoPtr &file : store->files()) {
        // The encoded path is compared because the two names can look alike once decoded; the
        // bytes sent by the server are what tells them apart.
        const QByteArray encoded = file->fileURL.path(QUrl::FullyEncoded).toLatin1();
        if (encoded.endsWith("/caf%E9.txt"))
            latin = file;
        else if (encoded.endsWith("/caf%C3%A9.txt"))
            utf8 = file;
    }
    ASSERT_TRUE(latin && utf8) << test::namesOf(store->files()).join(", ").toStdString();
    const QString latinCache = store->cacheFilePath(latin->fileURL);
    const QString utf8Cache = store->cacheFilePath(utf8->fileURL);
    ASSERT_FALSE(latinCache.isEmpty());
    ASSERT_NE(latinCache, utf8Cache);
    QStringList viewed;
    m_delegate.onView = [&](const QUrl &url, const QString &) { viewed << url.toLocalFile(); };
    store->viewURLIntoPath(latin->fileURL, latinCache);
    ASSERT_TRUE(test::waitFor([&] { return viewed.size() == 1; }));
    store->viewURLIntoPath(utf8->fileURL, utf8Cache);
    ASSERT_TRUE(test::waitFor([&] { return viewed.size() == 2; }));
    // The views run one after the other, so the order is fixed. The contents are then read to show
    // that neither download went into the other's file.
    EXPECT_EQ(viewed, QStringList({latinCache, utf8Cache}));
    EXPECT_EQ(readFile(latinCache), "latin");
    EXPECT_EQ(readFile(utf8Cache), "utf-8");
}

// A folder of the cache replaced by a link, or the work file of a download planted as a link
// (the mobile user owns the cache; as root the store writes there): the download fails
// instead of writing where the link points, and the removal of a cache copy removes
// nothing there.
TEST_F(FileHandlerWebDAVTest, ACacheFolderReplacedByALinkIsNotFollowed)
{
    if (!havePeers())
        return;
    writeFile(apacheRoot() + "/linked/f.txt", "server file");
    s_apache->handOver();
    auto store = makeStore(QUrl(s_apache->url("/linked/")), ApacheDavPeer::password());
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    const FileInfoPtr file = store->fileInfoForFileName("f.txt");
    ASSERT_TRUE(file);
    const QString cache = store->cacheFilePath(file->fileURL);
    const QString hostFolder = StandardFolders::webdavCachePath() + "/127.0.0.1";
    ASSERT_TRUE(cache.startsWith(hostFolder + "/"));
    QTemporaryDir outside;
    // Lies at the same path below `outside` as the cache copy does below the host's folder, so a
    // store that followed the link would hit exactly this file.
    writeFile(outside.filePath("dav/linked/f.txt"), "outside");
    const auto outsideTree = [&] {
        QByteArray out;
        // Prints path, size and modification time of everything there, so a file that was written,
        // added or removed changes the output even when its size stays the same.
        test::runTool("find", {outside.path(), "-printf", "%P %s %T@\\n"}, &out);
        return out;
    };
    const QByteArray before = outsideTree();
    // SetUp removed the cache, so its root is made anew. The host's folder isn't there yet, which
    // leaves its name free for the link.
    ASSERT_TRUE(QDir().mkpath(StandardFolders::webdavCachePath()));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(hostFolder).constData()),
        0);
    QStringList viewed;
    m_delegate.onView = [&](const QUrl &url, const QString &) { viewed << url.toLocalFile(); };
    store->viewURLIntoPath(file->fileURL, cache);
    ASSERT_TRUE(test::waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    EXPECT_EQ(m_alerts.presented().last().message, "Download of file f.txt failed.");
    // Must say false, as nothing was removed. Following the link would delete the outside file,
    // and the comparison after it would show that.
    EXPECT_FALSE(store->removeCacheFileForURL(file->fileURL));
    EXPECT_EQ(outsideTree(), before);
    EXPECT_TRUE(viewed.isEmpty());

    // The work file of the download planted as a link to a file elsewhere: never written
    // through; the download lands in the cache all the same.
    ASSERT_TRUE(QFile::remove(hostFolder));
    // The work file's name follows from the cache path and the record, so the test can put a link
    // in its place before the download starts.
    const QString work = CacheFileWriter::resumableWorkPath(cache, file);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(work).absolutePath()));
    const QString target = outside.filePath("dav/linked/f.txt");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(work).constData()), 0);
    store->viewURLIntoPath(file->fileURL, cache);
    // Unlike the linked folder above, this one succeeds: a link in the place of the work file can
    // be replaced by a file of the store's own, inside the real cache folder.
    ASSERT_TRUE(test::waitFor([&] { return !viewed.isEmpty(); }));
    EXPECT_EQ(viewed, QStringList{cache});
    EXPECT_EQ(readFile(cache), "server file");
    EXPECT_EQ(outsideTree(), before);
    EXPECT_EQ(readFile(target), "outside");

    // Without a link the cache copy is removed.
    EXPECT_TRUE(store->removeCacheFileForURL(file->fileURL));
    EXPECT_FALSE(QFileInfo::exists(cache));
    // A second removal finds nothing and says so with false; true is kept for a file that was
    // really removed.
    EXPECT_FALSE(store->removeCacheFileForURL(file->fileURL));
}

// ---------------------------------------------------------------- uploads

// Pastes `source` into the store's folder `target`, replacing what is there without a
// question, so that the PUT is the first request of the paste.
void pasteReplacing(FileHandlerWebDAV &store, test::TestPasteboard &pasteboard, const QString &source,
                    const QUrl &target)
{
    pasteboard.setFileURLs({QUrl::fromLocalFile(source)});
    store.setFileAction(FileHandler::CopyAction);
    // Spares the look at the target and the question that a name already taken would bring, which
    // lets the callers read the request log from the PUT on.
    store.setOverwriteAll(true);
    store.processFilesWithTargetURL(target);
}

// An upload's own 401 is answered like any request's: from the password saved for the folder
// (looked up when the server asks) or from the prompt, on Basic and Digest alike; a login that
// got through goes with the store's next upload unasked.
TEST_F(FileHandlerWebDAVTest, UploadsAnswerBasicAndDigestLogins)
{
    if (!havePeers())
        return;
    QDir().mkpath(apacheRoot() + "/uplogin");
    s_apache->handOver();
    QTemporaryDir local;
    // 3 << 20 is 3,145,728 bytes, and the three letters at the end make a body that was cut or
    // started again in the wrong place differ from the original.
    writeFile(local.path() + "/up.bin", QByteArray(3 << 20, 'u') + "end");
    test::TestPasteboard pasteboard;
    for (const QString &location : {QString("dav"), QString("digest")}) {
        SCOPED_TRACE(location.toStdString());
        MemorySecretStore secrets;
        SecretStore::setShared(&secrets);
        const QUrl url(s_apache->url("/uplogin/", location));
        const QString served = apacheRoot() + "/uplogin/up.bin";
        // The log names a request by its path with the location in front, so the two rounds can't
        // be mixed up.
        const QString path = "/" + location + "/uplogin/up.bin";

        // Saved: no question.
        const int asked = int(m_alerts.presented().size());
        // The store is not listed first, so its first PUT goes out before it has learned that the
        // server wants a login.
        auto saved = makeStore(url, ApacheDavPeer::password());
        int logged = int(s_apache->requestLog().size());
        m_delegate.calls.clear();
        pasteReplacing(*saved, pasteboard, local.path() + "/up.bin", url);
        ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
        EXPECT_EQ(readFile(served), readFile(local.path() + "/up.bin"));
        // The server asks once: the attempt after the look-up carries the login.
        QStringList puts = logOnceItHolds(logged, "PUT " + path + " 201").filter("PUT ");
        // The first attempt has no login and gets the 401. That answer starts the look-up, and the
        // body is sent again from its beginning.
        EXPECT_EQ(puts, (QStringList{"PUT " + path + " 401", "PUT " + path + " 201"}));
        EXPECT_EQ(m_alerts.presented().size(), asked);
        // With the file gone the next PUT creates it again and is logged as 201, the status this
        // test waits for; replacing a file would be logged with another one.
        ASSERT_TRUE(QFile::remove(served));
        // The next upload of the store sends that login at once.
        logged = int(s_apache->requestLog().size());
        m_delegate.calls.clear();
        pasteReplacing(*saved, pasteboard, local.path() + "/up.bin", url);
        ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
        EXPECT_EQ(readFile(served), readFile(local.path() + "/up.bin"));
        EXPECT_EQ(logOnceItHolds(logged, "PUT " + path + " 201").filter("PUT "),
                  QStringList{"PUT " + path + " 201"});
        ASSERT_TRUE(QFile::remove(served));

        // Typed at the prompt, which names the realm: saved once the upload succeeded.
        MemorySecretStore empty;
        SecretStore::setShared(&empty);
        auto typed = makeStore(url);
        m_alerts.answer(FileHandlerWebDAV::PasswordPromptTag, 1, {ApacheDavPeer::user(), "wrong"});
        m_alerts.answer(FileHandlerWebDAV::PasswordPromptTag, 1,
                        {ApacheDavPeer::user(), ApacheDavPeer::password()});
        logged = int(s_apache->requestLog().size());
        m_delegate.calls.clear();
        pasteReplacing(*typed, pasteboard, local.path() + "/up.bin", url);
        ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
        EXPECT_EQ(readFile(served), readFile(local.path() + "/up.bin"));
        puts = logOnceItHolds(logged, "PUT " + path + " 201").filter("PUT ");
        // Exactly one upload succeeded, and the next check makes it the last. How many 401 lines
        // come before is left open, since two prompts had to be answered first.
        EXPECT_EQ(puts.filter(" 201").size(), 1) << puts.join('\n').toStdString();
        EXPECT_EQ(puts.last(), "PUT " + path + " 201");
        // Counted from before the uploads with the saved password, so this also shows once more
        // that those asked nothing.
        EXPECT_EQ(m_alerts.presentedTags().mid(asked),
                  (QList<int>{FileHandlerWebDAV::PasswordPromptTag, FileHandlerWebDAV::PasswordPromptTag}));
        EXPECT_EQ(m_alerts.presented().last().message,
                  location == "dav" ? ApacheDavPeer::basicRealm() : ApacheDavPeer::digestRealm());
        // Only the second answer was right, and it is the one saved.
        EXPECT_EQ(typed->passwordForURL(url), ApacheDavPeer::password());
        ASSERT_TRUE(QFile::remove(served));
        SecretStore::setShared(&m_secrets);
    }
}

// An upload over TLS to a server whose certificate is unknown asks the same question as the
// other requests: Cancel sends nothing, Accept uploads, and the accepted certificate is
// used again without a question.
TEST_F(FileHandlerWebDAVTest, UploadsOverTlsAskAboutTheCertificate)
{
    if (!havePeers())
        return;
    QDir().mkpath(apacheRoot() + "/tlsup");
    s_apache->handOver();
    QTemporaryDir local;
    writeFile(local.path() + "/t.bin", QByteArray(1 << 20, 't'));
    test::TestPasteboard pasteboard;
    const QUrl url(s_apache->url("/tlsup/", "dav", true));
    const QString served = apacheRoot() + "/tlsup/t.bin";

    auto store = makeStore(url, ApacheDavPeer::password());
    const int logged = int(s_apache->requestLog().size());
    m_alerts.answer(FileHandlerWebDAV::CertificateTag, 0);
    m_delegate.calls.clear();
    pasteReplacing(*store, pasteboard, local.path() + "/t.bin", url);
    ASSERT_TRUE(waitForCall("updateStatus Access forbidden.")) << m_delegate.calls.join('\n').toStdString();
    // Two alerts: the certificate question, and after Cancel the failure that names the file. A
    // paste has more to report than the footer, because the user expects a file to be there.
    ASSERT_TRUE(test::waitFor([&] { return m_alerts.presented().size() == 2; }));
    ASSERT_EQ(m_alerts.presentedTags().first(), FileHandlerWebDAV::CertificateTag);
    EXPECT_TRUE(m_alerts.presented().first().message.contains(
        ServerTrust::fingerprintText(ServerTrust::fingerprint(readFile(s_certificate->der)))));
    EXPECT_EQ(m_alerts.presented().last().message, "Upload of file t.bin failed.");
    ASSERT_TRUE(test::waitFor([&] { return store->fileQueue().isEmpty(); }));
    // No line was added to the log, so neither the login nor a byte of the file went out over the
    // connection that was refused.
    EXPECT_EQ(s_apache->requestLog().size(), logged);
    EXPECT_FALSE(QFileInfo::exists(served));

    m_alerts.answer(FileHandlerWebDAV::CertificateTag, 1);
    m_delegate.calls.clear();
    pasteReplacing(*store, pasteboard, local.path() + "/t.bin", url);
    ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_EQ(readFile(served), readFile(local.path() + "/t.bin"));
    // The first two alerts belong to the cancelled upload. After them comes one question, and no
    // failure.
    EXPECT_EQ(m_alerts.presentedTags().mid(2), QList<int>{FileHandlerWebDAV::CertificateTag});
    ASSERT_TRUE(QFile::remove(served));

    auto other = makeStore(url, ApacheDavPeer::password());
    m_delegate.calls.clear();
    pasteReplacing(*other, pasteboard, local.path() + "/t.bin", url);
    ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_EQ(readFile(served), readFile(local.path() + "/t.bin"));
    // The total stays at 3: another store on the same host and port uses the acceptance given a
    // moment ago.
    EXPECT_EQ(m_alerts.presented().size(), 3);
}

// Cancel during the body: the request stops, the new name is removed again, and nothing of
// the file stays in the served folder (neither under its name nor as the server's work file).
TEST_F(FileHandlerWebDAVTest, ACancelledUploadLeavesNothingOnTheServer)
{
    if (!havePeers())
        return;
    QDir().mkpath(apacheRoot() + "/cancelup");
    s_apache->handOver();
    QTemporaryDir local;
    {
        QFile big(local.filePath("big.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // 512 << 20 is 536,870,912 bytes, set as a length only. The body has to be so large that
        // the cancel falls in the middle of it and not after its end.
        ASSERT_TRUE(big.resize(qint64(512) << 20));
    }
    test::TestPasteboard pasteboard;
    const QUrl url(s_apache->url("/cancelup/"));
    auto store = makeStore(url, ApacheDavPeer::password());
    ASSERT_TRUE(listed(*store, url));
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.filePath("big.bin"))});
    store->setFileAction(FileHandler::CopyAction);
    store->processFilesWithTargetURL(url);
    // Other requests may come before the upload, and between requests there may be no connection,
    // so both the pointer and the kind of service are checked.
    ASSERT_TRUE(test::waitFor([&] {
        return store->currentConnection() &&
               store->currentConnection()->serviceType() == FileHandlerWebDAV::Upload;
    }));
    qint64 sentAtCancel = -1;
    FileHandlerWebDAV *raw = store.get();
    // The store is the context object, so the connection ends with it. The handler works on the
    // raw pointer because the store stays owned by `store`.
    QObject::connect(store->currentConnection(), &WebDAVConnection::didSendBodyData, raw,
                     [&, raw](WebDAVConnection *, qint64 sent, qint64) {
                         // Progress is reported again and again; only the first report cancels.
                         // The cancel is made from inside the signal, while the connection is
                         // still in the middle of sending.
                         if (sentAtCancel < 0) {
                             sentAtCancel = sent;
                             raw->cancelFileLoad();
                         }
                     });
    ASSERT_TRUE(test::waitFor([&] { return sentAtCancel >= 0; }));
    EXPECT_LT(sentAtCancel, qint64(512) << 20);
    // The cancelled request is given up at once, and the removal of the name that follows does not
    // take its place as the current connection.
    EXPECT_EQ(store->currentConnection(), nullptr);
    // The server ends the broken PUT, the store removes the new name.
    const auto logged = [&](const QString &line) { return !s_apache->requestLog().filter(line).isEmpty(); };
    // Apache logs the PUT when it has noticed the break, which can be after the DELETE, so both
    // lines are waited for in either order.
    ASSERT_TRUE(test::waitFor([&] {
        return logged("PUT /dav/cancelup/big.bin") && logged("DELETE /dav/cancelup/big.bin");
    })) << s_apache->requestLog().join('\n').toStdString();
    const auto served = [&] {
        return QDir(apacheRoot() + "/cancelup")
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    // The result of the wait is not used: if something stays, the comparison on the next line
    // fails and prints its name.
    test::waitFor([&] { return served().isEmpty(); });
    EXPECT_EQ(served(), QStringList());
    EXPECT_TRUE(store->fileQueue().isEmpty());
}

// A server that closes the connection in the middle of the body: the upload fails with the
// store's text and the new name is removed again. An upload redirected to another server is
// not followed.
TEST_F(FileHandlerWebDAVTest, AnUploadCutOffOrSentElsewhereFails)
{
    if (!havePeers())
        return;
    const QJsonObject options = optionsRule("/c/", FullAllow);
    const QJsonObject listing =
        propfindRule("/c/", {davResponse("/c/", "<D:resourcetype><D:collection/></D:resourcetype>")});
    QJsonObject drop = ScriptedHttpPeer::rule("PUT", "/c/big.bin", 201);
    // The peer takes 65,536 bytes of the body and closes without an answer. The 201 of the rule is
    // therefore never sent.
    drop["drop_after"] = 65536;
    s_scripted->setRules({options, listing, ScriptedHttpPeer::rule("PROPFIND", "/c/big.bin", 404), drop,
                          ScriptedHttpPeer::rule("DELETE", "/c/big.bin", 204)});
    QTemporaryDir local;
    writeFile(local.path() + "/big.bin", QByteArray(8 << 20, 'b'));
    test::TestPasteboard pasteboard;
    auto store = makeStore(QUrl(s_scripted->url("/c/")));
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/big.bin")});
    store->setFileAction(FileHandler::CopyAction);
    store->processFilesWithTargetURL(store->directoryURL());
    ASSERT_TRUE(test::waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    EXPECT_EQ(m_alerts.presented().last().message, "Upload of file big.bin failed.");
    const auto puts = withMethod(s_scripted->requests(), "PUT");
    ASSERT_EQ(puts.size(), 1);
    // The peer read just its 64 KiB, while the header had announced all 8 << 20, or 8,388,608,
    // bytes. The length is sent up front, so a server can tell that the body is not complete.
    EXPECT_EQ(puts[0].body.size(), 65536);
    EXPECT_EQ(puts[0].header("Content-Length"), QString::number(8 << 20));
    // One removal of the name that the broken upload may have left. It comes after the failure is
    // shown, so it is waited for.
    ASSERT_TRUE(test::waitFor([&] { return withMethod(s_scripted->requests(), "DELETE").size() == 1; }));
    EXPECT_TRUE(store->fileQueue().isEmpty());

    // Apache's "/dav/away/" sends every request to the scripted server.
    s_scripted->setRules({ScriptedHttpPeer::rule("PUT", "/elsewhere/big.bin", 201)});
    // Nothing is listed here; the PUT made by pasteReplacing is the request that meets the
    // redirect.
    auto away = makeStore(QUrl(s_apache->url("/away/")), ApacheDavPeer::password());
    const int before = int(m_alerts.presented().size());
    pasteReplacing(*away, pasteboard, local.path() + "/big.bin", away->directoryURL());
    ASSERT_TRUE(test::waitFor([&] { return int(m_alerts.presented().size()) > before; }));
    EXPECT_EQ(m_alerts.presented().last().message, "Upload of file big.bin failed.");
    // The scripted server has a rule that would have accepted the file. Its empty log shows that
    // the store did not go there, with or without the login for Apache.
    EXPECT_TRUE(s_scripted->requests().isEmpty());
    // Apache writes its log line once the answer has gone out.
    EXPECT_TRUE(
        test::waitFor([&] { return !s_apache->requestLog().filter("PUT /dav/away/big.bin 302").isEmpty(); }));
}

} // namespace
} // namespace zembo
