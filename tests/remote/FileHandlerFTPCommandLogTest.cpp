// What the FTP store sends, read from pyftpdlib's command log: the order of deletes, a move
// down to the device, a resumed download after Cancel, the write-back of an edited cache file
// after a cut, and names that must reach no command.
#include "remote/FileHandlerFTP.h"

#include "RemoteTestFiles.h"
#include "StoreTestSupport.h"
#include "core/helpers/URLOperations.h"
#include "peers/PyFtpdPeer.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace zembo {
namespace {

using test::PyFtpdPeer;
using test::writeFile;

class FileHandlerFTPCommandLogTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_home = new test::ScratchHome;
        s_server = new PyFtpdPeer;
        PyFtpdPeer::Options options;
        options.rawNames = true;
        if (!QFile::exists("/usr/bin/python3") || !s_server->start(options))
            s_startError = s_server->error().isEmpty() ? "no /usr/bin/python3" : s_server->error();
    }

    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_home;
    }

    void SetUp() override
    {
        SecretStore::setShared(&m_secrets);
        QDir(StandardFolders::ftpCachePath()).removeRecursively();
    }
    void TearDown() override { SecretStore::setShared(nullptr); }

    bool haveServer()
    {
        if (!test::requireTool("/usr/bin/python3"))
            return false;
        EXPECT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        return s_startError.isEmpty();
    }

    std::unique_ptr<FileHandlerFTP> makeStore(const QString &path)
    {
        const QUrl url(s_server->url("ftp", path));
        KeychainItemWrapper item(url, QString::fromLatin1(FileHandler::KeychainAccessGroup));
        item.setObjectForKey(PyFtpdPeer::password(), KeychainItemWrapper::ValueData);
        auto store = std::make_unique<FileHandlerFTP>(url);
        store->setDelegate(&m_delegate);
        return store;
    }

    bool listed(FileHandlerFTP &store)
    {
        m_delegate.calls.clear();
        store.contentOfURL(store.directoryURL());
        if (!test::waitFor([&] { return m_delegate.calls.contains("sortFilesAndUpdateTable"); }))
            return false;
        store.setupSectionsForFiles(store.files());
        return true;
    }

    // The commands naming files, without the login and the data-channel set-up.
    static QStringList fileCommands()
    {
        QStringList result;
        for (const QString &line : s_server->commandLog()) {
            const QString verb = line.section(' ', 0, 0);
            if (QStringList{"RETR", "STOR", "DELE", "RMD", "MKD", "RNFR", "RNTO", "REST", "SIZE"}.contains(
                    verb))
                result.append(line);
        }
        return result;
    }

    static QString root() { return s_server->root(); }

    MemorySecretStore m_secrets;
    test::RecordingDelegate m_delegate;
    ScriptedAlertPresenter m_alerts;
    static inline test::ScratchHome *s_home = nullptr;
    static inline PyFtpdPeer *s_server = nullptr;
    static inline QString s_startError;
};

TEST_F(FileHandlerFTPCommandLogTest, DeletesLastSelectedFirstAndDeepestFirst)
{
    if (!haveServer())
        return;
    writeFile(root() + "/d/first.txt", "1");
    writeFile(root() + "/d/second.txt", "2");
    writeFile(root() + "/d/tree/sub/leaf.txt", "l");
    writeFile(root() + "/d/tree/top.txt", "t");
    auto store = makeStore("/d/");
    ASSERT_TRUE(listed(*store));

    s_server->clearCommandLog();
    m_delegate.calls.clear();
    store->deleteURLs({store->fileInfoForFileName("first.txt")->fileURL,
                       store->fileInfoForFileName("second.txt")->fileURL});
    ASSERT_TRUE(test::waitFor([&] { return m_delegate.calls.filter("removeFile").size() == 2; }));
    EXPECT_EQ(fileCommands(), (QStringList{"DELE d/second.txt", "DELE d/first.txt"}));

    s_server->clearCommandLog();
    m_delegate.calls.clear();
    store->deleteURLs({store->fileInfoForFileName("tree")->fileURL});
    ASSERT_TRUE(test::waitFor([&] { return m_delegate.calls.contains("sortFilesAndUpdateTable"); }));
    EXPECT_EQ(fileCommands(), (QStringList{"DELE d/tree/top.txt", "DELE d/tree/sub/leaf.txt",
                                           "RMD d/tree/sub", "RMD d/tree"}));
    EXPECT_FALSE(QFileInfo::exists(root() + "/d/tree"));
}

