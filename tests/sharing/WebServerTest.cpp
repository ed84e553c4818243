// The server's pages, downloads and uploads, driven by curl over a scratch root.
#include "WebServerFixture.h"

#include "platform/ui/WaitFor.h"
#include "sharing/WebServerPages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace zembo;
using namespace zembo::test;

namespace {

// A connection to the server on 127.0.0.1; -1 when none could be made.
int connectToServer(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends on the connection until it closes it (at most `seconds` of
// silence); the connection is closed afterwards.
QByteArray readToEnd(int fd, int seconds)
{
    timeval wait{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    QByteArray bytes;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        bytes.append(buf, n);
    ::close(fd);
    return bytes;
}

// One HTTP reply: its status, its Content-Length field and its body.
struct Reply
{
    int status = 0;
    QByteArray contentLength;
    QByteArray body;
};

// The reply at the front of `bytes`, taken off them: its body by its length or in chunks
// (none for a reply to HEAD). None while `bytes` hold less than a whole reply.
std::optional<Reply> takeReply(QByteArray &bytes, bool toHead = false)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return {};
    const QByteArray head = bytes.left(end);
    Reply r;
    r.status = head.mid(9, 3).toInt();
    bool chunked = false;
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            r.contentLength = line.mid(15).trimmed();
        chunked = chunked || line.toLower().trimmed() == "transfer-encoding: chunked";
    }
    qsizetype at = end + 4;
    if (!toHead && chunked) {
        for (qsizetype size = -1; size != 0;) {
            const qsizetype lineEnd = bytes.indexOf("\r\n", at);
            if (lineEnd < 0)
                return {};
            size = bytes.mid(at, lineEnd - at).toLongLong(nullptr, 16);
            if (bytes.size() < lineEnd + 2 + size + 2)
                return {};
            r.body += bytes.mid(lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
        }
    } else if (!toHead) {
        const qsizetype length = r.contentLength.toLongLong();
        if (bytes.size() < at + length)
            return {};
        r.body = bytes.mid(at, length);
        at += length;
    }
    bytes.remove(0, at);
    return r;
}

// Whether all of the bytes went out on the connection.
bool sendAll(int fd, const QByteArray &bytes)
{
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// One reply off the socket; what follows it stays in `rest`. No status when the connection
// ended (or its receive time-out passed) first.
Reply readReply(int fd, QByteArray &rest)
{
    for (;;) {
        if (std::optional<Reply> r = takeReply(rest))
            return *r;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return Reply{};
        rest.append(buf, n);
    }
}

class WebServerPagesTest : public WebServerFixture
{
};

} // namespace

TEST_F(WebServerPagesTest, ListingEscapesHostileNamesAndListsFoldersFirst)
{
    writeFile(QStringLiteral("b<img src=x onerror=alert(1)>.txt"), "x");
    writeFile(QStringLiteral("a&b\"c'd.txt"), "y");
    writeFile(QStringLiteral("z-folder/inner.txt"), "z");
    writeFile(QStringLiteral("grüße.txt"), "g");
    ASSERT_EQ(::symlink("z-folder", QFile::encodeName(root() + "/link").constData()), 0);
    startServer();
    QByteArray page;
    ASSERT_EQ(curl({url("/")}, &page), 200);
    EXPECT_FALSE(page.contains("<img src=x"));
    EXPECT_TRUE(page.contains("b&lt;img src=x onerror=alert(1)&gt;.txt"));
    EXPECT_TRUE(page.contains("a&amp;b&quot;c&#39;d.txt"));
    EXPECT_TRUE(page.contains("grüße.txt"));
    EXPECT_TRUE(page.contains("href=\"/gr%C3%BC%C3%9Fe.txt\""));
    const int folder = page.indexOf("z-folder/"), file = page.indexOf("grüße.txt");
    ASSERT_GE(folder, 0);
    EXPECT_LT(folder, file);
    EXPECT_TRUE(page.contains(
        "<img src=\"/FileAlias.png\"/></td><td class=\"filename\"><a href=\"/z-folder/\">link/</a>"));
    // Without a login the page says why it has no upload form; with one it has the form.
    EXPECT_FALSE(page.contains("<form"));
    EXPECT_TRUE(page.contains("<p>Turn on the login to allow uploads and changes.</p>"));
    startWritableServer();
    ASSERT_EQ(curl({url("/")}, &page), 200);
    EXPECT_TRUE(page.contains("action=\"/upload?dir=/\""));
}

// Names show what they hold: controls and direction marks in a name (and in the folder of the
// heading) are written out as escapes on the page, while each link still names the file itself.
TEST_F(WebServerPagesTest, ListingWritesOutControlsAndDirectionMarksOfNames)
{
    const struct
    {
        QString name;
        QByteArray shown;
        QByteArray href;
    } cases[] = {
        {QStringLiteral("invoice-\u202Eexe.txt"), "invoice-\\u202Eexe.txt", "/invoice-%E2%80%AEexe.txt"},
        {QStringLiteral("line\nbreak.txt"), "line\\u000Abreak.txt", "/line%0Abreak.txt"},
        {QStringLiteral("iso\u2066late\u2069 \u200F\u061C.txt"), "iso\\u2066late\\u2069 \\u200F\\u061C.txt",
         "/iso%E2%81%A6late%E2%81%A9%20%E2%80%8F%D8%9C.txt"},
        {QStringLiteral("c1\u0085.txt"), "c1\\u0085.txt", "/c1%C2%85.txt"},
    };
    for (const auto &c : cases)
        writeFile(c.name, c.name.toUtf8());
    writeFile(QStringLiteral("dir\u202Ex/inner.txt"), "i");
    startServer();
    QByteArray page;
    ASSERT_EQ(curl({url("/")}, &page), 200);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown.constData());
        EXPECT_TRUE(page.contains("<a href=\"" + c.href + "\">" + c.shown + "</a>")) << page.constData();
        // The link serves the file of that name.
        QByteArray body;
        ASSERT_EQ(curl({url(QString::fromLatin1(c.href))}, &body), 200);
        EXPECT_EQ(body, c.name.toUtf8());
    }
    EXPECT_TRUE(page.contains("<a href=\"/dir%E2%80%AEx/\">dir\\u202Ex/</a>"));
    // No mark that turns the text's direction, no control but line ends, anywhere on the page.
    for (const char *mark :
         {"\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa9", "\xe2\x80\x8f", "\xd8\x9c", "\xc2\x85"})
        EXPECT_FALSE(page.contains(mark)) << QByteArray(mark).toHex().constData();
    EXPECT_FALSE(page.contains("line\nbreak"));
    ASSERT_EQ(curl({url("/dir%E2%80%AEx/")}, &page), 200);
    const QString resolvedRoot = QFileInfo(root()).canonicalFilePath();
    EXPECT_TRUE(page.contains(("<h1>Files in " + resolvedRoot + "/dir\\u202Ex</h1>").toUtf8()))
        << page.constData();
}

// The heading names the listed folder by its full path, links resolved.
TEST_F(WebServerPagesTest, ListingHeadingShowsTheFullResolvedPath)
{
    writeFile(QStringLiteral("real/inner/a.txt"), "a");
    ASSERT_EQ(::symlink("real/inner", QFile::encodeName(root() + "/link").constData()), 0);
    startServer();
    const QString resolvedRoot = QFileInfo(root()).canonicalFilePath();
    ASSERT_FALSE(resolvedRoot.isEmpty());
    const struct
    {
        const char *path;
        QString shown;
    } cases[] = {
        {"/", resolvedRoot},
        {"/real/", resolvedRoot + "/real"},
        {"/link/", resolvedRoot + "/real/inner"},
    };
    for (const auto &c : cases) {
        QByteArray page;
        ASSERT_EQ(curl({url(c.path)}, &page), 200) << c.path;
        EXPECT_TRUE(page.contains(("<h1>Files in " + c.shown + "</h1>").toUtf8())) << c.path << "\n"
                                                                                   << page.constData();
    }
}

// Each row's address is the entry's path with its links resolved, as a path under the root; a
// link that leads out of the root or nowhere keeps its own path, which is not served.
TEST_F(WebServerPagesTest, ListingAddressesAreResolvedPathsUnderTheRoot)
{
    writeFile(QStringLiteral("real/file.txt"), "file");
    writeFile(QStringLiteral("real/sub/inner.txt"), "inner");
    const QByteArray r = QFile::encodeName(root());
    ASSERT_EQ(::symlink("real/file.txt", r + "/lf"), 0);
    ASSERT_EQ(::symlink(r + "/real/sub", r + "/labs"), 0);
    ASSERT_EQ(::symlink(".", r + "/lroot"), 0);
    ASSERT_EQ(::symlink("/etc", r + "/out"), 0);
    ASSERT_EQ(::symlink("..", r + "/up"), 0);
    ASSERT_EQ(::symlink("nowhere", r + "/broken"), 0);
    ASSERT_EQ(::symlink("real", r + "/lreal"), 0);
    startServer();
    const struct
    {
        const char *folder;
        const char *name;
        const char *href;
        int status;
    } cases[] = {
        {"/", "lf/", "/real/file.txt", 200},
        {"/", "labs/", "/real/sub/", 200},
        {"/", "lroot/", "/", 200},
        {"/", "lreal/", "/real/", 200},
        {"/", "out/", "/out/", 404},
        {"/", "up/", "/up/", 404},
        {"/", "broken/", "/broken", 404},
        {"/", "real/", "/real/", 200},
        // A folder listed through a link: its entries' addresses are under the folder itself.
        {"/lreal/", "file.txt", "/real/file.txt", 200},
        {"/lreal/", "sub/", "/real/sub/", 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.folder) + c.name);
        QByteArray page;
        ASSERT_EQ(curl({url(c.folder)}, &page), 200);
        const QByteArray anchor = QByteArray("<a href=\"") + c.href + "\">" + c.name + "</a>";
        EXPECT_TRUE(page.contains(anchor)) << anchor.constData() << "\n" << page.constData();
        QByteArray body;
        EXPECT_EQ(curl({url(c.href)}, &body), c.status);
    }
}

