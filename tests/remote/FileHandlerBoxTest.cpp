// The Box store, its client and its account against fake_box.py on 127.0.0.1: the account
// signs in through the fake's authorize and token endpoints, and the fake's folder is the
// oracle. The store contract runs against it too.
#include "CloudStoreTestSupport.h"

#include "platform/foundation/StandardFolders.h"
#include "platform/prefs/ServiceSettings.h"
#include "remote/BoxAccount.h"
#include "remote/BoxAnswer.h"
#include "remote/BoxClient.h"
#include "remote/FileHandlerBox.h"
#include "remote/OAuthTokenStore.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>

#include <sys/stat.h>

namespace zembo {

using test::FakeCloudPeer;

namespace test {

// The fake every Box test of this program uses, started once.
FakeCloudPeer &boxFake()
{
    // Made at the first call and not deleted, so no destructor runs for it at exit. The process
    // itself is started by signInToBox.
    static FakeCloudPeer *peer = new FakeCloudPeer("fake_box.py");
    return *peer;
}

// Points the settings at the fake and signs in through its authorize and token endpoints, as
// the sign-in does.
QString signInToBox()
{
    FakeCloudPeer &fake = boxFake();
    // The client id given here has to match the one put in the settings below. A fake that does
    // not start gives its error text back, which the fixture's SetUp reports as a failed
    // assertion.
    if (!fake.isRunning() && !fake.start("testclient"))
        return fake.error();
    ServiceSettings &settings = ServiceSettings::shared();
    // The addresses are written before the check for a linked account, so a call that skips the
    // sign-in still leaves the store pointing at the fake.
    settings.setValue(ServiceSetting::BoxClientID, "testclient");
    settings.setValue(ServiceSetting::BoxClientSecret, "secret");
    settings.setValue(ServiceSetting::BoxAPIURL, fake.url("/"));
    settings.setValue(ServiceSetting::BoxUploadURL, fake.url("/api"));
    settings.setValue(ServiceSetting::BoxAuthorizeURL, fake.url("/oauth2/authorize"));
    BoxAccount &account = BoxAccount::shared();
    // The account outlives a single test, so a sign-in is shared by those that follow. After a
    // test that signed it out, the next SetUp comes past this check and exchanges a new code.
    if (account.isLinked() && !account.accessToken().isEmpty())
        return {};
    // The same redirect goes into the authorize request and the exchange. The code is taken from
    // the fake directly, so nothing has to listen at this address.
    const QString redirect = "http://127.0.0.1:9/box";
    return signInThroughFake(fake, "testclient", redirect, {},
                             [&](const QString &code, std::function<void(bool)> done) {
                                 account.exchangeCode(code, QUrl(redirect), std::move(done));
                             });
}

namespace {

// The service is described by functions, not by a running fake, so building the parameter starts
// no process; that waits until the contract signs in.
INSTANTIATE_TEST_SUITE_P(BoxCloud, StoreContractTest,
                         ::testing::Values(std::make_shared<CloudUnderContract>(CloudUnderContract::Service{
                             "Box", boxFake, FileHandlerBox::registerForBoxURLs, signInToBox,
                             FileHandlerBox::urlForPath, StandardFolders::boxCachePath,
                             [](const QString &diskPath) {
                                 // The fake's object ids are the files' inode numbers.
                                 struct stat status
                                 {
                                 };
                                 ::stat(QFile::encodeName(diskPath).constData(), &status);
                                 // The id is looked up when the fault is made, so the file has to
                                 // exist by then. With a count of one, the first delete is refused
                                 // and a repeated one can succeed.
                                 return QJsonObject{{"path", "/2.0/files/" + QString::number(status.st_ino)},
                                                    {"method", "DELETE"},
                                                    {"status", 403},
                                                    {"times", 1}};
                             }})),
                         storeContractName);

} // namespace
} // namespace test

namespace {

using namespace test;

// The fake and the account are shared between tests, while the served folder, the journal and the
// secrets begin empty in each. What a test changes in the client's static limits or in the fake's
// script therefore has to be undone in TearDown.
class BoxStoreTest : public CloudStoreTest<FileHandlerBox>
{
protected:
    FakeCloudPeer &fake() override { return boxFake(); }
    QString signIn() override { return signInToBox(); }
    QJsonObject fakeDefaults() const override
    {
        // Sent to the fake after each test. The session tests, for instance, leave part_size at
        // 400 or 131072 and count on this to bring back 8388608.
        return {{"page_size", 1000},
                {"part_size", 8 * 1024 * 1024},
                {"refuse_refresh", false},
                {"deny", false},
                {"extra_entries", QJsonArray()}};
    }
    void TearDown() override
    {
        // These two limits are static, so a test's value would otherwise reach the tests after it:
        // a threshold of 1000 would send small files through upload sessions there too.
        BoxClient::setUploadSessionThreshold(50 * 1000 * 1000);
        BoxClient::setRetryDelayLimit(60);
        CloudStoreTest::TearDown();
    }
    // Answers the object id the fake gives to a path, which is its inode number, or an empty
    // string when the path does not exist. The id stays the same when a file is rewritten in place
    // and follows it through a rename, so equal ids before and after mean the same object.
    QString idOf(const QString &relative)
    {
        struct stat status
        {
        };
        return ::stat(QFile::encodeName(disk(relative)).constData(), &status) == 0
                   ? QString::number(status.st_ino)
                   : QString();
    }
};

TEST(FileHandlerBox, PathsOfURLs)
{
    struct Case
    {
        const char *url;
        // No value means that the URL is refused, which differs from "/", the root. The path comes
        // out decoded and without its trailing slash: "/A/b%20c/" gives "/A/b c".
        std::optional<QString> path;
    } cases[] = {
        {"box:///", "/"},
        {"box:///A/b%20c/", "/A/b c"},
        {"box:///a%23b", "/a#b"},
        {"box:///../x", std::nullopt},
        {"box:///a%2Fb", std::nullopt},
        {"dropbox:///a", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FileHandlerBox::boxPath(QUrl(QString::fromLatin1(c.url))), c.path) << c.url;
    FileHandlerBox store(QUrl("box:///"));
    // A refused URL has an empty cache path, so a ".." cannot lead to a place outside the cache
    // folder.
    EXPECT_TRUE(store.cacheFilePath(QUrl("box:///../x")).isEmpty());
    // The cache copy carries the decoded name: "%3F" becomes a plain "?" in the local path.
    EXPECT_EQ(store.cacheFilePath(QUrl("box:///A/x%3Fy")), StandardFolders::boxCachePath() + "/A/x?y");
}

TEST(FileHandlerBox, HostileNamesAndWebLinksAreSkipped)
{
    // Entries 1 to 3 have names that cannot be one component of a path. The web link and the entry
    // without an id fail by kind, which leaves "x?y" and "ok.txt".
    const QByteArray page = R"({"entries": [
        {"type": "file", "id": "1", "name": "..", "size": 1},
        {"type": "file", "id": "2", "name": "a/b", "size": 1},
        {"type": "file", "id": "3", "name": "", "size": 1},
        {"type": "web_link", "id": "4", "name": "link"},
        {"type": "folder", "id": "5", "name": "x?y", "modified_at": "2020-01-02T03:04:05-08:00"},
        {"type": "file", "name": "no id"},
        {"type": "file", "id": "6", "name": "ok.txt", "size": 7}], "next_marker": "m2"})";
    const auto parsed = BoxAnswer::listingPage(page);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->nextMarker, "m2");
    QStringList kept;
    // Filtering takes two steps: listingPage reads the entries and marks their kind, then
    // fileInfoForItem judges the name and answers null for what the store must not show.
    for (const BoxAnswer::Item &item : parsed->entries)
        if (FileInfoPtr record = FileHandlerBox::fileInfoForItem(item, "/A"))
            kept << record->fileURL.toString(QUrl::FullyEncoded) + " " + record->extras().fileID + " " +
                        record->extras().fileBoxType;
    // The folder's URL ends in "/" and its "?" is encoded, since a bare one would begin a query
    // and cut the name to "x".
    EXPECT_EQ(kept, QStringList({"box:///A/x%3Fy/ 5 folder", "box:///A/ok.txt 6 file"}));
    // The web link and the entry without an id stay on the page, marked, so that a listing can
    // tell its folder holds more than it lists.
    QList<bool> others;
    for (const BoxAnswer::Item &item : parsed->entries)
        others << item.otherKind;
    // All seven entries are still on the page. The three with bad names are not marked, because
    // names are judged later, when the records are made.
    EXPECT_EQ(others, QList<bool>({false, false, false, true, false, true, false}));
    BoxAnswer::Item nul;
    nul.id = "7";
    // The character is appended as a QChar because a plain literal would end at the NUL. In a file
    // system call such a name would be cut to "a".
    nul.name = QString("a") + QChar(0);
    EXPECT_EQ(FileHandlerBox::fileInfoForItem(nul, "/"), nullptr);
}

