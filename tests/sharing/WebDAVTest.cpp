// The WebDAV methods against litmus and curl.
#include "WebServerFixture.h"

#include "platform/net/HttpDate.h"
#include "sharing/DeadPropertyStore.h"
#include "support/Guard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// Runs WebDAV requests against a live server and compares the answers with fixed status codes,
// reply text and the files left in the served folder. A test first lays out files under root(),
// then starts the server, read-only or writable, and sends requests through curl, whose result is
// compared as the HTTP status. Requests within one test build on each other: a resource made by
// one line is the existing destination of a later one, so their order matters. The litmus helper
// covers the protocol broadly, and its output is judged by the caller. The link test at
// DeadPropertyStore works without a server.
class WebDAVTest : public WebServerFixture
{
protected:
    // Runs litmus's suites; answers the summary lines.
    QByteArray litmus(const QString &suites, const QStringList &credentials)
    {
        QProcess p;
        // setProcessEnvironment replaces the child's whole environment, so it starts from the
        // system's and adds to it. litmus reads the names of the suites to run from TESTS.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TESTS", suites);
        p.setProcessEnvironment(env);
        // litmus writes its logs (debug.log, child.log) into its working folder.
        QTemporaryDir logs{scratchTemplate()};
        p.setWorkingDirectory(logs.path());
        // With -k litmus goes on to the next suite after a failing one, so a failure early on does
        // not hide the summaries of the later suites.
        p.start("litmus", QStringList{"-k", url("/dav/")} + credentials);
        // The result of the wait is not looked at here: a litmus that fails to start or runs out
        // of time gives too few summary lines, which the caller notices by counting them.
        p.waitForFinished(zembo::test::kGuardMs);
        return p.readAllStandardOutput();
    }
};

} // namespace

TEST_F(WebDAVTest, LitmusPassesEverySuiteWithBasicAndDigest)
{
    if (!requireTool("litmus"))
        return;
    // litmus works below the URL it is given, so the folder must be there before it starts.
    QDir().mkpath(root() + "/dav");
    WebServerSettings basic;
    basic.authentication = true;
    basic.authenticationMode = "Basic";
    basic.username = "user";
    // Basic credentials are sent as "user:password" and split at the first colon, so a password
    // holding a colon shows whether the server cuts at the right one.
    basic.password = "pass:word";
    WebServerSettings digest = basic;
    digest.authenticationMode = "Digest";
    for (const WebServerSettings &login : {basic, digest}) {
        startServer(login);
        const QByteArray out = litmus("basic copymove props locks http", {"user", "pass:word"});
        // Picks the count out of summary lines such as "16 passed, 0 failed", giving "0" here.
        const QRegularExpression failed(R"((\d+) failed)");
        auto it = failed.globalMatch(QString::fromUtf8(out));
        int suites = 0;
        while (it.hasNext()) {
            EXPECT_EQ(it.next().captured(1), "0") << login.authenticationMode.toStdString() << "\n"
                                                  << out.constData();
            ++suites;
        }
        // Without this count the loop above would pass on empty output. 5 is the number of suites
        // named in the call: basic, copymove, props, locks and http.
        EXPECT_EQ(suites, 5) << login.authenticationMode.toStdString() << "\n" << out.constData();
    }
}

