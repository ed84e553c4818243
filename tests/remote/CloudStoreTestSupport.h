#pragma once

// What the Dropbox and Box store tests share: signing in through a fake service's authorize
// and token endpoints, the store contract's description of a cloud store, and the fixture of
// a store over its fake (a scratch HOME, an in-memory keyring, an empty served folder and
// journal per test).
#include "StoreContract.h"

#include "core/helpers/URLOperations.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/ui/QPProgressHUD.h"
#include "peers/FakeCloudPeer.h"
#include "platform/prefs/ServiceSettings.h"
#include "remote/CloudServiceAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>

namespace zembo::test {

// Bytes that differ from one part of an upload to the next, so that a part sent twice or in
// the wrong place shows.
inline QByteArray patternedBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7) ^ (i >> 11));
    return bytes;
}

// Takes a code from the fake's authorize address and hands it to `exchange`; empty on
// success, else what went wrong.
inline QString
signInThroughFake(FakeCloudPeer &fake, const QString &clientId, const QString &redirect,
                  const QList<std::pair<QString, QString>> &extraQuery,
                  const std::function<void(const QString &code, std::function<void(bool)> done)> &exchange)
{
    QString error;
    const QString code = fake.authorizationCode(clientId, redirect, extraQuery, &error);
    if (code.isEmpty())
        return error;
    std::optional<bool> linked;
    exchange(code, [&](bool ok) { linked = ok; });
    waitFor([&] { return linked.has_value(); });
    return linked.value_or(false) ? QString() : QString("the code exchange failed");
}

// A cloud store under the store contract: its fake's folder is the disk.
class CloudUnderContract : public StoreUnderContract
{
public:
    struct Service
    {
        std::string name;
        std::function<FakeCloudPeer &()> fake;
        std::function<void()> registerStore;
        std::function<QString()> signIn;
        std::function<QUrl(const QString &path, bool isFolder)> urlForPath;
        std::function<QString()> cacheRoot;
        // The fault that makes the fake refuse the next delete of a file of its folder.
        std::function<QJsonObject(const QString &diskPath)> deleteRefusal;
    };
    explicit CloudUnderContract(Service service) : m_service(std::move(service)) {}

