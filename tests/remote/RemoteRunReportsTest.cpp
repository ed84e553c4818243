// What the remote transfer family says at the end of a run that did not do everything it was
// asked: a moved local file whose copy on the server cannot be confirmed is kept and named
// (scripted WebDAV answers), a folder on pyftpdlib that lists itself is walked to a bounded
// depth for a paste and for a delete, members of a listed folder whose names cannot be local
// file names are named when they are left out, and a moved folder whose listing left members
// out stays on the server and is named (scripted WebDAV listings). A move that ends because
// the server refused to delete a source stops the download it had begun, so that no later run
// of the tab takes that download's end for its own (pyftpdlib and Apache sending slowly), and
// names every source the server kept; Cancel stops a move on the server the same way.
#include "RemoteTestFiles.h"
#include "StoreTestSupport.h"
#include "core/ui/QPProgressHUD.h"
#include "peers/ApacheDavPeer.h"
#include "peers/PyFtpdPeer.h"
#include "peers/ScriptedHttpPeer.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "remote/CacheFileWriter.h"
#include "remote/FileHandlerFTP.h"
#include "remote/FileHandlerWebDAV.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zembo {
// Named, not anonymous: the test program is built in unity batches with the WebDAV tests,
// whose helpers of the same names live in an anonymous namespace.
namespace runreports {

using test::ApacheDavPeer;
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
        s_slowFtp = new PyFtpdPeer;
        s_scripted = new ScriptedHttpPeer;
        s_apache = new ApacheDavPeer;
        PyFtpdPeer::Options slow;
        slow.sendRate = kSlowRate;
        slow.refuseDeleteOf = "kept.txt";
        if (!s_ftp->start())
            s_startError = s_ftp->error();
        else if (!s_slowFtp->start(slow))
            s_startError = s_slowFtp->error();
        else if (!s_scripted->start())
            s_startError = s_scripted->error();
        else if (!s_apache->start())
            s_startError = s_apache->error();
    }

    static void TearDownTestSuite()
    {
        delete s_apache;
        delete s_slowFtp;
        delete s_scripted;
        delete s_ftp;
        delete s_home;
    }

    void SetUp() override { SecretStore::setShared(&m_secrets); }
    void TearDown() override { SecretStore::setShared(nullptr); }

    bool havePeers()
    {
        if (!test::requireTool("/usr/bin/python3") || !test::requireTool("apache2"))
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
    // Bytes a second the slow servers send (Apache's rate is set in KiB in its peer).
    static constexpr int kSlowRate = 256 * 1024;
    static inline PyFtpdPeer *s_ftp = nullptr;
    static inline PyFtpdPeer *s_slowFtp = nullptr; // sends at kSlowRate, refuses to delete "kept.txt"
    static inline ScriptedHttpPeer *s_scripted = nullptr;
    static inline ApacheDavPeer *s_apache = nullptr; // "/slow/": the same on WebDAV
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

// The index of the first line from `from` on that matches.
qsizetype lineMatching(const QStringList &lines, const QString &pattern, qsizetype from = 0)
{
    const QRegularExpression expression(pattern);
    for (qsizetype i = std::max<qsizetype>(from, 0); i < lines.size(); ++i)
        if (expression.match(lines[i]).hasMatch())
            return i;
    return -1;
}

// A move whose first source the server refuses to delete ends at once, with a large download of
// the same run under way: that download stops with the run. A Copy or Cut of a file started
// next in the same tab, whose cache holds an older copy than the server's, places the server's
// current bytes, not the old copy when the stopped download would have ended; a Cut deletes the
// server's file only after all of it came. The same on FTP and on WebDAV.
TEST_F(RemoteRunReportsTest, AnEndedMoveStopsItsDownloadAndALaterRunGetsTheServersBytes)
{
    if (!havePeers())
        return;
    struct Server
    {
        const char *name;
        QString root;  // the served folder on disk
        QString url;   // of "/" as the store opens it, with "%1" for the case's folder
        QString cache; // the store's cache root
    };
    const QList<Server> servers{
        {"FTP", s_slowFtp->root(), s_slowFtp->url("ftp", "/%1/"), StandardFolders::ftpCachePath()},
        {"WebDAV", s_apache->root(), s_apache->url("/%1/", "slow"), StandardFolders::webdavCachePath()},
    };
    // The stopped download would end well before the later run's own one.
    const QByteArray big(kSlowRate * 3, 'b');
    QByteArray current(kSlowRate * 6, 'n');
    current.replace(0, 7, "current");
    int folderNumber = 0;
    for (const Server &server : servers) {
        for (const quint32 action : {FileHandler::CopyAction, FileHandler::MoveAction}) {
            const bool cut = action == FileHandler::MoveAction;
            SCOPED_TRACE(std::string(server.name) + (cut ? " cut" : " copy"));
            const QString folder = QString("race%1").arg(++folderNumber);
            const QString served = server.root + "/" + folder;
            QDir().mkpath(served);
            writeFile(served + "/s.txt", "old!");
            s_apache->handOver();
            QDir(server.cache).removeRecursively();
            QTemporaryDir down;
            for (const char *sub : {"first", "second", "third"})
                QDir().mkpath(down.filePath(sub));
            const bool ftp = server.url.startsWith("ftp");
            std::unique_ptr<FileHandler> store;
            if (ftp)
                store = makeStore<FileHandlerFTP>(QUrl(server.url.arg(folder)), PyFtpdPeer::password());
            else
                store = makeStore<FileHandlerWebDAV>(QUrl(server.url.arg(folder)), {});
            ASSERT_TRUE(listed(*store));
            const qsizetype before = m_alerts.presented().size();

            // The cache holds the old copy of s.txt; then the server's file changes.
            paste(*store, {store->fileInfoForFileName("s.txt")->fileURL},
                  QUrl::fromLocalFile(down.filePath("first")), FileHandler::CopyAction, false);
            ASSERT_EQ(readFile(down.filePath("first/s.txt")), "old!");
            writeFile(served + "/s.txt", current);
            writeFile(served + "/kept.txt", "k");
            writeFile(served + "/big.bin", big);
            s_apache->handOver();
            ASSERT_TRUE(listed(*store));
            const QUrl bigURL = store->fileInfoForFileName("big.bin")->fileURL;
            const QString bigWork = CacheFileWriter::resumableWorkPath(store->cacheFilePath(bigURL),
                                                                       store->fileInfoForFileName("big.bin"));
            s_slowFtp->clearCommandLog();
            const qsizetype davLog = s_apache->requestLog().size();

            // The Cut of kept.txt and big.bin ends when kept.txt's delete is refused.
            paste(*store, {store->fileInfoForFileName("kept.txt")->fileURL, bigURL},
                  QUrl::fromLocalFile(down.filePath("second")), FileHandler::MoveAction, true);
            EXPECT_EQ(alertsSince(before), QStringList{"The file kept.txt could not be deleted."});
            EXPECT_EQ(readFile(down.filePath("second/kept.txt")), "k");
            EXPECT_TRUE(QFileInfo::exists(served + "/kept.txt"));
            // big.bin's download began (its work file is made as it starts) and stopped with its
            // run: nothing of it is placed or deleted, and it is never completed (see below).
            EXPECT_TRUE(QFileInfo(bigWork).isFile() && QFileInfo(bigWork).size() < big.size())
                << qPrintable(bigWork);

            // The next run of the tab.
            paste(*store, {store->fileInfoForFileName("s.txt")->fileURL},
                  QUrl::fromLocalFile(down.filePath("third")), action, false);
            EXPECT_EQ(alertsSince(before).size(), 1);
            EXPECT_TRUE(readFile(down.filePath("third/s.txt")) == current)
                << readFile(down.filePath("third/s.txt")).left(16).toStdString();
            EXPECT_FALSE(QFileInfo::exists(down.filePath("third/big.bin")));
            EXPECT_FALSE(QFileInfo::exists(down.filePath("second/big.bin")));
            EXPECT_TRUE(readFile(served + "/big.bin") == big);
            EXPECT_FALSE(QFileInfo::exists(store->cacheFilePath(bigURL)));
            EXPECT_LT(QFileInfo(bigWork).size(), big.size());
            EXPECT_EQ(QFileInfo::exists(served + "/s.txt"), !cut);
            if (ftp) {
                const QStringList log = s_slowFtp->commandLog();
                const qsizetype get = lineMatching(log, "^RETR .*s\\.txt$");
                const qsizetype whole = lineMatching(log, "^-- sent$", get);
                const qsizetype removed = lineMatching(log, "^DELE .*s\\.txt$");
                EXPECT_GE(get, 0) << log.join('\n').toStdString();
                EXPECT_EQ(removed >= 0, cut) << log.join('\n').toStdString();
                if (cut) {
                    EXPECT_TRUE(whole > get && removed > whole) << log.join('\n').toStdString();
                }
            } else {
                const QStringList log = s_apache->requestLog().mid(davLog);
                const QString path = "/slow/" + folder + "/s.txt";
                const qsizetype get = lineMatching(log, "^GET " + path + " 200$");
                const qsizetype removed = lineMatching(log, "^DELETE " + path + " 204$");
                EXPECT_GE(get, 0) << log.join('\n').toStdString();
                EXPECT_EQ(removed >= 0, cut) << log.join('\n').toStdString();
                if (cut) {
                    EXPECT_GT(removed, get) << log.join('\n').toStdString();
                }
            }
            EXPECT_TRUE(store->fileQueue().isEmpty());
        }
    }
}

// Two moved files whose deletes the server refuses, both sent before either is answered: the
// run names both in one alert, and each stays on the server beside its placed copy.
TEST_F(RemoteRunReportsTest, EverySourceTheServerKeptIsNamedInOneAlert)
{
    if (!havePeers())
        return;
    QJsonObject refusedX = ScriptedHttpPeer::rule("DELETE", "/two/x.txt", 403);
    refusedX["after"] = "DELETE /two/y.txt";
    QJsonObject refusedY = ScriptedHttpPeer::rule("DELETE", "/two/y.txt", 403);
    refusedY["after"] = "DELETE /two/x.txt";
    s_scripted->setRules(
        {optionsRule("/two/"),
         propfindRule("/two/", {davFolder("/two/"), davFile("/two/x.txt", 1), davFile("/two/y.txt", 1)}),
         ScriptedHttpPeer::rule("GET", "/two/x.txt", 200, {}, "x"),
         ScriptedHttpPeer::rule("GET", "/two/y.txt", 200, {}, "y"), refusedX, refusedY});
    QDir(StandardFolders::webdavCachePath()).removeRecursively();
    QTemporaryDir down;
    auto store = makeStore<FileHandlerWebDAV>(QUrl(s_scripted->url("/two/")), {});
    ASSERT_TRUE(listed(*store));
    const qsizetype before = m_alerts.presented().size();
    paste(*store,
          {store->fileInfoForFileName("x.txt")->fileURL, store->fileInfoForFileName("y.txt")->fileURL},
          QUrl::fromLocalFile(down.path()), FileHandler::MoveAction, true);
    test::settleEvents();
    EXPECT_EQ(alertsSince(before), QStringList{"The file x.txt, y.txt could not be deleted."});
    EXPECT_EQ(readFile(down.filePath("x.txt")), "x");
    EXPECT_EQ(readFile(down.filePath("y.txt")), "y");
    QStringList deletes = pathsOf(s_scripted->requests(), "DELETE");
    deletes.sort();
    EXPECT_EQ(deletes, QStringList({"/two/x.txt", "/two/y.txt"}));
    EXPECT_TRUE(store->fileQueue().isEmpty());
    EXPECT_TRUE(m_delegate.calls.contains("updateBrowsers"));
    EXPECT_FALSE(store->hud() && store->hud()->isVisible());
}

// Cancel during a move on the server stops it: its answer, held by the server until the next
// run of the tab has asked for its own file, completes nothing of that run, which places its
// file and ends on its own.
TEST_F(RemoteRunReportsTest, ACancelledMoveOnTheServerCompletesNothingOfTheNextRun)
{
    if (!havePeers())
        return;
    QJsonObject heldMove = ScriptedHttpPeer::rule("MOVE", "/mv/a.txt", 201);
    heldMove["after"] = "GET /mv/x.txt";
    // The file's own answer comes after the held one has gone out.
    QJsonObject slowGet = ScriptedHttpPeer::rule("GET", "/mv/x.txt", 200, {}, "x");
    slowGet["delay"] = 1;
    s_scripted->setRules({optionsRule("/mv/"),
                          propfindRule("/mv/", {davFolder("/mv/"), davFolder("/mv/sub/"),
                                                davFile("/mv/a.txt", 1), davFile("/mv/x.txt", 1)}),
                          heldMove, slowGet});
    QDir(StandardFolders::webdavCachePath()).removeRecursively();
    QTemporaryDir down;
    auto store = makeStore<FileHandlerWebDAV>(QUrl(s_scripted->url("/mv/")), {});
    ASSERT_TRUE(listed(*store));
    const qsizetype before = m_alerts.presented().size();
    m_pasteboard.setFileURLs({store->fileInfoForFileName("a.txt")->fileURL});
    store->setFileAction(FileHandler::MoveAction);
    store->processFilesWithTargetURL(store->fileInfoForFileName("sub")->fileURL);
    ASSERT_TRUE(
        test::waitFor([&] { return !pathsOf(s_scripted->requests(), "MOVE").isEmpty(); }, test::kGuardMs));
    // The overlay's Cancel.
    store->hudGotCancelled(store->hud());

    paste(*store, {store->fileInfoForFileName("x.txt")->fileURL}, QUrl::fromLocalFile(down.path()),
          FileHandler::CopyAction, false);
    EXPECT_EQ(readFile(down.filePath("x.txt")), "x");
    EXPECT_EQ(alertsSince(before), QStringList());
    EXPECT_TRUE(store->fileQueue().isEmpty());
}

} // namespace runreports
} // namespace zembo