TEST_F(FileHandlerFTPCommandLogTest, AMoveDownDeletesEachFileAfterItIsPlacedAndFoldersLast)
{
    if (!haveServer())
        return;
    writeFile(root() + "/m/box/a.txt", "a");
    writeFile(root() + "/m/box/inner/b.txt", "b");
    auto store = makeStore("/m/");
    ASSERT_TRUE(listed(*store));
    QTemporaryDir local;
    test::TestPasteboard pasteboard;
    pasteboard.setFileURLs({store->fileInfoForFileName("box")->fileURL});
    store->setFileAction(FileHandler::MoveAction);

    s_server->clearCommandLog();
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(QUrl::fromLocalFile(local.path()));
    ASSERT_TRUE(test::waitFor([&] { return m_delegate.calls.contains("updateBrowsers"); }));
    EXPECT_TRUE(QFileInfo::exists(local.path() + "/box/a.txt"));
    EXPECT_TRUE(QFileInfo::exists(local.path() + "/box/inner/b.txt"));
    EXPECT_FALSE(QFileInfo::exists(root() + "/m/box"));
    const QStringList commands = fileCommands().filter(QRegularExpression("^(RETR|DELE|RMD) "));
    // Each file is fetched before it is deleted; the folders go after every file, deepest first.
    for (const char *file : {"m/box/a.txt", "m/box/inner/b.txt"})
        EXPECT_LT(commands.indexOf("RETR " + QString(file)), commands.indexOf("DELE " + QString(file)));
    ASSERT_GE(commands.size(), 6);
    EXPECT_EQ(commands.mid(4), (QStringList{"RMD m/box/inner", "RMD m/box"}));
}

TEST_F(FileHandlerFTPCommandLogTest, ADownloadCancelledResumesWithREST)
{
    if (!haveServer())
        return;
    QFile big(root() + "/big.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(1LL << 30));
    big.close();
    auto store = makeStore("/");
    ASSERT_TRUE(listed(*store));
    const FileInfoPtr file = store->fileInfoForFileName("big.bin");
    ASSERT_TRUE(file);
    const QString cache = store->cacheFilePath(file->fileURL);
    const QDir cacheFolder(QFileInfo(cache).absolutePath());

    store->viewURLIntoPath(file->fileURL, cache);
    const auto partialSize = [&] {
        const QStringList parts = cacheFolder.entryList({".big.bin.*.partial"}, QDir::Files | QDir::Hidden);
        return parts.isEmpty() ? qint64(0) : QFileInfo(cacheFolder.filePath(parts.first())).size();
    };
    ASSERT_TRUE(test::waitFor([&] { return partialSize() > 0; }));
    const qint64 kept = partialSize();
    s_server->clearCommandLog();
    store->hudGotCancelled(nullptr);
    EXPECT_FALSE(QFileInfo::exists(cache));

    // Asked again at once, while the cancelled download may still be writing: the new one
    // goes on from where the cancelled one stopped, never beside it.
    m_delegate.calls.clear();
    store->viewURLIntoPath(file->fileURL, cache);
    ASSERT_TRUE(
        test::waitFor([&] { return m_delegate.calls.filter("viewFileAtURLWithMimeType").size() == 1; }));
    EXPECT_EQ(QFileInfo(cache).size(), 1LL << 30);
    const QStringList rest = fileCommands().filter("REST");
    ASSERT_EQ(rest.size(), 1);
    EXPECT_GE(rest.first().section(' ', 1).toLongLong(), kept);
    EXPECT_EQ(partialSize(), 0);
}

TEST_F(FileHandlerFTPCommandLogTest, WriteBackAfterACutCopies)
{
    if (!haveServer())
        return;
    writeFile(root() + "/w/note.txt", "old");
    auto store = makeStore("/w/");
    ASSERT_TRUE(listed(*store));
    const QUrl remote = store->fileInfoForFileName("note.txt")->fileURL;
    const QString cache = store->cacheFilePath(remote);
    writeFile(cache, "edited");

    // A cut left the move action behind; the write-back still copies.
    store->setFileAction(FileHandler::MoveAction);
    store->setOverwrite(true);
    queueEntry entry;
    entry.source = QUrl::fromLocalFile(cache);
    entry.cache = entry.source;
    entry.target = remote;
    store->fileQueue().append(entry);
    store->setTotalFileCount(1);
    s_server->clearCommandLog();
    m_delegate.calls.clear();
    store->processQueue();
    ASSERT_TRUE(test::waitFor([&] { return m_delegate.calls.contains("deselectAllAndUpdateBrowser"); }));
    QFile written(root() + "/w/note.txt");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "edited");
    EXPECT_TRUE(QFileInfo::exists(cache));
    EXPECT_EQ(fileCommands().filter("STOR"), QStringList{"STOR w/note.txt"});
}