// Names that are not UTF-8 (bytes of another encoding) are listed with links that reach
// them: the link escapes the name's bytes, and the server takes the escaped bytes as the name.
// No escape leads out of the root meanwhile: an encoded "/", a NUL, encoded dots and the long
// forms of "/" and "." that UTF-8 forbids stay names of their own (none of them there: 404).
TEST_F(WebServerPagesTest, ListingLinksReachNamesThatAreNotUtf8)
{
    const QByteArray base = QFile::encodeName(root());
    ASSERT_TRUE(QDir().mkpath(root()));
    const auto make = [](const QByteArray &path, const QByteArray &content) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        EXPECT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    };
    make(base + "/caf\xe9.txt", "latin");
    ASSERT_EQ(::mkdir((base + "/d\xff").constData(), 0755), 0);
    make(base + "/d\xff/inner.txt", "inner");
    startServer();
    // The links of a page that hold the text.
    const auto links = [](const QByteArray &page, const QByteArray &part) {
        QList<QByteArray> out;
        for (qsizetype at = 0; (at = page.indexOf("href=\"", at)) >= 0;) {
            at += 6;
            const QByteArray href = page.mid(at, page.indexOf('"', at) - at);
            if (href.contains(part))
                out << href;
        }
        return out;
    };
    QByteArray page, body;
    ASSERT_EQ(curl({url("/")}, &page), 200);
    EXPECT_EQ(links(page, "caf"), QList<QByteArray>{"/caf%E9.txt"});
    EXPECT_EQ(curl({url("/caf%E9.txt")}, &body), 200);
    EXPECT_EQ(body, QByteArray("latin"));
    const QList<QByteArray> folder = links(page, "/d");
    ASSERT_EQ(folder, QList<QByteArray>{"/d%FF/"});
    ASSERT_EQ(curl({url(QString::fromLatin1(folder[0]))}, &page), 200);
    const QList<QByteArray> inner = links(page, "inner");
    ASSERT_EQ(inner, QList<QByteArray>{"/d%FF/inner.txt"});
    EXPECT_EQ(curl({url(QString::fromLatin1(inner[0]))}, &body), 200);
    EXPECT_EQ(body, QByteArray("inner"));
    for (const char *target :
         {"/%2E%2E/canary", "/d%FF/%2E%2E/%2E%2E/canary", "/d%FF%2F..%2F..%2Fcanary", "/%C0%AE%C0%AE/canary",
          "/%C0%AF..%C0%AFcanary", "/%E0%80%AE%E0%80%AE/canary", "/caf%E9.txt%00", "/%C0%80"}) {
        EXPECT_EQ(curl({url(QString::fromLatin1(target))}, &body), 404) << target;
        EXPECT_NE(body, QByteArray("canary")) << target;
    }
}