TEST_F(WebDAVTest, PutReplacesUnlessAPreconditionFails)
{
    writeFile("f.txt", "old");
    startWritableServer();
    QTemporaryDir d;
    QFile body(d.path() + "/b");
    ASSERT_TRUE(body.open(QIODevice::WriteOnly));
    body.write("new");
    body.close();
    const QString put = "@" + body.fileName();
    EXPECT_EQ(curl({"-T", body.fileName(), "-H", "Overwrite: F", url("/f.txt")}), 412);
    EXPECT_EQ(readFile("f.txt"), QByteArray("old"));
    // "If-None-Match: *" asks for the target not to exist, and the If-Match below names a tag the
    // file does not have. Both must be refused before the old content is touched.
    EXPECT_EQ(curl({"-T", body.fileName(), "-H", "If-None-Match: *", url("/f.txt")}), 412);
    EXPECT_EQ(curl({"-T", body.fileName(), "-H", "If-Match: \"nope\"", url("/f.txt")}), 412);
    EXPECT_EQ(readFile("f.txt"), QByteArray("old"));
    // The same upload now without a precondition: 204 for a file that was replaced, 201 below for
    // one that is new, and 409 where the parent folder does not exist.
    EXPECT_EQ(curl({"-T", body.fileName(), url("/f.txt")}), 204);
    EXPECT_EQ(readFile("f.txt"), QByteArray("new"));
    EXPECT_EQ(curl({"-T", body.fileName(), url("/g.txt")}), 201);
    EXPECT_EQ(curl({"-T", body.fileName(), url("/missing/g.txt")}), 409);
    // A chunked body with the expected length it must have.
    EXPECT_EQ(curl({"-T", body.fileName(), "-H", "Transfer-Encoding: chunked", "-H",
                    "X-Expected-Entity-Length: 5", url("/h.txt")}),
              500);
    // The body "new" has 3 bytes and the header announced 5, so the upload fails and must leave no
    // partial file under its name.
    EXPECT_FALSE(QFile::exists(root() + "/h.txt"));
    // Must come before the next line: /col does not exist yet, so the 415 is about the request
    // body. The following MKCOL creates the folder, and repeating it gives 405 because the name is
    // taken.
    EXPECT_EQ(curl({"-X", "MKCOL", "--data", "x", url("/col")}), 415);
    EXPECT_EQ(curl({"-X", "MKCOL", url("/col")}), 201);
    EXPECT_EQ(curl({"-X", "MKCOL", url("/col")}), 405);
    // The destination lies inside the source, so the folder would be copied into itself.
    EXPECT_EQ(curl({"-X", "COPY", "-H", "Destination: /col/inner", url("/col")}), 403);
    EXPECT_EQ(curl({"-X", "COPY", "-H", "Destination: http://elsewhere:1/x", url("/f.txt")}), 502);
    // /g.txt exists since the PUT above, so both copies meet an existing destination. The one
    // without an Overwrite header is expected to stop with 412, the one with "T" to replace the
    // file with 204.
    EXPECT_EQ(curl({"-X", "COPY", "-H", "Destination: /g.txt", url("/f.txt")}), 412);
    EXPECT_EQ(curl({"-X", "COPY", "-H", "Destination: /g.txt", "-H", "Overwrite: T", url("/f.txt")}), 204);
    QByteArray reply;
    // Without a Depth: 400 and the reason; an infinite one is refused.
    EXPECT_EQ(curl({"-X", "PROPFIND", url("/col")}, &reply), 400);
    EXPECT_TRUE(reply.contains("Depth not set for /col.")) << reply.constData();
    EXPECT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: infinity", url("/")}), 403);
    // Depth 1 covers the root and its direct entries. A folder's href ends in a slash, a file's
    // does not.
    EXPECT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: 1", url("/")}, &reply), 207);
    EXPECT_TRUE(reply.contains("<D:href>/col/</D:href>"));
    EXPECT_TRUE(reply.contains("<D:href>/f.txt</D:href>"));
    EXPECT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: 0", "--data",
                    "<!DOCTYPE x><D:propfind xmlns:D=\"DAV:\"/>", url("/")}),
              400);
}

