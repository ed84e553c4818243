// The FTP store end to end against pure-ftpd (started once for the program): listing
// records and hidden names, the password and certificate prompts, downloads to view,
// trees pasted down and up (checked with diff), deletes, renames, folder creation and the
// cache path's containment; pyftpdlib's command log for what must reach no server.
#include "remote/FileHandlerFTP.h"

#include "RemoteTestFiles.h"
#include "SecretServicePeer.h"
#include "SlowKeyringSecretStore.h"
#include "StoreTestSupport.h"
#include "core/store/FileHandlerRegistry.h"
#include "peers/PureFtpdPeer.h"
#include "peers/PyFtpdPeer.h"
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
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {
namespace {

using test::diffTrees;
using test::PureFtpdPeer;
using test::readFile;
using test::TestCertificateAuthority;
using test::writeFile;

// A file whose name holds bytes that are not UTF-8.
void writeRawNamedFile(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    QDir().mkpath(folder);
    // QFile would encode a QString name itself, so the raw bytes are appended after the encoded
    // folder path and the file is made with open(). The folder part still goes through QString, so
    // a folder whose own name is not UTF-8 can't be made here; the pasting test below uses mkdir()
    // for that.
    const QByteArray path = QFile::encodeName(folder) + "/" + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // ASSERT needs a function returning void, and it leaves only this helper: the calling test
    // goes on after a failure here.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// One server, certificate authority and scratch home serve the whole suite, while the secrets,
// delegate and alerts are members and so are new for each test. Tests that talk to the server
// begin with haveServer(), make their folder under root(), build a store with makeStore() and list
// it with listed() before they use its records. Each test works in a folder of its own, because
// the served files are not cleared between tests.
class FileHandlerFTPTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_home = new test::ScratchHome;
        FileHandlerFTP::registerForFTPURLs();
        s_ca = new TestCertificateAuthority;
        s_server = new PureFtpdPeer;
        // A start failure is kept as text instead of being asserted here, so that haveServer() can
        // report it in the tests that need the server. Returning here leaves s_certificate null.
        if (!s_ca->create()) {
            s_startError = s_ca->error();
            return;
        }
        // The issued certificate is kept for the suite because CertificatePrompt compares its
        // fingerprint with the one shown to the user.
        s_certificate =
            new TestCertificateAuthority::Issued(s_ca->issue(TestCertificateAuthority::Kind::ForLoopback));
        // TLS is allowed but not demanded, so the same server answers both the plain ftp stores
        // and the ftps ones.
        if (!s_server->start({PureFtpdPeer::Tls::Allowed, s_certificate->keyAndCertificate}))
            s_startError = s_server->error();
    }

    // The reverse of the order of creation. Deleting a null pointer does nothing, so this also
    // holds when the setup returned before a certificate was issued.
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_certificate;
        delete s_ca;
        delete s_home;
    }

    void SetUp() override
    {
        // Without a store of its own, a test would reach the keyring that is used when no shared
        // store is set, and passwords saved by one test would answer the prompts of the next.
        SecretStore::setShared(&m_secrets);
        // Accepted certificates and cached downloads outlast a fixture object. Left in place, an
        // earlier acceptance would keep the certificate question from coming up, and an old cache
        // folder would be in the way of the test that puts a link there.
        ServerTrust::shared().forgetAccepted();
        QDir(ServerTrust::certificatesFolder()).removeRecursively();
        QDir(StandardFolders::ftpCachePath()).removeRecursively();
    }

    // The shared pointer must not outlive m_secrets, which dies with the fixture. This also covers
    // a test that left through an ASSERT while a local store was still set as the shared one.
    void TearDown() override { SecretStore::setShared(nullptr); }

    // Tells the caller whether to go on. It can't end the test itself, since a return leaves only
    // this function, hence the early return after each call.
    bool haveServer()
    {
        if (!test::requireTool("pure-ftpd"))
            return false;
        // A missing tool and a server that failed to start are told apart: the second is reported
        // as a failure with the saved error text.
        EXPECT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        return s_startError.isEmpty();
    }

    // A store on the folder, with the right password saved for its URL.
    std::unique_ptr<FileHandlerFTP> makeStore(const QString &path, const QString &scheme = "ftp",
                                              bool savePassword = true)
    {
        const QUrl url(s_server->url(scheme, path));
        // The password is saved under the URL that the store is then built with, user and port
        // included. Passing false leaves the secrets alone, which is how the prompt tests get a
        // store that has to ask.
        if (savePassword) {
            KeychainItemWrapper item(url, QString::fromLatin1(FileHandler::KeychainAccessGroup));
            item.setObjectForKey(PureFtpdPeer::password(), KeychainItemWrapper::ValueData);
        }
        auto store = std::make_unique<FileHandlerFTP>(url);
        // The store gets the address of a fixture member, so stores are kept as locals of the test
        // body: they are gone before the delegate is.
        store->setDelegate(&m_delegate);
        return store;
    }

    // Runs a listing to its end and leaves the store ready for fileInfoForFileName() and
    // fileInfoForURL(). It returns false on a timeout, so callers wrap it in ASSERT_TRUE before
    // they touch any record.
    bool listed(FileHandlerFTP &store, const QUrl &url)
    {
        // Cleared first, or the call recorded by an earlier listing would end the wait at once.
        // What a test reads from the calls afterwards therefore belongs to this listing.
        m_delegate.calls.clear();
        store.contentOfURL(url);
        if (!test::waitFor([&] { return m_delegate.calls.contains("sortFilesAndUpdateTable"); }))
            return false;
        // What the browser does next: the lookups by name and URL go through the sections.
        store.setupSectionsForFiles(store.files());
        return true;
    }

    // The call must equal a whole recorded entry, arguments included, not a part of one. Entries
    // stay until they are cleared, so a test that waits for the same call twice has to clear the
    // list before the second action.
    bool waitForCall(const QString &call, int ms = test::kGuardMs)
    {
        return test::waitFor([&] { return m_delegate.calls.contains(call); }, ms);
    }

    static QString root() { return s_server->root(); }

    MemorySecretStore m_secrets;
    test::RecordingDelegate m_delegate;
    // Answers are queued per tag before the question comes up, and the questions presented add up
    // over the whole test. Later steps therefore compare counts or look at the last entry.
    ScriptedAlertPresenter m_alerts;
    // The statics are inline so that they need no definition outside the class. They are pointers
    // because the objects are built in SetUpTestSuite and not at program start.
    static inline test::ScratchHome *s_home = nullptr;
    static inline TestCertificateAuthority *s_ca = nullptr;
    static inline TestCertificateAuthority::Issued *s_certificate = nullptr;
    static inline PureFtpdPeer *s_server = nullptr;
    static inline QString s_startError;
};