TEST_F(WebServerPagesTest, SizeTextsFollowTheThresholds)
{
    EXPECT_EQ(WebServerPages::sizeText(999), QStringLiteral("999 Bytes"));
    EXPECT_EQ(WebServerPages::sizeText(1000), QStringLiteral("0.98 KB"));
    EXPECT_EQ(WebServerPages::sizeText(1572864), QStringLiteral("1.5 MB"));
}

TEST_F(WebServerPagesTest, PathsNeverLeaveTheRoot)
{
    writeFile(QStringLiteral("inside/file.txt"), "inside");
    ASSERT_EQ(::symlink("/etc", QFile::encodeName(root() + "/etc-link").constData()), 0);
    ASSERT_EQ(::symlink("../canary", QFile::encodeName(root() + "/canary-link").constData()), 0);
    ASSERT_EQ(::symlink("inside", QFile::encodeName(root() + "/inside-link").constData()), 0);
    startWritableServer();
    const struct
    {
        const char *path;
        int status;
    } cases[] = {
        {"/..", 404},
        {"/%2e%2e/canary", 404},
        {"/inside/%2e%2e/%2e%2e/canary", 404},
        {"/a%2F..%2F..%2Fetc", 404},
        {"/etc-link/passwd", 404},
        {"/canary-link", 404},
        {"/inside%00.txt", 404},
        {"/bad%C3(", 404},
        {"/inside-link/file.txt", 200},
        {"/inside/file.txt?query", 200},
    };
    for (const auto &c : cases) {
        QByteArray body;
        EXPECT_EQ(curl({url(QString::fromLatin1(c.path))}, &body), c.status) << c.path;
        EXPECT_FALSE(body.contains("canary") && c.status != 200) << c.path;
    }
    QByteArray body;
    EXPECT_EQ(curl({"-X", "DELETE", url("/")}), 403);
    EXPECT_EQ(curl({"-X", "COPY", "-H", "Destination: " + url("/%2e%2e/x"), url("/inside/file.txt")}), 403);
}

TEST_F(WebServerPagesTest, AssetsComeAheadOfFilesAndAppleDoubleNamesAnswerEmpty)
{
    writeFile(QStringLiteral("favicon.ico"), "not the icon");
    startServer();
    QByteArray body, headers;
    ASSERT_EQ(curl({url("/favicon.ico")}, &body), 200);
    EXPECT_NE(body, QByteArray("not the icon"));
    EXPECT_TRUE(body.startsWith(QByteArray("\0\0\1\0", 4)));
    EXPECT_EQ(curl({url("/._anything")}, &body, &headers), 200);
    EXPECT_TRUE(body.isEmpty());
    EXPECT_EQ(curl({url("/missing")}), 404);
    ASSERT_EQ(curl({"-I", url("/")}, &body, &headers), 200);
    EXPECT_TRUE(headers.toLower().contains("content-type: text/html"));
}

