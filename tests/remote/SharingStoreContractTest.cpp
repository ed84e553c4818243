// The store contract run with the WebDAV store against the program's own web server, started
// in this process on 127.0.0.1 over a scratch root, with a Basic and a Digest login (without
// a login the server changes nothing, which the web server's own tests pin). The served
// root is a folder of this machine, so the disk is the oracle.
#include "StoreContract.h"

#include "platform/foundation/StandardFolders.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "remote/FileHandlerWebDAV.h"
#include "sharing/WebServer.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace zembo {
namespace {

using test::StoreContractTest;

const QString ServerUser = QStringLiteral("contract");
// A password with the characters the login's parsers split at.
const QString ServerPassword = QStringLiteral("pa:ss,w=rd");

class OwnServerUnderContract : public test::StoreUnderContract
{
public:
    // mode: "" (login off), "Basic" or "Digest"
    explicit OwnServerUnderContract(QString mode) : m_mode(std::move(mode)) {}
    std::string name() const override
    {
        return m_mode.isEmpty() ? "OwnServer" : "OwnServer" + m_mode.toStdString();
    }
    QString start() override
    {
        FileHandlerWebDAV::registerForWebDAVURLs();
        if (m_server)
            return {};
        if (!m_dir.isValid())
            return QStringLiteral("no scratch folder");
        QDir().mkpath(diskRoot());
        WebServer::Configuration c;
        c.root = diskRoot();
        c.port = 0;
        c.assetFolder = QStringLiteral(ZEMBO_BUILD_DIR "/src/app/common");
        c.propertyDatabase = m_dir.path() + QStringLiteral("/properties.sqlite");
        WebServerSettings settings;
        settings.authentication = !m_mode.isEmpty();
        if (!m_mode.isEmpty())
            settings.authenticationMode = m_mode;
        settings.username = ServerUser;
        settings.password = ServerPassword;
        c.settings = [settings] { return settings; };
        m_server = std::make_unique<WebServer>(c);
        const int error = m_server->start();
        if (error != 0) {
            m_server.reset();
            return QStringLiteral("the web server did not start: %1").arg(qt_error_string(error));
        }
        return {};
    }
    void stop() override
    {
        if (m_server)
            m_server.release()->stopAndDelete();
    }
    QString diskRoot() const override { return m_dir.path() + QStringLiteral("/root"); }
    QUrl folderURL(const QString &relative) const override
    {
        QUrl url(
            QStringLiteral("http://127.0.0.1:%1/%2/").arg(m_server ? m_server->port() : 0).arg(relative));
        if (!m_mode.isEmpty())
            url.setUserName(ServerUser);
        return url;
    }
    void prepare(const QUrl &url) override
    {
        if (m_mode.isEmpty())
            return;
        KeychainItemWrapper item(url, QString::fromLatin1(FileHandler::KeychainAccessGroup));
        item.setObjectForKey(ServerPassword, KeychainItemWrapper::ValueData);
    }
    // A link leading out of the served root is left out of listings, but the DELETE of its
    // folder removes it (the link, never what it points at), so the folder is emptied.
    bool refusesLinksOutside() const override { return false; }
    QString cacheRoot() const override { return StandardFolders::webdavCachePath(); }

private:
    QString m_mode;
    QTemporaryDir m_dir;
    std::unique_ptr<WebServer> m_server;
};

INSTANTIATE_TEST_SUITE_P(
    OwnWebServer, StoreContractTest,
    ::testing::Values(std::make_shared<OwnServerUnderContract>(QStringLiteral("Basic")),
                      std::make_shared<OwnServerUnderContract>(QStringLiteral("Digest"))),
    test::storeContractName);

} // namespace
} // namespace zembo