TEST_F(FileHandlerFTPTest, ListsRecordsAndHidesHiddenNames)
{
    if (!haveServer())
        return;
    const QString folder = root() + "/records";
    // Each name tests one thing: a space, a leading dot, the :2e spelling of a leading dot,
    // characters that mean something in a URL (# and %), and bytes that are not UTF-8.
    writeFile(folder + "/a b.txt", "12345");
    writeFile(folder + "/.hidden", "h");
    writeFile(folder + "/:2eback", "b");
    writeFile(folder + "/#1 100%", "x");
    writeRawNamedFile(folder, "\xe9t\xe9", "latin");
    QDir().mkpath(folder + "/sub");
    // Comes after the last write into the served folder and before the store connects, an order
    // the other tests keep as well.
    s_server->handOver();

    // Both settings run over the same folder, each with a new store: four names are expected
    // without hidden files and six with them.
    for (const bool showHidden : {false, true}) {
        SCOPED_TRACE(showHidden);
        ListingPreferences prefs;
        prefs.showHiddenFiles = showHidden;
        test::PreferencesScope scope(prefs);
        auto store = makeStore("/records/");
        ASSERT_TRUE(listed(*store, store->directoryURL()));
        EXPECT_TRUE(m_delegate.calls.contains("updateStatus Loading..."));
        EXPECT_TRUE(m_delegate.calls.contains("updateStatus 127.0.0.1"));
        QStringList names = test::namesOf(store->files());
        names.sort();
        // The bytes E9 74 E9 are no valid UTF-8, so the name is expected as its ISO 8859-1 text.
        QStringList expected = {"#1 100%", "a b.txt", "sub", QString::fromLatin1("\xe9t\xe9")};
        if (showHidden)
            expected << ".hidden"
                     << ":2eback";
        // Both lists are sorted, so the comparison doesn't depend on the order in which the server
        // sends the entries.
        expected.sort();
        EXPECT_EQ(names, expected);

        const FileInfoPtr sub = store->fileInfoForFileName("sub");
        ASSERT_TRUE(sub);
        EXPECT_TRUE(sub->isFolder);
        EXPECT_EQ(sub->fileType, "folder/folder");
        // A folder's URL ends in a slash while its filePath has none. The delete test relies on
        // that slash to tell folders from files.
        EXPECT_TRUE(sub->fileURL.path().endsWith("/records/sub/"));
        EXPECT_EQ(sub->filePath, "/records/sub");
        const FileInfoPtr file = store->fileInfoForFileName("a b.txt");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->fileSize, 5u);
        EXPECT_FALSE(file->isFolder);
        // Compared in whole seconds, because the local file system may keep fractions that the
        // listing doesn't give.
        EXPECT_EQ(file->modificationDate.toSecsSinceEpoch(),
                  QFileInfo(folder + "/a b.txt").lastModified().toSecsSinceEpoch());
    }
}

