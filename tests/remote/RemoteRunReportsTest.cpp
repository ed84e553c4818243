// What the remote transfer family says at the end of a run that did not do everything it was
// asked: a moved local file whose copy on the server cannot be confirmed is kept and named
// (scripted WebDAV answers), a folder on pyftpdlib that lists itself is walked to a bounded
// depth for a paste and for a delete, members of a listed folder whose names cannot be local
// file names are named when they are left out, and a moved folder whose listing left members
// out stays on the server and is named (scripted WebDAV listings).
#include "RemoteTestFiles.h"
#include "StoreTestSupport.h"
#include "core/ui/QPProgressHUD.h"
#include "peers/PyFtpdPeer.h"
#include "peers/ScriptedHttpPeer.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "remote/FileHandlerFTP.h"
#include "remote/FileHandlerWebDAV.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zembo {
// Named, not anonymous: the test program is built in unity batches with the WebDAV tests,
// whose helpers of the same names live in an anonymous namespace.
namespace runreports {

using test::PyFtpdPeer;
using test::readFile;
using test::ScriptedHttpPeer;
using test::writeFile;

QString multistatus(const QStringList &responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + responses.join("") +
           "</D:multistatus>";
}

QString davResponse(const QString &href, const QString &props)
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// A member whose properties came back refused: a 403 propstat, or a 404 for the whole response.
QString davRefused(const QString &href)
{
    return "<D:response><D:href>" + href +
           "</D:href><D:propstat><D:prop><D:getcontentlength/></D:prop><D:status>HTTP/1.1 403 "
           "Forbidden</D:status></D:propstat></D:response>";
}

QString davGone(const QString &href)
{
    return "<D:response><D:href>" + href +
           "</D:href><D:status>HTTP/1.1 404 Not Found</D:status></D:response>";
}

QString davFolder(const QString &href)
{
    return davResponse(href, "<D:resourcetype><D:collection/></D:resourcetype>");
}

QString davFile(const QString &href, int size)
{
    return davResponse(href, QString("<D:getcontentlength>%1</D:getcontentlength>").arg(size));
}

QJsonObject optionsRule(const QString &path)
{
    return ScriptedHttpPeer::rule(
        "OPTIONS", path, 200,
        {{"Allow", "OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, PROPPATCH, COPY, MOVE, MKCOL"}});
}

QJsonObject propfindRule(const QString &path, const QStringList &responses)
{
    return ScriptedHttpPeer::rule("PROPFIND", path, 207,
                                  {{"Content-Type", "application/xml; charset=\"utf-8\""}},
                                  multistatus(responses));
}

QStringList pathsOf(const QList<ScriptedHttpPeer::Request> &requests, const QString &method)
{
    QStringList paths;
    for (const auto &request : requests)
        if (request.method == method)
            paths << request.path;
    return paths;
}

class RemoteRunReportsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_home = new test::ScratchHome;
        FileHandlerFTP::registerForFTPURLs();
        FileHandlerWebDAV::registerForWebDAVURLs();
        s_ftp = new PyFtpdPeer;
        s_scripted = new ScriptedHttpPeer;
        if (!s_ftp->start())
            s_startError = s_ftp->error();
        else if (!s_scripted->start())
            s_startError = s_scripted->error();
    }

    static void TearDownTestSuite()
    {
        delete s_scripted;
        delete s_ftp;
        delete s_home;
    }

    void SetUp() override { SecretStore::setShared(&m_secrets); }
    void TearDown() override { SecretStore::setShared(nullptr); }

    bool havePeers()
    {
        if (!test::requireTool("/usr/bin/python3"))
            return false;
        EXPECT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        return s_startError.isEmpty();
    }

    template <class Store> std::unique_ptr<Store> makeStore(const QUrl &url, const QString &password)
    {
        if (!password.isEmpty()) {
            KeychainItemWrapper item(url, QString::fromLatin1(FileHandler::KeychainAccessGroup));
            item.setObjectForKey(password, KeychainItemWrapper::ValueData);
        }
        auto store = std::make_unique<Store>(url);
        store->setDelegate(&m_delegate);
        return store;
    }

    bool listed(FileHandler &store)
    {
        m_delegate.calls.clear();
        store.contentOfURL(store.directoryURL());
        if (!test::waitFor([&] { return m_delegate.calls.contains("sortFilesAndUpdateTable"); },
                           test::kGuardMs))
            return false;
        store.setupSectionsForFiles(store.files());
        return true;
    }

    // Pastes the sources into target and waits for the run to end with an alert (when one is
    // awaited) or with the browsers updated.
    void paste(FileHandler &store, const QList<QUrl> &sources, const QUrl &target, quint32 action,
               bool alertAwaited)
    {
        const qsizetype before = m_alerts.presented().size();
        m_pasteboard.setFileURLs(sources);
        store.setFileAction(action);
        m_delegate.calls.clear();
        store.processFilesWithTargetURL(target);
        EXPECT_TRUE(test::waitFor(
            [&] {
                return alertAwaited ? m_alerts.presented().size() > before
                                    : m_delegate.calls.contains("updateBrowsers");
            },
            test::kGuardMs))
            << m_delegate.calls.join('\n').toStdString();
        test::settleEvents();
    }

    QStringList alertsSince(qsizetype from) const
    {
        QStringList messages;
        for (const AlertRequest &alert : m_alerts.presented().mid(from))
            messages << alert.message;
        return messages;
    }

    MemorySecretStore m_secrets;
    test::RecordingDelegate m_delegate;
    ScriptedAlertPresenter m_alerts;
    test::TestPasteboard m_pasteboard;
    test::PreferencesScope m_prefs{ListingPreferences()};
    static inline test::ScratchHome *s_home = nullptr;
    static inline PyFtpdPeer *s_ftp = nullptr;
    static inline ScriptedHttpPeer *s_scripted = nullptr;
    static inline QString s_startError;
};

