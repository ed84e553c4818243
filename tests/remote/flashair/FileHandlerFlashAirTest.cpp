// The FlashAir card store against the fake card (a real folder served the card's way on
// 127.0.0.1): listings against find, copies against diff -r, the exact request lines,
// refused writes, failures, thumbnails, cancel and stale pages.
#include "remote/FileHandlerFlashAir.h"
#include "StoreTestSupport.h"
#include "core/types/ScreenScale.h"
#include "peers/FakeFlashAirPeer.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <utime.h>

using namespace zembo;
using test::FakeFlashAirPeer;

namespace {

const QString kRefusal = QString::fromUtf8(
    "The Toshiba FlashAir® protocol supports only directory listing and file download operations.");

// Makes missing parent folders and sets the time only after close(), since a later write would
// move it again. An mtime of 0 keeps the current time. A failed open ends just this helper, and
// the calling test runs on.
void writeFile(const QString &path, const QByteArray &bytes, qint64 mtime = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (mtime > 0) {
        struct utimbuf times
        {
            time_t(mtime), time_t(mtime)
        };
        ::utime(QFile::encodeName(path).constData(), &times);
    }
}

// "name size seconds" per entry as find prints it ("name/" for folders), times to 2 s.
QStringList findListing(const QString &folder, bool hidden)
{
    // Gives the expected listing straight from the disk, in the same text form as storeListing(),
    // so that two string lists can be compared. A folder's line carries no size.
    QByteArray out;
    // The doubled backslashes hand find the escapes themselves, which it turns into tabs and
    // newlines. The depth limits leave out the folder itself and whatever lies inside its
    // subfolders.
    test::runTool("find", {folder, "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\\t%y\\t%s\\t%T@\\n"},
                  &out);
    QStringList lines;
    for (const QString &line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList p = line.split(u'\t');
        if (!hidden && (p[0].startsWith(u'.') || p[0].startsWith(QLatin1String(":2e"))))
            continue;
        // The cast cuts the fraction and the integer division rounds down to an even second:
        // 1600000001 becomes 1600000000.
        const qint64 seconds = qint64(p[3].toDouble()) / 2 * 2;
        lines << (p[1] == "d" ? p[0] + "/ " + QString::number(seconds)
                              : p[0] + " " + p[2] + " " + QString::number(seconds));
    }
    lines.sort();
    return lines;
}

// Times are not rounded here, unlike in findListing(): the store has to deliver even seconds by
// itself. Sorting on both sides takes the order of the rows out of the comparison.
QStringList storeListing(const FileHandler &store)
{
    QStringList lines;
    for (const FileInfoPtr &info : store.files())
        lines << (info->isFolder
                      ? info->fileName + "/ " + QString::number(info->modificationDate.toSecsSinceEpoch())
                      : info->fileName + " " + QString::number(info->fileSize) + " " +
                            QString::number(info->modificationDate.toSecsSinceEpoch()));
    lines.sort();
    return lines;
}

// One home and one card serve the whole suite, while the delegate, the alerts and the preferences
// are new for each test. State on the card or on disk therefore has to be reset in SetUp(), and
// state in the m_ members does not.
class FileHandlerFlashAirTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_home = new test::ScratchHome;
        FileHandlerFlashAir::registerForFlashAirURLs();
        s_card = new FakeFlashAirPeer;
        // A failed start is kept as text, as there is no test yet to report it in; havePeer()
        // raises it in each test that needs the card.
        if (!s_card->start())
            s_startError = s_card->error();
    }
    static void TearDownTestSuite()
    {
        delete s_card;
        delete s_home;
    }

    void SetUp() override
    {
        // Cached downloads stay on disk when a store goes. Left in place, they could answer a
        // later test's download, and the request that test looks for would be missing from the
        // journal.
        QDir(StandardFolders::flashAirCachePath()).removeRecursively();
        if (s_card) {
            QDir(s_card->root()).removeRecursively();
            QDir().mkpath(s_card->root());
            s_card->setControl({});
            s_card->clearJournal();
        }
    }

    // Tests call this first and return on false. A missing tool and a card that did not start both
    // give false, but the failed start also counts as a test failure.
    bool havePeer()
    {
        if (!test::requireTool("python3") || !test::requireTool("convert"))
            return false;
        EXPECT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        return s_startError.isEmpty();
    }

    // The delegate is the fixture's, so it outlives a store made inside a test body, and several
    // stores of one test record into the same list of calls.
    std::unique_ptr<FileHandlerFlashAir> makeStore(const QString &path = "/")
    {
        auto store = std::make_unique<FileHandlerFlashAir>(QUrl(s_card->url(path)));
        store->setDelegate(&m_delegate);
        return store;
    }

    // Clears the recorded calls first, so an earlier listing cannot satisfy the wait. Anything a
    // test wants to know about calls made before this point must be checked before it. On a
    // timeout it returns false without setting up sections.
    bool listed(FileHandler &store, const QUrl &url)
    {
        m_delegate.calls.clear();
        store.contentOfURL(url);
        if (!test::waitFor([&] { return m_delegate.calls.contains("sortFilesAndUpdateTable"); }))
            return false;
        store.setupSectionsForFiles(store.files());
        return true;
    }

    // Nothing is cleared here: a matching call that was recorded earlier ends the wait at once.
    // Callers that need a new one clear the calls beforehand.
    bool waitForCall(const QString &call, int ms = test::kGuardMs)
    {
        return test::waitFor([&] { return m_delegate.calls.contains(call); }, ms);
    }

    // A slow answer of the card went out to its end, or found its client gone.
    static bool slowAnswerEnded(const QString &key)
    {
        // Either ending will do, since a store may close the connection when it drops a request.
        // The key is the path as the journal has it, query included, such as
        // "/thumbnail.cgi?/A/p1.jpg".
        return test::waitFor([&] {
            const QStringList journal = s_card->journal();
            return journal.contains("sent " + key) || journal.contains("dropped " + key);
        });
    }

    // A small download started now, apart from any listing: once its file is shown, what the
    // card sent before it has been handled by the store.
    bool witnessDownload(FileHandlerFlashAir &store, const QString &cardPath)
    {
        // Tests that expect something not to happen use this in place of a fixed sleep. The wait
        // looks for the view call with this cache path, so a second use for the same file needs
        // the calls cleared in between, as listed() does.
        const QUrl url(s_card->url(cardPath));
        const QString cache = store.cacheFilePath(url);
        store.setDownloadMode(FileHandler::ViewByMimeType);
        store.loadURLIntoPath(url, cache);
        return waitForCall("viewFileAtURLWithMimeType " + cache);
    }

    QStringList alertMessages() const
    {
        QStringList messages;
        for (const AlertRequest &a : m_alerts.presented())
            messages << a.message;
        return messages;
    }

    QString root() const { return s_card->root(); }

    test::RecordingDelegate m_delegate;
    ScriptedAlertPresenter m_alerts;
    test::PreferencesScope m_prefs{ListingPreferences()};
    static inline test::ScratchHome *s_home = nullptr;
    static inline FakeFlashAirPeer *s_card = nullptr;
    static inline QString s_startError;
};