    std::string name() const override { return m_service.name; }
    QString requiredTool() const override { return "/usr/bin/python3"; }
    QString start() override
    {
        m_service.registerStore();
        return {};
    }
    QString diskRoot() const override { return m_service.fake().root(); }
    QUrl folderURL(const QString &relative) const override
    {
        return m_service.urlForPath("/" + relative, true);
    }
    void prepare(const QUrl &) override
    {
        const QString error = m_service.signIn();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
    QString cacheRoot() const override { return m_service.cacheRoot(); }
    bool refuseDeleteOf(const QString &relative) override
    {
        return m_service.deleteRefusal &&
               m_service.fake().script(
                   {{"faults", QJsonArray{m_service.deleteRefusal(diskRoot() + "/" + relative)}}});
    }

private:
    Service m_service;
};

// The fixture of a cloud store's tests: `Store` has `urlForPath(path, isFolder)`.
template <class Store> class CloudStoreTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_home = new ScratchHome; }
    static void TearDownTestSuite()
    {
        delete s_home;
        s_home = nullptr;
    }
    // The service's fake and its sign-in (empty on success).
    virtual FakeCloudPeer &fake() = 0;
    virtual QString signIn() = 0;

    void SetUp() override
    {
        SecretStore::setShared(&m_secrets);
        if (!requireTool("/usr/bin/python3"))
            GTEST_SKIP();
        const QString error = signIn();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        m_prefs.prefs().useTrash = false;
        QDir(fake().root()).removeRecursively();
        QDir().mkpath(fake().root());
        fake().clearJournal();
    }
    // What a test may have scripted, as the fake starts: set back after each test, so that a
    // small page or part size does not slow every later test of the program.
    virtual QJsonObject fakeDefaults() const = 0;
    void TearDown() override
    {
        if (fake().isRunning()) {
            EXPECT_TRUE(fake().script(fakeDefaults()));
        }
        SecretStore::setShared(nullptr);
    }

    QString disk(const QString &relative) { return fake().root() + "/" + relative; }
    std::unique_ptr<Store> open(const QString &folder)
    {
        auto store = std::make_unique<Store>(Store::urlForPath(folder, true));
        store->setDelegate(&m_delegate);
        return store;
    }
    bool list(FileHandler &store, const QUrl &url)
    {
        m_delegate.calls.clear();
        store.loadDirectoryURL(url);
        return waitFor([&] { return m_delegate.calls.contains("sortFilesAndUpdateTable"); });
    }
    // Downloads url for viewing and waits until the viewer is asked to show it; answers the
    // copy in the cache.
    QString viewedCopy(FileHandler &store, const QUrl &url)
    {
        const QString cache = store.cacheFilePath(url);
        store.setDownloadMode(FileHandler::ViewByMimeType);
        store.loadURLIntoPath(url, cache);
        EXPECT_TRUE(waitFor([&] { return m_delegate.calls.join('\n').contains("viewFileAtURL"); }));
        return cache;
    }
    // Sends the viewed copy, edited, back to url as a viewer's save does.
    void writeBack(FileHandler &store, const QString &cache, const QUrl &url, const QByteArray &edited)
    {
        writeFile(cache, edited);
        m_delegate.calls.clear();
        store.setFileAction(FileHandler::CopyAction);
        store.queueSourceURLAndTargetURL(QUrl::fromLocalFile(cache), url);
        store.processQueue();
    }
    // Pastes the sources into target; true once the browsers were updated or an alert came.
    bool paste(FileHandler &store, const QList<QUrl> &sources, const QUrl &target, quint32 action)
    {
        m_delegate.calls.clear();
        m_pasteboard.setFileURLs(sources);
        store.setFileAction(action);
        store.processFilesWithTargetURL(target);
        return waitFor(
            [&] { return m_delegate.calls.contains("updateBrowsers") || !m_alerts.presented().isEmpty(); });
    }
    // A local folder holding only ".DS_Store", pasted into the store's root: the folder is
    // made on the server, ".DS_Store" is not sent (no request names it), and the run ends
    // with the browsers updated, no alert and the overlay gone.
    void pasteFolderHoldingOnlyDotStore()
    {
        QTemporaryDir local;
        writeFile(local.filePath("only/.DS_Store"), "finder");
        auto store = open("/");
        ASSERT_TRUE(paste(*store, {QUrl::fromLocalFile(local.filePath("only"))}, Store::urlForPath("/", true),
                          FileHandler::CopyAction))
            << m_delegate.calls.join('\n').toStdString();
        EXPECT_TRUE(m_alerts.presented().isEmpty());
        EXPECT_TRUE(m_delegate.calls.contains("updateBrowsers"));
        EXPECT_TRUE(waitFor([&] { return !store->hud() || !store->hud()->isVisible(); }));
        EXPECT_TRUE(QFileInfo(disk("only")).isDir());
        EXPECT_EQ(QDir(disk("only")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
        for (const QJsonObject &entry : fake().journal())
            EXPECT_FALSE(QJsonDocument(entry).toJson().contains(".DS_Store"))
                << QJsonDocument(entry).toJson().toStdString();
        EXPECT_TRUE(QFile::exists(local.filePath("only/.DS_Store")));
    }
    // A file whose name is no UTF-8 has no name on the service: its upload fails with the
    // alert naming it, and nothing (its look-alike "bad\uFFFD.txt" least of all) is written there.
    void uploadOfANameThatIsNoTextFails()
    {
        QTemporaryDir local;
        const QByteArray path = QFile::encodeName(local.path()) + "/bad\xff.txt";
        // Its look-alike beside it, which a path made from the name's text would reach.
        writeFile(local.filePath(QString::fromUtf8("bad\uFFFD.txt")), "the look-alike");
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "bytes", 5), 5);
        ::close(fd);
        auto store = open("/");
        ASSERT_TRUE(paste(*store, {URLOperations::fileURLWithPathBytes(path)}, Store::urlForPath("/", true),
                          FileHandler::CopyAction))
            << m_delegate.calls.join('\n').toStdString();
        ASSERT_EQ(m_alerts.presented().size(), 1);
        EXPECT_EQ(m_alerts.presented().first().message,
                  QString::fromUtf8("Upload of file bad\uFFFD.txt failed."));
        EXPECT_EQ(QDir(fake().root()).entryList(QDir::Files | QDir::Hidden), QStringList());
        ::unlink(path.constData());
    }
    // Two listings asked for one after the other, "/many" then "/other" (which holds only "x"):
    // the first one's answer is dropped, and only the second folder is shown, once. The
    // account's activity count tells when every request of both has come back.
    void expectOnlyTheLastListingShown(Store &store, CloudServiceAccount &account)
    {
        int running = 0;
        int ended = 0;
        const auto indicator = account.networkActivityChanged;
        account.networkActivityChanged = [&](bool started) {
            running += started ? 1 : -1;
            ended += started ? 0 : 1;
        };
        m_delegate.calls.clear();
        store.loadDirectoryURL(Store::urlForPath("/many", true));
        store.loadDirectoryURL(Store::urlForPath("/other", true));
        const bool answered = waitFor([&] {
            return ended >= 2 && running == 0 && m_delegate.calls.contains("sortFilesAndUpdateTable");
        });
        settleEvents();
        account.networkActivityChanged = indicator;
        ASSERT_TRUE(answered);
        EXPECT_EQ(m_delegate.calls.count("sortFilesAndUpdateTable"), 1);
        EXPECT_EQ(namesOf(store.files()), QStringList({"x"}));
    }
    // With the service's API address pointing at a closed port, a listing says `text` in an
    // alert and the status line; the address is set back to the fake.
    void expectNoConnectionWhenGone(ServiceSetting apiAddress, const QString &text)
    {
        ServiceSettings::shared().setValue(apiAddress, "http://127.0.0.1:9/");
        auto store = open("/");
        EXPECT_TRUE(list(*store, Store::urlForPath("/", true)));
        EXPECT_TRUE(waitFor([&] { return !m_alerts.presented().isEmpty(); }));
        if (!m_alerts.presented().isEmpty()) {
            EXPECT_EQ(m_alerts.presented().first().message, text);
        }
        EXPECT_TRUE(m_delegate.calls.contains("updateStatus " + text));
        ServiceSettings::shared().setValue(apiAddress, fake().url("/"));
    }
    // Three files of the root deleted at once while `held()` (faults made once the files
    // exist) holds every delete answer back: all three requests reach the service before the
    // first answer, each answer takes its row away, and the overlay closes after the last.
    void expectDeletesSentTogether(const std::function<QJsonArray()> &held, const QString &deletePaths)
    {
        const QStringList names{"a.txt", "b.txt", "c.txt"};
        for (const QString &name : names)
            writeFile(disk(name), name.toUtf8());
        auto store = open("/");
        ASSERT_TRUE(list(*store, Store::urlForPath("/", true)));
        ASSERT_TRUE(fake().script({{"faults", held()}}));
        fake().clearJournal();
        m_delegate.calls.clear();
        QList<QUrl> urls;
        for (const QString &name : names)
            urls << Store::urlForPath("/" + name, false);
        store->deleteURLs(urls);
        // The files whose delete reached the service (the network layer may send a request
        // again on a new connection when the service closed the one it went out on first).
        const auto deletesSent = [&] {
            const QRegularExpression pattern(deletePaths);
            QSet<QByteArray> sent; // each request's path and argument
            for (const QJsonObject &entry : fake().journal())
                if (pattern.match(entry.value("path").toString()).hasMatch())
                    sent.insert(
                        QJsonDocument(QJsonObject{{"path", entry.value("path")}, {"arg", entry.value("arg")}})
                            .toJson(QJsonDocument::Compact));
            return qsizetype(sent.size());
        };
        qsizetype sentAtFirstAnswer = -1;
        ASSERT_TRUE(waitFor([&] {
            const qsizetype answered = m_delegate.calls.filter(QRegularExpression("^removeFile ")).size();
            if (answered > 0 && sentAtFirstAnswer < 0)
                sentAtFirstAnswer = deletesSent();
            return answered == names.size() || !m_alerts.presented().isEmpty();
        })) << m_delegate.calls.join('\n').toStdString();
        EXPECT_TRUE(m_alerts.presented().isEmpty());
        EXPECT_EQ(sentAtFirstAnswer, names.size());
        EXPECT_EQ(deletesSent(), names.size());
        for (const QString &name : names)
            EXPECT_FALSE(QFileInfo::exists(disk(name))) << name.toStdString();
        EXPECT_TRUE(waitFor([&] { return !store->hud() || !store->hud()->isVisible(); }));
    }
    // A folder moved down whose listing holds `unlisted` (an entry the store cannot take) beside
    // its file: the file is placed and deleted on the service, and the folder stays there with
    // the entry (deleted whole, it would take it along) and is named. Listed whole, the folder is
    // deleted: the witness that its delete is sent where nothing was left out.
    void expectAMovedFolderWithUnlistedEntriesKept(const QJsonObject &unlisted)
    {
        for (const bool withEntry : {false, true}) {
            SCOPED_TRACE(withEntry ? "an entry left out" : "listed whole");
            writeFile(disk("D/in.txt"), "in");
            ASSERT_TRUE(fake().script({{"extra_entries", withEntry ? QJsonArray{unlisted} : QJsonArray()}}));
            QTemporaryDir down;
            auto store = open("/");
            ASSERT_TRUE(list(*store, Store::urlForPath("/", true)));
            const qsizetype before = m_alerts.presented().size();
            m_delegate.calls.clear();
            m_pasteboard.setFileURLs({Store::urlForPath("/D", true)});
            store->setFileAction(FileHandler::MoveAction);
            store->processFilesWithTargetURL(QUrl::fromLocalFile(down.path()));
            // The run's end: the browsers are updated once its last delete has come back.
            ASSERT_TRUE(waitFor([&] { return m_delegate.calls.contains("updateBrowsers"); }))
                << m_delegate.calls.join('\n').toStdString();
            settleEvents();
            QStringList alerts;
            for (const AlertRequest &alert : m_alerts.presented().mid(before))
                alerts << alert.message;
            EXPECT_EQ(alerts, withEntry ? QStringList{"The folder D was not deleted: the server did not list "
                                                      "all of its contents."}
                                        : QStringList{});
            EXPECT_EQ(readFile(down.filePath("D/in.txt")), "in");
            EXPECT_FALSE(QFileInfo::exists(disk("D/in.txt")));
            EXPECT_EQ(QFileInfo(disk("D")).isDir(), withEntry);
            EXPECT_TRUE(store->fileQueue().isEmpty());
        }
    }
    QStringList journalPaths()
    {
        QStringList paths;
        for (const QJsonObject &entry : fake().journal())
            paths << entry.value("path").toString();
        return paths;
    }

    static inline ScratchHome *s_home = nullptr;
    MemorySecretStore m_secrets;
    RecordingDelegate m_delegate;
    ScriptedAlertPresenter m_alerts;
    TestPasteboard m_pasteboard;
    PreferencesScope m_prefs{ListingPreferences()};
};

} // namespace zembo::test