// A local file moved to a server goes only when the server tells the size of its copy and that
// size is the file's; otherwise it stays, and the end of the run names it with the reason.
TEST_F(RemoteRunReportsTest, AMovedFileStaysAndIsNamedUnlessTheServersCopyIsConfirmed)
{
    if (!havePeers())
        return;
    struct Case
    {
        const char *name;
        QJsonObject statAfterPut; // the answer about the file once it was put
        QByteArray content;       // the moved file's
        bool kept;
        QString message;
    };
    const QString otherSize = "The file f.txt was not deleted: its copy on the server has another size.";
    const QString sizeNotTold =
        "The file f.txt was not deleted: the server does not tell the size of its copy.";
    // The file is there, but the answer holds no length: Apache's form for a property the
    // resource lacks (a 404 propstat beside the 200 one), and a 200 propstat without it.
    const QJsonObject lengthRefused = propfindRule(
        "/u/f.txt",
        {"<D:response><D:href>/u/f.txt</D:href><D:propstat><D:prop><D:resourcetype/></D:prop>"
         "<D:status>HTTP/1.1 200 OK</D:status></D:propstat><D:propstat><D:prop><D:getcontentlength/>"
         "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"});
    const QJsonObject lengthLeftOut =
        propfindRule("/u/f.txt", {davResponse("/u/f.txt", "<D:resourcetype/>")});
    const QList<Case> cases{
        {"same size", propfindRule("/u/f.txt", {davFile("/u/f.txt", 3)}), "abc", false, {}},
        {"empty file, same size", propfindRule("/u/f.txt", {davFile("/u/f.txt", 0)}), "", false, {}},
        {"other size", propfindRule("/u/f.txt", {davFile("/u/f.txt", 2)}), "abc", true, otherSize},
        {"no answer", ScriptedHttpPeer::rule("PROPFIND", "/u/f.txt", 500), "abc", true, sizeNotTold},
        {"length refused", lengthRefused, "abc", true, sizeNotTold},
        {"length left out", lengthLeftOut, "abc", true, sizeNotTold},
        // An empty file is not taken for the server's copy of it when no size is told.
        {"empty file, length left out", lengthLeftOut, "", true, sizeNotTold},
        {"length not a number",
         propfindRule("/u/f.txt", {davResponse("/u/f.txt", "<D:getcontentlength>x</D:getcontentlength>")}),
         "abc", true, sizeNotTold},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject absent = ScriptedHttpPeer::rule("PROPFIND", "/u/f.txt", 404);
        absent["times"] = 1;
        // The server counts the answers of a rule by its text: each case's rule is its own.
        absent["case"] = c.name;
        s_scripted->setRules({optionsRule("/u/"), propfindRule("/u/", {davFolder("/u/")}), absent,
                              c.statAfterPut, ScriptedHttpPeer::rule("PUT", "/u/f.txt", 201)});
        QTemporaryDir local;
        writeFile(local.filePath("f.txt"), c.content);
        auto store = makeStore<FileHandlerWebDAV>(QUrl(s_scripted->url("/u/")), {});
        ASSERT_TRUE(listed(*store));
        const qsizetype before = m_alerts.presented().size();
        paste(*store, {QUrl::fromLocalFile(local.filePath("f.txt"))}, store->directoryURL(),
              FileHandler::MoveAction, c.kept);
        // The upload went out whole in every case: the witness that the run got that far.
        const auto requests = s_scripted->requests();
        ASSERT_EQ(pathsOf(requests, "PUT"), QStringList{"/u/f.txt"});
        for (const auto &request : requests) {
            if (request.method == "PUT") {
                EXPECT_EQ(request.body, c.content);
            }
        }
        EXPECT_TRUE(m_delegate.calls.contains("updateBrowsers"));
        EXPECT_EQ(QFileInfo::exists(local.filePath("f.txt")), c.kept);
        EXPECT_EQ(alertsSince(before), c.kept ? QStringList{c.message} : QStringList{});
        EXPECT_TRUE(store->fileQueue().isEmpty());
    }
}