TEST_F(FileHandlerFTPTest, LatinOneNamesAreOpenedWithTheServersBytes)
{
    if (!haveServer())
        return;
    writeRawNamedFile(root() + "/latin", "caf\xe9.txt", "bytes");
    s_server->handOver();
    auto store = makeStore("/latin/");
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    // The lookup goes by display text, but the URL in the record has to carry the byte E9. If the
    // name were sent back as UTF-8 (C3 A9), the server would have no such file and the download
    // would fail.
    const FileInfoPtr file = store->fileInfoForFileName(QString::fromLatin1("caf\xe9.txt"));
    ASSERT_TRUE(file);
    const QString cache = store->cacheFilePath(file->fileURL);
    ASSERT_FALSE(cache.isEmpty());
    store->viewURLIntoPath(file->fileURL, cache);
    ASSERT_TRUE(waitForCall("viewFileAtURLWithMimeType " + cache));
    EXPECT_EQ(readFile(cache), "bytes");
    // The copy takes the date from the listing, not the time of the download.
    EXPECT_EQ(QFileInfo(cache).lastModified().toSecsSinceEpoch(), file->modificationDate.toSecsSinceEpoch());
    EXPECT_EQ(QFileInfo(cache).permissions() & 0x0777, QFileInfo(cache).permissions() & 0x0777);
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(cache).constData(), &status), 0);
    // The mask drops the file type bits, leaving owner read and write and read for everyone else.
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    // Nothing but the file is left in its cache folder.
    EXPECT_EQ(QDir(QFileInfo(cache).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// An ISO 8859-1 name and the UTF-8 name its display text spells ("caf\u00e9.txt" both) are
// two files on the server and get two cache files; the UTF-8 one keeps the path it had.
TEST_F(FileHandlerFTPTest, LatinOneAndUtf8SpellingsOfANameHaveTheirOwnCacheFiles)
{
    if (!haveServer())
        return;
    writeRawNamedFile(root() + "/twins", "caf\xe9.txt", "latin");
    writeRawNamedFile(root() + "/twins", "caf\xc3\xa9.txt", "utf-8");
    s_server->handOver();
    auto store = makeStore("/twins/");
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    FileInfoPtr latin, utf8;
    // Both records show the same text, so a lookup by name couldn't tell them apart. The fully
    // encoded path can: one has the single byte %E9, the other the UTF-8 pair %C3%A9.
    for (const FileInfoPtr &file : store->files()) {
        const QByteArray encoded = file->fileURL.path(QUrl::FullyEncoded).toLatin1();
        if (encoded.endsWith("/caf%E9.txt"))
            latin = file;
        else if (encoded.endsWith("/caf%C3%A9.txt"))
            utf8 = file;
    }
    ASSERT_TRUE(latin && utf8) << test::namesOf(store->files()).join(", ").toStdString();
    const QString latinCache = store->cacheFilePath(latin->fileURL);
    const QString utf8Cache = store->cacheFilePath(utf8->fileURL);
    EXPECT_EQ(utf8Cache, StandardFolders::ftpCachePath() + "/127.0.0.1/twins/caf\u00e9.txt");
    ASSERT_FALSE(latinCache.isEmpty());
    ASSERT_NE(latinCache, utf8Cache);
    // No clearing is needed between the two downloads, since the call waited for ends in the cache
    // path and the two paths were just shown to differ.
    store->viewURLIntoPath(latin->fileURL, latinCache);
    ASSERT_TRUE(waitForCall("viewFileAtURLWithMimeType " + latinCache));
    store->viewURLIntoPath(utf8->fileURL, utf8Cache);
    ASSERT_TRUE(waitForCall("viewFileAtURLWithMimeType " + utf8Cache));
    EXPECT_EQ(readFile(latinCache), "latin");
    EXPECT_EQ(readFile(utf8Cache), "utf-8");
}

// Cache names of names that are not UTF-8 come from their bytes: no two names share one.
TEST_F(FileHandlerFTPTest, CacheNamesOfNamesThatAreNotUtf8AreDistinct)
{
    // This store is never asked to connect: cacheFilePath() works from the URL it is given, so the
    // test needs no server.
    FileHandlerFTP store(QUrl("ftp://host.example/"));
    // The second pair is the subtle one. The first name is the bytes E9 FF, the second the literal
    // text "%E9" followed by the byte FF. If bytes were written as %XX and a real percent sign
    // were left alone, both would come out as "%E9%FF"; with the percent sign written as %25 the
    // second becomes "%25E9%FF". The third pair has the differing name as a folder in the middle
    // of the path.
    const struct
    {
        const char *a;
        const char *b;
    } pairs[] = {
        {"ftp://host.example/caf%E9", "ftp://host.example/caf%C3%A9"},
        {"ftp://host.example/%E9%FF", "ftp://host.example/%25E9%FF"},
        {"ftp://host.example/%E9/x", "ftp://host.example/%C3%A9/x"},
        {"ftp://host.example/%E0", "ftp://host.example/%C3%A0"},
    };
    for (const auto &p : pairs) {
        SCOPED_TRACE(std::string(p.a) + " " + p.b);
        const QString a = store.cacheFilePath(QUrl::fromEncoded(p.a));
        const QString b = store.cacheFilePath(QUrl::fromEncoded(p.b));
        // Without these two checks a refused URL, which gives an empty path, would pass as
        // different from the other.
        EXPECT_FALSE(a.isEmpty());
        EXPECT_FALSE(b.isEmpty());
        EXPECT_NE(a, b);
    }
}

// Pasted down, names that are not UTF-8 keep the server's bytes on disk, at the top and
// inside a folder (not their display text, which would read "caf\u00e9" or U+FFFD).
TEST_F(FileHandlerFTPTest, LatinOneNamesArePastedDownWithTheServersBytes)
{
    if (!haveServer())
        return;
    writeRawNamedFile(root() + "/latin-down", "caf\xe9.txt", "top");
    // The folder name holds E9 and E0 as raw bytes, so its path is built as a QByteArray and made
    // with mkdir(). Its parent exists already, made by the helper call above.
    const QByteArray inner = QFile::encodeName(root()) + "/latin-down/d\xe9j\xe0";
    ASSERT_EQ(::mkdir(inner.constData(), 0755), 0);
    {
        // The literal is split after \xfc because a hex escape takes in all the hex digits that
        // follow, and the b and e of "ber" are hex digits.
        const int fd = ::open((inner + "/\xfc"
                                       "ber.txt")
                                  .constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "inner", 5), 5);
        ::close(fd);
    }
    s_server->handOver();
    auto store = makeStore("/latin-down/");
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    // (Under the run's scratch folder, which takes the names that are no UTF-8 with it.)
    QTemporaryDir local{test::scratchTemplate()};
    test::TestPasteboard pasteboard;
    // The sources are the URLs from the listing, which carry the server's bytes, as they would
    // when a user copies rows.
    QList<QUrl> sources;
    for (const FileInfoPtr &record : store->files())
        sources << record->fileURL;
    ASSERT_EQ(sources.size(), 2);
    pasteboard.setFileURLs(sources);
    // The action is set before the paste is started. The direction follows from the URLs: remote
    // sources with a local target folder make this a download.
    store->setFileAction(FileHandler::CopyAction);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(QUrl::fromLocalFile(local.path()));
    ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    const QByteArray base = QFile::encodeName(local.path());
    // Opens by raw bytes, since a QString path couldn't name these files. At most 64 bytes are
    // read, which is plenty for the contents here, and "(missing)" keeps a file that can't be
    // opened apart from an empty one.
    const auto contents = [](const QByteArray &path) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        QByteArray bytes(64, '\0');
        const ssize_t n = fd >= 0 ? ::read(fd, bytes.data(), size_t(bytes.size())) : -1;
        if (fd >= 0)
            ::close(fd);
        return n >= 0 ? bytes.left(n) : QByteArray("(missing)");
    };
    EXPECT_EQ(contents(base + "/caf\xe9.txt"), "top");
    EXPECT_EQ(contents(base + "/d\xe9j\xe0/\xfc"
                              "ber.txt"),
              "inner");
    QByteArray out;
    // With -mindepth 1 the folder itself isn't counted, and no name here holds a newline, so each
    // line is one entry: the top file, the folder and the file inside it make 3. A second copy
    // under the display name would raise the count.
    test::runTool("find", {local.path(), "-mindepth", "1"}, &out);
    EXPECT_EQ(out.count('\n'), 3) << out.toStdString();
}

TEST_F(FileHandlerFTPTest, PasswordPromptsAndTheirAnswers)
{
    if (!haveServer())
        return;
    QDir().mkpath(root() + "/prompt");
    writeFile(root() + "/prompt/p.txt", "p");
    s_server->handOver();

    // No saved password: tag 50; "Open" with the right one lists and saves it.
    auto store = makeStore("/prompt/", "ftp", false);
    // Button 1 is "Open" and the list holds the text typed into the fields. It is queued before
    // the listing starts, because the question comes up while listed() waits.
    m_alerts.answer(FileHandlerFTP::PasswordTag, 1, {PureFtpdPeer::password()});
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    EXPECT_EQ(m_alerts.presentedTags(), QList<int>{FileHandlerFTP::PasswordTag});
    EXPECT_EQ(test::namesOf(store->files()), QStringList{"p.txt"});
    // Read back from the store's own lookup, which shows that the typed password was saved and not
    // just used once.
    EXPECT_EQ(store->passwordForURL(store->directoryURL()), PureFtpdPeer::password());

    // A restored tab never asks: the listing fails with the connection message.
    MemorySecretStore empty;
    // The password typed above is in m_secrets now, so an empty store is needed to bring back the
    // state in which a store would ask.
    SecretStore::setShared(&empty);
    auto restored = makeStore("/prompt/", "ftp", false);
    restored->setIgnorePassword(true);
    m_delegate.calls.clear();
    restored->contentOfURL(restored->directoryURL());
    ASSERT_TRUE(waitForCall("updateStatus Could not open connection to 127.0.0.1."));
    // Still the one question from the first store; the restored one added none.
    EXPECT_EQ(m_alerts.presentedTags().count(FileHandlerFTP::PasswordTag), 1);
    EXPECT_TRUE(m_alerts.presented().last().message.contains("Could not open connection to 127.0.0.1."));
    SecretStore::setShared(&m_secrets);

    // No user in the URL: tag 51 asks for both, and the URL takes the typed user.
    auto anonymous =
        std::make_unique<FileHandlerFTP>(QUrl(QString("ftp://127.0.0.1:%1/prompt/").arg(s_server->port())));
    anonymous->setDelegate(&m_delegate);
    // Two fields this time, the user first and then the password.
    m_alerts.answer(FileHandlerFTP::UserAndPasswordTag, 1, {PureFtpdPeer::user(), PureFtpdPeer::password()});
    ASSERT_TRUE(listed(*anonymous, anonymous->directoryURL()));
    EXPECT_EQ(anonymous->directoryURL().userName(), PureFtpdPeer::user());
    EXPECT_EQ(test::namesOf(anonymous->files()), QStringList{"p.txt"});
}