TEST_F(WebServerPagesTest, RangesAndConditionsAnswerAsHttpSays)
{
    QByteArray content;
    for (int i = 0; i < 1000; ++i)
        content.append(char('a' + i % 26));
    writeFile(QStringLiteral("f.txt"), content);
    startServer();
    QByteArray body, headers;
    ASSERT_EQ(curl({url("/f.txt")}, &body, &headers), 200);
    EXPECT_EQ(body, content);
    const int at = headers.toLower().indexOf("etag: ");
    ASSERT_GE(at, 0);
    const QByteArray etag = headers.mid(at + 6, headers.indexOf('\r', at) - at - 6);
    const struct
    {
        QStringList args;
        int status;
        QByteArray body;
        QByteArray contentRange;
    } cases[] = {
        {{"-r", "0-0"}, 206, content.left(1), "bytes 0-0/1000"},
        {{"-r", "-1"}, 206, content.right(1), "bytes 999-999/1000"},
        {{"-r", "100-"}, 206, content.mid(100), "bytes 100-999/1000"},
        {{"-r", "5-2"}, 200, content, {}},
        {{"-r", "1000-"}, 416, {}, "bytes */1000"},
        {{"-r", "0-1,5-6"}, 200, content, {}},
        {{"-r", "0-9", "-H", "If-Range: " + QString::fromLatin1(etag)},
         206,
         content.left(10),
         "bytes 0-9/1000"},
        {{"-r", "0-9", "-H", "If-Range: \"old\""}, 200, content, {}},
        {{"-H", "If-None-Match: " + QString::fromLatin1(etag)}, 304, {}, {}},
        {{"-H", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT"}, 304, {}, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(curl(c.args + QStringList{url("/f.txt")}, &body, &headers), c.status)
            << c.args.join(' ').toStdString();
        EXPECT_EQ(body, c.body) << c.args.join(' ').toStdString();
        if (!c.contentRange.isEmpty()) {
            EXPECT_TRUE(headers.contains("Content-Range: " + c.contentRange)) << headers.constData();
        }
    }
}

TEST_F(WebServerPagesTest, HtmlFilesAreSandboxedAndEveryReplyForbidsSniffing)
{
    writeFile(QStringLiteral("page.html"), "<script>document.title='ran'</script>");
    startServer();
    QByteArray headers;
    ASSERT_EQ(curl({url("/page.html")}, nullptr, &headers), 200);
    EXPECT_TRUE(headers.contains("Content-Security-Policy: sandbox"));
    EXPECT_TRUE(headers.contains("X-Content-Type-Options: nosniff"));
    EXPECT_TRUE(headers.contains("Server: Zembo/2.1.0-1\r\n"));
}

TEST_F(WebServerPagesTest, UploadsLandUnderFreeNamesInTheFormsFolder)
{
    writeFile(QStringLiteral("sub/taken.txt"), "old");
    startWritableServer();
    QTemporaryDir src;
    QFile f(src.path() + "/taken.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("new content\r\n--not a boundary\r\n");
    f.close();
    QByteArray body;
    ASSERT_EQ(curl({"-F", "file=@" + f.fileName(), url("/upload?dir=/sub/")}, &body), 200);
    EXPECT_TRUE(body.contains("taken.txt"));
    EXPECT_EQ(readFile("sub/taken.txt"), QByteArray("old"));
    EXPECT_EQ(readFile("sub/taken (1).txt"), QByteArray("new content\r\n--not a boundary\r\n"));
    // Names from the client are reduced to their last component.
    const struct
    {
        const char *sent;
        const char *stored;
    } names[] = {{"C:\\Users\\me\\win.txt", "win.txt"}, {"../x", "x"}, {"a/b", "b"}};
    for (const auto &n : names) {
        ASSERT_EQ(
            curl({"-F", QStringLiteral("file=@%1;filename=%2").arg(f.fileName(), QString::fromUtf8(n.sent)),
                  url("/upload?dir=/")}),
            200)
            << n.sent;
        EXPECT_TRUE(QFile::exists(root() + "/" + n.stored))
            << n.stored << " " << QDir(root()).entryList().join(",").toStdString();
    }
    // Without a folder in the form: the folder this client listed last.
    ASSERT_EQ(curl({url("/sub/")}), 200);
    ASSERT_EQ(curl({"-F", "file=@" + f.fileName() + ";filename=listed.txt", url("/upload")}), 200);
    EXPECT_TRUE(QFile::exists(root() + "/sub/listed.txt"));
    EXPECT_TRUE(
        waitFor([&] { return m_status.join(QString()).contains("Upload of file listed.txt requested"); }));
    // No temporary files are left.
    EXPECT_EQ(QDir(root()).entryList(QStringList{".zembo*"}, QDir::Hidden | QDir::Files), QStringList());
}

TEST_F(WebServerPagesTest, BrokenUploadsLeaveNoFile)
{
    startWritableServer();
    const QByteArray boundary = "XyZ";
    const auto post = [&](const QByteArray &body, const QString &declared = {}) {
        QTemporaryDir d;
        QFile f(d.path() + "/body");
        f.open(QIODevice::WriteOnly);
        f.write(body);
        f.close();
        QStringList args{"-X",
                         "POST",
                         "-H",
                         "Content-Type: multipart/form-data; boundary=" + QString::fromLatin1(boundary),
                         "--data-binary",
                         "@" + f.fileName()};
        if (!declared.isEmpty())
            args << "-H"
                 << "Content-Length: " + declared << "-m"
                 << "3";
        QByteArray reply;
        const int status = curl(args + QStringList{url("/upload?dir=/")}, &reply);
        return qMakePair(status, reply);
    };
    const QByteArray good = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; "
                            "filename=\"ok.txt\"\r\n\r\nhello\r\n--XyZ--\r\n";
    EXPECT_EQ(post(good).first, 200);
    EXPECT_EQ(readFile("ok.txt"), QByteArray("hello"));
    // Cut off before the closing line.
    EXPECT_EQ(
        post("--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cut.txt\"\r\n\r\nhel").first,
        400);
    EXPECT_FALSE(QFile::exists(root() + "/cut.txt"));
    // The client stops sending: the connection ends, nothing is kept.
    post("--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"gone.txt\"\r\n\r\nhel", "1000");
    EXPECT_FALSE(QFile::exists(root() + "/gone.txt"));
    // A part header that is not UTF-8 gives the name "UploadedFile".
    EXPECT_EQ(post("--XyZ\r\nContent-Disposition: form-data; name=\"file\"; "
                   "filename=\"\xff\xfe.txt\"\r\n\r\nb\r\n--XyZ--\r\n")
                  .first,
              200);
    EXPECT_EQ(readFile("UploadedFile"), QByteArray("b"));
    // The form's part must be the field "file" with a file name; each other form says what
    // it found.
    const struct
    {
        QByteArray disposition;
        const char *message;
    } dispositions[] = {
        {"form-data; name=\"other\"; filename=\"o.txt\"",
         "Multipart Content-Disposition unexpected 2nd element 'name=&quot;other&quot;' (should be "
         "'name=&quot;file&quot;')"},
        {"attachment; name=\"file\"; filename=\"o.txt\"",
         "Multipart Content-Disposition unexpected 1st element 'attachment' (should be 'form-data')"},
        {"form-data; name=\"file\"; size=\"3\"",
         "Multipart Content-Disposition unexpected 3rd element 'size=&quot;3&quot;' (should start with "
         "'filename=')"},
        {"form-data; name=\"file\"",
         "Multipart Content-Disposition expected to have three elements: form-data; name=&quot;file&quot;"},
    };
    for (const auto &d : dispositions) {
        const auto r =
            post("--XyZ\r\nContent-Disposition: " + d.disposition + "\r\n\r\nother\r\n--XyZ--\r\n");
        EXPECT_EQ(r.first, 400) << d.disposition.constData();
        EXPECT_TRUE(r.second.contains(d.message)) << r.second.constData();
    }
    EXPECT_FALSE(QFile::exists(root() + "/o.txt"));
    // The name is what follows "filename=" without its double quotes, after its last
    // backslash; the elements are split at "; ".
    const struct
    {
        QByteArray third;
        const char *stored;
    } quoted[] = {
        {R"(filename="say "hi".txt")", "say hi.txt"},
        {R"(filename="q\"uote.txt")", "uote.txt"},
        {R"(filename="semi;colon.txt")", "semi;colon.txt"},
        {R"(filename=bare.txt)", "bare.txt"},
    };
    for (const auto &q : quoted) {
        const auto r = post("--XyZ\r\nContent-Disposition: form-data; name=\"file\"; " + q.third +
                            "\r\n\r\nq\r\n--XyZ--\r\n");
        EXPECT_EQ(r.first, 200) << q.third.constData() << r.second.constData();
        EXPECT_EQ(readFile(QString::fromUtf8(q.stored)), QByteArray("q")) << q.third.constData();
    }
    const auto split = post("--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a; b.txt\""
                            "\r\n\r\nq\r\n--XyZ--\r\n");
    EXPECT_EQ(split.first, 400);
    EXPECT_TRUE(split.second.contains("Multipart Content-Disposition expected to have three elements"))
        << split.second.constData();
    for (const char *bad : {"", ".", ".."}) {
        const QByteArray body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                                QByteArray(bad) + "\"\r\n\r\nb\r\n--XyZ--\r\n";
        const auto r = post(body);
        EXPECT_EQ(r.first, 400) << bad;
        EXPECT_TRUE(r.second.contains("No file specified.")) << bad;
    }
    EXPECT_EQ(QDir(root()).entryList(QStringList{".zembo*"}, QDir::Hidden | QDir::Files), QStringList());
}

TEST_F(WebServerPagesTest, AnUploadCutOffByTheClientIsToldSoAndLeavesNoFile)
{
    startWritableServer();
    const int fd = connectToServer(m_server->port());
    ASSERT_GE(fd, 0);
    const QByteArray request =
        "POST /upload?dir=/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" + writerAuthorization() +
        "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 1000\r\n\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cut.txt\"\r\n\r\n"
        "only a part";
    ASSERT_TRUE(sendAll(fd, request));
    // The client ends its side: the body stops short of its length.
    ::shutdown(fd, SHUT_WR);
    const QByteArray reply = readToEnd(fd, kGuardMs / 1000);
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 400 ")) << reply.constData();
    EXPECT_TRUE(reply.contains("<p>Upload got interrupted.</p>")) << reply.constData();
    EXPECT_TRUE(waitFor([&] {
        return QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
    }));
}

TEST_F(WebServerPagesTest, DroppedUploadsLetGoOfTheirTemporaryFileAtOnce)
{
    // A client sends part of a body, and once the server holds a temporary file for it, more
    // bytes and its close in one go: the close arrives with the last bytes. The server must
    // notice it then, not at the idle timeout (5 s here).
    startWritableServer();
    const quint16 port = m_server->port();
    const auto leftOver = [&] {
        return QDir(root()).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot);
    };
    const auto drop = [&](const QByteArray &head) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return false;
        const bool sent = sendAll(fd, head + QByteArray(1000, 'd')) &&
                          waitFor([&] { return !leftOver().isEmpty(); }) &&
                          sendAll(fd, QByteArray(40000, 'e'));
        ::close(fd);
        return sent;
    };
    const QByteArray put = "PUT /dropped.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + writerAuthorization() +
                           "\r\nContent-Length: 1000000\r\n\r\n";
    const QByteArray form = "POST /upload?dir=/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" + writerAuthorization() +
                            "\r\nContent-Type: multipart/form-data; "
                            "boundary=XyZ\r\nContent-Length: 1000000\r\n\r\n--XyZ\r\nContent-Disposition: "
                            "form-data; name=\"file\"; filename=\"dropped.txt\"\r\n\r\n";
    for (int run = 0; run < 20; ++run) {
        for (const QByteArray &head : {put, form}) {
            ASSERT_TRUE(drop(head)) << "run " << run;
            ASSERT_TRUE(waitFor([&] { return leftOver().isEmpty(); }))
                << "run " << run << ": " << leftOver().join(", ").toStdString();
        }
    }
}

TEST_F(WebServerPagesTest, RequestsSentOneAfterAnotherAreEachAnsweredOnceAndTheEndIsClean)
{
    // Each request is sent once the reply before it has come: many plain GETs (their heads
    // add up to several times what the server leaves unread in a socket), then a request
    // with a body, then a GET that ends the connection; on a second connection the client
    // ends its sending after its last GET. Each reply comes once and in order, and each
    // connection ends with a close, not a reset.
    writeFile(QStringLiteral("a.txt"), "alpha");
    startServer();
    const QByteArray get = "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The connection's end after the last reply: a close (0), not a reset.
    const auto endsCleanly = [](int fd) {
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        const int error = n < 0 ? errno : 0;
        ::close(fd);
        return n == 0 ? std::string("closed") : n > 0 ? std::string("more bytes") : std::strerror(error);
    };
    // A stuck server fails the test instead of hanging it.
    const auto connectOpen = [&] {
        const int fd = connectToServer(m_server->port());
        timeval wait{kGuardMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return fd;
    };

    const int fd = connectOpen();
    ASSERT_GE(fd, 0);
    QByteArray rest;
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(sendAll(fd, get));
        const Reply r = readReply(fd, rest);
        ASSERT_EQ(r.status, 200) << "GET " << i;
        ASSERT_EQ(r.body, "alpha") << "GET " << i;
    }
    const QByteArray propfind =
        "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:getcontentlength/>"
        "</D:prop></D:propfind>";
    ASSERT_TRUE(sendAll(fd, "PROPFIND /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nDepth: 0\r\n"
                            "Content-Type: application/xml\r\nContent-Length: " +
                                QByteArray::number(propfind.size()) + "\r\n\r\n" + propfind));
    const Reply listed = readReply(fd, rest);
    EXPECT_EQ(listed.status, 207);
    EXPECT_TRUE(listed.body.contains("<D:getcontentlength>5</D:getcontentlength>"))
        << listed.body.constData();
    ASSERT_TRUE(sendAll(fd, "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const Reply last = readReply(fd, rest);
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.body, "alpha");
    EXPECT_TRUE(rest.isEmpty());
    EXPECT_EQ(endsCleanly(fd), "closed");

    const int other = connectOpen();
    ASSERT_GE(other, 0);
    QByteArray otherRest;
    for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(sendAll(other, get));
        ASSERT_EQ(readReply(other, otherRest).body, "alpha") << "GET " << i;
    }
    ASSERT_TRUE(sendAll(other, get));
    ASSERT_EQ(::shutdown(other, SHUT_WR), 0);
    const Reply ended = readReply(other, otherRest);
    EXPECT_EQ(ended.status, 200);
    EXPECT_EQ(ended.body, "alpha");
    EXPECT_EQ(endsCleanly(other), "closed");
}

TEST_F(WebServerPagesTest, PipelinedRequestsOfEveryKindAreAnsweredInOrderOnOneConnection)
{
    // Plain GETs and HEADs and a request with a body, sent in one go: the body's request and
    // what follows it must be read from where the earlier ones ended.
    writeFile(QStringLiteral("a.txt"), "alpha");
    startServer();
    const int fd = connectToServer(m_server->port());
    ASSERT_GE(fd, 0);
    const QByteArray propfind =
        "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:getcontentlength/>"
        "</D:prop></D:propfind>";
    const QByteArray requests = "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                "HEAD /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                "PROPFIND /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nDepth: 0\r\n"
                                "Content-Type: application/xml\r\nContent-Length: " +
                                QByteArray::number(propfind.size()) + "\r\n\r\n" + propfind +
                                "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(sendAll(fd, requests));
    const QByteArray replies = readToEnd(fd, kGuardMs / 1000);

    std::vector<Reply> got;
    QByteArray rest = replies;
    for (const bool toHead : {false, true, false, false, false}) {
        const std::optional<Reply> r = takeReply(rest, toHead);
        ASSERT_TRUE(r) << "reply " << got.size() << " of:\n" << replies.constData();
        got.push_back(*r);
    }
    ASSERT_EQ(got.size(), 5u) << replies.constData();
    EXPECT_EQ(got[0].status, 200);
    EXPECT_EQ(got[0].body, "alpha");
    EXPECT_EQ(got[1].status, 200);
    EXPECT_EQ(got[1].contentLength, "5");
    EXPECT_EQ(got[2].status, 207);
    EXPECT_TRUE(got[2].body.contains("<D:getcontentlength>5</D:getcontentlength>"))
        << got[2].body.constData();
    EXPECT_EQ(got[3].status, 200);
    EXPECT_EQ(got[3].body, "alpha");
    EXPECT_EQ(got[4].status, 200);
    EXPECT_EQ(got[4].body, "alpha");
}

TEST_F(WebServerPagesTest, ForeignHostsAndOriginsAreRefused)
{
    writeFile(QStringLiteral("keep.txt"), "kept");
    startServer();
    // Names a page elsewhere can have resolve to this machine (DNS rebinding) get nothing
    // without the login; this machine's own names and addresses are served.
    struct Case
    {
        QString host;
        int status;
    };
    QList<Case> hosts = {
        {"evil.example", 403},
        {"localhost.evil.example", 403},
        {"127.0.0.1.evil.example", 403},
        {"127.0.0.1.evil.example:80", 403},
        {"127.attacker.example", 403},
        {"127.example", 403},
        {"127.0.0", 403},
        {"127.0.0.1.2", 403},
        {"127.0.0.256", 403},
        {"127.0.0.01", 403},
        {"127.0.0.1:", 403},
        {"127.0.0.1:80x", 403},
        {"127.0.0.1:80:80", 403},
        {"128.0.0.1", 403},
        {"0x7f.0.0.1", 403},
        {"2130706433", 403},
        {"evil.example[::1]", 403},
        {"evil.example:80[::1]", 403},
        {"[::1]evil.example", 403},
        {"[::1].evil.example", 403},
        {"[::2]", 403},
        {"[::1", 403},
        {"::1", 403},
        {"[::ffff:127.0.0.1]", 403},
        {"[2001:db8::1]", 403},
        {"localhost:1", 200},
        {"LocalHost.", 200},
        {"[::1]:8080", 200},
        {"[::1]", 200},
        {"[0:0:0:0:0:0:0:1]", 200},
        {"127.0.0.1", 200},
        {"127.0.0.1:8080", 200},
        {"127.1.2.3", 200},
        {"127.255.255.255:1", 200},
    };
    const QString name = QHostInfo::localHostName();
    ASSERT_FALSE(name.isEmpty());
    hosts << Case{name, 200} << Case{name.toUpper() + ":80", 200} << Case{name + ".evil.example", 403}
          << Case{"evil." + name, 403};
    if (!name.endsWith(".local"))
        hosts << Case{name + ".local", 200} << Case{name + ".local:80", 200};
    // The machine's own addresses, IPv4 and IPv6 (an IPv6 one only between brackets).
    int own = 0;
    ifaddrs *list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const bool v4 = i->ifa_addr->sa_family == AF_INET;
        const void *address =
            v4 ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr)
               : &reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr;
        ASSERT_TRUE(inet_ntop(i->ifa_addr->sa_family, address, text, sizeof text));
        const QString t = QString::fromLatin1(text);
        if (v4)
            hosts << Case{t, 200} << Case{t + ":8080", 200} << Case{t + ".evil.example", 403};
        else
            hosts << Case{"[" + t + "]", 200} << Case{"[" + t + "]:8080", 200} << Case{t, 403};
        ++own;
    }
    freeifaddrs(list);
    EXPECT_GE(own, 2) << "the loopback addresses at least";
    for (const Case &h : hosts) {
        QByteArray body;
        EXPECT_EQ(curl({"-H", "Host: " + h.host, url("/keep.txt")}, &body), h.status) << h.host.toStdString();
        EXPECT_EQ(body == "kept", h.status == 200) << h.host.toStdString();
    }
    startWritableServer();
    EXPECT_EQ(curl({"-X", "MKCOL", "-H", "Origin: http://evil.example", url("/d")}), 403);
    EXPECT_FALSE(QFile::exists(root() + "/d"));
}

