// The login: curl's Basic and Digest, and hand-made Digest replies that replay, forge or
// come too late.
#include "WebServerFixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>

using namespace zembo;
using namespace zembo::test;

namespace {

class HttpAuthenticatorTest : public WebServerFixture
{
protected:
    WebServerSettings login(const char *mode)
    {
        WebServerSettings s;
        s.authentication = true;
        s.authenticationMode = mode;
        s.username = "user";
        s.password = "se:cret";
        return s;
    }
    // A Digest reply for GET "/" over the challenge's nonce.
    QString digest(const QByteArray &challenge, const QString &password, const char *nc, QString nonce = {})
    {
        const QRegularExpression re("nonce=\"([^\"]+)\".*opaque=\"([^\"]+)\"");
        const auto m = re.match(QString::fromLatin1(challenge));
        if (nonce.isEmpty())
            nonce = m.captured(1);
        const auto md5 = [](const QString &s) {
            return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
        };
        const QString ha1 = md5("user:Zembo Web Server:" + password), ha2 = md5("GET:/");
        const QString response = md5(ha1 + ":" + nonce + ":" + nc + ":abc:auth:" + ha2);
        return QStringLiteral(
                   "Authorization: Digest username=\"user\", realm=\"Zembo Web Server\", nonce=\"%1\", "
                   "uri=\"/\", qop=auth, nc=%2, cnonce=\"abc\", response=\"%3\", opaque=\"%4\"")
            .arg(nonce, nc, response, m.captured(2));
    }
    QByteArray challenge()
    {
        QByteArray headers;
        EXPECT_EQ(curl({url("/")}, nullptr, &headers), 401);
        return headers.mid(headers.indexOf("WWW-Authenticate"));
    }
};

} // namespace

TEST_F(HttpAuthenticatorTest, CurlPassesWithTheRightPasswordOnly)
{
    for (const char *mode : {"Basic", "Digest"}) {
        startServer(login(mode));
        const QString flag = QString::fromLatin1(mode) == "Basic" ? "--basic" : "--digest";
        EXPECT_EQ(curl({flag, "-u", "user:se:cret", url("/")}), 200) << mode;
        EXPECT_EQ(curl({flag, "-u", "user:wrong", url("/")}), 401) << mode;
        // Every method and asset asks for the login.
        EXPECT_EQ(curl({"-X", "OPTIONS", url("/")}), 401) << mode;
        EXPECT_EQ(curl({"-F", "file=@/dev/null", url("/upload")}), 401) << mode;
        EXPECT_EQ(curl({url("/webstyles.css")}), 401) << mode;
    }
}

TEST_F(HttpAuthenticatorTest, ReplayedForgedAndStaleDigestsAreRefused)
{
    startServer(login("Digest"));
    const QByteArray c = challenge();
    const QString first = digest(c, "se:cret", "00000001");
    EXPECT_EQ(curl({"-H", first, url("/")}), 200);
    EXPECT_EQ(curl({"-H", first, url("/")}), 401); // same nc again
    EXPECT_EQ(curl({"-H", digest(c, "se:cret", "00000002"), url("/")}), 200);
    EXPECT_EQ(curl({"-H", digest(c, "se:cret", "00000003", "Zm9yZ2Vk"), url("/")}), 401);
    // The clock moves past the nonce's life: the right answer is told the nonce is stale.
    const QByteArray late = challenge();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    m_server->authenticator().setClock([now] { return now + 301; });
    QByteArray headers;
    EXPECT_EQ(curl({"-H", digest(late, "se:cret", "00000001"), url("/")}, nullptr, &headers), 401);
    EXPECT_TRUE(headers.contains("stale=true")) << headers.constData();
    EXPECT_EQ(curl({"-H", digest(late, "wrong", "00000002"), url("/")}, nullptr, &headers), 401);
    EXPECT_FALSE(headers.contains("stale=true"));
    // curl answers the new challenge on its own.
    EXPECT_EQ(curl({"--digest", "-u", "user:se:cret", url("/")}), 200);
}