// The typed password lands in the Secret Service (read back with secret-tool, its own
// client) once the server took it, and in no file of the scratch home.
TEST_F(FileHandlerFTPTest, ATypedPasswordIsSavedInTheSecretService)
{
    if (!haveServer() || !test::requireTool("gnome-keyring-daemon") ||
        !test::requireTool("dbus-run-session") || !test::requireTool("secret-tool"))
        return;
    ASSERT_TRUE(test::SecretServicePeer::shared());
    // With no shared store set, the password goes to the real Secret Service of the test's
    // session, where secret-tool can find it.
    SecretStore::setShared(nullptr);
    QDir().mkpath(root() + "/keyring");
    s_server->handOver();
    // These attributes have to match the saved item, or secret-tool finds nothing. The clean-up
    // reuses the list with its first word replaced: mid(1) drops "lookup" and "clear" takes its
    // place.
    const QStringList lookup = {"lookup",
                                "xdg:schema",
                                SecretServiceStore::SchemaName,
                                "account",
                                PureFtpdPeer::user(),
                                "protocol",
                                "ftp",
                                "server",
                                "127.0.0.1",
                                "port",
                                QString::number(s_server->port()),
                                "accessGroup",
                                QString::fromLatin1(FileHandler::KeychainAccessGroup)};
    // The keyring is the program's: the item saved here goes with the test.
    const auto forget =
        qScopeGuard([&] { test::runTool("secret-tool", QStringList{"clear"} + lookup.mid(1)); });

    // A wrong password is asked again and never saved; the right one is saved after the listing.
    auto store = makeStore("/keyring/", "ftp", false);
    // Answers with the same tag are used in the order they were queued: the wrong password goes to
    // the first question, the right one to the second.
    m_alerts.answer(FileHandlerFTP::PasswordTag, 1, {"wrong password"});
    m_alerts.answer(FileHandlerFTP::PasswordTag, 1, {PureFtpdPeer::password()});
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    ASSERT_TRUE(test::waitFor([&] { return m_alerts.presentedTags().size() == 2; }));
    EXPECT_TRUE(waitForCall("updateStatus 127.0.0.1"));
    QByteArray out;
    ASSERT_EQ(test::runTool("secret-tool", lookup, &out), 0);
    EXPECT_EQ(QString::fromUtf8(out), PureFtpdPeer::password());
    QByteArray found;
    // grep exits with 0 when it finds a match, so any other code is wanted. -F takes the password
    // as plain text and -- keeps it from being read as an option; the files listed by -l go into
    // the failure message.
    EXPECT_NE(test::runTool("grep", {"-rlF", "--", PureFtpdPeer::password(), s_home->path()}, &found), 0)
        << found.toStdString();
    SecretStore::setShared(&m_secrets);
}

// The saved password is looked up off the main thread: while the keyring waits to be
// unlocked the window goes on (its event loop runs), and the listing follows the unlock.
TEST_F(FileHandlerFTPTest, SavedPasswordIsLookedUpOffTheMainThread)
{
    if (!haveServer())
        return;
    test::SlowKeyringSecretStore keyring;
    SecretStore::setShared(&keyring);
    QDir().mkpath(root() + "/locked");
    writeFile(root() + "/locked/l.txt", "l");
    s_server->handOver();
    auto store = makeStore("/locked/");
    // Saving it here was the test's own doing.
    keyring.onMainThread = 0;
    m_delegate.calls.clear();
    store->contentOfURL(store->directoryURL());
    // The lookup has to be still waiting at this point, and the listing must not have finished.
    // Only then does the unlock below show that the listing follows it.
    ASSERT_TRUE(keyring.waitsWhileTheWindowGoesOn());
    EXPECT_FALSE(m_delegate.calls.contains("sortFilesAndUpdateTable"));
    keyring.unlock();
    ASSERT_TRUE(waitForCall("sortFilesAndUpdateTable"));
    EXPECT_EQ(test::namesOf(store->files()), QStringList{"l.txt"});
    // The count was set to 0 after makeStore(), so anything above 0 would be a keyring access by
    // the store on the main thread.
    EXPECT_EQ(keyring.onMainThread, 0);
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    // The store goes first, while the keyring it was using is still the shared one. Then m_secrets
    // is put back before the local keyring is destroyed.
    store.reset();
    SecretStore::setShared(&m_secrets);
}

TEST_F(FileHandlerFTPTest, APasswordInTheURLIsUsedButNotKept)
{
    if (!haveServer())
        return;
    QDir().mkpath(root() + "/given");
    s_server->handOver();
    QUrl url(s_server->url("ftp", "/given/"));
    url.setPassword(PureFtpdPeer::password());
    // Built through the registry and not with makeStore(), which would save the password. The cast
    // then shows that the registration in SetUpTestSuite picks this class for the URL.
    auto store = FileHandlerRegistry::fileHandlerForURL(url);
    auto *ftp = dynamic_cast<FileHandlerFTP *>(store.get());
    ASSERT_TRUE(ftp);
    ftp->setDelegate(&m_delegate);
    ASSERT_TRUE(listed(*ftp, url));
    EXPECT_TRUE(m_delegate.calls.contains("updateStatus 127.0.0.1"));
    EXPECT_TRUE(ftp->directoryURL().password().isEmpty());
    EXPECT_FALSE(ftp->directoryURL().toString().contains(PureFtpdPeer::password()));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    // Nothing was saved: the password belongs to this store only.
    EXPECT_TRUE(ftp->passwordForURL(ftp->directoryURL()).isNull());
    for (const char *scheme : {"ftp", "ftps", "sftp"})
        EXPECT_TRUE(FileHandlerRegistry::hasScheme(scheme));
}