// The longest paths a file can have, percent-encoded, in both the target and the Destination
// of one request: the header the server takes per connection holds them.
TEST_F(WebDAVTest, MoveTakesFullLengthPathsInTargetAndDestination)
{
    // 14 folders and a file, each name about 127 two-byte letters: near the longest path the
    // root's own path leaves room for, about 11,000 characters each once escaped.
    const QByteArray name = QString(127, QChar(0xE9)).toUtf8();
    QByteArray from, to, fromHref, toHref;
    for (int i = 0; i < 14; ++i) {
        // One digit and 126 two-byte letters make 253 bytes, within the usual limit of 255 for a
        // name. Cutting 2 bytes removes one whole letter, so the name stays valid UTF-8.
        const QByteArray folder = QByteArray::number(i % 10) + name.left(name.size() - 2);
        from += (i ? "/" : "a/") + folder;
        to += (i ? "/" : "b/") + folder;
    }
    ASSERT_TRUE(QDir().mkpath(root() + '/' + QString::fromUtf8(from)));
    // The destination's folders are made beforehand because MOVE does not create missing parents.
    // Only the file itself is new there, hence the 201 below.
    ASSERT_TRUE(QDir().mkpath(root() + '/' + QString::fromUtf8(to)));
    from += '/' + name;
    to += '/' + name;
    // 2 bytes for "a/", 14 folders of 253, 13 slashes between them, then a slash and the 254-byte
    // name come to 3812.
    ASSERT_GT(from.size(), 3800);
    writeFile(QString::fromUtf8(from), "moved");
    // Encoded segment by segment, since toPercentEncoding would escape the slashes too. Each
    // two-byte letter becomes 6 characters, so one path grows to 11,377 and the two together to
    // 22,754.
    for (const QByteArray &segment : from.split('/'))
        fromHref += '/' + segment.toPercentEncoding();
    for (const QByteArray &segment : to.split('/'))
        toHref += '/' + segment.toPercentEncoding();
    ASSERT_GT(fromHref.size() + toHref.size(), 22000);
    startWritableServer();
    EXPECT_EQ(curl({"-X", "MOVE", "-H", "Destination: " + url(QString::fromLatin1(toHref)),
                    url(QString::fromLatin1(fromHref))}),
              201);
    EXPECT_EQ(readFile(QString::fromUtf8(to)), QByteArray("moved"));
    EXPECT_FALSE(QFile::exists(root() + '/' + QString::fromUtf8(from)));
}

TEST_F(WebDAVTest, LocksAreHeldUntilUnlocked)
{
    writeFile("f.txt", "old");
    startWritableServer();
    QByteArray reply, headers;
    ASSERT_EQ(
        curl({"-X", "LOCK", "--data",
              "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
              "<D:locktype><D:write/></D:locktype></D:lockinfo>",
              url("/f.txt")},
             &reply, &headers),
        200);
    // The token stands between angle brackets in the header. The capture leaves them out, and the
    // If header below puts them back.
    const QRegularExpression tokenLine("Lock-Token: <([^>]+)>");
    const QString token = tokenLine.match(QString::fromLatin1(headers)).captured(1);
    ASSERT_FALSE(token.isEmpty()) << headers.constData();
    EXPECT_TRUE(reply.contains(token.toUtf8()));
    // The lock holds against a request that does not present the token. An UNLOCK with an unknown
    // token must not release it either.
    EXPECT_EQ(curl({"-X", "DELETE", url("/f.txt")}), 423);
    EXPECT_EQ(curl({"-X", "UNLOCK", "-H", "Lock-Token: <urn:uuid:unknown>", url("/f.txt")}), 409);
    // Presenting the token in an If header lets the same DELETE through while the lock is still
    // held.
    EXPECT_EQ(curl({"-X", "DELETE", "-H", "If: (<" + token + ">)", url("/f.txt")}), 200);
}