// A folder that lists itself as its own member (pyftpdlib answering every folder named "loop"
// with a listing that holds a folder "loop", as a server following a link to its folder does
// where nothing bounds it): a paste walks it to the depth limit and no further, ending with the
// message naming the folder where it stopped; a delete of it stops at the same depth before
// deleting anything.
TEST_F(RemoteRunReportsTest, AFolderHoldingItselfIsWalkedToABoundedDepth)
{
    if (!havePeers())
        return;
    QDir().mkpath(s_ftp->root() + "/loop");
    writeFile(s_ftp->listingsFolder() + "/loop.list", "type=dir;modify=20240102030405; loop\r\n");
    const QString expected =
        QString("The folder loop is nested more than %1 levels deep: a folder on the server "
                "may contain itself.")
            .arg(FileHandlerRemote::MaxFolderDepth);

    auto store = makeStore<FileHandlerFTP>(QUrl(s_ftp->url("ftp", "/")), PyFtpdPeer::password());
    ASSERT_TRUE(listed(*store));
    QTemporaryDir down;
    qsizetype before = m_alerts.presented().size();
    paste(*store, {store->fileInfoForFileName("loop")->fileURL}, QUrl::fromLocalFile(down.path()),
          FileHandler::CopyAction, true);
    EXPECT_EQ(alertsSince(before), QStringList{expected});
    EXPECT_TRUE(store->fileQueue().isEmpty());
    // The folders made here: a chain of "loop" as deep as the limit.
    int depth = 0;
    for (QString folder = down.filePath("loop"); QFileInfo(folder).isDir(); folder += "/loop")
        ++depth;
    EXPECT_EQ(depth, FileHandlerRemote::MaxFolderDepth);

    // The delete lists the same chain and stops there: the folder stays.
    ASSERT_TRUE(listed(*store));
    before = m_alerts.presented().size();
    m_delegate.calls.clear();
    store->deleteURLs({store->fileInfoForFileName("loop")->fileURL});
    ASSERT_TRUE(test::waitFor([&] { return m_alerts.presented().size() > before; }, test::kGuardMs));
    test::settleEvents();
    EXPECT_EQ(alertsSince(before), QStringList{expected});
    EXPECT_TRUE(m_delegate.calls.contains("failedRemoveFile"));
    EXPECT_TRUE(m_delegate.calls.filter("removeFile ").isEmpty())
        << m_delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo(s_ftp->root() + "/loop").isDir());
    EXPECT_FALSE(store->hud() && store->hud()->isVisible());
}