TEST_F(FileHandlerFTPCommandLogTest, ACancelledUploadOfANewFileLeavesNothingOnTheServer)
{
    if (!haveServer())
        return;
    QDir().mkpath(root() + "/c");
    QTemporaryDir local;
    QFile big(local.filePath("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(1LL << 30));
    big.close();
    auto store = makeStore("/c/");
    ASSERT_TRUE(listed(*store));
    test::TestPasteboard pasteboard;
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.filePath("big.bin"))});
    store->setFileAction(FileHandler::CopyAction);
    s_server->clearCommandLog();
    store->processFilesWithTargetURL(store->directoryURL());
    ASSERT_TRUE(test::waitFor([&] { return QFileInfo(root() + "/c/big.bin").size() > 0; }));
    store->hudGotCancelled(nullptr);
    ASSERT_TRUE(test::waitFor([&] { return !QFileInfo::exists(root() + "/c/big.bin"); }));
    const QStringList commands = fileCommands();
    EXPECT_LT(commands.indexOf("SIZE c/big.bin"), commands.indexOf("STOR c/big.bin"));
    EXPECT_TRUE(commands.contains("DELE c/big.bin"));
    EXPECT_TRUE(QFileInfo::exists(local.filePath("big.bin")));
}

TEST_F(FileHandlerFTPCommandLogTest, CancelEndsARecursiveDelete)
{
    if (!haveServer())
        return;
    writeFile(root() + "/k/tree/sub/leaf.txt", "l");
    writeFile(root() + "/k/tree/top.txt", "t");
    auto store = makeStore("/k/");
    ASSERT_TRUE(listed(*store));
    s_server->clearCommandLog();
    store->deleteURLs({store->fileInfoForFileName("tree")->fileURL});
    store->hudGotCancelled(nullptr);
    EXPECT_EQ(store->ftpMetadataLoadMode(), 0);
    EXPECT_TRUE(store->deleteQueue().isEmpty());
    // A listing asked afterwards comes back: a delete still going on would have sent its
    // commands on the way.
    ASSERT_TRUE(listed(*store));
    EXPECT_TRUE(fileCommands().filter(QRegularExpression("^(DELE|RMD) ")).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(root() + "/k/tree/sub/leaf.txt"));
}