TEST_F(WebDAVTest, RefusalsBeforeTheBodyReachTheClientWhole)
{
    writeFile("f.bin", "old");
    startWritableServer();
    QTemporaryDir d;
    QFile big(d.path() + "/big");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // At 10 MiB the upload is likely to be still under way when the refusal is sent, which is the
    // case where a reply can get lost.
    big.resize(10 * 1024 * 1024);
    big.close();
    // Whether the reply overtakes the body depends on timing, so one good run would prove little.
    for (int run = 0; run < 5; ++run) {
        // With "100-continue" curl waits for a go-ahead before sending the body. "Expect:" with no
        // value makes curl drop the header, so the body follows at once.
        for (const QString &expect : {QStringLiteral("Expect: 100-continue"), QStringLiteral("Expect:")}) {
            EXPECT_EQ(curl({"-T", big.fileName(), "-H", "Overwrite: F", "-H", expect, url("/f.bin")}), 412)
                << expect.toStdString();
        }
    }
    EXPECT_EQ(readFile("f.bin"), QByteArray("old"));
}

TEST_F(WebDAVTest, CreationDateIsTheBirthTimeOrMissing)
{
    if (!requireTool("stat"))
        return;
    writeFile("f.txt", "x");
    startServer();
    // The oracle: stat's birth time in seconds, 0 where the file system keeps none.
    QByteArray birth;
    ASSERT_EQ(runTool("stat", {"-c", "%W", root() + "/f.txt"}, &birth), 0);
    const qint64 born = birth.trimmed().toLongLong();
    // Backdate the modification time: the creation date must not follow it.
    ASSERT_EQ(runTool("touch", {"-m", "-d", "2001-02-03 04:05:06", root() + "/f.txt"}), 0);
    QByteArray reply;
    // Asks for creationdate by name, while the request further down has no body and so asks for
    // the properties the server gives by default. A missing birth time shows differently in the
    // two.
    ASSERT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: 0", "--data",
                    "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:creationdate/>"
                    "</D:prop></D:propfind>",
                    url("/f.txt")},
                   &reply),
              207);
    QByteArray all;
    ASSERT_EQ(curl({"-X", "PROPFIND", "-H", "Depth: 0", url("/f.txt")}, &all), 207);
    if (born > 0) {
        const QByteArray want = "<D:creationdate>" +
                                HttpDate::toRfc3339(QDateTime::fromSecsSinceEpoch(born)).toUtf8() +
                                "</D:creationdate>";
        EXPECT_TRUE(reply.contains(want)) << want.constData() << "\n" << reply.constData();
        EXPECT_TRUE(all.contains(want)) << all.constData();
    } else {
        // A property asked for by name has to be accounted for, so it comes back empty under a 404
        // status. In the reply to the request without a body it is simply left out.
        EXPECT_TRUE(reply.contains("<D:creationdate/>")) << reply.constData();
        EXPECT_TRUE(reply.contains("404 Not Found")) << reply.constData();
        EXPECT_FALSE(all.contains("creationdate")) << all.constData();
    }
    // The reply holds no other date property, so the backdated day could only appear here if the
    // creation date were taken from the modification time.
    EXPECT_FALSE(reply.contains("2001-02-03")) << reply.constData();
}

