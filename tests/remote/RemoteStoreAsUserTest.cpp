// The remote stores as root for the scratch account, against real servers (pure-ftpd, which
// serves names as their bytes, and Apache WebDAV): a remote folder pasted into a local one
// where a link stands in its way, the cache root replaced by a link, and two server names
// whose cache names once met. Each case checks with find and cmp that nothing outside the
// chosen folder changed and that the server's bytes arrived.
#include "remote/FileHandlerFTP.h"
#include "remote/FileHandlerWebDAV.h"

#include "StoreTestSupport.h"
#include "peers/ApacheDavPeer.h"
#include "peers/PureFtpdPeer.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/LinkRacer.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {
namespace {

using test::ApacheDavPeer;
using test::PureFtpdPeer;

// A file whose name is the given bytes, with the given bytes and modification time.
void writeRaw(const QByteArray &path, const QByteArray &bytes, time_t modified = 0)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
    if (modified) {
        const struct timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
}

// The bytes of the file at the path (given as bytes: names that are not UTF-8 too), or
// "(missing)".
QByteArray contents(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "(missing)";
    QByteArray bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

// True when the two files hold the same bytes.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    const QByteArray left = contents(a);
    EXPECT_NE(left, "(missing)") << a.constData();
    return left == contents(b);
}

// find as the oracle for "nothing changed": every entry below the folder with its kind,
// size, owner, mode, modification time and link target.
QByteArray snapshot(const QString &folder)
{
    QByteArray out;
    test::runTool("find", {folder, "-printf", "%P %y %s %U %m %T@ %l\n"}, &out);
    QList<QByteArray> lines = out.split('\n');
    std::sort(lines.begin(), lines.end());
    return lines.join('\n');
}

struct stat lstatOf(const QByteArray &path)
{
    struct stat status
    {
    };
    EXPECT_EQ(::lstat(path.constData(), &status), 0) << path.constData();
    return status;
}

class RemoteStoreAsUser : public test::ScratchUserTest
{
protected:
    static void SetUpTestSuite()
    {
        s_home = new test::ScratchHome;
        FileHandlerFTP::registerForFTPURLs();
        FileHandlerWebDAV::registerForWebDAVURLs();
    }

    static void TearDownTestSuite()
    {
        delete s_pure;
        delete s_dav;
        delete s_home;
        s_pure = nullptr;
        s_dav = nullptr;
    }

    // The servers, each started the first time a test of this program asks for it.
    static PureFtpdPeer *pure()
    {
        if (!s_pure) {
            s_pure = new PureFtpdPeer;
            if (!s_pure->start())
                ADD_FAILURE() << s_pure->error().toStdString();
        }
        return s_pure->port() ? s_pure : nullptr;
    }
    static ApacheDavPeer *dav()
    {
        if (!s_dav) {
            s_dav = new ApacheDavPeer;
            if (!s_dav->start())
                ADD_FAILURE() << s_dav->error().toStdString();
        }
        return s_dav->port() ? s_dav : nullptr;
    }

    void SetUp() override
    {
        test::ScratchUserTest::SetUp();
        SecretStore::setShared(&m_secrets);
    }
    void TearDown() override
    {
        SecretStore::setShared(nullptr);
        test::ScratchUserTest::TearDown();
    }

    template <typename Store> std::unique_ptr<Store> makeStore(const QString &url, const QString &password)
    {
        KeychainItemWrapper item{QUrl(url), QString::fromLatin1(FileHandler::KeychainAccessGroup)};
        item.setObjectForKey(password, KeychainItemWrapper::ValueData);
        auto store = std::make_unique<Store>(QUrl(url));
        store->setDelegate(&m_delegate);
        return store;
    }

    bool listed(FileHandler &store)
    {
        m_delegate.calls.clear();
        store.contentOfURL(store.directoryURL());
        if (!test::waitFor([&] { return m_delegate.calls.contains("sortFilesAndUpdateTable"); }))
            return false;
        store.setupSectionsForFiles(store.files());
        return true;
    }