TEST(FileHandlerBox, NumbersOutsideWhatAnIdOrSizeCanBeAreRefused)
{
    // A server's numbers are doubles: ids and sizes past 2^63, negative or fractional ones must
    // not wrap into a different id or size.
    struct Case
    {
        // A fragment of JSON, completed below into a page with one entry. An id of nullptr says
        // that the entry must come out without one.
        const char *entry;
        const char *id;
        // 9223372036854775808 is 2^63, one more than a qint64 holds. As an id it makes the entry
        // unusable; as a size it gives 0 and the entry stays. An id may be a number or a string,
        // but a size given as a string counts as 0, and 5.9 is cut to 5.
        qint64 size;
    } cases[] = {{R"("id": 12, "size": 5)", "12", 5},
                 {R"("id": "12", "size": 5.9)", "12", 5},
                 {R"("id": 5e88, "size": 1)", nullptr, 0},
                 {R"("id": -3, "size": 1)", nullptr, 0},
                 {R"("id": 9223372036854775808, "size": 1)", nullptr, 0},
                 {R"("id": "7", "size": 9223372036854775808)", "7", 0},
                 {R"("id": "7", "size": -1)", "7", 0},
                 {R"("id": "7", "size": "12")", "7", 0}};
    for (const Case &c : cases) {
        const auto page =
            BoxAnswer::listingPage(QByteArray(R"({"entries":[{"type":"file","name":"a",)") + c.entry + "}]}");
        ASSERT_TRUE(page) << c.entry;
        ASSERT_EQ(page->entries.size(), 1) << c.entry;
        // An entry without an id the store can use is marked as no file, and keeps no id.
        EXPECT_EQ(page->entries[0].otherKind, !c.id) << c.entry;
        // Without an id the entry is not a file to the store, so its size is not checked.
        if (!c.id) {
            EXPECT_TRUE(page->entries[0].id.isEmpty()) << c.entry;
            continue;
        }
        EXPECT_EQ(page->entries[0].id, c.id) << c.entry;
        EXPECT_EQ(page->entries[0].size, c.size) << c.entry;
    }
}

