/*
 * Runs a WebServer inside the test process and drives it with the curl command line tool. Each
 * start replaces the previous server, takes a port picked by the system and clears the automatic
 * login, which the writable start then turns on again. The URL builders read the port from the
 * running server, so a start must come first. Teardown stops the server and then checks that
 * nothing beside the root has changed.
 */
#include "WebServerFixture.h"

#include <QDir>
#include <QFile>

namespace zembo::test {

void WebServerFixture::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    QDir().mkpath(root());
    // Written before the curl check, because TearDown() looks for it even when the test is
    // skipped.
    QFile canary(m_dir.path() + QStringLiteral("/canary"));
    ASSERT_TRUE(canary.open(QIODevice::WriteOnly));
    canary.write("canary");
    canary.close();
    if (!requireTool(QStringLiteral("curl")))
        GTEST_SKIP();
}

void WebServerFixture::TearDown()
{
    m_server.reset();
    expectCanaryIntact();
}

void WebServerFixture::startWritableServer()
{
    WebServerSettings s;
    s.authentication = true;
    s.authenticationMode = QStringLiteral("Basic");
    s.username = QStringLiteral("writer");
    s.password = QStringLiteral("pw");
    startServer(s);
    // Must follow startServer(), which sets the flag to false.
    m_sendLogin = true;
}

QByteArray WebServerFixture::writerAuthorization()
{
    return "Authorization: Basic " + QByteArray("writer:pw").toBase64();
}

void WebServerFixture::startServer(const WebServerSettings &settings)
{
    m_server.reset();
    m_sendLogin = false;
    m_settings = settings;
    WebServer::Configuration c;
    c.root = root();
    c.port = 0;
    c.assetFolder = QStringLiteral(ZEMBO_BUILD_DIR "/src/app/common");
    // Reads the member at each call, so it gives the fixture's present settings.
    c.settings = [this] { return m_settings; };
    c.limits = m_limits;
    m_server = std::make_unique<WebServer>(c);
    QObject::connect(m_server.get(), &WebServer::statusLine, m_server.get(),
                     [this](const QString &line) { m_status << line; });
    ASSERT_EQ(m_server->start(), 0);
}

QString WebServerFixture::url(const QString &path) const
{
    // The path goes in last, so escapes in it such as "%2e" are not taken for place markers.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->port()).arg(path);
}

QString WebServerFixture::urlWithLogin(const QString &path) const
{
    return QStringLiteral("http://writer:pw@127.0.0.1:%1%2").arg(m_server->port()).arg(path);
}

int WebServerFixture::curl(const QStringList &arguments, QByteArray *body, QByteArray *headers)
{
    QTemporaryDir out;
    const QString bodyFile = out.path() + QStringLiteral("/body"),
                  headerFile = out.path() + QStringLiteral("/head");
    QByteArray code;
    runTool(
        QStringLiteral("curl"),
        QStringList{QStringLiteral("-s"), QStringLiteral("-g"), QStringLiteral("--path-as-is"),
                    QStringLiteral("-o"), bodyFile, QStringLiteral("-D"), headerFile, QStringLiteral("-w"),
                    QStringLiteral("%{http_code}")} +
            (m_sendLogin ? QStringList{QStringLiteral("-u"), QStringLiteral("writer:pw")} : QStringList()) +
            arguments,
        &code);
    QFile b(bodyFile), h(headerFile);
    if (body) {
        // Cleared first, so a reply without a body file doesn't leave the previous call's bytes.
        body->clear();
        if (b.open(QIODevice::ReadOnly))
            *body = b.readAll();
    }
    if (headers) {
        headers->clear();
        if (h.open(QIODevice::ReadOnly))
            *headers = h.readAll();
    }
    return code.trimmed().toInt();
}

void WebServerFixture::writeFile(const QString &relative, const QByteArray &content)
{
    const QString path = root() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

QByteArray WebServerFixture::readFile(const QString &relative) const
{
    QFile f(root() + QLatin1Char('/') + relative);
    // A missing file and an empty one both give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WebServerFixture::expectCanaryIntact() const
{
    QFile canary(m_dir.path() + QStringLiteral("/canary"));
    ASSERT_TRUE(canary.open(QIODevice::ReadOnly));
    EXPECT_EQ(canary.readAll(), QByteArray("canary"));
    // Hidden entries count too; the default order by name puts "canary" ahead of "root".
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({QStringLiteral("canary"), QStringLiteral("root")}));
}

} // namespace zembo::test