    // Pastes the sources into the local folder as a copy; true once the run has ended (the
    // browsers updated, or the clash answered with Cancel).
    bool paste(FileHandler &store, const QList<QUrl> &sources, const QString &folder)
    {
        test::TestPasteboard pasteboard;
        pasteboard.setFileURLs(sources);
        store.setFileAction(FileHandler::CopyAction);
        store.setOverwrite(false);
        store.setOverwriteAll(false);
        store.setRename(false);
        m_delegate.calls.clear();
        store.processFilesWithTargetURL(QUrl::fromLocalFile(folder));
        return test::waitFor([&] {
            return m_delegate.calls.contains("updateBrowsers") ||
                   m_delegate.calls.contains("deselectAllAndUpdateBrowser");
        });
    }

    QByteArray home(const QByteArray &relative) const
    {
        return QFile::encodeName(account->home) + '/' + relative;
    }
    QByteArray home(const QString &relative) const { return home(QFile::encodeName(relative)); }
    QByteArray home(const char *relative) const { return home(QByteArray(relative)); }

    MemorySecretStore m_secrets;
    test::RecordingDelegate m_delegate;
    ScriptedAlertPresenter m_alerts;
    static inline test::ScratchHome *s_home = nullptr;
    static inline PureFtpdPeer *s_pure = nullptr;
    static inline ApacheDavPeer *s_dav = nullptr;
};

// A remote folder "d" pasted into a folder where "d" (or a file below it) is a link to a
// folder of the user's elsewhere: the link is a clash like any file, named in the prompt;
// Overwrite replaces the link itself, Rename makes the folder under a free name, Cancel
// leaves everything as it was; what the link names never changes.
TEST_F(RemoteStoreAsUser, APastedFolderNeverWritesThroughALinkInItsWay)
{
    PureFtpdPeer *server = pure();
    if (!server)
        return;
    const QString served = server->root() + "/linked/d";
    ASSERT_TRUE(QDir().mkpath(served));
    writeRaw(QFile::encodeName(served + "/new.txt"), "the server's new file");
    writeRaw(QFile::encodeName(served + "/victim.txt"), "the server's victim");
    server->handOver();
    auto store = makeStore<FileHandlerFTP>(server->url("ftp", "/linked/"), PureFtpdPeer::password());
    ASSERT_TRUE(listed(*store));
    const FileInfoPtr d = store->fileInfoForFileName("d");
    ASSERT_TRUE(d && d->isFolder);

    enum class Planted { FolderLink, FileLink };
    const struct
    {
        const char *what;
        Planted planted;
        int answer; // 0 Cancel, 1 Rename, 2 Overwrite, 3 Overwrite all
        QString asked;
        // Where the server's two files are to be found afterwards (empty: nowhere).
        QString placedIn;
    } cases[] = {
        {"folder link, Cancel", Planted::FolderLink, 0, "d", ""},
        {"folder link, Rename", Planted::FolderLink, 1, "d", "paste/d (1)"},
        {"folder link, Overwrite", Planted::FolderLink, 2, "d", "paste/d"},
        {"folder link, Overwrite all", Planted::FolderLink, 3, "d", "paste/d"},
        {"file link, Overwrite", Planted::FileLink, 2, "new.txt", "paste/d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clearHome();
        const QString outside = userFolder("outside");
        writeRaw(home("outside/victim.txt"), "precious");
        ASSERT_EQ(::lchown(home("outside/victim.txt").constData(), account->uid, account->gid), 0);
        const QString pasteFolder = userFolder("paste");
        if (c.planted == Planted::FolderLink) {
            plantLink("paste/d", outside);
        } else {
            userFolder("paste/d");
            plantLink("paste/d/new.txt", outside + "/victim.txt");
        }
        const QByteArray before = snapshot(outside);
        const qsizetype asked = m_alerts.presented().size();

        m_alerts.answer(FileHandler::DownloadExistsTag, c.answer);
        ASSERT_TRUE(paste(*store, {d->fileURL}, pasteFolder)) << m_delegate.calls.join('\n').toStdString();

        // The clash was asked about once, naming what stands in the way.
        ASSERT_EQ(m_alerts.presented().size(), asked + 1);
        EXPECT_EQ(m_alerts.presented().last().tag, int(FileHandler::DownloadExistsTag));
        EXPECT_EQ(m_alerts.presented().last().message,
                  "The file " + c.asked +
                      " exists already in current directory. Do you want to rename or overwrite it?");
        // The folder the link names is as it was.
        EXPECT_EQ(snapshot(outside), before);
        {
            QFile victim(outside + "/victim.txt");
            ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
            EXPECT_EQ(victim.readAll(), "precious");
        }
        if (c.placedIn.isEmpty()) {
            // Cancel: the link stays and nothing was made.
            EXPECT_TRUE(S_ISLNK(lstatOf(home("paste/d")).st_mode));
            EXPECT_EQ(QDir(pasteFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{"d"});
            continue;
        }
        // The server's bytes arrived in a real folder of the user's.
        const struct stat folder = lstatOf(home(c.placedIn));
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_uid, account->uid);
        EXPECT_TRUE(sameBytes(home(c.placedIn + "/new.txt"), QFile::encodeName(served + "/new.txt")));
        EXPECT_TRUE(sameBytes(home(c.placedIn + "/victim.txt"), QFile::encodeName(served + "/victim.txt")));
        EXPECT_EQ(lstatOf(home(c.placedIn + "/new.txt")).st_uid, account->uid);
        if (c.answer == 1) {
            EXPECT_TRUE(S_ISLNK(lstatOf(home("paste/d")).st_mode)) << "Rename keeps the link";
        }
    }
}

// The cache root, or the folder above it, replaced by a link to a folder only root may enter:
// opening a file of an FTP or WebDAV tab makes nothing there and says why; without the link
// the same file opens from a cache of the user's.
TEST_F(RemoteStoreAsUser, ACacheRootReplacedByALinkLeadsNowhere)
{
    PureFtpdPeer *ftp = pure();
    ApacheDavPeer *webdav = dav();
    if (!ftp || !webdav)
        return;
    writeRaw(QFile::encodeName(ftp->root() + "/f.txt"), "ftp bytes");
    ftp->handOver();
    writeRaw(QFile::encodeName(webdav->root() + "/f.txt"), "webdav bytes");
    webdav->handOver();

    const struct
    {
        const char *link;
        bool webdavStore;
    } cases[] = {
        {".cache/zembo", false},       {".cache/zembo", true}, {".cache/zembo/FTP", false},
        {".cache/zembo/WebDAV", true}, {".cache", false},      {".cache", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.link) + (c.webdavStore ? " WebDAV" : " FTP"));
        clearHome();
        const QByteArray rootOnlyBefore = snapshot(rootOnly.path());
        plantLink(c.link, rootOnly.path());
        std::unique_ptr<FileHandlerRemote> store;
        if (c.webdavStore)
            store = makeStore<FileHandlerWebDAV>(webdav->url("/"), ApacheDavPeer::password());
        else
            store = makeStore<FileHandlerFTP>(ftp->url("ftp", "/"), PureFtpdPeer::password());
        ASSERT_TRUE(listed(*store));
        const FileInfoPtr file = store->fileInfoForFileName("f.txt");
        ASSERT_TRUE(file);
        const QString cache = store->cacheFilePath(file->fileURL);
        ASSERT_TRUE(cache.startsWith(account->home + "/.cache/zembo/")) << cache.toStdString();
        const qsizetype asked = m_alerts.presented().size();

        store->viewURLIntoPath(file->fileURL, cache);
        ASSERT_TRUE(test::waitFor([&] { return m_alerts.presented().size() > asked; }));
        const QString linked = account->home + "/" + (QString(c.link) == ".cache" ? ".cache/zembo" : c.link);
        EXPECT_EQ(m_alerts.presented().last().message,
                  "The cache folder " + linked + " cannot be used: it is a link or belongs to another user.");
        EXPECT_FALSE(m_delegate.calls.join('\n').contains("viewFileAtURL"));
        EXPECT_EQ(snapshot(rootOnly.path()), rootOnlyBefore);

        // The witness: without the link the same file opens from the user's cache.
        ASSERT_EQ(::unlink(home(c.link).constData()), 0);
        m_delegate.calls.clear();
        store->viewURLIntoPath(file->fileURL, cache);
        ASSERT_TRUE(test::waitFor([&] {
            return m_delegate.calls.contains("viewFileAtURLWithMimeType " + cache);
        })) << m_delegate.calls.join('\n').toStdString();
        EXPECT_TRUE(sameBytes(QFile::encodeName(cache),
                              QFile::encodeName((c.webdavStore ? webdav->root() : ftp->root()) + "/f.txt")));
        for (const char *level : {".cache", ".cache/zembo"})
            EXPECT_EQ(lstatOf(home(level)).st_uid, account->uid) << level;
        EXPECT_EQ(snapshot(rootOnly.path()), rootOnlyBefore);
    }
}

// A paste from the FTP server into the user's folder "box", and a file of "box" moved up to
// the server, while a process of the user keeps exchanging "box" with a link to root's folder
// (which holds a file of the moved file's name and size): root's folder stays as it was and the
// server never gets root's bytes; without the racer both complete.
TEST_F(RemoteStoreAsUser, TransfersInARacedFolderLeaveRootsFolderAlone)
{
    constexpr int kRuns = 20;
    PureFtpdPeer *server = pure();
    if (!server)
        return;
    ASSERT_TRUE(QDir().mkpath(server->root() + "/up"));
    const QByteArray served = "the server's file, as long as root's\n";
    writeRaw(QFile::encodeName(server->root() + "/down.txt"), served);
    server->handOver();
    auto store = makeStore<FileHandlerFTP>(server->url("ftp", "/"), PureFtpdPeer::password());
    ASSERT_TRUE(listed(*store));
    const FileInfoPtr down = store->fileInfoForFileName("down.txt");
    ASSERT_TRUE(down);
    const QUrl upFolder(server->url("ftp", "/up/"));

    // A file of the given bytes, 0600, given to the owner.
    const auto place = [](const QString &path, const QByteArray &bytes, uid_t owner, gid_t group) {
        writeRaw(QFile::encodeName(path), bytes);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0);
    };
    const QByteArray rootsBytes = QByteArray("root only").leftJustified(served.size(), '.');
    const QByteArray usersBytes = QByteArray("the user's").leftJustified(served.size(), '.');
    // Ends when the run's browsers are updated or it said something.
    const auto ran = [&](const QList<QUrl> &sources, const QUrl &target, FileHandler::FileAction action) {
        test::TestPasteboard pasteboard;
        pasteboard.setFileURLs(sources);
        store->setFileAction(action);
        store->setOverwrite(false);
        store->setOverwriteAll(false);
        store->setRename(false);
        m_delegate.calls.clear();
        const qsizetype asked = m_alerts.presented().size();
        store->processFilesWithTargetURL(target);
        return test::waitFor([&] {
            return m_delegate.calls.contains("updateBrowsers") || m_alerts.presented().size() > asked;
        });
    };
    struct Row
    {
        const char *what;
        // Runs the transfer for run n with the user's folder box.
        std::function<void(const QString &box, int n)> run;
        // What it left without the racer.
        std::function<void(const QString &box, int n)> control;
    };
    const std::vector<Row> rows = {
        {"download into the folder",
         [&](const QString &box, int) {
             ASSERT_TRUE(ran({down->fileURL}, QUrl::fromLocalFile(box), FileHandler::CopyAction));
         },
         [&](const QString &box, int) {
             EXPECT_EQ(contents(QFile::encodeName(box + "/down.txt")), served);
             EXPECT_EQ(lstatOf(QFile::encodeName(box + "/down.txt")).st_uid, account->uid);
         }},
        {"moved upload from the folder",
         [&](const QString &box, int n) {
             const QString name = QString("up%1.txt").arg(n);
             ASSERT_TRUE(ran({QUrl::fromLocalFile(box + '/' + name)}, upFolder, FileHandler::MoveAction));
         },
         [&](const QString &box, int n) {
             const QString name = QString("up%1.txt").arg(n);
             EXPECT_EQ(contents(QFile::encodeName(server->root() + "/up/" + name)), usersBytes);
             EXPECT_FALSE(QFileInfo::exists(box + '/' + name)) << "the moved file goes";
         }},
    };
    long exchanges = 0;
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        {
            const QString quiet = userFolder(QString("quiet%1/box").arg(n));
            place(quiet + QString("/up%1.txt").arg(1000 + n), usersBytes, account->uid, account->gid);
            row.run(quiet, 1000 + n);
            row.control(quiet, 1000 + n);
        }
        for (int run = 0; run < kRuns; ++run, ++n) {
            // Root's file of the name the upload moves, and of its size.
            place(rootOnly.path() + QString("/up%1.txt").arg(n), rootsBytes, 0, 0);
            const QByteArray rootsBefore = snapshot(rootOnly.path());
            const QString parent = account->home + QString("/race%1").arg(n);
            const QString box = userFolder(QString("race%1/box").arg(n));
            // The user's file to move up (made before the racer starts: made later by its
            // path it could land in root's folder).
            place(box + QString("/up%1.txt").arg(n), usersBytes, account->uid, account->gid);
            {
                test::LinkRacer racer(*account, QFile::encodeName(parent), "box",
                                      QFile::encodeName(rootOnly.path()));
                ASSERT_TRUE(racer.isRunning());
                row.run(box, n);
                exchanges += racer.exchanges();
            }
            EXPECT_EQ(snapshot(rootOnly.path()).toStdString(), rootsBefore.toStdString()) << "run " << run;
        }
    }
    EXPECT_GT(exchanges, 0) << "the racing process exchanged nothing";
    // The server never got root's bytes.
    for (const QString &name : QDir(server->root() + "/up").entryList(QDir::Files))
        EXPECT_NE(contents(QFile::encodeName(server->root() + "/up/" + name)), rootsBytes)
            << name.toStdString();
}