TEST(FileHandlerBox, ResultsOfAnswers)
{
    // The status alone does not settle the result. A 400 is 4 for the two name codes and 0 for
    // another code; a 409 is 6 for a name in use and 0 for a blocked operation.
    struct Case
    {
        int status;
        const char *code;
        int result;
    } cases[] = {{201, "", 1},
                 {401, "", 2},
                 {403, "access_denied_insufficient_permissions", 3},
                 {400, "item_name_invalid", 4},
                 {400, "item_name_too_long", 4},
                 {400, "bad_request", 0},
                 {409, "item_name_in_use", 6},
                 {409, "operation_blocked_temporary", 0},
                 {404, "not_found", 8},
                 {502, "", 11}};
    for (const Case &c : cases)
        EXPECT_EQ(BoxClient::codeFor(c.status, c.code), c.result) << c.status << " " << c.code;
    EXPECT_EQ(BoxClient::resultText(8), "Unknown folder ID. Possibly the folder specified no longer exists.");
    // The id of the object that holds the name is nested in the conflicts array, and the parser
    // has to bring it up as conflictId.
    const auto error = BoxAnswer::error(
        R"({"type":"error","status":409,"code":"item_name_in_use","context_info":{"conflicts":[{"type":"folder","id":"42","name":"x"}]}})");
    EXPECT_EQ(error.code, "item_name_in_use");
    EXPECT_EQ(error.conflictId, "42");
}

TEST(FileHandlerBox, ScalesThumbnailsToThirtyTwoPoints)
{
    // 640 by 480 shrinks by a factor of 20 to 32 by 24, which keeps the proportions.
    QImage large(640, 480, QImage::Format_RGB32);
    large.fill(Qt::red);
    EXPECT_EQ(FileHandlerBox::scaleThumbnail(large).size(), QSize(32, 24));
    // Already within 32 points, so it keeps its size and is not stretched to a square.
    QImage small(32, 20, QImage::Format_RGB32);
    small.fill(Qt::red);
    EXPECT_EQ(FileHandlerBox::scaleThumbnail(small).size(), QSize(32, 20));
    QImage doubled(64, 64, QImage::Format_RGB32);
    // At a ratio of 2, 64 pixels are 32 points, so the image already fits and keeps its 64 pixels.
    // Measuring in pixels would halve its sharpness.
    doubled.setDevicePixelRatio(2.0);
    EXPECT_EQ(FileHandlerBox::scaleThumbnail(doubled).size(), QSize(64, 64));
}