TEST_F(FileHandlerFTPTest, ConnectionFailuresNeverPrompt)
{
    if (!haveServer())
        return;
    // The URLs name a user and no password is saved, the state in which a server that answers
    // would lead to the password question. Here no connection comes about: nothing is expected to
    // listen on port 1, and names under .invalid are reserved so that they don't resolve. The sftp
    // case ends in a message of its own.
    const struct
    {
        const char *url;
        const char *status;
    } cases[] = {
        {"ftp://zembo@127.0.0.1:1/", "updateStatus Could not open connection to 127.0.0.1."},
        {"ftp://zembo@no-such-host.invalid/",
         "updateStatus Could not open connection to no-such-host.invalid."},
        {"sftp://zembo@127.0.0.1:1/", "updateStatus Connection to FTP server failed."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        FileHandlerFTP store{QUrl(c.url)};
        store.setDelegate(&m_delegate);
        m_delegate.calls.clear();
        store.contentOfURL(QUrl(c.url));
        ASSERT_TRUE(waitForCall(c.status)) << m_delegate.calls.join('\n').toStdString();
    }
    // Checked once after the loop, since the alerts of all three cases add up. Failure messages
    // may be among them; only the two password questions are ruled out.
    EXPECT_FALSE(m_alerts.presentedTags().contains(FileHandlerFTP::PasswordTag));
    EXPECT_FALSE(m_alerts.presentedTags().contains(FileHandlerFTP::UserAndPasswordTag));
}

TEST_F(FileHandlerFTPTest, CertificatePrompt)
{
    if (!haveServer())
        return;
    QDir().mkpath(root() + "/tls");
    writeFile(root() + "/tls/t.txt", "t");
    s_server->handOver();

    // Cancel: nothing listed, the connection message.
    auto store = makeStore("/tls/", "ftps");
    // The password is saved by makeStore(), so the certificate is the only thing left to ask
    // about. Button 0 is Cancel.
    m_alerts.answer(FileHandlerFTP::CertificateTag, 0);
    m_delegate.calls.clear();
    store->contentOfURL(store->directoryURL());
    ASSERT_TRUE(waitForCall("updateStatus Could not open connection to 127.0.0.1."));
    ASSERT_EQ(m_alerts.presented().first().tag, FileHandlerFTP::CertificateTag);
    // The expected text is computed from the issued certificate's DER file, not from anything the
    // store reports, so the user is shown the fingerprint of the server's real certificate.
    EXPECT_TRUE(m_alerts.presented().first().message.contains(
        ServerTrust::fingerprintText(ServerTrust::fingerprint(readFile(s_certificate->der)))));

    // A restored tab neither asks nor accepts.
    auto restored = makeStore("/tls/", "ftps");
    restored->setIgnorePassword(true);
    m_delegate.calls.clear();
    restored->contentOfURL(restored->directoryURL());
    ASSERT_TRUE(waitForCall("updateStatus Could not open connection to 127.0.0.1."));
    EXPECT_EQ(m_alerts.presentedTags().count(FileHandlerFTP::CertificateTag), 1);

    // Accept: listed, and later listings do not ask again.
    m_alerts.answer(FileHandlerFTP::CertificateTag, 1);
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    EXPECT_EQ(test::namesOf(store->files()), QStringList{"t.txt"});
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    // Two in all: the cancelled question and the accepted one. The cancel was not remembered,
    // since the same store asked again, while the second listing after the acceptance added
    // nothing.
    EXPECT_EQ(m_alerts.presentedTags().count(FileHandlerFTP::CertificateTag), 2);
}

TEST_F(FileHandlerFTPTest, PastesTreesDownAndUp)
{
    if (!haveServer())
        return;
    const QString served = root() + "/tree";
    writeFile(served + "/top.txt", "top");
    writeFile(served + "/.dot", "dot");
    // The tree has a hidden file, a larger file, a nested folder and an empty one, so that the
    // comparison with diff covers more than a flat folder of small texts.
    writeFile(served + "/a/one.bin", QByteArray(100000, '1'));
    writeFile(served + "/a/b/two.txt", "two");
    QDir().mkpath(served + "/a/empty");
    s_server->handOver();
    QTemporaryDir local;
    test::TestPasteboard pasteboard;

    // Listed from the server's root, so that "tree" is itself a row that can be copied as a whole
    // folder.
    auto store = makeStore("/");
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    const FileInfoPtr tree = store->fileInfoForFileName("tree");
    ASSERT_TRUE(tree);
    pasteboard.setFileURLs({tree->fileURL});
    store->setFileAction(FileHandler::CopyAction);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(QUrl::fromLocalFile(local.path()));
    ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    // Empty folders are not made by a download (the tree is made as files are placed).
    QDir().mkpath(local.path() + "/tree/a/empty");
    EXPECT_EQ(diffTrees(served, local.path() + "/tree"), 0);
    // Copying a folder needs listings of what is inside it. Afterwards the load mode is 0 again,
    // the queue is empty and the tab still stands on its own folder, not on the last one listed.
    EXPECT_EQ(store->ftpMetadataLoadMode(), 0);
    EXPECT_TRUE(store->fileQueue().isEmpty());
    EXPECT_EQ(store->directoryURL(), QUrl(s_server->url("ftp", "/")));

    // And back up under another name, moved: the local tree goes once the server holds it.
    QDir().rename(local.path() + "/tree", local.path() + "/uptree");
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/uptree")});
    store->setFileAction(FileHandler::MoveAction);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(store->directoryURL());
    ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
    // The served original is the reference again. The local copy can't be, since the move has
    // removed it by now.
    EXPECT_EQ(diffTrees(served, root() + "/uptree"), 0);
    EXPECT_FALSE(QFileInfo::exists(local.path() + "/uptree"));
}

TEST_F(FileHandlerFTPTest, UploadClashAsksAndRenameKeepsBoth)
{
    if (!haveServer())
        return;
    writeFile(root() + "/clash/same.txt", "server");
    s_server->handOver();
    QTemporaryDir local;
    writeFile(local.path() + "/same.txt", "local");
    test::TestPasteboard pasteboard;

    auto store = makeStore("/clash/");
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/same.txt")});
    store->setFileAction(FileHandler::CopyAction);
    m_alerts.answer(FileHandler::UploadExistsTag, 0);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(store->directoryURL());
    // The wait is for the question, as a cancelled upload gives no updateBrowsers to wait for.
    // Pending events are then run, so that an upload started in spite of the cancel has a chance
    // to show before the file is read.
    ASSERT_TRUE(
        test::waitFor([&] { return m_alerts.presentedTags().contains(FileHandler::UploadExistsTag); }));
    test::settleEvents();
    EXPECT_EQ(readFile(root() + "/clash/same.txt"), "server");
    EXPECT_TRUE(store->fileQueue().isEmpty());

    // Overwrite replaces it.
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/same.txt")});
    // Button 2 is "Overwrite". The old answer was used up by the first question, so a new one is
    // queued.
    m_alerts.answer(FileHandler::UploadExistsTag, 2);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(store->directoryURL());
    ASSERT_TRUE(waitForCall("updateBrowsers"));
    EXPECT_EQ(readFile(root() + "/clash/same.txt"), "local");
}

// An edited cache copy goes back over the file it was opened from: without a question while
// the server's file is the one downloaded (the size and date its listing gave), with the question
// saying it changed there otherwise; cmp is the oracle for what the server holds.
TEST_F(FileHandlerFTPTest, AnEditedCopyGoesBackUnaskedUnlessTheFileChangedOnTheServer)
{
    if (!haveServer())
        return;
    const QString served = root() + "/edit/note.txt";
    writeFile(served, "first line\n");
    s_server->handOver();
    auto store = makeStore("/edit/");
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    const FileInfoPtr record = store->fileInfoForFileName("note.txt");
    ASSERT_TRUE(record);
    // The URL is copied out of the record because it serves as the target of each write-back
    // below, and the records are looked up afresh when their size and date are checked.
    const QUrl url = record->fileURL;
    const QString cache = store->cacheFilePath(url);
    m_delegate.calls.clear();
    store->viewURLIntoPath(url, cache);
    ASSERT_TRUE(waitForCall("viewFileAtURLWithMimeType " + cache));

    // cmp exits with 0 only when both files hold the same bytes, so this compares the server's
    // file on disk with the cache copy without going through the store.
    const auto cmp = [&] { return test::runTool("cmp", {served, cache}); };
    // What the browser does when the viewer reports the saved copy.
    const auto writeBack = [&](const QByteArray &edited) {
        writeFile(cache, edited);
        m_delegate.calls.clear();
        store->queueSourceURLAndTargetURL(QUrl::fromLocalFile(cache), url);
        store->processQueue();
    };

    writeBack("first line\nand a second one\n");
    ASSERT_TRUE(waitForCall("deselectAllAndUpdateBrowser")) << m_alerts.presented().size();
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_EQ(cmp(), 0);
    // The viewer's screen stays; the row has the server's new size and date, and so has the copy.
    EXPECT_FALSE(m_delegate.calls.contains("updateBrowsers"));
    const qint64 servedDate = QFileInfo(served).lastModified().toSecsSinceEpoch();
    EXPECT_EQ(store->fileInfoForURL(url)->fileSize, quint64(QFileInfo(served).size()));
    EXPECT_EQ(store->fileInfoForURL(url)->modificationDate.toSecsSinceEpoch(), servedDate);
    // The copy and the row both take the date the server gave the new file. Had they kept the old
    // one, the next save would take the store's own upload for a change made by someone else.
    EXPECT_EQ(QFileInfo(cache).lastModified().toSecsSinceEpoch(), servedDate);
    EXPECT_TRUE(store->fileQueue().isEmpty());

    // Saved twice in a row: the second goes back unasked as well.
    writeBack("first line\nand a second one\nand a third\n");
    ASSERT_TRUE(waitForCall("deselectAllAndUpdateBrowser"));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_EQ(cmp(), 0);

    // The two ways in which the server's file can differ from the one opened. In the first run it
    // shrinks from the 40 bytes of the last save to 18; in the second the 40 or more bytes stay as
    // they are and only the date moves.
    struct Change
    {
        const char *what;
        QByteArray bytes; // written by another client; empty: the same bytes, a later date
    };
    const Change changes[] = {{"another size", "changed elsewhere\n"}, {"the same size, another date", {}}};
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        const QByteArray before = readFile(served);
        if (!change.bytes.isEmpty())
            writeFile(served, change.bytes);
        QFile file(served);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // One hour is added to the current date. A plain rewrite could fall in the same second as
        // the last upload and leave nothing to notice, which matters most in the run where the
        // size stays the same.
        ASSERT_TRUE(
            file.setFileTime(QFileInfo(served).lastModified().addSecs(3600), QFile::FileModificationTime));
        file.close();
        s_server->handOver();
        // Read after the change made by the other client, as this is what Cancel has to leave on
        // the server.
        const QByteArray elsewhere = readFile(served);
        // Alerts add up over both runs, so the counts are relative: the first run starts at 0 and
        // ends at 2, the second starts at 2.
        const int asked = int(m_alerts.presented().size());

        // Cancel leaves the server's file as it is and the edit in the copy.
        m_alerts.answer(FileHandler::UploadExistsTag, 0);
        writeBack(before + "edited meanwhile\n");
        ASSERT_TRUE(waitForCall("deselectAllAndUpdateBrowser"));
        ASSERT_EQ(m_alerts.presented().size(), asked + 1);
        const AlertRequest question = m_alerts.presented().last();
        EXPECT_EQ(question.tag, int(FileHandler::UploadExistsTag));
        EXPECT_EQ(question.message.toStdString(),
                  "The file note.txt was changed on the server since it was opened. Do you want to rename or "
                  "overwrite it?");
        // Cancel is button 0 and the others follow in this order, which makes Rename 1, Overwrite
        // 2 and Overwrite all 3. The numbers given to answer() are these.
        EXPECT_EQ(question.otherButtonTitles, (QStringList{"Rename", "Overwrite", "Overwrite all"}));
        EXPECT_EQ(readFile(served), elsewhere);
        EXPECT_EQ(readFile(cache), before + "edited meanwhile\n");
        EXPECT_TRUE(store->fileQueue().isEmpty());
        EXPECT_FALSE(m_delegate.calls.contains("updateBrowsers"));

        // Overwrite replaces it; the next save goes back unasked again.
        m_alerts.answer(FileHandler::UploadExistsTag, 2);
        // The same edit is sent again. Since the cancel uploaded nothing, the server's file still
        // differs from the one opened, so the question has to come a second time.
        writeBack(before + "edited meanwhile\n");
        ASSERT_TRUE(waitForCall("deselectAllAndUpdateBrowser"));
        EXPECT_EQ(m_alerts.presented().size(), asked + 2);
        EXPECT_EQ(cmp(), 0);
        writeBack(before + "edited meanwhile\nonce more\n");
        ASSERT_TRUE(waitForCall("deselectAllAndUpdateBrowser"));
        // Still two: after the overwrite the store compares with the file it has just uploaded.
        EXPECT_EQ(m_alerts.presented().size(), asked + 2);
        EXPECT_EQ(cmp(), 0);
        EXPECT_EQ(store->fileInfoForURL(url)->fileSize, quint64(QFileInfo(served).size()));
    }
}

