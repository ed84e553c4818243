// The login: curl's Basic and Digest, and hand-made Digest replies that replay, forge or
// come too late.
#include "WebServerFixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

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