TEST_F(BoxStoreTest, ADeepFolderIsResolvedFromTheRootAndAMissingOneEnds)
{
    writeFile(disk("A/B/c.txt"), "c");
    writeFile(disk("A/other"), "o");
    auto store = open("/A/B");
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/A/B", true)));
    EXPECT_EQ(namesOf(store->files()), QStringList({"c.txt"}));
    // The store knows paths and the service knows ids, so the descent lists the root, "0", to find
    // A, then A to find B, then B itself.
    EXPECT_EQ(journalPaths(), QStringList({"/2.0/folders/0/items", "/2.0/folders/" + idOf("A") + "/items",
                                           "/2.0/folders/" + idOf("A/B") + "/items"}));
    // The listings of the root and of A serve to find ids and are not shown; one sort means that
    // only the last folder reached the browser.
    EXPECT_EQ(m_delegate.calls.count("sortFilesAndUpdateTable"), 1);
    EXPECT_EQ(store->fileMapTable().value("/A/B")->extras().fileID, idOf("A/B"));

    // The same folder with and without its trailing "/" is one record: no request for ids.
    fake().clearJournal();
    // The ids found before are kept in the map, so this takes one request instead of three.
    ASSERT_TRUE(list(*store, QUrl("box:///A/B")));
    EXPECT_EQ(journalPaths(), QStringList({"/2.0/folders/" + idOf("A/B") + "/items"}));

    // A name the folder does not hold ends the descent with result 8.
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/A/missing/deeper", true)));
    // The alert is waited for separately, as list() waits for the sort call alone.
    ASSERT_TRUE(waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    EXPECT_EQ(m_alerts.presented().last().message,
              "Unknown folder ID. Possibly the folder specified no longer exists.");
    EXPECT_TRUE(store->files().isEmpty());
}

TEST_F(BoxStoreTest, ListsEveryPageAndDropsAStaleAnswer)
{
    for (const char *name : {"c", "b", "a", "d", "e"})
        writeFile(disk(QString("many/") + name), name);
    writeFile(disk("other/x"), "x");
    auto store = open("/");
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/", true)));
    // Set after the root was listed, so the root comes in one page and the small pages apply to
    // "many".
    ASSERT_TRUE(fake().script({{"page_size", 2}}));
    fake().clearJournal();
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/many", true)));
    EXPECT_EQ(namesOf(store->files()), QStringList({"a", "b", "c", "d", "e"}));
    int pages = 0;
    for (const QJsonObject &entry : fake().journal()) {
        const QJsonObject query = entry.value("query").toObject();
        // The fields have to be asked for on each page, since a later page without them could lack
        // the sizes and dates the records need.
        EXPECT_EQ(query.value("fields").toString(), "id,type,name,size,modified_at,etag");
        ++pages;
    }
    // Five files at two to a page come as 2, 2 and 1.
    EXPECT_EQ(pages, 3);

    // The page size is still 2, so the first of the two listings needs more than one request, and
    // its answer can come back after the second was asked for.
    expectOnlyTheLastListingShown(*store, BoxAccount::shared());
    ASSERT_TRUE(fake().script({{"page_size", 1000}}));
}

TEST_F(BoxStoreTest, NamesRoundTripUpAndDown)
{
    QTemporaryDir local;
    // "#", "?" and "%" have a meaning in URLs and ";" in multipart headers, and the last two names
    // try text beyond ASCII and a name of 255 characters. Each file holds its own name, so
    // contents that were swapped would show.
    const QStringList names{"a#b", "50%", "x?y", "semi;colon", QString::fromUtf8("ä ö"), QString(255, u'n')};
    QList<QUrl> sources;
    for (const QString &name : names) {
        writeFile(local.filePath("up/" + name), name.toUtf8());
        sources << QUrl::fromLocalFile(local.filePath("up/" + name));
    }
    // An empty folder has no file whose upload would create it on the way, so it has to be made by
    // a request of its own.
    QDir().mkpath(local.filePath("up/empty"));
    sources << QUrl::fromLocalFile(local.filePath("up/empty"));
    auto store = open("/");
    ASSERT_TRUE(paste(*store, sources, FileHandlerBox::urlForPath("/", true), FileHandler::CopyAction))
        << m_delegate.calls.join('\n').toStdString();
    for (const QString &name : names)
        EXPECT_EQ(readFile(disk(name)), name.toUtf8()) << name.toStdString();
    EXPECT_TRUE(QFileInfo(disk("empty")).isDir());
    // Each file went as multipart with its attributes first, and no upload replaced anything.
    const auto uploads = fake().journalFor("/api/2.0/files/content");
    // Six files give six uploads; the folder is not among them.
    EXPECT_EQ(uploads.size(), names.size());
    // "0" is the root's id, so each file was sent to the folder it was pasted into.
    for (const QJsonObject &entry : uploads)
        EXPECT_EQ(entry.value("arg").toObject().value("parent").toObject().value("id").toString(), "0");

    QList<QUrl> remote;
    for (const QString &name : names)
        remote << FileHandlerBox::urlForPath("/" + name, false);
    remote << FileHandlerBox::urlForPath("/empty", true);
    QDir().mkpath(local.filePath("down"));
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/", true)));
    // Leaves the journal with the requests of the download alone, since the paths are counted
    // below.
    fake().clearJournal();
    ASSERT_TRUE(
        paste(*store, remote, QUrl::fromLocalFile(local.filePath("down") + "/"), FileHandler::CopyAction))
        << m_delegate.calls.join('\n').toStdString();
    QByteArray out;
    // The recursive diff ends with 0 only when both trees hold the same names and contents, which
    // covers the empty folder as well.
    EXPECT_EQ(runTool("diff", {"-r", local.filePath("up"), local.filePath("down")}, &out), 0)
        << out.toStdString();
    // The content came from the redirect, which never got the token.
    const auto downloads = fake().journal();
    int redirected = 0;
    for (const QJsonObject &entry : downloads)
        if (entry.value("path").toString().startsWith("/dl/")) {
            ++redirected;
            EXPECT_FALSE(entry.value("token").toBool());
        }
    // Guards the loop above, which would pass without checking anything if no content request had
    // been made.
    EXPECT_EQ(redirected, names.size());
    EXPECT_TRUE(m_alerts.presented().isEmpty());
}

TEST_F(BoxStoreTest, LargeUploadGoesThroughASessionWithDigests)
{
    // The file of 1100 bytes lies above this threshold, so it goes through a session, in parts of
    // 400, 400 and 300 bytes.
    BoxClient::setUploadSessionThreshold(1000);
    ASSERT_TRUE(fake().script({{"part_size", 400}}));
    QTemporaryDir local;
    QByteArray bytes;
    // The pattern repeats after 256 bytes, and the parts begin at 0, 400 and 800, which fall at
    // different places in it. A part written at the wrong offset therefore shows in the
    // comparison.
    for (int i = 0; i < 1100; ++i)
        bytes.append(char(i * 7));
    writeFile(local.filePath("big.bin"), bytes);
    auto store = open("/");
    ASSERT_TRUE(paste(*store, {QUrl::fromLocalFile(local.filePath("big.bin"))},
                      FileHandlerBox::urlForPath("/", true), FileHandler::CopyAction));
    EXPECT_EQ(runTool("cmp", {local.filePath("big.bin"), disk("big.bin")}), 0);
    QStringList uploads = journalPaths().filter("/api/");
    // The number of the session is not known beforehand, so it is replaced to make the paths
    // comparable.
    for (QString &path : uploads)
        path.replace(QRegularExpression("session-\\d+"), "S");
    // One request opens the session, three carry the parts and one commits. The order counts: a
    // commit ahead of the last part would leave the file short.
    EXPECT_EQ(uploads, QStringList({"/api/2.0/files/upload_sessions", "/api/2.0/files/upload_sessions/S",
                                    "/api/2.0/files/upload_sessions/S", "/api/2.0/files/upload_sessions/S",
                                    "/api/2.0/files/upload_sessions/S/commit"}));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
}

// Parts large enough to go from memory on the sending thread once the first has shown the link
// fast; the last part ends exactly at the file's end.
TEST_F(BoxStoreTest, SessionPartsEndingAtTheFileEndArriveWhole)
{
    BoxClient::setUploadSessionThreshold(1000);
    // 131072 bytes, and the file is exactly four of these, so no shorter part follows the last
    // full one.
    const int part = 128 * 1024;
    ASSERT_TRUE(fake().script({{"part_size", part}}));
    QTemporaryDir local;
    const QByteArray bytes = patternedBytes(4 * part);
    writeFile(local.filePath("big.bin"), bytes);
    auto store = open("/");
    ASSERT_TRUE(paste(*store, {QUrl::fromLocalFile(local.filePath("big.bin"))},
                      FileHandlerBox::urlForPath("/", true), FileHandler::CopyAction));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_EQ(runTool("cmp", {local.filePath("big.bin"), disk("big.bin")}), 0);
    QStringList ranges;
    // The parts are the PUT requests of this upload, so the method is enough to pick them out.
    for (const QJsonObject &entry : fake().journal())
        if (entry.value("method").toString() == "PUT")
            ranges << entry.value("arg").toObject().value("range").toString();
    // Both ends of a range are inclusive: the first part of 131072 bytes is 0-131071, and the last
    // ends at 524287, one less than the total. They are listed in the order they reached the
    // service.
    EXPECT_EQ(ranges, QStringList({"bytes 0-131071/524288", "bytes 131072-262143/524288",
                                   "bytes 262144-393215/524288", "bytes 393216-524287/524288"}));
}

// A file above the size sent from memory streams from the disk inside the multipart body.
TEST_F(BoxStoreTest, LargerFileStreamsInOneMultipartRequest)
{
    QTemporaryDir local;
    // 9437187 bytes, which is below the threshold of 50000000 for sessions, so the file goes in a
    // single request.
    const QByteArray bytes = patternedBytes(9 * 1024 * 1024 + 3);
    writeFile(local.filePath("streamed.bin"), bytes);
    auto store = open("/");
    ASSERT_TRUE(paste(*store, {QUrl::fromLocalFile(local.filePath("streamed.bin"))},
                      FileHandlerBox::urlForPath("/", true), FileHandler::CopyAction));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_EQ(runTool("cmp", {local.filePath("streamed.bin"), disk("streamed.bin")}), 0);
    const QList<QJsonObject> uploads = fake().journalFor("/api/2.0/files/content");
    // One request for the whole file, so it was neither split nor sent a second time.
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads.first().value("arg").toObject().value("name").toString(), "streamed.bin");
}