// A UTF-8 name spelled "caf%E9.txt" and the ISO 8859-1 "caf\xE9.txt", of one size and date:
// pasted together, each target gets its own server file's bytes, also when an older run left
// a cache copy under the name both once shared; a plain name's copy stays and is used.
TEST_F(RemoteStoreAsUser, NamesThatOnceSharedACacheFileGetTheirOwnBytes)
{
    PureFtpdPeer *server = pure();
    if (!server)
        return;
    const QByteArray served = QFile::encodeName(server->root()) + "/twins";
    ASSERT_EQ(::mkdir(served.constData(), 0755), 0);
    const time_t date = 1700000000;
    writeRaw(served + "/caf\xe9.txt", "latin-1 one", date);
    writeRaw(served + "/caf%E9.txt", "utf-8 other", date);
    writeRaw(served + "/plain.txt", "plain", date);
    server->handOver();
    // What an older run left: the shared cache name holding the bytes of one of them, and a
    // plain name's copy (its own bytes, told apart from the server's by their case).
    const QString hostCache = account->home + "/.cache/zembo/FTP/127.0.0.1";
    userFolder(".cache/zembo/FTP/127.0.0.1/twins");
    writeRaw(home(".cache/zembo/FTP/127.0.0.1/twins/caf%E9.txt"), "utf-8 other", date);
    writeRaw(home(".cache/zembo/FTP/127.0.0.1/twins/plain.txt"), "PLAIN", date);

    auto store = makeStore<FileHandlerFTP>(server->url("ftp", "/twins/"), PureFtpdPeer::password());
    EXPECT_EQ(QDir(hostCache + "/twins").entryList(QDir::Files | QDir::Hidden), QStringList{"plain.txt"});
    ASSERT_TRUE(listed(*store));
    FileInfoPtr latin, utf8;
    for (const FileInfoPtr &file : store->files()) {
        const QByteArray encoded = file->fileURL.path(QUrl::FullyEncoded).toLatin1();
        if (encoded.endsWith("/caf%E9.txt"))
            latin = file;
        else if (encoded.endsWith("/caf%25E9.txt"))
            utf8 = file;
    }
    ASSERT_TRUE(latin && utf8) << test::namesOf(store->files()).join(", ").toStdString();
    ASSERT_EQ(latin->fileSize, utf8->fileSize);
    ASSERT_EQ(latin->modificationDate, utf8->modificationDate);
    EXPECT_NE(store->cacheFilePath(latin->fileURL), store->cacheFilePath(utf8->fileURL));

    const QString pasteFolder = userFolder("paste");
    ASSERT_TRUE(paste(*store, {latin->fileURL, utf8->fileURL}, pasteFolder));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_TRUE(sameBytes(home("paste/caf\xe9.txt"), served + "/caf\xe9.txt"));
    EXPECT_TRUE(sameBytes(home("paste/caf%E9.txt"), served + "/caf%E9.txt"));
    // Each has its own cache copy now.
    EXPECT_TRUE(sameBytes(QFile::encodeName(store->cacheFilePath(latin->fileURL)), served + "/caf\xe9.txt"));
    EXPECT_TRUE(sameBytes(QFile::encodeName(store->cacheFilePath(utf8->fileURL)), served + "/caf%E9.txt"));
    // The plain name's copy was kept: of the listed size and date, it is placed as it is.
    ASSERT_TRUE(paste(*store, {store->fileInfoForFileName("plain.txt")->fileURL}, pasteFolder));
    QFile plain(pasteFolder + "/plain.txt");
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), "PLAIN");
}