TEST_F(WebServerPagesTest, RequestLinesAndHeadersOutsideTheRulesAnswer400)
{
    writeFile(QStringLiteral("grüße.txt"), "g");
    writeFile(QStringLiteral("keep.txt"), "kept");
    startServer();
    const quint16 port = m_server->port();
    // The status of the reply to the raw request, sent in the pieces given (split at "|" when
    // it holds one); 0 when none came.
    const auto statusOf = [port](const QByteArray &request) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return 0;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (const QByteArray &piece : request.split('|'))
            ::send(fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL);
        QByteArray reply;
        char buf[4096];
        timeval wait{kGuardMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        while (!reply.contains("\r\n")) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            reply.append(buf, n);
        }
        ::close(fd);
        return reply.startsWith("HTTP/1.") ? reply.mid(9, 3).toInt() : 0;
    };
    const QByteArray host = "Host: 127.0.0.1\r\nConnection: close\r\n";
    const QByteArray nul(1, '\0');
    const struct
    {
        const char *what;
        QByteArray request;
        int status;
    } cases[] = {
        {"plain", "GET / HTTP/1.1\r\n" + host + "\r\n", 200},
        {"escaped UTF-8 path", "GET /gr%C3%BC%C3%9Fe.txt HTTP/1.1\r\n" + host + "\r\n", 200},
        {"two spaces before the path", "GET  / HTTP/1.1\r\n" + host + "\r\n", 400},
        {"two spaces before the version", "GET /  HTTP/1.1\r\n" + host + "\r\n", 400},
        {"four tokens", "GET / x HTTP/1.1\r\n" + host + "\r\n", 400},
        {"raw UTF-8 path",
         "GET /gr\xc3\xbc\xc3\x9f"
         "e.txt HTTP/1.1\r\n" +
             host + "\r\n",
         400},
        {"raw non-ASCII header value", "GET / HTTP/1.1\r\n" + host + "X-Name: caf\xc3\xa9\r\n\r\n", 400},
        {"raw non-ASCII header name", "GET / HTTP/1.1\r\n" + host + "X-N\xe9: v\r\n\r\n", 400},
        {"control byte in the path", "GET /a\x01 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"plain file", "GET /keep.txt HTTP/1.1\r\n" + host + "\r\n", 200},
        {"NUL in the path", "GET /keep.txt" + nul + "../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", 400},
        {"NUL at the path's end", "GET /keep.txt" + nul + " HTTP/1.1\r\n" + host + "\r\n", 400},
        {"NUL in the path, sent apart",
         "GET /keep.txt|" + nul + "../../etc/passwd HTTP/1.1\r\n|" + host + "\r\n", 400},
        {"NUL in the method", "GET" + nul + " /keep.txt HTTP/1.1\r\n" + host + "\r\n", 400},
        {"NUL in the version", "GET /keep.txt HTTP/1.1" + nul + "\r\n" + host + "\r\n", 400},
        {"NUL in a header value", "GET /keep.txt HTTP/1.1\r\n" + host + "X-Name: a" + nul + "b\r\n\r\n", 400},
        {"NUL in a header value, sent apart",
         "GET /keep.txt HTTP/1.1\r\n" + host + "X-Name: a|" + nul + "b\r\n\r\n", 400},
        {"NUL in a header name", "GET /keep.txt HTTP/1.1\r\n" + host + "X-N" + nul + "ame: v\r\n\r\n", 400},
        {"NUL in the Host value", "GET /keep.txt HTTP/1.1\r\nHost: 127.0.0.1" + nul + "evil\r\n\r\n", 400},
        {"NUL in a target longer than the server peeks at",
         "GET /" + QByteArray(9000, 'a') + nul + "x HTTP/1.1\r\n" + host + "\r\n", 400},
        {"NUL in the method of a head sent apart", "GE|T" + nul + "x /keep.txt HTTP/1.1\r\n" + host + "\r\n",
         400},
        {"NUL before a body",
         "PUT /put.txt HTTP/1.1\r\n" + host + "Content-Length: 1\r\nX-A: " + nul + "\r\n\r\nx", 400},
    };
    for (const auto &c : cases)
        EXPECT_EQ(statusOf(c.request), c.status) << c.what;
}

