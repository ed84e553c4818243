// The store contract run against the WebDAV store on apache2 with mod_dav (Basic, Digest and
// Basic over TLS) and on `rclone serve webdav`. Both serve folders of this machine, so the disk
// is the oracle.
#include "StoreContract.h"

#include "peers/ApacheDavPeer.h"
#include "peers/RcloneDavPeer.h"
#include "peers/TestCertificateAuthority.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/net/ServerTrust.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "remote/FileHandlerWebDAV.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace zembo {
namespace {

using test::ApacheDavPeer;
using test::RcloneDavPeer;
using test::StoreContractTest;
using test::TestCertificateAuthority;

void savePassword(const QUrl &url, const QString &password)
{
    KeychainItemWrapper item(url, QString::fromLatin1(FileHandler::KeychainAccessGroup));
    item.setObjectForKey(password, KeychainItemWrapper::ValueData);
}

// One Apache for the three ways it is reached; its TLS port has a certificate of a test
// authority that the store trusts through the certificates folder.
class SharedApache
{
public:
    static SharedApache &instance()
    {
        static SharedApache apache;
        return apache;
    }
    QString start()
    {
        if (m_running)
            return {};
        if (!m_ca.create())
            return m_ca.error();
        const auto issued = m_ca.issue(TestCertificateAuthority::Kind::ForLoopback);
        if (!m_server.start(issued.keyAndCertificate))
            return m_server.error();
        m_running = true;
        return {};
    }
    void stop()
    {
        m_server.stop();
        m_running = false;
    }
    void trust() const
    {
        QDir().mkpath(ServerTrust::certificatesFolder());
        const QString target = ServerTrust::certificatesFolder() + "/dav-contract-ca.pem";
        if (!QFile::exists(target))
            QFile::copy(m_ca.certificatePath(), target);
    }
    ApacheDavPeer &server() { return m_server; }

private:
    TestCertificateAuthority m_ca;
    ApacheDavPeer m_server;
    bool m_running = false;
};

class ApacheUnderContract : public test::StoreUnderContract
{
public:
    ApacheUnderContract(const char *location, bool tls) : m_location(location), m_tls(tls) {}
    std::string name() const override
    {
        return m_tls ? "ApacheBasicTLS" : m_location == "dav" ? "ApacheBasic" : "ApacheDigest";
    }
    QString requiredTool() const override { return "apache2"; }
    QString start() override
    {
        FileHandlerWebDAV::registerForWebDAVURLs();
        return SharedApache::instance().start();
    }
    void stop() override { SharedApache::instance().stop(); }
    QString diskRoot() const override { return SharedApache::instance().server().root(); }
    QUrl folderURL(const QString &relative) const override
    {
        return QUrl(SharedApache::instance().server().url("/" + relative + "/", m_location, m_tls));
    }
    void prepare(const QUrl &url) override
    {
        SharedApache::instance().trust();
        savePassword(url, ApacheDavPeer::password());
    }
    void handOver() const override { SharedApache::instance().server().handOver(); }
    // Apache works as www-data, which may not write the folder then.
    bool refuseDeleteOf(const QString &relative) override
    {
        return ::chmod(QFile::encodeName(QFileInfo(diskRoot() + "/" + relative).path()).constData(), 0555) ==
               0;
    }
    // Without FollowSymLinks mod_dav neither lists nor deletes a link, so a folder holding one
    // is not emptied.
    bool refusesLinksOutside() const override { return true; }
    // mod_dav_fs keeps dead properties in a ".DAV" folder beside the files.
    QStringList ownFileNames() const override { return {".DAV"}; }
    QString cacheRoot() const override { return StandardFolders::webdavCachePath(); }

private:
    QString m_location;
    bool m_tls;
};

class RcloneUnderContract : public test::StoreUnderContract
{
public:
    std::string name() const override { return "Rclone"; }
    QString requiredTool() const override { return "rclone"; }
    QString start() override
    {
        FileHandlerWebDAV::registerForWebDAVURLs();
        if (m_running)
            return {};
        if (!m_server.start())
            return m_server.error();
        m_running = true;
        return {};
    }
    void stop() override
    {
        m_server.stop();
        m_running = false;
    }
    QString diskRoot() const override { return m_server.root(); }
    QUrl folderURL(const QString &relative) const override
    {
        return QUrl(m_server.url("/" + relative + "/"));
    }
    void prepare(const QUrl &url) override { savePassword(url, RcloneDavPeer::password()); }
    // rclone leaves links out of its listings, so a folder holding one cannot be emptied.
    bool refusesLinksOutside() const override { return true; }
    QString cacheRoot() const override { return StandardFolders::webdavCachePath(); }

private:
    RcloneDavPeer m_server;
    bool m_running = false;
};

INSTANTIATE_TEST_SUITE_P(WebDAV, StoreContractTest,
                         ::testing::Values(std::make_shared<ApacheUnderContract>("dav", false),
                                           std::make_shared<ApacheUnderContract>("digest", false),
                                           std::make_shared<ApacheUnderContract>("dav", true),
                                           std::make_shared<RcloneUnderContract>()),
                         test::storeContractName);

} // namespace
} // namespace zembo