// The cache name is one-to-one: reading "%XX" back as its byte and everything else as
// UTF-8 gives the name's bytes again, and plain UTF-8 names read as they are.
TEST(CacheNames, AreOneToOneAndReadBack)
{
    const auto readBack = [](const QString &cacheName) {
        QByteArray bytes;
        const QByteArray utf8 = cacheName.toUtf8();
        for (qsizetype i = 0; i < utf8.size(); ++i) {
            if (utf8[i] == '%' && i + 2 < utf8.size()) {
                bool ok = false;
                const int byte = utf8.mid(i + 1, 2).toInt(&ok, 16);
                EXPECT_TRUE(ok) << cacheName.toStdString();
                bytes += char(byte);
                i += 2;
            } else {
                bytes += utf8[i];
            }
        }
        return bytes;
    };
    const QByteArray names[] = {
        "caf\xe9.txt",
        "caf%E9.txt",
        "caf\xc3\xa9.txt",
        "caf%C3%A9.txt",
        "100%",
        "100%25",
        "%",
        "%%",
        "%25",
        "\xe9%",
        "%\xe9",
        "a b#c?",
        "\xff\xfe",
        "%FF%FE",
        "plain.txt",
        "\xc3\xa9t\xc3\xa9",
    };
    QSet<QString> seen;
    for (const QByteArray &name : names) {
        SCOPED_TRACE(name.toPercentEncoding().toStdString());
        const QString cacheName = FileHandlerRemote::cacheNameForNameBytes(name);
        EXPECT_FALSE(seen.contains(cacheName));
        seen.insert(cacheName);
        EXPECT_EQ(readBack(cacheName), name);
        if (name.isValidUtf8() && !name.contains('%')) {
            EXPECT_EQ(cacheName, QString::fromUtf8(name));
        }
    }
}

} // namespace
} // namespace zembo