// The property database lives in the user's data folder: a link planted at its name is
// refused, never followed to make a database elsewhere as root.
TEST(DeadPropertyStoreFile, RefusesALinkAtItsName)
{
    QTemporaryDir dir{scratchTemplate()};
    ASSERT_TRUE(QDir(dir.path()).mkdir("elsewhere"));
    // The control case: the same constructor does make a file at an ordinary path, so a missing
    // file further down is due to the link.
    const QString plain = dir.filePath("plain.sqlite");
    {
        DeadPropertyStore store(plain);
    }
    EXPECT_TRUE(QFileInfo(plain).isFile()) << "an ordinary name is made";

    // The target does not exist but its folder does, so opening the link in the ordinary way would
    // create the database there.
    const QString target = dir.filePath("elsewhere/made.sqlite");
    const QString link = dir.filePath("WebServerProperties.sqlite");
    ASSERT_TRUE(QFile::link(target, link));
    {
        DeadPropertyStore store(link);
    }
    EXPECT_FALSE(entryExists(target));
    // The link must also still be a link, neither removed nor replaced by a database file.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// Which resources a PROPFIND answers and how: folders and regular files only (a link, even one
// to a folder or file beside it, and a pipe get no response), "source" answered when asked for
// (not by allprop), and the names not answered listed in the second propstat's description.
TEST_F(WebDAVTest, PropFindAnswersFoldersAndFilesWithTheirProperties)
{
    QDir().mkpath(root() + "/d");
    writeFile("f.txt", "12345");
    // The link targets are relative and resolve inside the served folder, so the links are left
    // out for being links and not for leading outside it.
    ASSERT_EQ(::symlink("f.txt", QFile::encodeName(root() + "/lf").constData()), 0);
    ASSERT_EQ(::symlink("d", QFile::encodeName(root() + "/ld").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(root() + "/p").constData(), 0644), 0);
    startServer();
    const auto propfind = [](const QByteArray &props) {
        return "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:prop>" + props +
               "</D:prop></D:propfind>";
    };
    const struct
    {
        const char *path;
        const char *depth;
        // Left empty, the request is sent without a body.
        QByteArray body;
        // Counts the exact text "<D:response>". The closing bracket keeps
        // "<D:responsedescription>" from being counted as well.
        int responses;
        // Some of these texts run across several elements, which also pins their order and the
        // status they stand under. The length of 5 is that of "12345".
        QList<QByteArray> present;
        QList<QByteArray> absent;
    } cases[] = {
        // A folder's entries: the folder and file, no link, no pipe.
        {"/",
         "1",
         {},
         3,
         {"<D:href>/</D:href>", "<D:href>/d/</D:href>", "<D:href>/f.txt</D:href>"},
         {"/lf", "/ld", "/p<", "<D:source/>"}},
        // A link asked for itself is not answered, nor are the entries of a link to a folder.
        {"/lf", "0", {}, 0, {"<D:multistatus"}, {"<D:response>"}},
        {"/ld", "1", {}, 0, {"<D:multistatus"}, {"<D:response>"}},
        // The folder itself, empty.
        {"/d", "1", {}, 1, {"<D:href>/d/</D:href>"}, {}},
        {"/f.txt",
         "0",
         propfind("<D:source/><D:getcontentlength/><D:nope/><Z:custom/>"),
         1,
         {"<D:source/><D:getcontentlength>5</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK",
          "<D:nope/><z:custom xmlns:z=\"urn:z\"/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status>"
          "<D:responsedescription> The properties nope, custom are not supported.\r\n"
          "</D:responsedescription></D:propstat>"},
         {}},
        // A folder has no length.
        {"/d",
         "0",
         propfind("<D:getcontentlength/><D:displayname/>"),
         1,
         {"<D:displayname>d</D:displayname>", "<D:getcontentlength/></D:prop>",
          "<D:responsedescription> The properties getcontentlength are not supported."},
         {}},
        // Everything answered: no description.
        {"/f.txt",
         "0",
         propfind("<D:displayname/>"),
         1,
         {"<D:displayname>f.txt</D:displayname>"},
         {"responsedescription", "404"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " depth " + c.depth + " " + c.body.toStdString());
        QByteArray reply;
        QStringList args{"-X", "PROPFIND", "-H", QStringLiteral("Depth: ") + c.depth};
        if (!c.body.isEmpty())
            args << "--data-binary" << QString::fromUtf8(c.body);
        // The status is 207 even where no resource is answered: the multistatus is then empty, so
        // the count of responses tells the cases apart.
        ASSERT_EQ(curl(args + QStringList{url(c.path)}, &reply), 207) << reply.constData();
        EXPECT_EQ(reply.count("<D:response>"), c.responses) << reply.constData();
        for (const QByteArray &p : c.present)
            EXPECT_TRUE(reply.contains(p)) << p.constData() << "\n" << reply.constData();
        for (const QByteArray &a : c.absent)
            EXPECT_FALSE(reply.contains(a)) << a.constData() << "\n" << reply.constData();
    }
}
