// The Dropbox store, its client and its account against fake_dropbox.py on 127.0.0.1: the
// account is linked through the fake's authorize and token endpoints (PKCE), and the fake's
// folder is the oracle. The store contract runs against it too.
#include "CloudStoreTestSupport.h"

#include "platform/foundation/StandardFolders.h"
#include "platform/prefs/ServiceSettings.h"
#include "remote/CloudHttp.h"
#include "remote/DropboxAccount.h"
#include "remote/DropboxClient.h"
#include "remote/FileHandlerDropbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>

namespace zembo {

using test::FakeCloudPeer;

namespace test {

// The fake every Dropbox test of this program uses, started once.
FakeCloudPeer &dropboxFake()
{
    // Held by a pointer that is not deleted, so the returned reference stays valid until the
    // process ends, even for code that runs during static teardown. The first call builds the
    // peer; starting its process is left to linkDropboxAccount().
    static FakeCloudPeer *peer = new FakeCloudPeer("fake_dropbox.py");
    return *peer;
}

// Points the settings at the fake and links the account through its authorize and token
// endpoints (PKCE), as the sign-in does.
QString linkDropboxAccount()
{
    FakeCloudPeer &fake = dropboxFake();
    // An empty return value means success, so the fake's own error text is passed up when it does
    // not start. The key given here has to match the DropboxAppKey set below.
    if (!fake.isRunning() && !fake.start("testkey"))
        return fake.error();
    ServiceSettings &settings = ServiceSettings::shared();
    // The settings are written on each call, before the early return for a linked account, so a
    // test that pointed the API URL elsewhere does not affect the next one that signs in.
    settings.setValue(ServiceSetting::DropboxAppKey, "testkey");
    settings.setValue(ServiceSetting::DropboxAPIURL, fake.url("/"));
    settings.setValue(ServiceSetting::DropboxContentURL, fake.url("/"));
    settings.setValue(ServiceSetting::DropboxAuthorizeURL, fake.url("/oauth2/authorize"));
    DropboxAccount &account = DropboxAccount::shared();
    // A link with a usable access token is kept, which spares each test a full sign-in. A test
    // that spoils the link has to unlink it so that the steps below run again.
    if (account.isLinked() && !account.accessToken().isEmpty())
        return {};
    // PKCE allows a verifier of 43 to 128 characters, and a fixed one of 64 will do here. The
    // challenge is its SHA-256 in unpadded base64url: 32 bytes become 43 characters, with '=' left
    // off as the standard asks.
    const QString verifier = QString(64, u'v');
    const QByteArray challenge =
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The same redirect goes into the authorize step and into exchangeCode(), since OAuth expects
    // the token request to repeat the address the code was issued for.
    const QString redirect = "http://127.0.0.1:9/dropbox";
    // Only the challenge travels with the authorize request; the verifier is first shown when the
    // code is exchanged. The callback captures locals by reference, so it must have run by the
    // time this function returns.
    return signInThroughFake(
        fake, "testkey", redirect,
        {{"code_challenge", QString::fromLatin1(challenge)}, {"code_challenge_method", "S256"}},
        [&](const QString &code, std::function<void(bool)> done) {
            account.exchangeCode(code, verifier, QUrl(redirect), std::move(done));
        });
}

namespace {

// The service is described by functions that are passed uncalled, so naming them here neither
// starts the fake nor links an account. The last one builds a fault the fake is to answer once: a
// 409 with Dropbox's summary for a missing write permission.
INSTANTIATE_TEST_SUITE_P(Cloud, StoreContractTest,
                         ::testing::Values(std::make_shared<CloudUnderContract>(CloudUnderContract::Service{
                             "Dropbox", dropboxFake, FileHandlerDropbox::registerForDropboxURLs,
                             linkDropboxAccount, FileHandlerDropbox::urlForPath,
                             StandardFolders::dropboxCachePath,
                             [](const QString &) {
                                 // What the service answers for a file in a folder shared read only.
                                 return QJsonObject{{"path", "/2/files/delete_v2"},
                                                    {"status", 409},
                                                    {"summary", "path_write/no_write_permission/"},
                                                    {"times", 1}};
                             }})),
                         storeContractName);

} // namespace
} // namespace test

namespace {

using namespace test;

// Binds the shared cloud fixture to Dropbox. One fake process, one account and the client's static
// parameters serve all these tests, so whatever a test changes in them has to be put back.
class DropboxStoreTest : public CloudStoreTest<FileHandlerDropbox>
{
protected:
    FakeCloudPeer &fake() override { return dropboxFake(); }
    QString signIn() override { return linkDropboxAccount(); }
    QJsonObject fakeDefaults() const override
    {
        // Plain values for the fake's switches. A switch left on, such as refuse_refresh, would
        // otherwise reach into a later test. The allocation is written as a double because
        // 2147483648 is one more than a 32-bit int can hold.
        return {{"page_size", 1000},
                {"refuse_refresh", false},
                {"deny", false},
                {"bare_link_conflict", false},
                {"extra_entries", QJsonArray()},
                {"space", QJsonObject{{"used", 1024}, {"allocated", 2147483648.0}, {"team", false}}}};
    }
    void TearDown() override
    {
        // These parameters are static in the client and outlive the test that shrank them: first
        // the size above which an upload becomes a session, then the chunk size. They are set back
        // here even when a test returned early from a failed ASSERT.
        DropboxClient::setUploadSessionParameters(150 * 1000 * 1000, 8 * 1024 * 1024);
        DropboxClient::setRetryDelayLimit(60);
        CloudStoreTest::TearDown();
    }
};

TEST(DropboxClient, ApiArgHeaderEscapesEverythingAboveTilde)
{
    struct Case
    {
        QString path;
        QByteArray expected;
    } cases[] = {
        {"/plain~", R"({"path":"/plain~"})"},
        {QString::fromUtf8("/ä ö"), R"({"path":"/\u00e4 \u00f6"})"},
        {QString::fromUtf8("/\U0001F600"), R"({"path":"/\ud83d\ude00"})"},
        {QString(QChar(0x7F)), R"({"path":"\u007f"})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DropboxClient::apiArgHeader({{"path", c.path}}), c.expected) << c.expected.constData();
}

// Plain http is accepted for a loopback host only, in IPv4 or IPv6 form, which is what lets these
// tests talk to the fake. Being loopback is not enough by itself: the ftp address is refused for
// its scheme.
TEST(DropboxClient, TokenGoesOnlyToHttpsOrLoopback)
{
    EXPECT_TRUE(CloudHttp::isAllowedBase(QUrl("https://api.dropboxapi.com")));
    EXPECT_TRUE(CloudHttp::isAllowedBase(QUrl("http://127.0.0.1:8080/")));
    EXPECT_TRUE(CloudHttp::isAllowedBase(QUrl("http://[::1]:8080/")));
    EXPECT_FALSE(CloudHttp::isAllowedBase(QUrl("http://api.dropboxapi.com")));
    EXPECT_FALSE(CloudHttp::isAllowedBase(QUrl("ftp://127.0.0.1/")));
}

TEST(FileHandlerDropbox, PathsOfURLs)
{
    struct Case
    {
        const char *url;
        // No value means the URL is refused, which differs from the root's "/". A trailing slash
        // is dropped, so "/A/b%20c/" gives "/A/b c". Dot components, empty components and another
        // scheme are refused, and so is %2F, which would decode to a slash and turn one name into
        // two.
        std::optional<QString> path;
    } cases[] = {
        {"dropbox:///", "/"},
        {"dropbox:///A/b%20c/", "/A/b c"},
        {"dropbox:///a%23b", "/a#b"},
        {"dropbox:///50%25", "/50%"},
        {"dropbox:///../x", std::nullopt},
        {"dropbox:///a/./x", std::nullopt},
        {"dropbox:///a%2Fb", std::nullopt},
        {"dropbox:///a//b", std::nullopt},
        {"box:///a", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FileHandlerDropbox::dropboxPath(QUrl(QString::fromLatin1(c.url))), c.path) << c.url;
    // Names the service may hold survive the URL round trip.
    for (const QString name : {"a#b", "50%", "x?y", "semi;colon", "ä ö"}) {
        // Left unencoded, "a#b" would lose its end to the fragment, "x?y" to the query, and "50%"
        // would hold a broken escape. urlForPath() must encode these and both readers below must
        // decode them.
        const QUrl url = FileHandlerDropbox::urlForPath("/dir/" + name, false);
        EXPECT_EQ(FileHandlerDropbox::dropboxPath(url), "/dir/" + name) << url.toString().toStdString();
        EXPECT_EQ(FileHandler::lastPathComponent(url), name);
    }
    FileHandlerDropbox store(QUrl("dropbox:///"));
    // A refused URL has an empty cache path. Callers have to check for that, as there is no
    // fallback location; otherwise the dots could lead out of the cache folder.
    EXPECT_TRUE(store.cacheFilePath(QUrl("dropbox:///../x")).isEmpty());
    EXPECT_TRUE(store.cacheFilePath(QUrl("dropbox:///a%2F..%2F..%2Fx")).isEmpty());
}

TEST(FileHandlerDropbox, HostileNamesAreSkipped)
{
    // None of these can be a single path component: the two dot names, one with a separator, an
    // empty one and one with a NUL character. The result is a null record, so code that builds a
    // listing has to skip it.
    for (const QString &name :
         {QString(".."), QString("."), QString("a/b"), QString(), QString("a") + QChar(0)}) {
        DropboxClient::Metadata item;
        item.name = name;
        EXPECT_EQ(FileHandlerDropbox::fileInfoForMetadata(item, "/"), nullptr) << name.toStdString();
    }
    DropboxClient::Metadata folder;
    // A question mark is legal in a Dropbox name. It stays as it is in filePath and becomes %3F in
    // the URL, where a folder also gets a trailing slash.
    folder.name = "x?y";
    folder.isFolder = true;
    const FileInfoPtr record = FileHandlerDropbox::fileInfoForMetadata(folder, "/A");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->filePath, "/A/x?y");
    EXPECT_EQ(record->fileURL.toString(QUrl::FullyEncoded), "dropbox:///A/x%3Fy/");
    EXPECT_EQ(record->fileType, "folder/folder");
    EXPECT_EQ(record->fileSize, 0u);
}

TEST(FileHandlerDropbox, StatusLineAndThumbnailRule)
{
    // 2147483648 allocated less 1610612736 used leaves 536870912 bytes, shown as 512 MB, so the
    // units are multiples of 1024. One item gives the singular "File".
    const QJsonObject individual{
        {"used", 1610612736.0},
        {"allocation", QJsonObject{{".tag", "individual"}, {"allocated", 2147483648.0}}}};
    EXPECT_EQ(FileHandlerDropbox::statusText(1, individual), "1 File, 512 MB free");
    // For a team the usage inside the allocation counts, not the outer one: 100 - 5 would show 95
    // free, while 100 - 200 is below zero and has to be shown as 0.
    const QJsonObject team{
        {"used", 5.0}, {"allocation", QJsonObject{{".tag", "team"}, {"allocated", 100.0}, {"used", 200.0}}}};
    EXPECT_TRUE(FileHandlerDropbox::statusText(3, team).startsWith("3 Files, 0"))
        << FileHandlerDropbox::statusText(3, team).toStdString();
    // Without space figures the text ends after the count, with no free space claimed.
    EXPECT_EQ(FileHandlerDropbox::statusText(2, {}), "2 Files");

    DropboxClient::Metadata item;
    item.name = "photo.JPG";
    // 20 MiB is the last size that still gets a thumbnail; one byte more is refused. The suffix is
    // matched without regard to case, and a wrong suffix rules the file out however small it is.
    item.size = 20 * 1024 * 1024;
    EXPECT_TRUE(FileHandlerDropbox::thumbnailExists(item));
    item.size += 1;
    EXPECT_FALSE(FileHandlerDropbox::thumbnailExists(item));
    item.size = 10;
    item.name = "notes.txt";
    EXPECT_FALSE(FileHandlerDropbox::thumbnailExists(item));
}

TEST_F(DropboxStoreTest, ListsEveryPageAndDropsAStaleAnswer)
{
    for (const char *name : {"a", "b", "c", "d", "e"})
        writeFile(disk(QString("many/") + name), name);
    writeFile(disk("other/x"), "x");
    // With two entries to a page, five names take three answers: list_folder brings two, the first
    // continue two more and the second continue the last one. Hence the two continue requests
    // counted below.
    ASSERT_TRUE(fake().script({{"page_size", 2}}));
    auto store = open("/many");
    ASSERT_TRUE(list(*store, FileHandlerDropbox::urlForPath("/many", true)));
    EXPECT_EQ(namesOf(store->files()), QStringList({"a", "b", "c", "d", "e"}));
    EXPECT_EQ(journalPaths().count("/2/files/list_folder/continue"), 2);

    // The tab moves on before the first answer comes: only the second folder is shown.
    expectOnlyTheLastListingShown(*store, DropboxAccount::shared());
    ASSERT_TRUE(fake().script({{"page_size", 1000}}));
}

TEST_F(DropboxStoreTest, NamesRoundTripUpAndDown)
{
    QTemporaryDir local;
    // The last name has 255 characters, the longest many file systems allow. Each file holds its
    // own name as contents, so two files swapped on the way would show up in the final diff.
    const QStringList names{"a#b", "50%", "x?y", "semi;colon", QString::fromUtf8("ä ö"), QString(255, u'n')};
    QList<QUrl> sources;
    for (const QString &name : names) {
        writeFile(local.filePath("up/" + name), name.toUtf8());
        sources << QUrl::fromLocalFile(local.filePath("up/" + name));
    }
    auto store = open("/");
    ASSERT_TRUE(paste(*store, sources, FileHandlerDropbox::urlForPath("/", true), FileHandler::CopyAction))
        << m_delegate.calls.join('\n').toStdString();
    // Sizes are compared in UTF-8 bytes: "ä ö" has three characters but five bytes. A file that
    // was not made has size 0 and fails here as well.
    for (const QString &name : names)
        EXPECT_EQ(QFile(disk(name)).size(), name.toUtf8().size()) << name.toStdString();
    // In mode "add" Dropbox does not replace a file that is already there, so a paste without a
    // conflict must not ask for more than that.
    for (const QJsonObject &entry : fake().journalFor("/2/files/upload"))
        EXPECT_EQ(entry.value("arg").toObject().value("mode").toString(), "add");

    // And down again.
    ASSERT_TRUE(list(*store, FileHandlerDropbox::urlForPath("/", true)));
    QList<QUrl> remote;
    for (const QString &name : names)
        remote << FileHandlerDropbox::urlForPath("/" + name, false);
    // The target folder has to exist before the paste, and the trailing slash on its URL marks it
    // as a folder.
    QDir().mkpath(local.filePath("down"));
    ASSERT_TRUE(
        paste(*store, remote, QUrl::fromLocalFile(local.filePath("down") + "/"), FileHandler::CopyAction))
        << m_delegate.calls.join('\n').toStdString();
    QByteArray out;
    // diff -r returns 0 only when both trees hold the same names with the same contents, so it
    // also finds files that are missing or left over.
    EXPECT_EQ(runTool("diff", {"-r", local.filePath("up"), local.filePath("down")}, &out), 0)
        << out.toStdString();
}

TEST_F(DropboxStoreTest, LargeUploadGoesThroughASession)
{
    // 1100 bytes are above the limit of 1000 and are cut into 300, 300, 300 and 200. The first
    // chunk goes with start, two with append_v2 and the last with finish, which gives the four
    // requests expected below.
    DropboxClient::setUploadSessionParameters(1000, 300);
    QTemporaryDir local;
    QByteArray bytes;
    // The values repeat every 256 bytes, which is not a divisor of the 300-byte chunk, so chunks
    // written in the wrong order or at a wrong offset differ from the source.
    for (int i = 0; i < 1100; ++i)
        bytes.append(char(i * 7));
    writeFile(local.filePath("big.bin"), bytes);
    auto store = open("/");
    ASSERT_TRUE(paste(*store, {QUrl::fromLocalFile(local.filePath("big.bin"))},
                      FileHandlerDropbox::urlForPath("/", true), FileHandler::CopyAction));
    EXPECT_EQ(runTool("cmp", {local.filePath("big.bin"), disk("big.bin")}), 0);
    const QStringList paths = journalPaths().filter("upload");
    EXPECT_EQ(paths, QStringList({"/2/files/upload_session/start", "/2/files/upload_session/append_v2",
                                  "/2/files/upload_session/append_v2", "/2/files/upload_session/finish"}));
}

// Chunks large enough to go from memory on the sending thread once the first has shown the
// link fast; the last one ends exactly at the file's end.
TEST_F(DropboxStoreTest, SessionChunksEndingAtTheFileEndArriveWhole)
{
    const int chunk = 128 * 1024;
    DropboxClient::setUploadSessionParameters(1000, chunk);
    QTemporaryDir local;
    // Exactly four chunks of 131072 bytes. Code that finds the end only by a short or empty read
    // could send a fourth append and an empty finish.
    const QByteArray bytes = patternedBytes(4 * chunk);
    writeFile(local.filePath("big.bin"), bytes);
    auto store = open("/");
    ASSERT_TRUE(paste(*store, {QUrl::fromLocalFile(local.filePath("big.bin"))},
                      FileHandlerDropbox::urlForPath("/", true), FileHandler::CopyAction));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_EQ(runTool("cmp", {local.filePath("big.bin"), disk("big.bin")}), 0);
    // Each step is the last part of the request's path and the size of its body, as in "start
    // 131072". This shows that finish carries the last full chunk itself.
    QStringList steps;
    for (const QJsonObject &entry : fake().journal())
        if (entry.value("path").toString().contains("upload_session"))
            steps << entry.value("path").toString().section('/', -1) + ' ' +
                         QString::number(entry.value("size").toInt());
    EXPECT_EQ(steps, QStringList({"start 131072", "append_v2 131072", "append_v2 131072", "finish 131072"}));
}

// A file above the size sent from memory streams from the disk in one files/upload.
TEST_F(DropboxStoreTest, LargerFileStreamsInOneRequest)
{
    QTemporaryDir local;
    // 9437187 bytes: the three extra bytes keep the file from ending on a MiB boundary, where a
    // lost remainder would go unnoticed.
    const QByteArray bytes = patternedBytes(9 * 1024 * 1024 + 3);
    writeFile(local.filePath("streamed.bin"), bytes);
    auto store = open("/");
    ASSERT_TRUE(paste(*store, {QUrl::fromLocalFile(local.filePath("streamed.bin"))},
                      FileHandlerDropbox::urlForPath("/", true), FileHandler::CopyAction));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    EXPECT_EQ(runTool("cmp", {local.filePath("streamed.bin"), disk("streamed.bin")}), 0);
    EXPECT_EQ(journalPaths().filter("upload"), QStringList({"/2/files/upload"}));
}

// A file cut short while it is sent, in chunks or in one request: the upload ends with an
// error and no file is made.
TEST_F(DropboxStoreTest, UploadOfAFileThatShrinksEndsWithAnError)
{
    const qint64 chunk = 128 * 1024;
    struct Case
    {
        const char *what;
        // 655360 bytes against a threshold of 1000 force a session. A threshold of 2^40 is far
        // above 12 MiB, so the second case goes in one request; the shift needs qint64, as it
        // would overflow an int.
        qint64 threshold, size;
    } cases[] = {
        {"session", 1000, 5 * chunk},
        {"one streamed request", qint64(1) << 40, 12 * 1024 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DropboxClient::setUploadSessionParameters(c.threshold, chunk);
        QTemporaryDir local;
        const QString path = local.filePath("shrinks.bin");
        writeFile(path, QByteArray(c.size, 'x'));
        DropboxClient client(DropboxAccount::shared());
        bool cut = false;
        // Both callbacks write to these locals by reference, so the test has to wait for the
        // result before the round ends.
        std::optional<DropboxClient::Result> result;
        client.upload(
            path, "/shrinks.bin", QStringLiteral("add"),
            [&](qint64, qint64) {
                // Progress means that sending has begun, so the file is cut to 131072 bytes while
                // the rest is still due. The flag stays false if the resize fails, and the next
                // progress call then tries again.
                if (!cut)
                    cut = QFile::resize(path, chunk);
            },
            [&](const DropboxClient::Result &r) { result = r; });
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
        // Without this check a file that was never shortened would make the failure expected below
        // hard to explain.
        EXPECT_TRUE(cut);
        EXPECT_FALSE(result->ok());
        EXPECT_FALSE(QFile::exists(disk("shrinks.bin")));
    }
}

TEST_F(DropboxStoreTest, RetriesAfterRetryAfterAndRefreshesAnExpiredToken)
{
    // The limit matches the one second the fake asks for, which keeps the test short.
    DropboxClient::setRetryDelayLimit(1);
    writeFile(disk("f/one"), "1");
    // The fault is used up by one request: the first list_folder gets 429, the repeated one gets
    // the listing, so the journal holds two of them.
    ASSERT_TRUE(fake().script(
        {{"faults",
          QJsonArray{QJsonObject{
              {"path", "/2/files/list_folder"}, {"status", 429}, {"retry_after", 1}, {"times", 1}}}}}));
    auto store = open("/f");
    ASSERT_TRUE(list(*store, FileHandlerDropbox::urlForPath("/f", true)));
    EXPECT_EQ(namesOf(store->files()), QStringList({"one"}));
    EXPECT_EQ(journalPaths().count("/2/files/list_folder"), 2);

    fake().clearJournal();
    ASSERT_TRUE(fake().script({{"expire_tokens", true}}));
    ASSERT_TRUE(list(*store, FileHandlerDropbox::urlForPath("/f", true)));
    EXPECT_EQ(namesOf(store->files()), QStringList({"one"}));
    // The order shows the whole recovery: the request refused for its expired token, one refresh,
    // then the same request again. The journal was cleared before, so the earlier listing does not
    // count.
    EXPECT_EQ(journalPaths(), QStringList({"/2/files/list_folder", "/oauth2/token", "/2/files/list_folder"}));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
}

TEST_F(DropboxStoreTest, AServerErrorAndADroppedDownloadLeaveNothing)
{
    writeFile(disk("d/file.bin"), QByteArray(200000, 'x'));
    auto store = open("/d");
    ASSERT_TRUE(list(*store, FileHandlerDropbox::urlForPath("/d", true)));
    ASSERT_TRUE(
        fake().script({{"faults", QJsonArray{QJsonObject{{"path", "/2/files/download"}, {"drop", true}}}}}));
    const QString cache = store->cacheFilePath(FileHandlerDropbox::urlForPath("/d/file.bin", false));
    // In this mode a finished download would go on to the viewer, so the missing viewFileAtURL
    // call below shows that the broken one stopped before that.
    store->setDownloadMode(FileHandler::ViewByMimeType);
    store->loadURLIntoPath(FileHandlerDropbox::urlForPath("/d/file.bin", false), cache);
    ASSERT_TRUE(waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    EXPECT_FALSE(QFileInfo::exists(cache));
    // Hidden files are included, so a partial download under a temporary dot name would be found
    // too.
    EXPECT_TRUE(QDir(QFileInfo(cache).absolutePath()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(m_delegate.calls.join('\n').contains("viewFileAtURL"));

    ASSERT_TRUE(fake().script(
        {{"faults", QJsonArray{QJsonObject{{"path", "/2/files/list_folder"}, {"status", 500}}}}}));
    ASSERT_TRUE(list(*store, FileHandlerDropbox::urlForPath("/d", true)));
    // The download's alert is still in the list, so the failed listing brings the count to two.
    // The listing itself still ends, which is why list() is expected to succeed.
    ASSERT_TRUE(waitFor([&] { return m_alerts.presented().size() == 2; }));
    EXPECT_EQ(m_alerts.presented().last().message, "The contents of d could not get retrieved.");
}

TEST_F(DropboxStoreTest, NoConnectionWhenTheServiceIsGone)
{
    expectNoConnectionWhenGone(ServiceSetting::DropboxAPIURL, "No connection to Dropbox.");
}

TEST_F(DropboxStoreTest, ARefusedRefreshAsksToRelink)
{
    QString failedFor = "none";
    // The handler belongs to the shared account but captures a local of this test, so it has to be
    // taken off again before the test returns.
    DropboxAccount::shared().authorizationFailure = [&](const QString &id) { failedFor = id; };
    // Both switches are needed: the expired token forces a refresh, and its refusal leaves the
    // account with no way on but a new sign-in. The listing must still come to an end.
    ASSERT_TRUE(fake().script({{"expire_tokens", true}, {"refuse_refresh", true}}));
    auto store = open("/");
    ASSERT_TRUE(list(*store, FileHandlerDropbox::urlForPath("/", true)));
    EXPECT_EQ(failedFor, "dbid:fake");
    DropboxAccount::shared().authorizationFailure = nullptr;
    ASSERT_TRUE(fake().script({{"refuse_refresh", false}}));
    // Link again for the tests after this one.
    DropboxAccount::shared().reload();
    // Once unlinked, linkDropboxAccount() no longer takes its early return and goes through the
    // full sign-in.
    DropboxAccount::shared().unlink();
}

TEST_F(DropboxStoreTest, OverwriteReplacesInsteadOfAskingAgain)
{
    QTemporaryDir local;
    writeFile(local.filePath("same.txt"), "new contents");
    writeFile(disk("same.txt"), "old");
    auto store = open("/");
    ASSERT_TRUE(list(*store, FileHandlerDropbox::urlForPath("/", true)));
    // The answer is laid down before the paste starts, so the prompt is met as soon as it comes
    // up.
    m_alerts.answer(FileHandler::UploadExistsTag, 2); // Overwrite
    m_pasteboard.setFileURLs({QUrl::fromLocalFile(local.filePath("same.txt"))});
    store->setFileAction(FileHandler::CopyAction);
    store->processFilesWithTargetURL(FileHandlerDropbox::urlForPath("/", true));
    ASSERT_TRUE(waitFor([&] { return m_delegate.calls.contains("updateBrowsers"); }))
        << m_delegate.calls.join('\n').toStdString();
    // Exactly one prompt: the user's choice has to carry through to the upload and not lead to a
    // second question.
    EXPECT_EQ(m_alerts.presentedTags(), QList<int>({FileHandler::UploadExistsTag}));
    QFile file(disk("same.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "new contents");
    const auto uploads = fake().journalFor("/2/files/upload");
    ASSERT_EQ(uploads.size(), 1);
    // With "add" the service would refuse the name as taken; the user's choice has to arrive as
    // the mode of the one upload.
    EXPECT_EQ(uploads.first().value("arg").toObject().value("mode").toString(), "overwrite");
}

TEST_F(DropboxStoreTest, WriteBackAfterAServerSideChangePrompts)
{
    writeFile(disk("w/doc.txt"), "v1");
    auto store = open("/w");
    ASSERT_TRUE(list(*store, FileHandlerDropbox::urlForPath("/w", true)));
    const QUrl url = FileHandlerDropbox::urlForPath("/w/doc.txt", false);
    const QString cache = viewedCopy(*store, url);
    // A failed ASSERT inside a helper only leaves the helper, so the test has to stop here itself
    // or go on without a cached copy.
    ASSERT_FALSE(HasFailure());
    const auto writeBack = [&](const QByteArray &edited) { this->writeBack(*store, cache, url, edited); };

    // Unchanged on the server: the edit replaces the revision it was read at, unasked.
    fake().clearJournal();
    writeBack("v2 edited here");
    ASSERT_TRUE(waitFor([&] { return m_delegate.calls.contains("deselectAllAndUpdateBrowser"); }));
    EXPECT_EQ(QFile(disk("w/doc.txt")).size(), 14);
    const auto updates = fake().journalFor("/2/files/upload");
    ASSERT_EQ(updates.size(), 1);
    // Here the mode is an object with a tag, unlike the plain strings "add" and "overwrite".
    // Dropbox applies an update only while the file is still at the named revision, which is how a
    // change on the server gets noticed.
    EXPECT_EQ(updates.first().value("arg").toObject().value("mode").toObject().value(".tag").toString(),
              "update");
    EXPECT_TRUE(m_alerts.presented().isEmpty());

    // Changed on the server meanwhile: the user is asked; Cancel keeps the server's copy,
    // Overwrite replaces it.
    writeFile(disk("w/doc.txt"), "changed on the server");
    m_alerts.answer(FileHandler::UploadExistsTag, 0);
    writeBack("v3 edited here");
    ASSERT_TRUE(waitFor([&] { return m_alerts.presented().size() == 1; }));
    EXPECT_EQ(m_alerts.presented().first().message.toStdString(),
              "The file doc.txt was changed on the server since it was opened. Do you want to rename or "
              "overwrite it?");
    // Cancel is expected to change nothing, so there is no result to wait for. Pending events are
    // run first, so that an upload started by mistake could still show in the file.
    settleEvents();
    QFile server(disk("w/doc.txt"));
    ASSERT_TRUE(server.open(QIODevice::ReadOnly));
    EXPECT_EQ(server.readAll(), "changed on the server");
    // Closed so that the same object can be opened again below and read the new contents from the
    // start.
    server.close();
    m_alerts.answer(FileHandler::UploadExistsTag, 2);
    writeBack("v4 edited here");
    ASSERT_TRUE(waitFor([&] { return m_delegate.calls.contains("deselectAllAndUpdateBrowser"); }));
    // Two prompts: cancelling does not settle the conflict, so the next write-back has to ask
    // again.
    EXPECT_EQ(m_alerts.presentedTags(),
              QList<int>({FileHandler::UploadExistsTag, FileHandler::UploadExistsTag}));
    ASSERT_TRUE(server.open(QIODevice::ReadOnly));
    EXPECT_EQ(server.readAll(), "v4 edited here");
}

TEST_F(DropboxStoreTest, AFolderHoldingOnlyDotStoreIsMadeAndNothingIsSent)
{
    pasteFolderHoldingOnlyDotStore();
}

// The name holds a slash, so no record can be made for the entry and it cannot be copied. Deleting
// the source folder after the move would lose it, so the folder has to stay.
TEST_F(DropboxStoreTest, AMovedFolderWhoseListingLeftAnEntryOutStays)
{
    // A name no file can have, as a listing of a changed service might hold.
    expectAMovedFolderWithUnlistedEntriesKept(
        QJsonObject{{".tag", "file"}, {"name", "a/b"}, {"path_display", "/D/a/b"}, {"size", 1}});
}

TEST_F(DropboxStoreTest, UploadOfANameThatIsNoTextFails)
{
    uploadOfANameThatIsNoTextFails();
}

// The deletes of one call go out together, one request per item; a delete without a
// connection says so and keeps the file.
TEST_F(DropboxStoreTest, DeletesGoOutTogetherAndSayWhenThereIsNoConnection)
{
    expectDeletesSentTogether(
        [] {
            // Each of the three answers is held back for a second, so deletes sent one after
            // another would need about three seconds.
            return QJsonArray{QJsonObject{{"path", "/2/files/delete_v2"}, {"delay", 1.0}, {"times", 3}}};
        },
        "^/2/files/delete_v2$");

    writeFile(disk("kept.txt"), "k");
    auto store = open("/");
    ASSERT_TRUE(list(*store, FileHandlerDropbox::urlForPath("/", true)));
    // Cleared so that the failedRemoveFile found below can only come from this delete.
    m_delegate.calls.clear();
    ServiceSettings::shared().setValue(ServiceSetting::DropboxAPIURL, "http://127.0.0.1:9/");
    // The guard puts the fake's address back on every way out, including a failed ASSERT below;
    // the setting is shared by the whole process.
    const auto back = qScopeGuard(
        [&] { ServiceSettings::shared().setValue(ServiceSetting::DropboxAPIURL, fake().url("/")); });
    store->deleteURLs({FileHandlerDropbox::urlForPath("/kept.txt", false)});
    ASSERT_TRUE(waitFor([&] { return !m_alerts.presented().isEmpty(); }));
    EXPECT_EQ(m_alerts.presented().first().message, "No connection to Dropbox.");
    EXPECT_TRUE(m_delegate.calls.contains("failedRemoveFile")) << m_delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(disk("kept.txt")));
}

// Public links on the service's shared links: a new link is made; a path that has one already
// gets that one, from the refusal's answer or, when the answer leaves it out, from the path's
// own links; a missing path and the root get none.
TEST_F(DropboxStoreTest, PublicLinksAreMadeOrFoundOnTheService)
{
    writeFile(disk("docs/a b.txt"), "a");
    writeFile(disk("docs/sub/c.txt"), "c");
    auto store = open("/docs");
    EXPECT_FALSE(store->canMakePublicLink(FileHandlerDropbox::urlForPath("/", true)));
    EXPECT_TRUE(store->canMakePublicLink(FileHandlerDropbox::urlForPath("/docs/a b.txt", false)));
    struct Answer
    {
        QUrl link;
        QString failure;
    };
    // Asks for one link and waits for the answer. The journal is cleared first, so afterwards it
    // holds the requests of this question alone. If no answer comes, the caller gets an empty one
    // and the wait is reported as failed.
    const auto ask = [&](const QString &path, bool folder) {
        std::optional<Answer> answer;
        fake().clearJournal();
        store->requestPublicLink(FileHandlerDropbox::urlForPath(path, folder),
                                 [&](const QUrl &link, const QString &failure) {
                                     answer = {link, failure};
                                 });
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); })) << path.toStdString();
        return answer.value_or(Answer{});
    };
    const QString create = "/2/sharing/create_shared_link_with_settings";
    const QString listLinks = "/2/sharing/list_shared_links";

    const Answer made = ask("/docs/a b.txt", false);
    EXPECT_TRUE(made.link.toString().startsWith("https://www.dropbox.com/scl/fi/"))
        << made.link.toString().toStdString();
    EXPECT_TRUE(made.failure.isEmpty());
    // One request is enough for a new link; existing links are not looked up beforehand.
    EXPECT_EQ(journalPaths(), QStringList({create}));
    ASSERT_EQ(fake().journal().size(), 1);
    EXPECT_EQ(fake().journal().first().value("arg").toObject().value("path").toString(), "/docs/a b.txt");

    struct Case
    {
        const char *name;
        bool bareConflict;
        QStringList requests;
    } cases[] = {
        {"the link comes with the refusal", false, {create}},
        {"the refusal leaves it out", true, {create, listLinks}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The switch decides whether the fake's refusal carries the existing link. If it does, the
        // create request is enough; if not, a second request has to find it.
        ASSERT_TRUE(fake().script({{"bare_link_conflict", c.bareConflict}}));
        const Answer again = ask("/docs/a b.txt", false);
        EXPECT_EQ(again.link, made.link);
        EXPECT_EQ(journalPaths(), c.requests);
    }
    const QList<QJsonObject> listed = fake().journalFor(listLinks);
    ASSERT_EQ(listed.size(), 1);
    // Without direct_only Dropbox also returns links to parent folders, and such a link would
    // share more than the file asked for.
    EXPECT_TRUE(listed.first().value("arg").toObject().value("direct_only").toBool());

    const Answer folder = ask("/docs/sub", true);
    EXPECT_TRUE(folder.link.toString().startsWith("https://www.dropbox.com/scl/fo/"));
    EXPECT_NE(folder.link, made.link);

    const Answer missing = ask("/docs/missing.txt", false);
    EXPECT_TRUE(missing.link.isEmpty());
    EXPECT_EQ(missing.failure, "The public link of missing.txt could not be made.");
    // The root is turned down before anything is sent, but the callback still has to run with a
    // reason, or the caller would wait for good.
    const Answer root = ask("/", true);
    EXPECT_TRUE(root.link.isEmpty());
    EXPECT_FALSE(root.failure.isEmpty());
    EXPECT_TRUE(fake().journal().isEmpty()) << "nothing is asked for the root";
}

TEST(DropboxClient, OnlyWebLinksAreTakenFromAnAnswer)
{
    struct Case
    {
        const char *url;
        bool taken;
    } cases[] = {
        {"https://www.dropbox.com/scl/fi/abc/a.txt?dl=0", true},
        {"http://www.dropbox.com/s/abc/a.txt", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https:///no-host", false},
        {"", false},
    };
    // linkOf() gives an empty URL for whatever it does not take: only http and https with a host
    // pass, so a script, a local file or an answer without a link is not handed on as a public
    // link.
    for (const Case &c : cases)
        EXPECT_EQ(!DropboxClient::linkOf({{"url", c.url}}).isEmpty(), c.taken) << c.url;
}

} // namespace
} // namespace zembo