TEST_F(FileHandlerFTPCommandLogTest, DownloadClashesAskAndNeverLoseTheLocalFile)
{
    if (!haveServer())
        return;
    writeFile(root() + "/n/a.txt", "server a");
    writeFile(root() + "/n/b.txt", "server b");
    auto store = makeStore("/n/");
    ASSERT_TRUE(listed(*store));
    QTemporaryDir local;
    writeFile(local.path() + "/a.txt", "local a");
    writeFile(local.path() + "/b.txt", "local b");
    test::TestPasteboard pasteboard;
    const QList<QUrl> sources = {store->fileInfoForFileName("a.txt")->fileURL,
                                 store->fileInfoForFileName("b.txt")->fileURL};
    const auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // Rename, twice: both local files stay, the copies take free names.
    pasteboard.setFileURLs(sources);
    store->setFileAction(FileHandler::CopyAction);
    m_alerts.answer(FileHandler::DownloadExistsTag, 1);
    m_alerts.answer(FileHandler::DownloadExistsTag, 1);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(QUrl::fromLocalFile(local.path()));
    ASSERT_TRUE(test::waitFor([&] { return m_delegate.calls.contains("updateBrowsers"); }))
        << m_delegate.calls.join('\n').toStdString() << " alerts " << m_alerts.presented().size() << " "
        << (m_alerts.presented().isEmpty() ? std::string()
                                           : m_alerts.presented().last().message.toStdString())
        << QDir(local.path()).entryList().join(',').toStdString();
    EXPECT_EQ(read(local.path() + "/a.txt"), "local a");
    EXPECT_EQ(read(local.path() + "/b.txt"), "local b");
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files).size(), 4);

    // Overwrite all: one question for the whole run.
    const int asked = m_alerts.presentedTags().count(FileHandler::DownloadExistsTag);
    pasteboard.setFileURLs(sources);
    m_alerts.answer(FileHandler::DownloadExistsTag, 3);
    m_delegate.calls.clear();
    store->processFilesWithTargetURL(QUrl::fromLocalFile(local.path()));
    ASSERT_TRUE(test::waitFor([&] { return m_delegate.calls.contains("updateBrowsers"); }));
    EXPECT_EQ(m_alerts.presentedTags().count(FileHandler::DownloadExistsTag), asked + 1);
    EXPECT_EQ(read(local.path() + "/a.txt"), "server a");
    EXPECT_EQ(read(local.path() + "/b.txt"), "server b");
    EXPECT_FALSE(store->shouldOverwriteAll());

    // A folder is never replaced by a file.
    QFile::remove(local.path() + "/a.txt");
    QDir().mkpath(local.path() + "/a.txt/inside");
    pasteboard.setFileURLs({sources.first()});
    m_alerts.answer(FileHandler::DownloadExistsTag, 2);
    store->processFilesWithTargetURL(QUrl::fromLocalFile(local.path()));
    ASSERT_TRUE(
        test::waitFor([&] { return m_alerts.presented().last().message.contains("could not be copied"); }));
    EXPECT_TRUE(QFileInfo(local.path() + "/a.txt/inside").isDir());
}

TEST_F(FileHandlerFTPCommandLogTest, AFailedDeleteLeavesNoQueueForTheNextRun)
{
    if (!haveServer())
        return;
    writeFile(root() + "/s/real.txt", "r");
    writeFile(root() + "/s/note.txt", "n");
    auto store = makeStore("/s/");
    ASSERT_TRUE(listed(*store));
    const QUrl real = store->fileInfoForFileName("real.txt")->fileURL;
    QUrl ghost = store->directoryURL();
    ghost.setPath("/s/ghost.txt");

    // The last selected goes first and fails: the run ends with nothing left queued.
    m_delegate.calls.clear();
    store->deleteURLs({real, ghost});
    ASSERT_TRUE(test::waitFor([&] { return m_delegate.calls.contains("failedRemoveFile"); }));
    EXPECT_TRUE(store->deleteQueue().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(root() + "/s/real.txt"));

    // A write-back afterwards touches nothing but its own upload.
    const QUrl remote = store->fileInfoForFileName("note.txt")->fileURL;
    const QString cache = store->cacheFilePath(remote);
    writeFile(cache, "edited");
    store->setFileAction(FileHandler::MoveAction);
    store->setOverwrite(true);
    queueEntry entry;
    entry.source = QUrl::fromLocalFile(cache);
    entry.cache = entry.source;
    entry.target = remote;
    store->fileQueue().append(entry);
    store->setTotalFileCount(1);
    s_server->clearCommandLog();
    m_delegate.calls.clear();
    store->processQueue();
    ASSERT_TRUE(test::waitFor([&] { return m_delegate.calls.contains("deselectAllAndUpdateBrowser"); }));
    EXPECT_EQ(fileCommands().filter(QRegularExpression("^(DELE|RMD|STOR) ")), QStringList{"STOR s/note.txt"});
    EXPECT_TRUE(QFileInfo::exists(cache));
    EXPECT_TRUE(QFileInfo::exists(root() + "/s/real.txt"));
}