// A PUT whose head holds a zero byte makes no file, wherever in the head the byte lies (the
// server reads the first 8 KiB of a head itself and leaves the rest to the library), whether
// the head comes at once or in pieces, first on its connection or after another request; the
// same PUT without it makes its file.
TEST_F(WebServerPagesTest, AZeroByteAnywhereInAHeadMakesNoFile)
{
    startWritableServer();
    const QByteArray nul(1, '\0');
    const auto put = [](const QByteArray &name, const QByteArray &fields) {
        return "PUT /" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + writerAuthorization() + "\r\n" + fields +
               "Content-Length: 4\r\n\r\nbody";
    };
    const QByteArray pad = "X-Pad: " + QByteArray(9000, 'p') + "\r\n";
    const QByteArray longPad = "X-Pad: " + QByteArray(20000, 'p') + "\r\n";
    const struct
    {
        const char *what;
        QByteArray fields;
    } places[] = {
        {"in the first 8 KiB", "X-A: a" + nul + "b\r\n"},
        {"past the first 8 KiB", pad + "X-A: a" + nul + "b\r\n"},
        {"past 20 KiB", longPad + "X-A: a" + nul + "b\r\n"},
        {"in a header name past 8 KiB", pad + "X-" + nul + "A: b\r\n"},
        {"at a value's end past 8 KiB", pad + "X-A: b" + nul + "\r\n"},
    };
    int name = 0;
    for (const auto &p : places) {
        for (const char *how : {"at once", "in pieces", "after a request"}) {
            SCOPED_TRACE(std::string(p.what) + ", " + how);
            const QByteArray refused = "refused" + QByteArray::number(++name) + ".txt";
            const QByteArray made = "made" + QByteArray::number(name) + ".txt";
            for (const bool withZero : {true, false}) {
                const QByteArray fields = withZero ? p.fields : QByteArray(p.fields).replace('\0', 'z');
                const QByteArray request = put(withZero ? refused : made, fields);
                const int fd = connectToServer(m_server->port());
                ASSERT_GE(fd, 0);
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                timeval wait{kGuardMs / 1000, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                QByteArray rest;
                if (QByteArray(how) == "after a request") {
                    // A PUT goes to the library, which keeps the connection for the next.
                    ASSERT_TRUE(sendAll(
                        fd, put("first" + QByteArray::number(name) + (withZero ? "a" : "b") + ".txt", "")));
                    EXPECT_EQ(readReply(fd, rest).status, 201);
                }
                if (QByteArray(how) == "in pieces") {
                    for (qsizetype at = 0; at < request.size(); at += 4096)
                        ASSERT_TRUE(sendAll(fd, request.mid(at, 4096)));
                } else {
                    ASSERT_TRUE(sendAll(fd, request));
                }
                const Reply reply = readReply(fd, rest);
                ::close(fd);
                EXPECT_EQ(reply.status, withZero ? 400 : 201) << "zero byte: " << withZero;
            }
            EXPECT_FALSE(QFile::exists(root() + "/" + refused));
            EXPECT_EQ(readFile(QString::fromLatin1(made)), QByteArray("body"));
        }
    }
    // Heads the library reads on a kept connection that hold no zero byte pass, whatever
    // their line ends and blanks.
    const struct
    {
        const char *what;
        QByteArray request;
    } clean[] = {
        {"blanks at a value's end, an empty value", put("blanks.txt", "X-A: b \t\r\nX-E:\r\nX-F: \r\n")},
        {"LF line ends", QByteArray(put("lf.txt", "X-A: b\r\n")).replace("\r\n", "\n")},
    };
    for (const auto &c : clean) {
        const int fd = connectToServer(m_server->port());
        ASSERT_GE(fd, 0);
        QByteArray rest;
        ASSERT_TRUE(sendAll(fd, put("before" + QByteArray::number(++name) + ".txt", "") + c.request));
        EXPECT_EQ(readReply(fd, rest).status, 201) << c.what;
        EXPECT_EQ(readReply(fd, rest).status, 201) << c.what;
        ::close(fd);
    }
    EXPECT_EQ(readFile("blanks.txt"), QByteArray("body"));
    EXPECT_EQ(readFile("lf.txt"), QByteArray("body"));
}

TEST_F(WebServerPagesTest, OutOfDescriptorsWhatIsThereIsAnsweredBusyNeverMissingNorEmpty)
{
    // With no descriptor to be had, a file or a folder that is there is answered 503 with a
    // Retry-After: a 404, or a folder listed as empty, would tell a client keeping a copy (a
    // sync tool) that they were removed. Once descriptors are free again each is served.
    writeFile(QStringLiteral("folder/a.txt"), "a");
    writeFile(QStringLiteral("b.txt"), "b");
    startServer();
    struct Case
    {
        const char *what;
        QByteArray request;
        int served;
    };
    const Case cases[] = {
        {"a file", "GET /b.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
        {"a folder's page", "GET /folder/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
        {"a folder's entries",
         "PROPFIND /folder/ HTTP/1.1\r\nHost: 127.0.0.1\r\nDepth: 1\r\nContent-Length: 0\r\n\r\n", 207},
    };
    // One connection for every case: a connection closed by an earlier case would free its
    // descriptor on the server's side whenever the server gets to it, below the limit.
    const int fd = connectToServer(m_server->port());
    ASSERT_GE(fd, 0);
    timeval wait{kGuardMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // A reply that opens nothing: the server has taken the connection.
    QByteArray rest;
    ASSERT_TRUE(sendAll(fd, "GET /._first HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(readReply(fd, rest).status, 200);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // The lowest free descriptor becomes the limit, and any below it that another thread
        // frees meanwhile is taken here: no other can be made.
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lowest, 0);
        ::close(lowest);
        rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(lowest);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<int> held;
        for (int h; (h = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held.push_back(h);
        const bool sent = sendAll(fd, c.request);
        const Reply busy = readReply(fd, rest);
        for (const int h : held)
            ::close(h);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        ASSERT_TRUE(sent);
        EXPECT_EQ(busy.status, 503);
        ASSERT_TRUE(sendAll(fd, c.request));
        const Reply served = readReply(fd, rest);
        EXPECT_EQ(served.status, c.served);
        if (c.served == 207) {
            EXPECT_TRUE(served.body.contains("/folder/a.txt")) << served.body.constData();
        }
    }
    ::close(fd);
}