TEST_F(FileHandlerFTPTest, DeletesATreeButNotALinkedOutsideFolder)
{
    if (!haveServer())
        return;
    writeFile(root() + "/del/x/y/z.txt", "z");
    writeFile(root() + "/del/x/w.txt", "w");
    writeFile(root() + "/del/keep.txt", "k");
    // The folder lies outside the served tree and is reached through a link inside x. A delete
    // that followed the link would remove "precious".
    QTemporaryDir outside;
    writeFile(outside.path() + "/precious", "p");
    ::symlink(outside.path().toLocal8Bit().constData(), (root() + "/del/x/link").toLocal8Bit().constData());
    s_server->handOver();

    auto store = makeStore("/del/");
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    const FileInfoPtr x = store->fileInfoForFileName("x");
    ASSERT_TRUE(x);
    m_delegate.calls.clear();
    store->deleteURLs({x->fileURL});
    // The tab is listed again after the delete, and that listing's end is the sign that all the
    // removals are done.
    ASSERT_TRUE(waitForCall("sortFilesAndUpdateTable")) << m_delegate.calls.join('\n').toStdString();
    // The listings of the delete leave the tab on its folder.
    EXPECT_EQ(store->directoryURL(), QUrl(s_server->url("ftp", "/del/")));
    EXPECT_FALSE(QFileInfo::exists(root() + "/del/x"));
    EXPECT_TRUE(QFileInfo::exists(root() + "/del/keep.txt"));
    EXPECT_EQ(readFile(outside.path() + "/precious"), "p");
    // Deepest first: the folder itself goes last.
    QStringList removed = m_delegate.calls.filter("removeFile ");
    ASSERT_FALSE(removed.isEmpty());
    EXPECT_TRUE(removed.last().endsWith("/del/x/")) << removed.join('\n').toStdString();
    // indexOf() with an expression has to match the whole entry, hence the leading ".*". The file
    // z.txt must come before its folder y/, because an FTP server refuses to remove a folder that
    // still has something in it.
    EXPECT_LT(removed.indexOf(QRegularExpression(".*/x/y/z.txt$")),
              removed.indexOf(QRegularExpression(".*/x/y/$")));
}