TEST_F(FileHandlerFTPCommandLogTest, UnsafeNamesReachNoCommand)
{
    if (!haveServer())
        return;
    // Names from a listing that cannot be path components make no record.
    const QUrl folder("ftp://u@h/f/");
    for (const std::string &name :
         {std::string("."), std::string(".."), std::string("a/b"), std::string(), std::string("x\0y", 3)}) {
        FtpListingEntry entry;
        entry.name = name;
        entry.type = FtpListingEntry::TypeRegular;
        EXPECT_FALSE(FileHandlerFTP::ftpFileInfoForFTPEntry(entry, folder)) << name.size();
        EXPECT_FALSE(FileHandlerFTP::ftpDirInfoForFTPEntry(entry, folder)) << name.size();
    }
    // A name with CR LF is refused before anything is sent.
    writeFile(root() + "/u/victim.txt", "v");
    auto store = makeStore("/u/");
    ASSERT_TRUE(listed(*store));
    s_server->clearCommandLog();
    m_delegate.calls.clear();
    QUrl evil = store->directoryURL();
    evil.setPath("/u/x%0D%0ADELE%20victim.txt", QUrl::TolerantMode);
    store->deleteURLs({evil});
    ASSERT_TRUE(test::waitFor([&] { return m_delegate.calls.contains("failedRemoveFile"); }));
    EXPECT_TRUE(fileCommands().isEmpty()) << fileCommands().join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(root() + "/u/victim.txt"));
}