// A file cut short while it is sent, in parts or in one streamed request: the upload ends with
// an error and no file is made.
TEST_F(BoxStoreTest, UploadOfAFileThatShrinksEndsWithAnError)
{
    const qint64 part = 128 * 1024;
    ASSERT_TRUE(fake().script({{"part_size", part}}));
    struct Case
    {
        const char *what;
        // The threshold chooses the way of sending: 655360 bytes are above 1000 and go in parts,
        // while 12582912 bytes are far below 2^40 and go in one request.
        qint64 threshold, size;
    } cases[] = {
        {"session", 1000, 5 * part},
        {"one streamed request", qint64(1) << 40, 12 * 1024 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BoxClient::setUploadSessionThreshold(c.threshold);
        fake().clearJournal();
        QTemporaryDir local;
        const QString path = local.filePath("shrinks.bin");
        writeFile(path, QByteArray(c.size, 'x'));
        // The client is used without a store, so that its result can be looked at directly instead
        // of through an alert.
        BoxClient client(BoxAccount::shared());
        bool cut = false;
        std::optional<BoxClient::Result> result;
        client.upload(
            path, "0", "shrinks.bin", {},
            [&](qint64, qint64) {
                // The file is cut at the first report of progress, when sending has begun and the
                // full size was already announced. If the resize fails, cut stays false and the
                // next report tries again.
                if (!cut)
                    cut = QFile::resize(path, part);
            },
            [&](const BoxClient::Result &r) { result = r; });
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
        // Shows that the file really was shortened; without this an upload that failed for another
        // reason would pass.
        EXPECT_TRUE(cut);
        EXPECT_FALSE(result->ok());
        EXPECT_FALSE(QFile::exists(disk("shrinks.bin")));
        // A session makes its file at the commit, so none may be sent once the bytes have run out.
        EXPECT_TRUE(journalPaths().filter("commit").isEmpty());
    }
}

TEST_F(BoxStoreTest, OverwriteMakesANewVersionAndCancelKeepsTheOld)
{
    QTemporaryDir local;
    writeFile(local.filePath("same.txt"), "new contents");
    writeFile(disk("same.txt"), "old");
    // Taken before the upload, to compare with the id after it.
    const QString id = idOf("same.txt");
    auto store = open("/");
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/", true)));
    m_alerts.answer(FileHandler::UploadExistsTag, 0); // Cancel
    ASSERT_TRUE(paste(*store, {QUrl::fromLocalFile(local.filePath("same.txt"))},
                      FileHandlerBox::urlForPath("/", true), FileHandler::CopyAction));
    // The paste returns as soon as the alert is shown. Settling gives an upload sent in spite of
    // the Cancel the time to arrive before the file is read.
    settleEvents();
    EXPECT_EQ(readFile(disk("same.txt")), "old");

    m_alerts.answer(FileHandler::UploadExistsTag, 2); // Overwrite
    fake().clearJournal();
    m_delegate.calls.clear();
    // The steps of paste() are written out here because its wait also ends when an alert has been
    // presented, and the one from the Cancel is still on record. It would return before the upload
    // was done.
    m_pasteboard.setFileURLs({QUrl::fromLocalFile(local.filePath("same.txt"))});
    store->setFileAction(FileHandler::CopyAction);
    store->processFilesWithTargetURL(FileHandlerBox::urlForPath("/", true));
    ASSERT_TRUE(waitFor([&] { return m_delegate.calls.contains("updateBrowsers"); }));
    EXPECT_EQ(readFile(disk("same.txt")), "new contents");
    // The same id means a new version of the existing object, not a delete followed by a new file,
    // which would lose the object's history on the service.
    EXPECT_EQ(idOf("same.txt"), id);
    EXPECT_EQ(fake().journalFor("/api/2.0/files/" + id + "/content").size(), 1);
}

TEST_F(BoxStoreTest, WriteBackAfterAServerSideChangePrompts)
{
    writeFile(disk("w/doc.txt"), "v1");
    const QString id = idOf("w/doc.txt");
    auto store = open("/w");
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/w", true)));
    const QUrl url = FileHandlerBox::urlForPath("/w/doc.txt", false);
    const QString cache = viewedCopy(*store, url);
    // viewedCopy reports a failed wait without stopping and returns the path anyway, so the test
    // has to stop here if no copy was opened.
    ASSERT_FALSE(HasFailure());
    // The lambda has the name of the fixture's method, so the call inside needs this-> to reach
    // the method.
    const auto writeBack = [&](const QByteArray &edited) { this->writeBack(*store, cache, url, edited); };
    const QString versions = "/api/2.0/files/" + id + "/content";

    // Unchanged on the server: the edit becomes the next version of the one read, unasked,
    // twice in a row (the copy stands at the version the upload made).
    for (const QByteArray &edited : {QByteArray("v2 edited here"), QByteArray("v3 edited again")}) {
        fake().clearJournal();
        writeBack(edited);
        ASSERT_TRUE(waitFor([&] { return m_delegate.calls.contains("deselectAllAndUpdateBrowser"); }));
        EXPECT_EQ(readFile(disk("w/doc.txt")), edited);
        EXPECT_EQ(idOf("w/doc.txt"), id);
        const auto updates = fake().journalFor(versions);
        ASSERT_EQ(updates.size(), 1);
        // The version the copy was read at goes with the upload, which lets the service refuse it
        // if the file has changed since.
        EXPECT_FALSE(updates.first().value("if_match").toString().isEmpty()) << "a precondition";
        EXPECT_TRUE(m_alerts.presented().isEmpty());
    }

    // Changed on the server meanwhile: refused by its precondition, the user is asked;
    // Cancel keeps the server's copy, Overwrite replaces it.
    writeFile(disk("w/doc.txt"), "changed on the server");
    m_alerts.answer(FileHandler::UploadExistsTag, 0);
    // A Cancel ends without the call that the successful saves wait for, so the alert is what is
    // waited for here.
    writeBack("v4 edited here");
    ASSERT_TRUE(waitFor([&] { return m_alerts.presented().size() == 1; }));
    EXPECT_EQ(m_alerts.presented().first().message.toStdString(),
              "The file doc.txt was changed on the server since it was opened. Do you want to rename or "
              "overwrite it?");
    settleEvents();
    EXPECT_EQ(readFile(disk("w/doc.txt")), "changed on the server");
    m_alerts.answer(FileHandler::UploadExistsTag, 2);
    fake().clearJournal();
    // After the Cancel the copy still stands at its old version, so this save is refused and asked
    // about again, this time with Overwrite as the answer.
    writeBack("v5 edited here");
    ASSERT_TRUE(waitFor([&] { return m_delegate.calls.contains("deselectAllAndUpdateBrowser"); }));
    EXPECT_EQ(m_alerts.presentedTags(),
              QList<int>({FileHandler::UploadExistsTag, FileHandler::UploadExistsTag}));
    EXPECT_EQ(readFile(disk("w/doc.txt")), "v5 edited here");
    EXPECT_EQ(idOf("w/doc.txt"), id);
    // The asked upload and the Overwrite after it: the second without a precondition.
    const auto sent = fake().journalFor(versions);
    // The journal was cleared before this save, so the two requests are the refused one and the
    // one sent after Overwrite.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_FALSE(sent[0].value("if_match").toString().isEmpty());
    // The field has to be missing altogether; any version sent along could be refused again.
    EXPECT_FALSE(sent[1].contains("if_match"));
}

TEST_F(BoxStoreTest, RenameAndMoveKeepTheMapTrue)
{
    writeFile(disk("a.txt"), "a");
    writeFile(disk("b.txt"), "b");
    QDir().mkpath(disk("F"));
    auto store = open("/");
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/", true)));
    m_delegate.calls.clear();
    store->renameURLToURL(FileHandlerBox::urlForPath("/a.txt", false),
                          FileHandlerBox::urlForPath("/r.txt", false));
    ASSERT_TRUE(waitFor([&] { return m_delegate.calls.contains("updateBrowsers"); }));
    EXPECT_EQ(readFile(disk("r.txt")), "a");
    // The old path has to leave the map, or a later action on "/a.txt" would reach the renamed
    // object by its id.
    EXPECT_FALSE(store->fileMapTable().contains("/a.txt"));
    // The new name's record is the renamed object; a new file under the old name is another.
    writeFile(disk("a.txt"), "second a");
    // Two different objects have now been called "a.txt", so a store that kept the wrong id for
    // "/r.txt" would move the wrong one.
    ASSERT_TRUE(paste(*store, {FileHandlerBox::urlForPath("/r.txt", false)},
                      FileHandlerBox::urlForPath("/F", true), FileHandler::MoveAction));
    EXPECT_EQ(readFile(disk("F/r.txt")), "a");
    // The record under the new path has to carry the moved object's id, since the delete that
    // follows goes by it.
    EXPECT_EQ(store->fileMapTable().value("/F/r.txt")->extras().fileID, idOf("F/r.txt"));
    m_delegate.calls.clear();
    store->deleteURLs({FileHandlerBox::urlForPath("/F/r.txt", false)});
    ASSERT_TRUE(waitFor([&] { return m_delegate.calls.join('\n').contains("removeFile"); }));
    EXPECT_FALSE(QFileInfo::exists(disk("F/r.txt")));
    // The two other files are still there, so the delete reached just the object that was moved.
    EXPECT_EQ(readFile(disk("a.txt")), "second a");
    EXPECT_EQ(readFile(disk("b.txt")), "b");

    // A rename onto a taken name is refused without a request to move.
    fake().clearJournal();
    // The second "a.txt" was written straight to the fake's folder, so the store has to list the
    // root again before it can rename that file.
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/", true)));
    store->renameURLToURL(FileHandlerBox::urlForPath("/a.txt", false),
                          FileHandlerBox::urlForPath("/b.txt", false));
    ASSERT_TRUE(waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    EXPECT_EQ(m_alerts.presented().last().message, "The file a.txt could not be moved.");
    // The name is found taken before a change is asked for, so the journal may hold listings but
    // no PUT.
    for (const QJsonObject &entry : fake().journal())
        EXPECT_NE(entry.value("method").toString(), "PUT");
}

TEST_F(BoxStoreTest, ADeleteOfAnObjectGoneOnTheServerResolvesAgain)
{
    writeFile(disk("d/x"), "x");
    auto store = open("/d");
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/d", true)));
    // Replaced on the server behind the store's back: the old id answers 404.
    // The old file stays open so that its inode (the fake's id) is not given to another.
    QFile old(disk("d/x"));
    // An inode is not given out again while a file is open, so the order matters: open first, then
    // remove, then write the new files.
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    QFile::remove(disk("d/x"));
    writeFile(disk("d/keep"), "k");
    writeFile(disk("d/x"), "new x");
    // With equal ids the stored id would reach the new file at once, and the case of a stale id
    // would not be tested.
    if (idOf("d/x") == store->fileMapTable().value("/d/x")->extras().fileID)
        GTEST_SKIP() << "the file system gave the new file the old inode";
    m_delegate.calls.clear();
    store->deleteURLs({FileHandlerBox::urlForPath("/d/x", false)});
    ASSERT_TRUE(waitFor([&] {
        // An alert also ends the wait, so a failed delete shows at once and is then caught by the
        // check for no alerts.
        return m_delegate.calls.join('\n').contains("removeFile") || !m_alerts.presented().isEmpty();
    }));
    // The stored id led nowhere, so the store had to look the name up again and delete the object
    // now under it.
    EXPECT_FALSE(QFileInfo::exists(disk("d/x")));
    EXPECT_TRUE(QFileInfo::exists(disk("d/keep")));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
}

TEST_F(BoxStoreTest, RetriesAfterRetryAfterAndRefreshesOnceForConcurrentRequests)
{
    // Keeps the wait before the retry short.
    BoxClient::setRetryDelayLimit(1);
    writeFile(disk("f/one"), "1");
    ASSERT_TRUE(fake().script(
        {{"faults",
          QJsonArray{QJsonObject{{"path", "/2.0/folders/0/items"}, {"status", 429}, {"retry_after", 1}}}}}));
    auto store = open("/f");
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/f", true)));
    EXPECT_EQ(namesOf(store->files()), QStringList({"one"}));
    // The refused request and its retry.
    EXPECT_EQ(journalPaths().count("/2.0/folders/0/items"), 2);

    // Two requests meet the expired token: one refresh, its new refresh token kept, both retried.
    // The root listing's 401 is held until the other one came back with the refreshed token,
    // so it meets a token newer than the one it was sent with.
    fake().clearJournal();
    ASSERT_TRUE(fake().script(
        {{"expire_tokens", true},
         {"faults", QJsonArray{QJsonObject{{"path", "/2.0/folders/0/items"}, {"until_new_token", true}}}}}));
    auto second = open("/");
    // A delegate of its own, so that the end of one listing is not taken for the end of the other.
    RecordingDelegate otherDelegate;
    second->setDelegate(&otherDelegate);
    m_delegate.calls.clear();
    // Both stores use the same account, and neither request waits for the other, so both go out
    // with the expired token.
    store->loadDirectoryURL(FileHandlerBox::urlForPath("/f", true));
    second->loadDirectoryURL(FileHandlerBox::urlForPath("/", true));
    ASSERT_TRUE(waitFor([&] {
        return m_delegate.calls.contains("sortFilesAndUpdateTable") &&
               otherDelegate.calls.contains("sortFilesAndUpdateTable");
    }));
    // The request that is refused last has to notice that the account already holds a newer token
    // and use it. A second refresh would spend the new refresh token for nothing.
    EXPECT_EQ(journalPaths().count("/oauth2/token"), 1);
    EXPECT_EQ(namesOf(store->files()), QStringList({"one"}));
    EXPECT_EQ(namesOf(second->files()), QStringList({"f"}));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    // The saved refresh token is the new one: the next refresh after a restart works.
    BoxAccount::shared().reload();
    // The access token is expired once more, so the listing below can succeed only by a refresh
    // with the token that was saved.
    ASSERT_TRUE(fake().script({{"expire_tokens", true}}));
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/f", true)));
    EXPECT_EQ(namesOf(store->files()), QStringList({"one"}));
}

TEST_F(BoxStoreTest, ADroppedDownloadLeavesNothingAndOpensNothing)
{
    writeFile(disk("d/file.bin"), QByteArray(200000, 'x'));
    auto store = open("/d");
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/d", true)));
    const QString id = store->fileMapTable().value("/d/file.bin")->extras().fileID;
    // The fault is set on the address the content is redirected to, so the request to the service
    // succeeds and the transfer itself breaks off.
    ASSERT_TRUE(fake().script({{"faults", QJsonArray{QJsonObject{{"path", "/dl/" + id}, {"drop", true}}}}}));
    const QString cache = store->cacheFilePath(FileHandlerBox::urlForPath("/d/file.bin", false));
    store->setDownloadMode(FileHandler::ViewByMimeType);
    store->loadURLIntoPath(FileHandlerBox::urlForPath("/d/file.bin", false), cache);
    ASSERT_TRUE(waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    EXPECT_FALSE(QFileInfo::exists(cache));
    // Hidden files are counted too, because the name of a partial file can begin with a dot.
    EXPECT_TRUE(QDir(QFileInfo(cache).absolutePath()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(m_delegate.calls.join('\n').contains("viewFileAtURL"));

    // A whole download opens, with the server's date on the cache copy.
    store->loadURLIntoPath(FileHandlerBox::urlForPath("/d/file.bin", false), cache);
    ASSERT_TRUE(waitFor([&] { return m_delegate.calls.join('\n').contains("viewFileAtURL"); }));
    EXPECT_EQ(QFileInfo(cache).size(), 200000);
    // Compared in whole seconds, so a difference in the fractions does not matter.
    EXPECT_EQ(QFileInfo(cache).lastModified().toSecsSinceEpoch(),
              QFileInfo(disk("d/file.bin")).lastModified().toSecsSinceEpoch());
}

// A failed listing says what the service answered: the text of its result, with the status
// line at the no-connection message and the list shown empty.
TEST_F(BoxStoreTest, ListingFailuresShowTheResultText)
{
    writeFile(disk("inside/a.txt"), "a");
    struct Case
    {
        int status;
        const char *code;
        const char *message;
    } cases[] = {
        {403, "access_denied_insufficient_permissions", "User does not have the correct permissions."},
        {404, "not_found", "Unknown folder ID. Possibly the folder specified no longer exists."},
        {400, "item_name_invalid", "Invalid name."},
        {500, "internal_server_error", "There was an internal problem with your request."},
        {418, "teapot", "Unknown error."},
    };
    auto store = open("/");
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/", true)));
    // The root was listed first, so the id of "inside" is known and its own listing is the request
    // that meets the fault.
    const QString folderItems = "/2.0/folders/" + idOf("inside") + "/items";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_TRUE(fake().script(
            {{"faults",
              QJsonArray{QJsonObject{
                  {"path", folderItems}, {"method", "GET"}, {"status", c.status}, {"code", c.code}}}}}));
        // Alerts add up over the cases, so the wait below looks for one more than there were
        // before. Otherwise the alert of the previous case would satisfy it.
        const qsizetype before = m_alerts.presented().size();
        ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/inside", true)));
        ASSERT_TRUE(waitFor([&] { return m_alerts.presented().size() > before; }));
        EXPECT_EQ(m_alerts.presented().last().message, c.message);
        // The status line is the same for each of these failures; the reason is told by the alert
        // alone.
        EXPECT_TRUE(m_delegate.calls.contains("updateStatus No connection to Box."))
            << m_delegate.calls.join('\n').toStdString();
        EXPECT_TRUE(store->files().isEmpty());
    }
    // The witness: without a fault the same folder lists.
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/inside", true)));
    EXPECT_EQ(namesOf(store->files()), QStringList({"a.txt"}));
}

TEST_F(BoxStoreTest, NoConnectionWhenTheServiceIsGone)
{
    expectNoConnectionWhenGone(ServiceSetting::BoxAPIURL, "No connection to Box.");
}

TEST_F(BoxStoreTest, ARefusedRefreshSignsOut)
{
    // The listing gets a 401, tries to refresh, and that is refused too, which leaves the account
    // no way to go on.
    ASSERT_TRUE(fake().script({{"expire_tokens", true}, {"refuse_refresh", true}}));
    auto store = open("/");
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/", true)));
    EXPECT_FALSE(BoxAccount::shared().isLinked());
    // The saved tokens have to go as well as those in memory, or the account would come back as
    // linked when they are loaded again.
    EXPECT_FALSE(OAuthTokenStore::load("box").has_value());
    ASSERT_TRUE(fake().script({{"refuse_refresh", false}}));
}

TEST_F(BoxStoreTest, HostileNamesAndWebLinksInAListingAreLeftOut)
{
    writeFile(disk("plain.txt"), "p");
    // A file system cannot hold files called "..", "a/b" or nothing at all, so the fake adds these
    // entries to its answer instead of reading them from its folder.
    const QJsonArray extra{QJsonObject{{"type", "file"}, {"id", "900001"}, {"name", ".."}, {"size", 1}},
                           QJsonObject{{"type", "file"}, {"id", "900002"}, {"name", "a/b"}, {"size", 1}},
                           QJsonObject{{"type", "folder"}, {"id", "900003"}, {"name", ""}},
                           QJsonObject{{"type", "web_link"}, {"id", "900004"}, {"name", "link"}}};
    ASSERT_TRUE(fake().script({{"extra_entries", extra}}));
    auto store = open("/");
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/", true)));
    ASSERT_TRUE(fake().script({{"extra_entries", QJsonArray()}}));
    EXPECT_EQ(namesOf(store->files()), QStringList({"plain.txt"}));
    QStringList mapped = store->fileMapTable().keys();
    mapped.sort();
    // Skipped entries must be missing from the map as well as from the list, since paths are
    // turned into ids through it. The keys are sorted so that their order does not matter.
    EXPECT_EQ(mapped, QStringList({"/", "/plain.txt"}));
}

TEST_F(BoxStoreTest, AMovedFolderHoldingAWebLinkStays)
{
    // The link has a proper name and id, so it is left out for its type alone.
    expectAMovedFolderWithUnlistedEntriesKept(
        QJsonObject{{"type", "web_link"}, {"id", "900004"}, {"name", "link"}});
}

TEST_F(BoxStoreTest, AFolderHoldingOnlyDotStoreIsMadeAndNothingIsSent)
{
    pasteFolderHoldingOnlyDotStore();
}

TEST_F(BoxStoreTest, UploadOfANameThatIsNoTextFails)
{
    uploadOfANameThatIsNoTextFails();
}

// The deletes of one call go out together, one request per item; a refused delete shows the
// text of the service's result and keeps the file.
TEST_F(BoxStoreTest, DeletesGoOutTogetherAndFailuresShowTheResultText)
{
    expectDeletesSentTogether(
        [this] {
            // Runs after the files were written, because their ids are inode numbers that do not
            // exist before. Each answer is held back for the same time, so if the deletes went one
            // after the other, just one would have arrived by the first answer.
            QJsonArray faults;
            for (const char *name : {"a.txt", "b.txt", "c.txt"})
                faults << QJsonObject{
                    {"path", "/2.0/files/" + idOf(name)}, {"method", "DELETE"}, {"delay", 1.0}};
            return faults;
        },
        "^/2.0/files/[0-9]+$");

    writeFile(disk("kept.txt"), "k");
    auto store = open("/");
    ASSERT_TRUE(list(*store, FileHandlerBox::urlForPath("/", true)));
    // The store is new and lists before the fault is set, so the refusal meets the delete of a
    // file whose id is known.
    ASSERT_TRUE(fake().script({{"faults", QJsonArray{QJsonObject{{"path", "/2.0/files/" + idOf("kept.txt")},
                                                                 {"method", "DELETE"},
                                                                 {"status", 403}}}}}));
    m_delegate.calls.clear();
    store->deleteURLs({FileHandlerBox::urlForPath("/kept.txt", false)});
    ASSERT_TRUE(waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    // The three deletes before this one raised no alert, so the first one on record belongs to the
    // refused delete.
    EXPECT_EQ(m_alerts.presented().first().message, "User does not have the correct permissions.");
    // The browser is told of the failure, so the row stays in step with the file, which is still
    // there.
    EXPECT_TRUE(m_delegate.calls.contains("failedRemoveFile")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(disk("kept.txt")));
}

} // namespace
} // namespace zembo