// The same folder is served in three notations, and each listing must equal what find sees in that
// card's own copy, with hidden files left out and then included.
TEST_F(FileHandlerFlashAirTest, ListsCardFoldersAsFindSeesThemInEveryNotation)
{
    if (!havePeer())
        return;
    // The names hold characters that have a meaning in URLs (#, ? and %), commas and a letter of
    // two UTF-8 bytes. The last two are the ones the hidden setting filters. The odd time shows
    // the rounding: 1600000001 is listed as 1600000000.
    for (const char *name : {"plain.txt", "hash#1.txt", "what?.txt", "per%cent.txt", "ä.txt", "a,b,c.txt",
                             ".hidden", ":2eencoded"})
        writeFile(root() + "/DCIM/" + QString::fromUtf8(name), name, 1600000001);
    writeFile(root() + "/DCIM/sub/x.bin", QByteArray(1000, 'x'));
    for (const QString notation : {"indexed", "push", "object"}) {
        FakeFlashAirPeer card;
        ASSERT_TRUE(card.start(notation)) << card.error().toStdString();
        // cp needs the target gone: with an existing folder it would put the copy inside it, one
        // level too deep. The -a option keeps the modification times, which are part of the
        // comparison.
        QDir(card.root()).removeRecursively();
        ASSERT_EQ(test::runTool("cp", {"-a", root(), card.root()}), 0);
        for (const bool hidden : {false, true}) {
            m_prefs.prefs().showHiddenFiles = hidden;
            auto store = std::make_unique<FileHandlerFlashAir>(QUrl(card.url("/DCIM/")));
            store->setDelegate(&m_delegate);
            ASSERT_TRUE(listed(*store, store->directoryURL())) << notation.toStdString();
            EXPECT_EQ(storeListing(*store), findListing(card.root() + "/DCIM", hidden))
                << notation.toStdString();
            EXPECT_TRUE(m_delegate.calls.contains("updateStatus 127.0.0.1"));
            EXPECT_TRUE(m_alerts.presented().isEmpty());
        }
        // The lambda uses EXPECT because ASSERT returns without a value and would not compile in a
        // function that returns one. The record is read after its store is gone, so it has to
        // stand on its own.
        const FileInfoPtr sub = [&] {
            auto store = std::make_unique<FileHandlerFlashAir>(QUrl(card.url("/DCIM/")));
            store->setDelegate(&m_delegate);
            EXPECT_TRUE(listed(*store, store->directoryURL()));
            return store->fileInfoForFileName("sub");
        }();
        ASSERT_TRUE(sub);
        EXPECT_TRUE(sub->isFolder);
        EXPECT_TRUE(sub->fileURL.path().endsWith("/DCIM/sub/"));
    }
}