TEST_F(FileHandlerFTPCommandLogTest, AStoreDestroyedMidDownloadHearsNothing)
{
    if (!haveServer())
        return;
    QFile big(root() + "/gone.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(512LL << 20));
    big.close();
    auto store = makeStore("/");
    ASSERT_TRUE(listed(*store));
    const FileInfoPtr file = store->fileInfoForFileName("gone.bin");
    ASSERT_TRUE(file);
    m_delegate.calls.clear();
    store->viewURLIntoPath(file->fileURL, store->cacheFilePath(file->fileURL));
    ASSERT_TRUE(test::waitFor([&] { return !fileCommands().filter("RETR").isEmpty(); }));
    store.reset();
    // The server saw the download end (cut short, or whole if it was quicker): whatever the
    // store could still have said is in the event queue by then.
    ASSERT_TRUE(test::waitFor(
        [&] { return !s_server->commandLog().filter(QRegularExpression("^-- sent")).isEmpty(); }));
    test::settleEvents();
    EXPECT_TRUE(m_delegate.calls.isEmpty()) << m_delegate.calls.join('\n').toStdString();
}

// The rows of a listing are the served names, even when a name holds a bare CR followed by
// a whole listing line; nothing made up from such a name is listed.
TEST_F(FileHandlerFTPCommandLogTest, ANameWithABareCarriageReturnIsOneRow)
{
    if (!haveServer())
        return;
    const QByteArray phantom = "innocent.txt\rdrwxr-xr-x 2 u g 0 Jan  1  2020 phantom-dir";
    writeFile(root() + "/cr/" + QString::fromLatin1(phantom), "x");
    writeFile(root() + "/cr/plain.txt", "p");
    auto store = makeStore("/cr/");
    ASSERT_TRUE(listed(*store));
    QStringList rows;
    for (const auto &file : store->files())
        rows << file->fileName;
    rows.sort();
    EXPECT_EQ(rows, (QStringList{QString::fromLatin1(phantom), "plain.txt"}));
    EXPECT_TRUE(s_server->commandLog().contains("MLSD cr"))
        << s_server->commandLog().join('\n').toStdString();
    EXPECT_TRUE(m_alerts.presented().isEmpty());
}

// Scripted listings: a German server's lines are listed with the lines nobody reads skipped,
// a line over 64 KiB among them, without an alert; a listing without one readable line gives
// the parse failure.
TEST_F(FileHandlerFTPCommandLogTest, UnreadableLinesAreSkippedAndOnlyAnUnreadableListingFails)
{
    if (!haveServer())
        return;
    QDir().mkpath(root() + "/deutsch");
    QDir().mkpath(root() + "/kaputt");
    writeFile(s_server->listingsFolder() + "/deutsch.list",
              "type=file;size=5;modify=20240301000000; eins\r\n"
              "type=file;size=1; " +
                  QByteArray(200 * 1024, 'x') +
                  "\r\n"
                  "type=file;size=-5; negativ\r\n"
                  "type=file;size=6;ohne-leerzeichen\r\n"
                  "type=file;size=7;modify=20240231000000; unm\xc3\xb6glich\r\n"
                  "type=dir;modify=20231224000000; ordner\r\n");
    writeFile(s_server->listingsFolder() + "/kaputt.list",
              "what is this\r\ntype=file;size=1; " + QByteArray(100 * 1024, 'y') + "\r\n");
    auto store = makeStore("/deutsch/");
    ASSERT_TRUE(listed(*store));
    QStringList rows;
    for (const auto &file : store->files())
        rows << file->fileName;
    rows.sort();
    // A bad size or date leaves that field unknown; only the line without a name is skipped.
    EXPECT_EQ(rows, (QStringList{"eins", "negativ", "ordner", "unm\xc3\xb6glich"}));
    EXPECT_TRUE(m_alerts.presented().isEmpty());

    m_alerts.answer(0, 0);
    auto broken = makeStore("/kaputt/");
    ASSERT_TRUE(listed(*broken));
    EXPECT_TRUE(broken->files().isEmpty());
    ASSERT_EQ(m_alerts.presented().size(), 1);
    EXPECT_EQ(m_alerts.presented().first().message, "Directory listing parse failed.");
}

// A listing line whose size or date the store cannot read lists its file with that field
// unknown (shown empty, not as 0 bytes or 1970), and the file opens whole: an unknown size is
// no size to hold the download to.
TEST_F(FileHandlerFTPCommandLogTest, UnreadableSizesAndDatesAreUnknown)
{
    if (!haveServer())
        return;
    writeFile(root() + "/odd/huge.txt", "12345");
    writeFile(root() + "/odd/feb.txt", "123");
    writeFile(s_server->listingsFolder() + "/odd.list",
              "type=file;size=99999999999999999999;modify=20240301000000; huge.txt\r\n"
              "type=file;size=3;modify=20240231000000; feb.txt\r\n"
              "type=file;size=1;\r\n");
    auto store = makeStore("/odd/");
    ASSERT_TRUE(listed(*store));
    QStringList names = test::namesOf(store->files());
    names.sort();
    EXPECT_EQ(names, (QStringList{"feb.txt", "huge.txt"}));
    const FileInfoPtr huge = store->fileInfoForFileName("huge.txt");
    const FileInfoPtr feb = store->fileInfoForFileName("feb.txt");
    ASSERT_TRUE(huge && feb);
    EXPECT_TRUE(huge->sizeUnknown);
    EXPECT_EQ(huge->modificationDate, QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(feb->sizeUnknown);
    EXPECT_EQ(feb->fileSize, 3u);
    EXPECT_FALSE(feb->modificationDate.isValid());

    const QString cache = store->cacheFilePath(huge->fileURL);
    ASSERT_FALSE(cache.isEmpty());
    m_delegate.calls.clear();
    store->viewURLIntoPath(huge->fileURL, cache);
    ASSERT_TRUE(test::waitFor([&] {
        return m_delegate.calls.contains("viewFileAtURLWithMimeType " + cache);
    })) << m_delegate.calls.join('\n').toStdString()
        << m_alerts.presented().size();
    QFile copy(cache);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "12345");
}

} // namespace
} // namespace zembo