TEST_F(FileHandlerFTPTest, RenameAndCreateFolder)
{
    if (!haveServer())
        return;
    writeFile(root() + "/ren/a.txt", "a");
    writeFile(root() + "/ren/taken.txt", "t");
    s_server->handOver();
    auto store = makeStore("/ren/");
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    const QUrl folder = store->directoryURL();

    m_delegate.calls.clear();
    // False is not a failure here: the folder is made while the event loop runs, and fileCreated
    // reports it later.
    EXPECT_FALSE(
        store->createDirectoryAtURLAttributes(FileHandler::urlByAppendingName(folder, "new dir"), {}));
    ASSERT_TRUE(waitForCall("fileCreated"));
    EXPECT_TRUE(QFileInfo(root() + "/ren/new dir").isDir());

    m_delegate.calls.clear();
    store->renameURLToURL(store->fileInfoForFileName("a.txt")->fileURL,
                          FileHandler::urlByAppendingName(folder, "b.txt"));
    ASSERT_TRUE(waitForCall("updateBrowsers"));
    EXPECT_EQ(readFile(root() + "/ren/b.txt"), "a");

    // Onto a taken name: refused, nothing replaced.
    ASSERT_TRUE(listed(*store, folder));
    // The listing just above brought b.txt into the records, which this lookup by name needs, as
    // its result is used without a check.
    store->renameURLToURL(store->fileInfoForFileName("b.txt")->fileURL,
                          FileHandler::urlByAppendingName(folder, "taken.txt"));
    ASSERT_TRUE(test::waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    EXPECT_EQ(m_alerts.presented().last().message, "The file b.txt could not be moved.");
    // Both files are read, so neither a replaced target nor a lost source would go unnoticed.
    EXPECT_EQ(readFile(root() + "/ren/taken.txt"), "t");
    EXPECT_EQ(readFile(root() + "/ren/b.txt"), "a");

    // Into a folder that is not there: the server refuses, the message names the file.
    const int asked = int(m_alerts.presented().size());
    QUrl missing = FileHandler::urlByAppendingName(folder, "no such folder");
    store->renameURLToURL(store->fileInfoForFileName("b.txt")->fileURL,
                          FileHandler::urlByAppendingName(missing, "b.txt"));
    // The alert of the refused rename is still in the list, so this waits for the count to grow
    // and not for the list to be non-empty.
    ASSERT_TRUE(test::waitFor([&] { return m_alerts.presented().size() > asked; }));
    EXPECT_EQ(m_alerts.presented().last().message, "The file b.txt could not be moved.");
    EXPECT_EQ(readFile(root() + "/ren/b.txt"), "a");
}

// A folder that cannot be made outside a transfer: the browser is unlocked, the alert (which
// gives the creating screen its input back) names it, and no success is reported.
TEST_F(FileHandlerFTPTest, AFailedFolderCreationIsReportedToTheCreatingScreen)
{
    if (!haveServer())
        return;
    // Adds unlockGUI to the recorded calls. It is declared before the store, so it outlives the
    // store that points to it.
    struct CreationDelegate : test::RecordingDelegate
    {
        void unlockGUI() override { calls << "unlockGUI"; }
    } delegate;
    QDir().mkpath(root() + "/mkfail");
    s_server->handOver();
    auto store = makeStore("/mkfail/");
    store->setDelegate(&delegate);
    // Only the last folder is asked for, and its parent doesn't exist, so the server has to
    // refuse. The alert names "child", and the last check makes sure that the parent wasn't made
    // along the way.
    const QUrl target = FileHandler::urlByAppendingName(
        FileHandler::urlByAppendingName(store->directoryURL(), "missing parent"), "child");
    EXPECT_FALSE(store->createDirectoryAtURLAttributes(target, {}));
    ASSERT_TRUE(test::waitFor([&] { return !m_alerts.presented().isEmpty(); }))
        << delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(delegate.calls.contains("unlockGUI"));
    EXPECT_FALSE(delegate.calls.contains("fileCreated"));
    EXPECT_EQ(m_alerts.presented().last().message, "Unable to create child.");
    EXPECT_FALSE(QFileInfo::exists(root() + "/mkfail/missing parent"));
}

// A folder of the cache replaced by a link (the mobile user owns the cache; as root the
// store writes there): the download fails instead of writing where the link points.
TEST_F(FileHandlerFTPTest, ACacheFolderReplacedByALinkIsNotFollowed)
{
    if (!haveServer())
        return;
    writeFile(root() + "/linked/f.txt", "server file");
    s_server->handOver();
    auto store = makeStore("/linked/");
    ASSERT_TRUE(listed(*store, store->directoryURL()));
    const FileInfoPtr file = store->fileInfoForFileName("f.txt");
    ASSERT_TRUE(file);
    // The path is worked out before the link exists. Nothing may create the host's folder in
    // between, or the symlink() call below would fail because the name is taken.
    const QString cache = store->cacheFilePath(file->fileURL);
    ASSERT_TRUE(cache.startsWith(StandardFolders::ftpCachePath() + "/127.0.0.1/"));
    QTemporaryDir outside;
    // Makes only the cache's top folder, so that the next component, the host's, is the one that
    // gets replaced by the link.
    ASSERT_TRUE(QDir().mkpath(StandardFolders::ftpCachePath()));
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                        QFile::encodeName(StandardFolders::ftpCachePath() + "/127.0.0.1").constData()),
              0);
    store->viewURLIntoPath(file->fileURL, cache);
    ASSERT_TRUE(test::waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    EXPECT_EQ(m_alerts.presented().last().message, "Download of file f.txt failed.");
    // Hidden entries are included, so a temporary or half-written file left behind the link would
    // be found too.
    EXPECT_TRUE(
        QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // The calls are joined into one text so that any entry with viewFileAtURL in it counts,
    // whatever its arguments.
    EXPECT_FALSE(m_delegate.calls.join('\n').contains("viewFileAtURL"));

    // Without the link the same download lands in the cache.
    ASSERT_TRUE(QFile::remove(StandardFolders::ftpCachePath() + "/127.0.0.1"));
    store->viewURLIntoPath(file->fileURL, cache);
    ASSERT_TRUE(waitForCall("viewFileAtURLWithMimeType " + cache));
    EXPECT_EQ(readFile(cache), "server file");
}

TEST_F(FileHandlerFTPTest, CacheFilePathStaysInTheCache)
{
    // The store's URL has a user and a port, yet the expected paths hold only the host name. The
    // first two cases show it: another user, port or scheme on the same host leads to the same
    // cache file.
    FileHandlerFTP store(QUrl("ftp://u@host.example:2121/"));
    const QString cache = StandardFolders::ftpCachePath();
    // In the accepted cases %20 and %23 are decoded, UTF-8 names appear as text, single bytes that
    // aren't UTF-8 stay as %XX, and a percent sign is written as %25 in either kind of name. The
    // refused ones give an empty path: "." and ".." components even when spelled %2E, an encoded
    // slash that would add a path level, a zero byte that would cut the path short in C calls, a
    // URL without a file name, and a scheme that isn't FTP.
    const struct
    {
        const char *url;
        QString expected;
    } cases[] = {
        {"ftp://u@host.example:2121/a/b.txt", cache + "/host.example/a/b.txt"},
        {"ftps://other@host.example/a/b.txt", cache + "/host.example/a/b.txt"},
        {"ftp://host.example/sp%20ace/%23x", cache + "/host.example/sp ace/#x"},
        {"ftp://host.example/caf%C3%A9", cache + "/host.example/caf\u00e9"},
        {"ftp://host.example/caf%E9", cache + "/host.example/caf%E9"},
        {"ftp://host.example/d%E9j%E0/100%25%E9.txt", cache + "/host.example/d%E9j%E0/100%25%E9.txt"},
        {"ftp://host.example/100%25/%C3%A9t%C3%A9", cache + "/host.example/100%25/\u00e9t\u00e9"},
        {"ftp://host.example/a/../../etc/passwd", QString()},
        {"ftp://host.example/a/%2E%2E/x", QString()},
        {"ftp://host.example/./x", QString()},
        {"ftp://host.example/a%2Fb", QString()},
        {"ftp://host.example/a%00b", QString()},
        {"ftp://host.example/", QString()},
        {"http://host.example/a", QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        // fromEncoded() takes the URL in its percent-encoded form, so spellings such as %2F and
        // %E9 reach cacheFilePath() as they are written in the table.
        EXPECT_EQ(store.cacheFilePath(QUrl::fromEncoded(c.url)), c.expected);
    }
}

TEST_F(FileHandlerFTPTest, LinksAndOtherStoresAreRefused)
{
    if (!haveServer())
        return;
    QDir().mkpath(root() + "/refuse");
    s_server->handOver();
    QTemporaryDir local;
    writeFile(local.path() + "/l.txt", "l");
    test::TestPasteboard pasteboard;
    auto store = makeStore("/refuse/");
    ASSERT_TRUE(listed(*store, store->directoryURL()));

    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/l.txt")});
    // A link from a local file to a server folder has no counterpart in FTP. The refusal has to
    // come before anything is queued.
    store->setFileAction(FileHandler::LinkAction);
    store->processFilesWithTargetURL(store->directoryURL());
    ASSERT_TRUE(test::waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    EXPECT_EQ(m_alerts.presented().last().message, "Links can only be made between local files.");
    EXPECT_TRUE(store->fileQueue().isEmpty());

    // A source that is neither local nor on this server, with a remote target: the store would
    // need both ends at once, so it refuses by the URLs alone and no such server has to exist.
    pasteboard.setFileURLs({QUrl("fake://server/f.txt")});
    store->setFileAction(FileHandler::CopyAction);
    store->processFilesWithTargetURL(store->directoryURL());
    // Exactly two, one alert for each refused paste.
    ASSERT_TRUE(test::waitFor([&] { return m_alerts.presented().size() == 2; }));
    EXPECT_EQ(m_alerts.presented().last().message,
              "Copying/Moving between remote file systems is not supported.");
    EXPECT_TRUE(store->fileQueue().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root() + "/refuse/l.txt"));
}

} // namespace
} // namespace zembo