// A listed folder whose members' names hold "/" once decoded: the paste writes the other
// members, nothing outside its folder, and names each member left out as a pasted file of that
// name is named, also when the run ends failed. A move deletes the members it placed and keeps
// the folder, with the members left out, on the server.
TEST_F(RemoteRunReportsTest, MembersWhoseNamesCannotBeFilesAreNamedWhenLeftOut)
{
    if (!havePeers())
        return;
    m_prefs.prefs().showHiddenFiles = true;
    const QStringList leftOut{"The name ../../esc-a.txt cannot be used for a file.",
                              "The name a/b.txt cannot be used for a file."};
    struct Case
    {
        const char *name;
        quint32 action;
        int deleteStatus; // the server's answer to the DELETE of a moved member
        QStringList alerts;
    };
    const QList<Case> cases{
        {"copy", FileHandler::CopyAction, 0, {leftOut.join('\n')}},
        {"move", FileHandler::MoveAction, 204, {leftOut.join('\n')}},
        // A run that ends failed still names what it left out.
        {"move refused",
         FileHandler::MoveAction,
         403,
         {leftOut.join('\n'), "The file ok.txt could not be deleted."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s_scripted->setRules(
            {optionsRule("/w/"), propfindRule("/w/", {davFolder("/w/"), davFolder("/w/dir/")}),
             propfindRule("/w/dir/", {davFolder("/w/dir/"), davFile("/w/dir/..%2F..%2Fesc-a.txt", 3),
                                      davFile("/w/dir/a%2Fb.txt", 3), davFile("/w/dir/ok.txt", 2)}),
             ScriptedHttpPeer::rule("GET", "/w/dir/ok.txt", 200, {}, "ok"),
             ScriptedHttpPeer::rule("DELETE", "/w/dir/ok.txt", c.deleteStatus)});
        QDir(StandardFolders::webdavCachePath()).removeRecursively();
        QTemporaryDir scratch;
        const QString down = scratch.filePath("a/b");
        QDir().mkpath(down);
        auto store = makeStore<FileHandlerWebDAV>(QUrl(s_scripted->url("/w/")), {});
        ASSERT_TRUE(listed(*store));
        const qsizetype before = m_alerts.presented().size();
        paste(*store, {store->fileInfoForFileName("dir")->fileURL}, QUrl::fromLocalFile(down), c.action,
              true);
        EXPECT_EQ(alertsSince(before), c.alerts);
        EXPECT_TRUE(m_delegate.calls.contains("updateBrowsers"));
        EXPECT_EQ(readFile(down + "/dir/ok.txt"), "ok");
        QStringList written;
        QDirIterator it(scratch.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            written << it.next().mid(scratch.path().size());
        written.sort();
        EXPECT_EQ(written, QStringList({"/a", "/a/b", "/a/b/dir", "/a/b/dir/ok.txt"}));
        EXPECT_EQ(pathsOf(s_scripted->requests(), "DELETE"),
                  c.action == FileHandler::MoveAction ? QStringList{"/w/dir/ok.txt"} : QStringList{});
    }
}

// A moved folder whose listing left out a member the server has (its properties refused with a
// 403 propstat, or its response a 404) is not deleted on the server, nor is any folder above
// it: the one DELETE of a folder would take the member that was never copied with it. The run
// names the folder; the members that were listed are placed and deleted one by one. A folder
// listed whole is deleted: the witness that the DELETE is sent where nothing was left out.
TEST_F(RemoteRunReportsTest, AMovedFolderWhoseListingLeftMembersOutStaysOnTheServer)
{
    if (!havePeers())
        return;
    struct Case
    {
        const char *name;
        QStringList dirListing, subListing; // besides the folders' own responses
        QStringList deletes;                // what the server is asked to delete, sorted
        QStringList alerts;
    };
    const QStringList members{davFile("/m/dir/ok.txt", 2), davFolder("/m/dir/sub/")};
    const QStringList subListed{davFile("/m/dir/sub/in.txt", 2)};
    const QList<Case> cases{
        {"listed whole",
         members,
         subListed,
         {"/m/dir/", "/m/dir/ok.txt", "/m/dir/sub/", "/m/dir/sub/in.txt"},
         {}},
        {"403 propstat in the folder",
         members + QStringList{davRefused("/m/dir/secret.txt")},
         subListed,
         {"/m/dir/ok.txt", "/m/dir/sub/", "/m/dir/sub/in.txt"},
         {"The folder dir was not deleted: the server did not list all of its contents."}},
        {"404 response in a subfolder",
         members,
         subListed + QStringList{davGone("/m/dir/sub/gone.txt")},
         {"/m/dir/ok.txt", "/m/dir/sub/in.txt"},
         {"The folder sub was not deleted: the server did not list all of its contents."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s_scripted->setRules(
            {optionsRule("/m/"), propfindRule("/m/", {davFolder("/m/"), davFolder("/m/dir/")}),
             propfindRule("/m/dir/", QStringList{davFolder("/m/dir/")} + c.dirListing),
             propfindRule("/m/dir/sub/", QStringList{davFolder("/m/dir/sub/")} + c.subListing),
             ScriptedHttpPeer::rule("GET", "/m/dir/ok.txt", 200, {}, "ok"),
             ScriptedHttpPeer::rule("GET", "/m/dir/sub/in.txt", 200, {}, "in"),
             ScriptedHttpPeer::rule("DELETE", "/m/dir/ok.txt", 204),
             ScriptedHttpPeer::rule("DELETE", "/m/dir/sub/in.txt", 204),
             ScriptedHttpPeer::rule("DELETE", "/m/dir/sub/", 204),
             ScriptedHttpPeer::rule("DELETE", "/m/dir/", 204)});
        QDir(StandardFolders::webdavCachePath()).removeRecursively();
        QTemporaryDir down;
        auto store = makeStore<FileHandlerWebDAV>(QUrl(s_scripted->url("/m/")), {});
        ASSERT_TRUE(listed(*store));
        const qsizetype before = m_alerts.presented().size();
        paste(*store, {store->fileInfoForFileName("dir")->fileURL}, QUrl::fromLocalFile(down.path()),
              FileHandler::MoveAction, !c.alerts.isEmpty());
        // The run's end: after the last delete it sent, the browsers are updated.
        ASSERT_TRUE(
            test::waitFor([&] { return m_delegate.calls.contains("updateBrowsers"); }, test::kGuardMs));
        test::settleEvents();
        EXPECT_EQ(alertsSince(before), c.alerts);
        EXPECT_EQ(readFile(down.filePath("dir/ok.txt")), "ok");
        EXPECT_EQ(readFile(down.filePath("dir/sub/in.txt")), "in");
        // The members' deletes run beside the next entries, so their order is the network's.
        QStringList deletes = pathsOf(s_scripted->requests(), "DELETE");
        deletes.sort();
        EXPECT_EQ(deletes, c.deletes);
        EXPECT_TRUE(store->fileQueue().isEmpty());
    }
}

// Cancel in the name-clash question of a move ends that run: the moved folder it had begun is
// not deleted by a later run of the same tab (which would take the member the user kept from
// being moved with it).
TEST_F(RemoteRunReportsTest, ACancelledMoveLeavesNoFolderForALaterRunToDelete)
{
    if (!havePeers())
        return;
    s_scripted->setRules(
        {optionsRule("/k/"),
         propfindRule("/k/", {davFolder("/k/"), davFolder("/k/dir/"), davFile("/k/x.txt", 1)}),
         propfindRule("/k/dir/",
                      {davFolder("/k/dir/"), davFile("/k/dir/a.txt", 1), davFile("/k/dir/b.txt", 1)}),
         ScriptedHttpPeer::rule("GET", "/k/dir/a.txt", 200, {}, "a"),
         ScriptedHttpPeer::rule("GET", "/k/dir/b.txt", 200, {}, "b"),
         ScriptedHttpPeer::rule("GET", "/k/x.txt", 200, {}, "x"),
         ScriptedHttpPeer::rule("DELETE", "/k/dir/a.txt", 204),
         ScriptedHttpPeer::rule("DELETE", "/k/dir/b.txt", 204),
         ScriptedHttpPeer::rule("DELETE", "/k/dir/", 204)});
    QDir(StandardFolders::webdavCachePath()).removeRecursively();
    QTemporaryDir down;
    QDir().mkpath(down.filePath("dir"));
    writeFile(down.filePath("dir/a.txt"), "mine");
    auto store = makeStore<FileHandlerWebDAV>(QUrl(s_scripted->url("/k/")), {});
    ASSERT_TRUE(listed(*store));
    const qsizetype before = m_alerts.presented().size();
    paste(*store, {store->fileInfoForFileName("dir")->fileURL}, QUrl::fromLocalFile(down.path()),
          FileHandler::MoveAction, true);
    ASSERT_EQ(m_alerts.presentedTags().mid(before), QList<int>{FileHandler::DownloadExistsTag});
    // The member placed before the question is deleted on the server.
    ASSERT_TRUE(test::waitFor(
        [&] { return pathsOf(s_scripted->requests(), "DELETE").contains("/k/dir/b.txt"); }, test::kGuardMs));
    m_delegate.calls.clear();
    ASSERT_TRUE(m_alerts.respond(FileHandler::DownloadExistsTag, 0));
    ASSERT_TRUE(test::waitFor([&] { return m_delegate.calls.contains("deselectAllAndUpdateBrowser"); },
                              test::kGuardMs));
    EXPECT_EQ(readFile(down.filePath("dir/a.txt")), "mine");

    // A later copy in the same tab ends as a copy: nothing of the cancelled move is deleted.
    paste(*store, {store->fileInfoForFileName("x.txt")->fileURL}, QUrl::fromLocalFile(down.path()),
          FileHandler::CopyAction, false);
    EXPECT_EQ(readFile(down.filePath("x.txt")), "x");
    EXPECT_EQ(pathsOf(s_scripted->requests(), "DELETE"), QStringList{"/k/dir/b.txt"});
    EXPECT_EQ(alertsSince(before).size(), 1);
}

} // namespace runreports
} // namespace zembo