TEST(HttpAuthenticatorParameters, QuotedStringsMayHoldCommasAndEquals)
{
    std::map<QByteArray, QByteArray> p;
    ASSERT_TRUE(HttpAuthenticator::parseParameters(
        R"(username="u", uri="/a?b=c,d", qop=auth, nc=00000001, response="x\"y")", &p));
    EXPECT_EQ(p["uri"], QByteArray("/a?b=c,d"));
    EXPECT_EQ(p["qop"], QByteArray("auth"));
    EXPECT_EQ(p["response"], QByteArray("x\"y"));
    std::map<QByteArray, QByteArray> bad;
    EXPECT_FALSE(HttpAuthenticator::parseParameters(R"(username="unclosed)", &bad));
}

TEST_F(HttpAuthenticatorTest, WithoutTheLoginOnlyReadsAreServed)
{
    if (!requireTool("find"))
        return;
    QTemporaryDir local;
    QFile upload(local.path() + "/up.txt");
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    upload.write("uploaded");
    upload.close();
    const QString lockBody =
        "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
        "<D:locktype><D:write/></D:locktype></D:lockinfo>";
    const QString patchBody = "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\">"
                              "<D:set><D:prop><Z:p>v</Z:p></D:prop></D:set></D:propertyupdate>";
    // What each method does to the served folder when it is allowed, in an order where each
    // finds what it needs (LOCK last: the lock would hold the file for the rest).
    const struct
    {
        const char *method;
        QStringList args;
        int allowed; // the status with the right login
        bool writes;
    } requests[] = {
        {"GET", {"/f.txt"}, 200, false},
        {"HEAD", {"-I", "/f.txt"}, 200, false},
        {"OPTIONS", {"-X", "OPTIONS", "/"}, 200, false},
        {"PROPFIND", {"-X", "PROPFIND", "-H", "Depth: 1", "/"}, 207, false},
        {"PUT new", {"-T", upload.fileName(), "/new.txt"}, 201, true},
        {"PUT over", {"-T", upload.fileName(), "/f.txt"}, 204, true},
        {"form upload", {"-F", "file=@" + upload.fileName(), "/upload?dir=/"}, 200, true},
        {"MKCOL", {"-X", "MKCOL", "/d"}, 201, true},
        {"COPY", {"-X", "COPY", "-H", "Destination: /c.txt", "/f.txt"}, 201, true},
        {"MOVE", {"-X", "MOVE", "-H", "Destination: /m.txt", "/g.txt"}, 201, true},
        {"PROPPATCH", {"-X", "PROPPATCH", "--data", patchBody, "/f.txt"}, 207, true},
        {"DELETE", {"-X", "DELETE", "/sub"}, 200, true},
        {"UNLOCK", {"-X", "UNLOCK", "-H", "Lock-Token: <urn:uuid:none>", "/f.txt"}, 409, true},
        {"LOCK", {"-X", "LOCK", "--data", lockBody, "/f.txt"}, 200, true},
    };
    const auto snapshot = [&] {
        QByteArray listing;
        runTool("find", {root(), "-printf", "%p %s %T@\\n"}, &listing);
        QList<QByteArray> lines = listing.split('\n');
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const struct
    {
        const char *name;
        const char *mode; // nullptr: login off
    } logins[] = {{"off", nullptr}, {"Basic", "Basic"}, {"Digest", "Digest"}};
    const struct
    {
        const char *name;
        QStringList args;
        bool right;
    } credentials[] = {
        {"none", {}, false}, {"wrong", {"-u", "user:wrong"}, false}, {"right", {"-u", "user:se:cret"}, true}};
    for (const auto &l : logins) {
        for (const auto &c : credentials) {
            // A fresh folder and server for each login and credential.
            for (const QString &name :
                 QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                QFileInfo(root() + "/" + name).isDir() ? (void)QDir(root() + "/" + name).removeRecursively()
                                                       : (void)QFile::remove(root() + "/" + name);
            writeFile("f.txt", "f");
            writeFile("g.txt", "g");
            writeFile("sub/inner.txt", "i");
            if (l.mode) {
                startServer(login(l.mode));
            } else {
                startServer();
            }
            QStringList auth = c.args;
            if (l.mode && QByteArray(l.mode) == "Digest" && !auth.isEmpty())
                auth.prepend("--digest");
            for (const auto &r : requests) {
                const QString what = QStringLiteral("login %1, credentials %2, %3")
                                         .arg(l.name, c.name, QString::fromLatin1(r.method));
                const int want = !l.mode ? (r.writes ? 403 : r.allowed) : (c.right ? r.allowed : 401);
                QStringList args = auth + r.args;
                args.last() = url(args.last());
                const QList<QByteArray> before = snapshot();
                QByteArray body;
                EXPECT_EQ(curl(args, &body), want) << what.toStdString() << "\n" << body.constData();
                if (want == 403) {
                    EXPECT_TRUE(body.contains("Turn on the login to allow uploads and changes"))
                        << what.toStdString() << "\n"
                        << body.constData();
                }
                if (want == 401 || want == 403) {
                    EXPECT_EQ(snapshot(), before) << what.toStdString();
                }
            }
        }
    }
}