TEST_F(FileHandlerFlashAirTest, RequestLinesEncodeEveryName)
{
    if (!havePeer())
        return;
    // Folder and file both carry the awkward characters, so the encoding is checked in the middle
    // of a path as well as at its end.
    writeFile(root() + "/d #?%ä,/f #?%ä,.txt", "x");
    auto store = makeStore();
    ASSERT_TRUE(listed(*store, QUrl(s_card->url("/"))));
    const FileInfoPtr folder = store->fileInfoForFileName(QString::fromUtf8("d #?%ä,"));
    ASSERT_TRUE(folder);
    // The URL comes from the listing and is not built by hand, so the name goes the full way from
    // the card's page to a record and back into a request.
    ASSERT_TRUE(listed(*store, folder->fileURL));
    const FileInfoPtr file = store->fileInfoForFileName(QString::fromUtf8("f #?%ä,.txt"));
    ASSERT_TRUE(file);
    const QString cache = store->cacheFilePath(file->fileURL);
    m_delegate.calls.clear();
    store->setDownloadMode(FileHandler::ViewByMimeType);
    store->loadURLIntoPath(file->fileURL, cache);
    ASSERT_TRUE(
        test::waitFor([&] { return m_delegate.calls.filter("viewFileAtURLWithMimeType").size() == 1; }));
    // The whole journal is compared, so an extra or repeated request fails too. Space, #, ?, % and
    // ä become %20, %23, %3F, %25 and %C3%A4, while the comma stays as it is.
    EXPECT_EQ(s_card->journal(),
              QStringList({"GET / HTTP/1.1", "GET /d%20%23%3F%25%C3%A4,/ HTTP/1.1",
                           "GET /d%20%23%3F%25%C3%A4,/f%20%23%3F%25%C3%A4,.txt HTTP/1.1"}));
    QFile cached(cache);
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    EXPECT_EQ(cached.readAll(), "x");
    // The mask covers Qt's owner, user, group and other bits. The result is mode 0644: the owner
    // reads and writes, the rest only read. The User flags give the rights of the running user,
    // who owns the file, so they appear beside the Owner flags.
    EXPECT_EQ(QFileInfo(cache).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadUser | QFileDevice::WriteUser |
                                                           QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

TEST_F(FileHandlerFlashAirTest, CopiesATreeToTheDeviceAndASecondCopyComesFromTheCache)
{
    if (!havePeer())
        return;
    // Even seconds pass through the card's two-second steps unchanged.
    writeFile(root() + "/DCIM/top.txt", "top", 1500000000);
    writeFile(root() + "/DCIM/a/one.bin", QByteArray(300000, '1'), 1500000002);
    writeFile(root() + "/DCIM/a/b/two, words.txt", "two", 1500000004);
    QDir().mkpath(root() + "/DCIM/empty");
    QTemporaryDir local;
    test::TestPasteboard pasteboard;
    // Each pass makes a new store and a new target folder, so the cache folder on disk is what
    // links the two. It lasts through both passes because SetUp() empties it only between tests.
    for (const QString target : {"first", "second"}) {
        QDir().mkpath(local.path() + "/" + target);
        auto store = makeStore();
        ASSERT_TRUE(listed(*store, QUrl(s_card->url("/"))));
        const FileInfoPtr dcim = store->fileInfoForFileName("DCIM");
        ASSERT_TRUE(dcim);
        pasteboard.setFileURLs({dcim->fileURL});
        // A move from the card ends as a copy: the card keeps its files.
        store->setFileAction(FileHandler::MoveAction);
        s_card->clearJournal();
        m_delegate.calls.clear();
        store->processFilesWithTargetURL(QUrl::fromLocalFile(local.path() + "/" + target));
        ASSERT_TRUE(waitForCall("updateBrowsers")) << m_delegate.calls.join('\n').toStdString();
        EXPECT_TRUE(m_alerts.presented().isEmpty()) << alertMessages().join('\n').toStdString();
        QByteArray out;
        EXPECT_EQ(
            test::runTool("diff", {"-r", root() + "/DCIM", local.path() + "/" + target + "/DCIM"}, &out), 0)
            << out.toStdString();
        EXPECT_TRUE(QFileInfo(local.path() + "/" + target + "/DCIM/empty").isDir());
        EXPECT_TRUE(QFileInfo::exists(root() + "/DCIM/top.txt"));
        // Picks out downloads by a path that does not end in a slash: "GET /DCIM/top.txt HTTP/1.1"
        // matches and the listing "GET /DCIM/a/ HTTP/1.1" does not. The second copy may thus list
        // folders again, but may not fetch any of the three files.
        const QStringList fileGets = s_card->journal().filter(QRegularExpression("GET .*[^/] HTTP"));
        if (target == "first")
            EXPECT_EQ(fileGets.size(), 3) << s_card->journal().join('\n').toStdString();
        else
            EXPECT_TRUE(fileGets.isEmpty()) << fileGets.join('\n').toStdString();
    }
}

TEST_F(FileHandlerFlashAirTest, WritesAreRefusedWithTheCardAlertAndSendNothing)
{
    if (!havePeer())
        return;
    writeFile(root() + "/DCIM/a.txt", "a");
    QDir().mkpath(root() + "/DCIM/sub");
    QTemporaryDir local;
    writeFile(local.path() + "/up.txt", "up");
    test::TestPasteboard pasteboard;
    auto store = makeStore();
    ASSERT_TRUE(listed(*store, QUrl(s_card->url("/DCIM/"))));
    const FileInfoPtr a = store->fileInfoForFileName("a.txt");
    ASSERT_TRUE(a);
    // The listing's own request is dropped here, so the journal checked at the end holds only what
    // the write attempts sent.
    s_card->clearJournal();

    store->deleteURLs({a->fileURL});
    // Device to card, and card to card.
    pasteboard.setFileURLs({QUrl::fromLocalFile(local.path() + "/up.txt")});
    store->setFileAction(FileHandler::CopyAction);
    store->processFilesWithTargetURL(QUrl(s_card->url("/DCIM/sub/")));
    pasteboard.setFileURLs({a->fileURL});
    store->processFilesWithTargetURL(QUrl(s_card->url("/DCIM/sub/")));
    EXPECT_FALSE(store->createDirectoryAtURLAttributes(QUrl(s_card->url("/DCIM/new/")), {}));
    // Lets queued work run before the checks, so that a request or an alert raised late is still
    // seen.
    test::settleEvents();

    // One alert for each attempt: the delete, the upload, the copy within the card and the new
    // folder.
    EXPECT_EQ(alertMessages(), QStringList(4, kRefusal));
    for (const AlertRequest &alert : m_alerts.presented())
        EXPECT_TRUE(alert.title.isEmpty());
    EXPECT_TRUE(s_card->journal().isEmpty()) << s_card->journal().join('\n').toStdString();
    EXPECT_TRUE(store->fileQueue().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(root() + "/DCIM/a.txt"));
    EXPECT_FALSE(QFileInfo::exists(root() + "/DCIM/sub/up.txt"));
}

TEST_F(FileHandlerFlashAirTest, FailedDownloadsLeaveNoCacheFile)
{
    if (!havePeer())
        return;
    writeFile(root() + "/missing.txt", "m");
    writeFile(root() + "/short.bin", QByteArray(100000, 's'));
    writeFile(root() + "/unlisted.bin", QByteArray(5000, 'u'));
    auto store = makeStore();
    // Listed before any failure is set up, so the store already has a record with the right size
    // for each of the three files.
    ASSERT_TRUE(listed(*store, QUrl(s_card->url("/"))));
    struct Case
    {
        const char *name;
        QJsonObject control;
    };
    // A refused request, a body cut to 1000 of 100000 bytes, and one cut to 10 of 5000 bytes with
    // no length header. In the last case nothing in the answer itself shows that bytes are
    // missing.
    const QList<Case> cases{
        {"missing.txt", {{"status", QJsonObject{{"/missing.txt", 404}}}}},
        {"short.bin", {{"truncate", QJsonObject{{"/short.bin", 1000}}}}},
        // Without Content-Length the listed size tells a short file.
        {"unlisted.bin",
         {{"truncate", QJsonObject{{"/unlisted.bin", 10}}}, {"nolength", QJsonArray{"/unlisted.bin"}}}},
    };
    for (const Case &c : cases) {
        s_card->setControl(c.control);
        const FileInfoPtr file = store->fileInfoForFileName(c.name);
        ASSERT_TRUE(file);
        const QString cache = store->cacheFilePath(file->fileURL);
        // Alerts pile up over the cases, so the wait is for one more than before and the check
        // looks at the last one.
        const int before = int(m_alerts.presented().size());
        store->setDownloadMode(FileHandler::ViewByMimeType);
        store->loadURLIntoPath(file->fileURL, cache);
        ASSERT_TRUE(test::waitFor([&] { return m_alerts.presented().size() > before; })) << c.name;
        EXPECT_EQ(m_alerts.presented().last().message, QString("Download of file %1 failed.").arg(c.name));
        EXPECT_FALSE(QFileInfo::exists(cache)) << c.name;
        // The whole cache folder must be empty, hidden entries included, so a partial download
        // left under a temporary name fails as well.
        EXPECT_EQ(
            QDir(QFileInfo(cache).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList())
            << c.name;
        EXPECT_TRUE(m_delegate.calls.filter("viewFileAtURL").isEmpty());
    }
}

TEST_F(FileHandlerFlashAirTest, PageFailureDuringATransferEndsTheRunWithOneAlert)
{
    if (!havePeer())
        return;
    writeFile(root() + "/DCIM/a/b.txt", "b");
    QTemporaryDir local;
    test::TestPasteboard pasteboard;
    auto store = makeStore();
    ASSERT_TRUE(listed(*store, QUrl(s_card->url("/DCIM/"))));
    // Set after /DCIM/ has been listed: the failure then hits the page of the subfolder, which is
    // asked for only when the transfer walks into it.
    s_card->setControl({{"status", QJsonObject{{"/DCIM/a/", 500}}}});
    pasteboard.setFileURLs({store->fileInfoForFileName("a")->fileURL});
    store->setFileAction(FileHandler::CopyAction);
    store->processFilesWithTargetURL(QUrl::fromLocalFile(local.path()));
    ASSERT_TRUE(test::waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    // A file fetched after the alert: the folder is not asked for again before it, nor a second
    // alert raised.
    ASSERT_TRUE(witnessDownload(*store, "/DCIM/a/b.txt"));
    EXPECT_EQ(m_alerts.presented().size(), 1);
    EXPECT_EQ(s_card->journal().count("GET /DCIM/a/ HTTP/1.1"), 1)
        << s_card->journal().join('\n').toStdString();
    // The failed run may leave behind neither queued files nor a load mode other than 0.
    EXPECT_TRUE(store->fileQueue().isEmpty());
    EXPECT_EQ(store->flashAirMetadataLoadMode(), 0);
}

TEST_F(FileHandlerFlashAirTest, ThumbnailsForJpgOnlyShownAt32Points)
{
    if (!havePeer())
        return;
    // At scale 1 a point is a pixel, so the icon's size can be compared with 32x24 directly.
    ScreenScale::setMainScreenScale(1);
    m_prefs.prefs().showThumbnails = true;
    // Two requests are expected from these three pictures: the match on .JPG ignores case,
    // gone.jpg is asked for and answered with 404, and photo.jpeg is not asked for at all. The 404
    // must leave no cache file and raise no alert.
    ASSERT_EQ(test::runTool("convert", {"-size", "640x480", "xc:red", root() + "/IMG_0001.JPG"}), 0);
    ASSERT_EQ(test::runTool("convert", {"-size", "64x48", "xc:blue", root() + "/photo.jpeg"}), 0);
    ASSERT_EQ(test::runTool("convert", {"-size", "64x48", "xc:blue", root() + "/gone.jpg"}), 0);
    writeFile(root() + "/note.txt", "n");
    s_card->setControl({{"status", QJsonObject{{"/thumbnail.cgi?/gone.jpg", 404}}}});
    auto store = makeStore();
    ASSERT_TRUE(listed(*store, QUrl(s_card->url("/"))));
    ASSERT_TRUE(waitForCall("updateThumbnail IMG_0001.JPG")) << m_delegate.calls.join('\n').toStdString();
    // Asked for after the listing's pictures: no picture request comes after its answer.
    ASSERT_TRUE(witnessDownload(*store, "/note.txt"));
    const QStringList thumbnails = s_card->journal().filter("thumbnail.cgi");
    EXPECT_EQ(thumbnails.size(), 2) << thumbnails.join('\n').toStdString();
    EXPECT_TRUE(thumbnails.contains("GET /thumbnail.cgi?/IMG_0001.JPG HTTP/1.1"));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    const QString cached = store->thumbnailPath(store->fileInfoForFileName("IMG_0001.JPG")->fileURL);
    EXPECT_TRUE(cached.contains("/.THMB/IMG_0001.JPG"));
    EXPECT_FALSE(QFileInfo::exists(store->thumbnailPath(store->fileInfoForFileName("gone.jpg")->fileURL)));

    // Listed again, the cached 160x120 picture is the row's 32x24 icon, with no request.
    s_card->clearJournal();
    ASSERT_TRUE(listed(*store, QUrl(s_card->url("/"))));
    const FileInfoPtr img = store->fileInfoForFileName("IMG_0001.JPG");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->extras().fileIcon.size(), QSize(32, 24));
    EXPECT_TRUE(s_card->journal().filter("IMG_0001").isEmpty());
    ScreenScale::setMainScreenScale(0);
}

// Pictures of a folder left behind are not fetched on: their downloads end when the tab lists
// another folder, no icon arrives for them later and no cache file is left.
TEST_F(FileHandlerFlashAirTest, PendingThumbnailsDroppedWhenTheTabListsAnotherFolder)
{
    if (!havePeer())
        return;
    m_prefs.prefs().showThumbnails = true;
    ASSERT_TRUE(QDir().mkpath(root() + "/A"));
    for (const char *name : {"p1.jpg", "p2.jpg"})
        ASSERT_EQ(test::runTool("convert", {"-size", "64x48", "xc:green", root() + "/A/" + name}), 0);
    writeFile(root() + "/B/b.txt", "b");
    s_card->setControl(
        {{"slow", QJsonObject{{"/thumbnail.cgi?/A/p1.jpg", 2.0}, {"/thumbnail.cgi?/A/p2.jpg", 2.0}}}});
    auto store = makeStore();
    ASSERT_TRUE(listed(*store, QUrl(s_card->url("/A/"))));
    // The cache folder's path is taken while A is listed, because p1.jpg is no longer among the
    // store's files once B is.
    const QString thumbnails =
        QFileInfo(store->thumbnailPath(store->fileInfoForFileName("p1.jpg")->fileURL)).path();
    // Both pictures are on their way (half of each sent) when B is asked for.
    ASSERT_TRUE(test::waitFor([&] {
        const QStringList journal = s_card->journal();
        return journal.contains("half /thumbnail.cgi?/A/p1.jpg") &&
               journal.contains("half /thumbnail.cgi?/A/p2.jpg");
    }));
    // listed() also clears the calls, so an updateThumbnail found below can only have come after
    // the move to B.
    ASSERT_TRUE(listed(*store, QUrl(s_card->url("/B/"))));
    // The card has sent the rest of each picture (or found the store gone), and a file asked
    // for after that has arrived.
    ASSERT_TRUE(slowAnswerEnded("/thumbnail.cgi?/A/p1.jpg"));
    ASSERT_TRUE(slowAnswerEnded("/thumbnail.cgi?/A/p2.jpg"));
    ASSERT_TRUE(witnessDownload(*store, "/B/b.txt"));
    EXPECT_TRUE(m_delegate.calls.filter("updateThumbnail").isEmpty())
        << m_delegate.calls.join('\n').toStdString();
    EXPECT_EQ(QDir(thumbnails).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    QStringList names;
    for (const FileInfoPtr &f : store->files())
        names << f->fileName;
    EXPECT_EQ(names, QStringList({"b.txt"}));
}

TEST_F(FileHandlerFlashAirTest, CancelAndNavigationDropLatePages)
{
    if (!havePeer())
        return;
    writeFile(root() + "/A/a.txt", "a");
    writeFile(root() + "/B/b.txt", "b");
    s_card->setControl({{"slow", QJsonObject{{"/A/", 1.0}}}});
    auto store = makeStore();
    const auto halfOfASent = [] {
        return test::waitFor([] { return s_card->journal().contains("half /A/"); });
    };
    // Cancelled while the page loads: no rows later, even after the card sent the rest and a
    // file asked for afterwards arrived.
    store->contentOfURL(QUrl(s_card->url("/A/")));
    // Cancelling with half of the page received is the hard case: the answer has begun and its
    // rest is still to come.
    ASSERT_TRUE(halfOfASent());
    store->cancelFileLoad();
    ASSERT_TRUE(slowAnswerEnded("/A/"));
    ASSERT_TRUE(witnessDownload(*store, "/B/b.txt"));
    EXPECT_FALSE(m_delegate.calls.contains("sortFilesAndUpdateTable"));
    EXPECT_TRUE(store->files().isEmpty());
    // Another folder asked for while A loads: only B is listed.
    s_card->clearJournal();
    store->contentOfURL(QUrl(s_card->url("/A/")));
    // The journal was cleared just above, so this entry belongs to the second request for A. The
    // one from the first half of the test would end the wait too early.
    ASSERT_TRUE(halfOfASent());
    ASSERT_TRUE(listed(*store, QUrl(s_card->url("/B/"))));
    ASSERT_TRUE(slowAnswerEnded("/A/"));
    ASSERT_TRUE(witnessDownload(*store, "/B/b.txt"));
    QStringList names;
    for (const FileInfoPtr &f : store->files())
        names << f->fileName;
    EXPECT_EQ(names, QStringList({"b.txt"}));
    // listed() cleared the calls just before asking for B, so the one call is B's. A late page of
    // A would add a second.
    EXPECT_EQ(m_delegate.calls.filter("sortFilesAndUpdateTable").size(), 1);
}

TEST_F(FileHandlerFlashAirTest, NameClashAnswersOfACardDownload)
{
    if (!havePeer())
        return;
    writeFile(root() + "/f.txt", "card");
    QTemporaryDir local;
    test::TestPasteboard pasteboard;
    auto store = makeStore();
    ASSERT_TRUE(listed(*store, QUrl(s_card->url("/"))));
    struct Case
    {
        int button;
        QStringList files;
        QByteArray content;
    };
    // Buttons: Cancel, Rename, Overwrite, Overwrite all.
    const QList<Case> cases{
        {0, {"f.txt"}, "old"}, {1, {"f (1).txt", "f.txt"}, "old"}, {2, {"f.txt"}, "card"}};
    for (const Case &c : cases) {
        // The folder is emptied for each case, or the renamed copy of one case would show up in
        // the next; writeFile() makes it again.
        QDir(local.path()).removeRecursively();
        writeFile(local.path() + "/f.txt", "old");
        // The answer is given before the transfer starts, so it is ready when the alert comes up.
        m_alerts.answer(FileHandler::DownloadExistsTag, c.button);
        pasteboard.setFileURLs({store->fileInfoForFileName("f.txt")->fileURL});
        store->setFileAction(FileHandler::CopyAction);
        const int before = int(m_alerts.presented().size());
        store->processFilesWithTargetURL(QUrl::fromLocalFile(local.path()));
        ASSERT_TRUE(test::waitFor([&] { return m_alerts.presented().size() > before; }));
        test::waitFor([&] { return store->fileQueue().isEmpty(); });
        test::settleEvents();
        QStringList names = QDir(local.path()).entryList(QDir::Files);
        names.sort();
        EXPECT_EQ(names, c.files) << c.button;
        QFile f(local.path() + "/f.txt");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.content) << c.button;
    }
}

TEST(FlashAirURLs, AreBuiltWithQUrl)
{
    // The port is kept and the escapes must survive: a decoded # would start a fragment and a
    // decoded ? a query, and the card would be asked for another path.
    EXPECT_EQ(FileHandlerFlashAir::requestURL(QUrl("flashair://card:8080/DCIM/a%23b%3F.jpg"))
                  .toString(QUrl::FullyEncoded),
              "http://card:8080/DCIM/a%23b%3F.jpg");
    EXPECT_EQ(FileHandlerFlashAir::thumbnailURL(QUrl("flashair://card/DCIM/a%20b%23.jpg"))
                  .toString(QUrl::FullyEncoded),
              "http://card/thumbnail.cgi?/DCIM/a%20b%23.jpg");
    // A URL without a host gives an empty request URL.
    EXPECT_TRUE(FileHandlerFlashAir::requestURL(QUrl("flashair:///DCIM/")).isEmpty());
    // The 0x10 bit decides first: 0x30 has the 0x20 bit as well and is still a directory. With
    // neither bit, as in 0x01, the type is unknown.
    EXPECT_EQ(FileHandlerFlashAir::fileTypeForType(0x10), FileType::Directory);
    EXPECT_EQ(FileHandlerFlashAir::fileTypeForType(0x30), FileType::Directory);
    EXPECT_EQ(FileHandlerFlashAir::fileTypeForType(0x20), FileType::Regular);
    EXPECT_EQ(FileHandlerFlashAir::fileTypeForType(0x01), FileType::Unknown);
    // 40x30 is brought down to a width of 32, and 30 * 32 / 40 gives the height of 24. The 20x20
    // picture already fits and is not enlarged.
    EXPECT_EQ(FileHandlerFlashAir::scaleThumbnail(QImage(40, 30, QImage::Format_RGB32)).size(),
              QSize(32, 24));
    EXPECT_EQ(FileHandlerFlashAir::scaleThumbnail(QImage(20, 20, QImage::Format_RGB32)).size(),
              QSize(20, 20));
    // Names that cannot be file names have no record.
    for (const QString &name : QStringList{"", ".", "..", "a/b", QString("a") + QChar(0) + "b"}) {
        FlashAirPageParser::Entry e;
        e.name = name;
        // 32 is 0x20, a regular file, so the name is the only reason for the null result. The zero
        // character is joined on separately because a plain string literal would end there.
        e.attribute = 32;
        EXPECT_EQ(FileHandlerFlashAir::flashAirFileInfoForFlashAirEntry(e, QUrl("flashair://card/")),
                  nullptr);
    }
}

} // namespace
